/* libzep_decoder: the host's interface.
 *
 * Decodes one ISDN layer-3 (Q.931 and its variants) or SS7 ISUP message at a
 * time and returns its message type with a small record of decoded fields.
 *
 * Calling order: one start function (zep_decoder_lib_init, or
 * zep_isup_decoder_lib_init for an ISUP-only host) before anything else; then
 * get a control block per decoder, initialise it once, decode any number of
 * messages, free the block; the matching shut-down function last.
 *
 * What the host must serialise itself:
 *  - the start and shut-down functions: from one thread, never while a
 *    decode runs;
 *  - ISUP decodes: the ISUP codec keeps per-decode state process-wide and
 *    isup_decode takes no lock, so no two isup_decode calls may overlap
 *    anywhere in the process, whatever control blocks they use;
 *  - Q.931 decodes are serialised by the library after zep_decoder_lib_init
 *    (not after zep_isup_decoder_lib_init alone: then they are not, and each
 *    decode logs that it could not take the lock);
 *  - q931_decoder_init and isup_decoder_init set their codec's process-wide
 *    state too and take no lock: neither may overlap a decode or an init of
 *    its codec, so a host initialises its blocks before it decodes from
 *    several threads, or serialises the calls;
 *  - one control block is never used by two decodes at once.
 *
 * The host clears a result record before each decode; fields the message
 * does not carry are left as they were. */
#ifndef ZEP_DECODER_H
#define ZEP_DECODER_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZEP_DECODER_API __attribute__((visibility("default")))
#else
#define ZEP_DECODER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Log callbacks. log_fn receives a level (1 missing ISUP number, 3 success
 * and information, 5 failures, 6 critical conditions and two notices) and a
 * printf format with its arguments, unformatted. text_fn receives only
 * "Failed to init mutex\n", "Failed to get mutex\n" and
 * "Failed to release mutex\n". Either may be NULL to silence its channel. */
typedef struct decoder_log_callbacks {
  void (*log_fn)(int level, const char *format, ...);
  void (*text_fn)(const char *text);
} decoder_log_callbacks;

#define ZEP_Q931_CALLED_DIGITS_LEN 25
#define ZEP_Q931_CALLING_DIGITS_LEN 32

/* Q.931 result. The digit fields hold IA5 digits and are NOT terminated when
 * full: read them with strnlen(field, sizeof field). */
typedef struct q931_decoded_fields {
  uint32_t channel;  /* B-channel */
  uint32_t call_ref; /* call reference value; 51 when the message carried 0 */
  char called_digits[ZEP_Q931_CALLED_DIGITS_LEN];
  char calling_digits[ZEP_Q931_CALLING_DIGITS_LEN];
} q931_decoded_fields;

#define ZEP_ISUP_CALLED_DIGITS_LEN 36
#define ZEP_ISUP_CALLING_DIGITS_LEN 28

/* ISUP result. The digit fields are always terminated text. */
typedef struct isup_decoded_fields {
  uint32_t msg_type;
  uint32_t cic; /* circuit identification code */
  char called_digits[ZEP_ISUP_CALLED_DIGITS_LEN];
  uint32_t called_nai;
  uint32_t called_npi;
  uint32_t called_inn;
  char calling_digits[ZEP_ISUP_CALLING_DIGITS_LEN];
  uint32_t calling_screen;
  uint32_t calling_pres;
  uint32_t calling_nai;
  uint32_t calling_npi;
  uint32_t calling_ni;
} isup_decoded_fields;

/* Opaque control blocks: one per decoder, from the library's get function
 * to its free function, owned by the host in between and never touched by
 * the host itself. */
typedef struct InDCb InDCb;
typedef struct isup_decoder_cb isup_decoder_cb;

/* Start and shut-down. The start functions return 0 on success, 1 when the
 * services layer failed to start; a start copies a non-NULL callbacks record.
 * The shut-down functions always return 0. */
