/* Memory and string helpers of the common library: thin wrappers over the
 * run-time library, each with the run time's result. */
#ifndef CM_LIB_H
#define CM_LIB_H

#include "ss/ss_types.h"

#ifdef __cplusplus
U8 *cmCpyMem(U8 *dst, const U8 *src, U32 len);
S32 cmCmpMem(const U8 *a, const U8 *b, U32 len);
U8 *cmFillMem(U8 *dst, U8 val, U32 len);
S32 cmCmpStr(const char *a, const char *b);
S32 cmCmpStrN(const char *a, const char *b, S16 len);
U32 cmLenStr(const char *s);

#endif

#endif /* CM_LIB_H */
