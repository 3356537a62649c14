// PNG through libspng. The frame reports the format Windows' PNG codec
// reports for the file, and non-interlaced rows are decoded as they are asked
// for, straight into the caller's buffer.
#include <spng.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frame_source.h"

namespace platform::wic {
namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

// What libspng is asked for, and what each row then needs to be in the
// reported format; and what it is asked for to write 32bppBGRA rows: RGB8
// (widened through a row of scratch) or RGBA8 (red and blue swapped in
// place), 0 for none. libspng takes a 16-bit sample's high byte for 8 bits,
// as the converter does.
enum class RowFix { kNone, kSwapRedBlue };
struct Layout {
  const GUID* format;
  int spngFormat;
  RowFix fix;
  int bgraFormat;
};

// The reported format, as Windows' codec chooses it: 8-bit colour as BGR(A),
// 16-bit colour as 48bppRGB or 64bppRGBA, grey and palettes at their own
// depth, grey with a transparent shade as a palette, grey with alpha as
// colour (WIC has no grey-alpha format), transparency of colour as alpha.
// libspng's own layout (SPNG_FMT_PNG) has 16-bit samples in memory order,
// as WIC's formats have them.
Layout LayoutFor(const spng_ihdr& ihdr, bool hasTrns) {
  const bool deep = ihdr.bit_depth == 16;
  static const GUID* const kIndexed[] = {nullptr,
                                         &GUID_WICPixelFormat1bppIndexed,
                                         &GUID_WICPixelFormat2bppIndexed,
                                         nullptr,
                                         &GUID_WICPixelFormat4bppIndexed,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         &GUID_WICPixelFormat8bppIndexed};
  static const GUID* const kGray[] = {nullptr,
                                      &GUID_WICPixelFormatBlackWhite,
                                      &GUID_WICPixelFormat2bppGray,
                                      nullptr,
                                      &GUID_WICPixelFormat4bppGray,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      &GUID_WICPixelFormat8bppGray};
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED:
      return {kIndexed[ihdr.bit_depth], SPNG_FMT_PNG, RowFix::kNone, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (deep && !hasTrns) return {&GUID_WICPixelFormat16bppGray, SPNG_FMT_PNG, RowFix::kNone, SPNG_FMT_RGBA8};
      if (!deep) return {hasTrns ? kIndexed[ihdr.bit_depth] : kGray[ihdr.bit_depth], SPNG_FMT_PNG, RowFix::kNone, 0};
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (deep && !hasTrns) return {&GUID_WICPixelFormat48bppRGB, SPNG_FMT_PNG, RowFix::kNone, SPNG_FMT_RGBA8};
      if (!deep && !hasTrns) {
        return {&GUID_WICPixelFormat24bppBGR, SPNG_FMT_RGB8, RowFix::kSwapRedBlue, SPNG_FMT_RGB8};
      }
      break;
    default:
      break;
  }
  if (deep) return {&GUID_WICPixelFormat64bppRGBA, SPNG_FMT_RGBA16, RowFix::kNone, SPNG_FMT_RGBA8};
  return {&GUID_WICPixelFormat32bppBGRA, SPNG_FMT_RGBA8, RowFix::kSwapRedBlue, SPNG_FMT_RGBA8};
}

// A row-by-row decode under way, and the row it decodes next.
struct RowDecode {
  SpngContext ctx;
  UINT next = 0;
};

class PngSource final : public WholeFrameSource {
 public:
  using WholeFrameSource::WholeFrameSource;

