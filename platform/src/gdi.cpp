// DIB sections: 32-bit BI_RGB only, kept in a handle table.
#include <platform_diagnostics.h>
#include <platform_memory.h>
#include <windows.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct DibSection {
  BITMAPINFOHEADER header;
  void* bits;
  std::size_t mapped;  // the length of the pixels' own mapping, 0 for heap memory
};

// A large section is filled at once by the caller (a decoded picture): its
// zeroed pages are mapped in one call rather than faulted in one page at a
// time on first touch. No huge-page hint: where the kernel defragments for
// such hints (transparent_hugepage/defrag "madvise", Debian's default), a
// busy machine's fragmented memory made populating 168 MB take 6 to 21 s of
// compaction, against 0.06 to 1.4 s in small pages.
constexpr std::size_t kMappedSectionBytes = 4u << 20;
constexpr std::size_t kPage = 4096;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

std::atomic<PlatformLargeSectionHook> largeSectionHook{nullptr};

void* AllocateBits(std::size_t bytes, std::size_t& mapped) {
  mapped = 0;
  if (bytes < kMappedSectionBytes) return std::calloc(bytes, 1);
  if (const PlatformLargeSectionHook hook = largeSectionHook.load()) hook(bytes);
  const std::size_t length = (bytes + kPage - 1) / kPage * kPage;
  void* bits = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bits == MAP_FAILED) return nullptr;
  // A hint: without it (kernels before 5.14) the pages come on first touch.
  madvise(bits, length, MADV_POPULATE_WRITE);
  mapped = length;
  return bits;
}

void FreeBits(void* bits, std::size_t mapped) {
  if (mapped != 0) {
    munmap(bits, mapped);
  } else {
    std::free(bits);
  }
}

std::mutex tableLock;
std::map<ULONG_PTR, DibSection>& Table() {
  static auto* table = new std::map<ULONG_PTR, DibSection>;  // outlives static destructors
  return *table;
}
// Handles are odd numbers counted up from a base, never reused.
ULONG_PTR nextHandle = 0x40001;

}  // namespace

EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                         DWORD) {
  if (ppvBits != nullptr) *ppvBits = nullptr;
  if (pbmi == nullptr || usage != DIB_RGB_COLORS || hSection != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& header = pbmi->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != 32 ||
      header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::uint64_t height = header.biHeight < 0 ? -static_cast<std::int64_t>(header.biHeight) : header.biHeight;
  const std::uint64_t bytes = static_cast<std::uint64_t>(header.biWidth) * height * 4;
  if (bytes > 0x7FFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::size_t mapped = 0;
  void* bits = AllocateBits(static_cast<std::size_t>(bytes), mapped);
  if (bits == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(tableLock);
  const ULONG_PTR handle = nextHandle;
  try {
    Table().emplace(handle, DibSection{header, bits, mapped});
  } catch (const std::bad_alloc&) {
    // No room for the table's entry: no section, and nothing thrown to GDI's caller.
    FreeBits(bits, mapped);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  nextHandle += 2;
  if (ppvBits != nullptr) *ppvBits = bits;
  return reinterpret_cast<HBITMAP>(handle);
}

EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  DibSection dib{};
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto found = Table().find(reinterpret_cast<ULONG_PTR>(ho));
    if (found == Table().end()) return FALSE;
    dib = found->second;
    Table().erase(found);
  }
  FreeBits(dib.bits, dib.mapped);
  return TRUE;
}

EXTERN_C int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(tableLock);
  auto found = Table().find(reinterpret_cast<ULONG_PTR>(h));
  if (found == Table().end()) return 0;
  const DibSection& dib = found->second;
  if (pv == nullptr) return sizeof(DIBSECTION);
  DIBSECTION info{};
  info.dsBm.bmWidth = dib.header.biWidth;
  info.dsBm.bmHeight = dib.header.biHeight < 0 ? -dib.header.biHeight : dib.header.biHeight;
  info.dsBm.bmWidthBytes = dib.header.biWidth * 4;
  info.dsBm.bmPlanes = 1;
  info.dsBm.bmBitsPixel = 32;
  info.dsBm.bmBits = dib.bits;
  info.dsBmih = dib.header;
  // As GDI does, the header in a DIBSECTION reports a positive height.
  info.dsBmih.biHeight = info.dsBm.bmHeight;
  info.dsBmih.biSizeImage = static_cast<DWORD>(info.dsBm.bmWidthBytes * info.dsBm.bmHeight);
  if (c >= static_cast<int>(sizeof(DIBSECTION))) {
    std::memcpy(pv, &info, sizeof(DIBSECTION));
    return sizeof(DIBSECTION);
  }
  if (c >= static_cast<int>(sizeof(BITMAP))) {
    std::memcpy(pv, &info.dsBm, sizeof(BITMAP));
    return sizeof(BITMAP);
  }
  return 0;
}

EXTERN_C void PlatformSetLargeSectionHook(PlatformLargeSectionHook hook) { largeSectionHook.store(hook); }

EXTERN_C long PlatformLiveDibSections() {
  std::lock_guard<std::mutex> lock(tableLock);
  return static_cast<long>(Table().size());
}

namespace {
char memoryContext;  // the one memory DC: it has no state
}  // namespace

EXTERN_C HDC WINAPI CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(&memoryContext); }

EXTERN_C BOOL WINAPI DeleteDC(HDC hdc) { return hdc == reinterpret_cast<HDC>(&memoryContext); }

EXTERN_C int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi,
                              UINT usage) {
  if (hdc == nullptr || lpbmi == nullptr || lpvBits == nullptr || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(tableLock);
  auto found = Table().find(reinterpret_cast<ULONG_PTR>(hbm));
  if (found == Table().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const BITMAPINFOHEADER& source = found->second.header;
  const BITMAPINFOHEADER& wanted = lpbmi->bmiHeader;
  const LONG height = source.biHeight < 0 ? -source.biHeight : source.biHeight;
  if (wanted.biBitCount != 32 || wanted.biCompression != BI_RGB || wanted.biWidth != source.biWidth ||
      wanted.biHeight != height || start >= static_cast<UINT>(height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT lines = cLines < static_cast<UINT>(height) - start ? cLines : static_cast<UINT>(height) - start;
  const std::size_t rowBytes = static_cast<std::size_t>(source.biWidth) * 4;
  for (UINT line = 0; line < lines; ++line) {
    // Line numbers count from the bottom; a top-down section stores its
    // bottom line last.
    const UINT fromBottom = start + line;
    const UINT stored = source.biHeight < 0 ? static_cast<UINT>(height) - 1 - fromBottom : fromBottom;
    std::memcpy(static_cast<BYTE*>(lpvBits) + line * rowBytes,
                static_cast<const BYTE*>(found->second.bits) + stored * rowBytes, rowBytes);
  }
  return static_cast<int>(lines);
}
