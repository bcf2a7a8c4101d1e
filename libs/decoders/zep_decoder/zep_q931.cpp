/* The Q.931 decoder front end: one message from the host's octets into a
 * message buffer, header and body decode under decode_lock, then the
 * channel, call reference and digits into the host's record.
 *
 * The codec keeps its per-decode state process-wide, so the lock is held
 * from the profile rewrite until the body decode ends; extraction and the
 * body-failure printout read only this call's structures. */
#include "zep_iface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q931/mf_db.h"
#include "q931/mf_dec.h"

/* Slot positions in the body structure, by the layout rule. */
enum {
  SETUP_INFO_CHAN_SEL = 296, /* tknVal8 */
  SETUP_CHAN_NUM = 332,      /* tknStr32 */
  SETUP_CALLING_DIGITS = 4528,
  SETUP_CALLED_DIGITS = 4672,
  INFO_CALLED_DIGITS = 1212,
  FIRST_CHAN_NUM = 40,       /* ALERTING, CALL PROCEEDING, SETUP ACKNOWLEDGE */
  PROGRESS_CHAN_NUM = 664,
};

/* The slots the extraction reads, of whichever message: the walk writes the
 * areas of the elements it meets and reads nothing it has not written, so
 * these alone are cleared before it runs, and of each only what the
 * extraction reads before the decoder has written it: presence, length
 * and the first octet (a string's octets beyond it are read only up to a
 * length the decoder wrote with them). */
static const U32 q931Read[] = {
    SETUP_INFO_CHAN_SEL, SETUP_CHAN_NUM, SETUP_CALLING_DIGITS, SETUP_CALLED_DIGITS,
    INFO_CALLED_DIGITS,  FIRST_CHAN_NUM, PROGRESS_CHAN_NUM,
};
/* One store's worth: a string slot's presence, length, reserved octets
 * and first value octets, or a whole one-octet value slot. */
#define Q931_READ_SIZE 8
static_assert(offsetof(tknStr32, len) == 1 && offsetof(tknStr32, val) < Q931_READ_SIZE &&
                  sizeof(tknVal8) <= Q931_READ_SIZE && offsetof(tknStr, val) + 2 <= Q931_READ_SIZE,
              "the cleared head of a slot");

#define Q931_HBUF_SIZE 2048
#define Q931_CALL_REF_DEFAULT 51

static const tknStr32 *q931Str32(const mfMsgEvnt *m, U32 pos) {
  return (const tknStr32 *)(const void *)(m->oct + pos);
}

/* Zero-filled, so that the first reset finds no buffer of unrecognised
 * elements to give back. */
ZEP_API InDCb *zep_q931_decoder_getcb(void) { return (InDCb *)calloc(1, sizeof(InDCb)); }

ZEP_API void zep_q931_decoder_freecb(InDCb *cb) {
  if (cb != NULL) mfFreeUnrec(&cb->msg_ctrl);
  free(cb);
}

static void q931FillProfile(InDCb *cb, U32 flags) {
  cb->profile.msgCnt = MF_MSG_CNT;
  cb->profile.evntCnt = 14;
  cb->profile.msgTbl = mfMsgTbl;
  cb->profile.evntTbl = mfEvntTbl;
  cb->profile.profParm = 2;
  cb->profile.profFlags = flags;
  cb->profile.errFn = NULL;
}

ZEP_API int q931_decoder_init(int intf_type, InDCb *cb) {
  if (intf_type != 0 && intf_type != 1) {
    ZEP_LOG(ZEP_LOG_FAIL, "q931_decoder_init failed with invalid interface type value[%d]\n",
            intf_type);
    return 1;
  }
  cb->intf_type = (U16)intf_type;
  q931FillProfile(cb, MF_PF_ORDER | MF_PF_TOLER);
  mfSetProf(&cb->profile);
  cb->msg_ctrl.prof = &cb->profile;
  cb->msg_ctrl.errFnArg = 0;
  mfFreeUnrec(&cb->msg_ctrl);
  mfResetCtl(&cb->msg_ctrl);
  ZEP_LOG(ZEP_LOG_INFO, "Successfully initialized ISDN/Q931 message decoder module \n");
  return 0;
}

void hex_dump_octets(const U8 *octets, U32 count, char *text, U32 size) {
  /* 64-bit sum: a large count must not wrap past the size test. */
  if (count == 0 || (uint64_t)size < 3 * (uint64_t)count + 2) return;
  char *p = text;
  *p++ = '[';
  static const char hex[] = "0123456789abcdef";
  for (U32 i = 0; i < count; i++) {
    *p++ = hex[octets[i] >> 4];
    *p++ = hex[octets[i] & 0xF];
    *p++ = ' ';
  }
  p[-1] = ']';
  *p = '\0';
}

