/* Q.931 element-list decoding: walks an element list of the database and
 * the octets of the message side by side, filling the event structure the
 * list lays out. The header is a list of one fixed element; the body is the
 * list of the message the header's message-type token found.
 *
 * The walk runs a first pass in list order, then wraps and goes on in a
 * second pass where only elements whose areas are still absent are
 * candidates; an octet that has been offered to every element (the full
 * circle) is skipped or refused by the profile. Codesets come from shift
 * elements; elements that arrive out of order, repeat too often or match
 * nothing are noted (result 7) or refused.
 *
 * Bounded work: every iteration either moves the cursor one element on or
 * takes octets, and the two places that step an octet back (a non-locking
 * shift undone, a shift re-offered) may do so only to a position beyond
 * the last one stepped back to. The iteration count also has a fixed bound.
 * Event writes stay inside the list's layout: the cursor steps by exact area
 * sizes and returns to the area header when an octet is dropped in place.
 *
 * The common message, variable-length elements of codeset 0 in list order
 * without a regime, takes a fast first pass over the index's codes, and the
 * common header of a control without checks a straight path; both do
 * exactly what the walk does there and hand anything else to it, which
 * stays the reference they are tested against. */
#include "q931/mf_dec.h"
#include "q931/mf_idx.h"
#include "q931/mf_tdesc.h"

#include "q931/mf_parts.h"

#include <cstring>

namespace {

/* Positions stepped back to: none yet. */
constexpr S32 MF_NO_BACK = -1;
constexpr U16 MF_NO_ID = 0xFFFF;
/* Result of a helper that lets the walk go on. */
constexpr int GO_ON = -1;

/* An identifier octet: bit 8 set makes it a single-octet element, whose
 * type is bits 5-7 (format 1 types carry a value in bits 1-4). */
constexpr U8 OCT_SINGLE = 0x80;
constexpr U8 OCT_TYPE = 0x70;
constexpr U8 OCT_ID = 0x7F;     /* identifier of a format-2 octet */
constexpr U8 TYPE_FMT2 = 0x20;  /* format 2: no contents */
constexpr U8 TYPE_SHIFT = 0x10; /* shift; bit 4 set: non-locking */
constexpr U8 TYPE_CONG = 0x30;  /* congestion level */
constexpr U8 TYPE_REPEAT = 0x50; /* repeat indicator */
constexpr U8 SHIFT_NOLOCK = 0x08;
constexpr U8 SHIFT_CS = 0x07;   /* codeset of a shift */
constexpr U8 OCT_LASTLOCK = 0x97; /* above: a reserved single octet */

/* The message's octets when one block holds all msgLen of them, else NULL. */
inline const U8 *oneRun(const mfMsgCtrl *ctl) {
  const MsgBuf *b = ctl->mBuf != NULL ? ctl->mBuf->cont : NULL;
  if (b == NULL || b->cont != NULL || ctl->msgLen < 0) return NULL;
  return (S32)(b->wrPos - b->rdPos) >= (S32)ctl->msgLen ? b->rdPos : NULL;
}

/* mfGetOct, straight from run (oneRun) when there is one. */
inline bool octAt(const mfMsgCtrl *ctl, const U8 *run, U32 idx, U8 *oct) {
  if (run == NULL) return mfGetOct(ctl, ctl->mBuf, idx, oct);
  if ((S32)idx >= (S32)ctl->msgLen) return false;
  *oct = run[idx];
  return true;
}

struct Walk {
  mfMsgCtrl *ctl;
  mfElmtLst lst;   /* start of the list being decoded */
  U8 *startEvnt;   /* start of the structure */
  U16 startIdx;    /* where the list's octets begin */
  U8 readNext;     /* 1: examine the next octet; 0: the examined one is still to match */
  U8 oct;          /* examined octet, its class (the element kind it can
                      match: MF_EK_SO1, MF_EK_SO2, MF_EK_VAR) and identifier */
  U8 cls;
  U16 id;
  U8 octLock;      /* the examined octet is a locking shift */
  U8 cls2Taken;    /* the examined class-2 octet is already consumed */
  U8 *hdr;         /* current element's area header */
  mfElmtLst srch;  /* where the search for the current octet began */
  U8 mand;
  U16 lastMandId;
  U16 pend;
  U16 savedCs;
  U16 restoreCs;
  U8 shiftSeen;
  U8 lockSeen;
  U8 *nlShiftHdr;  /* area header of the last non-locking shift */
  S32 lastBack;
  const mfIdxEnt *ix; /* the list's index entries, NULL when it has none */
  const mfIdxEnt *ixEnd;
  const U32 *off;     /* the index's area starts and first-pass codes */
  const U8 *pass;
  const U8 *run;      /* the message's octets when one block holds them (oneRun) */
  const mfLstIdx *li; /* the list's index, NULL when it has none */
  bool anyShift;      /* the variant's MF_VQ_ANYSHIFT */
  S8 tp;              /* 1: the token programs may run from run (mfDecodeTknsRun); -1: not asked yet */
};

/* Clears w in straight stores: a clear of all of it at once is a string
 * store (rep stos), whose start-up costs more than the rest of the walk's
 * set-up; each half stays below the size where the compiler turns to it. */
inline void clearWalk(Walk &w) {
  constexpr size_t half = sizeof(Walk) / 2;
  memset((void *)&w, 0, half);
  memset((char *)(void *)&w + half, 0, sizeof(Walk) - half);
}

inline U32 elmtFlags(const mfMsgCtrl *ctl, const mfElmtRec *e) { return e->elmtFlags[ctl->variant]; }

inline mfErrEnt *curEnt(mfMsgCtrl *ctl) { return &ctl->errEnt[mfCurErr(ctl)]; }

inline bool tolerant(const mfMsgCtrl *ctl) { return (ctl->prof->profFlags & MF_PF_TOLER) != 0; }

inline void takeOct(mfMsgCtrl *ctl) {
  ctl->octIdx++;
  ctl->bitPos += 8;
}

/* Skips n octets; a count that would pass the message (a length that
 * overruns, or remLen left wrapped by a string that read past its element)
 * stops at the end, so octIdx never wraps below a position already read. */
inline void skipOcts(mfMsgCtrl *ctl, U32 n) {
  U32 end = ctl->msgLen > 0 ? (U32)ctl->msgLen : 0;
  U32 to = (U32)ctl->octIdx + n;
  if (to > end) to = end > ctl->octIdx ? end : ctl->octIdx;
  ctl->bitPos += 8 * (to - ctl->octIdx);
  ctl->octIdx = (U16)to;
}

/* Octets of an element's token slots. The walk passes most elements of a
 * long list without decoding them, and summing their token lists is most
 * of its cost, so the sums are kept in a small direct-mapped cache keyed by
 * the record and its token list (database records are static and
 * read-only). Like the module state it is only touched by the serialised
 * decodes. */
struct SlotCacheEnt {
  const mfElmtRec *e;
  mfTknLst lst;
  U32 size;
};
SlotCacheEnt gSlotCache[256];

inline U32 slotBytes(const mfElmtRec *e) {
  if (e->elmtKind == MF_EK_SO2) return 0;
  uintptr_t k = (uintptr_t)e;
  SlotCacheEnt &c = gSlotCache[((k ^ (k >> 8)) / sizeof(void *)) & 0xFF];
  if (c.e != e || c.lst != e->tknLst) {
    c.size = mfTknLstSize(e->tknLst);
    c.e = e;
    c.lst = e->tknLst;
  }
  return c.size;
}

/* Octets of the slots of e, the entry at `at` of the walk's list. */
inline U32 slotsAt(const Walk &w, mfElmtLst at, const mfElmtRec *e) {
  if (w.ix != NULL && *at == e) return w.ix[at - w.lst].slots;
  return slotBytes(e);
}

inline void skipSlots(Walk &w, mfElmtLst at, const mfElmtRec *e) { w.ctl->evnt += slotsAt(w, at, e); }

inline bool isMand(const mfMsgCtrl *ctl, const mfElmtRec *e, U32 f) {
  if (f & MF_EF_NOTUSED) return false;
  if (ctl->ctlFlags & MF_CTL_REG2) return (f & MF_EF_REG2) && (f & MF_EF_MAND);
  if (ctl->ctlFlags & MF_CTL_REG4)
    return ((f & MF_EF_REG4) && (f & MF_EF_MAND)) || (e->elmtId == MF_ID_CHAN && ctl->msgIdx == MF_MSGIDX_SETUP);
  return false;
}

/* isMand from the list's index, for variant bit vb and regime reg. */
inline bool isMandIdx(const mfMsgCtrl *ctl, const mfIdxEnt &x, U32 vb, int reg) {
  if (x.mandIn[reg] & vb) return true;
  return reg == MF_IDX_REG4 && x.elmtId == MF_ID_CHAN && ctl->msgIdx == MF_MSGIDX_SETUP &&
         !(x.notUsed & vb);
}

/* A repeated mandatory element counts once. */
inline void countMand(Walk &w, U16 id) {
  if (id != w.lastMandId) {
    w.ctl->mandExp++;
    w.lastMandId = id;
  }
}

inline void uncountMand(mfMsgCtrl *ctl, U32 f) {
  if ((f & MF_EF_MAND) && ctl->mandExp != 0) ctl->mandExp--;
}

/* Moves the cursor past e; true when it wrapped to the list start (the
 * second pass begins). Unless e's tokens were just decoded the event cursor
 * steps over e's slots. */
inline bool advance(Walk &w, const mfElmtRec *e, bool decoded) {
  mfMsgCtrl *ctl = w.ctl;
  ctl->curElmt++;
  if (*ctl->curElmt == NULL) {
    ctl->curElmt = w.lst;
    ctl->evnt = w.startEvnt;
    ctl->firstPass = 0;
    if (!w.readNext) {
      /* The octet still to match runs off the end of the list. */
      mfNoteErr(ctl, w.oct, CDC_CAUSE_UNKELMT);
      w.pend = MF_DEC_NOTED;
    }
    return true;
  }
  if (!decoded) skipSlots(w, ctl->curElmt - 1, e);
  return false;
}

/* An octet may be stepped back to only beyond the last such position. */
inline bool stepBack(Walk &w) {
  mfMsgCtrl *ctl = w.ctl;
  S32 to = (S32)ctl->octIdx - 1;
  if (to <= w.lastBack) return false;
  w.lastBack = to;
  ctl->octIdx--;
  ctl->bitPos -= 8;
  return true;
}

/* A mandatory element id is missing or bad: the mandatory-missing callback
 * decides. A non-zero answer is noted (cause, the identifier as diagnostic)
 * and becomes the walk's result; GO_ON when it answers 0. */
int askMand(mfMsgCtrl *ctl, U16 id, U8 cause) {
  U16 m = mfMandMissing(ctl, id);
  if (m == 0) return GO_ON;
  mfNoteErr(ctl, (U8)id, cause);
  return m;
}

/* The rest of the list from the element after the cursor gets absent
 * areas; the mandatory ones are counted and, with ask, put to the
 * mandatory-missing callback. */
int restAbsent(Walk &w, const mfElmtRec *e, bool ask) {
  mfMsgCtrl *ctl = w.ctl;
  skipSlots(w, ctl->curElmt, e);
  if (w.ix != NULL) {
    const U32 vb = mfIdxBit(ctl->variant);
    int reg = mfIdxReg(ctl->ctlFlags);
    if (reg == MF_IDX_REGNONE) {
      /* Nothing is mandatory without a regime: absent areas only, each
       * where the index places it from the first one. */
      const U32 from = (U32)(ctl->curElmt - w.lst) + 1, cnt = (U32)(w.ixEnd - w.ix);
      U8 *const base = ctl->evnt - w.off[from];
      const U32 *o = w.off + from, *const end = w.off + cnt;
      for (; end - o >= 4; o += 4) {
        base[o[0]] = NOTPRSNT;
        base[o[1]] = NOTPRSNT;
        base[o[2]] = NOTPRSNT;
        base[o[3]] = NOTPRSNT;
      }
      for (; o < end; o++) base[*o] = NOTPRSNT;
      ctl->evnt = base + w.off[cnt];
      return GO_ON;
    }
    for (const mfIdxEnt *x = w.ix + (ctl->curElmt - w.lst) + 1; x < w.ixEnd; x++) {
      ctl->evnt[0] = NOTPRSNT;
      ctl->evnt += sizeof(elmtPres) + x->slots;
      if (!isMandIdx(ctl, *x, vb, reg)) continue;
      countMand(w, x->elmtId);
      if (ask) {
        int m = askMand(ctl, x->elmtId, CDC_CAUSE_MANDMISS);
        if (m != GO_ON) return m;
        reg = mfIdxReg(ctl->ctlFlags); /* the callback may have changed it */
      }
    }
    return GO_ON;
  }
  for (mfElmtLst l = ctl->curElmt + 1; *l != NULL; l++) {
    const mfElmtRec *r = *l;
    if (r->elmtFlags == NULL) return MF_RET(ctl, CDC_RC_DBERR);
    ctl->evnt[0] = NOTPRSNT;
    ctl->evnt += sizeof(elmtPres);
    ctl->evnt += slotBytes(r);
    if (!isMand(ctl, r, elmtFlags(ctl, r))) continue;
    countMand(w, r->elmtId);
    if (ask) {
      int m = askMand(ctl, r->elmtId, CDC_CAUSE_MANDMISS);
      if (m != GO_ON) return m;
    }
  }
  return GO_ON;
}

/* The octets ran out while looking for the element at the cursor. */
U16 outOfOctetsAfter(Walk &w, const mfElmtRec *e);

U16 outOfOctets(Walk &w, const mfElmtRec *e) {
  mfMsgCtrl *ctl = w.ctl;
  if (ctl->firstPass == 1) {
    if (w.mand) {
      int m = askMand(ctl, e->elmtId, CDC_CAUSE_MANDMISS);
      if (m != GO_ON) return (U16)m;
    }
    int r = restAbsent(w, e, true);
    if (r != GO_ON) return (U16)r;
  }
  return outOfOctetsAfter(w, e);
}

/* outOfOctets once the first pass's rest of the list is absent. */
U16 outOfOctetsAfter(Walk &w, const mfElmtRec *e) {
  mfMsgCtrl *ctl = w.ctl;
  if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp) {
    int m = askMand(ctl, e->elmtId, CDC_CAUSE_MANDMISS);
    return m != GO_ON ? (U16)m : MF_RET(ctl, CDC_CAUSE_MANDMISS);
  }
  return w.pend ? w.pend : MF_DEC_CONSUMED;
}

