/* Test support: a pipe whose read end is a device of the platform stand-in
 * (w32DeviceHandle), for waits on devices. put() makes the device ready
 * with one octet, drain() takes it back; shut(end) closes one end early
 * (the write end: end of file, which is readable; the read end: the handle
 * names a closed descriptor). What is still open closes with it. */
#ifndef TESTS_SUPPORT_PIPE_DEVICE_H
#define TESTS_SUPPORT_PIPE_DEVICE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include "w32/w32.h"

struct PipeDevice {
  PipeDevice() {
    if (pipe(fds) == 0) dev = w32DeviceHandle(fds[0]);
  }
  ~PipeDevice() {
    if (dev != nullptr) CloseHandle(dev);
    shut(0);
    shut(1);
  }
  PipeDevice(const PipeDevice &) = delete;
  PipeDevice &operator=(const PipeDevice &) = delete;

  void put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  void drain() {
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
  }
  void shut(int end) {
    if (fds[end] >= 0) close(fds[end]);
    fds[end] = -1;
  }

  int fds[2] = {-1, -1};
  HANDLE dev = nullptr;
};

#endif /* TESTS_SUPPORT_PIPE_DEVICE_H */
