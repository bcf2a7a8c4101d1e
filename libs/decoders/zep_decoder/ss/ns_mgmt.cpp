/* The management task's request handlers: status, statistics and control
 * requests of a stack manager, answered through the confirm dispatchers.
 * Nothing in the library sends them; they are the layer's management
 * interface. Reports are in the platform form (entity 1, instance 255,
 * processor 0), class ERRCLS_DEBUG unless marked otherwise.
 *
 * Ids from the request are checked against the table sizes before any lock
 * is taken. A system task's entry lock is taken inside the system-task
 * table lock without ever blocking on it while the table lock is held: a
 * dispatch that holds the entry lock may itself wait for the table lock
 * (ss/ss_task.h). */
#define SS_SRC_FILE "ns_gen"

#include "ss/ns_mgmt.h"

#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "ss/ss_queue.h"
#include "ss/ss_task.h"

#include <string.h>

NsMgmtCfg nsMgmtCfg;
PostRec ustaDst;

#define NS_MGMT_ERR(code, val, desc) SS_PLAT_ERR(ERRCLS_DEBUG, code, val, desc)

void nsMgmtCfgInit(void) {
  nsMgmtCfg.ent = 1;
  nsMgmtCfg.inst = 0;
  nsMgmtCfg.ustaOn = 0;
}

S16 nsMgmtSysId(NsSystemId *sysId) {
  sysId->mainVer = NS_SID_MAIN_VER;
  sysId->mainRev = NS_SID_MAIN_REV;
  sysId->brVer = NS_SID_BR_VER;
  sysId->brRev = NS_SID_BR_REV;
  sysId->ptNmb = NS_SID_PART_NUM;
  return 0;
}

void nsMgmtCfmPst(const PostRec *req, PostRec *cfm) {
  memset(cfm, 0, sizeof *cfm);
  cfm->dstProcId = req->srcProcId;
  cfm->srcProcId = req->dstProcId;
  cfm->dstEnt = req->srcEnt;
  cfm->dstInst = req->srcInst;
  cfm->srcEnt = nsMgmtCfg.ent;
  cfm->srcInst = nsMgmtCfg.inst;
  cfm->prior = req->prior;
  cfm->route = req->route;
  cfm->event = 0;
  cfm->region = 0;
  cfm->pool = 0;
  cfm->selector = 1;
}