/* The digits rule: a bounded copy up to the first zero octet, the rest of
 * the count zero-filled, no terminator added. Eight octets a step while
 * none of them is zero; a last step of fewer is read whole from the slot
 * (its 32 value octets hold every step) with the octets beyond the count
 * masked off, so that no octet the decoder has not written decides
 * anything. Every octet written lies within the count. In line: a call
 * costs about what the copy of a short number does. */
__attribute__((always_inline)) static inline void q931CopyDigits(char *field, U32 fieldSize,
                                                                 const tknStr32 *s) {
  if (s->pres == 0) return;
  U32 n = s->len < fieldSize ? s->len : fieldSize;
  if (n > sizeof s->val) n = sizeof s->val;
  U32 i = 0;
  const uint64_t ones = 0x0101010101010101ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, s->val + i, sizeof w);
    if ((w - ones) & ~w & (ones << 7)) break; /* a zero octet among them */
    memcpy(field + i, &w, sizeof w);
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static_assert(sizeof s->val % 8 == 0, "whole steps in the slot");
  if (i < n && n - i < 8) {
    U32 r = n - i;
    uint64_t w;
    memcpy(&w, s->val + i, sizeof w);
    w &= ~0ull >> (64 - 8 * r);
    /* The octets masked off are zero: the lowest flag marks the first
     * zero octet (a false flag only ever sits above a true one), from
     * which on the octets become zero. */
    const uint64_t z = (w - ones) & ~w & (ones << 7);
    w &= ((z & (0 - z)) >> 7) - 1;
    char *d = field + i;
    if (r & 4) {
      const uint32_t v = (uint32_t)w;
      memcpy(d, &v, sizeof v);
      d += 4;
      w >>= 32;
    }
    if (r & 2) {
      const uint16_t v = (uint16_t)w;
      memcpy(d, &v, sizeof v);
      d += 2;
      w >>= 16;
    }
    if (r & 1) *d = (char)w;
    return;
  }
#endif
  for (; i < n && s->val[i] != 0; i++) field[i] = (char)s->val[i];
  for (; i < n; i++) field[i] = 0;
}

int q931_decoder_prnt_error(mfMsgCtrl *ctl) {
  return zepPrntError(ctl, "q931_decoder_prnt_error", "mfCauseDgn", true);
}

static void q931Unlock(int line) {
  if (ssUnlockIn(&decode_lock) != SS_OK) zepCritical("q931_decode", line, "Failed to release mutex\n");
}

/* Channel rule A (SETUP). */
static void q931ChannelA(const mfMsgEvnt *m, q931_decoded_fields *out) {
  const tknStr32 *num = q931Str32(m, SETUP_CHAN_NUM);
  const tknVal8 *sel = (const tknVal8 *)(const void *)(m->oct + SETUP_INFO_CHAN_SEL);
  if (num->len == 1) {
    out->channel = num->val[0];
  } else if (sel->pres == 1) {
    out->channel = sel->val;
    ZEP_LOG(ZEP_LOG_CRIT, " GOT channel from infochannel i.e. %d \n", sel->val);
  }
  if (out->channel == 0)
    ZEP_LOG(ZEP_LOG_FAIL, "Incorrect channel ID[%d] decoded of length[%d]\n", num->val[0],
            num->len);
}

/* Channel rule B (ALERTING, CALL PROCEEDING, SETUP ACKNOWLEDGE, PROGRESS). */
static void q931ChannelB(const mfMsgEvnt *m, U32 pos, q931_decoded_fields *out) {
  const tknStr32 *num = q931Str32(m, pos);
  if (num->len == 1) out->channel = num->val[0];
}

static void q931CallRef(const mfPduHdr *hdr, q931_decoded_fields *out) {
  const tknStr *cr = &hdr->crVal;
  if (cr->len == 2)
    out->call_ref = ((U32)(cr->val[0] & 0x7F) << 8) | cr->val[1];
  else
    out->call_ref = cr->val[0] & 0x7F;
  if (out->call_ref == 0) {
    ZEP_LOG(ZEP_LOG_CRIT, "Call Reference can not be zero thus setting it to default value \n");
    out->call_ref = Q931_CALL_REF_DEFAULT;
  }
}

static int q931DecodeMsg(int variant, const uint8_t *octets, int len, MsgBuf *mBuf, InDCb *cb,
                         q931_decoded_fields *out, mfMsgEvnt &message, mfPduHdr &pduHdr);

