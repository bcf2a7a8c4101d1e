/* Writes the generated token decoders (mf_tgen.inc, included by the token
 * decoding): for each distinct program of the database's token lists, as
 * the descriptors build them at start-up, one function of straight-line
 * steps up to its first step the loop must take; and the element lists'
 * header markings (mf_tgen_idx.inc, included by the index): for each
 * distinct list of area starts, one function writing every header. Run
 * by the build; the library matches each program and each list of starts
 * to a function by content, so a list that matches none keeps the loop. */
#include <stdio.h>

#include <vector>

#include "q931/mf_tdesc.h"

/* What the descriptors' build takes from the token decoding: whether a
 * kind has flag words of its own (the generated steps are made for the
 * word they carry), and no generated decoders yet. */
U8 mfTdFixOf(U8 kind, U32) { return kind == MF_TD_KREC ? 0 : 1; }
U16 mfTpGenOf(const mfTknOp *, U32) { return 0; }
mfTgFn mfTpGenFn(U16) { return NULL; }
/* The callbacks the records name refer to the module state; nothing here
 * calls them. */
mfModStateRec mfModState;

namespace {

bool sameOps(const mfTknLstDesc *a, const mfTknLstDesc *b) {
  if (a->cnt != b->cnt) return false;
  for (U32 i = 0; i < a->cnt; i++) {
    const mfTknOp &x = a->ops[i], &y = b->ops[i];
    if (x.op != y.op || x.cb != y.cb || x.shift != y.shift || x.mask8 != y.mask8 ||
        x.arg != y.arg || x.presIdx != y.presIdx || x.slot != y.slot || x.flags != y.flags ||
        x.width != y.width)
      return false;
  }
  return true;
}

void emit(FILE *f, U32 n, const mfTknLstDesc *ld) {
  U32 stop = 0;
  while (stop < ld->cnt && ld->ops[stop].op != MF_TP_STOP) stop++;
  fprintf(f, "U32 tg%u(mfMsgCtrl *ctl, const U8 *at, mfErrEnt *e, U32 rem, U32 bits, U8 *ev) {\n"
             "  TG_BEGIN\n", n);
  for (U32 i = 0; i < stop; i++) {
    const mfTknOp &o = ld->ops[i];
    fprintf(f, "  TG(%u, %u, %u, %u, %u, %u, %u, %u, 0x%Xu, %u)\n", i, o.op, o.cb, o.shift, o.mask8,
            o.arg, o.presIdx, o.slot, o.flags, o.width);
  }
  const U32 last = stop < ld->cnt ? stop : ld->cnt - 1;
  if (stop < ld->cnt) {
    fprintf(f, "  TG_STOP(%u)\n", stop);
  } else {
    fprintf(f, "  k = %u;\n  goto out;\n", ld->cnt);
  }
  /* The quiet ends of the tokens the steps reach. */
  for (U32 i = 0; i <= last; i++) {
    const mfTknDesc &d = ld->desc[i];
    if (!d.quiet) {
      fprintf(f, "  TG_LOOP(%u)\n", i);
      continue;
    }
    fprintf(f, "  TG_QUIET(%u)\n", i);
    if (d.runFlags & MF_TD_RUNEXT) fprintf(f, "  TG_RUNEXT(%u)\n", i);
    for (U32 m = d.runRing; m != 0; m &= m - 1)
      fprintf(f, "  TG_RUNRING(%u, %u)\n", i, (U32)__builtin_ctz(m));
    U32 off = 0;
    for (U32 j = i; j < d.runEnd; j++) {
      fprintf(f, "  TG_CLR(%u)\n", off);
      if (ld->desc[j].str) fprintf(f, "  TG_CLRS(%u)\n", off);
      off += ld->desc[j].slot;
    }
    fprintf(f, "  TG_RUNEND(%u, %u)\n", (U32)d.runEnd, off);
  }
  fprintf(f, "  TG_END\n}\nconst mfTknOp tgOps%u[] = {\n", n);
  for (U32 i = 0; i < ld->cnt; i++) {
    const mfTknOp &o = ld->ops[i];
    fprintf(f, "    {%u, %u, %u, %u, %u, %u, %u, 0x%Xu, %u, 0, 0},\n", o.op, o.cb, o.shift, o.mask8,
            o.arg, o.presIdx, o.slot, o.flags, o.width);
  }
  fprintf(f, "};\n\n");
}

} // namespace

/* Area starts of an element list, as the index has them. */
std::vector<U32> startsOf(mfElmtLst l) {
  std::vector<U32> off;
  U32 at = 0;
  for (; *l != NULL; l++) {
    off.push_back(at);
    at += mfElmtSize(*l);
  }
  return off;
}

/* The header markings: one function per distinct list of area starts. */
int emitMarks(const char *path) {
  std::vector<std::vector<U32>> lists;
  auto add = [&](mfElmtLst l) {
    std::vector<U32> off = startsOf(l);
    if (off.empty()) return;
    for (const auto &x : lists)
      if (x == off) return;
    lists.push_back(off);
  };
  for (const mfMsgRec *t : {mfMsgTbl, mfEvntTbl})
    for (; t->elmtLst != NULL; t++) add(t->elmtLst);
  add(mfHdrElmts);
  FILE *f = fopen(path, "w");
  if (f == NULL) {
    perror(path);
    return 1;
  }
  fprintf(f, "/* Written by mf_tgen from the database: the element lists' header\n"
             " * markings (see mf_idx.cpp). */\n\n");
  for (U32 n = 0; n < lists.size(); n++) {
    fprintf(f, "void tm%u(U8 *base) {\n", n);
    for (U32 o : lists[n]) fprintf(f, "  TM_HDR(%u)\n", o);
    fprintf(f, "}\nconst U32 tmOff%u[] = {", n);
    for (U32 k = 0; k < lists[n].size(); k++) fprintf(f, "%s%u", k ? ", " : "", lists[n][k]);
    fprintf(f, "};\n\n");
  }
  fprintf(f, "const MarkEnt tmTbl[] = {\n");
  for (U32 n = 0; n < lists.size(); n++)
    fprintf(f, "    {%u, tmOff%u, tm%u},\n", (U32)lists[n].size(), n, n);
  fprintf(f, "};\n");
  return fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mf_tgen TOKEN-OUTPUT INDEX-OUTPUT\n");
    return 2;
  }
  if (emitMarks(argv[2]) != 0) return 1;
  mfTdBuild();
  std::vector<const mfTknLstDesc *> progs;
  for (const mfTknLstDesc *ld : mfTdMap.slot) {
    /* A program that stops at its first step has nothing to generate. */
    if (ld == NULL || ld->cnt == 0 || ld->ops[0].op == MF_TP_STOP) continue;
    bool seen = false;
    for (const mfTknLstDesc *p : progs) seen = seen || sameOps(p, ld);
    if (!seen) progs.push_back(ld);
  }
  FILE *f = fopen(argv[1], "w");
  if (f == NULL) {
    perror(argv[1]);
    return 1;
  }
  fprintf(f, "/* Written by mf_tgen from the database: the token lists' programs as\n"
             " * straight-line steps (see mf_tkn_dec.cpp). */\n\n");
  for (U32 n = 0; n < progs.size(); n++) emit(f, n, progs[n]);
  fprintf(f, "const TgEnt tgTbl[] = {\n");
  for (U32 n = 0; n < progs.size(); n++)
    fprintf(f, "    {%u, tgOps%u, tg%u},\n", progs[n]->cnt, n, n);
  fprintf(f, "};\n");
  return fclose(f) == 0 ? 0 : 1;
}