/* The octet has been offered to every element. */
int fullCircle(Walk &w) {
  mfMsgCtrl *ctl = w.ctl;
  if (!tolerant(ctl)) {
    mfErrEnt *e = curEnt(ctl);
    e->elmtId = (U16)(mfModState.curCodeset | w.oct); /* diagnostic: the octet */
    e->elmtIdx = MF_NONE;
    return MF_RET(ctl, CDC_CAUSE_UNKELMT);
  }
  w.readNext = 1;
  if (w.cls == MF_EK_SO2) {
    if (!w.cls2Taken) takeOct(ctl);
  } else {
    takeOct(ctl);
    if (w.cls == MF_EK_VAR) {
      U8 len;
      if (!mfGetOct(ctl, ctl->mBuf, ctl->octIdx, &len)) {
        mfNoteErr(ctl, w.oct, CDC_CAUSE_INVMSG);
        return MF_DEC_NOTED;
      }
      skipOcts(ctl, (U32)len + 1);
    }
  }
  mfNoteErr(ctl, w.oct, CDC_CAUSE_UNKELMT);
  w.pend = MF_DEC_NOTED;
  return GO_ON;
}

/* The first pass meets a fixed element (kinds 4, 5, 6): no identifier. */
int fixedElmt(Walk &w, const mfElmtRec *e) {
  mfMsgCtrl *ctl = w.ctl;
  mfErrEnt *ent = curEnt(ctl);
  ent->elmtIdx = e->elmtIdx;
  ent->elmtId = e->elmtId;
  if (e->elmtKind == MF_EK_REST) {
    if (mfModState.curCodeset == 0 && !w.lockSeen) {
      if (ctl->curElmt[1] != NULL) {
        skipSlots(w, ctl->curElmt, e);
        ctl->curElmt++;
        return GO_ON;
      }
      /* Last of the list: octets still to come go to the second pass. */
      if ((S32)ctl->octIdx < (S32)ctl->msgLen) {
        advance(w, e, false);
        return GO_ON;
      }
      if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
      return w.pend;
    }
    S32 left = (S32)ctl->msgLen - (S32)ctl->octIdx;
    ctl->remLen = (U16)(left > 0 ? left : 0);
    if (ctl->remLen > MF_STR_MAX) {
      if (w.mand) return MF_RET(ctl, CDC_CAUSE_INVMSG);
      /* The walk ends here: the areas it will not reach are absent too. */
      int r = restAbsent(w, e, false);
      return r != GO_ON ? (U16)r : MF_DEC_CONSUMED;
    }
    if (ctl->msgRec != NULL && ctl->msgRec->msgFn != NULL) {
      U16 a = ctl->msgRec->msgFn(ctl);
      if (a) {
        if (w.mand || !tolerant(ctl)) return MF_RET(ctl, a);
        advance(w, e, false);
        return GO_ON;
      }
    }
  } else {
    ctl->remLen = e->maxLen;
  }
  /* The tokens read on from octIdx: an octet examined but not yet matched
   * is theirs now, never to be taken a second time. */
  w.readNext = 1;
  U16 r = mfDecodeTkns(ctl->mBuf, e->tknLst, ctl);
  if (r) return w.mand ? r : MF_DEC_CONSUMED;
  if ((S16)ctl->remLen > (S16)(e->maxLen - e->minLen)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  w.hdr[0] = PRSNT_NODEF;
  if (w.mand) ctl->mandCnt++;
  ctl->curElmt++;
  if (*ctl->curElmt == NULL) {
    if (e->elmtKind == MF_EK_REST && (S32)ctl->octIdx < (S32)ctl->msgLen) {
      ctl->curElmt--;
      advance(w, e, true);
      return GO_ON;
    }
    if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
    return w.pend;
  }
  return GO_ON;
}

/* The first format-2 octet of the message, read element by element from
 * where the list's octets begin: true with its position and value, false
 * when there is none. */
bool firstFmt2(const Walk &w, U32 *at, U8 *oct) {
  mfMsgCtrl *ctl = w.ctl;
  U32 p = w.startIdx;
  U8 o;
  if (const U8 *const m = w.run) {
    /* The block holds the message: octAt's reads without its test, while
     * an identifier and a length octet are left; then the last octet on
     * its own, where only a format-2 octet counts. */
    if ((S32)p >= (S32)ctl->msgLen) return false;
    const size_t last = (size_t)ctl->msgLen - 1;
    size_t q = p;
    while (q < last) {
      o = m[q];
      if (__builtin_expect((o & OCT_SINGLE) == 0, 1)) {
        q += 2 + (size_t)m[q + 1];
      } else {
        if ((o & OCT_TYPE) == TYPE_FMT2) break;
        q++;
      }
    }
    if (q > last) return false;
    o = m[q];
    if ((o & (OCT_SINGLE | OCT_TYPE)) != (OCT_SINGLE | TYPE_FMT2)) return false;
    *at = (U32)q;
    *oct = o;
    return true;
  }
  while (octAt(ctl, w.run, p, &o)) {
    if (!(o & OCT_SINGLE)) {
      U8 len;
      if (!octAt(ctl, w.run, p + 1, &len)) break;
      p += 2 + (U32)len;
      continue;
    }
    if ((o & OCT_TYPE) != TYPE_FMT2) {
      p++;
      continue;
    }
    *at = p;
    *oct = o;
    return true;
  }
  return false;
}

/* The first pass meets a single-octet element without contents: the first
 * format-2 octet of the message decides. */
int fmt2Scan(Walk &w, const mfElmtRec *e, U32 f) {
  mfMsgCtrl *ctl = w.ctl;
  U32 p;
  U8 o;
  if (firstFmt2(w, &p, &o)) {
    if ((U16)(o & OCT_ID) == e->elmtId) {
      w.hdr[0] = PRSNT_NODEF;
      if (p == ctl->octIdx) takeOct(ctl);
    } else if (f & MF_EF_MAND) {
      mfErrEnt *ent = curEnt(ctl);
      ent->elmtIdx = e->elmtIdx;
      ent->elmtId = e->elmtId;
      return MF_RET(ctl, CDC_CAUSE_MANDMISS);
    } else {
      mfNoteErr(ctl, (U8)e->elmtId, CDC_CAUSE_INVCONT);
      w.pend = MF_DEC_NOTED;
    }
  }
  advance(w, e, false);
  return GO_ON;
}

/* Element-error answers that the walk notes and returns below MF_DECIDE_GOON. */
inline bool noteAnswer(Walk &w, U16 m, U16 diag, U8 cause, U16 *ret) {
  if (!m) return false;
  mfNoteErr(w.ctl, (U8)diag, cause);
  if (m < MF_DECIDE_GOON) {
    *ret = m;
    return true;
  }
  w.pend = m;
  return false;
}

/* Tokens failed with r, or left octets over (r 100). */
int tknFail(Walk &w, const mfElmtRec *e, U16 id, U16 r) {
  mfMsgCtrl *ctl = w.ctl;
  bool notif = mfQuirk(ctl, MF_VQ_NOTIF) && (id & 0xFF) == MF_ID_NOTIF;
  if (w.mand || !tolerant(ctl)) {
    int m = askMand(ctl, id, (U8)r);
    if (m == GO_ON) return MF_RET(ctl, r);
    if (notif && ctl->msgType == MF_MT_NOTIFY) {
      /* Its own note replaces the one just made. */
      mfNoteErr(ctl, MF_ID_NOTIF, CDC_CAUSE_INVCONT);
      return MF_DEC_NOTED;
    }
    return m;
  }
  U16 ret;
  if (noteAnswer(w, mfBadOptElmt(ctl, id), id, notif ? CDC_CAUSE_INVCONT : (U8)r, &ret)) return ret;
  ctl->errCnt = 0;
  mfModState.errLatch = 0;
  skipOcts(ctl, ctl->remLen);
  w.hdr[0] = NOTPRSNT;
  advance(w, e, true);
  return GO_ON;
}

/* A match names e (as id) in the current error entry; the next octet is
 * read and the search goes on from the matched entry. */
inline mfErrEnt *noteMatch(Walk &w, const mfElmtRec *e, U16 id) {
  mfErrEnt *ent = curEnt(w.ctl);
  ent->elmtIdx = e->elmtIdx;
  ent->elmtId = id;
  w.readNext = 1;
  w.srch = w.ctl->curElmt;
  return ent;
}

/* The examined octet matched e. */
int matched(Walk &w, const mfElmtRec *e, U32 f) {
  mfMsgCtrl *ctl = w.ctl;
  const U16 id = (U16)(mfModState.curCodeset | w.id);
  noteMatch(w, e, id);
  if (w.shiftSeen && !mfModState.lockShift) {
    /* A non-locking shift has had its element: nothing left to undo. */
    mfModState.curCodeset = w.restoreCs;
    w.shiftSeen = 0;
  }
  if (w.octLock) w.lockSeen = 1;
  U16 ret;

  if (w.cls == MF_EK_SO2) {
    takeOct(ctl);
    advance(w, e, false);
    w.hdr[0] = PRSNT_NODEF;
    if (f & MF_EF_MAND) ctl->mandCnt++;
    return GO_ON;
  }
  if (w.cls == MF_EK_VAR) {
    takeOct(ctl);
    U8 len;
    if (!mfGetOct(ctl, ctl->mBuf, ctl->octIdx, &len)) {
      if (w.mand) {
        int m = askMand(ctl, id, CDC_CAUSE_INVCONT);
        return m != GO_ON ? m : MF_RET(ctl, CDC_CAUSE_INVCONT);
      }
      if (noteAnswer(w, mfBadOptElmt(ctl, id), id, CDC_CAUSE_INVMSG, &ret)) return ret;
      if (ctl->firstPass == 1) {
        int r = restAbsent(w, e, false);
        if (r != GO_ON) return r;
      }
      if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
      return w.pend < MF_DECIDE_LAST ? w.pend : MF_DEC_CONSUMED;
    }
    ctl->remLen = len;
    takeOct(ctl);
    if (len == 0) {
      if (w.mand) {
        int m = askMand(ctl, id, CDC_CAUSE_INVMSG);
        return m != GO_ON ? m : MF_RET(ctl, CDC_CAUSE_INVCONT);
      }
      if (noteAnswer(w, mfEmptyElmt(ctl, id), id, CDC_CAUSE_INVMSG, &ret)) return ret;
      advance(w, e, false);
      return GO_ON;
    }
    if (ctl->chkFlg && (len < e->minLen || len > e->maxLen)) {
      if (w.mand) {
        int m = askMand(ctl, id,
                        mfQuirk(ctl, MF_VQ_MANDLEN95) ? CDC_CAUSE_INVMSG : CDC_CAUSE_INVCONT);
        return m != GO_ON ? m : MF_RET(ctl, CDC_CAUSE_INVCONT);
      }
      U16 m = mfBadOptElmt(ctl, id);
      if (m) {
        mfNoteErr(ctl, (U8)id,
                  mfQuirk(ctl, MF_VQ_OPTLEN100) ? CDC_CAUSE_INVCONT : CDC_CAUSE_INVMSG);
        if (m < MF_DECIDE_GOON) return m;
        w.pend = m;
        if (mfQuirk(ctl, MF_VQ_OPTLENGOON)) {
          curEnt(ctl)->causeDgn.eh.pres = PRSNT_NODEF;
          w.pend = 0;
        }
      }
      advance(w, e, false);
      if (ctl->curElmt == w.srch) return w.pend;
      skipOcts(ctl, len);
      return GO_ON;
    }
  } else if (w.id == MF_ID_SHIFT) {
    ctl->remLen = 1;
  }

  U16 r = mfDecodeTkns(ctl->mBuf, e->tknLst, ctl);
  if (r == 0 && ctl->remLen != 0) r = CDC_CAUSE_INVCONT;
  if (r) return tknFail(w, e, id, r);

  const mfMsgRec *mr = ctl->msgRec;
  U16 a = (mr != NULL && mr->msgFn != NULL) ? mr->msgFn(ctl) : 0;
  if (a) {
    if (w.mand || !tolerant(ctl)) {
      int m = askMand(ctl, id, (U8)a);
      return m != GO_ON ? m : MF_RET(ctl, a);
    }
    /* Not admitted here: a non-locking shift octet is offered to the next
     * element instead, once per position. */
    if (w.cls == MF_EK_SO1 && w.id == MF_ID_SHIFT && stepBack(w)) {
      w.srch = ctl->curElmt;
      w.readNext = 0;
      advance(w, e, true);
      return GO_ON;
    }
  } else {
    w.hdr[0] = PRSNT_NODEF;
  }

  if (w.cls == MF_EK_SO1 && (w.oct & OCT_TYPE) == TYPE_SHIFT) {
    w.shiftSeen = 1;
    w.restoreCs = w.savedCs;
    mfModState.curCodeset = (U16)((w.oct & SHIFT_CS) << 8);
    if (w.oct & SHIFT_NOLOCK) {
      mfModState.lockShift = 0;
      w.nlShiftHdr = w.hdr;
    } else {
      mfModState.lockShift = 1;
      if (mfModState.curCodeset <= w.savedCs && !mfQuirk(ctl, MF_VQ_LOCKDOWN))
        return MF_RET(ctl, CDC_CAUSE_INVCONT);
    }
  }
  if (w.mand) ctl->mandCnt++;
  if (f & MF_EF_STOP) {
    if (f & MF_EF_BACK) {
      ctl->evnt = w.startEvnt;
    } else {
      ctl->curElmt++;
      if (*ctl->curElmt == NULL) {
        ctl->curElmt = w.lst;
        ctl->evnt = w.startEvnt;
      }
    }
    return w.pend < MF_DECIDE_LAST ? w.pend : MF_DEC_OK;
  }
  w.srch = ctl->curElmt;
  advance(w, e, true);
  return GO_ON;
}

/* Whether the token programs may run from w.run: mfTpControl, and the
 * head's own length not below msgLen, without the tests that cannot fail
 * here. A run means a message with a first block and msgLen >= 0; the fast
 * pass only runs for a known variant and read the length octet, so msgLen
 * is above 0. */
inline bool tpFromRun(const Walk &w) {
  const mfMsgCtrl *const ctl = w.ctl;
  const mfProfile *const prof = ctl->prof;
  MsgBuf *const m = ctl->mBuf;
  return w.run != NULL && !ctl->chkFlg && ctl->storeFlg == 1 && !ctl->encFlg && prof != NULL &&
         !(prof->profFlags & MF_PF_ANYPARTS) && ssIsMsgHead(m) && ssMsgInfo(m)->msgLen >= ctl->msgLen;
}

/* The end of matchedVar's way once the tokens answered r (0: taken). */
inline int varTkns(Walk &w, const mfElmtRec *e, U16 id, U16 r, bool *general) {
  mfMsgCtrl *ctl = w.ctl;
  if (r == 0 && ctl->remLen != 0) r = CDC_CAUSE_INVCONT;
  if (r) return tknFail(w, e, id, r);
  w.hdr[0] = PRSNT_NODEF;
  ctl->curElmt++; /* advance() without its wrap: not the last entry */
  *general = false;
  return GO_ON;
}

/* matched() for a variable-length octet of codeset 0 met by the fast
 * first pass (no shift seen, no regime) at entry `at`, other than the list's
 * last, where the element has no STOP flag, its length octet is there, is
 * not 0 and passes the length check, and the message callback answers 0
 * without checks (admitFree): the same effects, without the tests that
 * cannot hold there. Else matched() itself. *general is false when the element was
 * taken that way: the walk is then still in the state it was in, token
 * callbacks touch neither the codeset nor the regime. */
int matchedVar(Walk &w, const mfElmtRec *e, U32 f, bool admitFree, bool *general, U32 at) {
  mfMsgCtrl *ctl = w.ctl;
  U8 len;
  *general = true;
  if (!admitFree || (f & MF_EF_STOP) || !octAt(ctl, w.run, (U32)ctl->octIdx + 1, &len) || len == 0 ||
      (ctl->chkFlg && (len < e->minLen || len > e->maxLen)))
    return matched(w, e, f);
  const U16 id = w.id;
  mfErrEnt *const ent = noteMatch(w, e, id);
  ctl->octIdx = (U16)(ctl->octIdx + 2);
  ctl->bitPos += 16;
  ctl->remLen = len;
  if (w.tp < 0) w.tp = tpFromRun(w);
  const mfTknLstDesc *td = w.tp ? w.ix[at].td : NULL;
  U16 r;
  /* Straight into the generated decoder where mfDecodeTknsRun would go:
   * the element inside the message and not a notification the variant
   * notes (ent stays the current error entry up to here). */
  if (td != NULL && td->genFn != NULL && (U32)ctl->octIdx + len <= (U32)ctl->msgLen &&
      (e->elmtId != MF_ID_NOTIF || !mfQuirk(ctl, MF_VQ_NOTIF)))
    r = mfDecodeTknsGen(td, ctl, w.run, ent);
  else
    r = td != NULL ? mfDecodeTknsRun(td, ctl, w.run) : mfDecodeTkns(ctl->mBuf, e->tknLst, ctl);
  return varTkns(w, e, id, r, general);
}

/* The examined octet did not match e. Inlined: most entries of a long list
 * meet an octet that is not theirs. */
__attribute__((always_inline)) inline int unmatched(Walk &w, const mfElmtRec *e, U32 f) {
  mfMsgCtrl *ctl = w.ctl;
  const U32 cf = ctl->ctlFlags;
  bool reg2 = (cf & MF_CTL_REG2) != 0;
  bool reg4 = !reg2 && (cf & MF_CTL_REG4);
  if ((reg2 && (f & MF_EF_REG2)) || (reg4 && (f & MF_EF_REG4))) {
    U16 oid = (U16)(mfModState.curCodeset | w.id);
    bool checked = (ctl->prof->profFlags & MF_PF_ORDER) && e->elmtKind == MF_EK_VAR && w.cls == MF_EK_VAR &&
                   (f & MF_EF_MAND) && oid != e->elmtId;
    if (checked && oid > e->elmtId) {
      mfErrEnt *ent = curEnt(ctl);
      ent->elmtIdx = e->elmtIdx;
      ent->elmtId = e->elmtId;
      int m = askMand(ctl, e->elmtId, CDC_CAUSE_MANDMISS);
      return m != GO_ON ? m : MF_RET(ctl, CDC_CAUSE_MANDMISS);
    }
    if (checked) {
      /* An element of the regime came out of order: skipped whole. */
      takeOct(ctl);
      U8 len;
      if (!mfGetOct(ctl, ctl->mBuf, ctl->octIdx, &len)) {
        mfNoteErr(ctl, w.oct, (reg4 && ctl->remLen != 0) ? CDC_CAUSE_INVMSG : CDC_CAUSE_UNKELMT);
        /* The walk ends here: the areas it will not reach are absent too. */
        int r = ctl->firstPass == 1 ? restAbsent(w, e, false) : GO_ON;
        return r != GO_ON ? r : MF_DEC_NOTED;
      }
      skipOcts(ctl, (U32)len + 1);
      mfNoteErr(ctl, w.oct, CDC_CAUSE_UNKELMT);
      w.pend = MF_DEC_NOTED;
      ctl->evnt = w.hdr;
      uncountMand(ctl, f);
      w.readNext = 1;
      return GO_ON;
    }
    uncountMand(ctl, f);
  }

  if (w.shiftSeen && !mfModState.lockShift && w.restoreCs != 0 && stepBack(w)) {
    /* The octet after a non-locking shift fits nowhere: undo the shift and
     * examine the shift octet again, at the next element. */
    mfModState.curCodeset = w.restoreCs;
    w.shiftSeen = 0;
    if (w.nlShiftHdr != NULL) w.nlShiftHdr[0] = NOTPRSNT;
    w.readNext = 1;
    advance(w, e, false);
    return GO_ON;
  }

  if (w.cls == MF_EK_SO2 && ctl->curElmt[1] != NULL) {
    takeOct(ctl);
    w.cls2Taken = 1;
    w.readNext = 1;
    ctl->evnt = w.hdr;
    uncountMand(ctl, f);
  } else {
    advance(w, e, false);
  }
  if (w.cls == MF_EK_SO2 && (f & MF_EF_MAND)) return GO_ON;
  if (ctl->curElmt == w.srch) return fullCircle(w);
  return GO_ON;
}

/* The first pass meets entries the examined octet cannot match and that
 * neither the mandatory count nor a regime's order check concerns, nor the
 * full-circle test, nor the undoing of a shift: each is passed as
 * unmatched() would pass it (absent area, cursor one on), from the list's
 * index, at most max of them (the walk's iterations left). Answers how
 * many; 0 when the entry at the cursor needs the whole step. */
U32 passPlain(Walk &w, U32 max) {
  mfMsgCtrl *ctl = w.ctl;
  if (w.ix == NULL || ctl->firstPass != 1 || w.readNext || w.cls == MF_EK_SO2) return 0;
  if (w.shiftSeen && !mfModState.lockShift && w.restoreCs != 0) return 0;
  const U32 vb = mfIdxBit(ctl->variant);
  if (vb == 0) return 0;
  const int reg = mfIdxReg(ctl->ctlFlags);
  const U32 key = mfIdxKey(w.cls, (U16)(mfModState.curCodeset | w.id));
  const bool shiftOct = w.anyShift && w.id == MF_ID_SHIFT;
  /* Never the last entry (advance would wrap) nor one whose successor
   * is where the search began. */
  const mfIdxEnt *x = w.ix + (ctl->curElmt - w.lst);
  const mfIdxEnt *end = w.ixEnd - 1;
  const mfIdxEnt *srch = w.ix + (w.srch - w.lst) - 1;
  if (srch > x && srch < end) end = srch;
  if (end > x && (U32)(end - x) > max) end = x + max;
  const mfIdxEnt *from = x;
  U8 *evnt = ctl->evnt;
  for (; x < end; x++) {
    if (x->stop[reg] & vb) break;
    /* A not-used entry is passed even when the octet is its own. */
    if ((x->key == key || (shiftOct && x->shiftRec)) && !(x->notUsed & vb)) break;
    evnt[0] = NOTPRSNT;
    evnt += sizeof(elmtPres) + x->slots;
  }
  const U32 n = (U32)(x - from);
  if (n == 0) return 0;
  ctl->evnt = evnt;
  ctl->curElmt += n;
  ctl->elmtRec = ctl->curElmt[-1];
  return n;
}

/* Outcome of classifyOct. */
constexpr int OCT_READY = 0; /* w.oct, w.cls and w.id describe it */
constexpr int OCT_GONE = 1;  /* dropped in place: the loop goes on at the same element */
constexpr int OCT_NONE = 2;  /* the message has no octet at octIdx */

/* Examines the octet at octIdx for the element list walk: its class (the
 * element kind it can match) and identifier. A locking shift's octet sets
 * codeset 0 until it is matched; reserved single octets and identifier 0
 * are dropped (the latter noted). Inlined: the walk examines every octet
 * through it. */
__attribute__((always_inline)) inline int classifyOct(Walk &w, U32 f) {
  mfMsgCtrl *ctl = w.ctl;
  U8 o;
  if (!mfGetOct(ctl, ctl->mBuf, ctl->octIdx, &o)) return OCT_NONE;
  w.oct = o;
  w.octLock = 0;
  w.cls2Taken = 0;
  if (!(o & OCT_SINGLE)) {
    w.cls = MF_EK_VAR;
    w.id = o;
  } else if ((o & OCT_TYPE) == TYPE_FMT2) {
    ctl->remLen = 1;
    w.cls = MF_EK_SO2;
    w.id = o & OCT_ID;
  } else {
    ctl->remLen = 1;
    w.cls = MF_EK_SO1;
    const U8 type = o & OCT_TYPE;
    if ((o & SHIFT_NOLOCK) || type == TYPE_CONG || type == TYPE_REPEAT) {
      w.id = type;
    } else if (o > OCT_LASTLOCK) {
      /* Reserved single octet: dropped in place. */
      takeOct(ctl);
      ctl->evnt = w.hdr;
      uncountMand(ctl, f);
      return OCT_GONE;
    } else {
      w.id = mfQuirk(ctl, MF_VQ_SO1ID) ? type : (o & (OCT_TYPE | SHIFT_CS));
      if (w.id == 0) {
        /* Identifier 0: dropped and noted; the area stays where it is. */
        takeOct(ctl);
        mfNoteErr(ctl, o, CDC_CAUSE_UNKELMT);
        w.pend = MF_DEC_NOTED;
        ctl->evnt = w.hdr;
        uncountMand(ctl, f);
        return OCT_GONE;
      }
      w.savedCs = mfModState.curCodeset;
      mfModState.curCodeset = 0;
      w.octLock = 1;
    }
  }
  w.readNext = 0;
  return OCT_READY;
}

/* The state every list walk starts from. */
inline void startWalk(mfMsgCtrl *ctl) {
  mfModState.curCodeset = 0;
  mfModState.lockShift = 0;
  mfModState.tknSel = 255;
  mfModState.grpSkip = 0;
  mfModState.lastEncOct = 0;
  ctl->tknScratch[MF_SCR_IFID1OCT] = 0;
}

/* Whether the first pass is where the fast pass may carry it: codeset 0,
 * no shift seen or in force, no regime, the next octet still to examine. */
inline bool plainState(const Walk &w) {
  const mfMsgCtrl *ctl = w.ctl;
  return ctl->firstPass == 1 && w.readNext && !w.shiftSeen && !w.lockSeen &&
         mfModState.curCodeset == 0 && !mfModState.lockShift &&
         !(ctl->ctlFlags & (MF_CTL_REG2 | MF_CTL_REG4));
}

/* The stop codes are the three highest: an octet of the row is one of them
 * when it is above 0xFF - 3. */
static_assert(MF_PASS_SO2 == 0xFD && MF_PASS_REST == 0xFE && MF_PASS_STEP == 0xFF &&
                  MF_PASS_SKIP < MF_PASS_SO2 && MF_PASS_NOMATCH < MF_PASS_SO2,
              "stop codes");
/* A word read from a row's last code ends inside the index's padding. */
static_assert(MF_PASS_PAD >= sizeof(uint64_t) - 1, "padding behind the last row");

/* The first pass of an indexed list from its start, while the walk is in
 * its plain state (plainState): the common message of variable-length
 * elements of codeset 0 in list order. Every entry it meets takes exactly
 * the iteration the loop of mfDecodeElmts would give it: absent areas are
 * passed from the index's codes and sizes, everything else goes through
 * the same step functions with the same walk state. So the loop can take
 * over at any entry as if it had run from the start, and does so wherever
 * anything unusual comes: a single octet, the list's last entry (its step
 * may wrap), a format-2 octet anywhere in the message, a fixed element, a
 * step that leaves the plain state. An element that matchedVar would hand
 * to its generated token decoder goes there straight (the quick step), with
 * what matchedVar and stepAt set up that the decoder reads given to it as
 * arguments; it falls back to matchedVar's own end wherever the decoder
 * does not take the whole element. Answers GO_ON where it hands over,
 * with iter the iterations taken, or the walk's result. */
int fastPass(Walk &w, U32 &iter) {
  mfMsgCtrl *ctl = w.ctl;
  const mfElmtLst lst = w.lst;
  const U32 cnt = (U32)(w.ixEnd - w.ix);
  const U8 *pass = w.pass + (U32)ctl->variant * cnt;
  const U8 *const first = w.li->first;
  const U8 *const stopAt = w.li->stopAt + (U32)ctl->variant * cnt;
  const U32 *const off = w.off;
  U8 *const base = ctl->evnt; /* the list's structure */
  int fmt2 = -1; /* whether the message has a format-2 octet: not looked yet */
  U32 i = 0;     /* the cursor; in the first pass also the iterations taken */
  /* The headers of the entries passed absent are written once, where the
   * pass ends or hands over (the walk reads no header of the first pass
   * and writes none of another entry): the entries before `marked` have
   * theirs, and so have the entries that took a step since (stepped:
   * their headers are kept over the marking, as their steps left them:
   * keep[k] is written once step k is done). */
  U32 marked = 0;
  constexpr U32 STEPS = 16;
  U8 *stepped[STEPS];
  U8 keep[STEPS];
  U32 nStep = 0;
  const mfLstIdx *const li = w.li;
  auto markTo = [&](U32 to) {
    if (marked == 0 && to == cnt && li->markAll != NULL) {
      li->markAll(base);
    } else {
      /* Locals: a header write may alias anything the loop would reread. */
      U8 *const b = base;
      const U32 *o = off + marked;
      const U32 *const end = off + (to > marked ? to : marked);
      for (; end - o >= 4; o += 4) {
        const U32 o0 = o[0], o1 = o[1], o2 = o[2], o3 = o[3];
        b[o0] = NOTPRSNT;
        b[o1] = NOTPRSNT;
        b[o2] = NOTPRSNT;
        b[o3] = NOTPRSNT;
      }
      for (; o < end; o++) b[*o] = NOTPRSNT;
    }
    for (U32 k = 0; k < nStep; k++) *stepped[k] = keep[k];
    nStep = 0;
    if (to > marked) marked = to;
  };
  /* The message callback answers 0 without looking: the admission check
   * only works with checks on. */
  const mfMsgRec *mr = ctl->msgRec;
  const bool admitFree =
      mr == NULL || mr->msgFn == NULL || (mr->msgFn == mfElmtAdmit && !ctl->chkFlg);

  /* Entry i of code c (SO2, REST or STEP) is passed absent as its step
   * would pass it, when that is what its step does. */
  auto passSpecial = [&](U8 c) {
    if (c == MF_PASS_STEP) return false;
    if (c == MF_PASS_SO2) {
      if (fmt2 < 0) {
        U32 at;
        U8 o;
        fmt2 = firstFmt2(w, &at, &o);
      }
      return fmt2 == 0;
    }
    /* A rest-of-message entry passed in codeset 0 names itself in the
     * entry, as fixedElmt does. */
    const mfElmtRec *e = lst[i];
    mfErrEnt *ent = curEnt(ctl);
    ent->elmtIdx = e->elmtIdx;
    ent->elmtId = e->elmtId;
    return true;
  };
  /* The iteration's set-up for entry i up to its step function; its
   * header is kept over the markings (the entries passed before it are
   * marked first when STEPS of them are kept already: by the caller, so
   * that no lambda holds another and the compiler keeps their captures
   * in registers). */
  auto stepAt = [&]() {
    const mfElmtRec *e = lst[i];
    U8 *const hdr = base + off[i];
    stepped[nStep++] = hdr;
    ctl->curElmt = lst + i;
    ctl->elmtRec = e;
    w.hdr = hdr;
    hdr[0] = NOTPRSNT;
    ctl->evnt = hdr + sizeof(elmtPres);
    w.mand = false;
    return e;
  };

  /* The octet examined: the walk's state as the loop of mfDecodeElmts
   * leaves it before the octet's step. */
  auto examine = [&](U8 o) {
    w.oct = o;
    w.octLock = 0;
    w.cls2Taken = 0;
    w.cls = MF_EK_VAR;
    w.id = o;
    w.readNext = 0;
  };
  /* Whether matchedVar may go straight into an element's generated
   * decoder, the element's own conditions aside (w.tp; nothing a step does
   * changes it), asked once the message has octets for an element. */
  const U8 *const run = w.run;
  const S32 msgLen = ctl->msgLen;
  if (admitFree && (S32)ctl->octIdx < msgLen && w.tp < 0) w.tp = tpFromRun(w);
  const bool quickWalk = admitFree && w.tp > 0;
  /* The variant's bit in the index's quick masks, 0 when the walk takes
   * no quick step. */
  const U32 quickBit = quickWalk ? mfIdxBit(ctl->variant) : 0;
  /* The current error entry, for the quick step: only a step of the
   * loop's own may record an error (the database's callbacks record none). */
  mfErrEnt *ent = quickWalk ? curEnt(ctl) : NULL;

  if (!plainState(w)) goto handOver;
  for (;;) {
    /* Entries met before the next octet is examined. */
    U8 c;
    for (;; i++) {
      c = pass[i];
      if (__builtin_expect(c <= MF_PASS_NOMATCH, 1)) break;
      if (c != MF_PASS_SKIP && !passSpecial(c)) goto handOver;
    }
    U8 o;
    if (!octAt(ctl, run, ctl->octIdx, &o)) {
      /* The rest of the list absent, as outOfOctets has it in the first
       * pass without a regime. */
      const mfElmtRec *e = lst[i];
      ctl->curElmt = lst + i;
      ctl->elmtRec = e;
      /* Unmarked, the headers keep what they hold: those of the entries
       * that took a step are as their steps left them. */
      if (!ctl->hdrsUnread) markTo(cnt);
      ctl->evnt = base + off[cnt];
      return outOfOctetsAfter(w, e);
    }
    if (__builtin_expect((o & OCT_SINGLE) || (w.anyShift && o == MF_ID_SHIFT), 0)) goto handOver;
    /* The examined octet goes into the walk's state (examine) only where
     * a step or the hand-over may read it: the quick step does not.
     *
     * The first entry of the octet's element, when it comes before any
     * stop: every entry before it is passed. (A stop is always below
     * MF_IDX_NONE, so no identifier without an entry gets here.) */
    if (const U32 p = first[o]; __builtin_expect(p >= i && p < stopAt[i] && pass[p] == o, 1)) {
      i = p;
      c = o;
    }
    /* Else the entries met by the examined octet, from the one that examined it;
     * eight at a time while none of them is its element or a stop. A read
     * may reach past the row's last code (a stop) into the next row or
     * the index's padding, never further. */
    for (const uint64_t ones = 0x0101010101010101ull, high = ones << 7, want = ones * o; c != o;) {
      uint64_t x;
      memcpy(&x, pass + i, sizeof x);
      const uint64_t eq = x ^ want; /* a zero octet where the code is o */
      const uint64_t hit = (((eq - ones) & ~eq) | ((~x - 3 * ones) & x)) & high; /* o, or SO2 and above */
      if (hit != 0) {
        /* The lowest flag is a true one (a false flag only ever sits
         * above a true one): the entries before it are passed. */
        i += __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? (U32)__builtin_ctzll(hit) >> 3 : 0;
        c = pass[i];
        break;
      }
      i += 8;
      c = pass[i];
    }
    for (; c != o; c = pass[++i])
      if (c >= MF_PASS_SO2 && !passSpecial(c)) {
        examine(o);
        goto handOver;
      }
    const U32 j = i;
    bool general;
    int r;
    if (nStep == STEPS) markTo(j);
    const mfIdxEnt &x = w.ix[j];
    const U32 pos = ctl->octIdx;
    U32 len;
    if (__builtin_expect((x.quick & quickBit) && (S32)pos + 1 < msgLen &&
                             (len = run[pos + 1]) != 0 && (S32)(pos + 2 + len) <= msgLen,
                         1)) {
      /* matchedVar's way into the generated decoder after stepAt's set-up,
       * the decoder given the position, length, bit position and event
       * cursor where they go into the control first; w.hdr and w.mand are
       * set where a step reads them (below, and at the loop's steps), the
       * cursor and the record where the tokens may read them (the
       * generated decoder does not; every way out of the pass sets the
       * record). */
      const mfElmtLst cur = lst + j;
      const mfElmtRec *const e = *cur;
      U8 *const hdr = base + off[j];
      stepped[nStep++] = hdr;
      w.srch = cur; /* noteMatch: readNext is 1 already */
      hdr[0] = NOTPRSNT;
      ent->elmtIdx = e->elmtIdx;
      ent->elmtId = o;
      ctl->octIdx = (U16)(pos + 2);
      mfTknStartGen();
      const mfTknLstDesc *const td = x.td;
      const U32 k = td->genFn(ctl, run + pos + 2, ent, len, ctl->bitPos + 16, hdr + sizeof(elmtPres));
      if (__builtin_expect(k == td->cnt && ctl->remLen == 0, 1)) {
        /* As varTkns leaves it. */
        hdr[0] = PRSNT_NODEF;
        ctl->curElmt = cur + 1;
        keep[nStep - 1] = PRSNT_NODEF;
        i++;
        continue;
      }
      ctl->curElmt = cur;
      ctl->elmtRec = e;
      /* The rest as matchedVar has it: the octet examined, then taken
       * (noteMatch), the step's state as stepAt leaves it. */
      examine(o);
      w.readNext = 1;
      w.hdr = hdr;
      w.mand = false;
      general = true;
      r = varTkns(w, e, o, k == td->cnt ? 0 : mfDecodeTknsFrom(td, ctl, run, ent, k), &general);
    } else {
      examine(o);
      const mfElmtRec *e = stepAt();
      r = matchedVar(w, e, elmtFlags(ctl, e), admitFree, &general, j);
    }
    if (r != GO_ON) {
      keep[nStep - 1] = *stepped[nStep - 1];
      markTo(j);
      return r;
    }
    if (!general) {
      keep[nStep - 1] = PRSNT_NODEF; /* as matchedVar leaves it */
      i++;
      continue;
    }
    keep[nStep - 1] = *stepped[nStep - 1];
    /* The walk's own step took the entry: the entries from it on are as
     * it left them. */
    i = (U32)(ctl->curElmt - lst);
    if (i != j + 1 || !plainState(w) || ctl->evnt != base + off[i]) {
      markTo(j);
      if (i > 0) ctl->elmtRec = lst[i - 1];
      iter = i;
      return GO_ON;
    }
    if (quickWalk) ent = curEnt(ctl);
  }

handOver:
  markTo(i);
  ctl->curElmt = lst + i;
  ctl->evnt = base + off[i];
  if (i > 0) ctl->elmtRec = lst[i - 1];
  iter = i;
  return GO_ON;
}

/* The header list as hdrFast knows it: one fixed element of 3 to 6 octets,
 * used in every variant, with the five tokens discriminator, call
 * reference length, call reference, escape and message type, with these
 * types, flags and callbacks, read whole octets. */
bool hdrShape() {
  const mfElmtRec *e = mfHdrElmts[0];
  if (e == NULL || mfHdrElmts[1] != NULL || e->elmtKind != MF_EK_FIX || e->elmtFlags == NULL ||
      e->minLen != 3 || e->maxLen != 6)
    return false;
  for (int v = 0; v < MF_NUM_VARIANTS; v++)
    if (e->elmtFlags[v] & MF_EF_NOTUSED) return false;
  static const struct {
    U8 type;
    U32 flags;
    mfTknFn fn;
  } want[] = {
      {MF_TT_ENUM, MF_TF_EOCT, mfPdStore},
      {MF_TT_BITS, MF_TF_EOCT | MF_TF_LEN, mfCallRefLen},
      {MF_TT_STR, MF_TF_EOCT | MF_TF_PLEN, NULL},
      {MF_TT_BITS, MF_TF_EOCT, mfMsgEscape},
      {MF_TT_ENUM, MF_TF_EOCT | MF_TF_MSGTYPE, mfMsgAdmit},
  };
  mfTknLst t = e->tknLst;
  for (U32 k = 0; k < sizeof want / sizeof want[0]; k++, t++) {
    const mfTknRec *r = *t;
    if (r == NULL || r->flagWord == NULL || r->tknType != want[k].type ||
        *r->flagWord != want[k].flags || r->tknFn != want[k].fn)
      return false;
    if (r->tknType != MF_TT_STR &&
        (r->tknMax != 8 || r->tknShift != 0 || (r->tknMask != 0 && (r->tknMask & 0xFF) != 0xFF)))
      return false;
  }
  return *t == NULL;
}

/* A one-octet token's slot as the token decoder leaves it present. */
inline void putVal8(tknVal8 *slot, U8 val) {
  slot->pres = PRSNT_NODEF;
  slot->val = val;
}

/* hdrFast for the usual header: the message in one block (run) with a
 * call reference of one or two octets and the message type after it,
 * straight or behind a zero escape. In straight lines, as the element's
 * shape is hdrShape's: every length, slot and position follows from the
 * call reference length and the escape. It leaves the state the walk
 * leaves, and the same state at the message-type lookup, whose recorder
 * may call the profile's error function on the control. GO_ON, having
 * done nothing, for any other header. */
__attribute__((always_inline)) inline int hdrUsual(mfMsgCtrl *ctl, const mfElmtRec *e,
                                                   const U8 *run) {
  const U32 at = ctl->octIdx;
  const S32 have = (S32)ctl->msgLen - (S32)at; /* octets in the block from at */
  if (have < 4) return GO_ON;
  const U8 *p = run + at;
  const U8 crLen = p[1];
  if (crLen != 1 && crLen != 2) return GO_ON;
  if (have < 3 + crLen) return GO_ON;
  const U8 esc = p[2 + crLen];
  /* A non-zero escape is the message type itself, read again. */
  const U32 typeAt = 2 + crLen + (esc == 0);
  if ((S32)typeAt >= have) return GO_ON;
  const U8 pd = p[0], type = p[typeAt];

  /* The record the lookup takes, where it needs no state of the walk. */
  const mfMsgRec *const hit = mfMsgTypeHit(ctl->prof, ctl->variant, pd, type);

  startWalk(ctl);
  ctl->elmtRec = e;
  mfPduHdr *h = (mfPduHdr *)(void *)ctl->evnt;
  putVal8(&h->pdVal, pd);
  putVal8(&h->crLen, crLen);
  h->crVal.pres = PRSNT_NODEF;
  h->crVal.len = crLen;
  h->crVal.val[0] = p[2];
  if (crLen == 2) h->crVal.val[1] = p[3];
  putVal8(&h->msgEsc, esc);
  ctl->evnt += sizeof(mfPduHdr);
  mfErrEnt *ent = curEnt(ctl);
  ent->elmtIdx = e->elmtIdx;
  ent->elmtId = e->elmtId;
  ctl->tknScratch[MF_SCR_EXTBIT] = 1;
  ctl->tknScratch[MF_SCR_PENDLEN] = 0;
  mfModState.encOct = 0;
  memset(mfModState.presStk, 0, sizeof mfModState.presStk);
  mfModState.presTop = 16;
  mfModState.elmSkip = 0;
  ctl->pdVal = pd;
  /* Discriminator, length, reference and escape taken; then the type. */
  const U16 remLen = (U16)(e->maxLen - 3 - crLen);
  if (hit != NULL) {
    ctl->msgType = type;
    ctl->msgIdx = hit->msgIdx;
    ctl->msgElmts = hit->elmtLst;
    ctl->msgRec = hit;
    ctl->octIdx = (U16)(at + typeAt + 1);
    ctl->bitPos += 8 * (typeAt + 1);
    ctl->remLen = (U16)(remLen - 1);
  } else {
    /* The lookup's own way: its recorder may call the profile's error
     * function, which sees the walk's state at the type. */
    h->eh.pres = NOTPRSNT;
    h->msgType.pres = NOTPRSNT;
    ent->tknIdx = 4;
    ctl->octIdx = (U16)(at + typeAt);
    ctl->bitPos += 8 * typeAt;
    ctl->remLen = remLen;
    if (mfMsgTypeChk(ctl, type) != 0) return MF_DEC_CONSUMED;
    ctl->octIdx++;
    ctl->bitPos += 8;
    ctl->remLen--;
  }
  putVal8(&h->msgType, type);
  ent->tknIdx = 5;
  h->eh.pres = PRSNT_NODEF;
  ctl->curElmt++;
  return MF_DEC_OK;
}

/* hdrFast past its checks, for any header it takes (run: oneRun). Out
 * of line: the usual header does not pay for its registers. */
__attribute__((noinline)) int hdrAny(mfMsgCtrl *ctl, const mfElmtRec *e, const U8 *run) {
  const U32 at = ctl->octIdx;
  const U32 room = (U32)e->maxLen - 2; /* left for the call reference on */
  U8 pd, crLen, esc = 0, type = 0, o;
  if (!octAt(ctl, run, at, &pd) || !octAt(ctl, run, at + 1, &crLen) || crLen > room) return GO_ON;
  if (crLen == 0 && (mfQuirk(ctl, MF_VQ_CRLEN1) || mfQuirk(ctl, MF_VQ_CRLEN2))) return GO_ON;
  if (crLen > 0 && !octAt(ctl, run, at + 1 + crLen, &o)) return GO_ON;
  const U32 left = room - crLen;
  if (left > 0 && !octAt(ctl, run, at + 2 + crLen, &esc)) return GO_ON;
  /* A non-zero escape is the message type itself, read again. */
  if (left > 1 && !octAt(ctl, run, at + (esc ? 2 : 3) + crLen, &type)) return GO_ON;

  startWalk(ctl);
  ctl->elmtRec = e;
  U8 *hdr = ctl->evnt;
  hdr[0] = NOTPRSNT;
  ctl->evnt += sizeof(elmtPres);
  mfErrEnt *ent = curEnt(ctl);
  ent->elmtIdx = e->elmtIdx;
  ent->elmtId = e->elmtId;
  ctl->remLen = e->maxLen;
  ctl->tknScratch[MF_SCR_EXTBIT] = 1;
  mfModState.encOct = 0;
  memset(mfModState.presStk, 0, sizeof mfModState.presStk);
  mfModState.presTop = 16;
  mfModState.elmSkip = 0;

  mfTknLst t = e->tknLst;
  auto take = [ctl](U32 n) {
    ctl->octIdx = (U16)(ctl->octIdx + n);
    ctl->remLen = (U16)(ctl->remLen - n);
    ctl->bitPos += 8 * n;
  };
  /* A one-octet token: absent once the element has ended, else the octet
   * with what its callback does while decoding (hdrShape names them): the
   * discriminator is kept, the call reference length (not 0 in the two
   * variants that look further) and the message type of a control without
   * checks are accepted as they are, a non-zero escape is read again. */
  auto octTkn = [&](U32 k, U8 val) {
    tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
    slot->pres = NOTPRSNT;
    ctl->evnt += sizeof(tknVal8);
    if (ctl->remLen == 0) return;
    if (k == 0) {
      ctl->pdVal = val;
    } else if (k == 3 && val != 0) {
      ctl->octIdx--;
      ctl->bitPos -= 8;
    }
    take(1);
    slot->pres = PRSNT_NODEF;
    slot->val = val;
  };
  /* The token count goes into the entry as the token loop leaves it: no
   * callback here records an error or reads the entry, so errCnt and the
   * entry stay put until the message-type lookup. */
  octTkn(0, pd);
  octTkn(1, crLen);
  ctl->tknScratch[MF_SCR_PENDLEN] = 0; /* set by the length, taken by the reference */
  U8 *cr = ctl->evnt;
  cr[0] = NOTPRSNT;
  cr[1] = 0;
  ctl->evnt += mfSlotSize(t[2]->tknType, t[2]->tknMax);
  for (U32 k = 0; k < crLen; k++) octAt(ctl, run, ctl->octIdx + k, &cr[4 + k]);
  if (crLen > 0) {
    take(crLen);
    cr[0] = PRSNT_NODEF;
    cr[1] = crLen;
  }
  octTkn(3, esc);
  ent->tknIdx = 4;
  tknVal8 *ts = (tknVal8 *)(void *)ctl->evnt;
  ts->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal8);
  if (ctl->remLen != 0) {
    if (mfMsgTypeChk(ctl, type) != 0) return MF_DEC_CONSUMED;
    take(1);
    ts->pres = PRSNT_NODEF;
    ts->val = type;
  }
  ent->tknIdx = 5;
  hdr[0] = PRSNT_NODEF;
  ctl->curElmt++;
  return MF_DEC_OK;
}

