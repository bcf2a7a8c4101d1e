/* Writes the generated token decoders (mf_tgen.inc, included by the token
 * decoding): for each distinct program of the database's token lists, as
 * the descriptors build them at start-up, one function of straight-line
 * steps up to its first step the loop must take. Run by the build; the
 * library matches each of its programs to a function by their steps, so
 * a list whose program differs from every function's keeps the loop. */
#include <stdio.h>

#include <vector>

#include "q931/mf_tdesc.h"

/* What the descriptors' build takes from the token decoding: whether a
 * kind has flag words of its own (the generated steps are made for the
 * word they carry), and no generated decoders yet. */
U8 mfTdFixOf(U8 kind, U32) { return kind == MF_TD_KREC ? 0 : 1; }
U16 mfTpGenOf(const mfTknOp *, U32) { return 0; }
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
  fprintf(f, "U32 tg%u(TpRegs &io, const TpCtx &c) {\n  TG_BEGIN(%u)\n", n, stop);
  for (U32 i = 0; i < stop; i++) {
    const mfTknOp &o = ld->ops[i];
    fprintf(f, "  TG(%u, %u, %u, %u, %u, %u, %u, %u, 0x%Xu, %u)\n", i, o.op, o.cb, o.shift, o.mask8,
            o.arg, o.presIdx, o.slot, o.flags, o.width);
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

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mf_tgen OUTPUT\n");
    return 2;
  }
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
