/* Memory and string helpers of the common library: thin wrappers over the
 * run-time library, each returning what the run time returns. */
#include "cm/cm_lib.h"

#include <cstring>

U8 *cmCpyMem(U8 *dst, const U8 *src, U32 len) { return (U8 *)memcpy(dst, src, len); }

S32 cmCmpMem(const U8 *a, const U8 *b, U32 len) { return memcmp(a, b, len); }

U8 *cmFillMem(U8 *dst, U8 val, U32 len) { return (U8 *)memset(dst, val, len); }

S32 cmCmpStr(const char *a, const char *b) { return strcmp(a, b); }

/* The count reaches the run time as its size type, so a negative count
 * bounds nothing: the strings are compared up to their terminators. */
S32 cmCmpStrN(const char *a, const char *b, S16 len) { return strncmp(a, b, (size_t)len); }

U32 cmLenStr(const char *s) { return (U32)strlen(s); }
