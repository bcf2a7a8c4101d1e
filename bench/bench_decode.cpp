// Decode throughput in messages per second: each Q.931 and ISUP message on
// its own, a mixed Q.931 set on one thread and on four, and the fixed cost
// of one decode's frame (message buffer in and out, the result structures
// cleared) so that the codec's share of a decode is visible.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "zep_decoder.h"
#include "zep_iface.h"
#include "q931/mf_db.h"
#include "ss/ss_msg.h"

namespace {

struct Sample {
  const char *name;
  int type;  // message type the decode must answer
  std::vector<uint8_t> octets;
};

// Q.931, variant 0, from the protocol discriminator on.
const std::vector<Sample> &q931Samples() {
  static const std::vector<Sample> s = {
      // call reference 1 octet; bearer capability speech; channel B1 on a
      // basic rate interface; calling 12, called 345
      {"SetupBasicRate", 0x05,
       {0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x01, 0x89, 0x6c, 0x04, 0x21,
        0x83, 0x31, 0x32, 0x70, 0x04, 0xa1, 0x33, 0x34, 0x35}},
      // two-octet call reference; channel 5 on a primary rate interface;
      // calling 5551234, called 0123456789
      {"SetupPrimaryRate", 0x05,
       {0x08, 0x02, 0x00, 0x05, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x03, 0xa9, 0x83, 0x85,
        0x6c, 0x09, 0x21, 0x83, 0x35, 0x35, 0x35, 0x31, 0x32, 0x33, 0x34, 0x70, 0x0b, 0xa1, 0x30,
        0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}},
      {"CallProceeding", 0x02, {0x08, 0x02, 0x80, 0x05, 0x02, 0x18, 0x03, 0xa9, 0x83, 0x85}},
      {"Alerting", 0x01, {0x08, 0x02, 0x80, 0x05, 0x01, 0x18, 0x03, 0xa9, 0x83, 0x85}},
      {"Connect", 0x07, {0x08, 0x02, 0x80, 0x05, 0x07}},
      // cause: ITU-T coding, user location, normal call clearing
      {"DisconnectCause", 0x45, {0x08, 0x02, 0x00, 0x05, 0x45, 0x08, 0x02, 0x80, 0x90}},
      {"ReleaseComplete", 0x5a, {0x08, 0x02, 0x80, 0x05, 0x5a, 0x08, 0x02, 0x80, 0x90}},
      // overlap sending: called digits 12
      {"Information", 0x7b, {0x08, 0x01, 0x01, 0x7b, 0x70, 0x03, 0x80, 0x31, 0x32}},
  };
  return s;
}

// ISUP, variant 0: CIC 0x1234 low octet first, then the message from its
// type on.
const std::vector<Sample> &isupSamples() {
  static const std::vector<Sample> s = {
      // nature of connection, forward call indicators, calling category,
      // transmission medium, called 12345, optional calling 1234
      {"Iam", 0x01,
       {0x34, 0x12, 0x01, 0x00, 0x60, 0x01, 0x0a, 0x00, 0x02, 0x07, 0x05, 0x83, 0x10, 0x21, 0x43,
        0x05, 0x0a, 0x04, 0x03, 0x13, 0x21, 0x43, 0x00}},
      {"Acm", 0x06, {0x34, 0x12, 0x06, 0x16, 0x14, 0x00}},
      {"Anm", 0x09, {0x34, 0x12, 0x09, 0x00}},
      // cause indicators: ITU-T coding, user location, normal call clearing
      {"RelCause", 0x0c, {0x34, 0x12, 0x0c, 0x02, 0x00, 0x02, 0x80, 0x90}},
      {"Rlc", 0x10, {0x34, 0x12, 0x10, 0x00}},
  };
  return s;
}

int q931Once(const Sample &m, InDCb *cb) {
  q931_decoded_fields out;
  memset(&out, 0, sizeof out);
  return q931_decode(0, m.octets.data(), (int)m.octets.size(), cb, &out);
}

int isupOnce(const Sample &m, isup_decoder_cb *cb) {
  isup_decoded_fields out;
  memset(&out, 0, sizeof out);
  return isup_decode(0, m.octets.data(), (int)m.octets.size(), cb, &out);
}

struct Q931Cb {
  Q931Cb() : cb(zep_q931_decoder_getcb()) { ok = cb != nullptr && q931_decoder_init(0, cb) == 0; }
  ~Q931Cb() { zep_q931_decoder_freecb(cb); }
  InDCb *cb;
  bool ok;
};

// One message, or the whole set in turn when `only` is null.
void BM_Q931(benchmark::State &state, const Sample *only) {
  Q931Cb c;
  if (!c.ok) {
    state.SkipWithError("no control block");
    return;
  }
  std::vector<const Sample *> set;
  if (only) {
    set.push_back(only);
  } else {
    for (const Sample &m : q931Samples()) set.push_back(&m);
  }
  for (const Sample *m : set) {
    if (q931Once(*m, c.cb) != m->type) {
      state.SkipWithError((std::string(m->name) + " does not decode").c_str());
      return;
    }
  }
  q931_decoded_fields out;
  size_t i = 0;
  for (auto _ : state) {
    const Sample &m = *set[i];
    if (++i == set.size()) i = 0;
    memset(&out, 0, sizeof out);
    benchmark::DoNotOptimize(q931_decode(0, m.octets.data(), (int)m.octets.size(), c.cb, &out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Isup(benchmark::State &state, const Sample *m) {
  isup_decoder_cb *cb = zep_isup_decoder_getcb();
  if (cb == nullptr || isup_decoder_init(cb) != 0) {
    state.SkipWithError("no control block");
    zep_isup_decoder_freecb(cb);
    return;
  }
  if (isupOnce(*m, cb) != m->type) {
    state.SkipWithError((std::string(m->name) + " does not decode").c_str());
    zep_isup_decoder_freecb(cb);
    return;
  }
  isup_decoded_fields out;
  for (auto _ : state) {
    memset(&out, 0, sizeof out);
    benchmark::DoNotOptimize(isup_decode(0, m->octets.data(), (int)m->octets.size(), cb, &out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  zep_isup_decoder_freecb(cb);
}

// What every decode pays before and after its codec runs.
template <class Evnt, class Hdr>
void BM_Frame(benchmark::State &state, const Sample *m) {
  Evnt message;
  Hdr pduHdr;
  for (auto _ : state) {
    memset(&message, 0, sizeof message);
    memset(&pduHdr, 0, sizeof pduHdr);
    benchmark::DoNotOptimize(&message);
    benchmark::DoNotOptimize(&pduHdr);
    MsgBuf *mBuf = nullptr;
    if (SGetMsg(0, 0, &mBuf) != SS_OK ||
        SAddPstMsgMult(m->octets.data(), (MsgLen)m->octets.size(), mBuf) != SS_OK) {
      state.SkipWithError("message buffer refused");
      break;
    }
    SPutMsg(mBuf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

static_assert(sizeof(mfMsgEvnt) == 6176 && sizeof(mfPduHdr) == 156, "Q.931 frame sizes");
static_assert(sizeof(siMfMsgEvnt) == 4544 && sizeof(siMfPduHdr) == 8, "ISUP frame sizes");

void registerAll() {
  for (const Sample &m : q931Samples())
    benchmark::RegisterBenchmark(("q931/" + std::string(m.name)).c_str(), BM_Q931, &m);
  benchmark::RegisterBenchmark("q931/Mixed", BM_Q931, nullptr);
  benchmark::RegisterBenchmark("q931/SetupPrimaryRate", BM_Q931, &q931Samples()[1])->Threads(4);
  benchmark::RegisterBenchmark("q931/Mixed", BM_Q931, nullptr)->Threads(4);
  benchmark::RegisterBenchmark("q931/FrameOnly", BM_Frame<mfMsgEvnt, mfPduHdr>,
                               &q931Samples()[1]);
  // One thread only: ISUP decodes must never overlap.
  for (const Sample &m : isupSamples())
    benchmark::RegisterBenchmark(("isup/" + std::string(m.name)).c_str(), BM_Isup, &m);
  benchmark::RegisterBenchmark("isup/FrameOnly", BM_Frame<siMfMsgEvnt, siMfPduHdr>,
                               &isupSamples()[0]);
}

}  // namespace

int main(int argc, char **argv) {
  if (zep_decoder_lib_init(nullptr) != 0) {
    fprintf(stderr, "the library did not start\n");
    return 1;
  }
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zep_decoder_lib_deinit();
  return 0;
}
