/*
 * Serves the WIC interfaces over the codecs' FrameSource objects: a stream goes into the factory
 * and straight BGRA pixels come out of a converter. The factory gathers the stream's bytes, picks
 * a codec by signature and wraps the opened source in a decoder; the decoder hands out frame 0,
 * and rows are pulled from the source when CopyPixels is called. Decoder, frame and the
 * converter's direct path share one source through shared_ptr, so it outlives whichever of them is
 * released first. A converter has to be initialised before it can copy.
 */
#include "wic_objects.h"

#include <platform_diagnostics.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../com_object.h"
#include "../memory_bytes.h"
#include "bgra_rows.h"
#include "frame_source.h"

namespace platform::wic {
namespace {

// Counts constructions and is not lowered when a converter goes away. Atomic, since converters may
// be made on several threads.
std::atomic<long> convertersCreated{0};

// A plain list of colours behind the COM interface. FormatConverter also uses one internally, as
// the holder that a source's CopyPalette fills.
class Palette final : public ComObject<IWICPalette, IID_IWICPalette> {
 public:
  HRESULT STDMETHODCALLTYPE InitializePredefined(WICBitmapPaletteType, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitializeCustom(WICColor* colors, UINT count) override {
    // A null pointer is accepted with a count of zero, which empties the palette.
    if (colors == nullptr && count != 0) return E_INVALIDARG;
    return NoThrow([&] {
      colors_.assign(colors, colors + count);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE InitializeFromBitmap(IWICBitmapSource*, UINT, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitializeFromPalette(IWICPalette* other) override {
    if (other == nullptr) return E_INVALIDARG;
    UINT count = 0;
    if (FAILED(other->GetColorCount(&count))) return E_FAIL;
    return NoThrow([&] {
      // The room is made first, because GetColors writes through the pointer and takes the count
      // as its limit; it then overwrites count with the number it wrote.
      colors_.resize(count);
      return other->GetColors(count, colors_.data(), &count);
    });
  }
  HRESULT STDMETHODCALLTYPE GetType(WICBitmapPaletteType* type) override {
    if (type == nullptr) return E_INVALIDARG;
    *type = WICBitmapPaletteTypeCustom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetColorCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<UINT>(colors_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetColors(UINT count, WICColor* colors, UINT* actual) override {
    if (colors == nullptr || actual == nullptr) return E_INVALIDARG;
    *actual = std::min<UINT>(count, static_cast<UINT>(colors_.size()));
    // The smaller of the caller's room and the colours held is copied: with 4 colours held, a
    // request for 16 writes 4 and reports 4, and the rest of the caller's array stays as it was.
    std::copy_n(colors_.begin(), *actual, colors);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsBlackWhite(BOOL* result) override { return Answer(result, false); }
  HRESULT STDMETHODCALLTYPE IsGrayscale(BOOL* result) override { return Answer(result, false); }
  HRESULT STDMETHODCALLTYPE HasAlpha(BOOL* result) override {
    // A WICColor carries alpha in its top byte, so one entry below 0xFF there is enough for a yes;
    // an empty palette answers no.
    return Answer(result, std::any_of(colors_.begin(), colors_.end(), [](WICColor c) { return (c >> 24) != 0xFF; }));
  }
  const std::vector<WICColor>& Colors() const { return colors_; }

 private:
  static HRESULT Answer(BOOL* out, bool value) {
    if (out == nullptr) return E_INVALIDARG;
    *out = value ? TRUE : FALSE;
    return S_OK;
  }
  std::vector<WICColor> colors_;
};

// Frame 0 of a file: its codec's source, shared with the decoder; pixels
// are decoded when they are copied.
class Frame final : public ComObject<IWICBitmapFrameDecode, IID_IWICBitmapSource, IID_IWICBitmapFrameDecode> {
 public:
  // The frame keeps its own share of the source, so it goes on working after the decoder that made
  // it has been released.
  explicit Frame(std::shared_ptr<FrameSource> source) : source_(std::move(source)) {}

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = source_->Info().width;
    *height = source_->Info().height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = source_->Info().format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    // The source carries no resolution, so each frame reports 96 dpi in both directions.
    if (x == nullptr || y == nullptr) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
    if (palette == nullptr) return E_INVALIDARG;
    const std::vector<WICColor>& colors = source_->Info().palette;
    // An empty list is how a source says that its format has no palette.
    if (colors.empty()) return WINCODEC_ERR_WRONGSTATE;
    // A palette takes a copy of the colours it is given.
    return palette->InitializeCustom(const_cast<WICColor*>(colors.data()), static_cast<UINT>(colors.size()));
  }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    const FrameInfo& info = source_->Info();
    WICRect r{};
    // The request is checked before the source is touched, so a bad rectangle, stride or buffer
    // costs no decoding. The check also turns a null rectangle into the whole image, and CopyRect
    // relies on r being non-empty and inside the frame.
    const HRESULT hr =
        CheckCopyRequest(info.width, info.height, BitsPerPixel(info.format), rect, stride, bufferSize, buffer, r);
    if (FAILED(hr)) return hr;
    // A codec may throw std::bad_alloc while it decodes; NoThrow keeps that from crossing the COM
    // boundary and gives back an HRESULT.
    return NoThrow([&] { return CopyRect(*source_, r, stride, buffer); });
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    // The out pointer is cleared on failure too, so that a caller who releases it regardless finds
    // null and not a stray value.
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    // No colour contexts is a successful answer with a count of zero, not an error.
    if (actual == nullptr) return E_INVALIDARG;
    *actual = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

  // For BgraRowSource, which hands the source on to a converter.
  const std::shared_ptr<FrameSource>& Source() const { return source_; }

 private:
  std::shared_ptr<FrameSource> source_;
};

// Divided down, as Wine's converter does, not rounded.
BYTE Unpremultiply(unsigned value, unsigned alpha) { return static_cast<BYTE>(std::min(255u, value * 255 / alpha)); }
// A 16-bit sample, low byte first, to 8 bits: its high byte, as Wine's
// converter takes it.
BYTE From16(const BYTE* p) { return p[1]; }

// Writes one output pixel in memory order blue, green, red, alpha. The casts keep the low 8 bits,
// so callers pass values from 0 to 255.
inline void Put(BYTE* out, unsigned b, unsigned g, unsigned r, unsigned a) {
  out[0] = static_cast<BYTE>(b);
  out[1] = static_cast<BYTE>(g);
  out[2] = static_cast<BYTE>(r);
  out[3] = static_cast<BYTE>(a);
}
inline void PutPremultiplied(BYTE* out, unsigned b, unsigned g, unsigned r, unsigned a) {
  // Zero alpha is handled first because Unpremultiply divides by it. Otherwise 64 at alpha 128
  // becomes 64 * 255 / 128 = 127, and a colour larger than its alpha, such as 200 at 100, would
  // give 510 and is held at 255.
  if (a == 0) return Put(out, 0, 0, 0, 0);
  Put(out, Unpremultiply(b, a), Unpremultiply(g, a), Unpremultiply(r, a), a);
}
// Inks to opaque colour, each in 8 bits.
inline void PutCmyk(BYTE* out, unsigned c, unsigned m, unsigned y, unsigned k) {
  // Each ink darkens its complement: yellow takes from blue, magenta from green, cyan from red,
  // and black from all three. Cyan 51 with black 102 gives red 204 * 153 / 255 = 122.
  Put(out, (255u - y) * (255u - k) / 255, (255u - m) * (255u - k) / 255, (255u - c) * (255u - k) / 255, 255);
}

// Converts one row of `width` source pixels to straight BGRA.
using RowConverter = void (*)(const BYTE* in, BYTE* out, UINT width, const std::vector<WICColor>& palette);

// Calls fn once per pixel, with in advancing by kBytes and out by the 4 bytes of BGRA. It suits
// formats of whole bytes per pixel; the packed ones go through Packed instead.
template <UINT kBytes, typename PixelFn>
void EachPixel(const BYTE* in, BYTE* out, UINT width, PixelFn fn) {
  for (std::size_t x = 0; x < width; ++x) fn(in + x * kBytes, out + x * 4);
}

// The common formats a word at a time: a pixel is one 32-bit load and store.
void OpaqueBgrx(const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
  // Byte 3 of the pixel is the high byte of the word on a little-endian host. The OR forces it to
  // 255, whatever the source's unused byte held.
  for (std::size_t x = 0; x < w; ++x) StoreWord(out + x * 4, LoadWord(in + x * 4) | 0xFF000000u);
}
void RgbaToBgra(const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint32_t v = LoadWord(in + x * 4);
    // Green and alpha stay in place while red and blue trade ends: bytes 11 22 33 44 load as
    // 0x44332211, become 0x44112233 and are stored as 33 22 11 44.
    StoreWord(out + x * 4, (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16));
  }
}

// Pixels of kBits below a byte, most significant bits first.
template <UINT kBits>
unsigned Packed(const BYTE* in, UINT x) {
  // Works for 1, 2 and 4 bits, which divide 8, so a pixel doesn't straddle two bytes. With 4 bits,
  // pixel 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. Pixel 2 starts at bit 8
  // and is shifted by 4, the high half.
  const UINT bit = x * kBits;
  return (in[bit / 8] >> (8 - kBits - bit % 8)) & ((1u << kBits) - 1);
}
template <UINT kBits>
void Indexed(const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>& palette) {
  for (UINT x = 0; x < w; ++x) {
    const unsigned index = kBits == 8 ? in[x] : Packed<kBits>(in, x);
    // A file may hold indexes past the end of its palette; those pixels come out opaque black
    // instead of reading beyond the vector.
    const WICColor c = index < palette.size() ? palette[index] : 0xFF000000u;
    // The colour is a word with alpha on top, then red, green and blue, so blue is its low byte.
    // Palette alpha is carried into the pixel, which is how an indexed image can be transparent.
    Put(out + std::size_t{x} * 4, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
  }
}
template <UINT kBits>
void LowGray(const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
  for (UINT x = 0; x < w; ++x) {
    // Scales the sample so that its largest value reaches 255: of 2 bits, 2 becomes 2 * 255 / 3 =
    // 170; of 4 bits, 7 becomes 7 * 255 / 15 = 119; a single bit gives 0 or 255.
    const unsigned g = Packed<kBits>(in, x) * 255 / ((1u << kBits) - 1);
    Put(out + std::size_t{x} * 4, g, g, g, 255);
  }
}

// Finds the row function for a source format, or null for one that can't be converted, which
// Initialize and CanConvert use as the test for support. A format added here also needs its size
// in BitsPerPixel, or Initialize still refuses it.
RowConverter ConverterFor(REFWICPixelFormatGUID format) {
  struct Entry {
    const GUID* format;
    RowConverter convert;
  };
  static const Entry entries[] = {
      {&GUID_WICPixelFormat32bppBGRA, [](const BYTE* in, BYTE* out, UINT w,
                                         const std::vector<WICColor>&) { std::memcpy(out, in, std::size_t{w} * 4); }},
      {&GUID_WICPixelFormat32bppBGR, &OpaqueBgrx},
      {&GUID_WICPixelFormat32bppRGBA, &RgbaToBgra},
      {&GUID_WICPixelFormat32bppPBGRA,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         EachPixel<4>(in, out, w, [](const BYTE* p, BYTE* o) { PutPremultiplied(o, p[0], p[1], p[2], p[3]); });
       }},
      {&GUID_WICPixelFormat32bppPRGBA,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         // The source stores red first, so bytes 2, 1, 0 are passed to give blue, green, red.
         EachPixel<4>(in, out, w, [](const BYTE* p, BYTE* o) { PutPremultiplied(o, p[2], p[1], p[0], p[3]); });
       }},
      {&GUID_WICPixelFormat24bppBGR,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) { Bgr24ToBgra(in, out, w); }},
      {&GUID_WICPixelFormat24bppRGB,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) { Rgb24ToBgra(in, out, w); }},
      {&GUID_WICPixelFormat8bppGray,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         EachPixel<1>(in, out, w, [](const BYTE* p, BYTE* o) { Put(o, p[0], p[0], p[0], 255); });
       }},
      {&GUID_WICPixelFormat16bppGray,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         EachPixel<2>(in, out, w, [](const BYTE* p, BYTE* o) {
           const BYTE g = From16(p);
           Put(o, g, g, g, 255);
         });
       }},
      {&GUID_WICPixelFormat48bppRGB,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         // Red, green and blue are 16-bit samples at bytes 0, 2 and 4. Each is cut to its high
         // byte, so 0x12FF becomes 0x12.
         EachPixel<6>(in, out, w, [](const BYTE* p, BYTE* o) { Put(o, From16(p + 4), From16(p + 2), From16(p), 255); });
       }},
      {&GUID_WICPixelFormat64bppRGBA,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         EachPixel<8>(in, out, w,
                      [](const BYTE* p, BYTE* o) { Put(o, From16(p + 4), From16(p + 2), From16(p), From16(p + 6)); });
       }},
      {&GUID_WICPixelFormat64bppPRGBA,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         // Samples are cut to 8 bits before the division by alpha. A 16-bit alpha below 256
         // therefore counts as zero, and the pixel comes out as transparent black.
         EachPixel<8>(in, out, w, [](const BYTE* p, BYTE* o) {
           PutPremultiplied(o, From16(p + 4), From16(p + 2), From16(p), From16(p + 6));
         });
       }},
      {&GUID_WICPixelFormat32bppCMYK,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         EachPixel<4>(in, out, w, [](const BYTE* p, BYTE* o) { PutCmyk(o, p[0], p[1], p[2], p[3]); });
       }},
      {&GUID_WICPixelFormat64bppCMYK,
       [](const BYTE* in, BYTE* out, UINT w, const std::vector<WICColor>&) {
         EachPixel<8>(in, out, w, [](const BYTE* p, BYTE* o) {
           PutCmyk(o, From16(p), From16(p + 2), From16(p + 4), From16(p + 6));
         });
       }},
      {&GUID_WICPixelFormat8bppIndexed, &Indexed<8>},
      {&GUID_WICPixelFormat4bppIndexed, &Indexed<4>},
      {&GUID_WICPixelFormat2bppIndexed, &Indexed<2>},
      {&GUID_WICPixelFormat1bppIndexed, &Indexed<1>},
      {&GUID_WICPixelFormat4bppGray, &LowGray<4>},
      {&GUID_WICPixelFormat2bppGray, &LowGray<2>},
      {&GUID_WICPixelFormatBlackWhite, &LowGray<1>},
  };
  for (const auto& entry : entries) {
    if (IsEqualGUID(format, *entry.format)) return entry.convert;
  }
  return nullptr;
}

