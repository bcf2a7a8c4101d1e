/* A C host for the interface tests: it uses only the public header, and
 * keeps every log line and text the library hands its two callbacks. */
#include "host.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static host_line lines[HOST_MAX_LINES];
static int count;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void keep(int level, const char *text) {
  pthread_mutex_lock(&lock);
  if (count < HOST_MAX_LINES) {
    lines[count].level = level;
    snprintf(lines[count].text, sizeof lines[count].text, "%s", text);
    count++;
  }
  pthread_mutex_unlock(&lock);
}

static void host_log(int level, const char *format, ...) {
  char buf[HOST_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  keep(level, buf);
}

static void host_text(const char *text) { keep(HOST_TEXT, text); }

static decoder_log_callbacks both = {host_log, host_text};
static decoder_log_callbacks textOnly = {NULL, host_text};

decoder_log_callbacks *host_callbacks(void) { return &both; }
decoder_log_callbacks *host_text_only(void) { return &textOnly; }

void host_clear(void) { count = 0; }
int host_count(void) { return count; }
const host_line *host_get(int i) { return i >= 0 && i < count ? &lines[i] : NULL; }
