/* Q.931 token decoding: the token loop of one element, one decoder per
 * token type, the message-type lookup, the allowed-value check and the
 * presence ring.
 *
 * Each decoder clears and passes its slot first, so the event cursor moves
 * by exactly the layout's slot sizes whatever the octets say. Octets are
 * read in place after a check against msgLen (mfGetOct); a string is never
 * stored beyond its slot's capacity. Refusals leave through mfMsgRet so the
 * first error entry names the element and token at fault.
 *
 * The bit-field, enumerated and string decoders are written once over two
 * views of a token: its record (the exported decoders, and lists without
 * descriptors: the reference) and its start-up descriptor (the token loop
 * over a list of the database). Over descriptors the octets come straight
 * from the message's first block, the allowed values from bit maps, each
 * flag word of the database has its own instance of its decoder, the bit
 * fields of one octet are taken from it in one run, and a run of tokens
 * met after their element's end that would only clear their slots is
 * passed in one step. The loop relies on what the database's callbacks do
 * not do: change the variant, the element record, chkFlg or storeFlg, or
 * record errors.
 *
 * Ahead of the loop, for a control without checks that stores, runs each
 * list's program (mf_tdesc.h): straight-line steps generated from the
 * database at build time, then a loop over the steps, both keeping the
 * decode's running values in registers and doing what the descriptor
 * loop does for the tokens they take; where they stop, before a token,
 * the descriptor loop goes on, and it stays the reference both are
 * tested against. */
#include "q931/mf_dec.h"
#include "q931/mf_tdesc.h"

#include <cstring>

