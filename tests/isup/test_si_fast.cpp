/* The fast header and body decodes against the parameter walk. Each case
 * is decoded twice from the same control and codec state: through the
 * decode entry points, which try the fast decodes first, and through the
 * walk alone. Both must leave the same results, structures, control,
 * module and callback state and message octets. A table holds the usual
 * forms, which the fast decodes must take themselves, and the forms they
 * must give back; random changes of the table's messages in every variant,
 * with both action tables and with the checks on and off, cover the rest
 * (the differential run of the library only ever decodes with checks on
 * and action table B). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "isup/si_fast.h"
#include "si_test_util.h"
#include "support/ss_region.h"

namespace {

struct Case {
  S16 variant;
  U8 actSel;
  U8 chk;
  std::vector<U8> octs;
  size_t split; /* the message in two blocks, the second from this octet; 0: one block */
};

/* Everything a decode leaves that anyone can see. */
struct Outcome {
  S16 hdrRes = -1, bodyRes = -1;
  std::vector<U8> hdr, body, ctl, octs;
  const siMfElmtRec *const *lst = NULL; /* the body's list */
  MsgLen unrec = -1;
  siMfModStateRec mod;
  siMfCbStateRec cb;
};

MsgBuf *msgOf(const std::vector<U8> &o, size_t split) {
  MsgBuf *m = NULL, *tail = NULL;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  size_t head = split != 0 && split < o.size() ? split : o.size();
  if (head > 0) {
    EXPECT_EQ(SAddPstMsgMult(o.data(), (MsgLen)head, m), SS_OK);
  }
  if (head < o.size()) {
    EXPECT_EQ(SGetMsg(0, 0, &tail), SS_OK);
    EXPECT_EQ(SAddPstMsgMult(o.data() + head, (MsgLen)(o.size() - head), tail), SS_OK);
    EXPECT_EQ(SCatMsg(m, tail, 0), SS_OK);
    SPutMsg(tail);
  }
  return m;
}

std::vector<U8> octsOf(MsgBuf *m) {
  MsgLen len = 0;
  SFndLenMsg(m, &len);
  std::vector<U8> v((size_t)len);
  for (MsgLen i = 0; i < len; i++) SExamMsg(&v[(size_t)i], m, i);
  return v;
}

/* The codec's process-wide state at the start of every decode of a case. */
struct Globals {
  siMfModStateRec mod;
  siMfCbStateRec cb;
  void save() {
    mod = siMfModState;
    cb = siMfCbState;
  }
  void restore() const {
    siMfModState = mod;
    siMfCbState = cb;
  }
};

/* The decodes under test: the entry points (fast decodes first), the walk
 * alone, the entry points with the front end's body decode, reading
 * every element area or none, and the front end's decode of header and
 * body in one, reading the areas a siFastReads names. */
enum Path { FAST, WALK, FRONT, FRONT_BARE, FRONT_MSG };

/* The front end's body decode, reading every area of curElmt's list or
 * none. */
S16 frontBody(siMfMsgCtrl *ctl, bool all) {
  std::vector<U16> reads;
  for (U32 i = 0; all && ctl->curElmt != NULL && ctl->curElmt[i] != NULL; i++)
    reads.push_back((U16)siMfElmtOff(ctl->curElmt, i));
  return siFastDecodeBody(ctl, reads.data(), (U32)reads.size());
}

/* The control set for the header decode of k's message m into hdr, as the
 * decoder interface sets it. */
void forHeader(siMfMsgCtrl *ctl, const Case &k, MsgBuf *m, siMfPduHdr *hdr) {
  ctl->mBuf = m;
  ctl->evnt = (U8 *)hdr;
  ctl->curElmt = siMfHdrElmts;
  ctl->chkFlg = k.chk;
  ctl->actSel = k.actSel;
  ctl->storeFlg = 1;
  ctl->ctlFlags = 4;
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
}

