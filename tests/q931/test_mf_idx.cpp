/* The element index: it agrees with the database it is built from, and a
 * walk over an indexed list answers exactly as the same walk over a copy of
 * the list, which has no index and reads the records. An indexed list also
 * takes the fast first pass, the header list the header path: a table of
 * messages, usual and not, checks both against the general walk. */
#include "q931/test_dec.h"

#include <random>

#include "q931/mf_idx.h"
#include "q931/mf_tdesc.h"

namespace {

U32 variantsWith(const mfElmtRec *r, U32 bit) {
  U32 m = 0;
  for (int v = 0; v < MF_NUM_VARIANTS; v++)
    if (r->elmtFlags[v] & bit) m |= 1u << v;
  return m;
}

/* Entries an octet may take the walk's quick step at, over every list. */
U32 quickEnts;

void expectIndexed(mfElmtLst l) {
  const mfLstIdx *li = mfIdxOf(l);
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->lst, l);
  U32 n = 0;
  U32 at = 0; /* where the entry's area starts */
  for (; l[n] != NULL; n++) {
    const mfElmtRec *r = l[n];
    const mfIdxEnt &x = li->ent[n];
    EXPECT_EQ(li->off[n], at) << "entry " << n;
    at += mfElmtSize(r);
    SCOPED_TRACE(testing::Message() << "entry " << n << " id " << r->elmtId);
    EXPECT_EQ(x.elmtId, r->elmtId);
    EXPECT_EQ(x.elmtKind, r->elmtKind);
    EXPECT_EQ(x.slots + sizeof(elmtPres), mfElmtSize(r));
    EXPECT_EQ(x.notUsed, variantsWith(r, MF_EF_NOTUSED));
    EXPECT_EQ(x.reg2, variantsWith(r, MF_EF_REG2));
    EXPECT_EQ(x.reg4, variantsWith(r, MF_EF_REG4));
    EXPECT_EQ(x.mand, variantsWith(r, MF_EF_MAND));
    EXPECT_EQ(x.key, mfIdxKey(r->elmtKind, r->elmtId));
    EXPECT_EQ(x.shiftRec != 0, (r->elmtId & 0xFF) == MF_ID_SHIFT);
    EXPECT_EQ(li->area[n], mfElmtSize(r));
    const mfTknLstDesc *td = mfTknDescOf(r->tknLst);
    EXPECT_EQ(x.td, td);
    const bool gen = r->elmtKind == MF_EK_VAR && td != nullptr && td->genFn != nullptr;
    quickEnts += x.quick != 0;
    for (int v = 0; v < MF_NUM_VARIANTS; v++) {
      const U32 f = r->elmtFlags[v];
      /* The quick step: straight into the generated decoder, but for a
       * list's STOP and a Notification indicator its variant notes. */
      const bool noted = r->elmtId == MF_ID_NOTIF && mfIdxIn(mfQuirkTbl[MF_VQ_NOTIF], (S16)v);
      EXPECT_EQ((x.quick >> v) & 1, (U32)(gen && !(f & MF_EF_STOP) && !noted)) << "variant " << v;
      const bool used = !(f & MF_EF_NOTUSED);
      const bool kind = r->elmtKind != MF_EK_SO1 && r->elmtKind != MF_EK_VAR;
      EXPECT_EQ((x.mandIn[MF_IDX_REGNONE] >> v) & 1, 0u);
      EXPECT_EQ((x.mandIn[MF_IDX_REG2] >> v) & 1,
                (U32)(used && (f & MF_EF_REG2) && (f & MF_EF_MAND)));
      EXPECT_EQ((x.mandIn[MF_IDX_REG4] >> v) & 1,
                (U32)(used && (f & MF_EF_REG4) && (f & MF_EF_MAND)));
      EXPECT_EQ((x.stop[MF_IDX_REGNONE] >> v) & 1, (U32)(used && kind)) << "variant " << v;
      EXPECT_EQ((x.stop[MF_IDX_REG2] >> v) & 1, (U32)(used && (kind || (f & MF_EF_REG2))))
          << "variant " << v;
      EXPECT_EQ((x.stop[MF_IDX_REG4] >> v) & 1,
                (U32)(used && (kind || (f & MF_EF_REG4) || r->elmtId == MF_ID_CHAN)))
          << "variant " << v;
    }
  }
  EXPECT_EQ(li->cnt, n);
  EXPECT_EQ(li->off[n], at);
  /* The generated marking writes NOTPRSNT into each area header of a
   * structure and nothing else. */
  if (n > 0) {
    ASSERT_NE(li->markAll, nullptr);
    std::vector<U8> before(at), after(at);
    for (U32 k = 0; k < at; k++) before[k] = (U8)(0x80 | (k * 7));
    after = before;
    li->markAll(after.data());
    for (U32 k = 0; k < n; k++) before[li->off[k]] = NOTPRSNT;
    EXPECT_TRUE(before == after);
  }
  /* The fast pass reads codes eight at a time up to a row's last, which
   * stops it. */
  for (int v = 0; n > 0 && v < MF_NUM_VARIANTS; v++)
    EXPECT_EQ(li->pass[v * n + n - 1], MF_PASS_STEP) << "variant " << v;
  /* Its search jumps to an identifier's first variable-length entry when
   * no stop comes before it. */
  ASSERT_LE(n, (U32)MF_IDX_NONE);
  for (U32 id = 0; id < 128; id++) {
    U32 want = MF_IDX_NONE;
    for (U32 k = n; k-- > 0;)
      if (l[k]->elmtKind == MF_EK_VAR && l[k]->elmtId == id) want = k;
    EXPECT_EQ(li->first[id], want) << "identifier " << id;
  }
  for (int v = 0; v < MF_NUM_VARIANTS; v++)
    for (U32 k = 0; k < n; k++) {
      U32 want = k;
      while (want + 1 < n && li->pass[v * n + want] < MF_PASS_SO2) want++;
      EXPECT_EQ(li->stopAt[v * n + k], want) << "variant " << v << " entry " << k;
    }
}

