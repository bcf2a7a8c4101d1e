/* Example host: loads libzep_decoder.so, starts it with two log callbacks
 * and decodes messages given as "protocol:variant:hex" (protocol q931 or
 * isup), one per argument or, without arguments, one per line on standard
 * input. Each message gives one JSON line on standard output with the
 * result record and the log lines the decode caused; the log lines also go
 * to standard error as they come.
 *
 *   zep_host q931:0:08028001050403 isup:0:341206...
 *
 * Written in C, through dlopen, so that it uses the library exactly as any
 * C host would. The services layer writes its error reports (and a start-up
 * trace) on standard output; the host moves them to standard error so that
 * its own standard output carries only the JSON lines. */
#include <ctype.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zep_decoder.h"

/* Runs messages one at a time through a decoder library loaded at run time and turns the results
   into JSON. main() first moves the descriptors, then loads the library, resolves its calls
   through need() and creates the two control blocks that decode_one() reuses from message to
   message. While a decode runs, the log callbacks fill the global lines[] through keep();
   decode_one() resets lineCnt before it and prints the store after it, so two messages must not be
   decoded at once. */
#define MAX_OCTETS 4096

typedef struct zep_api {
  int (*lib_init)(decoder_log_callbacks *);
  int (*lib_deinit)(void);
  InDCb *(*q931_getcb)(void);
  void (*q931_freecb)(InDCb *);
  int (*q931_init)(int, InDCb *);
  int (*q931_decode)(int, const uint8_t *, int, InDCb *, q931_decoded_fields *);
  isup_decoder_cb *(*isup_getcb)(void);
  void (*isup_freecb)(isup_decoder_cb *);
  int (*isup_init)(isup_decoder_cb *);
  int (*isup_decode)(int, const uint8_t *, int, isup_decoder_cb *, isup_decoded_fields *);
} zep_api;

/* Log lines of the current message, kept for its JSON line. */
#define MAX_LINES 64
/* Stream on a duplicate of the original standard output; descriptor 1 itself leads to standard
   error once main() has set up. */
static FILE *json;
static struct {
  int level; /* -1 for a text_fn text */
  char text[512];
} lines[MAX_LINES];
/* Set to 0 at the start of decode_one(), which also discards lines kept during library start-up. */
static int lineCnt;

static void keep(int level, const char *text) {
  if (level < 0)
    fprintf(stderr, "[text] %s", text);
  else
    fprintf(stderr, "[%d] %s", level, text);
  /* Lines beyond 64 reach standard error but not the JSON, and a longer text is cut to 511
     characters there, leaving room for the NUL. */
  if (lineCnt < MAX_LINES) {
    lines[lineCnt].level = level;
    size_t n = strnlen(text, sizeof lines[lineCnt].text - 1);
    memcpy(lines[lineCnt].text, text, n);
    lines[lineCnt].text[n] = '\0';
    lineCnt++;
  }
}

static void host_log(int level, const char *format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  keep(level, line);
}

static void host_text(const char *text) { keep(-1, text); }

static void json_str(const char *s, size_t max) {
  fputc('"', json);
  for (size_t i = 0; i < max && s[i] != '\0'; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\')
      fprintf(json, "\\%c", c);
    else if (c == '\n')
      fputs("\\n", json);
    else if (c < 0x20 || c >= 0x7f)
      fprintf(json, "\\u%04x", c);
    else
      fputc(c, json);
  }
  fputc('"', json);
}

static int parse_hex(const char *hex, uint8_t *out, int max) {
  int n = 0;
  while (*hex != '\0') {
    if (isspace((unsigned char)*hex)) {
      hex++;
      continue;
    }
    /* A digit without a partner fails here, since the NUL or space after it is no hex digit: "08
       01" gives 2 octets, "0 8" gives -1. Input beyond max octets is refused and not cut. */
    if (!isxdigit((unsigned char)hex[0]) || !isxdigit((unsigned char)hex[1]) || n >= max) return -1;
    char pair[3] = {hex[0], hex[1], '\0'};
    out[n++] = (uint8_t)strtol(pair, NULL, 16);
    hex += 2;
  }
  return n;
}

static void *need(void *lib, const char *name) {
  void *sym = dlsym(lib, name);
  if (sym == NULL) {
    fprintf(stderr, "zep_host: %s missing: %s\n", name, dlerror());
    exit(2);
  }
  return sym;
}

