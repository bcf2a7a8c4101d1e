/* Message queues and demand queues.
 *
 * Both kinds chain message heads through the next/prev links of the head's
 * block header, so queuing allocates nothing.
 *
 * QRec is a plain doubly linked list with a count, worked by position
 * (0 at the head). It has no lock: the caller serialises every access to one
 * record. It owns nothing except through SQFlush, which frees what it holds.
 *
 * DQRec is the demand queue of one system task: 16 QRecs, one per priority
 * (0 the most urgent), a counting semaphore with one unit per queued message,
 * two band locks (priorities 0-7 and 8-15) and a bitmap of the non-empty
 * priorities. Many threads put, one thread (the system task's) gets.
 *
 * Locking rules of a DQRec:
 *  - the queues and bitMap[b] of band b are read and written only under
 *    bandLock[b];
 *  - a band lock is always the last lock taken: nothing else is taken while
 *    one is held, and a get holds at most one at a time (band 0 first);
 *    ssDQLen over all priorities holds band 0 then band 1;
 *  - dqSem is posted after the band lock is released and waited on before
 *    any band lock is taken, so the receiver never waits holding one.
 *
 * Ownership: a message accepted by SQAdd* or ssDQPut (SS_OK) belongs to the
 * queue; a refused one stays the caller's. SQRem*, ssDQGet hand it back. A
 * message taken off a queue keeps whatever its links held.
 *
 * Argument checks run in a fixed order; the first that fails is reported
 * once (source "ss_queue") and answers SS_FAILED with nothing changed.
 * Positions past the end answer SS_NODATA without a report, the
 * out-argument set to NULL. */
#ifndef SS_QUEUE_H
#define SS_QUEUE_H

#include "ss/ss_types.h"
#include "ss/ss_msg.h"
#include "ss/ss_lock.h"

#define SS_DQ_PRIOS 16        /* demand-queue priorities 0..15 */
#define SS_DQ_BANDS 2         /* band b holds priorities 8*b .. 8*b+7 */
#define SS_DQ_ALL_PRIOS 255   /* ssDQLen: every priority */

/* order argument of SQCat, ssDQPut, ssDQGet */
#define SS_Q_FRONT 0
#define SS_Q_BACK 1

/* Invariants of a QRec, tested by ssQCheck in this order, Q3 to Q5 message
 * by message from the head (its answer is the text of the first that
 * fails):
 *  Q1 count is 0 exactly when head is NULL, and exactly when tail is NULL
 *     ("count and ends disagree");
 *  Q2 head->prev and tail->next are NULL ("outer link set");
 *  Q3 next and prev mirror each other: m->next->prev == m for every queued
 *     message but the tail ("prev does not mirror next");
 *  Q4 following next from head reaches tail in count - 1 steps ("next from
 *     head does not reach tail in count - 1 steps"), so no message is queued
 *     twice;
 *  Q5 every queued block is a message head, bufType DBUF_MSG ("queued block
 *     is not a message head"). */
typedef struct QRec {
  MsgBuf *head;
  MsgBuf *tail;
  U32 count;
} QRec;

/* Invariants of a DQRec, tested by ssDQCheck in this order:
 *  D1 each queue[p] holds Q1 to Q5 (the answer is that queue's text);
 *  D2 the bit of priority p (bit 7 - p % 8 of bitMap[p / 8], so priority 0
 *     is the top bit of bitMap[0]) is set exactly when queue[p] holds a
 *     message ("priority bit and queue disagree"); bit and queue change
 *     together under bandLock[p / 8];
 *  D3 no message is queued at two priorities ("message queued at two
 *     priorities"); with Q1 to Q4, two queues that share a message share
 *     their head;
 *  D4 outside a put or get in progress, dqSem's count equals the number of
 *     queued messages. Not tested: the count cannot be read without taking
 *     units, which a waiting receiver would see.
 * Unusable before ssDQInit and after ssDQDestroy. */
