/* A small database in parts for the parts decoder and encoder tests: a
 * fixed element, two variable elements with one- or two-octet pointers,
 * optional parameters (one repeated) and the end element of identifier 0.
 * Area offsets follow the slot rule. */
#ifndef TESTS_Q931_TEST_PARTS_DB_H
#define TESTS_Q931_TEST_PARTS_DB_H

#include <vector>

#include "q931/mf_db.h"

namespace partsdb {

static constexpr U32 fEoct = MF_TF_EOCT;
static constexpr U32 fRest = MF_TF_REST;
/* One octet, whole; the rest of the element as a string. */
static constexpr mfTknRec tOct = {MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, NULL, 0, &fEoct, 0, NULL, NULL};
static constexpr mfTknRec tRest = {MF_TT_STR, 0, 132, 0, 0, 0, NULL, 0, &fRest, 0, NULL, NULL};
static constexpr const mfTknRec *lOct[] = {&tOct, NULL};
static constexpr const mfTknRec *lRest[] = {&tRest, NULL};

static constexpr U32 ef0[MF_NUM_VARIANTS] = {};

static constexpr mfElmtRec eFix = {MF_EK_FIX7, 0x01, 1, 1, 1, ef0, lOct};
static constexpr mfElmtRec eV1 = {MF_EK_FIX6, 0x02, 2, 1, 10, ef0, lRest};
static constexpr mfElmtRec eV2 = {MF_EK_FIX6, 0x03, 3, 1, 10, ef0, lRest};
static constexpr mfElmtRec eW1 = {MF_EK_PTR2, 0x02, 2, 1, 10, ef0, lRest};
static constexpr mfElmtRec eW2 = {MF_EK_PTR2, 0x03, 3, 1, 10, ef0, lRest};
static constexpr mfElmtRec eO1 = {MF_EK_VAR, 0x11, 4, 1, 1, ef0, lOct};
static constexpr mfElmtRec eO2 = {MF_EK_VAR, 0x22, 5, 1, 10, ef0, lRest};
static constexpr mfElmtRec eEnd = {MF_EK_FIX, 0x00, 6, 1, 1, ef0, lOct};

/* Fixed part, two pointers, an optional part with a repeated parameter. */
static constexpr const mfElmtRec *kParts[] = {&eFix, &eV1, &eV2, &eO1, &eO2, &eO2, &eEnd, NULL};
enum : size_t { pFix = 0, pV1 = 8, pV2 = 148, pO1 = 288, pO2 = 296, pO2b = 436, pEnd = 576,
                kPartsSize = 584 };
/* The same with two-octet pointers and one optional parameter. */
static constexpr const mfElmtRec *kWide[] = {&eW1, &eW2, &eO1, &eEnd, NULL};
enum : size_t { wW1 = 0, wW2 = 140, wO1 = 280, wEnd = 288, kWideSize = 296 };

static constexpr U8 kPd[MF_NUM_VARIANTS] = {};
static constexpr U32 kMsgFlags[MF_NUM_VARIANTS] = {};
static constexpr mfMsgRec kMsg = {0x01, 0, kPd, kMsgFlags, NULL, kParts};

/* The octets of kParts' fixed and variable parts: 0xAA, "abc", "defgh". */
inline const std::vector<U8> kFixPtrs = {0xAA, 3, 6, 11, 3, 'a', 'b', 'c', 5, 'd', 'e', 'f', 'g', 'h'};

} // namespace partsdb

#endif /* TESTS_Q931_TEST_PARTS_DB_H */
