/* libFuzzer target for the Q.931 header and body decode.
 *
 * Input: one octet that selects the variant (modulo 22), one octet of
 * options (bit 0 the tolerant profile, bit 1 chkFlg, bit 2 the
 * element-order checks, bits 3-4 the mandatory regime), then the message
 * octets. The decode runs as the decoder front end runs it; the event
 * structures sit between guard zones that must stay untouched, the
 * octet position must never pass the message, and a body walk that ends
 * normally leaves every area of its list marked present or absent. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "q931/mf_dec.h"
#include "fuzz_guard.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"

namespace {

using fuzzq931::Guarded;

Guarded gHdr, gBody;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MmRegionCb *cb = ssTestRegionInit();
  if (cb == NULL) abort();
  if (size < 2 || size > 4096) return 0;
  S16 variant = (S16)(data[0] % MF_NUM_VARIANTS);
  U8 opt = data[1];
  const U8 *oct = data + 2;
  MsgLen len = (MsgLen)(size - 2);

  MsgBuf *m = NULL;
  if (SGetMsg(0, 0, &m) != SS_OK) abort();
  if (len > 0 && SAddPstMsgMult(oct, len, m) != SS_OK) abort();

  mfProfile prof{};
  prof.msgCnt = MF_MSG_CNT;
  prof.evntCnt = 14;
  prof.msgTbl = mfMsgTbl;
  prof.evntTbl = mfEvntTbl;
  prof.profParm = 2;
  prof.profFlags = ((opt & 1) ? MF_PF_TOLER : 0) | ((opt & 4) ? MF_PF_ORDER : 0);
  mfSetProf(&prof);
  mfMsgCtrl ctl;
  mfResetCtl(&ctl);
  ctl.prof = &prof;
  ctl.mBuf = m;
  ctl.curElmt = mfHdrElmts;
  gHdr.reset(sizeof(mfPduHdr));
  ctl.evnt = gHdr.body();
  ctl.variant = variant;
  static const U32 regime[4] = {MF_CTL_NOCTX, MF_CTL_REG2, MF_CTL_REG4, MF_CTL_REG2 | MF_CTL_REG4};
  ctl.ctlFlags = regime[(opt >> 3) & 3];
  ctl.storeFlg = 1;
  ctl.chkFlg = (opt & 2) ? 1 : 0;
  ctl.firstPass = 1;
  ctl.mandExp = ctl.mandCnt = 0;

  U16 r = mfDecodeHdr(&ctl);
  if (!gHdr.intact(sizeof(mfPduHdr)) || (S32)ctl.octIdx > (S32)len) abort();
  if ((r == 0 || r == 2 || r == 7) && ctl.msgType != 255 && ctl.curElmt != NULL) {
    size_t n = mfLstSize(ctl.curElmt);
    if (n > MF_MSG_EVNT_SIZE) abort();
    gBody.reset(n);
    ctl.evnt = gBody.body();
    ctl.firstPass = 1;
    ctl.mandExp = ctl.mandCnt = 0;
    mfElmtLst lst = ctl.curElmt;
    U16 b = mfDecodeBody(&ctl);
    if (!gBody.intact(n) || (S32)ctl.octIdx > (S32)len) abort();
    /* A walk that ends normally marks every area of the list present or
     * absent (7 may also be an element-error callback's early answer). */
    if (b == 0 || b == 2) {
      const U8 *area = gBody.body();
      for (; *lst != NULL; area += mfElmtSize(*lst), lst++)
        if (area[0] != NOTPRSNT && area[0] != PRSNT_NODEF) abort();
    }
  }
  SPutMsg(m);
  return 0;
}
