// Shared set-up for the ISUP codec tests: a profile as the decoder
// interface fills it, a control prepared by siMfSetProf / siMfResetCtl, and
// walkers over the event-structure layout.
#ifndef TESTS_ISUP_SI_TEST_UTIL_H
#define TESTS_ISUP_SI_TEST_UTIL_H

#include <cstdio>
#include <cstring>
#include <vector>

#include "isup/si.h"
#include "isup/si_db.h"
#include "isup/si_dec.h"
#include "isup/si_enc.h"

struct SiCtl {
  siMfProfile prof;
  siMfMsgCtrl ctl;
  explicit SiCtl(S16 variant = 0) {
    memset(&prof, 0, sizeof prof);
    prof.msgCnt = SI_MSG_CNT;
    prof.evntCnt = SI_EVNT_CNT;
    prof.msgTbl = siMfMsgTbl;
    prof.evntTbl = siMfEvntTbl;
    prof.profParm = SI_PROF_PARM;
    prof.profFlags = 6;
    memset(&ctl, 0xa5, sizeof ctl);  // the heap hands it out uncleared
    siMfSetProf(&prof);
    ctl.prof = &prof;
    ctl.errFnArg = 0;
    siMfResetCtl(&ctl);
    ctl.variant = variant;
    ctl.storeFlg = 1;
    ctl.chkFlg = 1;
    ctl.encFlg = 0;
  }
};

// Position n of the element list whose code is `code` (occurrence `nth`).
inline int siFindElmt(const siMfElmtRec *const *l, U16 code, int nth = 0) {
  for (int i = 0; l[i] != nullptr; i++)
    if (l[i]->elmtCode == code && nth-- == 0) return i;
  return -1;
}

inline bool siIsStr(const siMfTknRec *t) {
  return t->tknType == SI_TT_STR || t->tknType == SI_TT_STRIA5 || t->tknType == SI_TT_STR22 ||
         t->tknType == SI_TT_STR22IA5 || t->tknType == SI_TT_STR32 || t->tknType == SI_TT_STR255;
}

// Calls f(element index in list, element, token index, token, slot address)
// for every slot of a structure laid out by list l at base; header slots
// are reported with token index -1.
template <typename F>
void siWalk(const siMfElmtRec *const *l, U8 *base, F f) {
  U8 *p = base;
  for (int i = 0; l[i] != nullptr; i++) {
    f(i, l[i], -1, (const siMfTknRec *)nullptr, p);
    U8 *s = p + 4;
    for (int k = 0; l[i]->tknLst[k] != nullptr; k++) {
      f(i, l[i], k, l[i]->tknLst[k], s);
      s += siMfSlotSize(l[i]->tknLst[k]);
    }
    p += 4 + l[i]->evntSize;
  }
}

// Octets from text such as "01 00 60".
inline std::vector<U8> hex(const char *s) {
  std::vector<U8> v;
  unsigned x;
  int n;
  while (std::sscanf(s, " %2x%n", &x, &n) == 1) {
    v.push_back((U8)x);
    s += n;
  }
  return v;
}

inline std::vector<U8> operator+(std::vector<U8> a, const std::vector<U8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Header and body decode of message m as the decoder interface runs them,
// on a control it prepared once: the first non-zero result, or 0.
inline S16 siDecodeAsIface(siMfMsgCtrl *ctl, MsgBuf *m, siMfPduHdr *hdr, U8 *body, S16 variant,
                           U8 chk, U8 actSel) {
  ctl->mBuf = m;
  ctl->evnt = (U8 *)hdr;
  ctl->curElmt = siMfHdrElmts;
  ctl->chkFlg = chk;
  ctl->actSel = actSel;
  ctl->storeFlg = 1;
  ctl->variant = variant;
  ctl->ctlFlags = 4;
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
  S16 r = siMfDecodeHdr(ctl);
  if (r == 0) {
    ctl->evnt = body;
    ctl->mandCnt = 0;
    ctl->mandExp = 0;
    r = siMfDecodeBody(ctl);
  }
  ctl->mBuf = NULL;
  return r;
}

// Header and body encode into m (wrt 0: sizing); the first non-zero
// result, or 0, and octIdx the octets produced.
inline U16 siEncodeMsg(siMfMsgCtrl *ctl, MsgBuf *m, siMfPduHdr *hdr, U8 *body, U8 wrt) {
  ctl->mBuf = m;
  ctl->wrtFlg = wrt;
  ctl->curElmt = siMfHdrElmts;
  ctl->evnt = (U8 *)hdr;
  U16 r = siMfEncodeHdr(ctl);
  if (r == 0) {
    ctl->evnt = body;
    r = siMfEncodeBody(ctl);
  }
  ctl->mBuf = NULL;
  return r;
}

#endif
