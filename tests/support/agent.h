/* A thread of a test's own that runs what it is given, one call at a time,
 * while the caller waits, and keeps what it holds (locks, units, anything
 * kept per thread) until it ends at finish() or destruction. */
#ifndef TESTS_SUPPORT_AGENT_H
#define TESTS_SUPPORT_AGENT_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "w32/w32.h"

class Agent {
 public:
  Agent() : thread_([this] { loop(); }) {}
  Agent(const Agent &) = delete;
  Agent &operator=(const Agent &) = delete;
  ~Agent() { finish(); }
  void run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lk(mu_);
    job_ = std::move(fn);
    cv_.notify_all();
    cv_.wait(lk, [this] { return !job_; });
  }
  DWORD id() {
    DWORD id = 0;
    run([&] { id = GetCurrentThreadId(); });
    return id;
  }
  void finish() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return stop_ || job_; });
      if (job_) {
        job_();
        job_ = nullptr;
        cv_.notify_all();
      } else {
        return;
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

#endif /* TESTS_SUPPORT_AGENT_H */
