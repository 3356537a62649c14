// Activates the thumbnail class the way the Shell does, by CLSID through
// COM and the registry, and makes one thumbnail from a document file.
// usage: plyx_activation_client FORMAT_VERSION expect-thumbnail|expect-unregistered
//        plyx_activation_client FORMAT_VERSION expect-thumbnail-by-extension [MODULE]
// By extension: the CLSID comes from the extension's shellex key, and its
// InprocServer32 must name MODULE when given, as an installer wrote it.
// Exit status 0 when what happened is what was expected.
#include <windows.h>

#include <shlwapi.h>
#include <thumbcache.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "format_variant.h"
#include "handler_lookup.h"
#include "support/bitmaps.h"
#include "support/documents.h"
#include "unique_handles.h"

// Each step after the stream is opened runs only while hr still reports success, so a failure
// anywhere falls through to the same printout and cleanup. Status 1 means the result was not the
// expected one; status 2 means wrong arguments or that COM could not be started.
int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[2] : "";
  const bool byExtension = mode == "expect-thumbnail-by-extension";
  // The program name, version and mode make argc 3; MODULE makes it 4 and is accepted only in
  // by-extension mode.
  if (argc < 3 || argc > (byExtension ? 4 : 3)) {
    std::fprintf(
        stderr,
        "usage: %s FORMAT_VERSION expect-thumbnail|expect-unregistered|expect-thumbnail-by-extension [MODULE]\n",
        argv[0]);
    return 2;
  }
  const unsigned version = static_cast<unsigned>(std::stoul(argv[1]));
  const bool expectThumbnail = mode != "expect-unregistered";
  CLSID clsid = plyx::GuidFromText(plyx::VariantFor(version).clsidText);
  if (byExtension) {
    const std::string extension = ".plyx" + std::to_string(version);
    plyx::host::HandlerLocation location;
    const HRESULT found = plyx::host::LookupThumbnailHandler({extension.begin(), extension.end()}, location);
    const std::string module(location.modulePath.begin(), location.modulePath.end());
    std::printf("%s: 0x%08lx, %s\n", extension.c_str(), static_cast<unsigned long>(found), module.c_str());
    // A handler that is found but belongs to another class also fails, so a leftover registration
    // cannot pass for the right one.
    if (FAILED(found) || !IsEqualGUID(location.clsid, clsid)) return 1;
    // The comparison ignores case, since Windows paths may differ in case and still name the same
    // file.
    if (argc == 4 && lstrcmpiA(module.c_str(), argv[3]) != 0) return 1;
    clsid = location.clsid;
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  plyx::ComPtr<IInitializeWithStream> init;
  const HRESULT created =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IInitializeWithStream, init.put_void());
  if (!expectThumbnail) {
    std::printf("CoCreateInstance: 0x%08lx\n", static_cast<unsigned long>(created));
    // Only this code counts as unregistered. Another failure, such as a registered module that
    // does not load, gives status 1.
    return created == REGDB_E_CLASSNOTREG ? 0 : 1;
  }
  if (FAILED(created)) {
    std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(created));
    return 1;
  }

  const std::string document = test::DocumentWithPreviewAfter(5000, test::ReadTestFile("images/alpha.png"));
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  // The process id keeps runs at the same time from sharing a file. The fixed ending does not
  // select the handler, because the object was already created from clsid.
  const std::string path = std::string(folder) + "plyx-activation-" + std::to_string(GetCurrentProcessId()) + ".plyx6";
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened below with writers denied.
  std::ofstream(path, std::ios::binary) << document;
  const std::wstring widePath(path.begin(), path.end());
  plyx::ComPtr<IStream> stream;
  HRESULT hr =
      SHCreateStreamOnFileEx(widePath.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, stream.put());
  if (SUCCEEDED(hr)) hr = init->Initialize(stream.get(), STGM_READ);
  plyx::ComPtr<IThumbnailProvider> provider;
  if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IThumbnailProvider, provider.put_void());
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (SUCCEEDED(hr)) hr = provider->GetThumbnail(256, &raw, &alpha);
  plyx::UniqueBitmap bitmap(raw);
  test::Pixels pixels;
  // The order matters: ReadDib fills pixels, and the size is checked before At looks up a point.
  const bool good = hr == S_OK && alpha == WTSAT_ARGB && test::ReadDib(bitmap.get(), pixels) && pixels.width == 32 &&
                    pixels.height == 32 && pixels.At(4, 4) == "0,0,255,255";
  std::printf("GetThumbnail: 0x%08lx, %ldx%ld\n", static_cast<unsigned long>(hr), pixels.width, pixels.height);
  // Everything that refers to the stream or to the module's objects is let go before the file is
  // deleted and before CoUninitialize ends COM on this thread.
  bitmap.reset();
  provider.reset();
  init.reset();
  stream.reset();
  DeleteFileA(path.c_str());
  CoUninitialize();
  return good ? 0 : 1;
}
