/*
 * Makes the benchmarks' input in memory: synthetic pixels, PNGs of them, and documents that carry
 * such an image as Base64 text. RGBA rows from the pixel generator pass through one of two thin
 * wrappers into a shared encoder, which differs between them only in whether alpha is kept. The
 * PNG bytes can then be embedded in a document, with filler elements before and after the preview.
 */
#include "bench_documents.h"

#include "image.h"
#include "support/base64_text.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <objbase.h>
#endif

namespace bench {

std::vector<std::uint8_t> MakeRgba(std::uint32_t width, std::uint32_t height, Picture picture) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  // The seed restarts on each call, so the same arguments give the same picture and timings
  // compare like with like.
  std::uint32_t seed = 12345;
  auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      if (picture == Picture::kNoise) {
        for (int c = 0; c < 4; ++c) p[c] = random();
      } else if (picture == Picture::kPhoto) {
        // Soft gradients with a little grain in every channel, opaque.
        const int grain = (random() & 3) - 2;
        // x * 200 / width stays below 200 and grain runs from -2 to 1, so red lands between 28 and
        // 230.
        p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 200 / width) + 30 + grain, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 180 / height) + 40 + grain, 0, 255));
        p[2] = static_cast<std::uint8_t>(
            std::clamp(static_cast<int>((x + y) * 100 / (width + height)) + 90 - grain, 0, 255));
        p[3] = 255;
      } else {
        p[0] = static_cast<std::uint8_t>(x * 255 / width);
        p[1] = static_cast<std::uint8_t>(y * 255 / height);
        // A checkerboard of 16-pixel squares: x 20, y 5 gives 1 ^ 0, so 200; x 20, y 20 gives 1 ^
        // 1, so 60.
        p[2] = static_cast<std::uint8_t>(((x / 16) ^ (y / 16)) & 1 ? 200 : 60);
        p[3] = static_cast<std::uint8_t>(x < width / 8 ? 128 : 255);
      }
    }
  }
  return rgba;
}

namespace {

// The thumbnailer's PNG writer with the library's own compression, as the
// pictures documents carry are written.
std::string Encode(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height, bool alpha) {
#ifdef _WIN32
  // The pictures are made before any benchmark has set COM up on this
  // thread; the thread keeps it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
  std::vector<std::uint8_t> bgra(rgba);
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  plyx::tool::PngSettings settings;
  settings.alpha = alpha;
  settings.quick = false;
  std::vector<std::uint8_t> png;
  std::string error;
  const plyx::tool::PixelView pixels{width, height, static_cast<std::size_t>(width) * 4, bgra.data()};
  if (!plyx::tool::EncodePng(pixels, settings, png, error)) throw std::runtime_error("benchmark PNG: " + error);
  return std::string(png.begin(), png.end());
}

}  // namespace

std::string EncodePng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return Encode(rgba, width, height, true);
}

std::string EncodeRgbPng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return Encode(rgba, width, height, false);
}

std::string MakeDocument(const std::string& image, std::size_t before, std::size_t size) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plyx version=\"6\">\n";
  std::size_t n = 0;
  // Adds whole elements only, so the preview may start a little past before; with 0 it follows the
  // root tag directly.
  while (doc.size() < before) {
    doc += "  <shape id=\"" + std::to_string(n++) + "\" kind=\"path\" d=\"M 10 10 L 20 20 C 30 30 40 40 50 50\"/>\n";
  }
  doc += "  <preview data=\"" + test::Base64(image) + "\"/>\n";
  while (doc.size() + 8 < size) doc += "  <shape id=\"" + std::to_string(n++) + "\" kind=\"dot\"/>\n";
  // The loop above counts these 8 closing bytes in advance: for size 1024 it stops at 1016 or
  // more, so the result is not shorter than asked.
  return doc + "</plyx>\n";
}

}  // namespace bench