TEST(MfIdx, AgreesWithTheDatabase) {
  for (const mfMsgRec *t : {mfMsgTbl, mfEvntTbl})
    for (; t->elmtLst != NULL; t++) {
      SCOPED_TRACE(testing::Message() << "record " << (int)t->msgIdx);
      expectIndexed(t->elmtLst);
    }
  expectIndexed(mfHdrElmts);
  EXPECT_GT(quickEnts, 0u);
  /* A list of the same records elsewhere is not the table's. */
  const mfElmtRec *const copy[] = {mfHdrElmts[0], NULL};
  EXPECT_EQ(mfIdxOf(copy), nullptr);
}

/* Octets that the list's elements would match, mixed with shifts, format-2
 * octets, unknown identifiers and bad lengths. */
Octets messageFor(std::mt19937 &rng, mfElmtLst l, U32 cnt) {
  Octets o;
  U32 n = rng() % 12;
  for (U32 k = 0; k < n; k++) {
    const mfElmtRec *r = l[rng() % cnt];
    U8 id = (U8)r->elmtId;
    switch (rng() % 10) {
    case 0: o.push_back((U8)rng()); break;
    case 1:
    case 2: o.push_back((U8)(0x90 | (rng() & 0xF))); break; /* a shift */
    case 3: o.push_back((U8)(0xA0 | (rng() & 1))); break;   /* format 2 */
    default:
      if (r->elmtKind != MF_EK_VAR) {
        o.push_back(id);
        break;
      }
      o.push_back(id);
      U8 len = (rng() % 6 == 0) ? (U8)rng() : (U8)(rng() % (r->maxLen + 2));
      o.push_back(len);
      for (U8 i = 0; i < len && o.size() < 200; i++) o.push_back((U8)((rng() & 1) ? rng() : 0x80));
      break;
    }
  }
  return o;
}

