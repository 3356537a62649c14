// WriteRegistryEntries over tables the tests build, under a key of their own.
#include "registry_entries.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Parent of everything these tests write, so deleting this one tree cleans up; the values
// themselves go into kSubKey.
const WCHAR* const kKey = TEXT("PlyxRegistryEntriesTest");
const WCHAR* const kSubKey = TEXT("PlyxRegistryEntriesTest\\Sub");

// A row carries its data as an integer, here the address of the string. The literals passed in
// live as long as the program, so the rows never dangle.
ULONG_PTR Text(const WCHAR* text) { return reinterpret_cast<ULONG_PTR>(text); }
// Not a handle that any call returned; the registry is expected to refuse it with
// ERROR_INVALID_HANDLE.
const HKEY kBadRoot = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x12345678));

struct Read {
  LSTATUS status;
  DWORD type;
  std::vector<BYTE> bytes;
};

// RRF_NOEXPAND keeps an expandable string as stored, so the bytes compared are the ones written. A
// value over 256 bytes would count as a failed read and leave bytes empty.
Read ReadBack(const WCHAR* name) {
  Read read{};
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  read.status = RegGetValueW(HKEY_CLASSES_ROOT, kSubKey, name, RRF_RT_ANY | RRF_NOEXPAND, &read.type, buffer, &size);
  if (read.status == ERROR_SUCCESS) read.bytes.assign(buffer, buffer + size);
  return read;
}

class RegistryEntriesTest : public testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kKey); }
};

TEST_F(RegistryEntriesTest, StringsIncludeTheirTerminator) {
  const RegistryEntry rows[] = {
      {HKEY_CLASSES_ROOT, kSubKey, TEXT("Text"), REG_SZ, Text(TEXT("abc"))},
      {HKEY_CLASSES_ROOT, kSubKey, TEXT("Empty"), REG_SZ, Text(TEXT(""))},
  };
  ASSERT_EQ(WriteRegistryEntries(rows, 2), S_OK);
  const Read text = ReadBack(TEXT("Text"));
  EXPECT_EQ(text.type, static_cast<DWORD>(REG_SZ));
  // Three characters and the terminator at two bytes each make 8; the empty string is still
  // written, as a terminator of 2 bytes.
  EXPECT_EQ(text.bytes.size(), 8u);
  EXPECT_EQ(ReadBack(TEXT("Empty")).bytes.size(), 2u);
}

// Every row is tried whatever happened before it, and the result is that of the last row that
// failed. The two cases with two failures swap the order to tell "last" from "first".
TEST_F(RegistryEntriesTest, RowsThatCannotBeWrittenFailWithoutStoppingTheRest) {
  struct Case {
    const char* what;
    std::vector<RegistryEntry> rows;
    HRESULT result;
    // Names that must exist afterwards; those of A, B and C not listed must be absent.
    std::vector<const WCHAR*> written;
  };
  const HRESULT badHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  const Case cases[] = {
      {"REG_NONE", {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_NONE, 0}}, E_INVALIDARG, {}},
      {"REG_EXPAND_SZ",
       {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_EXPAND_SZ, Text(TEXT("%TEMP%"))}},
       E_INVALIDARG,
       {}},
      {"REG_DWORD", {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_DWORD, 7}}, E_INVALIDARG, {}},
      {"REG_BINARY", {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_BINARY, 0}}, E_INVALIDARG, {}},
      {"REG_MULTI_SZ", {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_MULTI_SZ, Text(TEXT("x"))}}, E_INVALIDARG, {}},
      {"null string", {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_SZ, 0}}, E_INVALIDARG, {}},
      {"bad type, then good rows",
       {{HKEY_CLASSES_ROOT, kSubKey, TEXT("A"), REG_BINARY, 0},
        {HKEY_CLASSES_ROOT, kSubKey, TEXT("B"), REG_SZ, Text(TEXT("b"))}},
       E_INVALIDARG,
       {TEXT("B")}},
      {"a failing write, then good rows",
       {{kBadRoot, kSubKey, TEXT("A"), REG_SZ, Text(TEXT("a"))},
        {HKEY_CLASSES_ROOT, kSubKey, TEXT("B"), REG_SZ, Text(TEXT("b"))},
        {HKEY_CLASSES_ROOT, kSubKey, TEXT("C"), REG_SZ, Text(TEXT("c"))}},
       badHandle,
       {TEXT("B"), TEXT("C")}},
      {"two failures: the later one counts",
       {{kBadRoot, kSubKey, TEXT("A"), REG_SZ, Text(TEXT("a"))},
        {HKEY_CLASSES_ROOT, kSubKey, TEXT("B"), REG_SZ, Text(TEXT("b"))},
        {HKEY_CLASSES_ROOT, kSubKey, TEXT("C"), REG_NONE, 0}},
       E_INVALIDARG,
       {TEXT("B")}},
      {"two failures, the other way round",
       {{HKEY_CLASSES_ROOT, kSubKey, TEXT("C"), REG_NONE, 0}, {kBadRoot, kSubKey, TEXT("A"), REG_SZ, Text(TEXT("a"))}},
       badHandle,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown runs only after the whole table, so without this a "B" written by one case would
    // still be there for the next.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kKey);
    EXPECT_EQ(WriteRegistryEntries(c.rows.data(), c.rows.size()), c.result);
    for (const WCHAR* name : {TEXT("A"), TEXT("B"), TEXT("C")}) {
      bool expected = false;
      for (const WCHAR* w : c.written) expected = expected || w == name;
      // Checks both directions: a refused row must leave no value behind, and a good one must be
      // readable.
      EXPECT_EQ(ReadBack(name).status == ERROR_SUCCESS, expected);
    }
  }
}

// Zero stays S_OK. A positive status keeps its low 16 bits under the Win32 facility, so 0x12345
// loses its leading 1 and gives 0x80072345. A negative value is already an HRESULT and passes
// through.
TEST(HresultFromStatus, FollowsThePlatformRule) {
  EXPECT_EQ(HresultFromStatus(0), S_OK);
  EXPECT_EQ(HresultFromStatus(5), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(HresultFromStatus(0x12345), static_cast<HRESULT>(0x80072345));
  EXPECT_EQ(HresultFromStatus(E_FAIL), E_FAIL);
}

}  // namespace
