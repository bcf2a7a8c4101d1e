/* Basic types, statuses and error classes shared by every layer.
 *
 * Everything here is plain C so that the public header and a C host can
 * include it; the library itself is compiled as C++. */
#ifndef SS_TYPES_H
#define SS_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t U8;
typedef int8_t S8;
typedef uint16_t U16;
typedef int16_t S16;
typedef uint32_t U32;
typedef int32_t S32;

typedef U8 Data;      /* one message octet */
typedef S16 MsgLen;   /* message length, position or count: at most maxS16 */
typedef U32 Size;
typedef S16 Status;   /* services status, SS_OK and friends */
typedef U8 RegionId;  /* below SS_MAX_REGS */
typedef U8 PoolId;    /* below SS_MAX_POOLS_PER_REG */
typedef U8 Ent;
typedef U8 Inst;
typedef U16 ProcId;
typedef U8 Prior;
typedef U8 Route;
typedef U8 Event;
typedef U8 Selector;
typedef S16 Ticks;
typedef char Txt;

#define maxS16 32767

/* Services status. Other layers treat any non-zero status as failure. */
#define SS_OK 0
#define SS_FAILED 1
#define SS_NODATA 2
#define SS_NORES 4

/* Error classes of SReportErr. */
#define ERRCLS_ADD_RES 1
#define ERRCLS_INT_PAR 2
#define ERRCLS_DEBUG 4

#define SS_MAX_REGS 2
#define SS_MAX_POOLS_PER_REG 8

/* Symbols that leave the shared library. */
#if defined(__GNUC__)
#define ZEP_EXPORT __attribute__((visibility("default")))
#else
#define ZEP_EXPORT
#endif

#ifdef __cplusplus
#define ZEP_EXTERN_C extern "C"
#define ZEP_BEGIN_C extern "C" {
#define ZEP_END_C }
#else
#define ZEP_EXTERN_C
#define ZEP_BEGIN_C
#define ZEP_END_C
#endif

/* An exported function: C linkage, default visibility. */
#define ZEP_API ZEP_EXTERN_C ZEP_EXPORT

/* Branch hints: the hot paths keep their failure handling out of the way,
 * and their few steps inline in the caller, whatever its size. */
#if defined(__GNUC__)
#define SS_LIKELY(c) __builtin_expect(!!(c), 1)
#define SS_UNLIKELY(c) __builtin_expect(!!(c), 0)
#define SS_COLD __attribute__((cold, noinline))
#define SS_HOT_INLINE inline __attribute__((always_inline))
#else
#define SS_LIKELY(c) (c)
#define SS_UNLIKELY(c) (c)
#define SS_COLD
#define SS_HOT_INLINE inline
#endif

#endif /* SS_TYPES_H */
