/* The ISUP decoder front end: the circuit identification code off the
 * front of the host's octets, header and body decode, then the message
 * type, the code and, for an IAM, the called and calling numbers into the
 * host's record.
 *
 * No lock is taken: the host serialises ISUP decodes. The control block is
 * not reset between decodes; the header decode resets its own per-decode
 * part and empties the buffer of unrecognised parameters. */
#include "zep_iface.h"

#include <cstdlib>
#include <cstring>

#include "isup/si_db.h"
#include "isup/si_dec.h"
#include "isup/si_fast.h"

/* Slot positions in the IAM body structure, by the layout rule. */
enum {
  IAM_CALLED = 68, /* elmtPres */
  IAM_CALLED_NAI = 72,
  IAM_CALLED_ODD = 76,
  IAM_CALLED_NPI = 80,
  IAM_CALLED_INN = 84,
  IAM_CALLED_DIGITS = 88, /* tknStr */
  IAM_CALLING = 392,
  IAM_CALLING_NAI = 396,
  IAM_CALLING_ODD = 400,
  IAM_CALLING_SCREEN = 404,
  IAM_CALLING_PRES = 408,
  IAM_CALLING_NPI = 412,
  IAM_CALLING_NI = 416,
  IAM_CALLING_DIGITS = 420,
};

/* Cleared, so that a block never initialised frees safely and is known
 * for what it is: only isup_decoder_init points the control at the
 * block's own profile. */
ZEP_API isup_decoder_cb *zep_isup_decoder_getcb(void) {
  return (isup_decoder_cb *)calloc(1, sizeof(isup_decoder_cb));
}

static bool isupInitialised(const isup_decoder_cb *cb) { return cb->msg_ctrl.prof == &cb->profile; }

/* The buffer of unrecognised parameters lives in the block. */
static void isupDropUnrec(isup_decoder_cb *cb) {
  if (cb->msg_ctrl.unrecBuf != NULL) SPutMsg(cb->msg_ctrl.unrecBuf);
  cb->msg_ctrl.unrecBuf = NULL;
}

ZEP_API void zep_isup_decoder_freecb(isup_decoder_cb *cb) {
  if (cb == NULL) return;
  isupDropUnrec(cb);
  free(cb);
}

ZEP_API int isup_decoder_init(isup_decoder_cb *cb) {
  /* The reset forgets the buffer; a second init must not lose it. */
  if (isupInitialised(cb)) isupDropUnrec(cb);
  cb->profile.msgCnt = SI_MSG_CNT;
  cb->profile.evntCnt = 14;
  cb->profile.msgTbl = siMfMsgTbl;
  cb->profile.evntTbl = siMfEvntTbl;
  cb->profile.profParm = 2;
  cb->profile.profFlags = SI_PF_PARTS | SI_PF_TOLER;
  cb->profile.errFn = NULL;
  siMfSetProf(&cb->profile);
  cb->msg_ctrl.prof = &cb->profile;
  cb->msg_ctrl.errFnArg = 0;
  siMfResetCtl(&cb->msg_ctrl);
  ZEP_LOG(ZEP_LOG_INFO, "Successfully initialized ISUP message decoder module \n");
  return 0;
}

/* The two characters of each octet, low half-octet first. */
struct DigitPairs {
  char c[256][2];
};
static constexpr DigitPairs digitPairs() {
  DigitPairs p{};
  const char hex[] = "0123456789ABCDEF";
  for (int o = 0; o < 256; o++) {
    p.c[o][0] = hex[o & 0xF];
    p.c[o][1] = hex[o >> 4];
  }
  return p;
}
static constexpr DigitPairs kDigitPairs = digitPairs();

/* BCD digits to text, low half-octet first; an odd count drops the filler.
 * Never writes more than size characters, terminator included. Takes the
 * slots in place: the extraction would otherwise copy each digits slot. */
static int digitsText(const tknStr *digits, char *text, U32 size, const tknVal8 *oddEven) {
  if (digits->pres != 1) {
    ZEP_LOG(ZEP_LOG_FAIL, "Asked to copy tknStr that is not present!\n");
    return 1;
  }
  if (size == 0) return 0;
  const U32 len = digits->len < sizeof digits->val ? digits->len : (U32)sizeof digits->val;
  /* Whole octets while both characters fit beside the terminator, then
   * the low half of the next one if it still fits. */
  const U32 whole = len < (size - 1) / 2 ? len : (size - 1) / 2;
  for (U32 i = 0; i < whole; i++) memcpy(text + 2 * i, kDigitPairs.c[digits->val[i]], 2);
  U32 n = 2 * whole;
  if (whole < len && n + 1 < size) text[n++] = kDigitPairs.c[digits->val[whole]][0];
  /* The filler is the high half of the last octet: drop it only when it was written. */
  if (n > 0 && n == 2 * len && oddEven->pres == 1 && oddEven->val == 1) n--;
  text[n] = '\0';
  return 0;
}

int copy_tknstr_digits(tknStr digits, char *text, U32 size, tknVal8 oddEven) {
  return digitsText(&digits, text, size, &oddEven);
}

int isup_decoder_prnt_error(siMfMsgCtrl *ctl) {
  return zepPrntError(ctl, "isup_decoder_prnt_error", "siMfCauseDgn", false);
}

static const tknVal8 *isupVal8(const siMfMsgEvnt *m, U32 pos) {
  return (const tknVal8 *)(const void *)(m->octs + pos);
}

