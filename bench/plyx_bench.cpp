// How close the handler comes to the cost of decoding its image alone.
// Run through bench/run.sh, which prints the ratios.
#include <windows.h>

#include <shlwapi.h>
#include <thumbcache.h>
#include <wincrypt.h>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench_documents.h"
#include "support/base64_text.h"
#include "support/documents.h"
#include "support/in_process_provider.h"
#include "support/stream_stub.h"
#include "bitmap_builder.h"
#include "heap_policy.h"
#include "preview_extractor.h"
#include "thumbnail_provider.h"
#include "unique_handles.h"

// The heap kept as plyx-thumbnail keeps it. Otherwise glibc would hand large
// blocks back to the kernel when they are freed and take fresh, zeroed pages
// for the next ones, so that every iteration with megabyte buffers would
// mostly time page faults (on this project's VMs about half the time of a 4
// MiB tag). Keeping freed memory makes the timings the code's own work; a
// process that makes one thumbnail pays the faults once.
const bool kHeapPolicySet = [] {
  plyx::host::UseThumbnailHeapPolicy();
  return true;
}();
#ifdef __GLIBC__
std::size_t UsableSize(void* p) { return malloc_usable_size(p); }
#else
std::size_t UsableSize(void* p) { return _msize(p); }
#endif

// Bytes allocated with new and not yet freed, and their peak: the reader's
// buffer, the payload, the codec's rows and the platform's objects all come
// from here (Expat's small parser state does not).
namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
void Count(long long delta) {
  const long long now = liveBytes += delta;
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}
void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) Count(static_cast<long long>(UsableSize(p)));
  return p;
}
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void Free(void* p) {
  if (p == nullptr) return;
  Count(-static_cast<long long>(UsableSize(p)));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

// A read-only stream over bytes that stay where they are, counting reads.
class BufferStream final : public test::StreamStub {
 public:
  BufferStream(const std::string& data) : data_(data) {}
  ULONG reads = 0;
  ULONGLONG delivered = 0;
  ULONG largestRead = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsStreamIid(riid)) {
      *ppv = static_cast<IStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    const std::size_t left = data_.size() - position_;
    const ULONG n = static_cast<ULONG>(cb < left ? cb : left);
    std::memcpy(pv, data_.data() + position_, n);
    position_ += n;
    ++reads;
    delivered += n;
    largestRead = std::max(largestRead, cb);
    if (pcbRead != nullptr) *pcbRead = n;
    return n < cb ? S_FALSE : S_OK;
  }

 private:
  const std::string& data_;
  std::size_t position_ = 0;
};

struct Com {
  Com() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
};

// One thumbnail through the provider; the stream's counts go to counters.
void Thumbnail(benchmark::State& state, const std::string& document, bool expectThumbnail = true) {
  static Com com;
  long long peak = 0;
  ULONG reads = 0;
  ULONGLONG delivered = 0;
  for (auto _ : state) {
    BufferStream stream(document);
    const long long before = liveBytes.load();
    peakBytes = before;
    plyx::ComPtr<IThumbnailProvider> provider = test::InitializedProvider(&stream);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if ((provider->GetThumbnail(256, &bitmap, &alpha) == S_OK) != expectThumbnail) {
      state.SkipWithError(expectThumbnail ? "no thumbnail" : "a thumbnail past the budget");
    }
    DeleteObject(bitmap);
    peak = peakBytes.load() - before;
    reads = stream.reads;
    delivered = stream.delivered;
  }
  state.counters["reads"] = reads;
  state.counters["read_bytes"] = static_cast<double>(delivered);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_per_read_byte"] = static_cast<double>(peak) / static_cast<double>(delivered);
}

// The image alone, through the provider's own call to a DIB section; the
// payload it takes is copied from the image outside the timing.
void DecodeAlone(benchmark::State& state, const std::string& image) {
  static Com com;
  for (auto _ : state) {
    state.PauseTiming();
    plyx::ByteArray payload(new BYTE[image.size()]);
    std::memcpy(payload.get(), image.data(), image.size());
    state.ResumeTiming();
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (CreateThumbnailBitmap(std::move(payload), static_cast<std::uint32_t>(image.size()), &bitmap, &alpha) != S_OK) {
      state.SkipWithError("no bitmap");
    }
    DeleteObject(bitmap);
  }
}

