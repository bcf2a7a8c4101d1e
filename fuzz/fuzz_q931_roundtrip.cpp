/* libFuzzer target for the Q.931 encoder, by round trip.
 *
 * Input as for fuzz_q931: one octet that selects the variant (modulo 22),
 * one octet of options (bit 0 the tolerant profile, bit 1 chkFlg, bit 2 the
 * element-order checks, bits 3-4 the mandatory regime), then the message
 * octets. Option bit 5 selects the layout in parts instead, over the small
 * database of the parts tests (bit 6: two-octet pointers): decode, encode
 * with the saved parameters, decode again. A message whose header decodes with 0 and whose body decodes with
 * 0 or 2 (no tolerated error noted) is encoded: the sizing pass over the
 * body, then the writing pass over header and body, on copies of the
 * structures between guard zones. When every pass succeeds, the sizing
 * pass must give the body's length as written, and the octets must decode
 * again to the structures the encoder read (it marks the elements it
 * dropped absent), element by element and slot by slot, and the second
 * structures must encode to the same octets again.
 *
 * The sizing pass applies every check (chkFlg 1) and the writing pass runs
 * with it; what an unchecked decode admits and the checks refuse is dropped
 * (marked absent in the encoder's copy) or fails the encode. Not compared,
 * where the first decode depends on more than the structure it gives:
 *  - a variant-19 header with call reference length 0, whose decode looks
 *    three octets on, into the body, which the encoder may have written
 *    differently (a shorter body, another first element);
 *  - a channel of type 11, whose channel number the decoder packs from two
 *    octets into one, losing bits;
 *  - a second decode that misses a mandatory element: the first one's
 *    count of mandatory elements drops with the octets it ignores (reserved
 *    single octets, elements out of order), the second one's does not. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "q931/mf_db.h"
#include "q931/mf_dec.h"
#include "q931/mf_enc.h"
#include "q931/mf_parts.h"
#include "q931/test_evnt_cmp.h"
#include "q931/test_parts_db.h"
#include "fuzz_guard.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"

namespace {

using fuzzq931::Guarded;

/* First decode, the encoder's copies, second decode. */
Guarded gHdr[3], gBody[3];

const U32 kRegime[4] = {MF_CTL_NOCTX, MF_CTL_REG2, MF_CTL_REG4, MF_CTL_REG2 | MF_CTL_REG4};
/* The encoder's regimes are the decoder's crossed: the regime that makes
 * the same elements mandatory when encoding (regime 2 wins when both are
 * set). */
const U32 kEncRegime[4] = {MF_CTL_NOCTX, MF_CTL_REG4, MF_CTL_REG2, MF_CTL_REG4};

struct Opts {
  S16 variant;
  U8 opt;
};

void setUp(mfProfile *prof, mfMsgCtrl *ctl, const Opts &o, bool enc) {
  *prof = mfProfile{};
  prof->msgCnt = MF_MSG_CNT;
  prof->evntCnt = 14;
  prof->msgTbl = mfMsgTbl;
  prof->evntTbl = mfEvntTbl;
  prof->profParm = 2;
  prof->profFlags = ((o.opt & 1) ? MF_PF_TOLER : 0) | ((o.opt & 4) ? MF_PF_ORDER : 0);
  mfSetProf(prof);
  *ctl = mfMsgCtrl{};
  mfResetCtl(ctl);
  ctl->prof = prof;
  ctl->variant = o.variant;
  ctl->ctlFlags = (enc ? kEncRegime : kRegime)[(o.opt >> 3) & 3];
}

/* Decodes header and body into structures k; true when both succeed
 * without a note. The body's list is left in *lst. */