static void isupSet(U32 *field, const siMfMsgEvnt *m, U32 pos) {
  const tknVal8 *t = isupVal8(m, pos);
  if (t->pres != 0) *field = t->val;
}

static void isupDigits(char *field, U32 size, const siMfMsgEvnt *m, U32 digitsPos, U32 oddPos) {
  const tknStr *d = (const tknStr *)(const void *)(m->octs + digitsPos);
  if (d->pres != 0) digitsText(d, field, size, isupVal8(m, oddPos));
}

static void isupIam(const siMfMsgEvnt *m, isup_decoded_fields *out) {
  if (((const elmtPres *)(const void *)(m->octs + IAM_CALLED))->pres != 0) {
    isupDigits(out->called_digits, sizeof out->called_digits, m, IAM_CALLED_DIGITS, IAM_CALLED_ODD);
    isupSet(&out->called_npi, m, IAM_CALLED_NPI);
    isupSet(&out->called_nai, m, IAM_CALLED_NAI);
    isupSet(&out->called_inn, m, IAM_CALLED_INN);
  } else {
    ZEP_LOG(ZEP_LOG_MISSING, "No Called Number Information present in IAM!\n");
  }
  if (((const elmtPres *)(const void *)(m->octs + IAM_CALLING))->pres != 0) {
    isupDigits(out->calling_digits, sizeof out->calling_digits, m, IAM_CALLING_DIGITS,
               IAM_CALLING_ODD);
    isupSet(&out->calling_screen, m, IAM_CALLING_SCREEN);
    isupSet(&out->calling_pres, m, IAM_CALLING_PRES);
    isupSet(&out->calling_nai, m, IAM_CALLING_NAI);
    isupSet(&out->calling_npi, m, IAM_CALLING_NPI);
    isupSet(&out->calling_ni, m, IAM_CALLING_NI);
  } else {
    ZEP_LOG(ZEP_LOG_MISSING, "No Calling Number Information present in IAM!\n");
  }
}

static int isupDecodeMsg(int variant, MsgBuf *mBuf, isup_decoder_cb *cb,
                         isup_decoded_fields *out, siMfMsgEvnt &message, siMfPduHdr &pduHdr);

ZEP_API int isup_decode(int variant, const uint8_t *octets, int len, isup_decoder_cb *cb,
                        isup_decoded_fields *out) {
  siMfMsgEvnt message; /* cleared by the body decode as far as the extraction reads it */
  siMfPduHdr pduHdr;
  memset(&pduHdr, 0, sizeof pduHdr);

  if (cb == NULL || out == NULL) return 0;
  if (!isupInitialised(cb)) {
    ZEP_LOG(ZEP_LOG_FAIL, "isup_decode: control block not initialised\n");
    return 0;
  }
  /* Every per-variant table has SI_NUM_VARIANTS entries. */
  if (variant < 0 || variant >= SI_NUM_VARIANTS) {
    ZEP_LOG(ZEP_LOG_FAIL, "isup_decode: invalid protocol variant[%d]\n", variant);
    return 0;
  }

  MsgBuf *mBuf = zepMsgOf(octets, len);
  if (mBuf == NULL) return 0;
  int result = isupDecodeMsg(variant, mBuf, cb, out, message, pduHdr);
  SPutMsg(mBuf);
  return result;
}

/* The circuit identification code off the front of mBuf, header and body
 * decode, then the extraction: the message type, or 0. The caller frees
 * mBuf. */
static int isupDecodeMsg(int variant, MsgBuf *mBuf, isup_decoder_cb *cb,
                         isup_decoded_fields *out, siMfMsgEvnt &message, siMfPduHdr &pduHdr) {
  U8 tmpBuf[2];
  if (SRemPreMsgMult(tmpBuf, 2, mBuf) != SS_OK) {
    ZEP_LOG(ZEP_LOG_FAIL, "Error in extracting CIC value from the message!\n");
    return 0;
  }
  U32 cic = (U32)(U16)(tmpBuf[0] | (tmpBuf[1] << 8));

  siMfMsgCtrl *ctl = &cb->msg_ctrl;
  ctl->mBuf = mBuf;
  ctl->evnt = (U8 *)&pduHdr;
  ctl->curElmt = siMfHdrElmts;
  ctl->chkFlg = 1;
  ctl->storeFlg = 1;
  ctl->variant = (S16)variant;
  ctl->ctlFlags = 4;
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
  /* The parts decoder clears and writes of the body structure what the
   * extraction below reads, an IAM's two number areas, and leaves the
   * rest undefined; only a profile without it leaves the clear to us. */
  static const U16 iamOffs[] = {IAM_CALLED, IAM_CALLING};
  static const siFastReads iamReads = siFastReadsOf(SI_MT_IAM, iamOffs, 2);
  if (!(ctl->prof->profFlags & SI_PF_PARTS)) memset(&message, 0, sizeof message);
  S16 hret = 0;
  S16 ret = siFastDecodeMsg(ctl, message.octs, &iamReads, &hret);
  if (hret != 0) {
    isup_decoder_prnt_error(ctl);
    ZEP_LOG(ZEP_LOG_FAIL, "Decode PDU failed..\n");
    return 0;
  }
  if (ret != 0) {
    ZEP_LOG(ZEP_LOG_FAIL, "Decoding failed with error[%d] for msgType[%d]\n", ret, ctl->msgType);
    isup_decoder_prnt_error(ctl);
    return 0;
  }

  out->msg_type = ctl->msgType;
  out->cic = cic;
  if (ctl->msgType == SI_MT_IAM) isupIam(&message, out);
  return ctl->msgType;
}