/* Settled at start-up: the database is constant. */
const bool gHdrShapeOk = hdrShape();

/* The walk over mfHdrElmts for the common header: a decoding control
 * without checks (encFlg 0, chkFlg 0, storeFlg 1) or regime, every octet
 * the tokens read there and a call reference that fits the element. It
 * does what fixedElmt and the token decoders do there, in their order,
 * with the effects of the callbacks, which answer 0 here: the call
 * reference length callback does unless the length is 0 in one of its two
 * variants, which go the general way. A refused message type ends it as
 * the walk ends it. Answers the walk's result, or GO_ON, having done
 * nothing, where the walk is to run. The usual header takes hdrUsual,
 * any other hdrAny. */
__attribute__((always_inline)) inline int hdrFast(mfMsgCtrl *ctl, bool decoding) {
  /* decoding: the caller has just set encFlg 0. Not read again then: a
   * load of it with its neighbours would wait for the byte stores just
   * made to them. */
  if (!gHdrShapeOk || (!decoding && ctl->encFlg) || ctl->chkFlg || ctl->storeFlg != 1 ||
      (ctl->ctlFlags & (MF_CTL_REG2 | MF_CTL_REG4)) || (U16)ctl->variant >= MF_NUM_VARIANTS)
    return GO_ON;
  const mfElmtRec *e = mfHdrElmts[0];
  const U8 *run = oneRun(ctl);
  if (run != NULL) {
    int r = hdrUsual(ctl, e, run);
    if (r != GO_ON) return r;
  }
  return hdrAny(ctl, e, run);
}

