// What SPrntTxt writes while f runs: the services' log file is pointed at
// a temporary file for the call, then read back and removed.
//
//   EXPECT_EQ(printedBy([&] { mfPrntErr(&ctl); }), "expected\n");
#ifndef ZEP_TESTS_CAPTURE_LOG_H
#define ZEP_TESTS_CAPTURE_LOG_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ss/ss_gen.h"
#include "w32/w32.h"

template <typename F>
std::string printedBy(F f) {
  char path[] = "/tmp/zep_prnt_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  ssdLogFile = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(ssdLogFile, INVALID_HANDLE_VALUE);
  f();
  CloseHandle(ssdLogFile);
  ssdLogFile = nullptr;
  std::string s;
  FILE *file = fopen(path, "rb");
  for (int c; file && (c = fgetc(file)) != EOF;) s += (char)c;
  if (file) fclose(file);
  remove(path);
  return s;
}

#endif  // ZEP_TESTS_CAPTURE_LOG_H
