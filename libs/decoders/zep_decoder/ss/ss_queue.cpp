/* Message queues and demand queues (see ss_queue.h for the rules).
 *
 * The plain queues are the services interface offered to protocol code; the
 * demand queues carry every message to a system-task thread, so their put
 * and get take constant time: the most urgent non-empty priority is found
 * with at most two lookups in hiBitTbl, never by scanning the 16 queues. */
#include "ss/ss_queue.h"

#include <cerrno>

#include "ss/ss_gen.h"

// Keeps messages in doubly linked lists threaded through the messages' own links, and builds on
// them a 16-priority queue that passes messages between threads. A put links the message under its
// band's lock, marks the priority in a bitmap if its queue was empty, and posts the semaphore once
// the lock is released. A get waits for a unit, looks up the most urgent marked priority and
// unlinks a message there. The lookup table must be filled before the first get. The check
// functions at the end walk the links to test that lists, counts and bitmap agree.
#define SS_SRC_FILE "ss_queue"

// Unfilled, the table is all zeros, so even an empty bitmap would read as bit 0 set and a get
// would go to priority 7.
U8 hiBitTbl[256];

// Counts how often a value can be halved before it reaches 1, which is the index of its top bit:
// 40 goes 20, 10, 5, 2, 1, so entry 40 is 5.
void ssInitHiBitTbl(void)
{
  // No octet has a bit 255, so this value can mark "no bit set"; dqGet tests for it to move on to
  // the next band.
  hiBitTbl[0] = 255;
  for (U32 v = 1; v < 256; v++) {
    U8 bit = 0;
    for (U32 x = v; x > 1; x >>= 1) {
      bit++;
    }
    hiBitTbl[v] = bit;
  }
}

#define SQ_ERR(code, desc) SS_PORT_ERR(ERRCLS_INT_PAR, code, 0, desc)

// Forgets the messages without freeing them, so a caller must first have freed them or linked them
// elsewhere.
static void sqEmpty(QRec *q)
{
  q->head = NULL;
  q->tail = NULL;
  q->count = 0;
}

/* The message at position idx; idx < count. */
static MsgBuf *sqAt(QRec *q, U32 idx)
{
  MsgBuf *m = q->head;
  while (idx-- > 0) {
    m = m->next;
  }
  return m;
}

S16 SQInit(QRec *q)
{
  if (q == NULL) {
    SQ_ERR(266, "Null Ptr");
    return SS_FAILED;
  }
  sqEmpty(q);
  return SS_OK;
}

S16 SQFlush(QRec *q)
{
  if (q == NULL) {
    SQ_ERR(267, "Null Q Ptr");
    return SS_FAILED;
  }
  MsgBuf *m = q->head;
  while (m != NULL) {
    // The link is read before SPutMsg, because the message must not be touched once it is given
    // up.
    MsgBuf *next = m->next;
    SPutMsg(m);
    m = next;
  }
  sqEmpty(q);
  return SS_OK;
}

// Joins the lists at their ends without walking them. With q1 = A,B and q2 = C,D, SS_Q_FRONT gives
// A,B,C,D and SS_Q_BACK gives C,D,A,B. The result is in q1 and q2 is left empty.
S16 SQCat(QRec *q1, QRec *q2, S16 order)
{
  if (q1 == NULL) {
    SQ_ERR(268, "Null Q1 Ptr");
    return SS_FAILED;
  }
  if (q2 == NULL) {
    SQ_ERR(269, "Null Q2 Ptr");
    return SS_FAILED;
  }
  if (order != SS_Q_FRONT && order != SS_Q_BACK) {
    SQ_ERR(270, "Invalid queue order");
    return SS_FAILED;
  }
  // Joining a queue to itself would close its links into a loop, and emptying q2 at the end would
  // then lose every message.
  if (q1 == q2) {
    SQ_ERR(271, "Q1 == Q2");
    return SS_FAILED;
  }
  // An empty q1 has no end to link to, so it takes over q2's ends and count as they are. An empty
  // q2 returns early, since its NULL ends are dereferenced below.
  if (q1->count == 0) {
    *q1 = *q2;
  } else if (q2->count == 0) {
    return SS_OK;
  } else {
    if (order == SS_Q_FRONT) {
      q1->tail->next = q2->head;
      q2->head->prev = q1->tail;
      q1->tail = q2->tail;
    } else {
      q2->tail->next = q1->head;
      q1->head->prev = q2->tail;
      q1->head = q2->head;
    }
    q1->count += q2->count;
  }
  sqEmpty(q2);
  return SS_OK;
}