const std::string& TypicalPng() {
  static const std::string png = bench::MakePng(256, 256, bench::Picture::kDrawing);
  return png;
}
const std::string& LargePng() {
  // About 3 MiB of incompressible pixels: a 4 MiB attribute in Base64.
  static const std::string png = bench::MakePng(896, 896, bench::Picture::kNoise);
  return png;
}

// 1. Overhead on a typical document.
void BM_TypicalDocument(benchmark::State& state) {
  static const std::string doc = bench::MakeDocument(TypicalPng(), 2000, 200000);
  Thumbnail(state, doc);
}
void BM_TypicalImageAlone(benchmark::State& state) { DecodeAlone(state, TypicalPng()); }
BENCHMARK(BM_TypicalDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypicalImageAlone)->Unit(benchmark::kMicrosecond);

// 2. Early stop: the same preview at the start of 1 KiB and of 100 MiB.
void BM_EarlyPreview(benchmark::State& state) {
  static const std::string small = bench::MakeDocument(TypicalPng(), 0, 1024);
  static const std::string huge = bench::MakeDocument(TypicalPng(), 0, 100u << 20);
  Thumbnail(state, state.range(0) == 0 ? small : huge);
}
BENCHMARK(BM_EarlyPreview)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// 3. Deep preview: behind 16, 32 and 64 MiB of other elements.
const std::string& DeepDocument(int mebibytes) {
  static std::string documents[65];
  std::string& doc = documents[mebibytes];
  if (doc.empty())
    doc = bench::MakeDocument(bench::MakePng(16, 16, bench::Picture::kDrawing),
                              static_cast<std::size_t>(mebibytes) << 20, 0);
  return doc;
}
void BM_DeepPreview(benchmark::State& state) {
  const std::string& doc = DeepDocument(static_cast<int>(state.range(0)));
  Thumbnail(state, doc);
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(doc.size()));
}
BENCHMARK(BM_DeepPreview)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// Plain Expat over the same 64 MiB, 32 KiB at a time, never suspended.
void BM_PlainExpat64(benchmark::State& state) {
  const std::string& doc = DeepDocument(64);
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    long elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(
        parser, [](void* count, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(count); },
        [](void*, const XML_Char*) {});
    for (std::size_t at = 0; at < doc.size(); at += 32768) {
      const int n = static_cast<int>(std::min<std::size_t>(32768, doc.size() - at));
      XML_Parse(parser, doc.data() + at, n, XML_FALSE);
    }
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    benchmark::DoNotOptimize(elements);
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(doc.size()));
}
BENCHMARK(BM_PlainExpat64)->Unit(benchmark::kMillisecond);

// 4. A 4 MiB data attribute against decoding its PNG alone.
void BM_LargePayload(benchmark::State& state) {
  static const std::string doc = bench::MakeDocument(LargePng(), 1000, 0);
  Thumbnail(state, doc);
}
void BM_LargeImageAlone(benchmark::State& state) { DecodeAlone(state, LargePng()); }
// Plain Expat over the large document, 1024 bytes at a time as the reader
// feeds it: what the attribute costs the XML parser alone.
void BM_PlainExpatLargePayload(benchmark::State& state) {
  static const std::string doc = bench::MakeDocument(LargePng(), 1000, 0);
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    for (std::size_t at = 0; at < doc.size(); at += 1024) {
      XML_Parse(parser, doc.data() + at, static_cast<int>(std::min<std::size_t>(1024, doc.size() - at)), XML_FALSE);
    }
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    XML_ParserFree(parser);
  }
}
BENCHMARK(BM_LargePayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainExpatLargePayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeImageAlone)->Unit(benchmark::kMillisecond);

