// The native registry: one SQLite file shared by every process.
#include <windows.h>

#include <shlwapi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const WCHAR* const kKey = TEXT("PlyxRegistryStoreTest");
const WCHAR* const kSubKey = TEXT("PlyxRegistryStoreTest\\Sub");

class RegistryStoreTest : public testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kKey); }
};

// The value's status and its four bytes.
LSTATUS ReadDword(const WCHAR* name, DWORD& value) {
  DWORD size = sizeof value;
  return RegGetValueW(HKEY_CLASSES_ROOT, kSubKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
}

// "P<process>V<value>", both numbers in decimal.
std::u16string Name(int process, int value) {
  const std::string text = "P" + std::to_string(process) + "V" + std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// The native store is one file shared by every process; writers take turns
// in transactions, so none of their values is lost.
TEST_F(RegistryStoreTest, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValues = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int v = 0; v < kValues; ++v) {
        const std::u16string name = Name(p, v);
        const DWORD data = static_cast<DWORD>(p * 1000 + v);
        ok = ok && SHSetValueW(HKEY_CLASSES_ROOT, kSubKey, name.c_str(), REG_DWORD, &data, 4) == ERROR_SUCCESS;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int v = 0; v < kValues; ++v) {
      const std::u16string name = Name(p, v);
      DWORD value = 0;
      ASSERT_EQ(ReadDword(name.c_str(), value), ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(p * 1000 + v));
    }
  }
}

}  // namespace
