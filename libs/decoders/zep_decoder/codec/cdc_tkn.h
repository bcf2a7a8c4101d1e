/* Event-structure slot types and the slot-size rule, shared by both codecs
 * and both front ends.
 *
 * An event structure is laid out by walking an element list of a database:
 * per element a 4-octet elmtPres header, then (unless the element has no
 * contents) one slot per token, sized by the token's type. The layout is a
 * contract between the codecs, their encoders and every reader of the
 * structures; the rule below is the only place that states it. */
#ifndef CDC_TKN_H
#define CDC_TKN_H

#include "ss/ss_types.h"

/* pres values of headers and slots. */
#define NOTPRSNT 0
#define PRSNT_NODEF 1
#define PRSNT_DEF 2

typedef struct ElmtHdr {
  U8 pres;
  U8 spare[3];
} ElmtHdr;
typedef ElmtHdr elmtPres;

typedef struct TknU8 {
  U8 pres;
  U8 val;
  U8 spare[2];
} TknU8;
typedef TknU8 tknVal8;

typedef struct TknU16 {
  U8 pres;
  U8 spare;
  U16 val;
} TknU16;
typedef TknU16 tknVal16;

typedef struct TknU32 {
  U8 pres;
  U8 spare[3];
  U32 val;
} TknU32;
typedef TknU32 tknVal32;

#define MF_STR_MAX 132
#define MF_STR22_MAX 22
#define MF_STR32_MAX 32
#define MF_STR255_MAX 255

typedef struct TknStr {
  U8 pres;
  U8 len;
  U8 spare[2];
  U8 val[132];
} TknStr;
typedef TknStr tknStr;

typedef struct TknStr22 {
  U8 pres;
  U8 len;
  U8 spare[2];
  U8 val[24];
} TknStr22;
typedef TknStr22 tknStr22;

typedef struct TknStr32 {
  U8 pres;
  U8 len;
  U8 spare[2];
  U8 val[32];
} TknStr32;
typedef TknStr32 tknStr32;

typedef struct TknStr255 {
  U8 pres;
  U8 len;
  U8 spare[2];
  U8 val[256];
} TknStr255;
typedef TknStr255 tknStr255;

#ifdef __cplusplus
static_assert(sizeof(elmtPres) == 4, "element header is 4 octets");
static_assert(sizeof(tknVal8) == 4 && sizeof(tknVal16) == 4 && sizeof(tknVal32) == 8,
              "value slots are 4, 4 and 8 octets");
static_assert(offsetof(TknU16, val) == 2 && offsetof(TknU32, val) == 4, "value offsets");
static_assert(sizeof(tknStr) == 136 && sizeof(tknStr22) == 28 && sizeof(tknStr32) == 36 &&
                  sizeof(tknStr255) == 260,
              "string slots are 136, 28, 36 and 260 octets");
static_assert(offsetof(TknStr, val) == 4, "string octets follow pres, len and 2 reserved");
#endif

/* Token types. Both databases number them alike; each codec gives them
 * names of its own (MF_TT_*, SI_TT_*) that are checked against these. */
#define CDC_TT_INT 1     /* tknMax octets, first least significant */
#define CDC_TT_INTCHK 2  /* as 1, with the allowed-value check */
#define CDC_TT_BITS 3    /* bit field */
#define CDC_TT_ENUM 4    /* bit field with a value list */
#define CDC_TT_U16 5     /* 16 bits */
#define CDC_TT_RSV6 6    /* reserved: no slot */
#define CDC_TT_U16X3 7   /* 16 bits over 3 octets */
#define CDC_TT_U32 8     /* 32 bits */
#define CDC_TT_RSV9 9    /* reserved: no slot */
#define CDC_TT_STR 10    /* octet string, slot of 132 */
#define CDC_TT_IA5 11    /* IA5 string, slot of 132 */
#define CDC_TT_U24 12    /* 24 or 32 bits from a variable count of octets */
#define CDC_TT_RSV13 13  /* reserved: a 4-octet slot, no decoder */
#define CDC_TT_STR255 14 /* octet string, slot of 255 */
#define CDC_TT_STR22 15  /* octet string, slot of 22 */
#define CDC_TT_IA5_22 16 /* IA5 string, slot of 22 */
#define CDC_TT_STR32 17  /* octet string, slot of 32 */

#ifdef __cplusplus
/* String capacity of a token type; 0 for the types that are not strings. */
constexpr U16 cdcStrCap(U8 type) {
  return (type == CDC_TT_STR || type == CDC_TT_IA5) ? MF_STR_MAX
         : (type == CDC_TT_STR22 || type == CDC_TT_IA5_22) ? MF_STR22_MAX
         : type == CDC_TT_STR32 ? MF_STR32_MAX
         : type == CDC_TT_STR255 ? MF_STR255_MAX
                                 : 0;
}
constexpr bool cdcIsStr(U8 type) { return cdcStrCap(type) != 0; }

/* The slot-size rule: octets of a token's slot, 0 for the types without a
 * slot (and for integers of another count than 2, 3 or 4 octets). */
constexpr U16 cdcSlotSize(U8 type, U16 tknMax) {
  return (type == CDC_TT_BITS || type == CDC_TT_ENUM || type == CDC_TT_U16 ||
          type == CDC_TT_U16X3 || type == CDC_TT_RSV13)
             ? (U16)sizeof(tknVal8)
         : (type == CDC_TT_U32 || type == CDC_TT_U24) ? (U16)sizeof(tknVal32)
         : (type == CDC_TT_INT || type == CDC_TT_INTCHK)
             ? (tknMax == 2 ? (U16)sizeof(tknVal16)
                : (tknMax == 3 || tknMax == 4) ? (U16)sizeof(tknVal32)
                                               : 0)
         : (type == CDC_TT_STR || type == CDC_TT_IA5) ? (U16)sizeof(tknStr)
         : (type == CDC_TT_STR22 || type == CDC_TT_IA5_22) ? (U16)sizeof(tknStr22)
         : type == CDC_TT_STR32 ? (U16)sizeof(tknStr32)
         : type == CDC_TT_STR255 ? (U16)sizeof(tknStr255)
                                 : 0;
}

static_assert(cdcSlotSize(CDC_TT_BITS, 0) == 4 && cdcSlotSize(CDC_TT_U32, 0) == 8 &&
                  cdcSlotSize(CDC_TT_INT, 2) == 4 && cdcSlotSize(CDC_TT_INT, 3) == 8 &&
                  cdcSlotSize(CDC_TT_INT, 4) == 8 && cdcSlotSize(CDC_TT_INT, 1) == 0 &&
                  cdcSlotSize(CDC_TT_RSV6, 0) == 0 && cdcSlotSize(CDC_TT_RSV13, 0) == 4 &&
                  cdcSlotSize(CDC_TT_STR, 0) == 136 && cdcSlotSize(CDC_TT_STR22, 0) == 28 &&
                  cdcSlotSize(CDC_TT_STR32, 0) == 36 && cdcSlotSize(CDC_TT_STR255, 0) == 260,
              "slot sizes of the layout rule");
static_assert(cdcStrCap(CDC_TT_STR255) == 255 && cdcStrCap(CDC_TT_IA5_22) == 22 &&
                  cdcStrCap(CDC_TT_U32) == 0,
              "string capacities");
#endif

#endif /* CDC_TKN_H */
