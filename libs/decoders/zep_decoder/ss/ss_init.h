/* Start-up and shut-down of the services layer. */
#ifndef SS_INIT_H
#define SS_INIT_H

#include "ss/ss_types.h"

S16 SInit(void);
S16 SShutdown(void);
/* The application hook SInit calls last; the decoder interface defines it. */
S16 SAppInit(void);

#endif /* SS_INIT_H */
