// The thumbnailer's scaling, against the mean of the source area each
// scaled pixel covers, worked out in floating point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "image.h"

namespace {

using plyx::tool::Image;

// The source pictures: premultiplied BGRA noise with every kind of alpha
// (clear, opaque, between), opaque noise, and opaque white with one black
// pixel in the top left corner, where a scaled pixel's first source pixel
// stands.
enum class Picture { kNoise, kOpaqueNoise, kOneBlackPixel };

Image Make(Picture picture, std::uint32_t width, std::uint32_t height) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
  if (picture == Picture::kOneBlackPixel) {
    std::fill_n(image.bgra.begin(), 3, 0);
    return image;
  }
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0xFF;
  };
  for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
    const std::uint32_t a =
        picture == Picture::kOpaqueNoise ? 255 : std::array<std::uint32_t, 4>{0, 255, next(), next()}[next() % 4];
    for (int c = 0; c < 3; ++c) image.bgra[i + c] = static_cast<std::uint8_t>(a == 0 ? 0 : next() % (a + 1));
    image.bgra[i + 3] = static_cast<std::uint8_t>(a);
  }
  return image;
}

// Channel c of scaled pixel (x, y): the source's mean over the area it covers.
double AreaMean(const Image& source, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                int c) {
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  const double left = x * sx, right = (x + 1) * sx, top = y * sy, bottom = (y + 1) * sy;
  double sum = 0;
  for (auto j = static_cast<std::uint32_t>(top); j < source.height && j < bottom; ++j) {
    const double dy = std::min(bottom, j + 1.0) - std::max(top, static_cast<double>(j));
    for (auto i = static_cast<std::uint32_t>(left); i < source.width && i < right; ++i) {
      const double dx = std::min(right, i + 1.0) - std::max(left, static_cast<double>(i));
      sum += dx * dy * source.bgra[(static_cast<std::size_t>(j) * source.width + i) * 4 + c];
    }
  }
  return sum / (sx * sy);
}

TEST(Scaling, GivesTheMeanOfTheAreaEachPixelCoversRounded) {
#ifdef _WIN32
  // There the imaging component scales (its Fant mode), and Wine's takes
  // the nearest pixel instead.
  GTEST_SKIP() << "the Windows build scales with the imaging component's scaler";
#endif
  struct Row {
    std::uint32_t width, height, toWidth, toHeight;
  };
  const Row rows[] = {
      {64, 48, 16, 12},   // a whole ratio
      {100, 75, 37, 28},  // a ratio with a fraction, different across and down
      {7, 5, 7, 5},       // the same size
      {1, 300, 1, 13},    // one column
      {300, 1, 13, 1},    // one row
      {5, 3, 2, 1},       // source pixels split between scaled ones
      {1000, 3, 256, 1},  // very unequal axes
      {9, 9, 1, 1},       // all into one
      {3001, 2, 4, 1},    // hundreds of source pixels to each scaled one,
      {2, 3001, 1, 4},    // in both directions
      {4000, 1, 7, 1},    // a 7-pixel thumbnail of a large picture
      {40000, 1, 1, 1},   // forty thousand into one
  };
  for (Picture picture : {Picture::kNoise, Picture::kOpaqueNoise, Picture::kOneBlackPixel}) {
    for (const Row& row : rows) {
      const bool opaque = picture != Picture::kNoise;
      SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " to " + std::to_string(row.toWidth) +
                   "x" + std::to_string(row.toHeight) + ", picture " + std::to_string(static_cast<int>(picture)));
      Image source = Make(picture, row.width, row.height);
      Image scaled{row.toWidth, row.toHeight,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(row.toWidth) * row.toHeight * 4, 0xAB)};
      std::string error;
      ASSERT_TRUE(
          plyx::tool::ScalePremultiplied(source.View(), plyx::tool::Alpha::kPremultiplied, scaled.View(), error))
          << error;
      double worst = 0;
      for (std::uint32_t y = 0; y < row.toHeight; ++y) {
        for (std::uint32_t x = 0; x < row.toWidth; ++x) {
          const std::uint8_t* p = &scaled.bgra[(static_cast<std::size_t>(y) * row.toWidth + x) * 4];
          for (int c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(p[c] - AreaMean(source, row.toWidth, row.toHeight, x, y, c)));
            EXPECT_LE(p[c], p[3]) << "at " << x << "," << y << ": not premultiplied";
          }
          if (opaque) {
            EXPECT_EQ(p[3], 255) << "at " << x << "," << y;
          }
        }
      }
      // The mean rounded to the nearest level, give or take the reference's
      // floating-point error.
      EXPECT_LE(worst, 0.5 + 1e-6);
    }
  }
}

// Straight alpha is premultiplied as the scaler reads it: the same pixels
// as premultiplying the whole picture first, and the picture left as it
// was. Rows of straight noise (any colour under any alpha), opaque rows
// between them.
TEST(Scaling, PremultipliesStraightAlphaOnTheWayIn) {
  const std::uint32_t width = 61, height = 47;
  Image straight{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::uint32_t state = 777;
  for (std::size_t i = 0; i < straight.bgra.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const bool opaqueRow = (i / (width * 4)) % 3 == 1;
    straight.bgra[i] = static_cast<std::uint8_t>(i % 4 == 3 && opaqueRow ? 255 : (state >> 16) & 0xFF);
  }
  Image premultiplied = straight;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = premultiplied.View().Row(y);
    plyx::tool::PremultiplyRow(row, width, row);
  }
  const std::vector<std::uint8_t> given = straight.bgra;
  for (const auto& [toWidth, toHeight] : {std::pair{16u, 12u}, {60u, 47u}, {1u, 1u}}) {
    SCOPED_TRACE(std::to_string(toWidth) + "x" + std::to_string(toHeight));
    const std::size_t bytes = static_cast<std::size_t>(toWidth) * toHeight * 4;
    Image expected{toWidth, toHeight, std::vector<std::uint8_t>(bytes)};
    Image scaled{toWidth, toHeight, std::vector<std::uint8_t>(bytes)};
    std::string error;
    ASSERT_TRUE(
        plyx::tool::ScalePremultiplied(premultiplied.View(), plyx::tool::Alpha::kPremultiplied, expected.View(), error))
        << error;
    ASSERT_TRUE(plyx::tool::ScalePremultiplied(straight.View(), plyx::tool::Alpha::kStraight, scaled.View(), error))
        << error;
    EXPECT_EQ(scaled.bgra, expected.bgra);
    EXPECT_EQ(straight.bgra, given) << "the source was changed";
  }
}

}  // namespace
