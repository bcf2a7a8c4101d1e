/* Differential decode check: loads two builds of libzep_decoder.so side by
 * side (each dlopen'ed RTLD_LOCAL from its own path, so each has its own
 * services layer, tables and threads) and decodes the same inputs through
 * both: every seed message in every variant and on both interface types,
 * then deterministic mutations of them. For each input it compares the
 * return value, every field of the result record (filled with the same
 * pattern beforehand), every line given to the log callbacks and the text
 * written to standard output during the decode.
 *
 *   diff_decode LIB_A LIB_B [-n MUTATIONS] [-s SEED] [-k SHOW] [-d INPUT] [-l]
 *
 * Exits 0 when nothing differed, 1 on any difference (the first SHOW, 5 by
 * default, are printed), 2 when it cannot run. -d prints what input number
 * INPUT (from 1) gave on both sides, differing or not. -l compares the
 * services' error reports without their source line numbers ("line: N"),
 * which move whenever a source above the reporting site is edited. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zep_decoder.h"

/* Feeds one input to two loaded libraries in turn and reports where return values, result records
   or output part. main() builds an Input from a seed, mutate() may alter it, and check() passes it
   through run() for side A, then side B, before comparing. Log callbacks and redirected standard
   output land in a Capture per side, capA or capB, which run() empties before a decode. outSetUp()
   has to come before libOpen(), since opening a library already redirects descriptor 1; reports
   are printed after outEnd() has put that descriptor back. */
#define MAX_MSG 320
#define LOG_CAP 65536
#define OUT_CAP 65536
#define Q931_VARIANTS 22
#define ISUP_VARIANTS 23

/* ---- Captured output ---------------------------------------------------- */

typedef struct Capture {
  char text[LOG_CAP];
  size_t len;
  unsigned long lines;
  /* Set once something was cut off. check() compares it too, since two captures may hold the same
     text when just one of them lost its tail. */
  int overflow;
} Capture;

/* Copies what still fits and drops the rest. With len at 65530, adding 10 octets stores 6 and sets
   overflow; a later call then has n cut to 0 and leaves the text as it is. */
static void capAdd(Capture *c, const char *s, size_t n) {
  if (c->len + n > sizeof c->text) {
    n = sizeof c->text - c->len;
    c->overflow = 1;
  }
  memcpy(c->text + c->len, s, n);
  c->len += n;
}

/* One line per call: the level (T for the text channel), then the text
 * formatted as the host would. */
static void capLine(Capture *c, const char *tag, const char *fmt, va_list ap) {
  char buf[4096];
  const int n = snprintf(buf, sizeof buf, "%s ", tag);
  const size_t room = sizeof buf - (size_t)n;
  /* vsnprintf returns the length the whole text would need, without the NUL, so m >= room means it
     was cut. Tag "L3" gives n = 3 and room = 4093; a text of 5000 characters then adds room - 1 =
     4092 of them, because the last octet of buf holds the NUL. */
  const int m = vsnprintf(buf + n, room, fmt, ap);
  if (m < 0 || (size_t)m >= room) {
    c->overflow = 1;
  }
  capAdd(c, buf, (size_t)n + (m < 0 ? 0 : (size_t)m >= room ? room - 1 : (size_t)m));
  capAdd(c, "\n", 1);
  c->lines++;
}

static Capture capA, capB;

/* The callbacks take no context argument, so each side gets functions of its own with the Capture
   wired in. The text callback goes through "%s" so that a percent sign in the library's text is
   copied and not read as a conversion. */
#define LOG_FNS(side, cap)                                           \
  static void log##side(int level, const char *fmt, ...) {           \
    char tag[16];                                                    \
    va_list ap;                                                      \
    snprintf(tag, sizeof tag, "L%d", level);                         \
    va_start(ap, fmt);                                               \
    capLine(&cap, tag, fmt, ap);                                     \
    va_end(ap);                                                      \
  }                                                                  \
  static void textOnly##side(const char *fmt, ...) {                 \
    va_list ap;                                                      \
    va_start(ap, fmt);                                               \
    capLine(&cap, "T", fmt, ap);                                     \
    va_end(ap);                                                      \
  }                                                                  \
  static void text##side(const char *text) { textOnly##side("%s", text); }

LOG_FNS(A, capA)
LOG_FNS(B, capB)

