// PNG encoding for the benchmarks' pictures, natively: libspng.
#include <spng.h>

#include <cstdlib>
#include <stdexcept>

#include "bench_documents.h"

namespace bench {

namespace {

// Expects pixels already packed as colorType says, 4 bytes each with alpha or 3 without, since
// SPNG_FMT_PNG takes them in the header's own layout.
std::string Encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                   std::uint8_t colorType) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = colorType;
  spng_set_ihdr(ctx, &ihdr);
  int error = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  // The buffer passes to the caller here, so it outlives the context and has to be released with
  // free.
  void* png = error == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
  // Freed before the check, so the context doesn't leak when the throw is taken.
  spng_ctx_free(ctx);
  if (png == nullptr) throw std::runtime_error("cannot encode the benchmark PNG");
  std::string out(static_cast<const char*>(png), length);
  std::free(png);
  return out;
}

}  // namespace

std::string EncodePng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return Encode(rgba, width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
}

std::string EncodeRgbPng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb;
  // Three of every four bytes remain: a 64x48 picture shrinks from 12288 to 9216.
  rgb.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return Encode(rgb, width, height, SPNG_COLOR_TYPE_TRUECOLOR);
}

}  // namespace bench