Outcome decode(const Case &k, Path path, const Globals &g, U8 fill = 0x5a,
               const siFastReads *reads = NULL) {
  SiCtl c(k.variant);
  g.restore();
  MsgBuf *m = msgOf(k.octs, k.split);
  siMfPduHdr hdr;
  memset(&hdr, 0x3c, sizeof hdr);
  std::vector<U8> body(SI_MSGEVNT_SIZE, fill);
  siMfMsgCtrl *ctl = &c.ctl;
  forHeader(ctl, k, m, &hdr);
  Outcome r;
  U8 *evntBase = (U8 *)&hdr;
  if (path == FRONT_MSG) {
    S16 h = -1;
    const S16 b = siFastDecodeMsg(ctl, body.data(), reads, &h);
    r.hdrRes = h;
    if (h == 0) {
      r.bodyRes = b;
      r.lst = ctl->msgElmts;
      evntBase = body.data();
    } else {
      EXPECT_EQ(b, 0);
    }
  } else {
    r.hdrRes = path == WALK ? siMfWalkHdr(ctl) : siMfDecodeHdr(ctl);
  }
  if (path != FRONT_MSG && r.hdrRes == 0) {
    ctl->evnt = body.data();
    evntBase = body.data();
    ctl->mandCnt = 0;
    ctl->mandExp = 0;
    r.bodyRes = path == WALK   ? siMfWalkBody(ctl)
                : path == FAST ? siMfDecodeBody(ctl)
                               : frontBody(ctl, path == FRONT);
    r.lst = ctl->msgElmts;
  }
  r.hdr.assign((U8 *)&hdr, (U8 *)&hdr + sizeof hdr);
  r.body = body;
  r.octs = octsOf(m);
  if (ctl->unrecBuf != NULL) {
    SFndLenMsg(ctl->unrecBuf, &r.unrec);
    SPutMsg(ctl->unrecBuf);
  }
  /* The control as octets, its pointers into this run's storage made
   * relative or cleared. */
  siMfMsgCtrl n = *ctl;
  n.evnt = (U8 *)(uintptr_t)(ctl->evnt - evntBase);
  n.mBuf = NULL;
  n.unrecBuf = NULL;
  n.prof = NULL;
  r.ctl.assign((U8 *)&n, (U8 *)&n + sizeof n);
  r.mod = siMfModState;
  r.cb = siMfCbState;
  SPutMsg(m);
  ctl->unrecBuf = NULL;
  return r;
}

/* Both decodes of k agree; true when they do. */
/* a and b agree in everything a decode leaves but the body structure. */
void expectSameButBody(const Outcome &a, const Outcome &b) {
  EXPECT_EQ(a.hdrRes, b.hdrRes);
  EXPECT_EQ(a.bodyRes, b.bodyRes);
  EXPECT_TRUE(a.hdr == b.hdr) << "header structure";
  EXPECT_TRUE(a.ctl == b.ctl) << "control";
  EXPECT_TRUE(a.octs == b.octs) << "message octets";
  EXPECT_EQ(a.unrec, b.unrec);
  EXPECT_EQ(memcmp(&a.mod, &b.mod, sizeof a.mod), 0) << "module state";
  EXPECT_EQ(memcmp(&a.cb, &b.cb, sizeof a.cb), 0) << "callback state";
}

bool agree(const Case &k) {
  Globals g;
  g.save();
  Outcome a = decode(k, FAST, g);
  Outcome b = decode(k, WALK, g);
  g.restore();
  expectSameButBody(a, b);
  EXPECT_TRUE(a.body == b.body) << "body structure";
  return !::testing::Test::HasFailure();
}

enum Take { NO, YES, ANY };

/* Whether the fast decodes take k themselves: header, then body. */
void fastTakes(const Case &k, bool *hdrTaken, bool *bodyTaken) {
  Globals g;
  g.save();
  SiCtl c(k.variant);
  MsgBuf *m = msgOf(k.octs, k.split);
  siMfPduHdr hdr;
  memset(&hdr, 0, sizeof hdr);
  std::vector<U8> body(SI_MSGEVNT_SIZE, 0);
  siMfMsgCtrl *ctl = &c.ctl;
  forHeader(ctl, k, m, &hdr);
  siMfResetDec(ctl);
  MsgLen len = 0;
  SFndLenMsg(m, &len);
  ctl->msgLen = len;
  ctl->encFlg = 0;
  *hdrTaken = siFastHdr(ctl);
  *bodyTaken = false;
  if (*hdrTaken) {
    ctl->curElmt = ctl->msgElmts;
    ctl->evnt = body.data();
    ctl->mandCnt = 0;
    ctl->mandExp = 0;
    *bodyTaken = siFastBody(ctl);
  }
  SPutMsg(m);
  g.restore();
}

