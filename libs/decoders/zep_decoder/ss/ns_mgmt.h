/* The services layer's management task and its layer-manager interface.
 *
 * Start-up registers nsMgmtActvTsk as entity 1, instance 0; it checks each
 * message's post record and refuses the message as an event it does not
 * handle (freeing it). Beside it stand the request handlers a stack manager
 * would call (status, statistics, control), the confirm dispatchers that
 * pick a receiver by the post record's selector (0: a receiver that is not
 * built in and only reports, 1: the stack manager's receiving side), and
 * that receiving side itself. Nothing in the library calls the requests.
 *
 * Requests read the tables under the tables' own guards: the region Table
 * Semaphore and the tTask table Semaphore taken exclusively, the
 * system-task table lock, and a system task's entry lock inside it. Every
 * unit or lock taken is given back on every path; a give-back that fails is
 * reported and the request returns 1 at once. nsMgmtCfg and ustaDst are
 * read and written without a lock.
 *
 * Ids in elmntInst1 / elmntInst2 are checked against the table sizes before
 * any lock is taken: an id out of range is refused with the request's
 * "wrong value" report (1). Every refusal is reported once and returns 1,
 * except the control request's wrong element (0).
 *
 * The requests are in ns_mgmt.cpp, the dispatchers in ns_ptmi.cpp, the
 * receiving side in smnsbdy1.cpp, the activation function in
 * cm/ns_ex_ms.cpp. */
#ifndef NS_MGMT_H
#define NS_MGMT_H

#include "ss/ss_gen.h"
#include "ss/ss_msg.h"
#include "ss/ss_types.h"

/* NsHdr.msgType */
#define NS_TCNTRL 2
#define NS_TSSTS 3 /* statistics confirm */
#define NS_TSSTA 4 /* status confirm */
#define NS_TUSTA 5 /* status indication */

/* NsHdr.elmnt */
#define NS_GEN 1      /* the layer as a whole (control only) */
#define NS_SID 8      /* system id */
#define NS_STSKS 20   /* system-task statistics */
#define NS_POOL 22    /* pool status: bktSize 0 and 1 */
#define NS_POOL2 23   /* pool status: bktSize 0, 1, 2 and rsvdWord */
#define NS_DQ 24      /* a system task's demand queue */
#define NS_TTSK 25    /* the APP tasks of an entity */

/* NsCntrl.action / subAction */
#define NS_AENA 1
#define NS_ADISIMM 2
#define NS_SAUSTA 3

/* nsMgmtStsReq action */
#define NS_ZEROSTS 0   /* read and reset */
#define NS_NOZEROSTS 1 /* read only */

#define NS_SID_MAIN_VER 3
#define NS_SID_MAIN_REV 1
#define NS_SID_BR_VER 0
#define NS_SID_BR_REV 4
#define NS_SID_PART_NUM "4271536"
#define NS_MAX_INST_PER_ENT 10

typedef struct NsMgmtCfg {
  Ent ent;   /* the entity the layer answers as: 1 */
  Inst inst; /* its instance: 0 */
  U8 ustaOn; /* 1 while unsolicited status reports are on; 0 at start */
} NsMgmtCfg;

typedef struct NsHdr {
  U8 msgType;
  Ent ent;        /* sender */
  Inst inst;
  S16 elmnt;
  S16 elmntInst1; /* low octet: region, system-task id or entity, by element */
  S16 elmntInst2; /* pool id, or in its low octet an instance, by element */
} NsHdr;

typedef struct NsSystemId {
  U16 mainVer;
  U16 mainRev;
  U16 brVer;
  U16 brRev;
  const Txt *ptNmb; /* the part-number text, static */
} NsSystemId;

typedef struct NsSsta {
  union {
    NsSystemId sysId;  /* element 8 */
    U32 pool[4];       /* elements 22 and 23 */
    U32 qLen;          /* element 24 */
    struct {
      S16 numInst;     /* registered instances of the entity */
      S16 maxInst;     /* NS_MAX_INST_PER_ENT */
    } inst;            /* element 25 */
  } s;
} NsSsta;

typedef struct NsSts {
  U32 cnt[5];
} NsSts;

typedef struct NsCntrl {
  U8 action;
  U32 subAction;
  /* Destination of the unsolicited status reports. */
  ProcId dstProcId;
  Ent dstEnt;
  Inst dstInst;
  Prior prior;
  RegionId region;
  PoolId pool;
  Selector selector;
} NsCntrl;

/* Travels with a request or a confirm; owned by the caller. */
typedef struct NsMngmt {
  NsHdr hdr;
  DateTimeRec dt; /* time of the answer */
  union {
    NsSsta ssta;
    NsSts sts;
    NsCntrl cntrl;
  } t;
} NsMngmt;

extern NsMgmtCfg nsMgmtCfg;
extern PostRec ustaDst;

/* Start values: entity 1, instance 0, reports off. */
void nsMgmtCfgInit(void);

/* The activation function: 1 always. A post record with prior above 3 or
 * route above 2 is refused and the message left with the caller; any
 * other message is refused as an unknown event and freed. */
S16 nsMgmtActvTsk(PostRec *pst, MsgBuf *mBuf);
S16 nsMgmtActvInit(void);

S16 nsMgmtStaReq(PostRec *pst, NsMngmt *sta);
S16 nsMgmtStsReq(PostRec *pst, S16 action, NsMngmt *sts);
S16 nsMgmtCntrlReq(PostRec *pst, NsMngmt *cntrl);
S16 nsMgmtSysId(NsSystemId *sysId);

/* The confirm post record: reply to the request's sender. */
void nsMgmtCfmPst(const PostRec *req, PostRec *cfm);

typedef S16 (*NsStaFn)(PostRec *pst, NsMngmt *sta);
typedef S16 (*NsStsFn)(PostRec *pst, U16 action, NsMngmt *sts);

/* Dispatch by selector 0 or 1: 0 after the call, else reported and 1. */
S16 NsMiLnsStaCfm(PostRec *pst, NsMngmt *cfm);
S16 NsMiLnsStsCfm(PostRec *pst, U16 action, NsMngmt *cfm);
S16 NsMiLnsStaInd(PostRec *pst, NsMngmt *ind);

/* Selector 0: no receiver is built in; report and 0. */
S16 PtMiLnsStaCfm(PostRec *pst, NsMngmt *cfm);
S16 PtMiLnsStsCfm(PostRec *pst, U16 action, NsMngmt *cfm);
S16 PtMiLnsStaInd(PostRec *pst, NsMngmt *ind);

/* Selector 1: the stack manager's receiving side; 0 accepted, 1 refused. */
S16 SmMiLnsStaCfm(PostRec *pst, NsMngmt *cfm);
S16 SmMiLnsStsCfm(PostRec *pst, U16 action, NsMngmt *cfm);
S16 SmMiLnsStaInd(PostRec *pst, NsMngmt *ind);
S16 smMgmtInit(void);

#endif /* NS_MGMT_H */
