/* Fuzz target for the ISUP codec: the first input octet picks the protocol
 * variant (its value mod 23) and, by its value / 23, the checks (bit 0 set:
 * chkFlg 0) and the action table (bit 1 set: actSel 1); the rest is one
 * message from its message type on. Each input
 * runs the header and the body decode as the decoder interface does, on a
 * control that is prepared once and carried from input to input (it is
 * never reset between decodes), into structures followed by guard octets
 * that must stay untouched. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "isup/si_dec.h"
#include "support/ss_region.h"

namespace {

struct FuzzState {
  siMfProfile prof;
  siMfMsgCtrl ctl;
};

FuzzState *fuzzState() {
  static FuzzState *st = [] {
    if (ssTestRegionInit() == NULL)
      abort();
    static FuzzState s;
    s.prof = siMfProfile{SI_MSG_CNT, SI_EVNT_CNT, siMfMsgTbl, siMfEvntTbl, SI_PROF_PARM, 6, NULL};
    siMfSetProf(&s.prof);
    memset(&s.ctl, 0xa5, sizeof s.ctl);
    s.ctl.prof = &s.prof;
    s.ctl.errFnArg = 0;
    siMfResetCtl(&s.ctl);
    return &s;
  }();
  return st;
}

constexpr size_t kGuard = 64;

struct Structs {
  siMfPduHdr hdr;
  U8 hdrGuard[kGuard];
  siMfMsgEvnt body;
  U8 bodyGuard[kGuard];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzState *st = fuzzState();
  if (size < 1 || size > 1 + 4096)
    return 0;
  static Structs s;
  memset(&s, 0, sizeof s);
  memset(s.hdrGuard, 0x5a, kGuard);
  memset(s.bodyGuard, 0x5a, kGuard);

  MsgBuf *m = NULL;
  if (SGetMsg(0, 0, &m) != SS_OK)
    abort();
  if (size > 1 && SAddPstMsgMult(data + 1, (MsgLen)(size - 1), m) != SS_OK)
    abort();
  siMfMsgCtrl &ctl = st->ctl;
  ctl.mBuf = m;
  ctl.evnt = (U8 *)&s.hdr;
  ctl.curElmt = siMfHdrElmts;
  const unsigned mode = data[0] / SI_NUM_VARIANTS;
  ctl.chkFlg = (mode & 1) ? 0 : 1;
  ctl.actSel = (mode & 2) ? 1 : 0;
  ctl.storeFlg = 1;
  ctl.variant = (S16)(data[0] % SI_NUM_VARIANTS);
  ctl.ctlFlags = 4;
  ctl.mandCnt = 0;
  ctl.mandExp = 0;
  ctl.firstPass = 1;
  if (siMfDecodeHdr(&ctl) == 0) {
    ctl.evnt = s.body.octs;
    ctl.mandCnt = 0;
    ctl.mandExp = 0;
    (void)siMfDecodeBody(&ctl);
  }
  SPutMsg(m);
  ctl.mBuf = NULL;
  for (size_t i = 0; i < kGuard; i++)
    if (s.hdrGuard[i] != 0x5a || s.bodyGuard[i] != 0x5a)
      abort();
  return 0;
}