struct Row {
  const char *what;
  S16 variant;
  U8 actSel;
  U8 chk;
  const char *hex;
  size_t split;
  Take hdr, body;
};

/* IAM of variant 0 up to its optional part: nature of connection,
 * forward call indicators, category, medium, pointers, called 12345. */
#define IAM "01 00 60 01 0a 00 02 07 05 83 10 21 43 05 "
const Row kRows[] = {
    /* The usual forms: taken by the fast decodes. */
    {"IAM with calling number", 0, 0, 1, IAM "0a 04 03 13 21 43 00", 0, YES, YES},
    {"IAM, mandatory part only", 0, 0, 1, "01 00 60 01 0a 00 02 00 05 83 10 21 43 05", 0, YES, YES},
    {"IAM, parameters in list order", 0, 0, 1,
     IAM "23 02 00 00 01 05 01 02 03 04 05 0a 04 03 13 21 43 08 01 00 00", 0, YES, YES},
    {"IAM, parameters against list order", 0, 0, 1,
     IAM "08 01 00 0a 04 03 13 21 43 01 05 01 02 03 04 05 00", 0, YES, YES},
    {"IAM, parameters after the last in the list", 0, 0, 1, IAM "3f 03 03 13 21 3e 01 02 00", 0, YES, YES},
    {"IAM, two of the same parameter", 0, 0, 1, IAM "c0 04 00 03 13 21 c0 04 01 03 13 21 00", 0, YES, YES},
    {"IAM, the cursor passes an area decoded before", 0, 0, 1,
     IAM "01 05 01 02 03 04 05 23 02 00 00 0a 04 03 13 21 43 00", 0, YES, YES},
    {"IAM, even digits with filler 0", 0, 0, 1, IAM "0a 04 83 13 21 03 00", 0, YES, YES},
    {"IAM, optional parameter longer than its tokens", 0, 0, 1, IAM "08 01 00 2c 03 81 07 07 00", 0, YES, YES},
    {"IAM, MLPP and CUG digits", 0, 0, 1, IAM "3a 06 01 12 34 56 78 9a 1a 04 12 34 56 78 00", 0, YES, YES},
    {"ACM", 0, 0, 1, "06 16 14 00", 0, YES, YES},
    {"ACM with cause and end", 0, 0, 1, "06 16 14 01 12 02 80 90 00", 0, YES, YES},
    {"ACM with user-to-user indicators, table A", 0, 1, 1, "06 16 14 01 2a 01 13 00", 0, YES, YES},
    {"ACM with user-to-user indicators, table B", 0, 0, 1, "06 16 14 01 2a 01 17 00", 0, YES, YES},
    {"ANM", 0, 0, 1, "09 00", 0, YES, YES},
    {"ANM with backward call indicators", 0, 0, 1, "09 01 11 02 16 14 00", 0, YES, YES},
    {"REL", 0, 0, 1, "0c 02 00 02 80 90", 0, YES, YES},
    {"REL with optional part", 0, 0, 1, "0c 02 04 02 80 90 27 01 01 00", 0, YES, YES},
    {"REL, cause with diagnostic", 0, 0, 1, "0c 02 00 04 80 90 01 02", 0, YES, YES},
    {"REL, cause with extension octet", 0, 0, 1, "0c 02 00 03 00 00 90", 0, YES, YES},
    {"REL, cause value outside the list, kept", 0, 0, 1, "0c 02 00 02 80 8a", 0, YES, YES},
    {"REL, cause value outside the list, its class default", 1, 0, 1, "0c 02 00 02 80 b4", 0, YES, YES},
    {"REL, cause value outside the list under table A", 1, 1, 1, "0c 02 00 02 80 8a", 0, YES, YES},
    {"RLC", 0, 0, 1, "10 00", 0, YES, YES},
    {"RLC with cause", 0, 0, 1, "10 01 12 02 80 90 00", 0, YES, YES},
    {"RLC with cause, location quirk under table B", 19, 0, 1, "10 01 12 02 80 90 00", 0, YES, YES},
    {"REL, location quirk under table A: not a message it fails in", 19, 1, 1, "0c 02 00 02 80 90", 0, YES, YES},
    {"IAM in a variant with quirks", 18, 0, 1, IAM "0a 04 03 13 21 43 00", 0, YES, YES},
    {"IAM, call indicators the variant clears", 18, 0, 1,
     "01 00 70 07 0a 00 02 00 05 83 10 21 43 05", 0, YES, YES},
    {"ACM, call indicators the variant clears", 18, 0, 1, "06 da d4 00", 0, YES, YES},
    {"IAM in a variant with a mandatory token", 2, 0, 1, IAM "00", 0, YES, YES},
    {"message without parameters", 0, 0, 1, "11", 0, YES, YES},
    {"COT: the fixed part ends the message", 0, 0, 1, "05 01", 0, YES, YES},
    {"national message: fixed octets with a range", 6, 0, 1, "e1 05 07 00", 0, YES, YES},
    {"message with only the end", 2, 0, 1, "25 01 00", 0, YES, YES},
    {"ACM with cause in an extension octet", 0, 0, 1, "06 16 14 01 12 03 00 00 90 00", 0, YES, YES},
    {"REL, cause with extension octet and diagnostic", 0, 0, 1, "0c 02 00 05 00 00 90 01 02", 0, YES, YES},
    {"REL, cause value outside the list, extension bit set", 0, 0, 1, "0c 02 00 03 80 8a 01", 0, YES, YES},
    {"IAM, nature of connection outside its list", 2, 0, 1, "01 03 60 01 0a 00 02 00 05 83 10 21 43 05", 0, YES, YES},
    {"IAM, category outside its list", 2, 0, 1, "01 00 60 01 10 00 02 00 05 83 10 21 43 05", 0, YES, YES},
    {"IAM, category outside its list, table A", 3, 1, 1, "01 00 60 01 10 00 02 00 05 83 10 21 43 05", 0, YES, YES},
    {"IAM, digits beyond the string capacity", 0, 0, 1,
     "01 00 60 01 0a 00 02 00 0e 83 10 01 02 03 04 05 06 07 08 09 0a 0b 0c", 0, YES, YES},

    /* Given back to the walk. */
    {"IAM, unrecognised parameter", 0, 0, 1, IAM "f7 02 01 02 0a 04 03 13 21 43 00", 0, YES, NO},
    {"IAM, unrecognised parameter after the end", 0, 0, 1, IAM "00 f7 01 02", 0, YES, NO},
    {"IAM, a parameter again once the cursor has passed its area", 0, 0, 1,
     IAM "01 05 01 02 03 04 05 23 02 00 00 01 05 0a 0b 0c 0d 0e 00", 0, YES, NO},
    {"IAM, odd digits with a filler to repair", 0, 0, 1, IAM "0a 04 83 13 21 43 00", 0, YES, NO},
    {"IAM, called number with a filler to repair", 0, 0, 1,
     "01 00 60 01 0a 00 02 07 05 83 10 21 43 f5 00", 0, YES, NO},
    {"IAM, user service information", 0, 0, 1, IAM "1d 03 80 90 a3 00", 0, YES, NO},
    {"IAM, optional parameter too long", 0, 0, 1, IAM "08 02 00 00 00", 0, YES, NO},
    {"IAM, nature of address outside the list, kept", 0, 0, 1,
     "01 00 60 01 0a 00 02 00 05 7f 10 21 43 05", 0, YES, YES},
    {"IAM, called number too short for its callback", 0, 0, 1, "01 00 60 01 0a 00 02 00 01 03", 0, YES, NO},
    {"IAM, optional pointer off", 0, 0, 1, IAM "0a 04 03 13 21 43 00 00", 0, YES, NO},
    {"IAM, end octet not last", 0, 0, 1, IAM "00 00", 0, YES, NO},
    {"IAM, short", 0, 0, 1, "01 00 60 01 0a 00 02 07 05 83", 0, YES, NO},
    {"IAM, nothing after the fixed part", 0, 0, 1, "01 00 60 01 0a 00", 0, YES, NO},
    {"IAM, fixed part cut", 0, 0, 1, "01 00 60 01 0a", 0, YES, NO},
    {"national message, fixed octet out of its range", 6, 0, 1, "e1 00 07 00", 0, YES, NO},
    {"IAM without checks", 0, 0, 0, IAM "0a 04 03 13 21 43 00", 0, NO, NO},
    {"IAM in two blocks", 0, 0, 1, IAM "0a 04 03 13 21 43 00", 9, NO, NO},
    {"RLC, cause location failing under table A", 19, 1, 1, "10 01 12 02 80 90 00", 0, YES, NO},
    {"ACM with cause, cause location failing under table A", 19, 1, 1, "06 16 14 01 12 02 80 90 00", 0, YES, NO},
    {"unknown message type", 0, 0, 1, "f0 00", 0, NO, NO},
    {"message absent in the variant", 10, 0, 1, "1d 00", 0, NO, NO},
    {"empty message", 0, 0, 1, "", 0, NO, NO},
};
#undef IAM