bool decode(MsgBuf *m, const Opts &o, int k, mfElmtLst *lst, U8 *msgIdx, U16 *res = NULL) {
  mfProfile prof;
  mfMsgCtrl ctl;
  setUp(&prof, &ctl, o, false);
  MsgLen len = 0;
  SFndLenMsg(m, &len);
  ctl.mBuf = m;
  ctl.curElmt = mfHdrElmts;
  gHdr[k].reset(sizeof(mfPduHdr));
  ctl.evnt = gHdr[k].body();
  ctl.storeFlg = 1;
  ctl.chkFlg = (o.opt & 2) ? 1 : 0;
  ctl.firstPass = 1;
  U16 r = mfDecodeHdr(&ctl);
  if (!gHdr[k].intact(sizeof(mfPduHdr)) || (S32)ctl.octIdx > (S32)len) abort();
  if (r != 0 || ctl.msgType == 255 || ctl.curElmt == NULL) return false;
  *lst = ctl.curElmt;
  *msgIdx = ctl.msgIdx;
  size_t n = mfLstSize(ctl.curElmt);
  if (n > MF_MSG_EVNT_SIZE) abort();
  gBody[k].reset(n);
  ctl.evnt = gBody[k].body();
  ctl.firstPass = 1;
  ctl.mandExp = ctl.mandCnt = 0;
  U16 b = mfDecodeBody(&ctl);
  if (!gBody[k].intact(n) || (S32)ctl.octIdx > (S32)len) abort();
  if (res != NULL) *res = b;
  return b == 0 || b == 2;
}

/* Whether a present area of the body holds a channel type of 11. */
bool chanType11(mfElmtLst lst, const U8 *body) {
  for (size_t off = 0; *lst != NULL; off += mfElmtSize(*lst), lst++) {
    const mfElmtRec *e = *lst;
    if (body[off] == NOTPRSNT || e->elmtKind == MF_EK_SO2) continue;
    size_t s = off + sizeof(elmtPres);
    for (mfTknLst t = e->tknLst; *t != NULL; s += mfSlotSize((*t)->tknType, (*t)->tknMax), t++)
      if ((*t)->tknFn == mfChanType11 && body[s] != NOTPRSNT && body[s + 1] == 11) return true;
  }
  return false;
}

/* What one encode of structures k gave. */
struct Enc {
  bool ok;          /* sizing and writing passes returned 0 */
  U16 sized, bodyLen;
  size_t len;
  U8 oct[8192];
};

/* Sizing pass over body k, then the writing pass over header and body k. */
Enc encode(const Opts &o, int k, mfElmtLst lst, U8 msgIdx, size_t n) {
  Enc e{};
  e.ok = false;
  e.len = 0;
  mfProfile prof;
  mfMsgCtrl ctl;
  setUp(&prof, &ctl, o, true);
  ctl.srcMsgIdx = msgIdx;
  ctl.evnt = gBody[k].body();
  U16 s = mfEncodeSize(&ctl);
  e.sized = ctl.octIdx;
  if (!gBody[k].intact(n)) abort();

  MsgBuf *out = NULL;
  if (SGetMsg(0, 0, &out) != SS_OK) abort();
  ctl.mBuf = out;
  ctl.wrtFlg = 1;
  ctl.ctlFlags = kEncRegime[(o.opt >> 3) & 3];
  ctl.curElmt = mfHdrElmts;
  ctl.evnt = gHdr[k].body();
  U16 h = mfEncodeHdr(&ctl);
  const U16 hdrLen = ctl.octIdx;
  U16 b = 0xFFFF;
  if (h == 0 && ctl.curElmt == lst) {
    ctl.evnt = gBody[k].body();
    b = mfEncodeBody(&ctl);
  }
  if (!gHdr[k].intact(sizeof(mfPduHdr)) || !gBody[k].intact(n)) abort();
  MsgLen outLen = 0;
  SFndLenMsg(out, &outLen);
  if (s == 0 && h == 0 && b == 0) {
    /* Every octet appended is counted. */
    if ((S32)outLen != (S32)ctl.octIdx || (size_t)outLen > sizeof(e.oct)) abort();
    e.ok = true;
    e.bodyLen = (U16)(ctl.octIdx - hdrLen);
    e.len = (size_t)outLen;
    for (MsgLen i = 0; i < outLen; i++) SExamMsg(&e.oct[i], out, i);
  }
  SPutMsg(out);
  return e;
}

