// Shared set-up for the ISUP codec tests: a profile as the decoder
// interface fills it, a control prepared by siMfSetProf / siMfResetCtl, and
// walkers over the event-structure layout.
#ifndef TESTS_ISUP_SI_TEST_UTIL_H
#define TESTS_ISUP_SI_TEST_UTIL_H

#include <cstring>
#include <vector>

#include "isup/si.h"
#include "isup/si_db.h"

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

#endif
