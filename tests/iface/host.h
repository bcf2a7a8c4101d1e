/* The C host of the interface tests. */
#ifndef TEST_IFACE_HOST_H
#define TEST_IFACE_HOST_H

#include "zep_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_MAX_LINES 256
#define HOST_LINE_LEN 2400
#define HOST_TEXT (-1) /* level given to a text_fn call */

typedef struct host_line {
  int level;
  char text[HOST_LINE_LEN];
} host_line;

decoder_log_callbacks *host_callbacks(void);
decoder_log_callbacks *host_text_only(void);
void host_clear(void);
int host_count(void);
const host_line *host_get(int i);

#ifdef __cplusplus
}
#endif

#endif
