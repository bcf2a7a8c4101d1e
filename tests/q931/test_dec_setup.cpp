/* Header and body decoding over the compiled-in database, run the way the
 * decoder front end runs it (profile flags 2, ctlFlags 8, no checks):
 * SETUP digits in and out of list order, the walk's edge cases on real
 * messages, the token decoders' edge cases on real elements, and every
 * prefix of a valid SETUP. */
#include "q931/test_dec.h"

#include <chrono>

namespace {

/* Positions in the SETUP structure. */
constexpr size_t kSetBC = 12, kSetChan = 292, kSetCalling = 4508, kSetCalled = 4660;
constexpr size_t kSetLk5 = 5364, kSetRest5 = 5376, kSetLk6 = 5516, kSetRest6 = 5528;
constexpr size_t kSet531 = 5856, kSetNsf = 1784;
constexpr size_t kSetRest6v18 = 5884;
/* Within an area: Calling digits slot at 20, Called digits slot at 12. */
constexpr size_t kCallingDigits = kSetCalling + 20, kCalledDigits = kSetCalled + 12;

struct Dec {
  TCtl t;
  TEvnt hdr{sizeof(mfPduHdr)};
  TEvnt body{MF_MSG_EVNT_SIZE};
  U16 hres = 0xFFFF, bres = 0xFFFF;
  Dec(const Octets &o, S16 variant, U32 profFlags = MF_PF_TOLER, U8 chk = 0)
      : t(mfMsgTbl, MF_MSG_CNT, profFlags, variant) {
    TMsg m(o);
    t.ctl.mBuf = m.m;
    t.ctl.curElmt = mfHdrElmts;
    t.ctl.evnt = hdr.p();
    t.ctl.chkFlg = chk;
    hres = mfDecodeHdr(&t.ctl);
    EXPECT_TRUE(hdr.guardIntact());
    if (t.ctl.msgType != 255 && (hres == 0 || hres == 2 || hres == 7)) {
      t.ctl.evnt = body.p();
      t.ctl.firstPass = 1;
      t.ctl.mandExp = t.ctl.mandCnt = 0;
      bres = mfDecodeBody(&t.ctl);
    }
    EXPECT_TRUE(body.guardIntact());
    EXPECT_LE((S32)t.ctl.octIdx, (S32)o.size());
  }
  const mfPduHdr &h() const { return *(const mfPduHdr *)(const void *)hdr.buf.data(); }
  bool present(size_t off) const { return body.at(off) == PRSNT_NODEF; }
  std::string str(size_t slot) const {
    if (body.at(slot) != PRSNT_NODEF) return "<absent>";
    return std::string((const char *)&body.buf[slot + 4], body.at(slot + 1));
  }
  U8 cause(int i = 0) const { return t.err(i).causeVal.pres ? t.err(i).causeVal.val : 0; }
  U8 diag(int i = 0) const { return t.err(i).dgnVal.pres ? t.err(i).dgnVal.val[0] : 0; }
};

const Octets kHdrSetup = {0x08, 0x02, 0x00, 0x01, 0x05};
const Octets kBC = {0x04, 0x03, 0x80, 0x90, 0xA2};
const Octets kChan = {0x18, 0x03, 0xA1, 0x83, 0x81};
const Octets kCalling = {0x6C, 0x06, 0x21, 0x80, '1', '2', '3', '4'};
const Octets kCalled = {0x70, 0x05, 0x81, '5', '6', '7', '8'};

TEST(DecSetup, DigitsInAndOutOfListOrder) {
  for (S16 v : {0, 1, 5}) {
    SCOPED_TRACE(::testing::Message() << "variant " << v);
    Dec in(cat({kHdrSetup, kBC, kChan, kCalling, kCalled}), v);
    EXPECT_EQ(in.hres, 0);
    EXPECT_EQ(in.t.ctl.msgType, 0x05);
    EXPECT_EQ(in.t.ctl.msgIdx, 5);
    EXPECT_EQ(in.bres, 2);
    EXPECT_EQ(in.str(kCallingDigits), "1234");
    EXPECT_EQ(in.str(kCalledDigits), "5678");
    EXPECT_TRUE(in.present(kSetBC));
    EXPECT_TRUE(in.present(kSetChan));

    Dec out(cat({kHdrSetup, kBC, kChan, kCalled, kCalling}), v);
    EXPECT_EQ(out.bres, 7);
    EXPECT_EQ(out.cause(), 99);
    EXPECT_EQ(out.diag(), 0x6C);
    EXPECT_EQ(out.str(kCallingDigits), "1234");
    EXPECT_EQ(out.str(kCalledDigits), "5678");
  }
}

/* A long message spans several data blocks; octets are read across them. */
TEST(DecSetup, ReadsAcrossDataBlocks) {
  for (size_t fill = 200; fill < 260; fill += 7) {
    Octets skip = {0x7A, (U8)fill};
    skip.resize(2 + fill, 0x00);
    Octets o = cat({kHdrSetup, kBC, skip, skip, kCalling, kCalled});
    Dec d(o, 0);
    TMsg m(o);
    int blocks = 0;
    for (MsgBuf *b = m.m->cont; b != NULL; b = b->cont) blocks++;
    EXPECT_GT(blocks, 1);
    EXPECT_EQ(d.bres, 7);
    EXPECT_EQ(d.str(kCallingDigits), "1234");
    EXPECT_EQ(d.str(kCalledDigits), "5678");
    EXPECT_EQ(d.t.ctl.octIdx, o.size());
  }
}

TEST(DecSetup, HeaderFields) {
  Dec d(cat({{0x08, 0x01, 0x7F, 0x05}, kBC}), 0);
  EXPECT_EQ(d.hres, 0);
  EXPECT_EQ(d.t.ctl.pdVal, 0x08);
  EXPECT_EQ(d.h().crLen.val, 1);
  EXPECT_EQ(d.h().crVal.pres, PRSNT_NODEF);
  EXPECT_EQ(d.h().crVal.len, 1); /* the pending length takes exactly one octet */
  EXPECT_EQ(d.h().crVal.val[0], 0x7F);
  EXPECT_EQ(d.h().msgType.val, 0x05);
  EXPECT_EQ(d.t.ctl.octIdx, 4 + kBC.size());
}

struct SetupCase {
  const char *name;
  S16 variant;
  U32 profFlags;
  Octets body;
  U16 res;
  U8 cause, diag;
  std::vector<size_t> present, absent;
  U16 elmtId = 0; /* entry 0 when checked: element and token at fault */
  U8 elmtIdx = 0, tknIdx = 0;
};

const SetupCase kSetup[] = {
    {"ends after the Called party number", 0, 2, cat({kBC, kCalled}), 2, 0, 0, {kSetBC, kSetCalled},
     {kSetCalling, kSetLk5}},
    {"unknown identifier, tolerant", 0, 2, cat({kBC, {0x7A, 0x01, 0x00}, kCalled}), 7, 99, 0x7A,
     {kSetBC, kSetCalled}, {}},
    {"unknown identifier, strict", 0, 0, cat({kBC, {0x7A, 0x01, 0x00}, kCalled}), 99, 99, 0x7A,
     {kSetBC}, {kSetCalled}, 0x7A, MF_NONE, 0},
    {"2000 identifier-0 octets", 0, 2, cat({kBC, Octets(2000, 0x80), kCalled}), 7, 99, 0x80,
     {kSetBC, kSetCalled}, {kSetCalling}},
    {"identifier-0 octet", 0, 2, cat({kBC, {0x80}, kCalled}), 7, 99, 0x80, {kSetBC, kSetCalled}, {}},
    {"empty optional element", 0, 2, cat({kBC, {0x6C, 0x00}, kCalled}), 2, 0, 0,
     {kSetBC, kSetCalled}, {kSetCalling}},
    {"second Channel identification", 0, 2, cat({kBC, kChan, kChan, kCalled}), 7, 99, 0x18,
     {kSetChan, kSetCalled}, {}},
    {"locking shift to codeset 5", 0, 2, cat({kBC, {0x95, 0x01, 0x02, 0x03}}), 2, 0, 0,
     {kSetLk5, kSetRest5}, {}},
    {"locking shift, 133 octets left", 0, 2, cat({kBC, {0x95}, Octets(133, 0x41)}), 2, 0, 0,
     {kSetLk5}, {kSetRest5, kSetLk6, kSetRest6, kSet531}},
    /* The rest element takes the octet the walk had examined but not matched. */
    {"locking shift to codeset 5, variant 18", 18, 2, cat({kBC, {0x95, 0x01, 0x02, 0x03}}), 2, 0,
     0, {kSetLk5, kSetRest6v18}, {kSetRest5}},
    {"locking shift to codeset 6", 0, 2, cat({kBC, {0x96, 0x01, 0x02}}), 2, 0, 0,
     {kSetLk6, kSetRest6}, {kSetLk5, kSetRest5}},
    {"non-locking shift to codeset 5", 0, 2, cat({kBC, {0x9D, 0x31, 0x01, 0x01}}), 2, 0, 0,
     {kSet531}, {}},
    {"octet group runs past the end", 0, 2, cat({kBC, {0x70, 0x05, 0x01}}), 2, 95, 0, {kSetBC},
     {kSetCalled}, 0x70, 36, 1},
    {"Called party number over its slot", 0, 2, cat({kBC, {0x70, 41, 0x81}, Octets(40, '1')}), 2,
     100, 0x70, {kSetBC}, {kSetCalled}, 0x70, 36, 2},
    {"network identification longer than its element", 0, 2,
     cat({kBC, {0x20, 0x03, 0x10, 0x21, 0x31}, kCalled}), 2, 95, 0, {kSetBC, kSetCalled},
     {kSetNsf}},
};

void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.name; }

