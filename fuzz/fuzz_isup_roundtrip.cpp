/* Round-trip fuzz target for the ISUP codec, over the input of fuzz_isup:
 * the first octet picks the variant (value mod 23), the checks (value / 23
 * bit 0 set: chkFlg 0) and the action table (bit 1 set: actSel 1); the rest
 * is one message from its message type on.
 *
 * Every message that decodes with result 0 is encoded twice, sizing then
 * writing, with the decode's variant, checks, action table and saved
 * unrecognised parameters, and the written message is decoded again. It
 * aborts when the sizing pass writes anything, when the two passes differ
 * in result or length, when the written message does not decode (unless
 * saved parameters went into it), when the second event structures differ
 * from the first in any present parameter
 * (the end-of-optional-parameters element carries no data and is left
 * out), when the second structure does not encode to the same octets as
 * the first (saved parameters aside), or when a guard zone after any
 * structure is touched. The control
 * is prepared once and carried from input to input, as the decoder
 * interface does. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "isup/si_test_util.h"
#include "support/ss_region.h"

namespace {

/* The control, prepared once as the decoder interface prepares it. */
SiCtl *fuzzState() {
  static SiCtl *st = [] {
    if (ssTestRegionInit() == NULL)
      abort();
    static SiCtl s;
    return &s;
  }();
  return st;
}

constexpr size_t kGuard = 64;
constexpr U8 kGuardOct = 0x5a;

struct Decoded {
  siMfPduHdr hdr;
  U8 hdrGuard[kGuard];
  siMfMsgEvnt body;
  U8 bodyGuard[kGuard];
};

void prepare(Decoded &d) {
  memset(&d, 0, sizeof d);
  memset(d.hdrGuard, kGuardOct, kGuard);
  memset(d.bodyGuard, kGuardOct, kGuard);
}

void checkGuards(const Decoded &d) {
  for (size_t i = 0; i < kGuard; i++)
    if (d.hdrGuard[i] != kGuardOct || d.bodyGuard[i] != kGuardOct)
      abort();
}

MsgBuf *newMsg() {
  MsgBuf *m = NULL;
  if (SGetMsg(0, 0, &m) != SS_OK)
    abort();
  return m;
}

MsgLen lenOf(MsgBuf *m) {
  MsgLen n = -1;
  if (SFndLenMsg(m, &n) != SS_OK)
    abort();
  return n;
}

/* Every present parameter of the first structure, end element aside, is
 * the same in the second, header and slots octet for octet. */
void compare(const siMfElmtRec *const *lst, const Decoded &a, const Decoded &b) {
  if (memcmp(&a.hdr, &b.hdr, sizeof a.hdr) != 0)
    abort();
  U32 off = 0;
  for (; lst != NULL && *lst != NULL; off += sizeof(elmtPres) + (*lst)->evntSize, ++lst) {
    const U32 area = sizeof(elmtPres) + (*lst)->evntSize;
    if (off + area > sizeof a.body.octs)
      abort();
    if (a.body.octs[off] == 0 || (*lst)->elmtCode == SI_PC_EOP)
      continue;
    if (memcmp(a.body.octs + off, b.body.octs + off, area) != 0)
      abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SiCtl *st = fuzzState();
  if (size < 1 || size > 1 + 4096)
    return 0;
  static Decoded first, second;
  prepare(first);
  prepare(second);
  siMfMsgCtrl &ctl = st->ctl;
  const S16 variant = (S16)(data[0] % SI_NUM_VARIANTS);
  const unsigned mode = data[0] / SI_NUM_VARIANTS;
  const U8 chk = (mode & 1) ? 0 : 1;
  const U8 actSel = (mode & 2) ? 1 : 0;

  MsgBuf *in = newMsg();
  if (size > 1 && SAddPstMsgMult(data + 1, (MsgLen)(size - 1), in) != SS_OK)
    abort();
  const S16 dr = siDecodeAsIface(&ctl, in, &first.hdr, first.body.octs, variant, chk, actSel);
  SPutMsg(in);
  checkGuards(first);
  if (dr != 0)
    return 0;
  const siMfElmtRec *const *lst = ctl.msgElmts;
  MsgLen savedLen = 0;
  const bool saved = ctl.unrecBuf != NULL && SFndLenMsg(ctl.unrecBuf, &savedLen) == SS_OK &&
                     savedLen > 0;

  MsgBuf *sized = newMsg();
  const U16 sr = siEncodeMsg(&ctl, sized, &first.hdr, first.body.octs, 0);
  const U16 sizeCnt = ctl.octIdx;
  if (lenOf(sized) != 0)
    abort();
  SPutMsg(sized);
  checkGuards(first);

  MsgBuf *out = newMsg();
  const U16 wr = siEncodeMsg(&ctl, out, &first.hdr, first.body.octs, 1);
  checkGuards(first);
  if (wr != sr)
    abort();
  if (wr != 0) {
    SPutMsg(out);
    return 0;
  }
  if (ctl.octIdx != sizeCnt || lenOf(out) != (MsgLen)sizeCnt)
    abort();

  static Data wire[maxS16];
  if (SGetDataFrmMsg(out, wire, 0, (MsgLen)sizeCnt) != SS_OK)
    abort();
  const S16 dr2 = siDecodeAsIface(&ctl, out, &second.hdr, second.body.octs, variant, chk, actSel);
  SPutMsg(out);
  checkGuards(second);
  /* Saved parameters are octets that the first decode did not take as
   * parameters of the message (unknown, repeated, or after its end); put
   * back into the optional part, the second decode may take them as such,
   * and refuse them. */
  if (dr2 != 0 && !saved)
    abort();
  if (dr2 != 0)
    return 0;
  compare(lst, first, second);
  if (saved)
    return 0;

  /* What the encoder wrote, read back, is written the same again. */
  MsgBuf *again = newMsg();
  if (siEncodeMsg(&ctl, again, &second.hdr, second.body.octs, 1) != 0 ||
      lenOf(again) != (MsgLen)sizeCnt)
    abort();
  for (MsgLen i = 0; i < (MsgLen)sizeCnt; i++) {
    Data d;
    if (SExamMsg(&d, again, i) != SS_OK || d != wire[i])
      abort();
  }
  SPutMsg(again);
  checkGuards(second);
  return 0;
}
