/* Internal state shared by the decoder interface's modules: the host's log
 * callbacks, the Q.931 decode lock, the control blocks and the log levels. */
#ifndef ZEP_IFACE_H
#define ZEP_IFACE_H

#include "zep_decoder.h"
#include "ss/ss_lock.h"
#include "ss/ss_msg.h"
#include "q931/mf.h"
#include "isup/si.h"

#define ZEP_LOG_MISSING 1
#define ZEP_LOG_INFO 3
#define ZEP_LOG_FAIL 5
#define ZEP_LOG_CRIT 6

/* The host's callbacks as the last start with a record gave them. */
extern decoder_log_callbacks zepLogCb;
/* Serialises Q.931 decodes; set up by zep_decoder_lib_init only. */
extern SLockRec decode_lock;

/* Every log call reads the pointer at the moment of the call. */
#define ZEP_LOG(level, ...)                            \
  do {                                                 \
    if (zepLogCb.log_fn) zepLogCb.log_fn((level), __VA_ARGS__); \
  } while (0)

/* A failed lock operation: the critical line, then the fixed text. */
void zepCritical(const char *func, int line, const char *text);

struct InDCb {
  U16 intf_type;
  mfProfile profile;
  mfMsgCtrl msg_ctrl;
};

struct isup_decoder_cb {
  siMfProfile profile;
  siMfMsgCtrl msg_ctrl;
};

/* zepMsgOf once ssGetMsgOf answered other than SS_OK with mBuf (NULL when
 * no message was made): the log line, the message freed; NULL. */
MsgBuf *zepMsgFailed(MsgBuf *mBuf);

/* A decode's message: region 0, pool 0, holding the host's octets; NULL
 * (with its log line) when it cannot be made. A count above 32767 is
 * refused like a failed append. */
static inline MsgBuf *zepMsgOf(const U8 *octets, int len) {
  MsgBuf *mBuf = NULL;
  if (SS_LIKELY(ssGetMsgOf(octets, len, &mBuf) == SS_OK)) return mBuf;
  return zepMsgFailed(mBuf);
}

void hex_dump_octets(const U8 *octets, U32 count, char *text, U32 size);
int q931_decoder_prnt_error(mfMsgCtrl *ctl);
int isup_decoder_prnt_error(siMfMsgCtrl *ctl);
int copy_tknstr_digits(tknStr digits, char *text, U32 size, tknVal8 oddEven);

/* One line of an error printout, formatted into 1024 characters and passed
 * to log_fn at level 5 with outFmt ("%s\n", or " %s\n"). */
void zepPrntLine(const char *outFmt, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* The codec error printout, the same for both codecs but for the function
 * name, the cause record's name and the blank before the dgnVal.pres line. */
template <class Ctl>
int zepPrntError(const Ctl *ctl, const char *fn, const char *cause, bool dgnBlank) {
  if (!zepLogCb.log_fn) return 0;
  zepPrntLine("%s\n", "\n%s: errCnt  0x%02x,   mandCnt:  0x%02x\n", fn, (int)(S8)ctl->errCnt,
              ctl->mandCnt);
  zepPrntLine("%s\n", "%s: msgType 0x%02x,   msgIdx:   0x%02x\n", fn, ctl->msgType, ctl->msgIdx);
  zepPrntLine("%s\n", "%s: octIdx: 0x%02x\n", fn, ctl->octIdx);
  for (const auto &e : ctl->errEnt) {
    const auto &c = e.causeDgn;
    zepPrntLine("%s\n", "%s: elmtId: 0x%02x,   elmtIdx:  0x%02x\n", fn, e.elmtId, e.elmtIdx);
    zepPrntLine("%s\n", "%s: tknId:    ??,   tknIdx:   0x%02x\n", fn, e.tknIdx);
    zepPrntLine("%s\n", "%s: %s.eh.pres:       0x%02x\n", fn, cause, c.eh.pres);
    if (c.eh.pres == 0) continue;
    zepPrntLine("%s\n", "%s: %s.causeVal.pres: 0x%02x\n", fn, cause, c.causeVal.pres);
    if (c.causeVal.pres != 0)
      zepPrntLine("%s\n", "%s: %s.causeVal.val:  0x%02x\n", fn, cause, c.causeVal.val);
    zepPrntLine(dgnBlank ? " %s\n" : "%s\n", "%s: %s.dgnVal.pres:   0x%02x\n", fn, cause,
                c.dgnVal.pres);
    if (c.dgnVal.pres != 0) {
      zepPrntLine("%s\n", "%s: %s.dgnVal.len:    0x%02x\n", fn, cause, c.dgnVal.len);
      zepPrntLine("%s\n", "%s: %s.dgnVal.val[0]: 0x%02x\n", fn, cause, c.dgnVal.val[0]);
    }
  }
  return 0;
}

#endif /* ZEP_IFACE_H */