/* ---- Standard output of a decode --------------------------------------- */

static int outFd = -1;   /* a memory file that stands in for fd 1 */
static int savedOut = -1;
static int maskLines;    /* -l */

/* Blanks the digits after each "line: " of a report. */
static void maskLineNumbers(char *t, size_t n) {
  static const char key[] = "line: ";
  const size_t k = sizeof key - 1;
  for (size_t i = 0; i + k <= n; i++) {
    if (memcmp(t + i, key, k) != 0) {
      continue;
    }
    /* Moves the outer index past the key and over the digits, masking in place: "line: 412"
       becomes "line: ###" and the length of the report stays the same. */
    for (i += k; i < n && t[i] >= '0' && t[i] <= '9'; i++) {
      t[i] = '#';
    }
  }
}

static int outSetUp(void) {
  fflush(stdout);
  outFd = memfd_create("diff_decode_out", 0);
  savedOut = dup(STDOUT_FILENO);
  return outFd >= 0 && savedOut >= 0 ? 0 : -1;
}

/* Flushes first so that the tool's own pending text reaches the real standard output and not the
   capture. Truncating does not move the file offset, so the rewind is needed too; without it the
   next text would start behind a gap of zeros. */
static void outBegin(void) {
  fflush(stdout);
  if (ftruncate(outFd, 0) != 0 || lseek(outFd, 0, SEEK_SET) < 0) {
    perror("diff_decode: output capture");
    exit(2);
  }
  /* Descriptor 1 now shares its file offset with outFd, so whatever is written to it moves the
     position that outEnd() reads as the text length. */
  dup2(outFd, STDOUT_FILENO);
}

/* Flushes before switching back, or text still in the stdio buffer would go to the real standard
   output and be missing from the capture. */
static void outEnd(Capture *c) {
  fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  off_t n = lseek(outFd, 0, SEEK_CUR);
  if (n <= 0) {
    return;
  }
  char buf[OUT_CAP];
  size_t want = (size_t)n < sizeof buf ? (size_t)n : sizeof buf;
  ssize_t got = pread(outFd, buf, want, 0);
  if (got > 0 && maskLines) {
    maskLineNumbers(buf, (size_t)got);
  }
  if (got > 0) {
    /* The text is added as one block after the callback lines of the same decode, marked O beside
       L and T. How the two kinds of output interleaved is therefore not compared. */
    capAdd(c, "O ", 2);
    capAdd(c, buf, (size_t)got);
    capAdd(c, "\n", 1);
  }
  if ((size_t)n > want) {
    c->overflow = 1;
  }
}

/* ---- The two libraries ------------------------------------------------- */

typedef struct Lib {
  const char *path;
  void *dl;
  int (*libInit)(decoder_log_callbacks *);
  int (*libDeinit)(void);
  InDCb *(*q931GetCb)(void);
  void (*q931FreeCb)(InDCb *);
  int (*q931Init)(int, InDCb *);
  int (*q931Decode)(int, const uint8_t *, int, InDCb *, q931_decoded_fields *);
  isup_decoder_cb *(*isupGetCb)(void);
  void (*isupFreeCb)(isup_decoder_cb *);
  int (*isupInit)(isup_decoder_cb *);
  int (*isupDecode)(int, const uint8_t *, int, isup_decoder_cb *, isup_decoded_fields *);
  InDCb *q931Cb[2]; /* interface type 0 and 1 */
  isup_decoder_cb *isupCb;
  decoder_log_callbacks cbs;
  /* Borrowed, and has to be the Capture that the functions in cbs write to: run() empties and
     fills it through this pointer. */
  Capture *cap;
} Lib;

static void *sym(Lib *l, const char *name) {
  void *p = dlsym(l->dl, name);
  if (p == NULL) {
    fprintf(stderr, "diff_decode: %s has no %s\n", l->path, name);
    exit(2);
  }
  return p;
}

/* Expects path, cbs and cap to be set. The entry points are stored through a void ** cast because
   ISO C defines no conversion from an object pointer to a function pointer. Any failure ends the
   process with status 2. */
