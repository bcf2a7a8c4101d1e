/* Memory and string helpers of the common library: thin wrappers over the
 * run-time library, each with the run time's result. Pointers must be valid
 * for the given length; the string routines need terminated strings. */
#ifndef CM_LIB_H
#define CM_LIB_H

#include "ss/ss_types.h"

#ifdef __cplusplus
/* Copies len octets (the areas must not overlap); returns dst. */
U8 *cmCpyMem(U8 *dst, const U8 *src, U32 len);
/* The run time's comparison of len octets: 0 when equal. */
S32 cmCmpMem(const U8 *a, const U8 *b, U32 len);
/* Sets len octets to val; returns dst. */
U8 *cmFillMem(U8 *dst, U8 val, U32 len);
S32 cmCmpStr(const char *a, const char *b);
/* Compares at most len characters; the count is an S16. */
S32 cmCmpStrN(const char *a, const char *b, S16 len);
U32 cmLenStr(const char *s);
#endif

#endif /* CM_LIB_H */