class SiFast : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_NE(ssTestRegionInit(), nullptr); }
};

TEST_F(SiFast, TableAgreesWithTheWalkAndIsTakenAsExpected) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.what);
    Case k{row.variant, row.actSel, row.chk, hex(row.hex), row.split};
    agree(k);
    bool h, b;
    fastTakes(k, &h, &b);
    if (row.hdr != ANY) {
      EXPECT_EQ(h, row.hdr == YES);
    }
    if (row.body != ANY) {
      EXPECT_EQ(b, row.body == YES);
    }
    /* The front end's one-call decode, reading no area, takes the body
     * the same way: only the walk clears the whole structure first. */
    Globals g;
    g.save();
    const U8 fill = 0xa6;
    Outcome f = decode(k, FRONT_MSG, g, fill, NULL);
    g.restore();
    if (row.body != ANY && f.hdrRes == 0) {
      const bool kept = std::find(f.body.begin(), f.body.end(), fill) != f.body.end();
      EXPECT_EQ(kept, row.body == YES) << "body taken by the one-call decode";
    }
    if (HasFailure()) return;
  }
}

/* Every row in every variant, with both action tables. */
TEST_F(SiFast, TableAgreesInEveryVariant) {
  for (const Row &row : kRows) {
    for (S16 v = 0; v < SI_NUM_VARIANTS; v++) {
      for (U8 act = 0; act < 2; act++) {
        SCOPED_TRACE(testing::Message() << row.what << ", variant " << v << ", table " << (int)act);
        if (!agree(Case{v, act, row.chk, hex(row.hex), row.split})) return;
      }
    }
  }
}

