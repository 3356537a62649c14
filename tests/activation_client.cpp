// Activates the thumbnail class the way the Shell does, by CLSID through
// COM and the registry, and makes one thumbnail from a document file.
// usage: plyx_activation_client FORMAT_VERSION expect-thumbnail|expect-unregistered
// Exit status 0 when what happened is what was expected.
#include <windows.h>

#include <shlwapi.h>
#include <thumbcache.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "format_variant.h"
#include "support/bitmaps.h"
#include "support/documents.h"
#include "unique_handles.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FORMAT_VERSION expect-thumbnail|expect-unregistered\n", argv[0]);
    return 2;
  }
  const unsigned version = static_cast<unsigned>(std::stoul(argv[1]));
  // Any other word selects the unregistered case.
  const bool expectThumbnail = std::string(argv[2]) == "expect-thumbnail";
  const CLSID clsid = plyx::GuidFromText(plyx::VariantFor(version).clsidText);

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  plyx::ComPtr<IInitializeWithStream> init;
  const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IInitializeWithStream,
                                           init.put_void());
  // Only REGDB_E_CLASSNOTREG counts as unregistered; a class that is created, or that fails in
  // another way, gives exit status 1.
  if (!expectThumbnail) {
    std::printf("CoCreateInstance: 0x%08lx\n", static_cast<unsigned long>(created));
    return created == REGDB_E_CLASSNOTREG ? 0 : 1;
  }
  if (FAILED(created)) {
    std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(created));
    return 1;
  }

  const std::string document = test::DocumentWithPreviewAfter(5000, test::ReadTestFile("images/alpha.png"));
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  // The process ID in the name keeps clients that run at the same time from writing over each
  // other's document.
  const std::string path = std::string(folder) + "plyx-activation-" + std::to_string(GetCurrentProcessId()) + ".plyx6";
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before the stream below opens it.
  std::ofstream(path, std::ios::binary) << document;
  const std::wstring widePath(path.begin(), path.end());
  plyx::ComPtr<IStream> stream;
  HRESULT hr = SHCreateStreamOnFileEx(widePath.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr,
                                      stream.put());
  // From here each step runs only if the one before succeeded, so hr ends as the first failure and
  // is what gets printed.
  if (SUCCEEDED(hr)) hr = init->Initialize(stream.get(), STGM_READ);
  plyx::ComPtr<IThumbnailProvider> provider;
  if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IThumbnailProvider, provider.put_void());
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (SUCCEEDED(hr)) hr = provider->GetThumbnail(256, &raw, &alpha);
  plyx::UniqueBitmap bitmap(raw);
  test::Pixels pixels;
  // The order matters: ReadDib must fill pixels before its size and colours are looked at. The
  // expected pixel is blue, green, red, alpha, so opaque red.
  const bool good = hr == S_OK && alpha == WTSAT_ARGB && test::ReadDib(bitmap.get(), pixels) && pixels.width == 32 &&
                    pixels.height == 32 && pixels.At(4, 4) == "0,0,255,255";
  std::printf("GetThumbnail: 0x%08lx, %ldx%ld\n", static_cast<unsigned long>(hr), pixels.width, pixels.height);
  // Released by hand because the destructors would run only at the return, after CoUninitialize.
  // The stream also has to let go of the file before DeleteFileA can remove it.
  bitmap.reset();
  provider.reset();
  init.reset();
  stream.reset();
  DeleteFileA(path.c_str());
  CoUninitialize();
  return good ? 0 : 1;
}