S16 SQLen(QRec *q, U32 *len)
{
  if (q == NULL) {
    SQ_ERR(272, "Null Q Ptr");
    return SS_FAILED;
  }
  if (len == NULL) {
    SQ_ERR(273, "Null Q Len Ptr");
    return SS_FAILED;
  }
  *len = q->count;
  return SS_OK;
}

S16 SQExam(MsgBuf **mBuf, QRec *q, S32 idx)
{
  if (mBuf == NULL) {
    SQ_ERR(274, "Null Buf Ptr");
    return SS_FAILED;
  }
  if (idx < 0) {
    SQ_ERR(275, "-ve index ");
    return SS_FAILED;
  }
  if (q == NULL) {
    SQ_ERR(276, "Null Q Ptr");
    return SS_FAILED;
  }
  // An empty queue leaves here too, so count - 1 below cannot wrap.
  if ((U32)idx >= q->count) {
    *mBuf = NULL;
    return SS_NODATA;
  }
  if ((U32)idx == q->count - 1) {
    *mBuf = q->tail;
  } else {
    *mBuf = sqAt(q, (U32)idx);
  }
  return SS_OK;
}

// Puts mBuf at position idx and moves the messages from there one place back: X added at 1 to
// A,B,C gives A,X,B,C. An idx equal to count appends. Because of the duplicate scan the cost grows
// with the queue's length, even when adding at an end.
S16 SQAdd(MsgBuf *mBuf, QRec *q, S32 idx)
{
  if (q == NULL) {
    SQ_ERR(277, "Null Q Ptr");
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    SQ_ERR(278, "Null Buf Ptr");
    return SS_FAILED;
  }
  if (idx < 0) {
    SQ_ERR(279, "-ve index");
    return SS_FAILED;
  }
  if (mBuf->desc->bufType != DBUF_MSG) {
    SQ_ERR(280, "Incorrect buffer type");
    return SS_FAILED;
  }
  // Linking a message a second time would overwrite its links and break the chain. Only this queue
  // is searched, so the caller must not offer a message that another queue holds.
  for (MsgBuf *m = q->head; m != NULL; m = m->next) {
    if (m == mBuf) {
      SQ_ERR(281, "Duplicate queued mBuf");
      return SS_FAILED;
    }
  }
  if ((U32)idx > q->count) {
    SS_PORT_ERR(ERRCLS_DEBUG, 282, 0, "Invalid index");
    return SS_NODATA;
  }

  if (q->count == 0) {
    mBuf->next = NULL;
    mBuf->prev = NULL;
    q->head = mBuf;
    q->tail = mBuf;
  } else if (idx == 0) {
    mBuf->prev = NULL;
    mBuf->next = q->head;
    q->head->prev = mBuf;
    q->head = mBuf;
  } else if ((U32)idx == q->count) {
    mBuf->next = NULL;
    mBuf->prev = q->tail;
    q->tail->next = mBuf;
    q->tail = mBuf;
  } else {
    // Here 0 < idx < count, so at has a predecessor. at->prev is overwritten last, because the two
    // lines before still need the old value.
    MsgBuf *at = sqAt(q, (U32)idx);
    mBuf->next = at;
    mBuf->prev = at->prev;
    at->prev->next = mBuf;
    at->prev = mBuf;
  }
  q->count++;
  return SS_OK;
}

