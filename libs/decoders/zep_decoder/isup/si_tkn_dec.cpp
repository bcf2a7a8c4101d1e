/* ISUP token decoding: the token loop over one parameter and the decoder of
 * each token type.
 *
 * The loop hands each token of a parameter's list to the decoder of its
 * type; each decoder writes exactly one slot at evnt (stepping evnt over it
 * first), reads its octets at octIdx within the remLen octets left in the
 * parameter, applies the range, allowed-value and action-code checks and
 * runs the token's callback, which may declare following tokens absent by a
 * skip code. Skips never run past the end of the token list, and no count
 * of octets left ever wraps below zero.
 *
 * Every cause goes through siMfMsgRet, so the first of a decode is recorded
 * with the parameter and the index of the token that failed. */
#include "isup/si_dec.h"

#include "cm/cm_lib.h"

namespace {

// The count is a U8, so it is floored at zero: with 1 octet left and n of 4 a plain subtraction
// would leave 253 and later tokens would read far past the parameter.
inline void remDec(siMfMsgCtrl *ctl, U8 n) { ctl->remLen = ctl->remLen > n ? (U8)(ctl->remLen - n) : 0; }

/* The opening shared by every decoder but the little-endian integer: the
 * slot is marked absent and stepped over. Returns true when the token is to
 * be read; otherwise *res holds the result (0: absent). */
inline bool tknOpen(siMfMsgCtrl *ctl, const siMfTknRec *tkn, U8 *slot, U32 size, bool bitField,
                    U8 ringDepth, S16 *res) {
  // The presence octet leads every slot layout, so this one write serves all types. It comes
  // before any return, so a token that is absent or fails reads as not present.
  slot[0] = 0;
  ctl->evnt = slot + size;
  const U32 f = ctl->tknFlags;
  *res = 0;
  // With no octets left, a mandatory token is an error only when checks are on. A token announced
  // by a ring value, or by an extension bit of 0 in the octet before, is an error even without
  // checks.
  if (ctl->remLen == 0) {
    if (((f & SI_TF_MAND) && ctl->chkFlg) || ((f & SI_TF_RING) && siMfRingPeek(ringDepth)) ||
        ((f & SI_TF_EXT) && siMfModState.extBit == 0))
      *res = (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    return false;
  }
  // From here on octets remain but the token may still be absent. The result is then 0 and octIdx
  // has not moved, so the next token reads the same octet.
  if ((f & SI_TF_RING) && !siMfRingPeek(ringDepth))
    return false;
  if ((f & SI_TF_EXT) && siMfModState.extBit != 0)
    return false;
  // Only bit fields test the count here; a counted string takes and clears the count itself in
  // siMfDecStr.
  if (bitField && (f & SI_TF_CNTD) && siMfModState.lenCnt == 0)
    return false;
  (void)tkn;
  return true;
}

/* Octet consumption and ring/count bookkeeping after a bit field. */
inline void bitsClose(siMfMsgCtrl *ctl, const siMfTknRec *tkn, U8 oct, U8 v) {
  const U32 f = ctl->tknFlags;
  // For bit fields tknMax is the width in bits; the integer and string decoders use it as an octet
  // count.
  ctl->bitPos = (U16)(ctl->bitPos + tkn->tknMax);
  // Fields that share an octet all read at the same octIdx. Only the token flagged as the last of
  // its octet moves on, so a wrong flag in the table shifts every later token.
  if (f & (SI_TF_ENDGRP | SI_TF_ENDOCT)) {
    if (f & SI_TF_ENDGRP)
      siMfModState.extBit = oct & 0x80;
    ctl->octIdx += 1;
    remDec(ctl, 1);
    if ((f & SI_TF_CNTD) && siMfModState.lenCnt > 0)
      siMfModState.lenCnt -= 1;
  } else if ((ctl->prof->profFlags & SI_PF_ANYPARTS) && (f & SI_TF_PARTS)) {
    ctl->octIdx += 1;
    remDec(ctl, 1);
  }
  // The value pushed or kept as the count is the one the callback left in v. The count is set
  // after the decrement above, so a new count is not reduced by its own octet.
  if (f & SI_TF_PUSH)
    siMfRingPush(v != 0 ? 1 : 0);
  if (f & SI_TF_CNT)
    siMfModState.lenCnt = v;
}

inline U8 bitsValue(const siMfTknRec *tkn, U8 oct) {
  // The mask applies after the shift, so it is right-aligned: octet 0xB4 with shift 4 and mask
  // 0x07 gives 0x0B, then 3. A mask of 0 means no masking.
  U32 v = (U32)oct >> tkn->tknShift;
  if (tkn->tknMask != 0)
    v &= tkn->tknMask;
  return (U8)v;
}

/* Skip counts after a type-3 and a type-4 token; 0 = not a skip code. */
inline U8 skipBits(S16 r) {
  switch (r) {
  case SI_SKIP_20: return 20;
  case SI_SKIP_1: return 1;
  case SI_SKIP_2: return 2;
  case SI_SKIP_5: return 5;
  case SI_SKIP_6: return 6;
  case SI_SKIP_16: return 16;
  case SI_SKIP_11: return 11;
  case SI_SKIP_12: return 12;
  case SI_SKIP_13: return 13;
  case SI_SKIP_21: return 21;
  case SI_SKIP_27: return 27;
  default: return 0;
  }
}

// The set differs from skipBits: 3, 8 and 19 are known only here, 11, 12, 13 and 16 only there. A
// code missing from its table counts as 0, and siMfDecodeTkns then ends the loop with it as a
// result.
inline U8 skipList(S16 r) {
  switch (r) {
  case SI_SKIP_20: return 20;
  case SI_SKIP_1: return 1;
  case SI_SKIP_2: return 2;
  case SI_SKIP_3: return 3;
  case SI_SKIP_5: return 5;
  case SI_SKIP_6: return 6;
  case SI_SKIP_19: return 19;
  case SI_SKIP_21: return 21;
  case SI_SKIP_27: return 27;
  case SI_SKIP_8: return 8;
  default: return 0;
  }
}

/* Big-endian integers of types 5, 7, 8 and 12: n octets by default. */
S16 decBigEndian(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl, U8 n, bool wide) {
  U8 *slot = ctl->evnt;
  S16 res;
  if (!tknOpen(ctl, tkn, slot, wide ? sizeof(tknVal32) : sizeof(tknVal16), false, tkn->presIdx,
               &res))
    return res;
  const U32 f = ctl->tknFlags;
  // The token takes whatever is left of the parameter instead of its usual width.
  if (f & SI_TF_REST)
    n = ctl->remLen;
  U32 val = 0;
  U8 oct = 0;
  U8 got = 0;
  // The loop also stops at the parameter's end, so got can be less than n; the check on tknMin
  // below decides whether a short integer is accepted.
  while (got < n && ctl->remLen > 0) {
    if (siMfOctAt(mBuf, ctl->octIdx, &oct) != SS_OK)
      return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
    val = (val << 8) | oct;
    ctl->octIdx += 1;
    ctl->remLen -= 1;
    got += 1;
  }
  // A narrow slot keeps the last two octets: 0x01 0x02 0x03 gives 0x0203. This comes before the
  // range check, which therefore sees the value that would be stored.
  if (!wide)
    val &= 0xffff;
  if (tkn->tknMask != 0)
    val &= tkn->tknMask;
  ctl->bitPos = (U16)(ctl->bitPos + 8 * got);
  // Two separate ranges: tknMin and tknMax bound the octets read, minVal and maxVal the masked
  // value.
  if (ctl->chkFlg && (got < tkn->tknMin || got > tkn->tknMax || val < tkn->minVal || val > tkn->maxVal))
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  U16 v16 = (U16)val;
  if (tkn->tknFn != NULL) {
    // The callback gets a pointer of the slot's own width and may change the value. The 16-bit
    // copy is taken back into val so that the ring push and the store see the change.
    U16 k = wide ? tkn->tknFn(ctl, &val) : tkn->tknFn(ctl, &v16);
    if (k != 0)
      return (S16)SI_MSGRET(ctl, k);
    if (!wide)
      val = v16;
  }
  if (f & SI_TF_ENDGRP)
    siMfModState.extBit = oct & 0x80;
  if (f & SI_TF_PUSH)
    siMfRingPush(val != 0 ? 1 : 0);
  // Without storeFlg the octets are consumed and checked all the same, but the slot stays absent.
  if (ctl->storeFlg) {
    if (wide) {
      tknVal32 *s = (tknVal32 *)(void *)slot;
      s->pres = 1;
      s->val = val;
    } else {
      tknVal16 *s = (tknVal16 *)(void *)slot;
      s->pres = 1;
      s->val = (U16)val;
    }
  }
  return 0;
}

} // namespace

// The ring fills downwards from index 15, and after 16 pushes the oldest value is overwritten.
// presTop is 16 both when reset and after a write to index 0.
S16 siMfRingPush(U8 value) {
  siMfModStateRec &st = siMfModState;
  if (st.presTop == 0 || st.presTop > 16)
    st.presTop = 16;
  st.presTop -= 1;
  st.presStk[st.presTop] = value;
  if (st.presTop == 0)
    st.presTop = 16;
  return 0;
}

U8 siMfRingPeek(U8 depth) {
  // Depth 0 is the latest push. After two pushes from reset presTop is 14, so depth 0 reads index
  // 14 and depth 1 reads index 15, the first push. The modulo also maps a presTop of 16 to index
  // 0.
  return siMfModState.presStk[(siMfModState.presTop + depth) % 16];
}

U8 siMfCauseDflt(U8 value) {
  // Bits 4 to 6 are the class, and the result is the last value of that class: 0x2A gives 0x2F
  // (47). Class 0 shares 31 with class 1, so 0x05 and 0x12 both give 31.
  U8 cls = value & 0x70;
  return cls == 0 ? 31 : (U8)(cls | 0x0f);
}

S16 siMfMsgTypeChk(siMfMsgCtrl *ctl, U8 type) {
  const siMfProfile *prof = ctl->prof;
  const siMfMsgRec *tbl = prof->msgTbl;
  const S16 v = ctl->variant;
  S32 chosen = -1;
  for (S32 i = 0; tbl[i].elmtLst != NULL; i++) {
    const siMfMsgRec *rec = &tbl[i];
    if (rec->msgType != type || rec->pdTbl == NULL || rec->pdTbl[v] != ctl->pdVal)
      continue;
    // The index kept in the control must be the record's position in the table, so a record that
    // disagrees with its place is refused.
    if (rec->msgIdx != i)
      return (S16)SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
    if (ctl->chkFlg) {
      if (rec->msgFlags == NULL)
        return (S16)SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
      // A record absent in this variant is passed over rather than refused, because a later record
      // may carry the same type.
      if (rec->msgFlags[v] & SI_MF_ABSENT)
        continue;
    }
    chosen = i;
    break;
  }
  // The type is kept even when no record was found; the index, element list and record are written
  // only on success.
  ctl->msgType = type;
  if (chosen < 0 || chosen >= prof->msgCnt)
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
  const siMfMsgRec *rec = &tbl[chosen];
  ctl->msgIdx = rec->msgIdx;
  ctl->msgElmts = rec->elmtLst;
  ctl->msgRec = rec;
  return 0;
}

S16 siMfDecBits(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
  S16 res;
  if (!tknOpen(ctl, tkn, (U8 *)slot, sizeof(tknVal8), true, tkn->presIdx, &res))
    return res;
  U8 oct;
  if (siMfOctAt(mBuf, ctl->octIdx, &oct) != SS_OK)
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
  U8 v = bitsValue(tkn, oct);
  const U32 f = ctl->tknFlags;
  // A message type is checked against the message table instead of the value range. siMfMsgTypeChk
  // has already recorded its cause, so the result is passed on as it is.
  if (!(f & SI_TF_MSGTYPE)) {
    if (ctl->chkFlg && (v < tkn->minVal || v > tkn->maxVal))
      return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  } else {
    S16 r = siMfMsgTypeChk(ctl, v);
    if (r != 0)
      return r;
  }
  U16 k = 0;
  S16 skip = 0;
  if (tkn->tknFn != NULL) {
    k = tkn->tknFn(ctl, &v);
    switch (k) {
    case SI_CB_OK: case SI_CB_ABSENT: case SI_CB_CHKVAL: case SI_CB_GOON:
      break;
    // The two X codes are turned into the plain ones, since skipBits knows only those.
    case SI_SKIP_1X:
      skip = SI_SKIP_1;
      break;
    case SI_SKIP_2X:
      skip = SI_SKIP_2;
      break;
    case SI_SKIP_20: case SI_SKIP_1: case SI_SKIP_5: case SI_SKIP_6: case SI_SKIP_16:
    case SI_SKIP_11: case SI_SKIP_12: case SI_SKIP_13: case SI_SKIP_21: case SI_SKIP_27:
      skip = (S16)k;
      break;
    default:
      return (S16)SI_MSGRET(ctl, k);
    }
  }
  // For this type the allowed values are checked only when the callback asks for it, and on the
  // value the callback left. siMfDecList checks them before its callback.
  if (k == SI_CB_CHKVAL && ctl->chkFlg && siMfChkVal(v, tkn, ctl->variant) != 0)
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  // The octet is not consumed and the slot stays absent. Setting extBit makes following tokens
  // that depend on an extension absent too.
  if (k == SI_CB_ABSENT) {
    siMfModState.extBit = 1;
    return 0;
  }
  bitsClose(ctl, tkn, oct, v);
  if (ctl->storeFlg) {
    slot->pres = 1;
    slot->val = v;
  }
  return skip;
}

S16 siMfDecList(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
  S16 res;
  if (!tknOpen(ctl, tkn, (U8 *)slot, sizeof(tknVal8), true, tkn->presIdx, &res))
    return res;
  U8 oct;
  if (siMfOctAt(mBuf, ctl->octIdx, &oct) != SS_OK)
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
  U8 v = bitsValue(tkn, oct);
  const U32 f = ctl->tknFlags;
  const S16 variant = ctl->variant;
  U32 act = 0;
  if (!(f & SI_TF_MSGTYPE)) {
    if (ctl->chkFlg && siMfChkVal(v, tkn, variant) != 0) {
      // Bit 0 of actSel picks which of the token's two action tables says what to do with a value
      // that is not allowed; without a table it is refused.
      const U32 *tbl = (ctl->actSel & 1) ? tkn->actTblA : tkn->actTblB;
      act = tbl != NULL ? tbl[variant] : SI_ACT_REFUSE;
      // A refusing action other than SI_ACT_REFUSE is itself the cause to return.
      if (siActRefuses(act))
        return (S16)SI_MSGRET(ctl, act == SI_ACT_REFUSE ? (U32)CDC_CAUSE_INVCONT : act);
      /* otherwise the value stays (SI_ACT_DFLT: replaced below) */
    }
  } else {
    S16 r = siMfMsgTypeChk(ctl, v);
    if (r != 0)
      return r;
  }
  U16 k = 0;
  if (tkn->tknFn != NULL) {
    k = tkn->tknFn(ctl, &v);
    switch (k) {
    case SI_CB_OK: case SI_CB_NEXTOCT: case SI_CB_CAUSECLS:
    case SI_SKIP_20: case SI_SKIP_1: case SI_SKIP_2: case SI_SKIP_3: case SI_SKIP_5:
    case SI_SKIP_6: case SI_SKIP_19: case SI_SKIP_21: case SI_SKIP_27: case SI_SKIP_8:
      break;
    default:
      return (S16)SI_MSGRET(ctl, k);
    }
  }
  bitsClose(ctl, tkn, oct, v);
  if (ctl->storeFlg) {
    slot->pres = 1;
    slot->val = v;
    // Only the stored value is replaced; the ring and the count have already taken the received
    // one. With SI_CB_CAUSECLS a value of 0x2A is stored as 0x2F, otherwise the variant's table
    // default is stored.
    if (act == SI_ACT_DFLT && tkn->dfltTbl != NULL)
      slot->val = k == SI_CB_CAUSECLS ? siMfCauseDflt(v) : (U8)tkn->dfltTbl[variant].val;
  }
  if (k == SI_CB_NEXTOCT) {
    /* The callback has taken the next token's octet: step over its slot
     * and the octet (when the parameter still has one). */
    ctl->evnt += sizeof(tknVal8);
    if (ctl->remLen > 0) {
      ctl->octIdx += 1;
      ctl->remLen -= 1;
    }
  }
  return (S16)k;
}

S16 siMfDecIntLE(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  const U8 n = tkn->tknMax;
  // tknMax is the exact number of octets here. It is checked before the slot is touched because it
  // also selects the slot's size.
  if (n < 2 || n > 4)
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  U8 *slot = ctl->evnt;
  slot[0] = 0;
  ctl->evnt = slot + (n == 2 ? sizeof(tknVal16) : sizeof(tknVal32));
  U32 val = 0;
  // When the octets can be had as one run they are read from it directly; otherwise each is
  // fetched by its index.
  const U8 *run = siMfRunAt(mBuf, ctl->octIdx, n);
  for (U8 i = 0; i < n; i++) {
    U8 oct;
    if (run != NULL)
      oct = run[i];
    else if (siMfOctAt(mBuf, (S32)ctl->octIdx + i, &oct) != SS_OK)
      return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
    // The first octet is the lowest: 0x34 0x12 gives 0x1234.
    val |= (U32)oct << (8 * i);
  }
  ctl->octIdx = (U16)(ctl->octIdx + n);
  if (tkn->tknMask != 0)
    val &= tkn->tknMask;
  if (ctl->chkFlg) {
    if (val < tkn->minVal || val > tkn->maxVal)
      return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    if (tkn->tknType == SI_TT_INTLE_CHK && siMfChkVal(val, tkn, ctl->variant) != 0)
      return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  }
  /* The integer does not look at remLen before reading; when it ran past
   * the parameter's end nothing is left, rather than a wrapped count. */
  remDec(ctl, n);
  // The slot is filled before the callback runs, and the callback gets the address of the stored
  // value, so a change it makes is what the slot keeps.
  void *valp;
  if (n == 2) {
    tknVal16 *s = (tknVal16 *)(void *)slot;
    s->pres = 1;
    s->val = (U16)val;
    valp = &s->val;
  } else {
    tknVal32 *s = (tknVal32 *)(void *)slot;
    s->pres = 1;
    s->val = val;
    valp = &s->val;
  }
  if (tkn->tknFn != NULL) {
    U16 k = tkn->tknFn(ctl, valp);
    if (k != 0)
      return (S16)SI_MSGRET(ctl, k);
  }
  return 0;
}

S16 siMfDecU16(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  return decBigEndian(mBuf, tkn, ctl, 2, false);
}

S16 siMfDecU16x3(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  return decBigEndian(mBuf, tkn, ctl, 3, false);
}

S16 siMfDecU32(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  return decBigEndian(mBuf, tkn, ctl, 4, true);
}

S16 siMfDecU32Len(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  U8 n;
  // The width follows from the parameter's remaining length so that 1 or 4 octets stay for the
  // tokens behind: 3 leaves 1, 6 leaves 4, 4 leaves 1, 7 leaves 4. A shorter remainder ends the
  // read early in decBigEndian.
  switch (ctl->remLen) {
  case 3: case 6: n = 2; break;
  case 4: case 7: n = 3; break;
  default: n = 4; break;
  }
  return decBigEndian(mBuf, tkn, ctl, n, true);
}

S16 siMfDecStr(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  U32 cap, size;
  switch (tkn->tknType) {
  case SI_TT_STR255: cap = MF_STR255_MAX; size = sizeof(tknStr255); break;
  case SI_TT_STR22: case SI_TT_STR22IA5: cap = MF_STR22_MAX; size = sizeof(tknStr22); break;
  case SI_TT_STR32: cap = MF_STR32_MAX; size = sizeof(tknStr32); break;
  default: cap = MF_STR_MAX; size = sizeof(tknStr); break;
  }
  /* Every string slot starts pres, len, two reserved, then the octets. */
  U8 *slot = ctl->evnt;
  U8 *val = slot + offsetof(tknStr, val);
  // The length is cleared before the opening can return, so an absent string also has length 0.
  slot[1] = 0;
  S16 res;
  // presIdx holds two ring depths for strings: the low four bits for the string's presence, the
  // high four for the SI_TF_STROPT test below.
  if (!tknOpen(ctl, tkn, slot, size, false, tkn->presIdx & 0x0f, &res))
    return res;
  // Unlike the other decoders, the callback runs before any octet is read, so it sees an empty
  // slot. The flags are read after it, so a change to tknFlags would count.
  if (tkn->tknFn != NULL) {
    U16 k = tkn->tknFn(ctl, slot);
    if (k != 0)
      return (S16)SI_MSGRET(ctl, k);
  }
  const U32 f = ctl->tknFlags;
  U32 n = ctl->remLen;
  if (f & SI_TF_CNTD) {
    // The count is used once and cleared, so a later counted token does not see it again. A count
    // of 0 leaves the string absent without an error.
    n = siMfModState.lenCnt;
    siMfModState.lenCnt = 0;
    if (n == 0)
      return 0;
  }
  // The capacity test holds even with checks off, because val has no room for more. The announced
  // length is judged before it is cut to the octets left.
  if ((ctl->chkFlg && (n < tkn->tknMin || n > tkn->tknMax)) || n > cap)
    return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  /* A string never reads past its parameter. */
  if (n > ctl->remLen)
    n = ctl->remLen;
  const bool ia5 = tkn->tknType == SI_TT_STRIA5 || tkn->tknType == SI_TT_STR22IA5;
  // A grouped string ends at the first octet with its top bit set. With SI_TF_STROPT a nonzero
  // ring value turns this off, and the string then runs to its full length.
  const bool grp = (f & SI_TF_ENDGRP) &&
                   (!(f & SI_TF_STROPT) || !siMfRingPeek((U8)(tkn->presIdx >> 4)));
  U32 got = 0;
  // The block copy is possible only when no octet needs a look of its own: no end bit to find and
  // no character check.
  const U8 *run = (!grp && !ia5) ? siMfRunAt(mBuf, ctl->octIdx, (S32)n) : NULL;
  if (run != NULL) {
    if (ctl->storeFlg && n > 0)
      cmCpyMem(val, run, n);
    got = n;
    // The octet loop below leaves extBit 0 after plain octets, and the block copy must leave the
    // same state for the tokens that follow.
    if (n > 0)
      siMfModState.extBit = 0;
    ctl->octIdx = (U16)(ctl->octIdx + n);
    ctl->remLen = (U8)(ctl->remLen - n);
  } else {
    while (got < n) {
      U8 oct;
      if (siMfOctAt(mBuf, ctl->octIdx, &oct) != SS_OK)
        return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
      siMfModState.extBit = 0;
      if (grp) {
        // The end bit is removed before storing: 0x12 0x93 is stored as 0x12 0x13 and the string
        // stops there with length 2.
        siMfModState.extBit = oct & 0x80;
        oct &= 0x7f;
      }
      if (ctl->chkFlg && ia5 && oct > 0x7f)
        return (S16)SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
      if (ctl->storeFlg)
        val[got] = oct;
      got += 1;
      ctl->octIdx += 1;
      ctl->remLen -= 1;
      if (siMfModState.extBit)
        break;
    }
  }
  ctl->bitPos = (U16)(ctl->bitPos + 8 * got);
  if (ctl->storeFlg) {
    slot[0] = 1;
    // The length stored is what was read, which can be less than the count announced.
    slot[1] = (U8)got;
  }
  return 0;
}

S16 siMfDecodeTkns(MsgBuf *mBuf, const siMfElmtRec *elmt, siMfMsgCtrl *ctl) {
  // Extension, ring position and token index start afresh for each parameter. With extBit at 1, a
  // token that depends on an extension is absent until some octet has said that more follow.
  siMfModState.extBit = 1;
  siMfModState.encOct = 0;
  siMfModState.presTop = 16;
  siMfErrEnt &ee = siMfCurErr(ctl);
  ee.tknIdx = 0;
  // Taken now because the decoders move evnt as they go.
  U8 *const areaEnd = ctl->evnt + elmt->evntSize;
  S16 R = 0;
  const siMfTknRec *const *t = elmt->tknLst;
  if (t == NULL)
    return 0;
  while (*t != NULL) {
    const siMfTknRec *tkn = *t;
    if (tkn->flagWord == NULL) {
      R = (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
      break;
    }
    ctl->tknFlags = *tkn->flagWord;
    // Stepping before the decode makes a skip count start at the token after this one.
    ++t;
    S16 r;
    U8 k = 0;
    switch (tkn->tknType) {
    case SI_TT_INTLE:
    case SI_TT_INTLE_CHK:
      r = siMfDecIntLE(mBuf, tkn, ctl);
      break;
    case SI_TT_BITS:
      r = siMfDecBits(mBuf, tkn, ctl);
      k = skipBits(r);
      break;
    case SI_TT_LIST:
      r = siMfDecList(mBuf, tkn, ctl);
      // The decoder has already stepped over the next token's slot and octet, so its list entry is
      // passed too; otherwise that token would be decoded from the following octet.
      if (r == SI_CB_NEXTOCT) {
        if (*t != NULL)
          ++t;
        r = 0;
      } else if (r == SI_CB_CAUSECLS) {
        r = 0;
      } else {
        k = skipList(r);
      }
      break;
    case SI_TT_U16:
      r = siMfDecU16(mBuf, tkn, ctl);
      break;
    case SI_TT_U16X3:
      r = siMfDecU16x3(mBuf, tkn, ctl);
      break;
    case SI_TT_U32:
      r = siMfDecU32(mBuf, tkn, ctl);
      break;
    case SI_TT_U32LEN:
      r = siMfDecU32Len(mBuf, tkn, ctl);
      break;
    case SI_TT_STR:
    case SI_TT_STRIA5:
    case SI_TT_STR255:
    case SI_TT_STR22:
    case SI_TT_STR22IA5:
    case SI_TT_STR32:
      r = siMfDecStr(mBuf, tkn, ctl);
      break;
    default:
      r = (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
      break;
    }
    if (k != 0) {
      U8 done = 0;
      // The skip stops at the closing NULL: a skip of 5 with 3 tokens left passes 3.
      while (done < k && *t != NULL) {
        ++t;
        ++done;
      }
      ee.tknIdx = (U8)(ee.tknIdx + done);
      // The skip code stays in R only if no token follows; the next one decoded overwrites it. A
      // skip that ends the list is thus returned to the caller, except that SI_SKIP_1 and
      // SI_SKIP_2 from a list token become 0.
      R = r;
      if (tkn->tknType == SI_TT_LIST && (r == SI_SKIP_1 || r == SI_SKIP_2) && *t == NULL)
        R = 0;
      continue;
    }
    R = r;
    if (R != 0)
      break;
    ee.tknIdx += 1;
  }
  // On a nonzero result evnt goes to the end of the parameter's area wherever the loop stopped, so
  // the position does not depend on which token ended it.
  if (R != 0)
    ctl->evnt = areaEnd;
  return R;
}