static void libOpen(Lib *l) {
  l->dl = dlopen(l->path, RTLD_NOW | RTLD_LOCAL);
  if (l->dl == NULL) {
    fprintf(stderr, "diff_decode: %s\n", dlerror());
    exit(2);
  }
  *(void **)&l->libInit = sym(l, "zep_decoder_lib_init");
  *(void **)&l->libDeinit = sym(l, "zep_decoder_lib_deinit");
  *(void **)&l->q931GetCb = sym(l, "zep_q931_decoder_getcb");
  *(void **)&l->q931FreeCb = sym(l, "zep_q931_decoder_freecb");
  *(void **)&l->q931Init = sym(l, "q931_decoder_init");
  *(void **)&l->q931Decode = sym(l, "q931_decode");
  *(void **)&l->isupGetCb = sym(l, "zep_isup_decoder_getcb");
  *(void **)&l->isupFreeCb = sym(l, "zep_isup_decoder_freecb");
  *(void **)&l->isupInit = sym(l, "isup_decoder_init");
  *(void **)&l->isupDecode = sym(l, "isup_decode");
  outBegin();
  int rc = l->libInit(&l->cbs);
  for (int t = 0; t < 2 && rc == 0; t++) {
    l->q931Cb[t] = l->q931GetCb();
    rc = l->q931Cb[t] == NULL || l->q931Init(t, l->q931Cb[t]) != 0;
  }
  if (rc == 0) {
    l->isupCb = l->isupGetCb();
    rc = l->isupCb == NULL || l->isupInit(l->isupCb) != 0;
  }
  outEnd(l->cap);
  if (rc != 0) {
    fprintf(stderr, "diff_decode: %s did not start\n", l->path);
    exit(2);
  }
  l->cap->len = 0;
  l->cap->lines = 0;
  l->cap->overflow = 0;
}

/* Gives the control blocks back before shutting the library down. Shutdown text goes to the
   capture and is not printed, which keeps the closing summary apart from it. */
static void libClose(Lib *l) {
  outBegin();
  l->q931FreeCb(l->q931Cb[0]);
  l->q931FreeCb(l->q931Cb[1]);
  l->isupFreeCb(l->isupCb);
  l->libDeinit();
  outEnd(l->cap);
}

/* ---- One input through one library -------------------------------------- */

typedef struct Input {
  int isup;
  int variant;
  int intf; /* Q.931 interface type of the control block */
  /* Octet that the result records are filled with before the decode. With 0xa5, a field the
     decoder sets to 0 can be told from one it leaves alone; with 0x00 the two look the same. */
  uint8_t fill;
  int len;
  uint8_t octets[MAX_MSG];
} Input;

typedef struct Result {
  int ret;
  q931_decoded_fields q;
  isup_decoded_fields i;
} Result;

/* The record of the protocol not chosen just keeps the fill. Control blocks are reused from input
   to input, so any state they carry depends on the order of inputs, which is the same for both
   sides. */
static void run(Lib *l, const Input *in, Result *r) {
  Capture *c = l->cap;
  c->len = 0;
  c->lines = 0;
  c->overflow = 0;
  memset(r, 0, sizeof *r);
  memset(&r->q, in->fill, sizeof r->q);
  memset(&r->i, in->fill, sizeof r->i);
  outBegin();
  if (in->isup) {
    r->ret = l->isupDecode(in->variant, in->octets, in->len, l->isupCb, &r->i);
  } else {
    r->ret = l->q931Decode(in->variant, in->octets, in->len, l->q931Cb[in->intf], &r->q);
  }
  outEnd(c);
}

/* Field by field, so that padding never counts. */
static int sameResult(const Input *in, const Result *a, const Result *b) {
  if (a->ret != b->ret) {
    return 0;
  }
  if (in->isup) {
    const isup_decoded_fields *x = &a->i, *y = &b->i;
    /* The digit arrays are compared over their full size and not as strings, so octets after a
       terminator count as well, including fill that one side overwrote and the other did not. */
    return x->msg_type == y->msg_type && x->cic == y->cic &&
           memcmp(x->called_digits, y->called_digits, sizeof x->called_digits) == 0 &&
           x->called_nai == y->called_nai && x->called_npi == y->called_npi &&
           x->called_inn == y->called_inn &&
           memcmp(x->calling_digits, y->calling_digits, sizeof x->calling_digits) == 0 &&
           x->calling_screen == y->calling_screen && x->calling_pres == y->calling_pres &&
           x->calling_nai == y->calling_nai && x->calling_npi == y->calling_npi &&
           x->calling_ni == y->calling_ni;
  }
  const q931_decoded_fields *x = &a->q, *y = &b->q;
  return x->channel == y->channel && x->call_ref == y->call_ref &&
         memcmp(x->called_digits, y->called_digits, sizeof x->called_digits) == 0 &&
         memcmp(x->calling_digits, y->calling_digits, sizeof x->calling_digits) == 0;
}

