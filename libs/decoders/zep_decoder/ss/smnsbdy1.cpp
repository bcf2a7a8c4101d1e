/* The stack manager's receiving side of the management interface: it
 * accepts a confirm or indication of the layer (entity 1) of the kind it
 * expects and refuses anything else with a report that carries the
 * sender's entity, instance and processor id.
 *
 * Implements the Sm* functions of ss/ns_mgmt.h. */
#define SS_SRC_FILE "smnsbdy1"

#include "ss/ns_mgmt.h"

#include "ss/ss_gen.h"

#include <stdio.h>

#define SM_NS_ENT 1

namespace {

void smReport(const PostRec *pst, U32 code, const Txt *txt) {
  /* A record is always given by the dispatcher; called directly without
   * one, the report names the layer itself. */
  const Ent ent = pst ? pst->srcEnt : 1;
  const Inst inst = pst ? pst->srcInst : 255;
  const ProcId proc = pst ? pst->srcProcId : 0;
  SSLOGERROR(ent, inst, proc, ERRCLS_INT_PAR, code, 0, txt);
}

S16 smCheck(const PostRec *pst, const NsMngmt *rec, U8 msgType, U32 nullCode, const Txt *nullTxt,
            const Txt *fmt) {
  if (rec == NULL) {
    smReport(pst, nullCode, nullTxt);
    return 1;
  }
  if (rec->hdr.ent == SM_NS_ENT && rec->hdr.msgType == msgType) {
    return 0;
  }
  Txt txt[255];
  snprintf(txt, sizeof txt, fmt, int(rec->hdr.ent), int(rec->hdr.msgType));
  smReport(pst, nullCode + 1, txt);
  return 1;
}

} /* namespace */

S16 SmMiLnsStaCfm(PostRec *pst, NsMngmt *cfm) {
  return smCheck(pst, cfm, NS_TSSTA, 1, "[SM] [NTSS] SmMiLnsStaCfm(): NULL status confirm\n",
                 "[NTSS] SmMiLnsStaCfm(): Invalid status confirm -               ent=%d, msgType=%d\n");
}

S16 SmMiLnsStsCfm(PostRec *pst, U16 action, NsMngmt *cfm) {
  (void)action;
  return smCheck(pst, cfm, NS_TSSTS, 3, "[SM] [NTSS] SmMiLnsStsCfm(): NULL statistics cfm\n",
                 "[NTSS] SmMiLnsStsCfm(): Invalid statistics confirm -               ent=%d, msgType=%d\n");
}

S16 SmMiLnsStaInd(PostRec *pst, NsMngmt *ind) {
  return smCheck(pst, ind, NS_TUSTA, 5, "[SM] [NTSS] SmMiLnsStaInd(): NULL status ind\n",
                 "[NTSS] SmMiLnsStaInd(): Invalid status indication -               ent=%d, msgType=%d\n");
}

S16 smMgmtInit(void) { return 0; }