/* Random changes of the rows' messages: octets replaced, inserted,
 * dropped, the message cut, parameters of the list appended. */
TEST_F(SiFast, ChangedMessagesAgree) {
  std::mt19937 rng(2417);
  const size_t rows = sizeof kRows / sizeof kRows[0];
  for (int n = 0; n < 6000; n++) {
    const Row &row = kRows[rng() % rows];
    std::vector<U8> o = hex(row.hex);
    for (U32 k = 1 + rng() % 3; k > 0 && !o.empty(); k--) {
      size_t at = rng() % o.size();
      switch (rng() % 5) {
      case 0: o[at] = (U8)rng(); break;
      case 1: o[at] ^= (U8)(1u << (rng() % 8)); break;
      case 2: o.insert(o.begin() + (long)at, (U8)rng()); break;
      case 3: o.erase(o.begin() + (long)at); break;
      default: o.resize(at); break;
      }
    }
    if (rng() % 4 == 0) {
      /* a parameter of the message's own list */
      if (!o.empty()) {
        for (const siMfMsgRec *m = siMfMsgTbl; m->elmtLst != NULL; m++) {
          if (m->msgType != o[0] || m->elmtLst[0] == NULL) continue;
          U32 cnt = 0;
          while (m->elmtLst[cnt] != NULL) cnt++;
          const siMfElmtRec *e = m->elmtLst[rng() % cnt];
          o.push_back((U8)e->elmtCode);
          U8 len = (U8)(rng() % 5);
          o.push_back(len);
          for (U8 i = 0; i < len; i++) o.push_back((U8)rng());
          if (rng() & 1) o.push_back(0);
          break;
        }
      }
    }
    Case k{(S16)(rng() % SI_NUM_VARIANTS), (U8)(rng() & 1), (U8)(rng() % 4 != 0), o, 0};
    SCOPED_TRACE(testing::Message() << "case " << n << " from " << row.what << ", variant " << k.variant
                                    << ", table " << (int)k.actSel << ", checks " << (int)k.chk);
    if (!agree(k)) return;
  }
}