ZEP_DECODER_API int zep_decoder_lib_init(decoder_log_callbacks *callbacks);
ZEP_DECODER_API int zep_isup_decoder_lib_init(decoder_log_callbacks *callbacks);
ZEP_DECODER_API int zep_decoder_lib_deinit(void);
ZEP_DECODER_API int zep_isup_decoder_lib_deinit(void);

/* Q.931. A Q.931 block holds nothing between decodes that needs freeing:
 * each decode sets up its decoder state afresh. */
/* A new, cleared block (NULL when the heap is exhausted); it decodes and
 * frees as it is, though the calling order initialises it first. */
ZEP_DECODER_API InDCb *zep_q931_decoder_getcb(void);
/* Returns the block to the heap, in any state; NULL is ignored. */
ZEP_DECODER_API void zep_q931_decoder_freecb(InDCb *cb);
/* Takes interface type 0 or 1 and returns 0; any other type returns 1 and
 * leaves the block as it was. */
ZEP_DECODER_API int q931_decoder_init(int intf_type, InDCb *cb);
/* Takes a variant 0..21 and 1..32767 octets from the protocol discriminator
 * on; returns the message type, or 0 when the message was not decoded. A
 * failed decode leaves the block ready for the next one. */
ZEP_DECODER_API int q931_decode(int variant, const uint8_t *octets, int len, InDCb *cb,
                                q931_decoded_fields *out);

/* ISUP. An ISUP block carries its decoder state from decode to decode,
 * and with it a buffer of the last decode's unrecognised parameters
 * (unrecBuf), which belongs to the block: the library makes it, empties it
 * at the start of each decode and releases it when the block is freed or
 * initialised again; the host never touches it. */
/* A new, cleared block (NULL when the heap is exhausted), not yet
 * initialised: isup_decode refuses it until isup_decoder_init, and it
 * frees safely as it is. */
ZEP_DECODER_API isup_decoder_cb *zep_isup_decoder_getcb(void);
/* Releases the block's unrecBuf and returns the block to the heap, in any
 * state; NULL is ignored. */
ZEP_DECODER_API void zep_isup_decoder_freecb(isup_decoder_cb *cb);
/* Makes the block ready to decode; returns 0. Again on a block in use, it
 * starts it afresh and releases its unrecBuf. */
ZEP_DECODER_API int isup_decoder_init(isup_decoder_cb *cb);
/* Takes a variant 0..22 and 1..32767 octets: the circuit identification
 * code (two octets, low first), then the message from its message type on.
 * Returns the message type, or 0 when the message was not decoded. A block
 * that was never initialised is refused (level 5,
 * "isup_decode: control block not initialised\n") and stays as it was; a
 * failed decode leaves the block ready for the next one. */
ZEP_DECODER_API int isup_decode(int variant, const uint8_t *octets, int len, isup_decoder_cb *cb,
                                isup_decoded_fields *out);

/* System services offered to the host; they need a completed start. */
typedef struct MsgBuf MsgBuf;
ZEP_DECODER_API int16_t SGetMsg(uint8_t region, uint8_t pool, MsgBuf **mBuf);
ZEP_DECODER_API int16_t SPutMsg(MsgBuf *mBuf);
ZEP_DECODER_API int16_t SGetSBuf(uint8_t region, uint8_t pool, uint8_t **buf, uint32_t size);
ZEP_DECODER_API int16_t SPutSBuf(uint8_t region, uint8_t pool, uint8_t *buf, uint32_t size);
ZEP_DECODER_API uint16_t SFndProcId(void);
ZEP_DECODER_API void SSetProcId(uint16_t procId);
ZEP_DECODER_API int16_t SGetEntInst(uint8_t *ent, uint8_t *inst);
ZEP_DECODER_API int16_t SSetEntInst(uint8_t ent, uint8_t inst);
ZEP_DECODER_API int16_t SRegInfoShow(uint8_t region, uint32_t *availMem);

/* Local date and time: month, day, year - 1900, hour, minute, second, tenths. */
typedef struct DateTimeRec DateTimeRec;
ZEP_DECODER_API int16_t SGetDateTime(DateTimeRec *dt);

#ifdef __cplusplus
}
#endif

#endif /* ZEP_DECODER_H */