namespace {

/* Takes the system-task table lock and the entry lock of system task id,
 * which must be in use (an ending one still is: its queue and lock live
 * while used is 1 under the table lock). Never blocks on the entry lock
 * while holding the table lock (ssTskTryEnt, ssTskAwaitEnt); on a
 * system-task thread in a dispatch it gives up after SS_ENT_WAIT_MS. 0, or
 * 1 after the report of the failed step. */
S16 nsMgmtLockSysTsk(U8 id, U32 tblCode, U32 entCode, U32 badCode) {
  SsEntWait wait;
  for (;;) {
    if (SLock(&sTskTblLock) != SS_OK) {
      NS_MGMT_ERR(tblCode, 0, "Could not lock system task table");
      return 1;
    }
    SysTskEnt *s = &sTskTbl[id];
    if (!s->used) {
      SUnlock(&sTskTblLock);
      NS_MGMT_ERR(badCode, id, "Wrong System task Id");
      return 1;
    }
    S16 st = SS_OK;
    const SsEntTry r = ssTskTryEnt(s, &st, &wait);
    if (r == SS_ENT_TAKEN) {
      return 0;
    }
    const HANDLE h = s->entLock.l.mutex;
    SUnlock(&sTskTblLock);
    if (r == SS_ENT_BUSY && ssTskAwaitEnt(h, &wait)) {
      continue; /* the entry is checked again under the table lock */
    }
    NS_MGMT_ERR(entCode, r == SS_ENT_BUSY ? SS_FAILED : st, "Could not lock system task entry");
    return 1;
  }
}

void nsMgmtUnlockSysTsk(U8 id) {
  SUnlock(&sTskTbl[id].entLock);
  SUnlock(&sTskTblLock);
}

/* Element 22 / 23: the pool's bucket figures of a registered region. */
S16 nsMgmtPoolSta(NsMngmt *sta, bool withAll) {
  const U8 region = U8(sta->hdr.elmntInst1);
  const S16 pool = sta->hdr.elmntInst2;
  if (region >= SS_MAX_REGIONS || pool < 0 || pool >= SS_MAX_POOLS) {
    NS_MGMT_ERR(42, sta->hdr.elmnt, "Value Wrong");
    return 1;
  }
  S16 st = ssSemLockAll(&ssRegionTblSem);
  if (st != SS_OK) {
    NS_MGMT_ERR(withAll ? 37 : 38, st, "Could not lock region table");
    return 1;
  }
  const SRegionEnt *ent = &ssRegionTbl[region];
  const bool used = ent->used != 0;
  if (used) {
    const SPoolEnt *p = &ent->pools[pool];
    U32 *fig = sta->t.ssta.s.pool;
    fig[0] = p->bktSize[0];
    fig[1] = p->bktSize[1];
    if (withAll) {
      fig[2] = p->bktSize[2];
      fig[3] = p->rsvdWord;
    }
  }
  if (ssSemUnlockAll(&ssRegionTblSem) != SS_OK) {
    return 1; /* reported by the give-back */
  }
  return used ? 0 : 1;
}

/* Element 24: the demand-queue length of a system task in use. */
S16 nsMgmtDqSta(NsMngmt *sta) {
  const U8 id = U8(sta->hdr.elmntInst1);
  if (id >= SS_MAX_STSKS) {
    NS_MGMT_ERR(42, sta->hdr.elmnt, "Value Wrong");
    return 1;
  }
  if (SLock(&sTskTblLock) != SS_OK) {
    NS_MGMT_ERR(39, 0, "Could not lock system task table");
    return 1;
  }
  SysTskEnt *s = &sTskTbl[id];
  S16 ret = 1;
  if (s->used) {
    U32 len = 0;
    if (ssDQLen(&s->dq, SS_DQ_ALL_PRIOS, &len) == SS_OK) {
      sta->t.ssta.s.qLen = len;
      ret = 0;
    }
  }
  SUnlock(&sTskTblLock);
  return ret;
}

/* Element 25: the registered instances of an entity. */
S16 nsMgmtInstSta(NsMngmt *sta) {
  const U8 ent = U8(sta->hdr.elmntInst1);
  if (ent >= SS_MAX_ENT) {
    NS_MGMT_ERR(42, sta->hdr.elmnt, "Value Wrong");
    return 1;
  }
  S16 st = ssSemLockAll(&tTskTblSem);
  if (st != SS_OK) {
    NS_MGMT_ERR(40, st, "Could not lock APP task table");
    return 1;
  }
  S16 count = 0;
  for (U32 i = 0; i < SS_MAX_INST; i++) {
    if (tTskIdx[ent][i] != SS_TSK_NO_ENTRY) {
      count++;
    }
  }
  if (count > 0) {
    sta->t.ssta.s.inst.numInst = count;
    sta->t.ssta.s.inst.maxInst = NS_MAX_INST_PER_ENT;
  } else {
    NS_MGMT_ERR(41, 0, "Invalid Entity Id Passed");
  }
  if (ssSemUnlockAll(&tTskTblSem) != SS_OK) {
    return 1;
  }
  return count > 0 ? 0 : 1;
}

} /* namespace */

S16 nsMgmtStaReq(PostRec *pst, NsMngmt *sta) {
  S16 st = SGetDateTime(&sta->dt);
  if (st != SS_OK) {
    NS_MGMT_ERR(36, st, "SGetDateTime Failed");
    return st;
  }
  S16 ret;
  switch (sta->hdr.elmnt) {
    case NS_SID:
      ret = nsMgmtSysId(&sta->t.ssta.s.sysId);
      break;
    case NS_POOL:
      ret = nsMgmtPoolSta(sta, false);
      break;
    case NS_POOL2:
      ret = nsMgmtPoolSta(sta, true);
      break;
    case NS_DQ:
      ret = nsMgmtDqSta(sta);
      break;
    case NS_TTSK:
      ret = nsMgmtInstSta(sta);
      break;
    default:
      NS_MGMT_ERR(42, sta->hdr.elmnt, "Value Wrong");
      ret = 1;
      break;
  }
  if (ret != 0) {
    return 1;
  }
  PostRec cfm;
  nsMgmtCfmPst(pst, &cfm);
  return NsMiLnsStaCfm(&cfm, sta);
}