struct Outcome {
  U16 res;
  std::vector<U8> evnt;
  U16 octIdx;
  U32 bitPos;
  U8 mandExp, mandCnt, errCnt, firstPass;
  U32 ctlFlags;
  long elmtAt;
  const mfElmtRec *elmtRec;
  std::vector<U8> err;
  std::vector<U8> state;
  U16 remLen, errLine;
  U8 msgType, msgIdx, pdVal;
  const mfMsgRec *msgRec;
  std::vector<U8> scratch;
  std::vector<U8> atErr; /* what the profile's error function saw */
};

/* The profile's error function of a run: what the control, the module
 * state and the structure (errEvnt) hold when the recorder calls it. */
const TEvnt *errEvnt;
std::vector<U8> errSeen;
template <class T>
void seen(const T &v) {
  const U8 *p = (const U8 *)&v;
  errSeen.insert(errSeen.end(), p, p + sizeof v);
}
void errSnapshot(mfMsgCtrl *ctl, U32) {
  errSeen.insert(errSeen.end(), errEvnt->buf.begin(), errEvnt->buf.begin() + (long)errEvnt->n);
  seen(ctl->evnt - errEvnt->buf.data());
  seen(ctl->octIdx);
  seen(ctl->bitPos);
  seen(ctl->remLen);
  seen(ctl->errCnt);
  seen(ctl->msgType);
  seen(ctl->msgIdx);
  seen(ctl->pdVal);
  seen(ctl->elmtRec);
  seen(ctl->errEnt);
  seen(ctl->tknScratch);
  seen(mfModState);
}

/* What a decode left: its result, the structure, the control, the module
 * state. */
Outcome capture(U16 res, const TCtl &t, const TEvnt &ev, size_t size, long elmtAt) {
  Outcome r;
  r.res = res;
  EXPECT_TRUE(ev.guardIntact());
  r.evnt.assign(ev.buf.begin(), ev.buf.begin() + (long)size);
  r.octIdx = t.ctl.octIdx;
  r.bitPos = t.ctl.bitPos;
  r.mandExp = t.ctl.mandExp;
  r.mandCnt = t.ctl.mandCnt;
  r.errCnt = t.ctl.errCnt;
  r.firstPass = t.ctl.firstPass;
  r.ctlFlags = t.ctl.ctlFlags;
  r.elmtAt = elmtAt;
  r.elmtRec = t.ctl.elmtRec;
  const U8 *e = (const U8 *)t.ctl.errEnt;
  r.err.assign(e, e + sizeof t.ctl.errEnt);
  const U8 *s = (const U8 *)&mfModState;
  r.state.assign(s, s + sizeof mfModState);
  r.remLen = t.ctl.remLen;
  r.errLine = t.ctl.errLine;
  r.msgType = t.ctl.msgType;
  r.msgIdx = t.ctl.msgIdx;
  r.pdVal = t.ctl.pdVal;
  r.msgRec = t.ctl.msgRec;
  r.scratch.assign(t.ctl.tknScratch, t.ctl.tknScratch + MF_SCR_CNT);
  return r;
}

/* A message in one block, or in two from octet split on. */
struct SplitMsg {
  TMsg m, tail;
  SplitMsg(const Octets &o, size_t split)
      : m(split ? Octets(o.begin(), o.begin() + (long)split) : o),
        tail(split ? Octets(o.begin() + (long)split, o.end()) : Octets()) {
    if (split == 0) return;
    EXPECT_EQ(SCatMsg(m.m, tail.m, 0), SS_OK);
    int blocks = 0;
    for (MsgBuf *b = m.m->cont; b != NULL; b = b->cont) blocks++;
    EXPECT_EQ(blocks, 2);
  }
};

Outcome walk(const Octets &o, mfElmtLst lst, const mfMsgRec *rec, size_t size, S16 variant,
             U32 profFlags, U8 chk, U32 ctlFlags, size_t split = 0, U8 hdrsUnread = 0) {
  SplitMsg sm(o, split);
  TMsg &m = sm.m;
  TEvnt ev(size);
  TCtl t(mfMsgTbl, MF_MSG_CNT, profFlags, variant);
  t.body(m.m, lst, ev.p(), rec);
  t.ctl.msgIdx = rec->msgIdx;
  t.ctl.msgType = rec->msgType;
  t.ctl.chkFlg = chk;
  t.ctl.ctlFlags = ctlFlags;
  t.ctl.hdrsUnread = hdrsUnread;
  const U16 res = mfDecodeElmts(&t.ctl);
  return capture(res, t, ev, size, t.ctl.curElmt - lst);
}