  HRESULT Open() {
    SpngContext ctx = NewContext();
    if (!ctx) return E_OUTOFMEMORY;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return WINCODEC_ERR_BADHEADER;
    spng_trns trns{};
    const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
    layout_ = LayoutFor(ihdr, hasTrns);
    interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    info_.width = ihdr.width;
    info_.height = ihdr.height;
    info_.format = *layout_.format;
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
      spng_plte plte{};
      if (spng_get_plte(ctx.get(), &plte) != 0) return WINCODEC_ERR_BADHEADER;
      info_.palette.resize(plte.n_entries);
      for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
        const WICColor alpha = hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 0xFF;
        info_.palette[i] =
            (alpha << 24) | (plte.entries[i].red << 16) | (plte.entries[i].green << 8) | plte.entries[i].blue;
      }
    } else if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && hasTrns && ihdr.bit_depth < 16) {
      // Every shade the depth has, the transparent one with alpha 0.
      const unsigned shades = 1u << ihdr.bit_depth;
      info_.palette.resize(shades);
      for (unsigned v = 0; v < shades; ++v) {
        const WICColor g = v * 255 / (shades - 1);
        info_.palette[v] = (v == trns.gray ? 0u : 0xFF000000u) | (g << 16) | (g << 8) | g;
      }
    }
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx.get(), layout_.spngFormat, &size) != 0 ||
        size != RowBytes() * static_cast<std::size_t>(info_.height)) {
      return WINCODEC_ERR_BADHEADER;
    }
    return S_OK;
  }

  HRESULT ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) override {
    // Interlaced rows come pass by pass: those are decoded whole.
    if (interlaced_) return WholeFrameSource::ReadRows(first, count, out, stride);
    return ReadEach(frameRows_, layout_.spngFormat, RowBytes(), first, count, [&](UINT i) {
      BYTE* row = out + i * stride;
      const HRESULT hr = DecodeRow(frameRows_, row, RowBytes());
      if (SUCCEEDED(hr)) Fix(row);
      return hr;
    });
  }

  // Colour, and 16-bit grey: RGBA rows are decoded where they go and turned
  // to BGRA there; RGB rows go through one row of scratch on their way. A
  // decode of its own, so that a caller asking for rows in both forms by
  // turns starts neither over.
  bool HasBgraRows() const override { return !interlaced_ && layout_.bgraFormat != 0; }
  HRESULT ReadBgraRows(UINT first, UINT count, BYTE* out, std::size_t stride) override {
    const bool widen = layout_.bgraFormat == SPNG_FMT_RGB8;
    const std::size_t rowBytes = static_cast<std::size_t>(info_.width) * (widen ? 3 : 4);
    if (widen && scratch_.size() < rowBytes) scratch_.resize(rowBytes);
    return ReadEach(bgraRows_, layout_.bgraFormat, rowBytes, first, count, [&](UINT i) {
      BYTE* row = out + i * stride;
      if (!widen) {
        const HRESULT hr = DecodeRow(bgraRows_, row, rowBytes);
        if (SUCCEEDED(hr)) SwapRedBlue(row, info_.width, 4);
        return hr;
      }
      const HRESULT hr = DecodeRow(bgraRows_, scratch_.data(), rowBytes);
      if (SUCCEEDED(hr)) Rgb24ToBgra(scratch_.data(), row, info_.width);
      return hr;
    });
  }

 protected:
  HRESULT DecodeWhole(BYTE* pixels) override {
    SpngContext ctx = NewContext();
    if (!ctx) return E_OUTOFMEMORY;
    const std::size_t size = RowBytes() * static_cast<std::size_t>(info_.height);
    // libspng ORs the pixels of an interlaced picture below 8 bits a pixel
    // into the bytes already there.
    std::memset(pixels, 0, size);
    if (spng_decode_image(ctx.get(), pixels, size, layout_.spngFormat, DecodeFlags(layout_.spngFormat)) != 0) {
      return WINCODEC_ERR_BADIMAGE;
    }
    for (UINT y = 0; y < info_.height; ++y) Fix(pixels + y * RowBytes());
    return S_OK;
  }

 private:
  SpngContext NewContext() const {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) return ctx;
    // The limits libpng's own defaults set; WIC's codec reports any size.
    spng_set_image_limits(ctx.get(), 1000000, 1000000);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    // A wrong checksum refuses the picture in a critical chunk and drops the
    // chunk when it is an ancillary one, as libpng's defaults have it.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (spng_set_png_buffer(ctx.get(), Data(), Size()) != 0) ctx.reset();
    return ctx;
  }

  // Transparency becomes alpha in the formats that have it; the file's own
  // layouts keep it in the palette.
  static int DecodeFlags(int spngFormat) {
    return spngFormat == SPNG_FMT_RGBA8 || spngFormat == SPNG_FMT_RGBA16 ? SPNG_DECODE_TRNS : 0;
  }

  HRESULT StartRows(RowDecode& rows, int spngFormat) const {
    rows.ctx = NewContext();
    rows.next = 0;
    if (!rows.ctx) return E_OUTOFMEMORY;
    if (spng_decode_image(rows.ctx.get(), nullptr, 0, spngFormat, DecodeFlags(spngFormat) | SPNG_DECODE_PROGRESSIVE) !=
        0) {
      rows.ctx.reset();
      return WINCODEC_ERR_BADIMAGE;
    }
    return S_OK;
  }

  // Rows first to first + count - 1 of a row-by-row decode in spngFormat,
  // rowBytes each, each handed to eachRow(i) to decode with DecodeRow; a
  // row behind the decode starts it over, rows before first are decoded
  // into scratch and dropped.
  template <typename EachRow>
  HRESULT ReadEach(RowDecode& rows, int spngFormat, std::size_t rowBytes, UINT first, UINT count, EachRow eachRow) {
    if (!rows.ctx || first < rows.next) {
      HRESULT hr = StartRows(rows, spngFormat);
      if (FAILED(hr)) return hr;
    }
    if (rows.next < first && scratch_.size() < rowBytes) scratch_.resize(rowBytes);
    while (rows.next < first) {
      const HRESULT hr = DecodeRow(rows, scratch_.data(), rowBytes);
      if (FAILED(hr)) return hr;
    }
    for (UINT i = 0; i < count; ++i) {
      const HRESULT hr = eachRow(i);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The next row, as libspng gives it.
  static HRESULT DecodeRow(RowDecode& rows, BYTE* row, std::size_t rowBytes) {
    const int rc = spng_decode_row(rows.ctx.get(), row, rowBytes);
    if (rc != 0 && rc != SPNG_EOI) {
      rows.ctx.reset();  // a later request starts over, and fails the same way
      return WINCODEC_ERR_BADIMAGE;
    }
    ++rows.next;
    return S_OK;
  }

  void Fix(BYTE* row) const {
    if (layout_.fix == RowFix::kSwapRedBlue) SwapRedBlue(row, info_.width, layout_.spngFormat == SPNG_FMT_RGB8 ? 3 : 4);
  }

  Layout layout_{};
  bool interlaced_ = false;
  RowDecode frameRows_;  // in the frame's own format
  RowDecode bgraRows_;   // for ReadBgraRows
  std::vector<BYTE> scratch_;
};

}  // namespace

bool IsPng(const BYTE* data, std::size_t size) {
  static const BYTE signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, signature, 8) == 0;
}

HRESULT OpenPng(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenSource<PngSource>(std::move(bytes), source);
}

}  // namespace platform::wic
