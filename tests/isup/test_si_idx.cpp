/* The parameter position index: it agrees with the database it is built
 * from, and a body decode over an indexed list answers exactly as the same
 * decode over a copy of the list, which has no index and is searched. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "isup/si_idx.h"
#include "si_test_util.h"
#include "support/ss_region.h"

namespace {

void expectIndexed(const siMfElmtRec *const *l) {
  const siLstIdx *li = siIdxOf(l);
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->lst, l);
  U32 n = 0;
  while (l[n] != NULL) n++;
  ASSERT_EQ(li->cnt, n);
  U32 a = 0;
  for (U32 i = 0; i < n; i++) {
    EXPECT_EQ(li->area[i], a) << "entry " << i;
    a += 4 + l[i]->evntSize;
  }
  for (U32 code = 0; code < 256; code++) {
    std::vector<U32> want, got;
    for (U32 i = 0; i < n; i++)
      if (l[i]->elmtCode == code) want.push_back(i);
    for (U16 i = li->head[code]; i != SI_IDX_NONE && got.size() <= n; i = li->next[i]) got.push_back(i);
    EXPECT_EQ(got, want) << "code " << code;
  }
}

TEST(SiIdx, AgreesWithTheDatabase) {
  for (const siMfMsgRec *t = siMfMsgTbl; t->elmtLst != NULL; t++) {
    SCOPED_TRACE(testing::Message() << "message " << (int)t->msgIdx);
    expectIndexed(t->elmtLst);
  }
  for (U32 i = 0; i < SI_EVNT_CNT; i++)
    if (siMfEvntTbl[i].elmtLst != NULL) expectIndexed(siMfEvntTbl[i].elmtLst);
  expectIndexed(siMfHdrElmts);
  const siMfElmtRec *const copy[] = {siMfHdrElmts[0], NULL};
  EXPECT_EQ(siIdxOf(copy), nullptr);
}

struct Outcome {
  S16 res;
  std::vector<U8> body;
  U16 octIdx;
  U8 mandCnt, errCnt;
  std::vector<U8> err;
  MsgLen unrec;
};

/* Header decode, then the body over lst in place of the list it found
 * (another record of the same type may be the variant's). */
Outcome decode(const std::vector<U8> &octs, const siMfElmtRec *const *lst, S16 variant, U8 chk) {
  SiCtl c(variant);
  MsgBuf *m = nullptr;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  if (!octs.empty()) {
    EXPECT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
  }
  siMfPduHdr hdr;
  memset(&hdr, 0, sizeof hdr);
  std::vector<U8> body(SI_MSGEVNT_SIZE, 0x5a);
  siMfMsgCtrl *ctl = &c.ctl;
  ctl->mBuf = m;
  ctl->evnt = (U8 *)&hdr;
  ctl->curElmt = siMfHdrElmts;
  ctl->chkFlg = chk;
  ctl->storeFlg = 1;
  ctl->ctlFlags = 4;
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
  Outcome r{};
  r.res = siMfDecodeHdr(ctl);
  if (r.res == 0 && ctl->curElmt != NULL) {
    ctl->curElmt = lst;
    ctl->evnt = body.data();
    ctl->mandCnt = 0;
    ctl->mandExp = 0;
    r.res = siMfDecodeBody(ctl);
  }
  r.body = body;
  r.octIdx = ctl->octIdx;
  r.mandCnt = ctl->mandCnt;
  r.errCnt = ctl->errCnt;
  const U8 *e = (const U8 *)ctl->errEnt;
  r.err.assign(e, e + sizeof ctl->errEnt);
  r.unrec = -1;
  if (ctl->unrecBuf != NULL) {
    SFndLenMsg(ctl->unrecBuf, &r.unrec);
    SPutMsg(ctl->unrecBuf);
    ctl->unrecBuf = NULL;
  }
  SPutMsg(m);
  return r;
}

TEST(SiIdx, IndexedDecodeAnswersAsTheSearchedOne) {
  ASSERT_NE(ssTestRegionInit(), nullptr);
  std::mt19937 rng(1923);
  for (const siMfMsgRec *rec = siMfMsgTbl; rec->elmtLst != NULL; rec++) {
    const siMfElmtRec *const *lst = rec->elmtLst;
    U32 cnt = 0;
    while (lst[cnt] != NULL) cnt++;
    if (cnt == 0) continue;
    std::vector<const siMfElmtRec *> copy(lst, lst + cnt + 1);
    for (int n = 0; n < 200; n++) {
      /* An IAM up to its optional part, or the message type and random
       * fixed and variable octets; then optional parameters of the list
       * (and others) in any order, repeats included. */
      static const std::vector<U8> iam = {0x01, 0x00, 0x60, 0x01, 0x0a, 0x00, 0x02,
                                          0x07, 0x05, 0x83, 0x10, 0x21, 0x43, 0x05};
      std::vector<U8> o = {rec->msgType};
      if (rec->msgType == SI_MT_IAM)
        o = iam;
      else
        for (U32 k = rng() % 8; k > 0; k--) o.push_back((U8)rng());
      for (U32 k = rng() % 8; k > 0; k--) {
        U8 name = (rng() % 4 == 0) ? (U8)rng() : (U8)lst[rng() % cnt]->elmtCode;
        U8 len = (U8)(rng() % 6);
        o.push_back(name);
        o.push_back(len);
        for (U8 i = 0; i < len; i++) o.push_back((U8)rng());
      }
      if (rng() & 1) o.push_back(0);
      S16 variant = (S16)(rng() % SI_NUM_VARIANTS);
      U8 chk = rng() & 1;
      SCOPED_TRACE(testing::Message() << "message " << (int)rec->msgIdx << " case " << n);
      Outcome a = decode(o, lst, variant, chk);
      Outcome b = decode(o, copy.data(), variant, chk);
      EXPECT_EQ(a.res, b.res);
      EXPECT_TRUE(a.body == b.body);
      EXPECT_EQ(a.octIdx, b.octIdx);
      EXPECT_EQ(a.mandCnt, b.mandCnt);
      EXPECT_EQ(a.errCnt, b.errCnt);
      EXPECT_TRUE(a.err == b.err);
      EXPECT_EQ(a.unrec, b.unrec);
      if (HasFailure()) return;
    }
  }
}

} // namespace