ZEP_API int q931_decode(int variant, const uint8_t *octets, int len, InDCb *cb,
                        q931_decoded_fields *out) {
  mfMsgEvnt message; /* the slots of q931Read cleared before the body decode */
  mfPduHdr pduHdr;   /* of it the extraction reads only the call reference */
  memset(&pduHdr.crVal, 0, Q931_READ_SIZE);

  if (cb == NULL) {
    ZEP_LOG(ZEP_LOG_INFO, "Invalid InDCb\n");
    return 0;
  }
  if (out == NULL) {
    ZEP_LOG(ZEP_LOG_FAIL, "Invalid interface pointer \n");
    return 0;
  }
  /* Every per-variant table has MF_NUM_VARIANTS entries. */
  if (variant < 0 || variant >= MF_NUM_VARIANTS) {
    ZEP_LOG(ZEP_LOG_FAIL, "q931_decode: invalid protocol variant[%d]\n", variant);
    return 0;
  }

  MsgBuf *mBuf = zepMsgOf(octets, len);
  if (mBuf == NULL) return 0;
  int result = q931DecodeMsg(variant, octets, len, mBuf, cb, out, message, pduHdr);
  SPutMsg(mBuf);
  return result;
}

/* Header and body decode of the message in mBuf under decode_lock, then the
 * extraction: the message type, or 0. The caller frees mBuf. */
static int q931DecodeMsg(int variant, const uint8_t *octets, int len, MsgBuf *mBuf, InDCb *cb,
                         q931_decoded_fields *out, mfMsgEvnt &message, mfPduHdr &pduHdr) {
  if (ssLockIn(&decode_lock) != SS_OK) zepCritical("q931_decode", 289, "Failed to get mutex\n");

  q931FillProfile(cb, MF_PF_TOLER);
  mfMsgCtrl *ctl = &cb->msg_ctrl;
  /* The header decode's own reset is done here with the control's: the
   * set-up below writes none of its fields. */
  mfResetForDec(ctl, &cb->profile, 0);
  ctl->mBuf = mBuf;
  ctl->evnt = (U8 *)&pduHdr;
  ctl->curElmt = mfHdrElmts;
  ctl->chkFlg = 0;
  ctl->storeFlg = 1;
  ctl->variant = (S16)variant;
  ctl->ctlFlags = MF_CTL_NOCTX;
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
  S16 ret = (S16)mfDecodeHdrAfterReset(ctl);
  if (ret != 0) {
    ZEP_LOG(ZEP_LOG_FAIL, "Decode PDU Hdr failed..ret[%d]\n", ret);
    q931_decoder_prnt_error(ctl);
    q931Unlock(314);
    return 0;
  }
  if (ctl->msgType == MF_NONE) {
    char hbuf[Q931_HBUF_SIZE];
    memset(hbuf, 0, sizeof hbuf);
    hex_dump_octets(octets, (U32)len, hbuf, sizeof hbuf);
    ZEP_LOG(ZEP_LOG_INFO, "Data Received: \n %d\n%s\nwith unknown message type %d\n", len, hbuf,
            MF_NONE);
    ZEP_LOG(ZEP_LOG_INFO, "Printing MBUF: \n");
    SDumpMsg(mBuf, 0, 0);
    q931Unlock(330);
    return 0;
  }

#pragma GCC unroll 8
  for (U32 pos : q931Read) memset(message.oct + pos, 0, Q931_READ_SIZE);
  ctl->evnt = message.oct;
  ctl->hdrsUnread = 1; /* the extraction reads slots, no area header */
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
  ret = (S16)mfDecodeBody(ctl);
  q931Unlock(338);
  if (!mfDecOk((U16)ret)) {
    ZEP_LOG(ZEP_LOG_FAIL, "ISDN Message[%d] Decoding failed with ret[%d]\n", ctl->msgType, ret);
    q931_decoder_prnt_error(ctl);
    return 0;
  }

  switch (ctl->msgType) {
  case MF_MT_SETUP:
    q931ChannelA(&message, out);
    q931CopyDigits(out->called_digits, sizeof out->called_digits,
                   q931Str32(&message, SETUP_CALLED_DIGITS));
    q931CopyDigits(out->calling_digits, sizeof out->calling_digits,
                   q931Str32(&message, SETUP_CALLING_DIGITS));
    break;
  case MF_MT_INFO:
    q931CopyDigits(out->called_digits, sizeof out->called_digits,
                   q931Str32(&message, INFO_CALLED_DIGITS));
    break;
  case MF_MT_ALERT:
  case MF_MT_CALLPROC:
  case MF_MT_SETUPACK:
    q931ChannelB(&message, FIRST_CHAN_NUM, out);
    break;
  case MF_MT_PROGRESS:
    q931ChannelB(&message, PROGRESS_CHAN_NUM, out);
    break;
  default:
    break;
  }
  q931CallRef(&pduHdr, out);
  return ctl->msgType;
}