/* hdrFast out of line, for the walk: the header decode has its own. */
__attribute__((noinline)) int hdrFastCall(mfMsgCtrl *ctl) { return hdrFast(ctl, false); }

} // namespace

U16 mfDecodeElmts(mfMsgCtrl *ctl) {
  if (ctl->curElmt == NULL) return MF_DEC_CONSUMED;
  if (*ctl->curElmt == NULL) return MF_DEC_OK;
  if (ctl->curElmt == mfHdrElmts) {
    int r = hdrFastCall(ctl);
    if (r != GO_ON) return (U16)r;
  }
  startWalk(ctl);

  Walk w;
  clearWalk(w);
  w.ctl = ctl;
  w.lst = ctl->curElmt;
  w.startEvnt = ctl->evnt;
  w.startIdx = ctl->octIdx;
  w.readNext = 1;
  w.srch = ctl->curElmt;
  w.lastMandId = MF_NO_ID;
  w.lastBack = MF_NO_BACK;
  if (const mfLstIdx *li = mfIdxOf(w.lst)) {
    w.li = li;
    w.ix = li->ent;
    w.ixEnd = li->ent + li->cnt;
    w.off = li->off;
    w.pass = li->pass;
  }
  w.anyShift = mfQuirk(ctl, MF_VQ_ANYSHIFT);
  w.run = oneRun(ctl);
  w.tp = -1;

  /* Each octet meets every element at most a few times; the bound is far
   * above any real walk and only stops one the guards above did not. */
  S32 left = (S32)ctl->msgLen - (S32)ctl->octIdx;
  const U32 octs = (U32)(left > 0 ? left : 0) + 2;
  /* The list is counted only once the walk passes the bound of an empty
   * list, which is never above its own: short walks skip the count. */
  U32 budget = 8 * 2 * octs;
  bool budgetFull = false;

  U32 iter = 0;
  if (w.ix != NULL && (U16)ctl->variant < MF_NUM_VARIANTS) {
    int r = fastPass(w, iter);
    if (r != GO_ON) return (U16)r;
  }
  for (;; iter++) {
    if (iter > budget) {
      if (!budgetFull) {
        U32 lstLen = 0;
        while (w.lst[lstLen] != NULL) lstLen++;
        budget = 8 * (lstLen + 2) * octs;
        budgetFull = true;
      }
      if (iter > budget) return MF_RET(ctl, CDC_CAUSE_UNKELMT);
    }
    /* Each entry passed counts as the iteration it would have taken. */
    if (U32 n = passPlain(w, budget - iter + 1)) {
      iter += n - 1;
      continue;
    }
    const mfElmtRec *e = *ctl->curElmt;
    if (e->elmtFlags == NULL) return MF_RET(ctl, CDC_RC_DBERR);
    ctl->elmtRec = e;
    const U32 f = elmtFlags(ctl, e);
    w.hdr = ctl->evnt;
    ctl->evnt += sizeof(elmtPres);
    w.mand = isMand(ctl, e, f);
    int r;

    if (ctl->firstPass == 1) {
      w.hdr[0] = NOTPRSNT;
      if (f & MF_EF_NOTUSED) {
        advance(w, e, false);
        continue;
      }
      if (w.mand) countMand(w, e->elmtId);
      switch (e->elmtKind) {
      case MF_EK_FIX:
      case MF_EK_REST:
      case MF_EK_FIX6:
        r = fixedElmt(w, e);
        if (r != GO_ON) return (U16)r;
        continue;
      case MF_EK_SO2:
        r = fmt2Scan(w, e, f);
        if (r != GO_ON) return (U16)r;
        continue;
      default: break;
      }
    }

    if (w.readNext) {
      int c = classifyOct(w, f);
      if (c == OCT_GONE) continue;
      if (c == OCT_NONE) return outOfOctets(w, e);
    }

    if (ctl->firstPass == 0 && w.hdr[0] != NOTPRSNT) {
      advance(w, e, false);
      if (ctl->curElmt == w.srch) {
        r = fullCircle(w);
        if (r != GO_ON) return (U16)r;
      }
      continue;
    }

    bool hit = (U16)(mfModState.curCodeset | w.id) == e->elmtId && w.cls == e->elmtKind &&
               !(f & MF_EF_NOTUSED);
    if (!hit && mfQuirk(ctl, MF_VQ_ANYSHIFT))
      hit = w.id == MF_ID_SHIFT && (e->elmtId & 0xFF) == MF_ID_SHIFT;
    r = hit ? matched(w, e, f) : unmatched(w, e, f);
    if (r != GO_ON) return (U16)r;
  }
}

