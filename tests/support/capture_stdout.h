// Captures what the process writes to standard output (file descriptor 1),
// through stdio or directly, for the lifetime of the object.
//
//   CaptureStdout cap;
//   SomethingThatPrints();
//   EXPECT_EQ(cap.text(), "expected\n");
//
// text() flushes stdout and returns everything written since the capture
// began; it may be called more than once. The destructor restores the
// original standard output. Captures do not nest.
#ifndef ZEP_TESTS_CAPTURE_STDOUT_H
#define ZEP_TESTS_CAPTURE_STDOUT_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class CaptureStdout {
 public:
  CaptureStdout() {
    fflush(stdout);
    char path[] = "/tmp/zep_stdout_XXXXXX";
    fd_ = mkstemp(path);
    if (fd_ < 0) {
      throw std::runtime_error("mkstemp failed");
    }
    unlink(path);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) {
      throw std::runtime_error("cannot redirect stdout");
    }
  }

  CaptureStdout(const CaptureStdout &) = delete;
  CaptureStdout &operator=(const CaptureStdout &) = delete;

  ~CaptureStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fd_);
  }

  std::string text() {
    fflush(stdout);
    std::string out;
    char buf[4096];
    off_t off = 0;
    for (;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n <= 0) {
        break;
      }
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

// Replaces the digits after every " line: " with "N", so that expected
// report texts do not depend on source line numbers.
inline std::string maskLines(const std::string &s) {
  static const std::string key = " line: ";
  std::string out;
  size_t pos = 0;
  for (size_t hit = s.find(key); hit != std::string::npos; hit = s.find(key, pos)) {
    size_t end = hit + key.size();
    size_t digits = end;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      digits++;
    }
    out.append(s, pos, end - pos);
    out += digits > end ? "N" : "";
    pos = digits;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// True when `s` has the shape of `pattern`, where '#' stands for any digit
// and every other character for itself.
inline bool likePattern(const std::string &s, const std::string &pattern) {
  if (s.size() != pattern.size()) {
    return false;
  }
  for (size_t i = 0; i < s.size(); i++) {
    const bool ok = pattern[i] == '#' ? (s[i] >= '0' && s[i] <= '9') : s[i] == pattern[i];
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Counts the non-overlapping occurrences of `what` in `s`.
inline size_t countOf(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + what.size())) {
    n++;
  }
  return n;
}

#endif  // ZEP_TESTS_CAPTURE_STDOUT_H
