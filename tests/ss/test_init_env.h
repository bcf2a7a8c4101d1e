/* Shared helpers of the start-up, management and general-services tests:
 * reports read back from standard output, the print output captured in a
 * file, whether a platform object still exists, and the process's thread
 * count. */
#ifndef TESTS_SS_TEST_INIT_ENV_H
#define TESTS_SS_TEST_INIT_ENV_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "support/capture_stdout.h"
#include "support/report_parse.h"
#include "w32/w32.h"

extern S16 ssTestAppInitResult;
extern int ssTestAppInitCalls;

namespace inittest {

using Rep = reportparse::Report;

/* The reports in `out`, each text with all its lines. */
inline std::vector<Rep> reports(const std::string &out) {
  return reportparse::parseReports(out, reportparse::DescEnd::NextReport);
}

/* The reports with the given errCode from the given source. */
inline std::vector<Rep> reportsOf(const std::vector<Rep> &all, const std::string &file, long code) {
  std::vector<Rep> v;
  for (const Rep &r : all)
    if (r.file == file && r.code == code) v.push_back(r);
  return v;
}

/* The print output written to a file for the lifetime of the object. */
class PrintCapture {
 public:
  PrintCapture() {
    snprintf(path_, sizeof path_, "/tmp/zep_print_%d_%p.txt", int(getpid()), (void *)this);
    saved_ = ssdLogFile;
    ssdLogFile = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  }
  ~PrintCapture() {
    if (ssdLogFile != INVALID_HANDLE_VALUE) CloseHandle(ssdLogFile);
    ssdLogFile = saved_;
    unlink(path_);
  }
  bool ok() const { return ssdLogFile != INVALID_HANDLE_VALUE; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  char path_[128];
  HANDLE saved_;
};

/* Whether the platform object behind h still exists. Takes and gives back
 * a mutex or a unit of a semaphore when one is free. */
inline bool alive(HANDLE h) {
  DWORD r = WaitForSingleObject(h, 0);
  if (r == WAIT_FAILED) return false;
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    if (!ReleaseMutex(h)) ReleaseSemaphore(h, 1, NULL);
  }
  return true;
}
inline bool alive(const SLockRec &l) { return alive(l.l.mutex); }
inline bool alive(const SSemRec &s) { return alive(s.sem); }

/* Whether another thread could take the lock now (none holds it). */
inline bool lockFree(const SLockRec &l) {
  bool ok = false;
  std::thread([&] {
    if (WaitForSingleObject(l.l.mutex, 0) == WAIT_OBJECT_0) {
      ok = true;
      ReleaseMutex(l.l.mutex);
    }
  }).join();
  return ok;
}

/* Units of the semaphore free now (taken and given back at once). */
inline int freeUnits(const SSemRec &s) {
  int n = 0;
  while (n < 100 && WaitForSingleObject(s.sem, 0) == WAIT_OBJECT_0) n++;
  if (n > 0) ReleaseSemaphore(s.sem, n, NULL);
  return n;
}

/* Threads of this process. ThreadSanitizer starts a thread of its own with
 * the process's first thread: one is started (and joined) before the first
 * count, so that the sanitizer's thread is there in every count and a
 * difference counts only the threads the layer starts. */
inline int threadCount() {
#if defined(__SANITIZE_THREAD__)
  static const bool sanitizerThread = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sanitizerThread;
#endif
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

/* Waits (up to two seconds) until every thread but the caller is blocked,
 * so that the service threads of a start are in their waits before the
 * test goes on, e.g. with a second start. False when one still runs. */
inline bool settle() {
  const long self = long(gettid());
  for (int tries = 0; tries < 2000; tries++) {
    bool busy = false;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return false;
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.' || atol(e->d_name) == self) continue;
      std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
      std::ifstream in(path);
      std::string stat;
      std::getline(in, stat);
      size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') busy = true;
    }
    closedir(d);
    if (!busy) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace inittest

#endif /* TESTS_SS_TEST_INIT_ENV_H */
