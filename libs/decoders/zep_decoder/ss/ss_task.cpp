/* Task registry: the APP task and system-task tables, registration,
 * attaching and posting to a task. */
#define SS_SRC_FILE "ss_task"

#include "ss/ss_task.h"

#include <string.h>

U8 tTskIdx[SS_MAX_ENT][SS_MAX_INST];
AppTskEnt tTskTbl[SS_MAX_TTSKS];
U8 tTskCnt;
U8 tTskFree;
SSemRec tTskTblSem;
SysTskEnt sTskTbl[SS_MAX_STSKS];
U8 sTskCnt;
U8 sTskFree;
SLockRec sTskTblLock;
TmrEnt tmrTbl[SS_MAX_TMRS];
U8 tmrTblCnt;
U8 tmrTblFree;
SLockRec tmrTblLock;

void ssTskInitTbls(void) {
  memset(tTskIdx, SS_TSK_NO_ENTRY, sizeof tTskIdx);
  for (U8 n = 0; n < SS_MAX_TTSKS; n++) {
    AppTskEnt *t = &tTskTbl[n];
    t->used = 0;
    t->ent = SS_ENT_NONE;
    t->inst = SS_INST_NONE;
    t->type = SS_TSK_NONE;
    t->prio = 0;
    t->initFn = NULL;
    t->actvFn = NULL;
    t->sTsk = NULL;
    t->nextFree = (U8)(n + 1);
  }
  tTskCnt = 0;
  tTskFree = 0;
  for (U8 n = 0; n < SS_MAX_STSKS; n++) {
    SysTskEnt *s = &sTskTbl[n];
    s->used = 0;
    s->termPend = 0;
    s->prio = 0;
    memset(s->tskSlots, SS_TSK_NO_ENTRY, sizeof s->tskSlots);
    s->tskCnt = 0;
    s->nextFree = (U8)(n + 1);
  }
  sTskCnt = 0;
  sTskFree = 0;
}

void ssTmrInitTbl(void) {
  for (U8 n = 0; n < SS_MAX_TMRS; n++) {
    TmrEnt *t = &tmrTbl[n];
    t->used = 0;
    t->idx = 0;
    t->ent = SS_ENT_NONE;
    t->inst = SS_INST_NONE;
    t->ticks = 0;
    t->tmrFn = NULL;
    t->nextFree = (U8)(n + 1);
  }
  tmrTblCnt = 0;
  tmrTblFree = 0;
}