/* A trailing run of one octet is shown once with its count. */
static void printDigits(const char *name, const char *d, size_t n) {
  size_t run = 0;
  /* With 8 octets holding "12" and six zeros, run becomes 6 and body 2, shown as "12"+\x00*6. A
     single last octet is no run and stays in the quoted part. */
  while (run < n && d[n - 1 - run] == d[n - 1]) {
    run++;
  }
  const size_t body = run > 1 ? n - run : n;
  printf(" %s=\"", name);
  for (size_t i = 0; i < body; i++) {
    unsigned char ch = (unsigned char)d[i];
    if (ch >= 0x20 && ch < 0x7f) {
      putchar(ch);
    } else {
      printf("\\x%02x", ch);
    }
  }
  putchar('"');
  if (body < n) {
    printf("+\\x%02x*%zu", (unsigned char)d[n - 1], run);
  }
}

static void printResult(const char *side, const Input *in, const Result *r) {
  printf("  %s: ret %d", side, r->ret);
  if (in->isup) {
    const isup_decoded_fields *x = &r->i;
    printf(" msg_type=%u cic=%u", x->msg_type, x->cic);
    printDigits("called", x->called_digits, sizeof x->called_digits);
    printf(" nai=%u npi=%u inn=%u", x->called_nai, x->called_npi, x->called_inn);
    printDigits("calling", x->calling_digits, sizeof x->calling_digits);
    printf(" screen=%u pres=%u nai=%u npi=%u ni=%u\n", x->calling_screen, x->calling_pres,
           x->calling_nai, x->calling_npi, x->calling_ni);
  } else {
    const q931_decoded_fields *x = &r->q;
    printf(" channel=%u call_ref=%u", x->channel, x->call_ref);
    printDigits("called", x->called_digits, sizeof x->called_digits);
    printDigits("calling", x->calling_digits, sizeof x->calling_digits);
    putchar('\n');
  }
}

/* The first line where the two captures part. */
static void printLogDiff(void) {
  const char *a = capA.text, *b = capB.text;
  const char *ea = a + capA.len, *eb = b + capB.len;
  int line = 1;
  /* Steps through both texts in parallel and stops at the first unequal line or at the end of the
     shorter text. After a last line without a newline, (na != NULL) adds nothing, so the pointer
     does not pass the end. */
  while (a < ea && b < eb) {
    const char *na = memchr(a, '\n', (size_t)(ea - a));
    const char *nb = memchr(b, '\n', (size_t)(eb - b));
    size_t la = na ? (size_t)(na - a) : (size_t)(ea - a);
    size_t lb = nb ? (size_t)(nb - b) : (size_t)(eb - b);
    if (la != lb || memcmp(a, b, la) != 0) {
      break;
    }
    a += la + (na != NULL);
    b += lb + (nb != NULL);
    line++;
  }
  const char *na = memchr(a, '\n', (size_t)(ea - a));
  const char *nb = memchr(b, '\n', (size_t)(eb - b));
  printf("  output line %d:\n    A: %.*s\n    B: %.*s\n", line,
         (int)(na ? na - a : ea - a), a, (int)(nb ? nb - b : eb - b), b);
}

/* ---- Inputs ------------------------------------------------------------- */

typedef struct Seed {
  const char *name;
  int isup;
  /* Given by hand because octets is zero-padded to 48 and a message may itself end in 0x00, as Rlc
     does. */
  int len;
  uint8_t octets[48];
} Seed;

/* Q.931 from the protocol discriminator on; ISUP from the circuit
 * identification code (low octet first) on. */