class DecSetupCase : public ::testing::TestWithParam<SetupCase> {};

TEST_P(DecSetupCase, Case) {
  const SetupCase &c = GetParam();
  Dec d(cat({kHdrSetup, c.body}), c.variant, c.profFlags);
  EXPECT_EQ(d.hres, 0);
  EXPECT_EQ(d.bres, c.res);
  EXPECT_EQ(d.cause(), c.cause);
  if (c.diag) {
    EXPECT_EQ(d.diag(), c.diag);
  }
  for (size_t off : c.present) EXPECT_TRUE(d.present(off)) << "area " << off;
  for (size_t off : c.absent) EXPECT_EQ(d.body.at(off), NOTPRSNT) << "area " << off;
  if (c.elmtId) {
    EXPECT_EQ(d.t.ctl.errEnt[0].elmtId, c.elmtId);
    EXPECT_EQ(d.t.ctl.errEnt[0].elmtIdx, c.elmtIdx);
    if (c.elmtIdx != MF_NONE) {
      EXPECT_EQ(d.t.ctl.errEnt[0].tknIdx, c.tknIdx);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Setup, DecSetupCase, ::testing::ValuesIn(kSetup),
                         [](const ::testing::TestParamInfo<SetupCase> &i) {
                           std::string s;
                           for (const char *p = i.param.name; *p; p++)
                             s += isalnum((unsigned char)*p) ? *p : '_';
                           return s;
                         });

TEST(DecSetupTokens, CallingWithoutScreeningOctet) {
  /* Octet 3 with bit 8 set: no screening/presentation octet follows. */
  Dec d(cat({kHdrSetup, {0x6C, 0x03, 0xA1, '9', '8'}}), 0);
  EXPECT_EQ(d.bres, 2);
  EXPECT_EQ(d.body.at(kSetCalling + 12), NOTPRSNT); /* screening */
  EXPECT_EQ(d.body.at(kSetCalling + 16), NOTPRSNT); /* presentation */
  EXPECT_EQ(d.str(kCallingDigits), "98");
}

TEST(DecSetupTokens, ChannelWithoutInterfaceIdentifier) {
  Dec d(cat({kHdrSetup, kChan}), 0);
  EXPECT_EQ(d.bres, 2);
  EXPECT_EQ(d.body.at(kSetChan + 20), PRSNT_NODEF); /* Interface identifier present */
  EXPECT_EQ(d.body.at(kSetChan + 21), 0);
  EXPECT_EQ(d.body.at(kSetChan + 24), NOTPRSNT); /* Interface identifier */
  EXPECT_EQ(d.body.at(kSetChan + 28), PRSNT_NODEF);
  EXPECT_EQ(d.body.at(kSetChan + 29), 3); /* channel type */
  EXPECT_EQ(d.str(kSetChan + 40), std::string(1, '\x01')); /* channel 1, bit 8 removed */
}

TEST(DecSetupTokens, BearerWithoutLayer2Octet) {
  /* Layer 1 octet, then straight the layer-3 octet: the layer-2 tokens are
   * absent and take nothing, the layer-3 ones read the octet. */
  Dec d(cat({kHdrSetup, {0x04, 0x04, 0x80, 0x90, 0xA2, 0xE6}}), 0);
  EXPECT_EQ(d.bres, 2);
  EXPECT_TRUE(d.present(kSetBC));
  EXPECT_EQ(d.body.at(kSetBC + 4 + 4 * 6), PRSNT_NODEF);  /* layer-1 protocol */
  EXPECT_EQ(d.body.at(kSetBC + 4 + 4 * 6 + 1), 2);
  EXPECT_EQ(d.body.at(kSetBC + 4 + 4 * 26), NOTPRSNT);    /* layer-2 identification */
  EXPECT_EQ(d.body.at(kSetBC + 4 + 4 * 27), NOTPRSNT);    /* layer-2 protocol */
  EXPECT_EQ(d.body.at(kSetBC + 4 + 4 * 29), PRSNT_NODEF); /* layer-3 protocol */
  EXPECT_EQ(d.body.at(kSetBC + 4 + 4 * 29 + 1), 6);
}

TEST(DecSetupHeader, UnknownMessageType) {
  Dec d({0x08, 0x01, 0x01, 0x99, 0x04, 0x01, 0x00}, 0);
  EXPECT_EQ(d.hres, 2);
  EXPECT_EQ(d.t.ctl.msgType, 0x99);
  EXPECT_EQ(d.t.ctl.curElmt, nullptr);
  EXPECT_EQ(d.cause(), 97);
  EXPECT_EQ(d.diag(), 0x99);
}

/* The call-reference workarounds of two variants and the escape octet,
 * through the header decode. */
TEST(DecSetupHeader, CallReferenceWorkaroundsAndEscape) {
  struct {
    S16 variant;
    Octets oct;
    U16 res;
    U8 msgType, cause;
    Octets crVal;
    U8 esc;     /* escape slot value; 0 when absent */
    U16 octIdx; /* where the body begins */
  } cases[] = {
      /* Length 0 before 0x7B: the length octet is the one-octet reference. */
      {13, {0x00, 0x00, 0x7B}, 0, 0x7B, 0, {0x00}, 0x7B, 3},
      /* The same with discriminator 0x08, which variant 13 has no message for. */
      {13, {0x08, 0x00, 0x7B}, 2, 0x7B, 97, {0x00}, 0x7B, 2},
      {13, {0x00, 0x00, 0x05}, 0, 0x05, 0, {}, 0x05, 3},
      /* Length 0 three octets before 0x7D: a two-octet reference. */
      {19, {0x08, 0x00, 0x11, 0x22, 0x7D}, 0, 0x7D, 0, {0x11, 0x22}, 0x7D, 5},
      {19, {0x08, 0x00, 0x11, 0x22, 0x05}, 2, 0x11, 97, {}, 0x11, 2},
      /* Escape 0x00 is consumed; a non-zero escape is the message type. */
      {0, {0x08, 0x01, 0x05, 0x00, 0x7B}, 0, 0x7B, 0, {0x05}, 0x00, 5},
      {0, {0x08, 0x01, 0x05, 0x7B}, 0, 0x7B, 0, {0x05}, 0x7B, 4},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "variant " << c.variant << " octets " << c.oct.size());
    Dec d(c.oct, c.variant);
    EXPECT_EQ(d.hres, c.res);
    EXPECT_EQ(d.t.ctl.msgType, c.msgType);
    EXPECT_EQ(d.cause(), c.cause);
    EXPECT_EQ(d.t.ctl.octIdx, c.octIdx);
    EXPECT_EQ(d.h().crVal.pres, c.crVal.empty() ? NOTPRSNT : PRSNT_NODEF);
    EXPECT_EQ(Octets(d.h().crVal.val, d.h().crVal.val + d.h().crVal.len), c.crVal);
    EXPECT_EQ(d.h().msgEsc.val, c.esc);
  }
}

/* A RELEASE whose Cause is empty: the second entry notes it, decoding goes on. */
TEST(DecSetupCallbacks, EmptyCauseInRelease) {
  Dec d({0x08, 0x02, 0x00, 0x01, 0x4D, 0x08, 0x00, 0x18, 0x03, 0xA1, 0x83, 0x81}, 0);
  EXPECT_EQ(d.hres, 0);
  EXPECT_EQ(d.bres, 2);
  EXPECT_EQ(d.cause(0), 0);
  EXPECT_EQ(d.cause(1), 95);
  EXPECT_EQ(d.diag(1), 0x08);
  EXPECT_FALSE(d.present(0));  /* Cause */
  EXPECT_TRUE(d.present(624)); /* Channel identification, after four Cause areas */
}

/* The transfer mode sets the call context; with checks the packet-mode
 * Information rate is then admitted only in a packet-mode call. */
TEST(DecSetupCallbacks, TransferModeContextAdmitsElements) {
  const Octets circuit = {0x04, 0x03, 0x80, 0x90, 0xA2};
  const Octets packet = {0x04, 0x02, 0x88, 0xC0};
  const Octets rate = {0x40, 0x04, 0x8F, 0x8F, 0x8F, 0x8F};
  constexpr size_t kSetInfoRate = 4336;
  struct {
    const Octets *bc;
    U32 profFlags;
    U16 res;
    U32 ctx;
    bool admitted;
    U8 cause;
  } cases[] = {
      {&packet, MF_PF_TOLER, 2, MF_CTX_PKT, true, 0},
      {&circuit, MF_PF_TOLER, 2, MF_CTX_CIRC, false, 0},
      {&circuit, 0, 96, MF_CTX_CIRC, false, 100},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "profile " << c.profFlags << " context " << c.ctx);
    Dec d(cat({kHdrSetup, *c.bc, rate}), 0, c.profFlags, 1);
    EXPECT_EQ(d.bres, c.res);
    EXPECT_EQ(d.t.ctl.ctlFlags & MF_CTX_ALL, c.ctx);
    EXPECT_TRUE(d.present(kSetBC));
    EXPECT_EQ(d.present(kSetInfoRate), c.admitted);
    EXPECT_EQ(d.cause(), c.cause);
  }
}