static void decode_one(const zep_api *api, InDCb *qcb, isup_decoder_cb *icb, const char *input) {
  char proto[8];
  int variant;
  int used = 0;
  uint8_t octets[MAX_OCTETS];
  lineCnt = 0;
  /* %n is not counted in the return value, so 2 means protocol and variant were read. used stays 0
     unless the second colon matched as well: "q931:0" returns 2 but is refused. The width 7 leaves
     room for the NUL in proto. */
  if (sscanf(input, "%7[a-z0-9]:%d:%n", proto, &variant, &used) != 2 || used == 0) {
    fprintf(json, "{\"input\":");
    json_str(input, strlen(input));
    fprintf(json, ",\"error\":\"expected protocol:variant:hex\"}\n");
    return;
  }
  /* An empty hex part gives length 0, which is no error here and goes on to the decoder. */
  int len = parse_hex(input + used, octets, MAX_OCTETS);
  if (len < 0) {
    fprintf(json, "{\"input\":");
    json_str(input, strlen(input));
    fprintf(json, ",\"error\":\"bad hex\"}\n");
    return;
  }
  if (strcmp(proto, "q931") == 0) {
    q931_decoded_fields f;
    /* Fields the decoder leaves alone then print as 0 or an empty string. */
    memset(&f, 0, sizeof f);
    int type = api->q931_decode(variant, octets, len, qcb, &f);
    fprintf(json, "{\"protocol\":\"q931\",\"variant\":%d,\"msg_type\":%d,\"channel\":%u,\"call_ref\":%u,"
           "\"called_digits\":",
           variant, type, (unsigned)f.channel, (unsigned)f.call_ref);
    json_str(f.called_digits, sizeof f.called_digits);
    fprintf(json, ",\"calling_digits\":");
    json_str(f.calling_digits, sizeof f.calling_digits);
  } else if (strcmp(proto, "isup") == 0) {
    isup_decoded_fields f;
    memset(&f, 0, sizeof f);
    int type = api->isup_decode(variant, octets, len, icb, &f);
    fprintf(json, "{\"protocol\":\"isup\",\"variant\":%d,\"msg_type\":%d,\"cic\":%u,\"called_digits\":",
           variant, type, (unsigned)f.cic);
    json_str(f.called_digits, sizeof f.called_digits);
    fprintf(json, ",\"called_nai\":%u,\"called_npi\":%u,\"called_inn\":%u,\"calling_digits\":",
           (unsigned)f.called_nai, (unsigned)f.called_npi, (unsigned)f.called_inn);
    json_str(f.calling_digits, sizeof f.calling_digits);
    fprintf(json, ",\"calling_screen\":%u,\"calling_pres\":%u,\"calling_nai\":%u,\"calling_npi\":%u,"
           "\"calling_ni\":%u",
           (unsigned)f.calling_screen, (unsigned)f.calling_pres, (unsigned)f.calling_nai,
           (unsigned)f.calling_npi, (unsigned)f.calling_ni);
  } else {
    fprintf(json, "{\"input\":");
    json_str(input, strlen(input));
    fprintf(json, ",\"error\":\"unknown protocol\"}\n");
    return;
  }
  /* Shared end of both protocol branches, which leave the object open; the lines were collected
     while the decoder ran. */
  fprintf(json, ",\"log\":[");
  for (int i = 0; i < lineCnt; i++) {
    if (lines[i].level < 0)
      fprintf(json, "%s{\"text\":", i ? "," : "");
    else
      fprintf(json, "%s{\"level\":%d,\"line\":", i ? "," : "", lines[i].level);
    json_str(lines[i].text, sizeof lines[i].text);
    fputc('}', json);
  }
  fprintf(json, "]}\n");
}

int main(int argc, char **argv) {
  /* Duplicate first, then redirect, and both before dlopen(): in another order the JSON would go
     to standard error or the library's start-up text to standard output. */
  int out = dup(STDOUT_FILENO);
  json = out >= 0 ? fdopen(out, "w") : NULL;
  if (json == NULL || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    perror("zep_host");
    return 2;
  }
  const char *path = getenv("ZEP_DECODER_LIB");
  void *lib = dlopen(path != NULL ? path : "libzep_decoder.so", RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "zep_host: %s\n", dlerror());
    return 2;
  }
  zep_api api;
  *(void **)&api.lib_init = need(lib, "zep_decoder_lib_init");
  *(void **)&api.lib_deinit = need(lib, "zep_decoder_lib_deinit");
  *(void **)&api.q931_getcb = need(lib, "zep_q931_decoder_getcb");
  *(void **)&api.q931_freecb = need(lib, "zep_q931_decoder_freecb");
  *(void **)&api.q931_init = need(lib, "q931_decoder_init");
  *(void **)&api.q931_decode = need(lib, "q931_decode");
  *(void **)&api.isup_getcb = need(lib, "zep_isup_decoder_getcb");
  *(void **)&api.isup_freecb = need(lib, "zep_isup_decoder_freecb");
  *(void **)&api.isup_init = need(lib, "isup_decoder_init");
  *(void **)&api.isup_decode = need(lib, "isup_decode");

  /* Lives in main() until after lib_deinit(), so the pointer stays valid for as long as the
     library runs. */
  decoder_log_callbacks cbs = {host_log, host_text};
  if (api.lib_init(&cbs) != 0) {
    fprintf(stderr, "zep_host: the library did not start\n");
    return 1;
  }
  InDCb *qcb = api.q931_getcb();
  isup_decoder_cb *icb = api.isup_getcb();
  if (qcb == NULL || icb == NULL) return 1;
  api.q931_init(0, qcb);
  api.isup_init(icb);

  if (argc > 1) {
    for (int i = 1; i < argc; i++) decode_one(&api, qcb, icb, argv[i]);
  } else {
    /* Three characters per octet: two digits and a separating space. */
    char line[3 * MAX_OCTETS];
    while (fgets(line, sizeof line, stdin) != NULL) {
      line[strcspn(line, "\r\n")] = '\0';
      if (line[0] == '\0' || line[0] == '#') continue;
      decode_one(&api, qcb, icb, line);
    }
  }
  api.q931_freecb(qcb);
  api.isup_freecb(icb);
  api.lib_deinit();
  /* JSON lines may still sit in the stream's buffer; closing writes them out. */
  fclose(json);
  return 0;
}