U16 mfDecodeHdr(mfMsgCtrl *ctl) {
  mfResetDec(ctl);
  return mfDecodeHdrAfterReset(ctl);
}

namespace {

/* The length SFndLenMsg finds, 0 where it has none. Out of line: the
 * usual length stays in a register. */
__attribute__((noinline)) MsgLen lenByCall(MsgBuf *m) {
  MsgLen len = 0;
  if (m == NULL || SFndLenMsg(m, &len) != SS_OK) len = 0;
  return len;
}

} // namespace

U16 mfDecodeHdrAfterReset(mfMsgCtrl *ctl) {
  MsgBuf *m = ctl->mBuf;
  /* A head's length straight from it, as SFndLenMsg reads it; anything
   * else goes to the call, which reports it. */
  ctl->msgLen = m != NULL && ssIsMsgHead(m) ? ssMsgInfo(m)->msgLen : lenByCall(m);
  ctl->encFlg = 0;
  U16 r;
  if (ctl->prof == NULL) {
    r = MF_RET(ctl, CDC_RC_DBERR);
  } else if (ctl->prof->profFlags & MF_PF_ANYPARTS) {
    r = mfDecodeParts(ctl);
  } else {
    /* The header list straight to its path, where mfDecodeElmts would
     * take it first. */
    int f = ctl->curElmt == mfHdrElmts ? hdrFast(ctl, true) : GO_ON;
    r = f != GO_ON ? (U16)f : mfDecodeElmts(ctl);
  }
  ctl->curElmt = ctl->msgElmts;
  return r;
}

U16 mfDecodeBody(mfMsgCtrl *ctl) {
  ctl->msgElmts = ctl->curElmt;
  ctl->encFlg = 0;
  if (ctl->prof == NULL) return MF_RET(ctl, CDC_RC_DBERR);
  if (ctl->prof->profFlags & MF_PF_PARTS) {
    mfMarkAbsent(ctl);
    return mfDecodeParts(ctl);
  }
  return mfDecodeElmts(ctl);
}
