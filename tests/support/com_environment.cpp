// Every test thread that creates COM objects needs COM; the main one gets
// it here, in the apartment model the Shell uses.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

class ComEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

const testing::Environment* const registered = testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