/* The header, one fixed element, decodes in parts as well; a body in parts
 * stops at SETUP's first element, of kind 2, after its areas were marked
 * absent; the header-only flags leave the body to the element list. */
TEST(DecSetupHeader, PartsDecoderOverTheDatabase) {
  for (U32 pf : {MF_PF_PARTS, MF_PF_PHDR8, MF_PF_PHDR10}) {
    SCOPED_TRACE(pf);
    Dec d(cat({kHdrSetup, kBC}), 0, pf | MF_PF_TOLER);
    EXPECT_EQ(d.hres, 0);
    EXPECT_EQ(d.t.ctl.msgType, 0x05);
    EXPECT_EQ(d.h().crVal.len, 2);
    EXPECT_EQ(d.bres, pf == MF_PF_PARTS ? 95 : 2);
    EXPECT_EQ(d.present(kSetBC), pf != MF_PF_PARTS);
    EXPECT_EQ(d.body.at(kSetBC), pf == MF_PF_PARTS ? NOTPRSNT : PRSNT_NODEF);
  }
}

/* Every prefix of a valid SETUP, in a handful of variants, and the same
 * SETUP with each length octet replaced by 255 or run past the end. */
TEST(DecSetupAdversarial, PrefixesAndBadLengths) {
  const Octets full = cat({kHdrSetup, {0xA1}, kBC, kChan, {0x1E, 0x02, 0x81, 0x83}, kCalling,
                           kCalled, {0x7C, 0x03, 0x88, 0x90, 0xA2, 0x96, 0x01, 0x02}});
  auto t0 = std::chrono::steady_clock::now();
  for (S16 v = 0; v < MF_NUM_VARIANTS; v++) {
    for (size_t n = 0; n <= full.size(); n++) {
      Dec d(Octets(full.begin(), full.begin() + n), v);
      if (n == full.size() && (v == 0 || v == 1)) {
        EXPECT_EQ(d.str(kCalledDigits), "5678");
      }
    }
    /* Shifts in every variant (9 and 10 match any element 0x10). */
    Dec sh(cat({{v == 9 || v == 10 ? (U8)0x00 : (U8)0x08, 0x01, 0x01, 0x05},
                {0x95, 0x96, 0x9F, 0x9D, 0x9E, 0x31, 0x01, 0x01, 0x96, 0x9F, 0x7E, 0x01, 0x00}}),
           v, 2, 1);
    for (size_t i = 5; i < full.size(); i++) {
      Octets o = full;
      o[i] = 255;
      Dec d(o, v);
      o[i] = (U8)(full.size() - i);
      Dec e(o, v, 0, 1);
    }
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
}

} // namespace
