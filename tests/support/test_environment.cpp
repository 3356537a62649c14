// What every test program needs before its first test: COM on the main
// thread, in the apartment model the Shell uses, and natively a registry
// store of its own, so that tests never touch the user's. And a line for
// each test that skips.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

class TestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
#ifndef _WIN32
    char folder[] = "/tmp/plyx-test-registry-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    setenv("PLYX_REGISTRY", (folder_ + "/registry.sqlite").c_str(), 1);
#endif
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
#ifndef _WIN32
    std::remove((folder_ + "/registry.sqlite").c_str());
    rmdir(folder_.c_str());
#endif
  }

 private:
  std::string folder_;
};

// GoogleTest counts a skipped test as run, and its brief output names no
// skipped test: each one gets a line of its own, which the test command
// (tools/check/suite.sh) counts apart.
class SkipReporter : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string why;
    for (int i = 0; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).skipped()) why = result.GetTestPartResult(i).message();
    }
    std::replace(why.begin(), why.end(), '\n', ' ');
    std::printf("plyx-test-skipped: %s.%s # %s\n", info.test_suite_name(), info.name(), why.c_str());
    std::fflush(stdout);
  }
};

const testing::Environment* const registered = testing::AddGlobalTestEnvironment(new TestEnvironment);
// Owned by GoogleTest's list of listeners.
const testing::TestEventListener* const reporter = [] {
  auto* listener = new SkipReporter;
  testing::UnitTest::GetInstance()->listeners().Append(listener);
  return listener;
}();

}  // namespace
