/* ISUP message types and parameter codes that code names: the callbacks'
 * per-variant rules, the parameter walk and the front end's extraction
 * read this one list. */
#ifndef SI_IDS_H
#define SI_IDS_H

#include "ss/ss_types.h"

/* Message types. */
enum : U8 {
  SI_MT_IAM = 0x01, /* initial address */
  SI_MT_ACM = 0x06, /* address complete */
  SI_MT_RLC = 0x10, /* release complete */
  SI_MT_CPG = 0x2c, /* call progress */
};

/* Parameter codes. */
enum : U16 {
  SI_PC_EOP = 0x00,    /* end of optional parameters */
  SI_PC_HDR = 0xffff,  /* the header list's one element */
};

static_assert(SI_MT_IAM == 0x01 && SI_MT_ACM == 0x06 && SI_MT_RLC == 0x10 && SI_MT_CPG == 0x2c,
              "message types");
static_assert(SI_PC_EOP == 0x00 && SI_PC_HDR == 0xffff, "parameter codes");

#endif /* SI_IDS_H */