/* Every part of two outcomes. */
void expectSame(const Outcome &a, const Outcome &b) {
  EXPECT_EQ(a.res, b.res);
  EXPECT_TRUE(a.evnt == b.evnt);
  EXPECT_EQ(a.octIdx, b.octIdx);
  EXPECT_EQ(a.bitPos, b.bitPos);
  EXPECT_EQ(a.remLen, b.remLen);
  EXPECT_EQ(a.mandExp, b.mandExp);
  EXPECT_EQ(a.mandCnt, b.mandCnt);
  EXPECT_EQ(a.errCnt, b.errCnt);
  EXPECT_EQ(a.errLine, b.errLine);
  EXPECT_EQ(a.firstPass, b.firstPass);
  EXPECT_EQ(a.ctlFlags, b.ctlFlags);
  EXPECT_EQ(a.elmtAt, b.elmtAt);
  EXPECT_EQ(a.elmtRec, b.elmtRec);
  EXPECT_EQ(a.msgType, b.msgType);
  EXPECT_EQ(a.msgIdx, b.msgIdx);
  EXPECT_EQ(a.msgRec, b.msgRec);
  EXPECT_EQ(a.pdVal, b.pdVal);
  EXPECT_TRUE(a.err == b.err);
  EXPECT_TRUE(a.state == b.state);
  EXPECT_TRUE(a.scratch == b.scratch);
  EXPECT_TRUE(a.atErr == b.atErr);
}

TEST(MfIdx, IndexedWalkAnswersAsTheRecordWalk) {
  std::mt19937 rng(2323);
  static const U32 regimes[] = {MF_CTL_NOCTX, MF_CTL_REG2, MF_CTL_REG4, MF_CTL_REG2 | MF_CTL_REG4};
  for (const mfMsgRec *rec = mfMsgTbl; rec->elmtLst != NULL; rec++) {
    mfElmtLst lst = rec->elmtLst;
    U32 cnt = 0;
    while (lst[cnt] != NULL) cnt++;
    if (cnt == 0) continue;
    std::vector<const mfElmtRec *> copy(lst, lst + cnt + 1);
    ASSERT_EQ(mfIdxOf(copy.data()), nullptr);
    const size_t size = mfLstSize(lst);
    for (int n = 0; n < 1000; n++) {
      Octets o = messageFor(rng, lst, cnt);
      S16 variant = (S16)(rng() % MF_NUM_VARIANTS);
      U32 prof = rng() & (MF_PF_ORDER | MF_PF_TOLER);
      U8 chk = rng() & 1;
      U32 regime = regimes[rng() % 4];
      SCOPED_TRACE(testing::Message() << "message " << (int)rec->msgIdx << " case " << n
                                      << " variant " << variant);
      const mfModStateRec before = mfModState;
      Outcome a = walk(o, lst, rec, size, variant, prof, chk, regime);
      mfModState = before;
      Outcome b = walk(o, copy.data(), rec, size, variant, prof, chk, regime);
      expectSame(a, b);
      if (HasFailure()) return;
    }
  }
}

/* A walk over the list itself (indexed: the fast first pass runs where it
 * can) against one over a copy of it (no index: the general walk alone),
 * from the same module state, the message in one block and in two (the
 * octets read in place or through the chain). */
