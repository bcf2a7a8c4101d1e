/* Event-structure slot types, shared by both codecs and both front ends.
 *
 * An event structure is laid out by walking an element list of a database:
 * per element a 4-octet elmtPres header, then (unless the element has no
 * contents) one slot per token, sized by the token's type. The layout is a
 * contract between the codec and every reader of the structures. */
#ifndef MF_TKN_H
#define MF_TKN_H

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

#endif /* MF_TKN_H */
