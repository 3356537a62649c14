// PNG through libspng.
#include <spng.h>

#include <cstring>
#include <memory>

#include "decoded_image.h"

namespace platform::wic {
namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

HRESULT DecodeInto(spng_ctx* ctx, DecodedImage& image, int format, UINT rowBytes, int flags) {
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx, format, &size) != 0) return WINCODEC_ERR_BADIMAGE;
  if (size != static_cast<std::size_t>(rowBytes) * image.height) return WINCODEC_ERR_BADIMAGE;
  if (!AllocatePixels(image, rowBytes)) return E_OUTOFMEMORY;
  return spng_decode_image(ctx, image.pixels.data(), size, format, flags) == 0 ? S_OK : WINCODEC_ERR_BADIMAGE;
}

}  // namespace

bool IsPng(const BYTE* data, std::size_t size) {
  static const BYTE signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, signature, 8) == 0;
}

HRESULT DecodePng(const BYTE* data, std::size_t size, DecodedImage& image) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return E_OUTOFMEMORY;
  spng_set_image_limits(ctx.get(), 0xFFFFFF, 0xFFFFFF);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_buffer(ctx.get(), data, size) != 0) return WINCODEC_ERR_BADHEADER;

  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return WINCODEC_ERR_BADHEADER;
  if (!WithinPixelLimit(ihdr.width, ihdr.height)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  image.width = ihdr.width;
  image.height = ihdr.height;

  spng_trns trns{};
  const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
  const UINT w = image.width;
  const bool deep = ihdr.bit_depth == 16;

  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && ihdr.bit_depth == 8) {
    spng_plte plte{};
    if (spng_get_plte(ctx.get(), &plte) != 0) return WINCODEC_ERR_BADIMAGE;
    image.format = GUID_WICPixelFormat8bppIndexed;
    image.palette.resize(plte.n_entries);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      const BYTE alpha = hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 0xFF;
      image.palette[i] = (static_cast<WICColor>(alpha) << 24) | (plte.entries[i].red << 16) |
                         (plte.entries[i].green << 8) | plte.entries[i].blue;
    }
    return DecodeInto(ctx.get(), image, SPNG_FMT_PNG, w, 0);
  }
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && !hasTrns) {
    if (!deep) {
      image.format = GUID_WICPixelFormat8bppGray;
      return DecodeInto(ctx.get(), image, SPNG_FMT_G8, w, 0);
    }
    image.format = GUID_WICPixelFormat16bppGray;
    const HRESULT hr = DecodeInto(ctx.get(), image, SPNG_FMT_PNG, w * 2, 0);
    // The file's samples are big-endian; WIC's are in memory order.
    for (std::size_t i = 0; SUCCEEDED(hr) && i + 1 < image.pixels.size(); i += 2) {
      std::swap(image.pixels[i], image.pixels[i + 1]);
    }
    return hr;
  }
  if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !hasTrns && !deep) {
    image.format = GUID_WICPixelFormat24bppRGB;
    return DecodeInto(ctx.get(), image, SPNG_FMT_RGB8, w * 3, 0);
  }
  if (deep) {
    image.format = GUID_WICPixelFormat64bppRGBA;
    return DecodeInto(ctx.get(), image, SPNG_FMT_RGBA16, w * 8, SPNG_DECODE_TRNS);
  }
  image.format = GUID_WICPixelFormat32bppRGBA;
  return DecodeInto(ctx.get(), image, SPNG_FMT_RGBA8, w * 4, SPNG_DECODE_TRNS);
}

}  // namespace platform::wic
