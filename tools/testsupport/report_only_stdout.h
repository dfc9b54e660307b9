// Test helper: standard output carries GoogleTest's report only, so a library's own lines there do not bury it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace testsupport {

// Wraps GoogleTest's printer: descriptor 1 points at the terminal (or ctest's pipe) only while the printer
// writes, and at /dev/null the rest of the time. The program's `stdout` stays as it is, so nothing in the code
// under test changes; child processes started later inherit the quiet descriptor.
class ReportOnlyPrinter : public ::testing::TestEventListener {
 public:
  ReportOnlyPrinter(::testing::TestEventListener* inner, int report, int quiet)
      : m_inner(inner), m_report(report), m_quiet(quiet) {}

  void OnTestProgramStart(const ::testing::UnitTest& u) override { Say([&] { m_inner->OnTestProgramStart(u); }); }
  void OnTestIterationStart(const ::testing::UnitTest& u, int i) override {
    Say([&] { m_inner->OnTestIterationStart(u, i); });
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override {
    Say([&] { m_inner->OnEnvironmentsSetUpStart(u); });
  }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override { Say([&] { m_inner->OnEnvironmentsSetUpEnd(u); }); }
  void OnTestSuiteStart(const ::testing::TestSuite& s) override { Say([&] { m_inner->OnTestSuiteStart(s); }); }
  void OnTestCaseStart(const ::testing::TestCase& s) override { Say([&] { m_inner->OnTestCaseStart(s); }); }
  void OnTestStart(const ::testing::TestInfo& t) override { Say([&] { m_inner->OnTestStart(t); }); }
  void OnTestDisabled(const ::testing::TestInfo& t) override { Say([&] { m_inner->OnTestDisabled(t); }); }
  void OnTestPartResult(const ::testing::TestPartResult& r) override { Say([&] { m_inner->OnTestPartResult(r); }); }
  void OnTestEnd(const ::testing::TestInfo& t) override { Say([&] { m_inner->OnTestEnd(t); }); }
  void OnTestSuiteEnd(const ::testing::TestSuite& s) override { Say([&] { m_inner->OnTestSuiteEnd(s); }); }
  void OnTestCaseEnd(const ::testing::TestCase& s) override { Say([&] { m_inner->OnTestCaseEnd(s); }); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override {
    Say([&] { m_inner->OnEnvironmentsTearDownStart(u); });
  }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override {
    Say([&] { m_inner->OnEnvironmentsTearDownEnd(u); });
  }
  void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
    Say([&] { m_inner->OnTestIterationEnd(u, i); });
  }
  void OnTestProgramEnd(const ::testing::UnitTest& u) override { Say([&] { m_inner->OnTestProgramEnd(u); }); }

 private:
  template <class F>
  void Say(F print) {
    fflush(stdout);  // what others wrote so far goes to /dev/null
    dup2(m_report, 1);
    print();
    fflush(stdout);
    dup2(m_quiet, 1);
  }

  std::unique_ptr<::testing::TestEventListener> m_inner;
  int m_report;
  int m_quiet;
};

// From the first call on, whatever the program writes to standard output is dropped, and GoogleTest's report
// still shows. Call it inside a test, before the code that writes there runs; later calls do nothing.
inline void KeepStdoutForTheReport() {
  static bool done = false;
  if (done) return;
  done = true;
  fflush(stdout);
  const int report = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = listeners.default_result_printer();
  if (report < 0 || quiet < 0 || !printer) {
    if (report >= 0) close(report);
    if (quiet >= 0) close(quiet);
    return;
  }
  listeners.Release(printer);
  listeners.Append(new ReportOnlyPrinter(printer, report, quiet));
  dup2(quiet, 1);
}

}  // namespace testsupport