static const Seed kSeeds[] = {
    {"SetupBasicRate", 0, 24, {0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x01, 0x89,
                               0x6c, 0x04, 0x21, 0x83, 0x31, 0x32, 0x70, 0x04, 0xa1, 0x33, 0x34, 0x35}},
    {"SetupPrimaryRate", 0, 39, {0x08, 0x02, 0x00, 0x05, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x03, 0xa9,
                                 0x83, 0x85, 0x6c, 0x09, 0x21, 0x83, 0x35, 0x35, 0x35, 0x31, 0x32, 0x33, 0x34,
                                 0x70, 0x0b, 0xa1, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}},
    {"CallProceeding", 0, 10, {0x08, 0x02, 0x80, 0x05, 0x02, 0x18, 0x03, 0xa9, 0x83, 0x85}},
    {"Alerting", 0, 10, {0x08, 0x02, 0x80, 0x05, 0x01, 0x18, 0x03, 0xa9, 0x83, 0x85}},
    {"Connect", 0, 5, {0x08, 0x02, 0x80, 0x05, 0x07}},
    {"ConnectAck", 0, 5, {0x08, 0x02, 0x00, 0x05, 0x0f}},
    {"DisconnectCause", 0, 9, {0x08, 0x02, 0x00, 0x05, 0x45, 0x08, 0x02, 0x80, 0x90}},
    {"Release", 0, 9, {0x08, 0x02, 0x80, 0x05, 0x4d, 0x08, 0x02, 0x80, 0x90}},
    {"ReleaseComplete", 0, 9, {0x08, 0x02, 0x80, 0x05, 0x5a, 0x08, 0x02, 0x80, 0x90}},
    {"Information", 0, 9, {0x08, 0x01, 0x01, 0x7b, 0x70, 0x03, 0x80, 0x31, 0x32}},
    {"Status", 0, 12, {0x08, 0x02, 0x80, 0x05, 0x7d, 0x08, 0x02, 0x80, 0x9e, 0x14, 0x01, 0x0a}},
    {"ZeroCallRef", 0, 5, {0x08, 0x01, 0x00, 0x07, 0x00}},
    {"Iam", 1, 23, {0x34, 0x12, 0x01, 0x00, 0x60, 0x01, 0x0a, 0x00, 0x02, 0x07, 0x05, 0x83,
                    0x10, 0x21, 0x43, 0x05, 0x0a, 0x04, 0x03, 0x13, 0x21, 0x43, 0x00}},
    {"Acm", 1, 6, {0x34, 0x12, 0x06, 0x16, 0x14, 0x00}},
    {"Anm", 1, 4, {0x34, 0x12, 0x09, 0x00}},
    {"Con", 1, 6, {0x34, 0x12, 0x07, 0x16, 0x14, 0x00}},
    {"RelCause", 1, 8, {0x34, 0x12, 0x0c, 0x02, 0x00, 0x02, 0x80, 0x90}},
    {"Rlc", 1, 4, {0x34, 0x12, 0x10, 0x00}},
    {"Sus", 1, 4, {0x34, 0x12, 0x0d, 0x00}},
};
#define N_SEEDS ((int)(sizeof kSeeds / sizeof kSeeds[0]))

/* Sole state of the generator. Each draw moves it on, so adding, dropping or reordering a draw
   changes the inputs that follow for the same seed and makes an old -d number point to another
   input. */
static uint64_t rngState;

static uint32_t rnd(void) {
  /* splitmix64: the same stream on every machine */
  uint64_t z = (rngState += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return (uint32_t)((z ^ (z >> 31)) >> 32);
}

/* Gives 0 to n - 1; below(10) is 0 to 9. For n = 0 it returns 0 without drawing, which avoids a
   division by zero. */
static uint32_t below(uint32_t n) { return n ? rnd() % n : 0; }

static void fromSeed(Input *in, const Seed *s, int variant, int intf) {
  /* Clears fill too, so callers set it afterwards. */
  memset(in, 0, sizeof *in);
  in->isup = s->isup;
  in->variant = variant;
  in->intf = intf;
  in->len = s->len;
  memcpy(in->octets, s->octets, (size_t)s->len);
}

static const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x7f, 0x80, 0x81, 0xfe, 0xff,
                                       0x04, 0x08, 0x18, 0x6c, 0x70, 0x0a, 0x1f, 0x20};

/* One to four edits: bit flips, octet values, inserts, deletes, length
 * octets moved by one, truncation, copies of a run, random tails. */