// Tells Initialize when a format's pixels are palette indexes, so that the colours must be fetched
// from the source. The gray formats of the same depths aren't among them, as their values need no
// table.
bool IsIndexed(REFWICPixelFormatGUID format) {
  return IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed) || IsEqualGUID(format, GUID_WICPixelFormat4bppIndexed) ||
         IsEqualGUID(format, GUID_WICPixelFormat2bppIndexed) || IsEqualGUID(format, GUID_WICPixelFormat1bppIndexed);
}

// Converts any source format this platform knows to 32bppBGRA straight into
// the caller's buffer, pulling the rows from the source a batch at a time:
// no more of the picture is held than a batch in the source's format.
class FormatConverter final : public ComObject<IWICFormatConverter, IID_IWICBitmapSource, IID_IWICFormatConverter> {
 public:
  FormatConverter() { ++convertersCreated; }
  // Gives back the reference that Initialize took; a converter that was not initialised holds
  // none.
  ~FormatConverter() override {
    if (source_ != nullptr) source_->Release();
  }

  // Works in local variables and sets the members at the end, after the last step that can fail. A
  // failed call thus leaves the converter uninitialised, and Initialize can be called again. The
  // dither, palette and threshold arguments are ignored, as 32bppBGRA is the one target and needs
  // none of them.
  HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID target, WICBitmapDitherType,
                                       IWICPalette*, double, WICBitmapPaletteType) override {
    if (source == nullptr) return E_INVALIDARG;
    // A converter is bound to one source for life. Accepting a second would drop the reference
    // held on the first.
    if (source_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
    if (!IsEqualGUID(target, GUID_WICPixelFormat32bppBGRA)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    WICPixelFormatGUID format{};
    HRESULT hr = source->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;
    const RowConverter convert = ConverterFor(format);
    if (convert == nullptr || BitsPerPixel(format) == 0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    std::vector<WICColor> palette;
    if (IsIndexed(format)) {
      // The holder lives on the heap because it is reference counted and is passed to the source
      // as a COM object. It starts with the one reference that is released below.
      Palette* holder = new (std::nothrow) Palette;
      if (holder == nullptr) return E_OUTOFMEMORY;
      hr = source->CopyPalette(holder);
      // The colours are copied out while the holder is still alive, and the copy may throw, hence
      // NoThrow.
      if (SUCCEEDED(hr))
        hr = NoThrow([&] {
          palette = holder->Colors();
          return S_OK;
        });
      // Released before hr is looked at, so that the failure path gives up the holder as well.
      holder->Release();
      if (FAILED(hr)) return hr;
    }
    // Null unless the source is one of this platform's own frames and its codec can write BGRA
    // rows; CopyPixels picks its path by that.
    bgraRows_ = BgraRowSource(source);
    source_ = source;
    source_->AddRef();
    format_ = format;
    convert_ = convert;
    palette_ = std::move(palette);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CanConvert(REFWICPixelFormatGUID from, REFWICPixelFormatGUID to, BOOL* can) override {
    if (can == nullptr) return E_INVALIDARG;
    *can = ConverterFor(from) != nullptr && IsEqualGUID(to, GUID_WICPixelFormat32bppBGRA);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (source_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->GetSize(width, height);
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    // Before Initialize there is no output format yet, and the answer is the undefined format with
    // S_OK, unlike GetSize and GetResolution, which fail.
    if (format == nullptr) return E_INVALIDARG;
    *format = source_ != nullptr ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormatUndefined;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    if (source_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->GetResolution(x, y);
  }
  // The output is 32bppBGRA, which has no palette, even when the source is indexed.
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_WRONGSTATE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    if (source_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    UINT width = 0;
    UINT height = 0;
    HRESULT hr = source_->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    WICRect r{};
    // Checked against 32 bits a pixel, as stride and buffer describe the output, not the source's
    // format. Past this point the rectangle is non-empty and inside the image.
    hr = CheckCopyRequest(width, height, 32, rect, stride, bufferSize, buffer, r);
    if (FAILED(hr)) return hr;
    // The codec writes whole rows, so this path needs the rectangle to span the full width; any
    // run of rows will do. They land in the caller's buffer without a scratch copy or a second
    // pass. Narrower rectangles take the route through the source's own format below.
    if (bgraRows_ != nullptr && r.X == 0 && static_cast<UINT>(r.Width) == width) {
      return NoThrow(
          [&] { return bgraRows_->ReadBgraRows(static_cast<UINT>(r.Y), static_cast<UINT>(r.Height), buffer, stride); });
    }
    const UINT bits = BitsPerPixel(format_);
    // Bytes of the rectangle's part of a source row. For formats below 8 bits, a frame's
    // CopyPixels shifts the part so that its first pixel starts at the top bit of byte 0, which
    // lets convert_ count from pixel 0 whatever r.X is.
    const UINT rowBytes = static_cast<UINT>((static_cast<std::uint64_t>(r.Width) * bits + 7) / 8);
    // At 1000 pixels of 24 bits, rowBytes is 3000 and a batch is 65536 / 3000 = 21 rows. A row
    // longer than the batch size would give 0 and is raised to 1; a low rectangle caps the batch
    // at its height. The divisor isn't zero, since the width is at least 1 and Initialize refused
    // formats of 0 bits.
    const UINT batchRows = std::clamp<UINT>(kBatchBytes / rowBytes, 1, static_cast<UINT>(r.Height));
    std::unique_ptr<BYTE[]> rows(new (std::nothrow) BYTE[static_cast<std::size_t>(rowBytes) * batchRows]);
    if (!rows) return E_OUTOFMEMORY;
    for (INT y = 0; y < r.Height; y += static_cast<INT>(batchRows)) {
      // The last batch may be shorter: 50 rows in batches of 21 go as 21, 21 and 8.
      const INT count = std::min(static_cast<INT>(batchRows), r.Height - y);
      const WICRect batch{r.X, r.Y + y, r.Width, count};
      // Batches run from top to bottom, because a codec that decodes front to back starts over
      // when asked for a row behind it. Rows are packed here without padding, so the stride is
      // rowBytes. An error midway leaves the rows converted so far in the caller's buffer.
      hr = source_->CopyPixels(&batch, rowBytes, rowBytes * static_cast<UINT>(count), rows.get());
      if (FAILED(hr)) return hr;
      for (INT i = 0; i < count; ++i) {
        // Scratch rows are indexed within the batch, output rows within the rectangle, hence i for
        // one and y + i for the other. Padding between the output rows isn't written.
        convert_(rows.get() + static_cast<std::size_t>(i) * rowBytes, buffer + static_cast<std::size_t>(y + i) * stride,
                 static_cast<UINT>(r.Width), palette_);
      }
    }
    return S_OK;
  }

 private:
  // Source rows per request: about 64 KiB of them.
  static constexpr UINT kBatchBytes = 64 * 1024;

  // A counted reference, taken in Initialize; null marks the converter as not initialised.
  IWICBitmapSource* source_ = nullptr;
  std::shared_ptr<FrameSource> bgraRows_;  // the frame's codec, where it writes 32bppBGRA rows (bgra_rows.h)
  WICPixelFormatGUID format_{};
  RowConverter convert_ = nullptr;
  std::vector<WICColor> palette_;
};

// A file whose header its codec has read; its one frame is made on request.
class Decoder final : public ComObject<IWICBitmapDecoder, IID_IWICBitmapDecoder> {
 public:
  explicit Decoder(std::shared_ptr<FrameSource> source) : source_(std::move(source)) {}

  HRESULT STDMETHODCALLTYPE QueryCapability(IStream*, DWORD*) override { return E_NOTIMPL; }
  // The factory makes decoders with their source already opened, so there is nothing left to
  // initialise.
  HRESULT STDMETHODCALLTYPE Initialize(IStream*, WICDecodeOptions) override { return WINCODEC_ERR_WRONGSTATE; }
  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_WRONGSTATE; }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT*) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = source_->Info().frameCount;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    // An index beyond the file's count is a missing frame; a later frame that does exist gets a
    // different error below.
    if (index >= source_->Info().frameCount) return WINCODEC_ERR_FRAMEMISSING;
    // Only the first frame is decoded; this platform never needs more.
    if (index != 0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    // Each call makes a new Frame, but they share the one source, so a picture that a codec has
    // decoded whole isn't decoded again for a second frame object.
    auto* made = new (std::nothrow) Frame(source_);
    if (made == nullptr) return E_OUTOFMEMORY;
    *frame = made;
    return S_OK;
  }

 private:
  std::shared_ptr<FrameSource> source_;
};

// Reads the rest of a stream from its current position, into a buffer
// sized once where the stream tells how much is left.
HRESULT ReadAll(IStream* stream, std::vector<BYTE>& bytes) {
  // The largest 32-bit signed value, which also keeps every size here within ULONG for Read.
  constexpr std::size_t kLimit = 0x7FFFFFFF;
  STATSTG stat{};
  ULARGE_INTEGER position{};
  // The size serves as a hint for the reservation; when a call fails, the loop below grows the
  // buffer by itself. Seeking by zero reads the position without moving it. The order of the
  // conditions matters: the position must be known to lie within the size before the unsigned
  // subtraction, which would otherwise wrap.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
      SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position)) &&
      stat.cbSize.QuadPart >= position.QuadPart && stat.cbSize.QuadPart - position.QuadPart <= kLimit) {
    // One byte more, so that the read that finds the end needs no growth.
    bytes.reserve(static_cast<std::size_t>(stat.cbSize.QuadPart - position.QuadPart) + 1);
  }
  constexpr ULONG kBlock = 65536;
  for (;;) {
    const std::size_t at = bytes.size();
    // Reached again after a full read, which means there may be more. Stops before the buffer
    // could grow past the limit.
    if (at + kBlock > kLimit) return WINCODEC_ERR_STREAMREAD;
    // Takes the whole reservation at once if it is larger than a block. With 200000 bytes left, at
    // least 200001 are reserved and asked for; 200000 arrive, fewer than wanted, and a single read
    // has found the end.
    bytes.resize(std::max(at + kBlock, bytes.capacity()));
    const ULONG want = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, kLimit - at));
    ULONG got = 0;
    const HRESULT hr = stream->Read(bytes.data() + at, want, &got);
    // A stream that claims more than was asked for is treated as failed; its count would otherwise
    // stretch the buffer over bytes it did not deliver.
    if (FAILED(hr) || got > want) return WINCODEC_ERR_STREAMREAD;
    // Cuts off the part of the buffer that the read left unfilled, so that size() is the number of
    // bytes read.
    bytes.resize(at + got);
    if (got < want) return S_OK;
  }
}

