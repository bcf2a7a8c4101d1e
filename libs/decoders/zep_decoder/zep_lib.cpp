/* Library start and shut-down, the host's log callbacks and the decode lock.
 *
 * Loading the library runs nothing: every start is explicit. A start copies
 * the host's callbacks (when given), starts the services layer, and for
 * Q.931 sets up the decode lock. Nothing counts starts. */
#include "zep_iface.h"

#include <cstdarg>
#include <cstdio>

#include "ss/ss_init.h"

decoder_log_callbacks zepLogCb = {NULL, NULL};
SLockRec decode_lock;

void zepCritical(const char *func, int line, const char *text) {
  ZEP_LOG(ZEP_LOG_CRIT, "\nCritical error (%s:%d)\n", func, line);
  if (zepLogCb.text_fn) zepLogCb.text_fn(text);
}

void zepPrntLine(const char *outFmt, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ZEP_LOG(ZEP_LOG_FAIL, outFmt, buf);
}

MsgBuf *zepMsgFailed(MsgBuf *mBuf) {
  if (mBuf == NULL) {
    ZEP_LOG(ZEP_LOG_FAIL, "mbuf allocation failed \n");
    return NULL;
  }
  ZEP_LOG(ZEP_LOG_FAIL, "SAddPstMsgMult failed \n");
  SPutMsg(mBuf);
  return NULL;
}

static S16 zepStart(decoder_log_callbacks *callbacks, bool q931) {
  if (callbacks != NULL) zepLogCb = *callbacks;
  S16 ret = SInit();
  if (q931 && SInitLock(&decode_lock, LOCK_MUTEX) != SS_OK)
    zepCritical("zep_decoder_lib_init", 88, "Failed to init mutex\n");
  if (ret == SS_OK)
    ZEP_LOG(ZEP_LOG_INFO, "Successfully initialized decoder library \n");
  else
    ZEP_LOG(ZEP_LOG_FAIL, "Initialized of decoder library failed\n");
  return ret;
}

ZEP_API int zep_decoder_lib_init(decoder_log_callbacks *callbacks) {
  return zepStart(callbacks, true);
}

ZEP_API int zep_isup_decoder_lib_init(decoder_log_callbacks *callbacks) {
  return zepStart(callbacks, false);
}

ZEP_API int zep_decoder_lib_deinit(void) {
  if (SShutdown() == SS_OK)
    ZEP_LOG(ZEP_LOG_INFO, "Successfully shut-down zep_decoder library \n");
  else
    ZEP_LOG(ZEP_LOG_FAIL, "Failed to shutdown zep_decoder library\n");
  return 0;
}

ZEP_API int zep_isup_decoder_lib_deinit(void) {
  if (SShutdown() == SS_OK)
    ZEP_LOG(ZEP_LOG_INFO, "Successfully shut-down zep_isup_decoder library \n");
  else
    ZEP_LOG(ZEP_LOG_FAIL, "Failed to shutdown zep_isup_decoder library\n");
  return 0;
}

/* The decoder interface registers nothing with the services layer. */
S16 SAppInit(void) { return SS_OK; }