void expectFastAsGeneral(const Octets &o, const mfMsgRec *rec, S16 variant, U32 prof, U8 chk,
                         U32 regime) {
  mfElmtLst lst = rec->elmtLst;
  U32 cnt = 0;
  while (lst[cnt] != NULL) cnt++;
  std::vector<const mfElmtRec *> copy(lst, lst + cnt + 1);
  ASSERT_NE(mfIdxOf(lst), nullptr);
  ASSERT_EQ(mfIdxOf(copy.data()), nullptr);
  const size_t size = mfLstSize(lst);
  const mfModStateRec before = mfModState;
  Outcome a = walk(o, lst, rec, size, variant, prof, chk, regime);
  for (size_t split : {(size_t)0, o.size() / 2}) {
    for (mfElmtLst l : {lst, (mfElmtLst)copy.data()}) {
      if (split == 0 && l == lst) continue;
      mfModState = before;
      expectSame(walk(o, l, rec, size, variant, prof, chk, regime, split), a);
    }
    if (o.size() < 2) break;
  }
}

const mfMsgRec *recOf(U8 type) {
  for (const mfMsgRec *r = mfMsgTbl; r->elmtLst != NULL; r++)
    if (r->msgType == type) return r;
  return nullptr;
}

/* Bodies the fast first pass takes whole, and the unusual ones it has to
 * give back to the general walk somewhere on the way. */
struct FastCase {
  const char *what;
  U8 type;
  Octets body;
};
const std::vector<FastCase> &fastCases() {
  static const Octets bc = {0x04, 0x03, 0x80, 0x90, 0xa2}, chan = {0x18, 0x01, 0x89},
               chanPri = {0x18, 0x03, 0xa9, 0x83, 0x85},
               calling = {0x6c, 0x04, 0x21, 0x83, 0x31, 0x32},
               called = {0x70, 0x04, 0xa1, 0x33, 0x34, 0x35}, prog = {0x1e, 0x02, 0x80, 0x88},
               cause = {0x08, 0x02, 0x80, 0x90}, disp = {0x28, 0x03, 0x41, 0x42, 0x43};
  static const std::vector<FastCase> cases = {
      {"basic-rate SETUP", MF_MT_SETUP, cat({bc, chan, calling, called})},
      {"primary-rate SETUP", MF_MT_SETUP, cat({bc, chanPri, calling, called})},
      {"empty body", MF_MT_SETUP, {}},
      {"CONNECT without elements", MF_MT_CONNECT, {}},
      {"ALERTING with a channel", MF_MT_ALERT, chanPri},
      {"DISCONNECT with a cause", MF_MT_DISC, cause},
      {"out of order", MF_MT_SETUP, cat({bc, called, calling, chan})},
      {"mandatory element missing", MF_MT_SETUP, cat({chan, called})},
      {"repeated element", MF_MT_SETUP, cat({bc, prog, prog, prog, prog, prog, called})},
      {"cause given four times", MF_MT_DISC, cat({cause, cause, cause, cause, cause})},
      {"unknown element", MF_MT_SETUP, cat({bc, {0x55, 0x02, 0x01, 0x02}, called})},
      {"identifier 0", MF_MT_SETUP, cat({bc, {0x00, 0x01, 0x01}, called})},
      {"locking shift", MF_MT_SETUP, cat({bc, called, {0x96, 0x01, 0x02, 0x41, 0x42}})},
      {"non-locking shift", MF_MT_SETUP, cat({bc, {0x9d, 0x1d, 0x01, 0x80}, called})},
      {"shift first", MF_MT_SETUP, cat({{0x95, 0x1d, 0x01, 0x80}, bc})},
      {"repeat indicator", MF_MT_SETUP, cat({{0xd1}, bc, bc, called})},
      {"sending complete", MF_MT_SETUP, cat({{0xa1}, bc, called})},
      {"sending complete last", MF_MT_SETUP, cat({bc, called, {0xa1}})},
      {"more data", MF_MT_SETUP, cat({bc, {0xa0}, called})},
      {"congestion level", MF_MT_SETUP, cat({bc, {0xb1}, called})},
      {"reserved single octet", MF_MT_SETUP, cat({bc, {0xf3}, called})},
      {"identifier of a shift", MF_MT_SETUP, cat({bc, {0x10, 0x01, 0x05}, called})},
      {"empty element", MF_MT_SETUP, cat({bc, {0x6c, 0x00}, called})},
      {"too long for its element", MF_MT_SETUP, cat({bc, {0x18, 0x30, 0x89}, called})},
      {"length runs past the end", MF_MT_SETUP, cat({bc, {0x70, 0x20, 0xa1, 0x33}})},
      {"length octet missing", MF_MT_SETUP, cat({bc, {0x70}})},
      {"bad contents", MF_MT_SETUP, cat({{0x04, 0x01, 0xff}, called})},
      /* The generated decoder stops before a token: the loop takes it on,
       * to the end or to a refusal. */
      {"channel with an interface identifier", MF_MT_SETUP,
       cat({bc, {0x18, 0x04, 0xe9, 0x81, 0x83, 0x85}, called})},
      {"bearer of a reserved transfer mode", MF_MT_SETUP, cat({{0x04, 0x03, 0x80, 0xb0, 0xa2}, called})},
      /* A refused optional element between elements the walk hands
       * straight to their decoders: the error entry moves on. */
      {"octets left in an optional element, then more", MF_MT_SETUP,
       cat({bc, chan, {0x1e, 0x03, 0x80, 0x88, 0x00}, calling, called})},
      {"octets left in an element", MF_MT_SETUP, cat({{0x18, 0x04, 0x89, 0x00, 0x00, 0x00}, called})},
      {"display then notification", MF_MT_SETUP, cat({bc, {0x27, 0x01, 0x01}, disp, called})},
      {"element of the last entry", MF_MT_CONNECT, cat({chan, {0x7e, 0x02, 0x04, 0x41}})},
      {"after the list's end", MF_MT_CALLPROC, cat({chanPri, {0x70, 0x02, 0x80, 0x31}, chan})},
      /* More elements than the fast pass keeps headers of at a time. */
      {"nineteen elements in order", MF_MT_SETUP,
       cat({bc, bc, chan, prog, prog, prog, prog, disp, {0x2c, 0x01, 0x31}, {0x34, 0x01, 0x01},
            {0x38, 0x01, 0x81}, calling, {0x6d, 0x02, 0x80, 0x50}, called, {0x71, 0x02, 0x80, 0x50},
            {0x74, 0x02, 0x01, 0x81}, {0x7c, 0x02, 0x88, 0x90}, {0x7d, 0x02, 0x91, 0x81},
            {0x7e, 0x02, 0x04, 0x41}})},
      {"nineteen elements, a bad one last", MF_MT_SETUP,
       cat({bc, bc, chan, prog, prog, prog, prog, disp, {0x2c, 0x01, 0x31}, {0x34, 0x01, 0x01},
            {0x38, 0x01, 0x81}, calling, {0x6d, 0x02, 0x80, 0x50}, called, {0x71, 0x02, 0x80, 0x50},
            {0x74, 0x02, 0x01, 0x81}, {0x7c, 0x02, 0x88, 0x90}, {0x7d, 0x02, 0x91, 0x81},
            {0x7e, 0x05, 0x04, 0x41}})},
  };
  return cases;
}

