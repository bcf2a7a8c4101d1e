// The application hook that start-up calls last. The test program links
// only the services layer, so it brings its own: it answers what the test
// sets in ssTestAppInitResult and counts its calls.
#include "ss/ss_init.h"

S16 ssTestAppInitResult = 0;
int ssTestAppInitCalls = 0;

S16 SAppInit(void) {
  ssTestAppInitCalls++;
  return ssTestAppInitResult;
}