/* A control for the layout in parts over the parts tests' database. */
void setUpParts(mfProfile *prof, mfMsgCtrl *ctl, mfElmtLst lst) {
  *prof = mfProfile{};
  prof->msgCnt = 1;
  prof->msgTbl = &partsdb::kMsg;
  prof->profFlags = MF_PF_PARTS;
  mfSetProf(prof);
  *ctl = mfMsgCtrl{};
  mfResetCtl(ctl);
  ctl->prof = prof;
  ctl->curElmt = lst;
  ctl->msgRec = &partsdb::kMsg;
}

/* The layout in parts: a body decoded with the parts decoder into
 * structure k; the saved parameters are handed back in *saved. */
U16 decodeParts(const U8 *oct, MsgLen len, mfElmtLst lst, int k, MsgBuf **saved) {
  MsgBuf *m = NULL;
  if (SGetMsg(0, 0, &m) != SS_OK) abort();
  if (len > 0 && SAddPstMsgMult(oct, len, m) != SS_OK) abort();
  mfProfile prof;
  mfMsgCtrl ctl;
  setUpParts(&prof, &ctl, lst);
  ctl.mBuf = m;
  ctl.msgLen = len;
  ctl.storeFlg = 1;
  const size_t n = mfLstSize(lst);
  gBody[k].reset(n);
  ctl.evnt = gBody[k].body();
  U16 r = mfDecodeBody(&ctl);
  if (!gBody[k].intact(n) || (S32)ctl.octIdx > (S32)len) abort();
  SPutMsg(m);
  *saved = ctl.unrecBuf;
  return r;
}

/* Octets of a message, NULL-safe. */
size_t octsOf(MsgBuf *m, U8 *out, size_t cap) {
  MsgLen n = 0;
  if (m == NULL || SFndLenMsg(m, &n) != SS_OK || (size_t)n > cap) return 0;
  for (MsgLen i = 0; i < n; i++) SExamMsg(&out[i], m, i);
  return (size_t)n;
}

/* Encodes structure k in parts, sizing then writing; true when both give
 * 0, with the octets in *e. */
bool encodeParts(mfElmtLst lst, int k, MsgBuf *saved, Enc *e) {
  e->ok = false;
  U16 sized = 0;
  for (U8 wrt = 0; wrt <= 1; wrt++) {
    mfProfile prof;
    mfMsgCtrl ctl;
    setUpParts(&prof, &ctl, lst);
    MsgBuf *out = NULL;
    if (SGetMsg(0, 0, &out) != SS_OK) abort();
    ctl.mBuf = out;
    ctl.wrtFlg = wrt;
    ctl.unrecBuf = saved;
    ctl.evnt = gBody[k].body();
    U16 r = mfEncodeBody(&ctl);
    if (!gBody[k].intact(mfLstSize(lst))) abort();
    if (wrt == 0) {
      sized = ctl.octIdx;
    } else if (r == 0) {
      e->len = octsOf(out, e->oct, sizeof(e->oct));
      if ((S32)e->len != (S32)ctl.octIdx || sized != ctl.octIdx) abort();
      e->ok = true;
    }
    SPutMsg(out);
    if (r != 0) return false;
  }
  return true;
}