/* The bodies of fastCases, each in variants of every kind (plain,
 * shift-matching, deciding, tolerated notification, length-quirk), in
 * every control set-up, in one block and in two. */
TEST(MfFastWalk, AnswersAsTheGeneralWalk) {
  static const U32 regimes[] = {MF_CTL_NOCTX, MF_CTL_REG2, MF_CTL_REG4};
  static const S16 variants[] = {0, 2, 6, 9, 12, 13, 18, 19, 21};
  for (const FastCase &c : fastCases())
    for (S16 v : variants)
      for (U32 regime : regimes)
        for (U32 prof : {(U32)MF_PF_TOLER, (U32)(MF_PF_ORDER | MF_PF_TOLER), 0u})
          for (U8 chk : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", variant " << v << ", regime "
                                            << regime << ", profile " << prof << ", checks "
                                            << (int)chk);
            const mfMsgRec *rec = recOf(c.type);
            ASSERT_NE(rec, nullptr);
            expectFastAsGeneral(c.body, rec, v, prof, chk, regime);
            if (HasFailure()) return;
          }
}

/* A caller that reads no area header once the decode has ended (the front
 * end's body decode) may have the headers the walk would only mark absent
 * on its way out left as they were: every other octet of the structure,
 * and all the rest of the outcome, as with the headers marked. */
