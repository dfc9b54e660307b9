// Counts the system calls a thread makes (the kernel's syscall-entry tracepoint), for tests of what a wake-up costs.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace plat_test {

// Counts a thread's system calls from construction on: every call, or those of one kind (the
// tracepoint "syscalls/sys_enter_recvfrom" counts recvfrom); the calling thread, or the thread with
// the id given. Usable() is false where the kernel does not allow it (no tracing file system, or no
// right to count): the test then skips.
class SyscallCount {
 public:
  explicit SyscallCount(const std::string& event = "raw_syscalls/sys_enter", pid_t thread = 0) {
    uint64_t id = 0;
    for (const char* dir : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
      std::ifstream f(std::string(dir) + "/events/" + event + "/id");
      if (f >> id) break;
    }
    if (id == 0) return;
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = id;
    attr.disabled = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, thread, -1, -1, 0));
    if (fd_ >= 0) ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  ~SyscallCount() {
    if (fd_ >= 0) close(fd_);
  }
  SyscallCount(const SyscallCount&) = delete;
  SyscallCount& operator=(const SyscallCount&) = delete;

  bool Usable() const { return fd_ >= 0; }
  // Calls counted so far; when counting the calling thread's every call, each reading is one of them.
  uint64_t Calls() const {
    uint64_t n = 0;
    if (fd_ < 0 || read(fd_, &n, sizeof n) != sizeof n) return 0;
    return n;
  }

 private:
  int fd_ = -1;
};

}  // namespace plat_test