// 7. A wide preview tag, through the extractor alone: its time per byte for
// 100 KiB and 1 MiB tags (linear: the same), and for a 4 MiB tag whose other
// attribute holds a '>' every kilobyte against one without.
std::string WideTagDocument(std::size_t tagBytes, bool angles) {
  std::string note;
  if (angles) {
    for (std::size_t i = 0; i < tagBytes / 4; i += 1024) note += std::string(1023, 'n') + '>';
  }
  const std::string data = test::Base64(std::string(angles ? tagBytes * 9 / 16 : tagBytes * 3 / 4, '\x5A'));
  return "<doc>" + std::string(2000, ' ') + "<preview note='" + note + "' data='" + data + "'/>" +
         std::string(64 * 1024, ' ') + "</doc>";
}
void Extract(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    BufferStream stream(doc);
    PreviewExtractor extractor;
    if (!extractor.Extract(&stream)) state.SkipWithError("no payload");
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(doc.size()));
}
void BM_WideTag(benchmark::State& state) {
  static std::string documents[4097];
  std::string& doc = documents[state.range(0)];
  if (doc.empty()) doc = WideTagDocument(static_cast<std::size_t>(state.range(0)) << 10, false);
  Extract(state, doc);
}
void BM_WideTagWithAngles(benchmark::State& state) {
  static const std::string doc = WideTagDocument(4u << 20, true);
  Extract(state, doc);
}
BENCHMARK(BM_WideTag)->Arg(100)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideTagWithAngles)->Unit(benchmark::kMicrosecond);

// 8. A start tag with 10000 and 20000 attributes that the DTD declares with
// a tokenized type, before the preview (tests/support/documents.h): linear
// in the count since the fix of CVE-2026-66046, quadratic before.
void BM_TokenizedAttributes(benchmark::State& state) {
  static std::map<std::int64_t, std::string> documents;
  std::string& doc = documents[state.range(0)];
  if (doc.empty()) {
    doc = test::TokenizedAttributes(static_cast<int>(state.range(0))) + "<preview data='" +
          test::Base64(bench::MakePng(16, 16, bench::Picture::kDrawing)) + "'/></e>";
  }
  Thumbnail(state, doc);
}
BENCHMARK(BM_TokenizedAttributes)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// 9. The busy documents of tests/data/make-busy-documents.py (40000
// defaulted attributes on each of 100000 elements; 4 million nested
// elements), at their size and scaled 2 and 4 times: the handler's budget
// ends each early, at a cost linear in the document.
void BusyDocument(benchmark::State& state, bool nested) {
  static std::map<std::int64_t, std::string> documents[2];
  const int scale = static_cast<int>(state.range(0));
  std::string& doc = documents[nested ? 1 : 0][scale];
  if (doc.empty()) {
    doc = (nested ? test::DeepNesting(4000000 * scale) : test::DefaultedAttributes(40000 * scale, 100000 * scale)) +
          "<preview data='" + test::Base64(bench::MakePng(16, 16, bench::Picture::kDrawing)) + "'/></plyx>";
  }
  Thumbnail(state, doc, false);
}
void BM_BusyDefaultedAttributes(benchmark::State& state) { BusyDocument(state, false); }
void BM_BusyDeepNesting(benchmark::State& state) { BusyDocument(state, true); }
BENCHMARK(BM_BusyDefaultedAttributes)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyDeepNesting)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// 5. Base64: the platform's decode, memcpy of the same bytes, a plain table.
const std::string& Base64Text() {
  static const std::string text = test::Base64(LargePng());
  return text;
}
void BM_Base64Platform(benchmark::State& state) {
  const std::string& text = Base64Text();
  std::vector<BYTE> out(text.size());
  for (auto _ : state) {
    DWORD size = static_cast<DWORD>(out.size());
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &size, nullptr,
                         nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(text.size()));
}
void BM_Base64Memcpy(benchmark::State& state) {
  const std::string& text = Base64Text();
  std::vector<char> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(text.size()));
}
void BM_Base64PlainTable(benchmark::State& state) {
  const std::string& text = Base64Text();
  static std::uint8_t table[256];
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i])] =
        static_cast<std::uint8_t>(i);
  }
  std::vector<BYTE> out(text.size());
  for (auto _ : state) {
    std::size_t o = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
      const std::uint32_t v =
          (table[in[i]] << 18) | (table[in[i + 1]] << 12) | (table[in[i + 2]] << 6) | table[in[i + 3]];
      out[o] = static_cast<BYTE>(v >> 16);
      out[o + 1] = static_cast<BYTE>(v >> 8);
      out[o + 2] = static_cast<BYTE>(v);
      o += 3;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(text.size()));
}
BENCHMARK(BM_Base64Platform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Base64Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Base64PlainTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