TEST(MfFastWalk, LeavesAbsentHeadersUnwrittenOnlyWhereAsked) {
  static const S16 variants[] = {0, 2, 6, 9, 12, 13, 18, 19, 21};
  int unwritten = 0; /* headers left as they were, over the table */
  for (const FastCase &c : fastCases())
    for (S16 v : variants)
      for (U32 regime : {(U32)MF_CTL_NOCTX, (U32)MF_CTL_REG4})
        for (U8 chk : {0, 1})
          for (size_t split : {(size_t)0, c.body.size() / 2}) {
            SCOPED_TRACE(testing::Message() << c.what << ", variant " << v << ", regime "
                                            << regime << ", checks " << (int)chk << ", split "
                                            << split);
            const mfMsgRec *rec = recOf(c.type);
            ASSERT_NE(rec, nullptr);
            const size_t size = mfLstSize(rec->elmtLst);
            const mfModStateRec before = mfModState;
            Outcome marked = walk(c.body, rec->elmtLst, rec, size, v, MF_PF_TOLER, chk, regime, split);
            mfModState = before;
            Outcome left = walk(c.body, rec->elmtLst, rec, size, v, MF_PF_TOLER, chk, regime, split, 1);
            /* Where the two structures differ: an area header, marked
             * absent in one and as TEvnt filled it in the other. */
            std::vector<bool> hdr(size, false);
            size_t off = 0;
            for (mfElmtLst l = rec->elmtLst; *l != NULL; off += mfElmtSize(*l), l++) hdr[off] = true;
            for (size_t k = 0; k < size; k++) {
              if (marked.evnt[k] == left.evnt[k]) continue;
              EXPECT_TRUE(hdr[k]) << "octet " << k;
              EXPECT_EQ(marked.evnt[k], NOTPRSNT) << "octet " << k;
              EXPECT_EQ(left.evnt[k], 0xCC) << "octet " << k;
              unwritten++;
            }
            left.evnt = marked.evnt;
            expectSame(left, marked);
            if (HasFailure()) return;
          }
  EXPECT_GT(unwritten, 0);
}

/* A body in list order, decoded as the front end sets the control: its
 * elements' areas present, the rest absent. (Which path took it does not
 * show; the table above holds the two paths to one answer.) */
TEST(MfFastWalk, DecodesInOrderElements) {
  const Octets body = {0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x01, 0x89, 0x70, 0x02, 0x80, 0x31};
  const mfMsgRec *rec = recOf(MF_MT_SETUP);
  ASSERT_NE(rec, nullptr);
  Outcome r = walk(body, rec->elmtLst, rec, mfLstSize(rec->elmtLst), 0, MF_PF_TOLER, 0, MF_CTL_NOCTX);
  EXPECT_EQ(r.res, MF_DEC_CONSUMED);
  EXPECT_EQ(r.octIdx, body.size());
  size_t off = 0;
  int present = 0;
  for (mfElmtLst l = rec->elmtLst; *l != NULL; off += mfElmtSize(*l), l++) {
    const bool want = (*l)->elmtId == 0x04 || (*l)->elmtId == 0x18 || (*l)->elmtId == 0x70;
    if (r.evnt[off] == PRSNT_NODEF) present++;
    if (!want) {
      EXPECT_EQ(r.evnt[off], NOTPRSNT) << "entry at " << off;
    }
  }
  EXPECT_EQ(present, 3);
}

/* The header: the fast path against the general walk over a copy of the
 * header list, in every variant, for whole headers, short ones, every
 * call reference length, both escape forms, unknown types and headers
 * with a body behind them, by the header decode and by the walk's entry;
 * and a walk of a control left encoding, which the fast path leaves to the
 * walk. The profile's error function sees the
 * same state on both paths when the message type is refused. */