S16 SQRem(MsgBuf **mBuf, QRec *q, S32 idx)
{
  if (mBuf == NULL) {
    SQ_ERR(283, "Null Buf Ptr");
    return SS_FAILED;
  }
  if (q == NULL) {
    SQ_ERR(284, "Null Q Ptr");
    return SS_FAILED;
  }
  if (idx < 0) {
    SQ_ERR(285, "-ve Index");
    return SS_FAILED;
  }
  if ((U32)idx >= q->count) {
    *mBuf = NULL;
    return SS_NODATA;
  }

  MsgBuf *m;
  if (idx == 0) {
    m = q->head;
    // A sole message is both head and tail, and its next is NULL, so the other branch would
    // dereference NULL.
    if (q->count == 1) {
      q->head = NULL;
      q->tail = NULL;
    } else {
      q->head = m->next;
      q->head->prev = NULL;
    }
  } else if ((U32)idx == q->count - 1) {
    // idx is at least 1 here, so the tail has a predecessor to become the new tail.
    m = q->tail;
    q->tail = m->prev;
    q->tail->next = NULL;
  } else {
    m = sqAt(q, (U32)idx);
    m->prev->next = m->next;
    m->next->prev = m->prev;
  }
  q->count--;
  *mBuf = m;
  return SS_OK;
}

S16 SQAddFirst(MsgBuf *mBuf, QRec *q)
{
  return SQAdd(mBuf, q, 0);
}

S16 SQAddLast(MsgBuf *mBuf, QRec *q)
{
  // Both pointers are tested here although SQAdd tests them too: q->count is read before that
  // call.
  if (q == NULL) {
    SQ_ERR(286, "Null Q Ptr");
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    SQ_ERR(287, "Null Buf Ptr");
    return SS_FAILED;
  }
  return SQAdd(mBuf, q, (S32)q->count);
}

S16 SQRemFirst(MsgBuf **mBuf, QRec *q)
{
  return SQRem(mBuf, q, 0);
}

S16 SQRemLast(MsgBuf **mBuf, QRec *q)
{
  if (mBuf == NULL) {
    SQ_ERR(288, "Null Buf Ptr");
    return SS_FAILED;
  }
  if (q == NULL) {
    SQ_ERR(289, "Null Q Ptr");
    return SS_FAILED;
  }
  // For an empty queue, count - 1 would wrap and arrive as a negative index, reported as an error.
  // Position 0 gives the plain SS_NODATA instead.
  return SQRem(mBuf, q, q->count == 0 ? 0 : (S32)(q->count - 1));
}

/* ---- demand queues ---- */

static inline U8 dqBit(U8 prior) { return (U8)(0x80u >> (prior % 8)); }

// No lock guards the record while it is being built, so this must finish before any thread puts or
// gets. Messages still linked in the record are forgotten, not freed.
S16 ssDQInit(DQRec *dq)
{
  if (dq == NULL) {
    SQ_ERR(290, "NULL DQ Pointer");
    return SS_FAILED;
  }
  for (U32 p = 0; p < SS_DQ_PRIOS; p++) {
    sqEmpty(&dq->queue[p]);
  }
  for (U32 b = 0; b < SS_DQ_BANDS; b++) {
    dq->bitMap[b] = 0;
    S16 ret = SInitLock(&dq->bandLock[b], LOCK_MUTEX);
    if (ret != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 291, ret, "Failed to initialize lock");
      return SS_FAILED;
    }
  }
  S16 ret = SInitSem(&dq->dqSem, 0);
  if (ret != SS_OK) {
    // Both band locks exist by now and are undone by index, so these two lines depend on
    // SS_DQ_BANDS being 2.
    SDelLock(&dq->bandLock[0]);
    SDelLock(&dq->bandLock[1]);
    SS_PORT_ERR(ERRCLS_DEBUG, 292, ret, "Failed to init semaphore");
    return SS_FAILED;
  }
  return SS_OK;
}

// The band locks go first and the messages are then freed without one, so all puts and gets must
// have ended before the call.
S16 ssDQDestroy(DQRec *dq)
{
  if (dq == NULL) {
    SQ_ERR(293, "NULL DQ Pointer");
    return SS_FAILED;
  }
  for (U32 b = 0; b < SS_DQ_BANDS; b++) {
    S16 ret = SDelLock(&dq->bandLock[b]);
    if (ret != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 294, ret, "Failed to destroy lock");
      return SS_FAILED;
    }
  }
  for (U32 p = 0; p < SS_DQ_PRIOS; p++) {
    QRec *q = &dq->queue[p];
    while (q->head != NULL) {
      MsgBuf *m = q->head;
      q->head = m->next;
      SPutMsg(m);
    }
  }
  if (SDelSem(&dq->dqSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 295, 0, "Could not delete the Semaphore");
    return SS_FAILED;
  }
  return SS_OK;
}