typedef struct DQRec {
  SSemRec dqSem;
  SLockRec bandLock[SS_DQ_BANDS];
  QRec queue[SS_DQ_PRIOS];
  U8 bitMap[SS_DQ_BANDS];
} DQRec;

/* The most significant set bit of each octet value, 255 for 0. Filled by
 * ssInitHiBitTbl, which start-up runs before any demand queue exists; a
 * demand queue read before then would name the wrong priority. */
#ifdef __cplusplus
extern U8 hiBitTbl[256];
void ssInitHiBitTbl(void);

/* Plain queues. idx counts from 0 at the head. */
S16 SQInit(QRec *q);
S16 SQFlush(QRec *q);                      /* SPutMsg on every message */
S16 SQCat(QRec *q1, QRec *q2, S16 order);  /* order 0: q2 behind q1; 1: ahead */
S16 SQLen(QRec *q, U32 *len);
S16 SQExam(MsgBuf **mBuf, QRec *q, S32 idx);
S16 SQAdd(MsgBuf *mBuf, QRec *q, S32 idx); /* idx past count: SS_NODATA, reported */
S16 SQRem(MsgBuf **mBuf, QRec *q, S32 idx);
S16 SQAddFirst(MsgBuf *mBuf, QRec *q);
S16 SQAddLast(MsgBuf *mBuf, QRec *q);
S16 SQRemFirst(MsgBuf **mBuf, QRec *q);
S16 SQRemLast(MsgBuf **mBuf, QRec *q);

/* Demand queues. ssDQDestroy frees every queued message (SPutMsg); a failed
 * band-lock destroy leaves them queued. */
S16 ssDQInit(DQRec *dq);
S16 ssDQDestroy(DQRec *dq);
/* prior 0..15, order 0 (front of its priority) or 1 (back). On SS_FAILED
 * the message is the caller's and the queue is as before the call. */
S16 ssDQPut(DQRec *dq, MsgBuf *mBuf, U8 prior, S16 order);
/* Blocks until a unit is posted, then takes the most urgent message, from
 * the front (order 0) or back (1) of its priority. SS_NODATA, *mBuf NULL,
 * if the unit found no message. */
S16 ssDQGet(DQRec *dq, MsgBuf **mBuf, S16 order);
/* ssDQGet for a receiver that waits on the semaphore handle it was started
 * with (a copy of dqSem taken then): once the queue has been set up anew
 * (a later start re-used the record), it answers SS_NODATA, *mBuf NULL,
 * without touching the queue. */
S16 ssDQGetOn(DQRec *dq, SSemRec *sem, MsgBuf **mBuf, S16 order);
/* prior 0..15 or SS_DQ_ALL_PRIOS; any other value is refused. */
S16 ssDQLen(DQRec *dq, U8 prior, U32 *len);

/* Undo of a put whose band-lock release or semaphore post failed: retakes
 * the band lock and unlinks this very message if it is still queued.
 * SS_FAILED: unlinked, the message is the caller's again. SS_OK: it is no
 * longer queued (the receiver has it) or the lock could not be retaken (it
 * stays with the queue); either way the queue owns it. */
S16 ssDQTakeBack(DQRec *dq, MsgBuf *mBuf, U8 prior);

/* NULL when Q1 to Q5 hold for q, else the text of the first that fails.
 * Takes no lock: the caller serialises access to q, as for every plain-queue
 * operation. Walks the whole queue, never more than count messages even
 * over a loop: for tests and debugging. */
const char *ssQCheck(const QRec *q);
/* NULL when D1 to D3 hold for dq, else the text of the first that fails, or
 * "band lock not taken". Holds bandLock[0] and then bandLock[1] while it
 * reads, as ssDQLen over all priorities does, so the caller must hold
 * neither. Changes nothing. */
const char *ssDQCheck(DQRec *dq);
#endif

#endif /* SS_QUEUE_H */
