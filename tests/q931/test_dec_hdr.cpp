/* The set-up before a decode in one call: mfResetForDec and then the
 * header decode without its own reset leave the control, the module state
 * and the header structure octet for octet as the calls they replace in
 * their order (mfSetProf, mfFreeUnrec, mfResetCtl, the caller's set-up,
 * mfDecodeHdr), over any earlier content of the control, for usual and
 * unusual headers, in every variant, with and without checks. */
#include "q931/test_dec.h"

#include "support/capture_stdout.h"

namespace {

/* Everything a decode may write, taken after it. */
struct Image {
  U16 res;
  std::vector<U8> ctl, state, evnt;
};

/* The first octet where two images differ, -1 where none does. */
long firstDiff(const std::vector<U8> &a, const std::vector<U8> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) return (long)i;
  return -1;
}

TEST(MfResetForDec, DecodesAsTheCallsItReplaces) {
  static const Octets hdrs[] = {
      {0x08, 0x01, 0x01, 0x05},
      {0x08, 0x02, 0x80, 0x05, 0x07, 0x18, 0x01, 0x89},
      {0x08, 0x01, 0x01, 0x00, 0x05},
      {0x08, 0x00, 0x7b, 0x04},
      {0x08, 0x03, 0x01, 0x02, 0x03, 0x05},
      {0x08, 0x02, 0x00, 0x05, 0xff},
      {0x08, 0x01},
      {},
  };
  decRegionOnce();
  TCtl front(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, 0); /* of it only the profile */
  mfProfile &prof = front.prof;
  const mfModStateRec before = mfModState;
  /* One control, one structure and one message for both ways, so that
   * every pointer they leave compares too. */
  static mfMsgCtrl ctl;
  static mfPduHdr hdr;
  for (const Octets &o : hdrs)
    for (S16 v = 0; v < MF_NUM_VARIANTS; v++)
      for (int bg : {0x00, 0xA5})
        for (U8 chk : {0, 1}) {
          SCOPED_TRACE(testing::Message() << "header of " << o.size() << " octets, variant " << v
                                          << ", background " << bg << ", checks " << (int)chk);
          TMsg m(o);
          const U32 blocks = blocksInUse();
          Image img[2];
          for (int way = 0; way < 2; way++) {
            mfModState = before;
            mfModState.errLatch = 1;
            memset(&ctl, bg, sizeof ctl);
            memset(&hdr, 0xCC, sizeof hdr);
            /* A buffer of unrecognised elements left from an earlier decode. */
            ctl.unrecBuf = NULL;
            if (bg != 0) {
              ASSERT_EQ(SGetMsg(0, 0, &ctl.unrecBuf), SS_OK);
            }
            if (way == 0) {
              mfSetProf(&prof);
              ctl.prof = &prof;
              ctl.errFnArg = 3;
              mfFreeUnrec(&ctl);
              mfResetCtl(&ctl);
            } else {
              EXPECT_EQ(mfResetForDec(&ctl, &prof, 3), 0);
            }
            ctl.mBuf = m.m;
            ctl.evnt = (U8 *)&hdr;
            ctl.curElmt = mfHdrElmts;
            ctl.chkFlg = chk;
            ctl.storeFlg = 1;
            ctl.variant = v;
            ctl.ctlFlags = MF_CTL_NOCTX;
            ctl.mandCnt = 0;
            ctl.mandExp = 0;
            ctl.firstPass = 1;
            img[way].res = way == 0 ? mfDecodeHdr(&ctl) : mfDecodeHdrAfterReset(&ctl);
            EXPECT_EQ(blocksInUse(), blocks) << "the earlier buffer is given back";
            const U8 *c = (const U8 *)&ctl, *s = (const U8 *)&mfModState, *h = (const U8 *)&hdr;
            img[way].ctl.assign(c, c + sizeof ctl);
            img[way].state.assign(s, s + sizeof mfModState);
            img[way].evnt.assign(h, h + sizeof hdr);
          }
          EXPECT_EQ(img[0].res, img[1].res);
          EXPECT_EQ(firstDiff(img[0].ctl, img[1].ctl), -1) << "control";
          EXPECT_EQ(firstDiff(img[0].state, img[1].state), -1) << "module state";
          EXPECT_EQ(firstDiff(img[0].evnt, img[1].evnt), -1) << "header structure";
          if (HasFailure()) return;
        }
  mfModState = before;
}

/* The header decode takes the message's length as SFndLenMsg gives it:
 * a head's, in one block or two, or for anything else nothing, with the
 * report SFndLenMsg makes of it, and then decodes as an empty message. */
TEST(MfDecodeHdr, TakesTheLengthAsSFndLenMsgGivesIt) {
  const Octets o = {0x08, 0x01, 0x01, 0x05, 0x18, 0x01, 0x89};
  for (bool split : {false, true}) {
    TMsg m(split ? Octets(o.begin(), o.begin() + 3) : o);
    TMsg tail(split ? Octets(o.begin() + 3, o.end()) : Octets());
    if (split) {
      ASSERT_EQ(SCatMsg(m.m, tail.m, 0), SS_OK);
    }
    TEvnt ev(sizeof(mfPduHdr));
    TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, 0);
    t.ctl.mBuf = m.m;
    t.ctl.evnt = ev.p();
    t.ctl.curElmt = mfHdrElmts;
    EXPECT_EQ(mfDecodeHdr(&t.ctl), MF_DEC_OK);
    EXPECT_EQ(t.ctl.msgLen, (S16)o.size()) << "split " << split;
    EXPECT_EQ(t.ctl.msgType, 0x05);
  }

  TMsg m({0x08, 0x01, 0x01, 0x05});
  MsgBuf *blk = m.m->cont; /* a data block, not a message */
  ASSERT_NE(blk, nullptr);
  MsgLen len = 0;
  std::string want, got;
  {
    CaptureStdout cap;
    EXPECT_NE(SFndLenMsg(blk, &len), SS_OK);
    want = cap.text();
  }
  EXPECT_NE(want, "");
  TEvnt ev(sizeof(mfPduHdr)), evEmpty(sizeof(mfPduHdr));
  TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, 0), tEmpty(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, 0);
  TMsg empty({});
  t.ctl.mBuf = blk;
  tEmpty.ctl.mBuf = empty.m;
  U16 res[2];
  int k = 0;
  for (TCtl *c : {&t, &tEmpty}) {
    c->ctl.evnt = (c == &t ? ev : evEmpty).p();
    c->ctl.curElmt = mfHdrElmts;
    c->ctl.msgLen = 99;
    CaptureStdout cap;
    res[k++] = mfDecodeHdr(&c->ctl);
    if (c == &t) got = cap.text();
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.ctl.msgLen, 0);
  EXPECT_EQ(res[0], res[1]);
  EXPECT_EQ(t.ctl.msgType, tEmpty.ctl.msgType);
  EXPECT_EQ(t.ctl.octIdx, tEmpty.ctl.octIdx);
  EXPECT_EQ(memcmp(t.ctl.errEnt, tEmpty.ctl.errEnt, sizeof t.ctl.errEnt), 0);
  EXPECT_TRUE(ev.buf == evEmpty.buf);
}

} // namespace
