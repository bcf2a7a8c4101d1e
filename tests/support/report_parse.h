// Reads back the error reports that SReportErr writes on standard output.
// Each report starts at "sw error:" and carries the entity, the instance,
// the processor id when the format shows one, then the source file, the
// line, errCode, the error class, errVal and the text after "errdesc: ".
// Fields the output lacks keep -1 or stay empty. By default the text is cut
// at its first newline; DescEnd::NextReport keeps a text of several lines,
// running to the next report (or the end), less the one closing newline.
#ifndef ZEP_TESTS_REPORT_PARSE_H
#define ZEP_TESTS_REPORT_PARSE_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/capture_stdout.h"

namespace reportparse {

struct Report {
  int ent = -1, inst = -1, proc = -1;
  std::string file;
  long code = -1;
  std::string cls;
  long val = -1;
  std::string desc;
};

enum class DescEnd { FirstLine, NextReport };

inline std::vector<Report> parseReports(const std::string &out,
                                        DescEnd descEnd = DescEnd::FirstLine) {
  std::vector<Report> reps;
  size_t pos = 0;
  while ((pos = out.find("sw error:", pos)) != std::string::npos) {
    Report r;
    char file[128] = {0}, cls[64] = {0};
    int line = 0;
    std::sscanf(out.c_str() + pos, "sw error:  ent: %d  inst: %d  proc id: %d", &r.ent, &r.inst,
                &r.proc);
    size_t f = out.find("file: ", pos);
    std::sscanf(out.c_str() + f, "file: %127s line: %d errcode: %ld errcls: %63s", file, &line,
                &r.code, cls);
    size_t v = out.find("errval: ", f);
    std::sscanf(out.c_str() + v, "errval: %ld", &r.val);
    size_t d = out.find("errdesc: ", v) + 9;
    if (descEnd == DescEnd::FirstLine) {
      r.desc = out.substr(d, out.find('\n', d) - d);
    } else {
      size_t end = out.find("\nUNTSS: sw error", d);
      if (end == std::string::npos) end = out.size();
      r.desc = out.substr(d, end - d);
      if (!r.desc.empty() && r.desc.back() == '\n') r.desc.pop_back();
    }
    r.file = file;
    r.cls = cls;
    reps.push_back(r);
    pos = d;
  }
  return reps;
}

// The reports that `fn` writes, texts cut at their first newline.
inline std::vector<Report> captureReports(const std::function<void()> &fn) {
  CaptureStdout cap;
  fn();
  return parseReports(cap.text());
}

}  // namespace reportparse

#endif  // ZEP_TESTS_REPORT_PARSE_H
