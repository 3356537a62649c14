// The thumbnail PNG writer, read back with libspng: the same pixels, alpha
// or not, and the same text, whichever way it writes a picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image.h"

#ifndef _WIN32
#include <spng.h>
#endif

namespace {

using plyx::tool::Image;
using plyx::tool::PngSettings;

#ifndef _WIN32
// The defaults mark a failed decode: width and height stay 0 and colorType stays -1 unless the
// whole image decodes, so a comparison with a real size fails.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int colorType = -1;
  std::vector<std::uint8_t> rgba;
  std::vector<std::pair<std::string, std::string>> text;
};

// Reads the header first, then sizes the buffer for 8-bit RGBA whatever colour type the file has,
// so RGB and RGBA files compare in one layout. An RGB file comes back with alpha 255. Errors are
// not reported; they show as the defaults left in the result.
Decoded Decode(const std::vector<std::uint8_t>& png) {
  Decoded out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  size_t size = 0;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    out.rgba.resize(size);
    if (spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
      out.width = ihdr.width;
      out.height = ihdr.height;
      out.colorType = ihdr.color_type;
    }
    std::uint32_t count = 0;
    // Asked twice: with a null array for the count alone, then with room for that many chunks.
    if (spng_get_text(ctx, nullptr, &count) == 0) {
      std::vector<spng_text> chunks(count);
      spng_get_text(ctx, chunks.data(), &count);
      // Copied here because the text belongs to the context, which is freed below.
      for (const spng_text& chunk : chunks) out.text.emplace_back(chunk.keyword, std::string(chunk.text, chunk.length));
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// BGRA noise: any colour under any alpha, or opaque.
Image Noise(std::uint32_t width, std::uint32_t height, bool opaque) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  // Seeded from the size alone, so each size gives the same noise on every run: 256 x 192 starts
  // from 8128.
  std::uint32_t state = width * 31 + height;
  for (std::size_t i = 0; i < image.bgra.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Every fourth byte is alpha. The state advances for it even when 255 is stored instead, so
    // the colours are the same with opaque set or not.
    image.bgra[i] = static_cast<std::uint8_t>(opaque && i % 4 == 3 ? 255 : (state >> 16) & 0xFF);
  }
  return image;
}
#endif

TEST(PngWriter, WritesThePixelsAndTextItIsGiven) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build writes with the imaging component's encoder";
#else
  struct Row {
    std::uint32_t width, height;
    bool alpha, quick;
  };
  // A 37-pixel RGB row is 111 bytes, not a multiple of 4. The 1024 x 1024 picture has 4194304
  // bytes of RGBA pixels.
  const Row rows[] = {
      {256, 192, true, true},    // a thumbnail
      {37, 23, false, true},     // RGB, an odd width
      {1, 1, true, true},        // one pixel
      {1024, 1024, true, true},  // just over what is deflated whole
      {61, 47, true, false},     // the library's own choices
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + (row.alpha ? " RGBA" : " RGB") +
                 (row.quick ? " quick" : ""));
    // Without alpha the noise has to be opaque: an RGB file cannot hold alpha, and the 255 read
    // back would differ from the source.
    Image image = Noise(row.width, row.height, !row.alpha);
    PngSettings settings;
    settings.alpha = row.alpha;
    settings.quick = row.quick;
    settings.text = {{"Thumb::URI", "file:///tmp/a%20b.plyx6"}, {"Software", "plyx thumbnail"}};
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(plyx::tool::EncodePng(image.View(), settings, png, error)) << error;
    const Decoded decoded = Decode(png);
    ASSERT_EQ(decoded.width, row.width);
    ASSERT_EQ(decoded.height, row.height);
    EXPECT_EQ(decoded.colorType, row.alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR);
    std::vector<std::uint8_t> expected(image.bgra.size());
    // Blue and red change places: the BGRA bytes 10, 20, 30, 40 are expected back as 30, 20, 10,
    // 40.
    for (std::size_t i = 0; i < expected.size(); i += 4) {
      expected[i] = image.bgra[i + 2];
      expected[i + 1] = image.bgra[i + 1];
      expected[i + 2] = image.bgra[i];
      expected[i + 3] = image.bgra[i + 3];
    }
    // Compared inside EXPECT_TRUE so that a failure does not print the pixel arrays.
    EXPECT_TRUE(decoded.rgba == expected) << "the pixels differ";
    std::vector<std::pair<std::string, std::string>> text;
    for (const auto& given : settings.text) text.emplace_back(given.keyword, given.text);
    EXPECT_EQ(decoded.text, text);
  }
#endif
}

// Text chunks libspng refuses (keywords PNG does not allow, and empty
// text) are refused by either way of writing.
TEST(PngWriter, RefusesTheTextLibspngRefuses) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build writes no text chunks";
#else
  Image image = Noise(4, 4, true);
  // PNG keywords have 1 to 79 bytes, so 80 is one too many.
  const std::pair<std::string, std::string> refused[] = {
      {"", "text"},       {std::string(80, 'k'), "text"}, {" lead", "text"},
      {"trail ", "text"}, {"two  spaces", "text"},        {"tab\there", "text"},
      {"Empty", ""},
  };
  for (bool quick : {true, false}) {
    for (const auto& [keyword, text] : refused) {
      SCOPED_TRACE("'" + keyword + "' '" + text + "'" + (quick ? " quick" : ""));
      PngSettings settings;
      settings.quick = quick;
      settings.text = {{keyword, text}};
      std::vector<std::uint8_t> png;
      std::string error;
      EXPECT_FALSE(plyx::tool::EncodePng(image.View(), settings, png, error));
      // The string is new for each case, so a message here comes from this refusal.
      EXPECT_NE(error, "");
    }
  }
#endif
}

}  // namespace