// A memory stream's bytes are read where they are, with a reference on the
// stream; any other stream is read into a copy.
HRESULT TakeBytes(IStream* stream, EncodedBytes& bytes) {
  if (MemoryStreamBytes(stream, &bytes.data, &bytes.size)) {
    // The reference keeps the stream, and so its memory, alive for as long as a source uses the
    // bytes; the deleter gives it back. It is taken before the shared_ptr is built, because a
    // shared_ptr that fails to allocate runs the deleter on the way out.
    stream->AddRef();
    bytes.owner = std::shared_ptr<const void>(stream, [](IStream* held) { held->Release(); });
    return S_OK;
  }
  auto copy = std::make_shared<std::vector<BYTE>>();
  const HRESULT hr = ReadAll(stream, *copy);
  if (FAILED(hr)) return hr;
  // The address is taken after reading, as growth during ReadAll may move the buffer. Moving the
  // shared_ptr below leaves the vector where it is, so the pointer stays valid.
  bytes.data = copy->data();
  bytes.size = copy->size();
  bytes.owner = std::move(copy);
  return S_OK;
}

// The entry point for callers: it makes decoders from streams, palettes and format converters. The
// other creation methods clear their out pointer and return E_NOTIMPL through NotHere.
class ImagingFactory final : public ComObject<IWICImagingFactory, IID_IWICImagingFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR, const GUID*, DWORD, WICDecodeOptions,
                                                      IWICBitmapDecoder** decoder) override {
    return NotHere(decoder);
  }
  HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IStream* stream, const GUID*, WICDecodeOptions,
                                                    IWICBitmapDecoder** decoder) override {
    if (decoder == nullptr || stream == nullptr) return E_INVALIDARG;
    *decoder = nullptr;
    // Reading the stream and opening the codec both allocate with throwing new, which NoThrow
    // turns into an HRESULT. The out pointer was cleared first, so it stays null on failure.
    return NoThrow([&] { return DecoderFor(stream, decoder); });
  }

  HRESULT STDMETHODCALLTYPE CreateDecoderFromFileHandle(ULONG_PTR, const GUID*, WICDecodeOptions,
                                                        IWICBitmapDecoder** decoder) override {
    return NotHere(decoder);
  }
  HRESULT STDMETHODCALLTYPE CreateComponentInfo(REFCLSID, IWICComponentInfo** info) override { return NotHere(info); }
  HRESULT STDMETHODCALLTYPE CreateDecoder(REFGUID, const GUID*, IWICBitmapDecoder** decoder) override {
    return NotHere(decoder);
  }
  HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID, const GUID*, IWICBitmapEncoder** encoder) override {
    return NotHere(encoder);
  }
  HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** palette) override {
    if (palette == nullptr) return E_INVALIDARG;
    *palette = new (std::nothrow) Palette;
    return *palette != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) override {
    if (converter == nullptr) return E_INVALIDARG;
    *converter = new (std::nothrow) FormatConverter;
    return *converter != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapScaler(IWICBitmapScaler** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateBitmapClipper(IWICBitmapClipper** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateColorContext(IWICColorContext** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateColorTransformer(IWICColorTransform** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateBitmap(UINT, UINT, REFWICPixelFormatGUID, WICBitmapCreateCacheOption,
                                         IWICBitmap** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource*, WICBitmapCreateCacheOption,
                                                   IWICBitmap** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromSourceRect(IWICBitmapSource*, UINT, UINT, UINT, UINT,
                                                       IWICBitmap** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT, UINT, REFWICPixelFormatGUID, UINT, UINT, BYTE*,
                                                   IWICBitmap** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromHBITMAP(HBITMAP, HPALETTE, WICBitmapAlphaChannelOption,
                                                    IWICBitmap** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromHICON(HICON, IWICBitmap** out) override { return NotHere(out); }
  HRESULT STDMETHODCALLTYPE CreateComponentEnumerator(DWORD, DWORD, IEnumUnknown** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder*,
                                                                 IWICFastMetadataEncoder** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode*,
                                                                     IWICFastMetadataEncoder** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateQueryWriter(REFGUID, const GUID*, IWICMetadataQueryWriter** out) override {
    return NotHere(out);
  }
  HRESULT STDMETHODCALLTYPE CreateQueryWriterFromReader(IWICMetadataQueryReader*, const GUID*,
                                                        IWICMetadataQueryWriter** out) override {
    return NotHere(out);
  }

 private:
  // The codec is chosen by the first bytes, never by a name; it reads the
  // file's header now, and its pixels once they are copied.
  static HRESULT DecoderFor(IStream* stream, IWICBitmapDecoder** decoder) {
    // Filled with the bytes and whatever keeps them alive; if no codec matches, leaving this
    // function lets go of them.
    EncodedBytes bytes;
    const HRESULT read = TakeBytes(stream, bytes);
    if (FAILED(read)) return read;
    struct Codec {
      bool (*matches)(const BYTE*, std::size_t);
      OpenFunction open;
    };
    // PNG is opened directly, while the others go through functions that load a module. Since a
    // signature is tested before open is called, a module is loaded when a file of its kind turns
    // up and not earlier.
    static const Codec codecs[] = {{IsPng, OpenPng},
                                   {IsJpeg, OpenJpegModule},
                                   {IsGif, OpenGifModule},
                                   {IsTiff, OpenTiffModule},
                                   {IsWebp, OpenWebpModule}};
    for (const Codec& codec : codecs) {
      if (!codec.matches(bytes.data, bytes.size)) continue;
      std::unique_ptr<FrameSource> source;
      // The bytes are moved into the codec, so the loop can't go on after this: the first matching
      // signature decides, and its failure is returned without trying the rest.
      const HRESULT opened = codec.open(std::move(bytes), source);
      if (FAILED(opened)) return opened;
      // The unique_ptr becomes the shared_ptr that the decoder and its frames hold in common.
      auto* made = new (std::nothrow) Decoder(std::move(source));
      if (made == nullptr) return E_OUTOFMEMORY;
      *decoder = made;
      return S_OK;
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
  }

  // What this platform does not offer.
  template <typename T>
  static HRESULT NotHere(T** out) {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace

// The caller owns the one reference the new object starts with; null means out of memory.
IWICImagingFactory* NewImagingFactory() { return new (std::nothrow) ImagingFactory; }

std::shared_ptr<FrameSource> BgraRowSource(IWICBitmapSource* source) {
  // The cast recognises this platform's own Frame behind the interface. Another implementation of
  // IWICBitmapSource, a FormatConverter included, gives null, and the converter then reads it
  // through CopyPixels.
  const auto* frame = dynamic_cast<const Frame*>(source);
  if (frame == nullptr || !frame->Source()->HasBgraRows()) return nullptr;
  return frame->Source();
}

}  // namespace platform::wic

// Exported with C linkage, so the name can be found without C++ mangling. The figure is a running
// total for the process, not the number of converters now alive.
EXTERN_C long PlatformFormatConvertersCreated() { return platform::wic::convertersCreated.load(); }