// Once a put has released its lock, the receiver may take the message even before its own unit is
// posted, on the unit of another one. Searching under the lock settles who has it. The answer is
// worded as the put's result, so ssDQPut returns it unchanged.
S16 ssDQTakeBack(DQRec *dq, MsgBuf *mBuf, U8 prior)
{
  SLockRec *lock = &dq->bandLock[prior / 8];
  if (SLock(lock) != SS_OK) {
    /* Without the lock the queue cannot be touched: the message stays
     * linked, so it must stay the queue's. */
    return SS_OK;
  }
  QRec *q = &dq->queue[prior];
  MsgBuf *m = q->head;
  // mBuf is only compared, not dereferenced, since the receiver may already have taken and freed
  // it.
  while (m != NULL && m != mBuf) {
    m = m->next;
  }
  if (m != NULL) {
    if (m->prev != NULL) {
      m->prev->next = m->next;
    } else {
      q->head = m->next;
    }
    if (m->next != NULL) {
      m->next->prev = m->prev;
    } else {
      q->tail = m->prev;
    }
    q->count--;
    // A bit left set on an empty queue would send a get there to dereference a NULL head.
    if (q->count == 0) {
      dq->bitMap[prior / 8] &= (U8)~dqBit(prior);
    }
  }
  SUnlock(lock);
  return m != NULL ? SS_FAILED : SS_OK;
}

S16 ssDQPut(DQRec *dq, MsgBuf *mBuf, U8 prior, S16 order)
{
  if (dq == NULL) {
    SQ_ERR(296, "NULL DQ Pointer");
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    SQ_ERR(297, "NULL mBuf Pointer");
    return SS_FAILED;
  }
  if (prior >= SS_DQ_PRIOS) {
    SQ_ERR(298, "invalid priority ");
    return SS_FAILED;
  }
  if (order != SS_Q_FRONT && order != SS_Q_BACK) {
    SQ_ERR(299, "invalid order ");
    return SS_FAILED;
  }

  // Priority 11 falls in band 1 (11 / 8), and its bit is 0x80 >> 3 = 0x10.
  U8 band = prior / 8;
  S16 ret = SLock(&dq->bandLock[band]);
  if (ret != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 300, ret, "Failed to get lock");
    return SS_FAILED;
  }
  QRec *q = &dq->queue[prior];
  // Only the step from empty to one message has to set the bit; a longer queue has it set already.
  if (q->count == 0) {
    mBuf->next = NULL;
    mBuf->prev = NULL;
    q->head = mBuf;
    q->tail = mBuf;
    dq->bitMap[band] |= dqBit(prior);
  } else if (order == SS_Q_BACK) {
    mBuf->next = NULL;
    mBuf->prev = q->tail;
    q->tail->next = mBuf;
    q->tail = mBuf;
  } else {
    mBuf->prev = NULL;
    mBuf->next = q->head;
    q->head->prev = mBuf;
    q->head = mBuf;
  }
  q->count++;

  ret = SUnlock(&dq->bandLock[band]);
  if (ret != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 301, ret, "Failed to release lock");
    return ssDQTakeBack(dq, mBuf, prior);
  }
  if (SPostSem(&dq->dqSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 302, 0, "Could not unlock the Semaphore");
    return ssDQTakeBack(dq, mBuf, prior);
  }
  return SS_OK;
}

/* The get after the argument checks, waiting on sem: the queue's own
 * semaphore, or the one its receiver was started with. */
