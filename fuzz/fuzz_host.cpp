/* libFuzzer target for the host interface: each input goes through the
 * exported q931_decode or isup_decode exactly as a host calls them, so the
 * front ends' own reads (slot positions, digit copies, the circuit
 * identification code) and their log lines run under the sanitizers, not
 * only the codecs.
 *
 * Input: one octet that selects the protocol and the variant (fuzz_host.h;
 * variants outside each protocol's range included), then 0 to 600 message
 * octets. The library is started once with log callbacks that format every
 * line into a bounded buffer; one control block per protocol is kept from
 * input to input. The target aborts when a result record's guard zone is
 * touched, an ISUP digit field is not terminated, q931_decode answers
 * neither 0 nor a message type of the database, or region 0's free octets
 * are not back where they were before the input.
 *
 * An ISUP block keeps the last decode's unrecognised parameters until its
 * next decode; an address complete message decoded after each ISUP input
 * empties that buffer the ordinary way before region 0 is read. */
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "fuzz_host.h"
#include "q931/mf_db.h"

namespace {

void logLine(int level, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  int n = fuzzhost::formatLine(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0 || level < 1 || level > 6) abort();
}

void textLine(const char *text) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s", text);
}

struct Host {
  InDCb *q931;
  isup_decoder_cb *isup;
  bool known[256];
};

Host *host() {
  static Host *h = [] {
    static decoder_log_callbacks cbs = {logLine, textLine};
    static Host s;
    /* The services' error reports (a refused append, say) go to standard
     * output, line after line; libFuzzer reports on standard error. */
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
    close(null);
    if (zep_decoder_lib_init(&cbs) != 0) abort();
    s.q931 = zep_q931_decoder_getcb();
    s.isup = zep_isup_decoder_getcb();
    if (s.q931 == NULL || s.isup == NULL) abort();
    if (q931_decoder_init(0, s.q931) != 0 || isup_decoder_init(s.isup) != 0) abort();
    for (int i = 0; i < MF_MSG_CNT; i++) s.known[mfMsgTbl[i].msgType] = true;
    return &s;
  }();
  return h;
}

/* CIC 0x1234, address complete: no optional parameter to keep. */
const uint8_t kAcm[] = {0x34, 0x12, 0x06, 0x16, 0x14, 0x00};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Host *h = host();
  if (size < 1 || size - 1 > fuzzhost::kMaxOctets) return 0;
  const fuzzhost::Selection sel = fuzzhost::select(data[0]);
  const uint8_t *oct = data + 1;
  const int len = (int)(size - 1);

  uint32_t before = 0, after = 0;
  if (!fuzzhost::region0Free(&before)) abort();
  if (sel.isup) {
    static fuzzhost::Guarded<isup_decoded_fields> out;
    out.reset();
    (void)isup_decode(sel.variant, oct, len, h->isup, &out.rec);
    if (!out.intact() || !fuzzhost::isupDigitsTerminated(out.rec)) abort();
    out.reset();
    (void)isup_decode(0, kAcm, (int)sizeof kAcm, h->isup, &out.rec);
  } else {
    static fuzzhost::Guarded<q931_decoded_fields> out;
    out.reset();
    int r = q931_decode(sel.variant, oct, len, h->q931, &out.rec);
    if (!out.intact() || !fuzzhost::q931ResultKnown(r, h->known)) abort();
  }
  if (!fuzzhost::region0Free(&after) || after != before) abort();
  return 0;
}
