/* Q.931 message types and element identifiers that code names: the
 * callbacks' per-variant rules, the walk's special cases and the front
 * end's extraction read this one list. Element identifiers are those of
 * codeset 0 (codeset << 8 | identifier with codeset 0). */
#ifndef MF_IDS_H
#define MF_IDS_H

#include "ss/ss_types.h"

/* Message types. */
enum : U8 {
  MF_MT_ALERT = 0x01,
  MF_MT_CALLPROC = 0x02,
  MF_MT_PROGRESS = 0x03,
  MF_MT_SETUP = 0x05,
  MF_MT_CONNECT = 0x07,
  MF_MT_SETUPACK = 0x0D,
  MF_MT_CONNACK = 0x0F,
  MF_MT_DISC = 0x45,
  MF_MT_RESTART = 0x46,
  MF_MT_REL = 0x4D,
  MF_MT_RESTARTACK = 0x4E,
  MF_MT_RELCMPL = 0x5A,
  MF_MT_FACILITY = 0x62,
  MF_MT_NOTIFY = 0x6E,
  MF_MT_STATUSENQ = 0x75,
  MF_MT_INFO = 0x7B,
  MF_MT_STATUS = 0x7D,
};

/* Element identifiers. */
enum : U16 {
  MF_ID_CAUSE = 0x08,
  MF_ID_SHIFT = 0x10, /* shift octets: identifier class 0x10 */
  MF_ID_CALLSTATE = 0x14,
  MF_ID_CHAN = 0x18,
  MF_ID_PROG = 0x1E,
  MF_ID_NOTIF = 0x27,
  MF_ID_DISP = 0x28,
  MF_ID_CALLING = 0x6C,
  MF_ID_CALLINGSUB = 0x6D,
  MF_ID_CALLED = 0x70,
  MF_ID_CALLEDSUB = 0x71,
  MF_ID_LLC = 0x7C,
  MF_ID_HLC = 0x7D,
};

/* Record index of SETUP in the message table. */
#define MF_MSGIDX_SETUP 5

static_assert(MF_MT_ALERT == 0x01 && MF_MT_CALLPROC == 0x02 && MF_MT_PROGRESS == 0x03 &&
                  MF_MT_SETUP == 0x05 && MF_MT_CONNECT == 0x07 && MF_MT_SETUPACK == 0x0D &&
                  MF_MT_CONNACK == 0x0F && MF_MT_DISC == 0x45 && MF_MT_RESTART == 0x46 &&
                  MF_MT_REL == 0x4D && MF_MT_RESTARTACK == 0x4E && MF_MT_RELCMPL == 0x5A &&
                  MF_MT_FACILITY == 0x62 && MF_MT_NOTIFY == 0x6E && MF_MT_STATUSENQ == 0x75 &&
                  MF_MT_INFO == 0x7B && MF_MT_STATUS == 0x7D,
              "message types");
static_assert(MF_ID_CAUSE == 0x08 && MF_ID_SHIFT == 0x10 && MF_ID_CALLSTATE == 0x14 &&
                  MF_ID_CHAN == 0x18 && MF_ID_PROG == 0x1E && MF_ID_NOTIF == 0x27 &&
                  MF_ID_DISP == 0x28 && MF_ID_CALLING == 0x6C && MF_ID_CALLINGSUB == 0x6D &&
                  MF_ID_CALLED == 0x70 && MF_ID_CALLEDSUB == 0x71 && MF_ID_LLC == 0x7C &&
                  MF_ID_HLC == 0x7D && MF_MSGIDX_SETUP == 5,
              "element identifiers");

#endif /* MF_IDS_H */
