// A thumbnail handler for tests: whatever the document, its thumbnail is a
// 2 x 3 picture, red on top, green in the middle, blue at the bottom, in a
// bottom-up DIB section (positive height), which a handler may return.
// One static object is its class object and its provider. Built with
// PLYX_HANDLER_CRASHES, it ends its process instead, as a handler that
// crashes does; with PLYX_HANDLER_SPINS, it never returns and keeps a CPU
// busy, as a runaway parser does; with PLYX_HANDLER_STALLS, it never returns
// and takes no CPU time, as a read from a hung network mount does; with
// PLYX_HANDLER_HOARDS, it commits and
// touches memory until an allocation is refused, then fails (refused
// nothing up to 1 GiB, it stops there and makes its picture, so that a
// limit which did not hold shows as a thumbnail made).
#include <windows.h>

#include <csignal>
#include <cstdlib>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <propsys.h>
#include <thumbcache.h>
#include <unknwn.h>

namespace {

class BottomUpHandler final : public IClassFactory, public IInitializeWithStream, public IThumbnailProvider {
 public:
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
    } else if (IsEqualIID(riid, IID_IInitializeWithStream)) {
      *ppv = static_cast<IInitializeWithStream*>(this);
    } else if (IsEqualIID(riid, IID_IThumbnailProvider)) {
      *ppv = static_cast<IThumbnailProvider*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Static: nothing to count.
  IFACEMETHODIMP_(ULONG) AddRef() override { return 2; }
  IFACEMETHODIMP_(ULONG) Release() override { return 1; }

  IFACEMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return QueryInterface(riid, ppv);
  }
  IFACEMETHODIMP LockServer(BOOL) override { return S_OK; }

  IFACEMETHODIMP Initialize(IStream*, DWORD) override { return S_OK; }

  IFACEMETHODIMP GetThumbnail(UINT, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
#ifdef PLYX_HANDLER_CRASHES
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
#else
    // A fault of the process's own (SIGKILL would be one from outside), one
    // no sanitizer turns into a report of its own, and no core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGILL, SIG_DFL);
    std::raise(SIGILL);
#endif
#endif
#ifdef PLYX_HANDLER_SPINS
    volatile bool spinning = true;  // read on every turn: the loop is never taken away
    while (spinning) {
    }
#endif
#ifdef PLYX_HANDLER_STALLS
    for (;;) {
#ifdef _WIN32
      Sleep(INFINITE);
#else
      pause();
#endif
    }
#endif
#ifdef PLYX_HANDLER_HOARDS
    constexpr std::size_t kPage = 4096;
    for (void*& chunk : held_) {
      chunk = std::malloc(kChunk);  // held, reachable, until the process ends
      if (chunk == nullptr) return E_OUTOFMEMORY;
      auto* bytes = static_cast<volatile unsigned char*>(chunk);
      for (std::size_t at = 0; at < kChunk; at += kPage) bytes[at] = 1;
    }
#endif
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 3;  // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    *bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (*bitmap == nullptr) return E_OUTOFMEMORY;
    // Stored from the bottom row up, BGRA.
    const DWORD rows[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    auto* pixels = static_cast<DWORD*>(bits);
    for (int i = 0; i < 6; ++i) pixels[i] = rows[i / 2];
    *alpha = WTSAT_ARGB;
    return S_OK;
  }

 private:
#ifdef PLYX_HANDLER_HOARDS
  static constexpr std::size_t kChunk = std::size_t{8} << 20;
  void* held_[(std::size_t{1} << 30) / kChunk] = {};
#endif
};

BottomUpHandler handler;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID riid, void** ppv) {
  return handler.QueryInterface(riid, ppv);
}
