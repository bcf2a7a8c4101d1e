/* The management task's activation function: every message that reaches it
 * is checked and refused, since the layer handles no event of its own.
 *
 * Implements nsMgmtActvTsk and nsMgmtActvInit of ss/ns_mgmt.h. */
#define SS_SRC_FILE "ns_ex_ms"

#include "ss/ns_mgmt.h"

#include "ss/ss_gen.h"
#include "ss/ss_msg.h"

#define NS_MAX_PRIOR 3
#define NS_MAX_ROUTE 2

S16 nsMgmtActvTsk(PostRec *pst, MsgBuf *mBuf) {
  /* A NULL post record is refused as a bad priority would be: nothing to
   * check, the message stays with the caller. */
  if (pst == NULL || pst->prior > NS_MAX_PRIOR) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 257, pst ? pst->prior : 0, "Invalid Priority");
    return 1;
  }
  if (pst->route > NS_MAX_ROUTE) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 258, pst->route, "Invalid Route");
    return 1;
  }
  SS_PLAT_ERR(ERRCLS_DEBUG, 259, 0, "Invalid event");
  if (mBuf != NULL) {
    SPutMsg(mBuf);
  }
  ssdDbgHook();
  return 1;
}

S16 nsMgmtActvInit(void) { return 0; }
