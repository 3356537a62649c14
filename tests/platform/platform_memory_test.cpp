// The native platform's large-section hook (platform_memory.h), through
// which plyx-thumbnail's heap policy gives back freed memory right before a
// large picture's pixels are mapped.
#include <platform_memory.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// RecordHookCall has no state of its own, so sizes land in this global; clear it before each
// section, or earlier calls show up in the comparison.
std::vector<SIZE_T> hookCalls;
void RecordHookCall(SIZE_T bytes) { hookCalls.push_back(bytes); }

// The caller owns the returned bitmap and must free it with DeleteObject.
HBITMAP Section(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

TEST(PlatformMemory, TheLargeSectionHookRunsForSectionsOf4MiBAndMoreWithTheirSize) {
  struct Row {
    LONG width;
    LONG height;  // negative: top-down
    bool hooked;
  };
  // 1024 x 1023 x 4 is 4,190,208 bytes, one row short of 4 MiB; 1024 x 1024 is exactly 4 MiB, so
  // the limit itself counts as large.
  const Row rows[] = {
      {16, 16, false}, {1024, 1023, false}, {1024, 1024, true}, {1024, -1024, true}, {4000, -3000, true}};
  PlatformSetLargeSectionHook(&RecordHookCall);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    hookCalls.clear();
    const HBITMAP section = Section(row.width, row.height);
    ASSERT_NE(section, nullptr);
    // The sign goes before the cast, since a negative height would wrap to a huge SIZE_T: 4000 x
    // -3000 gives 48,000,000.
    const SIZE_T bytes =
        static_cast<SIZE_T>(row.width) * static_cast<SIZE_T>(row.height < 0 ? -row.height : row.height) * 4;
    // Comparing whole vectors also catches a second call for one section.
    EXPECT_EQ(hookCalls, row.hooked ? std::vector<SIZE_T>{bytes} : std::vector<SIZE_T>{});
    DeleteObject(section);
  }
  // Without a hook, nothing is called.
  PlatformSetLargeSectionHook(nullptr);
  // The last row left its 48,000,000 here, which would fail the empty check below.
  hookCalls.clear();
  const HBITMAP section = Section(1024, 1024);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(hookCalls.empty());
  DeleteObject(section);
}

}  // namespace