static S16 dqGet(DQRec *dq, SSemRec *sem, MsgBuf **mBuf, S16 order)
{
  /* errno is cleared first: only this wait's own interruption repeats it. */
  S16 ret;
  do {
    errno = 0;
    ret = SWaitSem(sem);
  } while (ret != SS_OK && errno == EINTR);
  if (ret != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 306, 1, "Failed to get semaphore");
    return SS_FAILED;
  }
  /* A queue set up anew since (a later start) is no longer this
   * receiver's: its band locks and messages are left alone. */
  if (sem != &dq->dqSem && __atomic_load_n(&dq->dqSem.sem, __ATOMIC_ACQUIRE) != sem->sem) {
    *mBuf = NULL;
    return SS_NODATA;
  }

  U32 band;
  U8 bitPosition = 255;
  // Band 0 is looked at first, so its messages go ahead of all in band 1. The break leaves this
  // band's lock held, so that bitmap and queue cannot change before the message is unlinked.
  for (band = 0; band < SS_DQ_BANDS; band++) {
    ret = SLock(&dq->bandLock[band]);
    if (ret != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 307, ret, "Failed to get lock");
      return SS_FAILED;
    }
    bitPosition = hiBitTbl[dq->bitMap[band]];
    if (bitPosition != 255) {
      break;
    }
    // A message put into band 0 after this release goes unseen by this get, which may then return
    // a less urgent one.
    ret = SUnlock(&dq->bandLock[band]);
    if (ret != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 308, ret, "Failed to release lock");
      return SS_FAILED;
    }
  }
  if (band == SS_DQ_BANDS) {
    /* The unit stands for a message someone else already took. */
    *mBuf = NULL;
    return SS_NODATA;
  }

  // Reverses dqBit. With bitMap[1] = 0x14 the top bit is 4, so prior = 8 + 7 - 4 = 11, taken ahead
  // of priority 13, whose bit is 2.
  U8 prior = (U8)(8 * band + 7 - bitPosition);
  QRec *q = &dq->queue[prior];
  MsgBuf *m;
  // The set bit promises at least one message. If there are more, the neighbour that becomes the
  // new end exists and the bit stays.
  if (q->count == 1) {
    m = q->head;
    q->head = NULL;
    q->tail = NULL;
    dq->bitMap[band] &= (U8)~dqBit(prior);
  } else if (order == SS_Q_FRONT) {
    m = q->head;
    q->head = m->next;
    q->head->prev = NULL;
  } else {
    m = q->tail;
    q->tail = m->prev;
    q->tail->next = NULL;
  }
  q->count--;
  *mBuf = m;

  ret = SUnlock(&dq->bandLock[band]);
  if (ret != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 309, ret, "Failed to release lock");
    return SS_FAILED;
  }
  return SS_OK;
}

// Runs before the wait, so a call with bad arguments uses up no unit.
static S16 dqGetChecks(DQRec *dq, MsgBuf **mBuf, S16 order)
{
  if (dq == NULL) {
    SQ_ERR(303, "NULL DQ Pointer");
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    SQ_ERR(304, "NULL mBuf Pointer");
    return SS_FAILED;
  }
  if (order != SS_Q_FRONT && order != SS_Q_BACK) {
    SQ_ERR(305, "invalid order ");
    return SS_FAILED;
  }
  return SS_OK;
}

S16 ssDQGet(DQRec *dq, MsgBuf **mBuf, S16 order)
{
  if (dqGetChecks(dq, mBuf, order) != SS_OK) {
    return SS_FAILED;
  }
  // Passing the queue's own semaphore switches off the test in dqGet for a queue set up anew.
  return dqGet(dq, &dq->dqSem, mBuf, order);
}

S16 ssDQGetOn(DQRec *dq, SSemRec *sem, MsgBuf **mBuf, S16 order)
{
  if (dqGetChecks(dq, mBuf, order) != SS_OK) {
    return SS_FAILED;
  }
  return dqGet(dq, sem, mBuf, order);
}

