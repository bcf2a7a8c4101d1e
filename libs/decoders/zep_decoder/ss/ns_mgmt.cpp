/* The management task's request handlers: status, statistics and control
 * requests of a stack manager, answered through the confirm dispatchers.
 * Nothing in the library sends them; they are the layer's management
 * interface. Reports are in the platform form. */
#define SS_SRC_FILE "ns_gen"

#include "ss/ns_mgmt.h"

#include "ss/ss_gen.h"

NsMgmtCfg nsMgmtCfg;
PostRec ustaDst;

void nsMgmtCfgInit(void) {
  nsMgmtCfg.ent = 1;
  nsMgmtCfg.inst = 0;
  nsMgmtCfg.ustaOn = 0;
}