/* The user-to-user service tokens read what the type token kept, in this
 * decode or an earlier one: the state the fast decode leaves is the one
 * the next decode starts from. */
TEST_F(SiFast, CallbackStateCarriesOverAsTheWalks) {
  const char *const seq[] = {"06 16 14 01 2a 01 01 00", "06 16 14 01 2a 01 12 00",
                             "06 16 14 01 2a 01 17 00", "06 16 14 01 2a 01 00 00"};
  for (U8 act = 0; act < 2; act++) {
    for (const char *h : seq) {
      SCOPED_TRACE(h);
      if (!agree(Case{0, act, 1, hex(h), 0})) return;
      /* the next one starts from what this one left */
      SiCtl c(0);
      MsgBuf *m = msgOf(hex(h), 0);
      siMfPduHdr hdr;
      std::vector<U8> body(SI_MSGEVNT_SIZE);
      ASSERT_EQ(siDecodeAsIface(&c.ctl, m, &hdr, body.data(), 0, 1, act), 0);
      SPutMsg(m);
    }
  }
}

/* What a reader that follows the presence octets sees of a structure laid
 * out by list l: each element's presence, and in a present element each
 * token's presence and, when set, its value (a string's length and
 * octets); never the slots' spare octets. */
std::vector<U8> presentView(const siMfElmtRec *const *l, U8 *base, uint64_t areas = ~(uint64_t)0) {
  std::vector<U8> v;
  bool elmtPres = false;
  siWalk(l, base, [&](int i, const siMfElmtRec *, int k, const siMfTknRec *t, U8 *p) {
    if (i >= 64 || !((areas >> i) & 1)) return;
    if (k < 0) {
      elmtPres = p[0] != 0;
      v.push_back(p[0]);
      return;
    }
    if (!elmtPres) return;
    v.push_back(p[0]);
    if (p[0] == 0) return;
    if (siIsStr(t)) {
      v.push_back(p[1]);
      v.insert(v.end(), p + offsetof(tknStr, val), p + offsetof(tknStr, val) + p[1]);
    } else if (t->tknType == SI_TT_BITS || t->tknType == SI_TT_LIST) {
      v.push_back(p[1]);
    } else if (siMfSlotSize(t) == sizeof(tknVal16)) {
      v.insert(v.end(), p + offsetof(tknVal16, val), p + sizeof(tknVal16));
    } else {
      v.insert(v.end(), p + offsetof(tknVal32, val), p + sizeof(tknVal32));
    }
  });
  return v;
}

/* The front end's body decode leaves what a reader following the presence
 * octets of the areas it names sees as the body decode does, from a
 * structure full of other octets, along with everything else a decode
 * leaves, whatever areas it names. */
TEST_F(SiFast, FrontEndBodyDecodeAgreesWhereTheExtractionReads) {
  std::mt19937 rng(77);
  const size_t rows = sizeof kRows / sizeof kRows[0];
  for (int n = 0; n < 3000; n++) {
    const Row &row = kRows[n < (int)rows ? n : rng() % rows];
    Case k{row.variant, row.actSel, row.chk, hex(row.hex), row.split};
    if (n >= (int)rows) {
      if (!k.octs.empty()) k.octs[rng() % k.octs.size()] = (U8)rng();
      k.variant = (S16)(rng() % SI_NUM_VARIANTS);
    }
    SCOPED_TRACE(testing::Message() << "case " << n << " from " << row.what << ", variant " << k.variant);
    Globals g;
    g.save();
    Outcome a = decode(k, FAST, g, 0xa5);
    for (Path p : {FRONT, FRONT_BARE}) {
      SCOPED_TRACE(p == FRONT ? "every area read" : "no area read");
      Outcome b = decode(k, p, g, 0xa6);
      g.restore();
      expectSameButBody(a, b);
      ASSERT_EQ(a.lst, b.lst);
      if (a.lst != NULL && p == FRONT) {
        EXPECT_TRUE(presentView(a.lst, a.body.data()) == presentView(b.lst, b.body.data())) << "body structure";
      }
    }
    if (HasFailure()) return;
  }
}

