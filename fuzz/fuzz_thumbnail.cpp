// The whole path: document bytes through the provider to the bitmap.
#include <windows.h>

#include <shlwapi.h>
#include <thumbcache.h>

#include <cstddef>
#include <cstdint>

#include "support/in_process_provider.h"
#include "unique_handles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  if (!com) return 0;
  plyx::ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(data, static_cast<UINT>(size)));
  if (!stream) return 0;
  plyx::ComPtr<IThumbnailProvider> provider = test::InitializedProvider(stream.get());
  if (!provider) return 0;
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (provider->GetThumbnail(256, &bitmap, &alpha) == S_OK) {
    BITMAP info{};
    if (GetObject(bitmap, sizeof info, &info) != sizeof info || info.bmBitsPixel != 32) __builtin_trap();
    // Touch the first and last pixel: the bits must be as large as stated.
    const auto* bits = static_cast<volatile std::uint8_t*>(info.bmBits);
    (void)bits[0];
    (void)bits[static_cast<std::size_t>(info.bmWidth) * info.bmHeight * 4 - 1];
    DeleteObject(bitmap);
  } else if (bitmap != nullptr || alpha != WTSAT_UNKNOWN) {
    __builtin_trap();  // failures leave the outputs empty
  }
  return 0;
}