static void mutate(Input *in) {
  int edits = 1 + (int)below(4);
  for (int e = 0; e < edits; e++) {
    /* Read again per edit because the one before may have changed it. An empty input has pos 0,
       and the len tests below keep edits from touching an octet that is not there. */
    int len = in->len;
    int pos = len ? (int)below((uint32_t)len) : 0;
    switch (below(10)) {
      case 0:
        if (len) in->octets[pos] ^= (uint8_t)(1u << below(8));
        break;
      case 1:
        if (len) in->octets[pos] = (uint8_t)rnd();
        break;
      case 2:
        if (len) in->octets[pos] = kInteresting[below(sizeof kInteresting)];
        break;
      case 3:
        if (len < MAX_MSG) {
          memmove(in->octets + pos + 1, in->octets + pos, (size_t)(len - pos));
          in->octets[pos] = (uint8_t)rnd();
          in->len++;
        }
        break;
      case 4:
        if (len > 1) {
          memmove(in->octets + pos, in->octets + pos + 1, (size_t)(len - pos - 1));
          in->len--;
        }
        break;
      case 5:
        /* Adding 0xff wraps modulo 256 and so subtracts 1: 0x05 becomes 0x04, and 0x00 becomes
           0xff. The position is random; nothing here knows which octets are lengths. */
        if (len) in->octets[pos] += below(2) ? 1 : 0xff;
        break;
      case 6:
        in->len = (int)below((uint32_t)len + 1);
        break;
      case 7: {
        int n = 1 + (int)below(8);
        if (len && len + n <= MAX_MSG) {
          int from = (int)below((uint32_t)len);
          if (from + n > len) n = len - from;
          memmove(in->octets + pos + n, in->octets + pos, (size_t)(len - pos));
          /* Opening the gap moved the octets from pos on by n, hence the shifted source. From 10
             20 30 40 with pos 1, from 2 and n 2, the gap step gives 10 20 30 20 30 40 and the copy
             gives 10 30 40 20 30 40. A run that starts before pos may reach into the gap, which
             still holds the old octets; source and target then overlap, so memmove is required. */
          memmove(in->octets + pos, in->octets + from + (from >= pos ? n : 0), (size_t)n);
          in->len += n;
        }
        break;
      }
      case 8: {
        int n = 1 + (int)below(16);
        for (int i = 0; i < n && in->len < MAX_MSG; i++) in->octets[in->len++] = (uint8_t)rnd();
        break;
      }
      default:
        if (len > 1) {
          int q = (int)below((uint32_t)len);
          uint8_t t = in->octets[pos];
          in->octets[pos] = in->octets[q];
          in->octets[q] = t;
        }
        break;
    }
  }
}

/* ---- Main --------------------------------------------------------------- */

static Lib libA, libB;
/* inputs is raised before it is compared with dumpInput, so the default 0 matches nothing. shown
   also counts differences that are not printed. */
static unsigned long inputs, differences, shown, showMax = 5, dumpInput;

static void printInput(const Input *in) {
  printf("%s variant %d%s, %d octets:", in->isup ? "isup" : "q931", in->variant,
         in->isup ? "" : (in->intf ? " intf 1" : " intf 0"), in->len);
  for (int i = 0; i < in->len; i++) {
    printf(" %02x", in->octets[i]);
  }
  putchar('\n');
}

static void check(const Input *in) {
  static Result ra, rb;
  run(&libA, in, &ra);
  run(&libB, in, &rb);
  inputs++;
  if (inputs == dumpInput) {
    printf("input %lu: ", inputs);
    printInput(in);
    printResult("A", in, &ra);
    printf("%.*s", (int)capA.len, capA.text);
    printResult("B", in, &rb);
    printf("%.*s", (int)capB.len, capB.text);
  }
  int same = sameResult(in, &ra, &rb) && capA.len == capB.len && capA.overflow == capB.overflow &&
             memcmp(capA.text, capB.text, capA.len) == 0;
  if (same) {
    return;
  }
  differences++;
  if (shown++ >= showMax) {
    return;
  }
  printf("difference %lu (input %lu): ", differences, inputs);
  printInput(in);
  printResult("A", in, &ra);
  printResult("B", in, &rb);
  if (capA.len != capB.len || memcmp(capA.text, capB.text, capA.len) != 0) {
    printLogDiff();
  }
  fflush(stdout);
}