/* The list of the first record of message type t, NULL when none. */
const siMfElmtRec *const *listOfType(U8 t) {
  for (const siMfMsgRec *m = siMfMsgTbl; m->elmtLst != NULL; m++)
    if (m->msgType == t) return m->elmtLst;
  return NULL;
}

U32 listCount(const siMfElmtRec *const *l) {
  U32 n = 0;
  while (l != NULL && l[n] != NULL) n++;
  return n;
}

/* The front end's decode of header and body in one leaves what the two
 * decodes through the walk leave, and of the body structure, filled with
 * other octets beforehand, what a reader of the areas it names sees:
 * areas of the message's type or another type, some of the message's
 * list or octets that are no area's presence octet. */
TEST_F(SiFast, FrontEndMessageDecodeAgreesWhereTheExtractionReads) {
  std::mt19937 rng(4711);
  const size_t rows = sizeof kRows / sizeof kRows[0];
  for (int n = 0; n < 6000; n++) {
    const Row &row = kRows[n < (int)rows ? n : rng() % rows];
    Case k{row.variant, row.actSel, row.chk, hex(row.hex), row.split};
    if (n >= (int)rows) {
      for (U32 c = rng() % 3; c > 0 && !k.octs.empty(); c--) k.octs[rng() % k.octs.size()] = (U8)rng();
      k.variant = (S16)(rng() % SI_NUM_VARIANTS);
      k.actSel = (U8)(rng() & 1);
      k.chk = (U8)(rng() % 8 != 0);
    }
    /* The reads: areas of a list of the message's type (or of another
     * type's list, so that the message's areas are not named). */
    U8 type = k.octs.empty() ? 0 : k.octs[0];
    if (rng() % 5 == 0) type = (U8)rng();
    const siMfElmtRec *const *l = listOfType(type);
    const U32 cnt = listCount(l);
    U16 off[SI_FAST_READS_MAX];
    U32 nOff = cnt == 0 ? 0 : rng() % (SI_FAST_READS_MAX + 1);
    for (U32 i = 0; i < nOff; i++) {
      off[i] = (U16)siMfElmtOff(l, rng() % cnt);
      if (rng() % 10 == 0) off[i] = (U16)(off[i] + 4 + rng() % 4);
      if (off[i] >= SI_MSGEVNT_SIZE) off[i] = 0;
    }
    const siFastReads reads = siFastReadsOf(type, off, nOff);
    SCOPED_TRACE(testing::Message() << "case " << n << " from " << row.what << ", variant " << k.variant
                                    << ", table " << (int)k.actSel << ", checks " << (int)k.chk
                                    << ", reads of type " << (int)type << ": " << nOff);
    Globals g;
    g.save();
    Outcome a = decode(k, WALK, g, 0xa5);
    const siFastReads *rp = rng() % 20 == 0 ? NULL : &reads;
    Outcome b = decode(k, FRONT_MSG, g, 0xa6, rp);
    const bool rd = b.lst != NULL && rp != NULL && rp->msgType == b.hdr[offsetof(siMfPduHdr, msgType.val)];
    g.restore();
    expectSameButBody(a, b);
    ASSERT_EQ(a.lst, b.lst);
    if (a.lst != NULL && rd) {
      uint64_t areas = 0;
      for (U32 i = 0; i < nOff; i++) {
        EXPECT_EQ(a.body[off[i]], b.body[off[i]]) << "read octet " << off[i];
        for (U32 e = 0; e < listCount(a.lst) && e < 64; e++)
          if (siMfElmtOff(a.lst, e) == off[i]) areas |= (uint64_t)1 << e;
      }
      EXPECT_TRUE(presentView(a.lst, a.body.data(), areas) == presentView(b.lst, b.body.data(), areas))
          << "body structure";
    }
    if (HasFailure()) return;
  }
}

TEST_F(SiFast, KnowsTheMessageTablesLists) {
  for (const siMfMsgRec *m = siMfMsgTbl; m->elmtLst != NULL; m++) EXPECT_TRUE(siFastKnows(m->elmtLst));
  const siMfElmtRec *const copy[] = {siMfMsgTbl[0].elmtLst[0], NULL};
  EXPECT_FALSE(siFastKnows(copy));
  EXPECT_FALSE(siFastKnows(NULL));
}

} // namespace
