/* Confirm and indication dispatch of the management interface: the post
 * record's selector picks the receiver, 0 the one that is not built in
 * (it only reports), 1 the stack manager's receiving side.
 *
 * Implements the Ns* and Pt* confirm functions of ss/ns_mgmt.h. */
#define SS_SRC_FILE "ns_ptmi"

#include "ss/ns_mgmt.h"

#include "ss/ss_gen.h"

static const NsStaFn nsMiLnsStaCfmMt[2] = {PtMiLnsStaCfm, SmMiLnsStaCfm};
static const NsStsFn nsMiLnsStsCfmMt[2] = {PtMiLnsStsCfm, SmMiLnsStsCfm};
static const NsStaFn nsMiLnsStaIndMt[2] = {PtMiLnsStaInd, SmMiLnsStaInd};

#define NS_MI_SELECTORS 2

S16 NsMiLnsStaCfm(PostRec *pst, NsMngmt *cfm) {
  if (pst != NULL && pst->selector < NS_MI_SELECTORS) {
    (void)nsMiLnsStaCfmMt[pst->selector](pst, cfm);
    return 0;
  }
  SS_PLAT_ERR(ERRCLS_INT_PAR, 260, 0, "NsMiLnsStaCfm: Invalid selector");
  return 1;
}

S16 NsMiLnsStsCfm(PostRec *pst, U16 action, NsMngmt *cfm) {
  if (pst != NULL && pst->selector < NS_MI_SELECTORS) {
    (void)nsMiLnsStsCfmMt[pst->selector](pst, action, cfm);
    return 0;
  }
  SS_PLAT_ERR(ERRCLS_INT_PAR, 261, 0, "NsMiLnsStsCfm: Invalid selector");
  return 1;
}

S16 NsMiLnsStaInd(PostRec *pst, NsMngmt *ind) {
  if (pst != NULL && pst->selector < NS_MI_SELECTORS) {
    (void)nsMiLnsStaIndMt[pst->selector](pst, ind);
    return 0;
  }
  SS_PLAT_ERR(ERRCLS_INT_PAR, 262, 0, "NsMiLnsStaInd: Invalid selector");
  return 1;
}

S16 PtMiLnsStaCfm(PostRec *pst, NsMngmt *cfm) {
  (void)pst;
  (void)cfm;
  SS_PLAT_ERR(ERRCLS_DEBUG, 263, 0, "PtMiLnsStaCfm: Invalid selcetor");
  return 0;
}

S16 PtMiLnsStsCfm(PostRec *pst, U16 action, NsMngmt *cfm) {
  (void)pst;
  (void)action;
  (void)cfm;
  SS_PLAT_ERR(ERRCLS_DEBUG, 264, 0, "PtMiLnsStsCfm: Invalid Selector");
  return 0;
}

S16 PtMiLnsStaInd(PostRec *pst, NsMngmt *ind) {
  (void)pst;
  (void)ind;
  SS_PLAT_ERR(ERRCLS_DEBUG, 265, 0, "PtMiLnsStaInd: Invalid Selector");
  return 0;
}