static void usage(void) {
  fprintf(stderr,
          "usage: diff_decode LIB_A LIB_B [-n MUTATIONS] [-s SEED] [-k SHOW] [-d INPUT] [-l]\n");
  exit(2);
}

int main(int argc, char **argv) {
  unsigned long mutations = 1000000;
  uint64_t seed = 23;
  const char *paths[2] = {NULL, NULL};
  int np = 0;
  for (int i = 1; i < argc; i++) {
    /* strchr() also finds the terminating NUL, so a lone "-" would match; the extra test of
       argv[i][1] rules that out. An option without a value falls through to usage(). */
    if (argv[i][0] == '-' && strchr("nskd", argv[i][1]) && argv[i][1] && !argv[i][2] &&
        i + 1 < argc) {
      unsigned long long v = strtoull(argv[i + 1], NULL, 0);
      switch (argv[i][1]) {
        case 'n': mutations = (unsigned long)v; break;
        case 's': seed = v; break;
        case 'k': showMax = (unsigned long)v; break;
        default: dumpInput = (unsigned long)v; break;
      }
      i++;
    } else if (strcmp(argv[i], "-l") == 0) {
      maskLines = 1;
    } else if (np < 2 && argv[i][0] != '-') {
      paths[np++] = argv[i];
    } else {
      usage();
    }
  }
  if (np != 2) {
    usage();
  }
  char ra[PATH_MAX], rb[PATH_MAX];
  /* Resolves symbolic links, so two names for one file are caught; dlopen would hand back the same
     library and it would be compared with itself. */
  if (realpath(paths[0], ra) == NULL || realpath(paths[1], rb) == NULL) {
    fprintf(stderr, "diff_decode: %s\n", strerror(errno));
    return 2;
  }
  if (strcmp(ra, rb) == 0) {
    fprintf(stderr, "diff_decode: give two different files (one path loads once)\n");
    return 2;
  }
  if (outSetUp() != 0) {
    perror("diff_decode: output capture");
    return 2;
  }
  libA = (Lib){.path = ra, .cbs = {logA, textA}, .cap = &capA};
  libB = (Lib){.path = rb, .cbs = {logB, textB}, .cap = &capB};
  libOpen(&libA);
  libOpen(&libB);

  /* Every seed in every variant, a few variants out of range, both
   * interface types, both fill patterns. */
  Input in;
  /* Twelve Q.931 seeds take 24 variants (-1 to 22), 2 interface types and 2 fills, 1152 inputs;
     seven ISUP seeds take 25 variants and 2 fills, 350 inputs. The first mutation is therefore
     input 1503. */
  for (int s = 0; s < N_SEEDS; s++) {
    const int nv = kSeeds[s].isup ? ISUP_VARIANTS : Q931_VARIANTS;
    for (int v = -1; v <= nv; v++) {
      for (int t = 0; t < (kSeeds[s].isup ? 1 : 2); t++) {
        for (int f = 0; f < 2; f++) {
          fromSeed(&in, &kSeeds[s], v, t);
          in.fill = f ? 0xa5 : 0x00;
          check(&in);
        }
      }
    }
  }
  const unsigned long seedInputs = inputs;

  rngState = seed;
  for (unsigned long m = 0; m < mutations; m++) {
    const Seed *s = &kSeeds[below(N_SEEDS)];
    /* For Q.931 one draw in sixteen takes below(24) - 1, which is -1 to 22. The others split
       evenly between variant 0 and a pick from 0 to 21. */
    const int nv = s->isup ? ISUP_VARIANTS : Q931_VARIANTS;
    /* Mostly the common variants, now and then any, rarely one out of range. */
    int v = below(16) == 0 ? (int)below((uint32_t)nv + 2) - 1 : (below(2) ? 0 : (int)below((uint32_t)nv));
    fromSeed(&in, s, v, (int)below(2));
    in.fill = below(4) == 0 ? 0xa5 : 0x00;
    mutate(&in);
    check(&in);
  }

  libClose(&libA);
  libClose(&libB);
  printf("%lu inputs (%lu seed decodes, %lu mutations, seed %llu%s): %lu differences\n", inputs,
         seedInputs, mutations, (unsigned long long)seed,
         maskLines ? ", report line numbers ignored" : "", differences);
  return differences ? 1 : 0;
}
