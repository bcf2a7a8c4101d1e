/* Memory and string helpers of the common library. */
#include "cm/cm_lib.h"

#include <cstring>

U8 *cmCpyMem(U8 *dst, const U8 *src, U32 len) { return (U8 *)memcpy(dst, src, len); }

S32 cmCmpMem(const U8 *a, const U8 *b, U32 len) { return memcmp(a, b, len); }

U8 *cmFillMem(U8 *dst, U8 val, U32 len) { return (U8 *)memset(dst, val, len); }

S32 cmCmpStr(const char *a, const char *b) { return strcmp(a, b); }

/* The count is an S16: a negative one compares nothing. */
S32 cmCmpStrN(const char *a, const char *b, S16 len) {
  return len > 0 ? strncmp(a, b, (size_t)len) : 0;
}

U32 cmLenStr(const char *s) { return (U32)strlen(s); }