namespace {

inline U8 &extBit(mfMsgCtrl *ctl) { return ctl->tknScratch[MF_SCR_EXTBIT]; }
inline U8 &pendLen(mfMsgCtrl *ctl) { return ctl->tknScratch[MF_SCR_PENDLEN]; }

inline void ringPush(U8 value) {
  U8 t = mfModState.presTop;
  if (t == 0 || t > 16) t = 16;
  t--;
  mfModState.presStk[t] = value;
  mfModState.presTop = t == 0 ? 16 : t;
}

inline U8 ringPeek(U8 depth) { return mfModState.presStk[(mfModState.presTop + depth) & 0xF]; }

/* A token as its record gives it. */
struct RecTkn {
  const mfTknRec *t;
  U32 f; /* the flag word, read once */
  explicit RecTkn(const mfTknRec *rec) : t(rec), f(*rec->flagWord) {}
  U32 flags() const { return f; }
  mfTknFn fn() const { return t->tknFn; }
  U8 type() const { return t->tknType; }
  U8 presIdx() const { return t->presIdx; }
  U16 tknMin() const { return t->tknMin; }
  U16 tknMax() const { return t->tknMax; }
  U16 slot() const { return mfSlotSize(t->tknType, t->tknMax); }
  U8 lo8() const { return (U8)(t->minVal & 0xFF); }
  U8 hi8() const { return (U8)(t->maxVal & 0xFF); }
  U32 bits(U8 oct) const {
    U32 v = t->tknShift < 8 ? (U32)(oct >> t->tknShift) : 0;
    if (t->tknMask != 0) v &= t->tknMask & 0xFF;
    return v;
  }
  bool refused(U32 v, S16 variant) const { return mfChkVal(v, t, variant) != 0; }
};

/* A token as its descriptor gives it; the variant is in range. */
struct DescTkn {
  const mfTknDesc *d;
  U32 flags() const { return d->flags; }
  mfTknFn fn() const { return d->fn; }
  U8 type() const { return d->type; }
  U8 presIdx() const { return d->presIdx; }
  U16 tknMin() const { return d->tknMin; }
  U16 tknMax() const { return d->tknMax; }
  U16 slot() const { return d->slot; }
  U8 lo8() const { return d->lo8; }
  U8 hi8() const { return d->hi8; }
  U32 bits(U8 oct) const { return (U32)(oct >> d->shift) & d->mask8; }
  bool refused(U32 v, S16 variant) const {
    const U8 m = d->valMap[variant];
    if (m == MF_TD_VALASK || v > 0xFF) return mfChkVal(v, d->rec, variant) != 0;
    return !mfTdInMap(m, v);
  }
};

/* The element holds the Notification indicator and its octets with bit 8
 * clear are noted, not decoded. */
inline bool notifNoted(const mfMsgCtrl *ctl) {
  return mfQuirk(ctl, MF_VQ_NOTIF) && ctl->elmtRec != NULL && ctl->elmtRec->elmtId == MF_ID_NOTIF;
}

/* A descriptor's token whose flag word is the constant F: the decoders'
 * flag tests fold away. */
template <U32 F> struct FixTkn : DescTkn {
  static constexpr U32 flags() { return F; }
};

/* Octets through mfGetOct. */
struct MsgOcts {
  MsgBuf *m;
  bool get(const mfMsgCtrl *ctl, U32 idx, U8 *oct) const { return mfGetOct(ctl, m, idx, oct); }
  const U8 *span(U32, U32) const { return NULL; }
  bool notif(const mfMsgCtrl *ctl) const { return notifNoted(ctl); }
};

/* Octets straight from the first block where mfGetOct would read them
 * there (below msgLen and the block's end), through it elsewhere; and
 * notifNoted() taken once (the database's callbacks change neither the
 * variant nor the element record). */
struct BlkOcts {
  MsgBuf *m;
  const U8 *base = NULL;
  U32 lim = 0;
  bool noted;
  BlkOcts(const mfMsgCtrl *ctl, MsgBuf *mBuf) : m(mBuf), noted(notifNoted(ctl)) {
    if (mBuf == NULL || mBuf->cont == NULL || ctl->msgLen <= 0) return;
    const MsgBuf *b = mBuf->cont;
    const U32 n = (U32)(b->wrPos - b->rdPos);
    base = b->rdPos;
    lim = n < (U32)ctl->msgLen ? n : (U32)ctl->msgLen;
  }
  bool get(const mfMsgCtrl *ctl, U32 idx, U8 *oct) const {
    if (idx < lim) {
      *oct = base[idx];
      return true;
    }
    return mfGetOct(ctl, m, idx, oct);
  }
  bool notif(const mfMsgCtrl *) const { return noted; }
  /* The octet at idx when it is in the first block. */
  bool inBlock(U32 idx, U8 *oct) const {
    if (idx >= lim) return false;
    *oct = base[idx];
    return true;
  }
  /* The n octets from idx, when all of them are in the first block. */
  const U8 *span(U32 idx, U32 n) const { return idx <= lim && n <= lim - idx ? base + idx : NULL; }
};

/* Takes the octet at octIdx (known to exist) from the element; the
 * multi-octet decoders add their bit count once at the end. */
inline void take(mfMsgCtrl *ctl) {
  ctl->octIdx++;
  ctl->remLen--;
}

/* The element has ended before this token: absent, or 100 when the token
 * had to be there. */
template <class T> inline U16 tknEnded(mfMsgCtrl *ctl, const T &t, U32 f) {
  if (ctl->chkFlg && (f & MF_TF_MAND)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (f & MF_TF_COND) return ringPeek(t.presIdx() & 0xF) ? MF_RET(ctl, CDC_CAUSE_INVCONT) : 0;
  if (f & MF_TF_EXT) return extBit(ctl) == 0 ? MF_RET(ctl, CDC_CAUSE_INVCONT) : 0;
  return 0;
}

/* Conditions of flags 0x10 and 0x8: true when the token is absent. */
template <class T> inline bool tknAbsent(mfMsgCtrl *ctl, const T &t, U32 f) {
  if (f & MF_TF_COND) return ringPeek(t.presIdx() & 0xF) == 0;
  if (f & MF_TF_EXT) return extBit(ctl) != 0;
  return false;
}

/* End of octet for the bit fields: the octet leaves the element; bitPos
 * has already moved by the field's width. A callback that skips to the end
 * of its octet group may have left octIdx where the message has no octet
 * any more: that octet is missing (95), never consumed. */
inline U16 bitsOctEnd(mfMsgCtrl *ctl, U32 f, U8 oct) {
  bool eoct = (f & (MF_TF_EGRP | MF_TF_EOCT)) ||
              ((ctl->prof->profFlags & MF_PF_ANYPARTS) && (f & MF_TF_PEOCT));
  if (!eoct) return 0;
  if ((S32)ctl->octIdx >= (S32)ctl->msgLen) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  if (f & MF_TF_EGRP) extBit(ctl) = oct & 0x80;
  take(ctl);
  if ((f & (MF_TF_EGRP | MF_TF_EOCT)) && (f & MF_TF_PLEN)) pendLen(ctl)--;
  return 0;
}

/* The commonest callback, which answers 0, runs in place. */
template <class T> inline U16 callAfter(mfMsgCtrl *ctl, const T &t, void *val) {
  if (t.fn() == NULL) return 0;
  if (t.fn() == mfSkipGrp) {
    mfSkipGrpOn(ctl);
    return 0;
  }
  U16 a = t.fn()(ctl, val);
  return a ? MF_RET(ctl, a) : 0;
}

/* Count and range checks of the integer decoders. */
inline bool intOutOfRange(const mfMsgCtrl *ctl, const mfTknRec *t, U32 n, U32 v) {
  return ctl->chkFlg && (n < t->tknMin || n > t->tknMax || v < t->minVal || v > t->maxVal);
}

/* True when a quiet-type token met after its element's end has tknEnded()
 * answer 0. */
inline bool endsQuietly(mfMsgCtrl *ctl, U32 f, U8 presIdx) {
  if (ctl->chkFlg && (f & MF_TF_MAND)) return false;
  if (f & MF_TF_COND) return ringPeek(presIdx & 0xF) == 0;
  return !(f & MF_TF_EXT) || extBit(ctl) != 0;
}

/* Push, extension bit and presence of a decoded multi-octet integer. */
inline void intDone(mfMsgCtrl *ctl, U32 f, U32 v, U8 last, U8 *pres) {
  if (f & MF_TF_PUSH) ringPush(v != 0);
  if (f & MF_TF_EGRP) extBit(ctl) = last & 0x80;
  if (ctl->storeFlg) *pres = PRSNT_NODEF;
}

/* ---- bit fields, type 3 ---------------------------------------------------- */

template <class T, class R>
__attribute__((always_inline)) inline U16 bitsDec(const R &rd, const T &t, mfMsgCtrl *ctl) {
  const U32 f = t.flags();
  tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal8);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (mfModState.elmSkip) {
    mfModState.elmSkip = 0;
    return 0;
  }
  if (tknAbsent(ctl, t, f)) return 0;
  if ((f & MF_TF_PLEN) && pendLen(ctl) < 1) return 0;
  if ((f & MF_TF_SKIP) && mfModState.grpSkip) return 0;
  U8 oct;
  if (!rd.get(ctl, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  U32 v = t.bits(oct);
  if (f & MF_TF_MSGTYPE) {
    U16 r = mfMsgTypeChk(ctl, (U8)v);
    if (r) return r;
  } else if (ctl->chkFlg && (v < t.lo8() || v > t.hi8())) {
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  if (t.fn() != NULL) {
    U16 a = t.fn()(ctl, &v);
    if (a == MF_CB_CHKVAL) {
      if (ctl->chkFlg && t.refused(v, ctl->variant)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    } else if (a == MF_CB_ABSENT) {
      extBit(ctl) = 1; /* group ended: absent, nothing consumed */
      return 0;
    } else if (a == MF_CB_CRLEN) {
      if (mfQuirk(ctl, MF_VQ_CRLEN1)) {
        ctl->octIdx--; /* the length octet is read again as the value */
        v = 1;
      } else if (mfQuirk(ctl, MF_VQ_CRLEN2)) {
        v = 2;
      }
    } else if (a != MF_CB_OK) {
      return MF_RET(ctl, a);
    }
  }
  ctl->bitPos += t.tknMax();
  if (U16 r = bitsOctEnd(ctl, f, oct)) return r;
  if (f & MF_TF_PUSH) ringPush(v != 0);
  if (f & MF_TF_LEN) pendLen(ctl) = (U8)v;
  if (ctl->storeFlg) {
    slot->pres = PRSNT_NODEF;
    slot->val = (U8)v;
  }
  return 0;
}

/* ---- enumerated bit fields, type 4 -------------------------------------- */

/* The enumerated token once its element still has octets. */
template <class T, class R>
__attribute__((always_inline)) inline U16 enumOn(const R &rd, const T &t, mfMsgCtrl *ctl,
                                                 tknVal8 *slot) {
  const U32 f = t.flags();
  constexpr U32 conds = MF_TF_NOT8 | MF_TF_NOT1 | MF_TF_COND | MF_TF_EXT | MF_TF_PLEN | MF_TF_SKIP;
  if (f & conds) {
    if ((f & MF_TF_NOT8) && mfModState.tknSel == 8) return 0;
    if ((f & MF_TF_NOT1) && mfModState.tknSel == 1) return 0;
    if (tknAbsent(ctl, t, f)) return 0;
    if ((f & MF_TF_PLEN) && pendLen(ctl) < 1) return 0;
    if ((f & MF_TF_SKIP) && mfModState.grpSkip) return 0;
  }
  U8 oct;
  if (!rd.get(ctl, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  U32 v = t.bits(oct);
  if ((f & MF_TF_CBFIRST) && t.fn() != NULL) {
    if (t.fn()(ctl, &v) != 0) {
      mfModState.grpSkip = (U8)v;
      return 0;
    }
    mfModState.grpSkip = 0;
  }
  if (f & MF_TF_MSGTYPE) {
    U16 r = mfMsgTypeChk(ctl, (U8)v);
    if (r) return r;
  } else if (ctl->chkFlg && t.refused(v, ctl->variant)) {
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  if (!(f & MF_TF_CBFIRST)) {
    U16 r = callAfter(ctl, t, &v);
    if (r) return r;
  }
  ctl->bitPos += t.tknMax();
  if (U16 r = bitsOctEnd(ctl, f, oct)) return r;
  if (f & MF_TF_PUSH) ringPush(v != 0);
  if (f & MF_TF_LEN) pendLen(ctl) = (U8)v;
  if (ctl->storeFlg) {
    slot->pres = PRSNT_NODEF;
    slot->val = (U8)v;
    if (f & MF_TF_SEL) mfModState.tknSel = (U8)v;
  }
  if (!(oct & 0x80) && rd.notif(ctl)) {
    mfNoteErr(ctl, MF_ID_NOTIF, CDC_CAUSE_INVCONT);
    return MF_TKN_NOTE;
  }
  return 0;
}

/* Kept out of line so that the many tokens met after their element's end
 * return cheaply from mfDecTknEnum. */
__attribute__((noinline)) U16 enumPresent(MsgBuf *mBuf, const RecTkn &t, mfMsgCtrl *ctl,
                                          tknVal8 *slot) {
  return enumOn(MsgOcts{mBuf}, t, ctl, slot);
}

/* ---- strings -------------------------------------------------------------- */

template <class T, class R>
__attribute__((always_inline)) inline U16 strDec(const R &rd, const T &t, mfMsgCtrl *ctl) {
  const U32 f = t.flags();
  U8 *slot = ctl->evnt; /* pres, len, 2 reserved, val[] */
  const U16 cap = mfStrCap(t.type());
  slot[0] = NOTPRSNT;
  slot[1] = 0;
  ctl->evnt += t.slot();
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (f & MF_TF_COND) {
    if (ringPeek(t.presIdx() & 0xF) == 0) return 0;
  } else if ((f & MF_TF_EXT) && extBit(ctl) != 0 &&
             !((f & MF_TF_REST) && mfQuirk(ctl, MF_VQ_EXTREST))) {
    return 0;
  }
  if (!(f & MF_TF_CB7)) {
    U16 r = callAfter(ctl, t, slot);
    if (r) return r;
  }
  U32 n;
  if (f & MF_TF_PLEN) {
    n = pendLen(ctl);
    pendLen(ctl) = 0;
    if (n == 0) return 0;
  } else {
    n = ctl->remLen;
  }
  if (n > cap) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (ctl->chkFlg && (n < t.tknMin() || n > t.tknMax())) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  /* A pending length never takes octets of the next element. */
  if (n > ctl->remLen) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  const bool strip = (f & MF_TF_EXTSTR) && ringPeek(t.presIdx() >> 4) == 0;
  const bool ia5 = t.type() == MF_TT_IA5 || t.type() == MF_TT_IA5_22;
  U8 *val = slot + 4;
  U32 taken = 0;
  const U8 *src = strip ? NULL : rd.span(ctl->octIdx, n);
  if (src != NULL) {
    /* All n octets are at hand: those before the first refused one go. */
    U32 k = n;
    if (ctl->chkFlg && ia5)
      for (k = 0; k < n && !(src[k] & 0x80); k++) {
      }
    if (ctl->storeFlg) memcpy(val, src, k);
    ctl->octIdx = (U16)(ctl->octIdx + k);
    ctl->remLen = (U16)(ctl->remLen - k);
    if (k < n) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    taken = n;
  } else {
    while (taken < n) {
      U8 oct;
      if (!rd.get(ctl, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
      bool last = false;
      if (strip) {
        last = (oct & 0x80) != 0;
        oct &= 0x7F;
      }
      if (ctl->chkFlg && ia5 && (oct & 0x80)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
      if (ctl->storeFlg) val[taken] = oct;
      take(ctl);
      taken++;
      if (last) break;
    }
  }
  /* An extension-bit string that stops early counts what it took. */
  ctl->bitPos += 8 * taken;
  if (ctl->storeFlg) {
    slot[0] = PRSNT_NODEF;
    slot[1] = (U8)taken;
  }
  if (f & MF_TF_CB7) {
    U16 r = callAfter(ctl, t, slot);
    if (r) return r;
  }
  return 0;
}

/* The decoder of t's type. *self is set when t's own slot has not been
 * passed (a database fault). */
U16 decodeRec(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl, bool *self) {
  if (t->flagWord == NULL) {
    *self = true;
    return MF_RET(ctl, CDC_RC_DBERR);
  }
  switch (t->tknType) {
  case MF_TT_INT:
  case MF_TT_INTCHK: return mfDecTknInt(mBuf, t, ctl);
  case MF_TT_BITS: return mfDecTknBits(mBuf, t, ctl);
  case MF_TT_ENUM: return mfDecTknEnum(mBuf, t, ctl);
  case MF_TT_U16: return mfDecTknU16(mBuf, t, ctl);
  case MF_TT_DELAY: return mfDecTknDelay(mBuf, t, ctl);
  case MF_TT_U32: return mfDecTknU32(mBuf, t, ctl);
  case MF_TT_U24: return mfDecTknU24(mBuf, t, ctl);
  case MF_TT_STR:
  case MF_TT_IA5:
  case MF_TT_STR255:
  case MF_TT_STR22:
  case MF_TT_IA5_22:
  case MF_TT_STR32: return mfDecTknStr(mBuf, t, ctl);
  default: *self = true; return MF_RET(ctl, CDC_RC_DBERR);
  }
}

/* ---- the token loop over descriptors ------------------------------------ */

/* The flag words of the database's bit fields and strings, by kind: the
 * loop runs each with its word's decoder, whose flag tests fold away.
 * Entry 0 is none; unused entries pad the table to the switch below. */
struct FixWord {
  U8 kind; /* MF_TD_K*; MF_TD_KREC: unused */
  U32 flags;
};
constexpr FixWord kFix[] = {
    {MF_TD_KREC, 0},
    {MF_TD_KENUM, 0},
    {MF_TD_KENUM, MF_TF_EOCT},
    {MF_TD_KENUM, MF_TF_EGRP},
    {MF_TD_KENUM, MF_TF_PUSH},
    {MF_TD_KENUM, MF_TF_EXT},
    {MF_TD_KENUM, MF_TF_EOCT | MF_TF_EXT},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_EXT},
    {MF_TD_KENUM, MF_TF_EOCT | MF_TF_COND},
    {MF_TD_KENUM, MF_TF_100},
    {MF_TD_KENUM, MF_TF_EOCT | MF_TF_100},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_100},
    {MF_TD_KENUM, MF_TF_PUSH | MF_TF_100},
    {MF_TD_KENUM, MF_TF_EOCT | MF_TF_PUSH | MF_TF_100},
    {MF_TD_KENUM, MF_TF_EOCT | MF_TF_MSGTYPE},
    {MF_TD_KENUM, MF_TF_CBFIRST},
    {MF_TD_KENUM, MF_TF_100 | MF_TF_CBFIRST},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EXT | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_SEL | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP},
    {MF_TD_KENUM, MF_TF_EGRP | MF_TF_100 | MF_TF_200000},
    {MF_TD_KBITS, 0},
    {MF_TD_KBITS, MF_TF_EOCT},
    {MF_TD_KBITS, MF_TF_EGRP},
    {MF_TD_KBITS, MF_TF_EOCT | MF_TF_EXT},
    {MF_TD_KBITS, MF_TF_EGRP | MF_TF_EXT},
    {MF_TD_KBITS, MF_TF_EOCT | MF_TF_LEN},
    {MF_TD_KBITS, MF_TF_EOCT | MF_TF_PLEN},
    {MF_TD_KBITS, MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP},
    {MF_TD_KSTR, MF_TF_REST},
    {MF_TD_KSTR, MF_TF_REST | MF_TF_100},
    {MF_TD_KSTR, MF_TF_PLEN},
    {MF_TD_KSTR, MF_TF_EOCT | MF_TF_PLEN},
    {MF_TD_KSTR, MF_TF_REST | MF_TF_EXTSTR},
    {MF_TD_KSTR, MF_TF_REST | MF_TF_EXTSTR | MF_TF_CB7},
    {MF_TD_KREC, 0},
};
constexpr U32 FIX_CNT = sizeof kFix / sizeof kFix[0];
static_assert(FIX_CNT == 41, "the switch of descTkns has a case for each entry from 1 on");

/* The token's decoder for kind K and flag word F. */
template <U8 K, U32 F>
__attribute__((always_inline)) inline U16 fixDec(const BlkOcts &rd, const mfTknDesc *d,
                                                 mfMsgCtrl *ctl) {
  const FixTkn<F> t{{d}};
  if constexpr (K == MF_TD_KBITS) {
    return bitsDec(rd, t, ctl);
  } else if constexpr (K == MF_TD_KENUM) {
    tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
    slot->pres = NOTPRSNT;
    ctl->evnt += sizeof(tknVal8);
    if (ctl->remLen == 0) return tknEnded(ctl, t, F);
    return enumOn(rd, t, ctl, slot);
  } else if constexpr (K == MF_TD_KSTR) {
    return strDec(rd, t, ctl);
  } else {
    return 0; /* an unused entry */
  }
}

/* The decoders of a word without an entry, reading the descriptor's flags. */
__attribute__((noinline)) U16 anyDec(MsgBuf *mBuf, const mfTknDesc *d, mfMsgCtrl *ctl,
                                     bool *self) {
  const BlkOcts rd(ctl, mBuf);
  const DescTkn t{d};
  switch (d->kind) {
  case MF_TD_KBITS: return bitsDec(rd, t, ctl);
  case MF_TD_KENUM: {
    tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
    slot->pres = NOTPRSNT;
    ctl->evnt += sizeof(tknVal8);
    if (ctl->remLen == 0) return tknEnded(ctl, t, d->flags);
    return enumOn(rd, t, ctl, slot);
  }
  case MF_TD_KSTR: return strDec(rd, t, ctl);
  default: return decodeRec(mBuf, d->rec, ctl, self);
  }
}

/* Quiet tokens from d on (d is quiet, the element has ended): the whole
 * run when every token of it ends quietly, else 1 or 0 for d alone. */
inline U32 quietCount(mfMsgCtrl *ctl, const mfTknDesc *first, const mfTknDesc *d) {
  bool run = !((d->runFlags & MF_TD_RUNEXT) && extBit(ctl) == 0) &&
             !((d->runFlags & MF_TD_RUNMAND) && ctl->chkFlg);
  for (U32 m = d->runRing; run && m != 0; m &= m - 1)
    if (ringPeek((U8)__builtin_ctz(m))) run = false;
  if (run) return (U32)(first + d->runEnd - d);
  return endsQuietly(ctl, d->flags, d->presIdx) ? 1 : 0;
}

/* Clears the slots at p of the n quiet tokens from d (presence; strings:
 * and length); answers where they end. */
__attribute__((always_inline)) inline U8 *clearSlots(U8 *p, const mfTknDesc *d, U32 n) {
  const mfTknDesc *const stop = d + n;
  while (d < stop) {
    U32 m = d->run4;
    if (m > (U32)(stop - d)) m = (U32)(stop - d);
#pragma GCC unroll 4
    for (U32 k = 0; k < m; k++) p[4 * k] = NOTPRSNT;
    p += 4 * m;
    d += m;
    if (d == stop) break;
    p[0] = NOTPRSNT;
    if (d->str) p[1] = 0;
    p += d->slot;
    d++;
  }
  return p;
}

/* Clears the slots of the n quiet tokens from d and passes them. */
inline void clearQuiet(mfMsgCtrl *ctl, const mfTknDesc *d, U32 n) {
  ctl->evnt = clearSlots(ctl->evnt, d, n);
}

/* The tokens of the octet group at d (d->grpLen of them, the element
 * still has octets) decoded from the one octet they share, as their own
 * decoders would decode them one by one; where a token's value is refused
 * the run stops before it, and its decoder refuses it. Answers where the
 * run stopped: d when no token was taken. */
inline const mfTknDesc *octGroup(const BlkOcts &rd, const mfTknDesc *d, mfMsgCtrl *ctl,
                                 mfErrEnt *e) {
  U8 oct;
  if (rd.noted || mfModState.elmSkip || !rd.inBlock(ctl->octIdx, &oct)) return d;
  const mfTknDesc *const stop = d + d->grpLen;
  const bool chk = ctl->chkFlg != 0;
  const bool store = ctl->storeFlg != 0;
  for (; d < stop; d++) {
    const U32 f = d->flags;
    const U32 v = (U32)(oct >> d->shift) & d->mask8;
    if (chk && (d->kind == MF_TD_KENUM ? DescTkn{d}.refused(v, ctl->variant)
                                       : v < d->lo8 || v > d->hi8))
      break;
    tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
    slot->pres = store ? PRSNT_NODEF : NOTPRSNT;
    if (store) slot->val = (U8)v;
    ctl->evnt += sizeof(tknVal8);
    ctl->bitPos += d->tknMax;
    if (f & (MF_TF_EGRP | MF_TF_EOCT)) {
      if (f & MF_TF_EGRP) extBit(ctl) = oct & 0x80;
      take(ctl);
    }
    if (f & MF_TF_PUSH) ringPush(v != 0);
    e->tknIdx++;
  }
  return d;
}

/* The token loop over a list's descriptors from token `from`; the variant
 * is in range. */
__attribute__((always_inline)) inline U16 descTkns(MsgBuf *mBuf, const mfTknLstDesc *ld,
                                                   mfMsgCtrl *ctl, mfErrEnt *e, U32 from) {
  const BlkOcts rd(ctl, mBuf);
  const mfTknDesc *const first = ld->desc;
  const mfTknDesc *const end = first + ld->cnt;
  for (const mfTknDesc *d = first + from; d < end;) {
    if (ctl->remLen == 0) {
      if (U32 n = d->quiet ? quietCount(ctl, first, d) : 0) {
        clearQuiet(ctl, d, n);
        e->tknIdx = (U8)(e->tknIdx + n);
        d += n;
        continue;
      }
    } else if (d->grpLen != 0) {
      const mfTknDesc *g = octGroup(rd, d, ctl, e);
      if (g != d) {
        d = g;
        continue;
      }
    }
    U16 r;
    bool self = false;
#define FIX_CASE(i)                                                                  \
  case (i): r = fixDec<kFix[(i)].kind, kFix[(i)].flags>(rd, d, ctl); break;
#define FIX_CASE8(i)                                                                 \
  FIX_CASE(i) FIX_CASE((i) + 1) FIX_CASE((i) + 2) FIX_CASE((i) + 3) FIX_CASE((i) + 4) \
  FIX_CASE((i) + 5) FIX_CASE((i) + 6) FIX_CASE((i) + 7)
    switch (d->fix) {
      FIX_CASE8(1)
      FIX_CASE8(9)
      FIX_CASE8(17)
      FIX_CASE8(25)
      FIX_CASE8(33)
    default: r = anyDec(mBuf, d, ctl, &self); break;
    }
#undef FIX_CASE8
#undef FIX_CASE
    if (r != 0) {
      mfSkipTkns(&ctl->evnt, ld->lst + (d - first) + (self ? 0 : 1));
      return r;
    }
    /* The database's callbacks record no errors: errCnt, and with it the
     * entry, stays. */
    e->tknIdx++;
    d++;
  }
  return 0;
}

/* ---- the token programs ------------------------------------------------- */

/* The decode's running values while a program runs, kept out of the
 * control (slot writes may alias it) and put back where it stops. */
struct TpRegs {
  const U8 *at;  /* octet octIdx of the message's first block */
  U32 rem;       /* remLen */
  U32 bits;      /* bitPos */
  U8 *ev;        /* evnt */
  U8 ext;        /* extension bit of the last group */
  U8 pend;       /* pending length */
  U8 skip;       /* elmSkip */
  U8 top;        /* the presence ring's presTop */
};

/* ringPush and ringPeek with the ring's top in r: a generated decoder
 * starts from the top every element starts from, so its pushes and
 * peeks go to positions known when it is built. */
__attribute__((always_inline)) inline void tpPush(TpRegs &r, U8 value) {
  U8 t = r.top;
  if (t == 0 || t > 16) t = 16;
  t--;
  mfModState.presStk[t] = value;
  r.top = t == 0 ? 16 : t;
}
__attribute__((always_inline)) inline U8 tpPeek(const TpRegs &r, U8 depth) {
  return mfModState.presStk[(r.top + depth) & 0xF];
}

/* Where the program stops: the control and the module state as the
 * descriptor loop keeps them, the token index aside. */
__attribute__((always_inline)) inline void tpPut(const TpRegs &r, const U8 *at0, mfMsgCtrl *ctl) {
  ctl->octIdx = (U16)(ctl->octIdx + (r.at - at0));
  ctl->remLen = (U16)r.rem;
  ctl->bitPos = r.bits;
  ctl->evnt = r.ev;
  extBit(ctl) = r.ext;
  pendLen(ctl) = r.pend;
  mfModState.elmSkip = r.skip;
  mfModState.presTop = r.top;
}
/* tpPut, and the token index, having run from token `from` to token k
 * (one a token, as the loop counts them). */
__attribute__((always_inline)) inline U32 tpStop(const TpRegs &r, const U8 *at0, mfMsgCtrl *ctl,
                                                 mfErrEnt *e, U32 from, U32 k) {
  tpPut(r, at0, ctl);
  e->tknIdx = (U8)(e->tknIdx + (k - from));
  return k;
}

/* Presence conditions of flags 0x10 and 0x8, as tknAbsent reads them. */
__attribute__((always_inline)) inline bool tpAbsent(const TpRegs &r, U32 f, U8 presIdx) {
  if (f & MF_TF_COND) return tpPeek(r, presIdx & 0xF) == 0;
  if (f & MF_TF_EXT) return r.ext != 0;
  return false;
}

/* Quiet tokens from k on once the element has ended, as quietCount and
 * clearQuiet pass them without checks; 0 where the loop is to decide. */
__attribute__((always_inline)) inline U32 tpQuiet(TpRegs &r, const mfTknLstDesc *ld, U32 k) {
  const mfTknDesc *const d = ld->desc + k;
  if (!d->quiet) return 0;
  bool run = !((d->runFlags & MF_TD_RUNEXT) && r.ext == 0);
  for (U32 m = d->runRing; run && m != 0; m &= m - 1)
    if (tpPeek(r, (U8)__builtin_ctz(m))) run = false;
  U32 n = run ? (U32)d->runEnd - k : 0;
  if (n == 0) {
    const bool quiet = (d->flags & MF_TF_COND) ? tpPeek(r, d->presIdx & 0xF) == 0
                                               : !(d->flags & MF_TF_EXT) || r.ext != 0;
    if (!quiet) return 0;
    n = 1;
  }
  r.ev = clearSlots(r.ev, d, n);
  return n;
}

/* What a program run reads of the control beyond its running values. */
struct TpCtx {
  mfMsgCtrl *ctl;
  bool quirk(mfQuirkId q) const { return mfQuirk(ctl, q); }
};

/* The effects of the callback of a bit field the program takes, as the
 * callback makes them while decoding and storing without checks; false
 * where the loop is to take the token, nothing changed. *absent: the
 * layer callback ended the group. */
template <class O>
__attribute__((always_inline)) inline bool tpCb(TpRegs &r, const O &o, const TpCtx &c, U32 v,
                                                bool *absent) {
  mfMsgCtrl *const ctl = c.ctl;
  switch (o.cb) {
  case MF_TP_CBSKIPGRP:
    while (r.rem > 1 && !(*r.at & 0x80)) {
      r.at++;
      r.bits += 8;
      r.rem--;
    }
    r.ext = 1;
    return true;
  case MF_TP_CBRATE:
    if (v != 24) r.skip = 1;
    return true;
  case MF_TP_CBXFER:
    if (v != 0 && v != 2) return false;
    ctl->ctlFlags = (ctl->ctlFlags & ~(U32)MF_CTL_NOCTX) | (v == 0 ? MF_CTX_CIRC : MF_CTX_PKT);
    return true;
  case MF_TP_CBCTX40:
    if (v == 0) ctl->ctlFlags = (ctl->ctlFlags & ~(U32)MF_CTL_NOCTX) | MF_CTX_40;
    return true;
  case MF_TP_CBLAYER:
    mfModState.grpSkip = v == o.arg ? 0 : (U8)v;
    *absent = v != o.arg;
    return true;
  case MF_TP_CBCHTYPE: ctl->tknScratch[MF_SCR_CHTYPE11] = v == 11; return true;
  case MF_TP_CBBYNUM:
    ctl->tknScratch[MF_SCR_CHBYNUM] = v == 0;
    ctl->tknScratch[MF_SCR_CHNUMCNT] = 0;
    return true;
  case MF_TP_CBPROG: return !c.quirk(MF_VQ_PROGDESC);
  case MF_TP_CBFMT:
    if (v == 1) ctl->tknScratch[MF_SCR_FMT] = 1;
    else if (v == 2) ctl->tknScratch[MF_SCR_FMT] = 0;
    return true;
  default: return false;
  }
}

/* The program's step for a token of kind K and flag word F while the
 * element has octets: bitsDec, enumOn and strDec without checks, storing,
 * over octets known to be in the block. False where the loop is to take
 * the token, nothing changed. */
template <U8 K, U32 F, class O>
__attribute__((always_inline)) inline bool tpTkn(TpRegs &r, const O &o, const TpCtx &c) {
  if constexpr (K == MF_TD_KBITS || K == MF_TD_KENUM) {
    bool absent;
    if (K == MF_TD_KBITS && r.skip) {
      r.skip = 0;
      absent = true;
    } else {
      absent = (K == MF_TD_KENUM && (F & MF_TF_NOT8) && mfModState.tknSel == 8) ||
               (K == MF_TD_KENUM && (F & MF_TF_NOT1) && mfModState.tknSel == 1) ||
               tpAbsent(r, F, o.presIdx) || ((F & MF_TF_PLEN) && r.pend < 1) ||
               ((F & MF_TF_SKIP) && mfModState.grpSkip);
    }
    const U8 oct = *r.at;
    const U32 v = (U32)(oct >> o.shift) & o.mask8;
    if (!absent && o.cb != MF_TP_CBNONE && !tpCb(r, o, c, v, &absent)) return false;
    tknVal8 *slot = (tknVal8 *)(void *)r.ev;
    r.ev += sizeof(tknVal8);
    if (absent) {
      slot->pres = NOTPRSNT;
      return true;
    }
    r.bits += o.width;
    if constexpr ((F & (MF_TF_EGRP | MF_TF_EOCT)) != 0) {
      if constexpr ((F & MF_TF_EGRP) != 0) r.ext = oct & 0x80;
      r.at++;
      r.rem--;
      if constexpr ((F & MF_TF_PLEN) != 0) r.pend--;
    }
    if constexpr ((F & MF_TF_PUSH) != 0) tpPush(r, v != 0);
    if constexpr ((F & MF_TF_LEN) != 0) r.pend = (U8)v;
    slot->pres = PRSNT_NODEF;
    slot->val = (U8)v;
    if constexpr (K == MF_TD_KENUM && (F & MF_TF_SEL) != 0) mfModState.tknSel = (U8)v;
    return true;
  } else if constexpr (K == MF_TD_KSTR) {
    U8 *slot = r.ev; /* pres, len, 2 reserved, val[] */
    bool absent;
    if constexpr ((F & MF_TF_COND) != 0) absent = tpPeek(r, o.presIdx & 0xF) == 0;
    else absent = (F & MF_TF_EXT) && r.ext != 0 && !((F & MF_TF_REST) && c.quirk(MF_VQ_EXTREST));
    U32 n = 0;
    if (!absent) {
      n = (F & MF_TF_PLEN) ? r.pend : r.rem;
      /* Too long for the slot or the element: the loop refuses it. */
      if (n > o.arg || n > r.rem) return false;
      if (!(F & MF_TF_CB7) && o.cb == MF_TP_CBCHNUM) c.ctl->tknScratch[MF_SCR_CHTYPE11] = 0;
      if constexpr ((F & MF_TF_PLEN) != 0) r.pend = 0;
    }
    slot[0] = NOTPRSNT;
    slot[1] = 0;
    r.ev += o.slot;
    if (absent || n == 0) return true;
    U8 *val = slot + 4;
    U32 taken = n;
    if ((F & MF_TF_EXTSTR) && tpPeek(r, o.presIdx >> 4) == 0) {
      /* An extension-bit string: up to the octet with bit 8 set. */
      taken = 0;
      while (taken < n) {
        const U8 x = *r.at++;
        r.rem--;
        val[taken++] = x & 0x7F;
        if (x & 0x80) break;
      }
    } else {
      memcpy(val, r.at, n);
      r.at += n;
      r.rem -= n;
    }
    r.bits += 8 * taken;
    slot[0] = PRSNT_NODEF;
    slot[1] = (U8)taken;
    if ((F & MF_TF_CB7) && o.cb == MF_TP_CBCHNUM) {
      if (c.ctl->tknScratch[MF_SCR_CHTYPE11] && taken > 1) {
        val[0] = (U8)((val[0] << 7) | (val[1] & 0x7F));
        val[1] = 0;
        slot[1] = 1;
      }
      c.ctl->tknScratch[MF_SCR_CHTYPE11] = 0;
    }
    return true;
  } else {
    return false; /* an unused entry */
  }
}

/* A step whose fields are constants of the build (the generated
 * decoders): tpTkn and tpCb read them as they read an mfTknOp's. */
template <U8 OP, U8 CB, U8 SH, U8 MK, U8 ARG, U8 PI, U16 SL, U32 FL, U16 W> struct CtOp {
  static constexpr U8 op = OP, cb = CB, shift = SH, mask8 = MK, arg = ARG, presIdx = PI;
  static constexpr U16 slot = SL, width = W;
  static constexpr U32 flags = FL;
};

/* A token of the constant step O while the element has octets, as the
 * program's loop takes it. */
template <class O> __attribute__((always_inline)) inline bool tgStep(TpRegs &r, const TpCtx &c) {
  constexpr O o{};
  if constexpr (O::op == MF_TP_BITS) return tpTkn<MF_TD_KBITS, O::flags>(r, o, c);
  else if constexpr (O::op == MF_TP_ENUM) return tpTkn<MF_TD_KENUM, O::flags>(r, o, c);
  else if constexpr (O::op == MF_TP_STR) return tpTkn<MF_TD_KSTR, O::flags>(r, o, c);
  else if constexpr (O::op == MF_TP_COND) {
    if (!tpAbsent(r, O::flags, O::presIdx)) return false;
    r.ev[0] = NOTPRSNT;
    r.ev += O::slot;
    return true;
  } else {
    return false;
  }
}

/* The generated decoders: per token list, its program as straight-line
 * steps from its first token, the element's octets from at (rem of them),
 * the control's bitPos and event cursor as bits and ev, the token state as
 * mfDecodeTkns sets it save the extension bit, elmSkip, e's token index
 * and the ring's top, which they take as 1, 0, 0 and 16 and set. Each
 * answers the token it stopped before (the list's count when it took them
 * all), with the control and module state as the loop leaves them there. */
#define TG_BEGIN                                                                     \
  TpRegs r{at, rem, bits, ev, 1, pendLen(ctl), 0, 16};                               \
  const TpCtx c{ctl};                                                                \
  (void)c;                                                                           \
  U32 k;
/* Token i while the element has octets; once it has none, its quiet end. */
#define TG(i, OP, CB, SH, MK, ARG, PI, SL, FL, W)                                    \
  if (__builtin_expect(r.rem == 0, 0)) goto tq##i;                                   \
  if (__builtin_expect(!tgStep<CtOp<OP, CB, SH, MK, ARG, PI, SL, FL, W>>(r, c), 0)) { \
    k = (i);                                                                         \
    goto out;                                                                        \
  }
/* Where the steps stop: the element ended there, or token i is the loop's. */
#define TG_STOP(i)                                                                   \
  if (r.rem == 0) goto tq##i;                                                        \
  k = (i);                                                                           \
  goto out;
/* The element ended before token i: tokens from i on are passed as the
 * loop passes them (tpQuiet) when the run from i ends quietly as a whole
 * (the test TG_RUN; its slots at TG_CLR offsets, strings' lengths at
 * TG_CLRS), else the loop decides. */
#define TG_LOOP(i)                                                                   \
  tq##i : k = (i);                                                                   \
  goto out;
#define TG_QUIET(i) tq##i:
#define TG_RUNEXT(i)                                                                 \
  if (r.ext == 0) {                                                                  \
    k = (i);                                                                         \
    goto out;                                                                        \
  }
#define TG_RUNRING(i, d)                                                             \
  if (tpPeek(r, d)) {                                                                \
    k = (i);                                                                         \
    goto out;                                                                        \
  }
#define TG_CLR(off) r.ev[(off)] = NOTPRSNT;
#define TG_CLRS(off) r.ev[(off) + 1] = 0;
#define TG_RUNEND(n, size)                                                           \
  r.ev += (size);                                                                    \
  k = (n);                                                                           \
  goto out;
#define TG_END                                                                       \
  out:                                                                               \
  tpPut(r, at, ctl);                                                                 \
  e->tknIdx = (U8)k;                                                                 \
  return k;
/* A generated decoder: the program it was made from and its function. */
struct TgEnt {
  U32 cnt;
  const mfTknOp *ops;
  mfTgFn fn;
};
#include "mf_tgen.inc"
#undef TG_BEGIN
#undef TG
#undef TG_STOP
#undef TG_LOOP
#undef TG_QUIET
#undef TG_RUNEXT
#undef TG_RUNRING
#undef TG_CLR
#undef TG_CLRS
#undef TG_RUNEND
#undef TG_END

/* The program from token `from`, the element's octets left from at. */
__attribute__((always_inline)) inline U32 tpRun(const mfTknLstDesc *ld, mfMsgCtrl *ctl, mfErrEnt *e,
                                                const U8 *at, U32 from) {
  TpRegs r{at, ctl->remLen, ctl->bitPos, ctl->evnt, extBit(ctl), pendLen(ctl), mfModState.elmSkip,
           mfModState.presTop};
  const TpCtx c{ctl};
  const mfTknOp *const ops = ld->ops;
  const mfTknOp *const end = ops + ld->cnt;
  for (const mfTknOp *op = ops + from; op < end;) {
    if (r.rem == 0) {
      const U32 n = tpQuiet(r, ld, (U32)(op - ops));
      if (n == 0) return tpStop(r, at, ctl, e, from, (U32)(op - ops));
      op += n;
      continue;
    }
    const mfTknOp &o = *op;
    bool next;
#define TP_CASE(i)                                                                   \
  case (i): next = tpTkn<kFix[(i)].kind, kFix[(i)].flags>(r, o, c); break;
#define TP_CASE8(i)                                                                  \
  TP_CASE(i) TP_CASE((i) + 1) TP_CASE((i) + 2) TP_CASE((i) + 3) TP_CASE((i) + 4)     \
  TP_CASE((i) + 5) TP_CASE((i) + 6) TP_CASE((i) + 7)
    switch (o.fix) {
      TP_CASE8(1)
      TP_CASE8(9)
      TP_CASE8(17)
      TP_CASE8(25)
      TP_CASE8(33)
    default:
      /* Another type: passed when its condition makes it absent. */
      next = o.op == MF_TP_COND && tpAbsent(r, o.flags, o.presIdx);
      if (next) {
        r.ev[0] = NOTPRSNT;
        r.ev += o.slot;
      }
      break;
    }
#undef TP_CASE8
#undef TP_CASE
    if (!next) return tpStop(r, at, ctl, e, from, (U32)(op - ops));
    op++;
  }
  return tpStop(r, at, ctl, e, from, ld->cnt);
}

/* The token state every element starts from; the current error entry. */
__attribute__((always_inline)) inline mfErrEnt *tknStart(mfMsgCtrl *ctl) {
  extBit(ctl) = 1;
  mfModState.encOct = 0;
  memset(mfModState.presStk, 0, sizeof mfModState.presStk);
  mfModState.presTop = 16;
  mfModState.elmSkip = 0;
  mfErrEnt *e = &ctl->errEnt[mfCurErr(ctl)];
  e->tknIdx = 0;
  return e;
}

} // namespace

/* The walk's tpFromRun (mf_dec.cpp) makes the same tests inline: change both. */
bool mfTpControl(const mfMsgCtrl *ctl) {
  const mfProfile *prof = ctl->prof;
  const MsgBuf *m = ctl->mBuf;
  return !ctl->chkFlg && ctl->storeFlg == 1 && !ctl->encFlg && prof != NULL &&
         !(prof->profFlags & MF_PF_ANYPARTS) && m != NULL && m->cont != NULL && ctl->msgLen > 0 &&
         ssIsMsgHead(m);
}

U32 mfTpRun(const mfTknLstDesc *ld, mfMsgCtrl *ctl, mfErrEnt *e) {
  if (!mfTpControl(ctl) || notifNoted(ctl)) return 0;
  /* Every octet of the element in the first block, below msgLen and the
   * head's own length: where mfGetOct and mfExamOct read the same octets
   * from the block, without a report. */
  MsgBuf *const m = ctl->mBuf;
  const MsgBuf *b = m->cont;
  U32 lim = (U32)(b->wrPos - b->rdPos);
  if (lim > (U32)ctl->msgLen) lim = (U32)ctl->msgLen;
  const S32 headLen = ssMsgInfo(m)->msgLen;
  if ((S32)lim > headLen) lim = headLen > 0 ? (U32)headLen : 0;
  if (ctl->octIdx > lim || ctl->remLen > lim - ctl->octIdx) return 0;
  /* The list's generated decoder first; the loop goes on where it stops. */
  U32 k = 0;
  if (ld->gen != 0) {
    k = tgTbl[ld->gen - 1].fn(ctl, b->rdPos + ctl->octIdx, e, ctl->remLen, ctl->bitPos, ctl->evnt);
    if (k == ld->cnt) return k;
  }
  return tpRun(ld, ctl, e, b->rdPos + ctl->octIdx, k);
}

U16 mfDecodeTknsRun(const mfTknLstDesc *ld, mfMsgCtrl *ctl, const U8 *run) {
  const bool fits = (U32)ctl->octIdx + ctl->remLen <= (U32)ctl->msgLen && !notifNoted(ctl);
  if (fits && ld->genFn != NULL) return mfDecodeTknsGen(ld, ctl, run, &ctl->errEnt[mfCurErr(ctl)]);
  mfErrEnt *e = tknStart(ctl);
  const U32 k = fits ? tpRun(ld, ctl, e, run + ctl->octIdx, 0) : 0;
  return k == ld->cnt ? 0 : descTkns(ctl->mBuf, ld, ctl, e, k);
}

U16 mfDecodeTknsFrom(const mfTknLstDesc *ld, mfMsgCtrl *ctl, const U8 *run, mfErrEnt *e, U32 k) {
  k = tpRun(ld, ctl, e, run + ctl->octIdx, k);
  return k == ld->cnt ? 0 : descTkns(ctl->mBuf, ld, ctl, e, k);
}

U16 mfTpGenOf(const mfTknOp *ops, U32 cnt) {
  for (U32 g = 0; g < sizeof tgTbl / sizeof tgTbl[0]; g++) {
    const TgEnt &t = tgTbl[g];
    bool same = t.cnt == cnt;
    for (U32 i = 0; same && i < cnt; i++) {
      const mfTknOp &a = ops[i], &b = t.ops[i];
      same = a.op == b.op && a.cb == b.cb && a.shift == b.shift && a.mask8 == b.mask8 &&
             a.arg == b.arg && a.presIdx == b.presIdx && a.slot == b.slot && a.flags == b.flags &&
             a.width == b.width;
    }
    if (same) return (U16)(g + 1);
  }
  return 0;
}

mfTgFn mfTpGenFn(U16 gen) {
  return gen != 0 && gen <= sizeof tgTbl / sizeof tgTbl[0] ? tgTbl[gen - 1].fn : NULL;
}

U16 mfTdLoop(MsgBuf *mBuf, const mfTknLstDesc *ld, mfMsgCtrl *ctl, mfErrEnt *e, U32 from) {
  return descTkns(mBuf, ld, ctl, e, from);
}

U8 mfTdFixOf(U8 kind, U32 flags) {
  if (kind == MF_TD_KREC) return 0;
  for (U32 i = 1; i < FIX_CNT; i++)
    if (kFix[i].kind == kind && kFix[i].flags == flags) return (U8)i;
  return 0;
}

S16 mfRingPush(U8 value) {
  ringPush(value);
  return 0;
}

U8 mfRingPeek(U8 depth) { return ringPeek(depth); }

U16 mfChkVal(U32 value, const mfTknRec *tkn, S16 variant) {
  if (tkn->valTbl == NULL) return CDC_CAUSE_INVCONT;
  const mfValLst *l = tkn->valTbl[variant];
  if (l == NULL) return CDC_CAUSE_INVCONT;
  for (U16 i = 0; i < l->cnt; i++)
    if (l->vals[i] == value) return CDC_OK;
  return CDC_CAUSE_INVCONT;
}

U16 mfMsgTypeChk(mfMsgCtrl *ctl, U8 type) {
  const mfProfile *p = ctl->prof;
  const mfMsgRec *tbl = p->msgTbl;
  const mfMsgRec *hit = NULL;
  ctl->msgType = type;
  /* The database's table: only its records of this type that can match
   * are visited, as the walk over all would meet them, their
   * discriminators read from the index. */
  const bool byType = tbl == mfTdTypes.tbl && (U16)ctl->variant < MF_NUM_VARIANTS;
  const U8 *const pdOf = byType ? mfTdTypes.pd[ctl->variant] : NULL;
  U32 i = byType ? mfTdTypes.first[type] : 0;
  for (; byType ? i != MF_TD_NOREC : tbl[i].elmtLst != NULL;
       i = byType ? mfTdTypes.next[i] : i + 1) {
    const mfMsgRec *r = &tbl[i];
    if (byType ? pdOf[i] != ctl->pdVal
               : r->msgType != type || r->pdTbl == NULL || r->pdTbl[ctl->variant] != ctl->pdVal)
      continue;
    if (r->msgIdx != i) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
    if (ctl->chkFlg) {
      if (r->msgFlags == NULL) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
      if (r->msgFlags[ctl->variant] & MF_MF_NONE) continue;
    }
    hit = r;
    break;
  }
  if (hit == NULL || i >= p->msgCnt) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
  ctl->msgIdx = hit->msgIdx;
  ctl->msgElmts = hit->elmtLst;
  ctl->msgRec = hit;
  return 0;
}

U16 mfDecTknBits(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  return bitsDec(MsgOcts{mBuf}, RecTkn(t), ctl);
}

U16 mfDecTknEnum(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const RecTkn r(t);
  tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal8);
  if (ctl->remLen == 0) return tknEnded(ctl, r, r.flags());
  return enumPresent(mBuf, r, ctl, slot);
}

U16 mfDecTknU16(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const RecTkn rt(t);
  const U32 f = rt.flags();
  tknVal16 *slot = (tknVal16 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal16);
  if (ctl->remLen == 0) return tknEnded(ctl, rt, f);
  if (tknAbsent(ctl, rt, f)) return 0;
  U32 n = (f & MF_TF_REST) ? ctl->remLen : 2;
  if ((f & MF_TF_CB7) && t->tknFn != NULL) {
    U16 a = t->tknFn(ctl, &n);
    if (a) return MF_RET(ctl, a);
  }
  U32 v = 0;
  U8 oct = 0;
  for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    take(ctl);
    v = (f & MF_TF_CB7) ? (v << 7) | (oct & 0x7F) : (v << 8) | oct;
  }
  if (t->tknMask != 0) v &= t->tknMask;
  ctl->bitPos += 8 * n;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (!(f & MF_TF_CB7)) {
    U16 r = callAfter(ctl, rt, &v);
    if (r) return r;
  }
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = (U16)v;
  return 0;
}

U16 mfDecTknDelay(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const RecTkn rt(t);
  const U32 f = rt.flags();
  tknVal16 *slot = (tknVal16 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal16);
  if (ctl->remLen == 0) return tknEnded(ctl, rt, f);
  if (tknAbsent(ctl, rt, f)) return 0;
  U32 n = (f & MF_TF_REST) ? ctl->remLen : 3;
  U32 v = 0;
  U8 oct = 0;
  for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    take(ctl);
    v = k == 0 ? (U32)(oct & 0x3) : (v << 7) | (oct & 0x7F);
  }
  ctl->bitPos += 8 * n;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  U16 r = callAfter(ctl, rt, &v);
  if (r) return r;
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = (U16)v;
  return 0;
}

U16 mfDecTknU32(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const RecTkn rt(t);
  const U32 f = rt.flags();
  tknVal32 *slot = (tknVal32 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal32);
  if (ctl->remLen == 0) return tknEnded(ctl, rt, f);
  if (tknAbsent(ctl, rt, f)) return 0;
  U32 n = (f & MF_TF_REST) ? ctl->remLen : 4;
  U32 v = 0;
  U8 oct = 0;
  for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    take(ctl);
    v = (v << 8) | oct;
  }
  ctl->bitPos += 8 * n;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  U16 r = callAfter(ctl, rt, &v);
  if (r) return r;
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = v;
  return 0;
}

U16 mfDecTknU24(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const RecTkn rt(t);
  const U32 f = rt.flags();
  tknVal32 *slot = (tknVal32 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal32);
  if (ctl->remLen == 0) return tknEnded(ctl, rt, f);
  if (tknAbsent(ctl, rt, f)) return 0;
  if ((f & MF_TF_FMT) && ctl->tknScratch[MF_SCR_FMT] != 1) return 0;
  const U32 n = 3;
  U32 v = 0;
  U8 oct = 0;
  if (f & MF_TF_GRP7) {
    bool ended = false;
    for (U32 k = 0; k < n && !ended; k++) {
      if (ctl->remLen == 0 || !mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
      take(ctl);
      v |= (U32)(oct & 0x7F) << (7 * k);
      ended = (oct & 0x80) != 0;
    }
    if (!ended) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  } else {
    for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
      if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
      take(ctl);
      v = (v << 8) | oct;
    }
  }
  ctl->bitPos += 24;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = v;
  return 0;
}

U16 mfDecTknInt(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U8 *pres = ctl->evnt;
  U16 *v16 = NULL;
  U32 *v32 = NULL;
  if (t->tknMax == 2) {
    v16 = &((tknVal16 *)(void *)ctl->evnt)->val;
    ctl->evnt += sizeof(tknVal16);
  } else if (t->tknMax == 3 || t->tknMax == 4) {
    v32 = &((tknVal32 *)(void *)ctl->evnt)->val;
    ctl->evnt += sizeof(tknVal32);
  } else {
    return MF_RET(ctl, CDC_CAUSE_INVCONT); /* no slot for this width */
  }
  *pres = NOTPRSNT;
  U32 v = 0;
  for (U32 k = 0; k < t->tknMax; k++) {
    U8 oct;
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    ctl->octIdx++;
    v |= (U32)oct << (8 * k);
  }
  if (t->tknMask != 0) v &= t->tknMask;
  if (ctl->chkFlg) {
    if (v < t->minVal || v > t->maxVal) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    if (t->tknType == MF_TT_INTCHK && mfChkVal(v, t, ctl->variant)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  *pres = PRSNT_NODEF;
  if (v16) *v16 = (U16)v;
  else *v32 = v;
  ctl->remLen -= t->tknMax;
  if (t->tknFn != NULL) {
    U16 a = v16 ? t->tknFn(ctl, &v) : t->tknFn(ctl, v32);
    if (v16) *v16 = (U16)v;
    if (a) return MF_RET(ctl, a);
  }
  return 0;
}

U16 mfDecTknStr(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  return strDec(MsgOcts{mBuf}, RecTkn(t), ctl);
}

U16 mfDecodeTkns(MsgBuf *mBuf, mfTknLst tknLst, mfMsgCtrl *ctl) {
  mfErrEnt *e = tknStart(ctl);
  if ((U16)ctl->variant < MF_NUM_VARIANTS) {
    if (const mfTknLstDesc *ld = mfTknDescOf(tknLst)) {
      const U32 k = mfTpRun(ld, ctl, e);
      return k == ld->cnt ? 0 : descTkns(mBuf, ld, ctl, e, k);
    }
  }
  for (mfTknLst l = tknLst; *l != NULL; l++) {
    const mfTknRec *t = *l;
    if (ctl->remLen == 0 && t->flagWord != NULL && mfTdQuietType(t->tknType) &&
        endsQuietly(ctl, *t->flagWord, t->presIdx)) {
      U8 *slot = ctl->evnt;
      slot[0] = NOTPRSNT;
      if (mfIsStr(t->tknType)) slot[1] = 0;
      ctl->evnt += mfSlotSize(t->tknType, t->tknMax);
      e->tknIdx++;
      continue;
    }
    bool self = false;
    U16 r = decodeRec(mBuf, t, ctl, &self);
    if (r != 0) {
      mfSkipTkns(&ctl->evnt, self ? l : l + 1);
      return r;
    }
    /* A callback may have moved errCnt onto the other entry. */
    e = &ctl->errEnt[mfCurErr(ctl)];
    e->tknIdx++;
  }
  return 0;
}
