// The stand-alone program has no application above the services layer:
// its start-up hook has nothing to do.
#include "ss/ss_init.h"

S16 SAppInit(void) { return SS_OK; }
