// What every test program needs before its first test: COM on the main
// thread, in the apartment model the Shell uses, and natively a registry
// store of its own, so that tests never touch the user's.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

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

const testing::Environment* const registered = testing::AddGlobalTestEnvironment(new TestEnvironment);

}  // namespace