int partsTrip(const U8 *oct, MsgLen len, U8 opt) {
  const mfElmtLst lst = (opt & 0x40) ? partsdb::kWide : partsdb::kParts;
  MsgBuf *saved = NULL, *saved2 = NULL;
  U16 r = decodeParts(oct, len, lst, 0, &saved);
  Enc e{};
  if (r == 0) {
    memcpy(gBody[1].buf, gBody[0].buf, sizeof(gBody[0].buf));
    if (encodeParts(lst, 1, saved, &e)) {
      if (decodeParts(e.oct, (MsgLen)e.len, lst, 2, &saved2) != 0) abort();
      /* The encoder ends every optional part with the end octet, whether
       * or not the first message had one. */
      size_t off = 0;
      for (mfElmtLst l = lst; *l != NULL; off += mfElmtSize(*l), l++)
        if ((*l)->elmtKind == MF_EK_FIX && (*l)->elmtId == 0)
          memcpy(gBody[1].body() + off, gBody[2].body() + off, mfElmtSize(*l));
      if (mfEvntDiff(lst, 0, gBody[1].body(), gBody[2].body()) != -1) abort();
      /* The saved parameters come back as they were saved. */
      static U8 a[4096], b[4096];
      size_t na = octsOf(saved, a, sizeof(a)), nb = octsOf(saved2, b, sizeof(b));
      if (na != nb || memcmp(a, b, na) != 0) abort();
    }
  }
  if (saved != NULL) SPutMsg(saved);
  if (saved2 != NULL) SPutMsg(saved2);
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MmRegionCb *cb = ssTestRegionInit();
  if (cb == NULL) abort();
  if (size < 2 || size > 4096) return 0;
  const Opts o = {(S16)(data[0] % MF_NUM_VARIANTS), data[1]};
  MsgLen len = (MsgLen)(size - 2);
  if (o.opt & 0x20) return partsTrip(data + 2, len, o.opt);

  MsgBuf *in = NULL;
  if (SGetMsg(0, 0, &in) != SS_OK) abort();
  if (len > 0 && SAddPstMsgMult(data + 2, len, in) != SS_OK) abort();
  mfElmtLst lst = NULL;
  U8 msgIdx = 255;
  bool ok = decode(in, o, 0, &lst, &msgIdx);
  SPutMsg(in);
  if (!ok) return 0;

  const size_t n = mfLstSize(lst);
  memcpy(gHdr[1].buf, gHdr[0].buf, sizeof(gHdr[0].buf));
  memcpy(gBody[1].buf, gBody[0].buf, sizeof(gBody[0].buf));

  /* The sizing pass, then the writing pass, on the encoder's copies. */
  Enc e = encode(o, 1, lst, msgIdx, n);
  const mfPduHdr *hdr = (const mfPduHdr *)(const void *)gHdr[0].body();
  const bool lookAhead = o.variant == 19 && hdr->crLen.pres && hdr->crLen.val == 0;
  if (e.ok && e.sized != e.bodyLen) abort();
  if (e.ok && !lookAhead && !chanType11(lst, gBody[0].body())) {
    MsgBuf *m2 = NULL;
    if (SGetMsg(0, 0, &m2) != SS_OK || SAddPstMsgMult(e.oct, (MsgLen)e.len, m2) != SS_OK) abort();
    mfElmtLst lst2 = NULL;
    U8 idx2 = 255;
    U16 res2 = 0xFFFF;
    bool again = decode(m2, o, 2, &lst2, &idx2, &res2);
    SPutMsg(m2);
    if (!again && res2 == CDC_CAUSE_MANDMISS) return 0;
    if (!again || lst2 != lst) abort();
    if (mfEvntDiff(mfHdrElmts, o.variant, gHdr[1].body(), gHdr[2].body()) != -1) abort();
    if (mfEvntDiff(lst, o.variant, gBody[1].body(), gBody[2].body()) != -1) abort();
    /* The second decode encodes to the same octets. Not where one element
     * has areas of different layouts: which of them a decode fills depends
     * on the octets around it, so a layout the first decode reached may be
     * passed over the second time. */
    if (!mfEvntMixed(lst, o.variant)) {
      Enc e2 = encode(o, 2, lst, msgIdx, n);
      if (!e2.ok || e2.len != e.len || memcmp(e2.oct, e.oct, e.len) != 0) abort();
    }
  }
  return 0;
}