// The length is a snapshot: other threads may change the queue as soon as the lock is released.
S16 ssDQLen(DQRec *dq, U8 prior, U32 *len)
{
  if (dq == NULL || len == NULL) {
    SQ_ERR(310, "NULL Pointer");
    return SS_FAILED;
  }
  /* Only 0..15 name a queue; anything else but "all" would index past them. */
  if (prior >= SS_DQ_PRIOS && prior != SS_DQ_ALL_PRIOS) {
    SQ_ERR(316, "invalid priority ");
    return SS_FAILED;
  }
  *len = 0;

  S16 ret;
  if (prior == SS_DQ_ALL_PRIOS) {
    ret = SLock(&dq->bandLock[0]);
    if (ret != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 313, ret, "Failed to get lock");
      return SS_FAILED;
    }
    ret = SLock(&dq->bandLock[1]);
    if (ret != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 313, ret, "Failed to get lock");
      if (SUnlock(&dq->bandLock[0]) != SS_OK) {
        SS_PORT_ERR(ERRCLS_DEBUG, 314, 0, "Could not give the Semaphore");
      }
      return SS_FAILED;
    }
    // Both bands are held while adding, so the sum is the total at one moment.
    U32 sum = 0;
    for (U32 p = 0; p < SS_DQ_PRIOS; p++) {
      sum += dq->queue[p].count;
    }
    *len = sum;
    /* Band 1 is released even when band 0 cannot be: a failed release must
     * not leave the other band held for good. */
    S16 ret0 = SUnlock(&dq->bandLock[0]);
    S16 ret1 = SUnlock(&dq->bandLock[1]);
    if (ret0 != SS_OK || ret1 != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 315, ret0 != SS_OK ? ret0 : ret1, "Failed to release lock");
      return SS_FAILED;
    }
    return SS_OK;
  }

  SLockRec *lock = &dq->bandLock[prior / 8];
  ret = SLock(lock);
  if (ret != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 311, ret, "Failed to get lock");
    return SS_FAILED;
  }
  *len = dq->queue[prior].count;
  ret = SUnlock(lock);
  if (ret != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 312, ret, "Failed to release lock");
    return SS_FAILED;
  }
  return SS_OK;
}

/* ---- invariant checks ---- */

const char *ssQCheck(const QRec *q)
{
  // Once both comparisons pass, a non-NULL head also means a non-NULL tail, which the outer link
  // test dereferences.
  if ((q->count == 0) != (q->head == NULL) || (q->head == NULL) != (q->tail == NULL)) {
    return "count and ends disagree";
  }
  if (q->head == NULL) {
    return NULL;
  }
  if (q->head->prev != NULL || q->tail->next != NULL) {
    return "outer link set";
  }
  const char *const notReached = "next from head does not reach tail in count - 1 steps";
  U32 n = 1;
  const MsgBuf *m = q->head;
  for (;; m = m->next, n++) {
    if (m->desc == NULL || m->desc->bufType != DBUF_MSG) {
      return "queued block is not a message head";
    }
    if (m->next == NULL) {
      break;
    }
    if (m->next->prev != m) {
      return "prev does not mirror next";
    }
    // n is the position of m counted from 1. Stopping here ends the walk even when the links form
    // a loop: with count 3 and a fourth message linked on, it returns at n = 3.
    if (n >= q->count) {
      return notReached;
    }
  }
  // Catches a chain that ends too soon, such as count 3 with NULL after the second message (n =
  // 2), or one that ends at a message other than tail.
  return m == q->tail && n == q->count ? NULL : notReached;
}

const char *ssDQCheck(DQRec *dq)
{
  if (SLock(&dq->bandLock[0]) != SS_OK) {
    return "band lock not taken";
  }
  if (SLock(&dq->bandLock[1]) != SS_OK) {
    SUnlock(&dq->bandLock[0]);
    return "band lock not taken";
  }
  const char *why = NULL;
  // Each rule has its own loop over all priorities, so the answer follows the order of the rules
  // and not that of the queues.
  for (U8 p = 0; p < SS_DQ_PRIOS && why == NULL; p++) {
    why = ssQCheck(&dq->queue[p]);
  }
  for (U8 p = 0; p < SS_DQ_PRIOS && why == NULL; p++) {
    bool bit = (dq->bitMap[p / 8] & dqBit(p)) != 0;
    if (bit != (dq->queue[p].count != 0)) {
      why = "priority bit and queue disagree";
    }
  }
  for (U8 p = 0; p < SS_DQ_PRIOS && why == NULL; p++) {
    for (U8 o = (U8)(p + 1); o < SS_DQ_PRIOS && why == NULL; o++) {
      // Comparing heads is enough because prev mirrors next: going back from a shared message
      // leads both queues to the same head. Empty queues are left out, as their NULL heads would
      // match.
      if (dq->queue[p].head != NULL && dq->queue[p].head == dq->queue[o].head) {
        why = "message queued at two priorities";
      }
    }
  }
  SUnlock(&dq->bandLock[1]);
  SUnlock(&dq->bandLock[0]);
  return why;
}