namespace {

/* Elements 20 and 24: a system task's counters, under its entry lock. */
S16 nsMgmtSysTskSts(S16 action, NsMngmt *sts, bool queue) {
  const U8 id = U8(sts->hdr.elmntInst1);
  const U32 badCode = queue ? 50 : 47;
  if (id >= SS_MAX_STSKS) {
    NS_MGMT_ERR(badCode, id, "Wrong System task Id");
    return 1;
  }
  if (nsMgmtLockSysTsk(id, queue ? 48 : 45, queue ? 49 : 46, badCode) != 0) {
    return 1;
  }
  SysTskEnt *s = &sTskTbl[id];
  U32 *cnt = sts->t.sts.cnt;
  if (queue) {
    cnt[0] = s->emptyCnt2;
    cnt[1] = s->msgCnt;
    if (action == NS_ZEROSTS) {
      s->emptyCnt2 = 0;
      s->msgCnt = 0;
    }
  } else {
    cnt[0] = s->passCnt;
    cnt[1] = s->emptyCnt;
    cnt[2] = s->tickCnt;
    cnt[3] = s->dataCnt;
    cnt[4] = s->tmrCnt;
    if (action == NS_ZEROSTS) {
      s->passCnt = 0;
      s->emptyCnt = 0;
      s->tickCnt = 0;
      s->dataCnt = 0;
      s->tmrCnt = 0;
    }
  }
  nsMgmtUnlockSysTsk(id);
  return 0;
}

/* Element 25: an APP task's activation count. */
S16 nsMgmtTskSts(S16 action, NsMngmt *sts) {
  const U8 ent = U8(sts->hdr.elmntInst1);
  const U8 inst = U8(sts->hdr.elmntInst2);
  if (ent >= SS_MAX_ENT || inst >= SS_MAX_INST) {
    NS_MGMT_ERR(52, ent, "Wrong Value");
    return 1;
  }
  S16 st = ssSemLockAll(&tTskTblSem);
  if (st != SS_OK) {
    NS_MGMT_ERR(51, st, "Could not lock APP task table");
    return 1;
  }
  const U8 idx = tTskIdx[ent][inst];
  if (idx == SS_TSK_NO_ENTRY) {
    if (ssSemUnlockAll(&tTskTblSem) != SS_OK) {
      return 1;
    }
    NS_MGMT_ERR(52, ent, "Wrong Value");
    return 1;
  }
  /* The dispatch counts without the semaphore: one exchange, so that no
   * activation between the read and the reset is lost. */
  U32 *cnt = &tTskTbl[idx].actvCnt;
  sts->t.sts.cnt[0] = action == NS_ZEROSTS ? __atomic_exchange_n(cnt, 0u, __ATOMIC_RELAXED)
                                           : __atomic_load_n(cnt, __ATOMIC_RELAXED);
  if (ssSemUnlockAll(&tTskTblSem) != SS_OK) {
    return 1;
  }
  return 0;
}

} /* namespace */

S16 nsMgmtStsReq(PostRec *pst, S16 action, NsMngmt *sts) {
  if (action >= 2) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 43, action, "Wrong Value");
    return 1;
  }
  S16 st = SGetDateTime(&sts->dt);
  if (st != SS_OK) {
    NS_MGMT_ERR(44, st, "SGetDateTime failed");
    return 1;
  }
  S16 ret;
  switch (sts->hdr.elmnt) {
    case NS_STSKS:
      ret = nsMgmtSysTskSts(action, sts, false);
      break;
    case NS_DQ:
      ret = nsMgmtSysTskSts(action, sts, true);
      break;
    case NS_TTSK:
      ret = nsMgmtTskSts(action, sts);
      break;
    default:
      NS_MGMT_ERR(53, sts->hdr.elmnt, "Wrong Value");
      ret = 1;
      break;
  }
  if (ret != 0) {
    return 1;
  }
  PostRec cfm;
  nsMgmtCfmPst(pst, &cfm);
  return NsMiLnsStsCfm(&cfm, U16(action), sts);
}

S16 nsMgmtCntrlReq(PostRec *pst, NsMngmt *cntrl) {
  if (cntrl->hdr.msgType != NS_TCNTRL) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 54, cntrl->hdr.msgType, "Wrong Msg Type");
    return 1;
  }
  const NsCntrl *c = &cntrl->t.cntrl;
  if (cntrl->hdr.elmnt != NS_GEN) {
    NS_MGMT_ERR(57, c->action, "Wrong Action");
    return 0;
  }
  if (c->action == NS_AENA) {
    if (c->subAction == NS_SAUSTA) {
      nsMgmtCfg.ustaOn = 1;
      memset(&ustaDst, 0, sizeof ustaDst);
      ustaDst.dstProcId = c->dstProcId;
      ustaDst.srcProcId = pst->dstProcId;
      ustaDst.dstEnt = c->dstEnt;
      ustaDst.dstInst = c->dstInst;
      ustaDst.srcEnt = nsMgmtCfg.ent;
      ustaDst.srcInst = nsMgmtCfg.inst;
      ustaDst.prior = c->prior;
      ustaDst.region = c->region;
      ustaDst.pool = c->pool;
      ustaDst.selector = c->selector;
      ustaDst.event = 0;
    } else {
      NS_MGMT_ERR(55, c->subAction, "Wrong Sub Action");
    }
  } else if (c->action == NS_ADISIMM) {
    if (c->subAction == NS_SAUSTA) {
      nsMgmtCfg.ustaOn = 0;
    } else {
      NS_MGMT_ERR(56, c->subAction, "Wrong Sub Action");
    }
  }
  return 0;
}