TEST(MfFastHdr, AnswersAsTheGeneralWalk) {
  static const Octets hdrs[] = {
      {0x08, 0x01, 0x01, 0x05},         {0x08, 0x02, 0x80, 0x05, 0x07},
      {0x08, 0x01, 0x01, 0x00, 0x05},   {0x08, 0x00, 0x7b, 0x04},
      {0x08, 0x00, 0x00, 0x46},         {0x08, 0x00, 0x00, 0x00, 0x7d},
      {0x08, 0x03, 0x01, 0x02, 0x03, 0x05}, {0x08, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05},
      {0x08, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x05},
      {0x08, 0x02, 0x00, 0x05, 0xff},   {0x08, 0x01, 0x01, 0x00, 0x99},
      {0x03, 0x01, 0x01, 0x05},         {0x43, 0x01, 0x01, 0x01, 0x05},
      {0x08},                           {0x08, 0x01},
      {0x08, 0x02, 0x00},               {0x08, 0x01, 0x01},
      {0x08, 0x01, 0x01, 0x00},         {},
      {0x08, 0x02, 0x80, 0x05, 0x00, 0x07}, {0x08, 0x02, 0x80, 0x05, 0x00},
      {0x08, 0x02, 0x80, 0x05},         {0x08, 0x01, 0x81, 0x07, 0x18, 0x01, 0x89},
      {0x08, 0x02, 0xff, 0xff, 0x5a, 0x08, 0x02, 0x80, 0x90},
      {0x08, 0x01, 0x01, 0x00, 0x00},   {0x08, 0x02, 0x01, 0x02, 0x00, 0xff, 0x04},
  };
  const mfElmtRec *const copy[] = {mfHdrElmts[0], NULL};
  int refused = 0; /* runs whose error function was called */
  for (const Octets &o : hdrs)
    for (S16 v = 0; v < MF_NUM_VARIANTS; v++)
      for (U8 chk : {0, 1})
        for (U32 regime : {(U32)MF_CTL_NOCTX, (U32)MF_CTL_REG4})
          for (U8 enc : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "header of " << o.size() << " octets, first "
                                            << (o.size() > 1 ? (int)o[1] : -1) << ", variant "
                                            << v << ", checks " << (int)chk << ", encoding " << (int)enc);
            /* fast, general; in one block, in two; and the fast list
             * through the walk's entry */
            Outcome r[5];
            const mfModStateRec before = mfModState;
            for (int k = 0; k < 5; k++) {
              mfModState = before;
              SplitMsg sm(o, k < 2 || k == 4 || o.size() < 3 ? 0 : 2);
              TMsg &m = sm.m;
              TEvnt ev(sizeof(mfPduHdr));
              TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, v);
              t.body(m.m, k % 2 == 0 ? mfHdrElmts : copy, ev.p(), nullptr);
              t.ctl.chkFlg = chk;
              t.ctl.ctlFlags = regime;
              memset(t.ctl.tknScratch, 0x5A, sizeof t.ctl.tknScratch);
              t.prof.errFn = errSnapshot;
              errEvnt = &ev;
              errSeen.clear();
              U16 res;
              if (enc || k == 4) {
                /* mfDecodeHdr's set-up and its end around the walk's
                 * entry, with encFlg as the case has it. */
                mfResetDec(&t.ctl);
                MsgLen len = 0;
                if (t.ctl.mBuf != NULL) SFndLenMsg(t.ctl.mBuf, &len);
                t.ctl.msgLen = len;
                t.ctl.encFlg = enc;
                res = mfDecodeElmts(&t.ctl);
                if (k == 4 && !enc) t.ctl.curElmt = t.ctl.msgElmts;
              } else {
                res = mfDecodeHdr(&t.ctl);
              }
              r[k] = capture(res, t, ev, sizeof(mfPduHdr), t.ctl.curElmt == t.ctl.msgElmts ? 0 : 1);
              r[k].atErr = errSeen;
            }
            expectSame(r[0], r[1]);
            expectSame(r[2], r[3]);
            expectSame(r[0], r[2]);
            expectSame(r[0], r[4]);
            if (HasFailure()) return;
            if (!r[0].atErr.empty()) refused++;
          }
  EXPECT_GT(refused, 0);
}

} // namespace
