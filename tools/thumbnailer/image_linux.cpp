// Scaling with pixman, PNG writing with libspng.
#include <pixman.h>
#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "image.h"

namespace plyx::tool {
namespace {

struct PixmanUnref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanUnref>;

constexpr int kCompressionLevel = 3;

}  // namespace

bool ScalePremultiplied(const PixelView& image, const PixelView& scaled, std::string& error) {
  // pixman's a8r8g8b8 is premultiplied BGRA in memory on this byte order;
  // it reads the pixels where they are.
  const std::uint32_t width = scaled.width;
  const std::uint32_t height = scaled.height;
  PixmanImage from(pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(image.width),
                                            static_cast<int>(image.height), reinterpret_cast<std::uint32_t*>(image.bgra),
                                            static_cast<int>(image.stride)));
  PixmanImage to(pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(width), static_cast<int>(height),
                                          reinterpret_cast<std::uint32_t*>(scaled.bgra),
                                          static_cast<int>(scaled.stride)));
  if (!from || !to) {
    error = "out of memory while scaling";
    return false;
  }
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(from.get(), &transform);
  // Box reconstruction sampled with a box of the scale: each output pixel
  // averages the area of input it covers.
  int count = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 2, 2);
  if (params == nullptr) {
    error = "out of memory while scaling";
    return false;
  }
  pixman_image_set_filter(from.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  std::free(params);
  pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0, static_cast<int>(width),
                           static_cast<int>(height));
  return true;
}

bool EncodePng(const PixelView& pixels, std::vector<std::uint8_t>& png, std::string& error) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) {
    error = "out of memory";
    return false;
  }
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // A thumbnail is written once and read soon: a quick compression level
  // costs a few per cent of size and saves most of the encoding time.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
  spng_ihdr ihdr{};
  ihdr.width = pixels.width;
  ihdr.height = pixels.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx.get(), &ihdr);
  // Row by row, each turned to RGBA on the way: no copy of the picture.
  int rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(pixels.width) * 4);
  for (std::uint32_t y = 0; rc == 0 && y < pixels.height; ++y) {
    const std::uint8_t* from = pixels.Row(y);
    for (std::size_t i = 0; i < row.size(); i += 4) {
      row[i] = from[i + 2];
      row[i + 1] = from[i + 1];
      row[i + 2] = from[i];
      row[i + 3] = from[i + 3];
    }
    rc = spng_encode_row(ctx.get(), row.data(), row.size());
    if (rc == SPNG_EOI) rc = 0;
  }
  std::size_t length = 0;
  void* encoded = rc == 0 ? spng_get_png_buffer(ctx.get(), &length, &rc) : nullptr;
  if (encoded == nullptr) {
    error = std::string("cannot encode PNG: ") + spng_strerror(rc);
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(encoded);
  png.assign(bytes, bytes + length);
  std::free(encoded);
  return true;
}

}  // namespace plyx::tool
