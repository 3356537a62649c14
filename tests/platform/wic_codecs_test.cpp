// The imaging component beneath the handler: the pixel formats its codecs
// report, where they stop on damaged files and the pixels its converter
// gives, checked against what Windows' codecs give (and, under Wine, against
// Wine's, where they agree).
#include <windows.h>

#include <shlwapi.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/bitmaps.h"
#include "support/built_bitmap.h"
#include "support/documents.h"
#include "unique_handles.h"

namespace {

using plyx::ComPtr;
using test::Build;
using test::Built;
using test::Factory;
using test::kQuadrants;
using test::PixelCheck;

std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The pixel format the imaging component reports for frame 0, or "none"
// when no frame comes out.
std::string ReportedFormat(const std::string& bytes) {
  ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IWICImagingFactory> factory = Factory();
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  WICPixelFormatGUID format{};
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), &GUID_VendorMicrosoft, WICDecodeMetadataCacheOnDemand,
                                              decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetPixelFormat(&format))) {
    return "none";
  }
  return GuidText(format);
}

// The bitmap the builder makes of bytes has the pixels given.
void ExpectPixels(const std::string& bytes, const std::vector<PixelCheck>& checks, int tolerance) {
  Built built;
  Build(bytes, built);
  ASSERT_EQ(built.hr, S_OK);
  test::Pixels pixels;
  ASSERT_TRUE(test::ReadDib(built.bitmap.get(), pixels));
  for (const auto& p : checks) {
    EXPECT_TRUE(test::Near(pixels, p.x, p.y, p.b, p.g, p.r, p.a, tolerance))
        << "at " << p.x << "," << p.y << ": " << pixels.At(p.x, p.y);
  }
}

TEST(ImagingComponent, ReportsThePixelFormatWindowsReportsForEachFixture) {
  // WIC's own pixel format GUIDs: 6FDDC324-4E03-4BFE-B185-3D77768DC9nn.
  const std::string kWic = "6FDDC324-4E03-4BFE-B185-3D77768DC9";
  struct Row {
    const char* file;
    std::string format;
    const char* notUnderWine;        // why Wine's answer differs, if it does
    std::vector<PixelCheck> pixels;  // of the bitmap the builder makes
  };
  const Row rows[] = {
      {"alpha.png", kWic + "0F", nullptr, {}},  // 32bppBGRA
      {"interlaced.png", kWic + "0F", nullptr, kQuadrants},
      {"graya.png", kWic + "0F", nullptr, {{0, 0, 0, 0, 0, 255}, {7, 0, 255, 255, 255, 128}}},
      {"deep.png", kWic + "16", nullptr, {}},                                                    // 64bppRGBA
      {"rgb.png", kWic + "0C", nullptr, {{0, 0, 0, 0, 255, 255}, {7, 0, 255, 0, 0, 255}}},       // 24bppBGR
      {"rgb16.png", kWic + "15", nullptr, {{0, 0, 0, 0, 255, 255}, {7, 0, 255, 0, 0, 255}}},     // 48bppRGB
      {"gray.png", kWic + "08", nullptr, {}},                                                    // 8bppGray
      {"gray1.png", kWic + "05", nullptr, {{0, 0, 0, 0, 0, 255}, {15, 0, 255, 255, 255, 255}}},  // BlackWhite
      {"big.png", kWic + "02", nullptr, {}},                                                     // 2bppIndexed
      {"pal4.png", kWic + "03", nullptr, {{0, 0, 0, 0, 255, 255}, {7, 0, 255, 0, 0, 0}}},        // 4bppIndexed
      {"graytrns.png", kWic + "04", nullptr, {{0, 0, 0, 0, 0, 0}, {7, 0, 255, 255, 255, 255}}},  // as a palette
      {"bomb-16k.png", kWic + "05", nullptr, {}},
      {"photo.jpg", kWic + "0C", nullptr, {}},
      {"anim.gif", kWic + "04", nullptr, {}},  // 8bppIndexed
      {"straight.tif", kWic + "0F", nullptr, {}},
      {"premultiplied.tif", kWic + "10", nullptr, {}},  // 32bppPBGRA
      {"multipage.tif", kWic + "15", nullptr, {}},      // 48bppRGB
      {"strips-outside.tif", kWic + "08", nullptr, {}},
      {"cmyk.tif", kWic + "1C", nullptr, {{0, 0, 255, 255, 0, 255}, {3, 0, 0, 0, 0, 255}}},  // 32bppCMYK
      {"rgb16.tif", kWic + "15", nullptr, {{0, 0, 0, 255, 0, 255}, {3, 0, 0, 0, 255, 255}}},
      {"tiles.tif", kWic + "08", nullptr, {}},  // tiled grey, as it is
      {"alpha.webp", kWic + "0F", "Wine has no WebP codec", {}},
      {"zero.png", "none", nullptr, {}},
      // Windows' codecs read the header when the decoder is made and the
      // pixels when they are copied; Wine's decode the whole picture at once.
      {"bomb.png", kWic + "0F", "Wine decodes the whole 40 GB picture up front, and fails", {}},
      {"truncated.png", kWic + "0F", "Wine decodes the whole picture up front, and fails", {}},
      {"badcrc.png", kWic + "0F", nullptr, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string bytes = test::ReadTestFile(std::string("images/") + row.file);
#ifdef _WIN32
    if (row.notUnderWine != nullptr) {
      std::printf("[  NOTE    ] %s under Wine: %s (reports %s)\n", row.file, row.notUnderWine,
                  ReportedFormat(bytes).c_str());
      continue;
    }
#endif
    EXPECT_EQ(ReportedFormat(bytes), row.format);
    if (!row.pixels.empty()) ExpectPixels(bytes, row.pixels, 1);
  }
}

// Where the imaging component stops on a file: making the decoder, the
// frame, copying the pixels, or nowhere (the picture comes out).
enum class Stops { kDecoder, kFrame, kPixels, kNowhere };

const char* StopsText(Stops stops) {
  switch (stops) {
    case Stops::kDecoder:
      return "the decoder";
    case Stops::kFrame:
      return "the frame";
    case Stops::kPixels:
      return "the pixels";
    case Stops::kNowhere:
      return "nowhere";
  }
  return "?";
}

Stops WhereItStops(const std::string& bytes) {
  ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IWICImagingFactory> factory = Factory();
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), &GUID_VendorMicrosoft, WICDecodeMetadataCacheOnDemand,
                                              decoder.put()))) {
    return Stops::kDecoder;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.put()))) return Stops::kFrame;
  Built built;
  Build(bytes, built);
  return SUCCEEDED(built.hr) ? Stops::kNowhere : Stops::kPixels;
}

TEST(ImagingComponent, DamagedTiffsStopWhereWindowsCodecStops) {
  // 8 x 8 grey strips (and 32 x 32 grey tiles) in quadrants: black, white,
  // then white, black.
  const std::vector<PixelCheck> kStrips = {
      {0, 0, 0, 0, 0, 255}, {7, 0, 255, 255, 255, 255}, {0, 7, 255, 255, 255, 255}, {7, 7, 0, 0, 0, 255}};
  const std::vector<PixelCheck> kTiles = {
      {0, 0, 0, 0, 0, 255}, {31, 0, 255, 255, 255, 255}, {0, 31, 255, 255, 255, 255}, {31, 31, 0, 0, 0, 255}};
  struct Row {
    const char* file;
    Stops stops;
    const char* basis;  // Windows' documentation, or Wine's codec where it is silent
    std::vector<PixelCheck> pixels;
    const char* wineDiffers = nullptr;  // what Wine's codec does instead
    Stops underWine = Stops::kNowhere;
  };
  const char* const kPixelsWhenCopied =
      "Windows' documentation: a frame's pixels are decoded when they are copied (Wine agrees)";
  const char* const kOneOffsetEach =
      "Windows' documentation: the codec follows TIFF 6.0, whose strips and tiles each have an offset";
  const char* const kWineReadsOffsetZero = "Wine reads the strips or tiles without an offset from offset 0: noise";
  const Row rows[] = {
      {"strips.tif", Stops::kNowhere, "the undamaged picture", kStrips},
      {"strip-offsets-too-few.tif", Stops::kDecoder, kOneOffsetEach, {}, kWineReadsOffsetZero, Stops::kNowhere},
      {"strip-counts-too-few.tif", Stops::kNowhere, "Wine: uncompressed rows are read from their offsets", kStrips},
      {"strip-short.tif", Stops::kNowhere, "Wine: uncompressed rows are read from their offsets", kStrips},
      {"strip-cut.tif", Stops::kPixels, kPixelsWhenCopied, {}},
      {"strips-outside.tif", Stops::kPixels, kPixelsWhenCopied, {}},
      {"deflate-cut.tif", Stops::kPixels, kPixelsWhenCopied, {}},
      {"no-photometric.tif", Stops::kDecoder, "Wine (TIFF 6.0 gives the photometric interpretation no default)", {}},
      {"directory-cut.tif", Stops::kDecoder, "Wine", {}},
      {"next-directory-past-end.tif", Stops::kNowhere, "Wine: the first page is whole", kStrips},
      {"tag-past-end.tif", Stops::kNowhere, "Wine: a white point past the end is ignored", kStrips},
      // White is zero: black, white becomes white, black; rows as stored,
      // the orientation tag is the caller's to apply.
      {"white-is-zero-bottom-up.tif",
       Stops::kNowhere,
       "Wine",
       {{0, 0, 255, 255, 255, 255}, {7, 0, 0, 0, 0, 255}, {0, 7, 0, 0, 0, 255}, {7, 7, 255, 255, 255, 255}}},
      {"tiles.tif", Stops::kNowhere, "the undamaged picture", kTiles},
      {"tile-offsets-too-few.tif", Stops::kDecoder, kOneOffsetEach, {}, kWineReadsOffsetZero, Stops::kNowhere},
      {"tile-past-end.tif", Stops::kPixels, kPixelsWhenCopied, {}},
      {"tile-short.tif", Stops::kNowhere, "Wine: uncompressed rows are read from their offsets", kTiles},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ", " + row.basis);
    const std::string bytes = test::ReadTestFile(std::string("images/") + row.file);
    Stops expected = row.stops;
#ifdef _WIN32
    if (row.wineDiffers != nullptr) {
      std::printf("[  NOTE    ] %s under Wine: %s\n", row.file, row.wineDiffers);
      expected = row.underWine;
    }
#endif
    EXPECT_STREQ(StopsText(WhereItStops(bytes)), StopsText(expected));
    if (!row.pixels.empty() && expected == Stops::kNowhere) ExpectPixels(bytes, row.pixels, 0);
  }
}

// How a test asks a converter for a frame's pixels: in one call, whole rows
// with the bottom half first, each row in two parts (all but the first
// pixel, then that), or rows whole and in two parts by turns (the first
// whole, or the first in parts).
enum class Pieces { kWhole, kBottomHalfFirst, kSplitRows, kByTurnsWholeFirst, kByTurnsPartsFirst };

HRESULT ConvertedPixels(const std::string& bytes, Pieces pieces, std::vector<BYTE>& bgra, UINT& width) {
  ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IWICImagingFactory> factory = Factory();
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  HRESULT hr = factory->CreateDecoderFromStream(stream.get(), &GUID_VendorMicrosoft, WICDecodeMetadataCacheOnDemand,
                                                decoder.put());
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.put());
  if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(converter.put());
  if (SUCCEEDED(hr)) {
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
  }
  UINT height = 0;
  if (SUCCEEDED(hr)) hr = converter->GetSize(&width, &height);
  if (FAILED(hr)) return hr;
  const UINT stride = width * 4;
  bgra.assign(static_cast<std::size_t>(stride) * height, 0);
  const auto copy = [&](UINT x, UINT y, UINT w, UINT h) {
    const WICRect rect{static_cast<INT>(x), static_cast<INT>(y), static_cast<INT>(w), static_cast<INT>(h)};
    const std::size_t at = static_cast<std::size_t>(y) * stride + x * 4;
    return converter->CopyPixels(&rect, stride, static_cast<UINT>(bgra.size() - at), bgra.data() + at);
  };
  switch (pieces) {
    case Pieces::kWhole:
      return converter->CopyPixels(nullptr, stride, static_cast<UINT>(bgra.size()), bgra.data());
    case Pieces::kBottomHalfFirst:
      hr = copy(0, height / 2, width, height - height / 2);
      if (SUCCEEDED(hr) && height / 2 > 0) hr = copy(0, 0, width, height / 2);
      return hr;
    case Pieces::kSplitRows:
    case Pieces::kByTurnsWholeFirst:
    case Pieces::kByTurnsPartsFirst:
      for (UINT y = 0; SUCCEEDED(hr) && y < height; ++y) {
        const bool whole = (pieces == Pieces::kByTurnsWholeFirst && y % 2 == 0) ||
                           (pieces == Pieces::kByTurnsPartsFirst && y % 2 == 1);
        if (whole) {
          hr = copy(0, y, width, 1);
          continue;
        }
        if (width > 1) hr = copy(1, y, width - 1, 1);
        if (SUCCEEDED(hr)) hr = copy(0, y, 1, 1);
      }
      return hr;
  }
  return E_UNEXPECTED;
}

TEST(ImagingComponent, ConvertsAlikeInOneCallInPiecesAndOutOfOrder) {
  // The stand-in's PNG and JPEG codecs write whole rows in 32bppBGRA
  // themselves; parts of rows go through the frame's own format. Both must
  // give the same pixels, and fail alike, also when asked for by turns.
  const char* const files[] = {"odd.png",   "odd-alpha.png", "rgb.png",        "rgb16.png", "alpha.png",
                               "graya.png", "gray.png",      "interlaced.png", "deep.png",  "photo.jpg",
                               "anim.gif",  "straight.tif",  "truncated.png"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string bytes = test::ReadTestFile(std::string("images/") + file);
    std::vector<BYTE> whole;
    UINT width = 0;
    const HRESULT wholeResult = ConvertedPixels(bytes, Pieces::kWhole, whole, width);
    for (Pieces pieces :
         {Pieces::kBottomHalfFirst, Pieces::kSplitRows, Pieces::kByTurnsWholeFirst, Pieces::kByTurnsPartsFirst}) {
      SCOPED_TRACE(static_cast<int>(pieces));
      std::vector<BYTE> pieced;
      EXPECT_EQ(ConvertedPixels(bytes, pieces, pieced, width), wholeResult);
      if (SUCCEEDED(wholeResult)) {
        EXPECT_EQ(pieced, whole);
      }
    }
  }
  // The 7 x 5 fixtures hold each pixel's value exactly (make-images.sh).
  const auto odd = [](UINT x, UINT y, UINT c) { return static_cast<BYTE>((x * 40 + y * 7 + c * 85) & 0xFF); };
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "odd-alpha.png" : "odd.png");
    std::vector<BYTE> bgra;
    UINT width = 0;
    ASSERT_EQ(ConvertedPixels(test::ReadTestFile(alpha ? "images/odd-alpha.png" : "images/odd.png"), Pieces::kWhole,
                              bgra, width),
              S_OK);
    ASSERT_EQ(width, 7u);
    ASSERT_EQ(bgra.size(), 7u * 5 * 4);
    for (UINT y = 0; y < 5; ++y) {
      for (UINT x = 0; x < 7; ++x) {
        const BYTE* p = &bgra[(y * 7 + x) * 4];
        const BYTE a = alpha ? std::array<BYTE, 5>{0, 1, 128, 254, 255}[(x + y) % 5] : 255;
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{odd(x, y, 2), odd(x, y, 1), odd(x, y, 0), a}))
            << "at " << x << "," << y;
      }
    }
  }
}

#ifdef _WIN32
// The pixel formats below a byte a pixel, by the last digits of their GUIDs:
// 1, 2 and 4 bits indexed, black and white, 2 and 4 bits grey.
bool BelowAByte(const char* format) {
  for (const char* small : {"01", "02", "03", "05", "06", "07"}) {
    if (std::strcmp(format, small) == 0) return true;
  }
  return false;
}
#endif

// The converter's pixels of a layout fixture: five pixels or blocks of 8 x 8
// across, two down, the first row as first says (0xAARRGGBB), the second
// the first backwards; none when first is empty.
void ExpectLayoutPixels(const std::string& bytes, Pieces pieces, const std::vector<std::uint32_t>& first) {
  std::vector<BYTE> bgra;
  UINT width = 0;
  const HRESULT hr = ConvertedPixels(bytes, pieces, bgra, width);
  if (first.empty()) {
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    return;
  }
  ASSERT_EQ(hr, S_OK);
  const UINT scale = width / 5;
  ASSERT_EQ(width, 5 * scale);
  ASSERT_EQ(bgra.size(), static_cast<std::size_t>(width) * 2 * scale * 4);
  std::size_t wrong = 0;
  char report[64] = "";
  for (UINT y = 0; y < 2 * scale; ++y) {
    for (UINT x = 0; x < width; ++x) {
      const std::uint32_t expected = first[y < scale ? x / scale : 4 - x / scale];
      std::uint32_t actual = 0;
      std::memcpy(&actual, &bgra[(static_cast<std::size_t>(y) * width + x) * 4], 4);
      if (actual != expected && wrong++ == 0) {
        std::snprintf(report, sizeof report, "%u,%u: %08X, not %08X", x, y, static_cast<unsigned>(actual),
                      static_cast<unsigned>(expected));
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "pixels wrong, the first at " << report;
}

TEST(ImagingComponent, EachLayoutOfEachCodecGivesWhatWindowsCodecGives) {
  // tests/data/make-layouts.py: 5 x 2 pixels (JPEG: blocks of 8 x 8), the
  // second row the first backwards. Each file is converted whole (where
  // the codec writes 32bppBGRA rows itself, those), whole rows with the
  // bottom half first, and in parts of rows (the frame's own format through
  // the converter), and each must give the first row's pixels as listed,
  // 0xAARRGGBB, straight alpha. Where Wine's codec gives something else,
  // the row says what, and is checked natively only.
  const std::string kWic = "6FDDC324-4E03-4BFE-B185-3D77768DC9";
  struct Row {
    const char* file;
    const char* format;                // the GUID's last two digits; nullptr: no decoder
    std::vector<std::uint32_t> first;  // empty: the pixels are refused
    const char* wine = nullptr;
  };
  const std::vector<std::uint32_t> kGrey1 = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF};
  const std::vector<std::uint32_t> kGrey2 = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF, 0xFF555555};
  const std::vector<std::uint32_t> kGrey4 = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF, 0xFF999999};
  const std::vector<std::uint32_t> kGrey8 = {0xFF000000, 0xFF555555, 0xFF121212, 0xFFFFFFFF, 0xFF808080};
  // 16-bit samples come out as their high bytes: 0x12FF as 0x12, 0xFF00 as 0xFF.
  const std::vector<std::uint32_t> kGrey16 = {0xFF000000, 0xFF121212, 0xFF121212, 0xFFFFFFFF, 0xFFABABAB};
  const std::vector<std::uint32_t> kPalette1 = {0xFFC811FF, 0xFFED6CCA, 0xFFED6CCA, 0xFFC811FF, 0xFFED6CCA};
  const std::vector<std::uint32_t> kPalette2 = {0xFFC811FF, 0xFFED6CCA, 0xFF12C795, 0xFF372260, 0xFFED6CCA};
  const std::vector<std::uint32_t> kPalette4 = {0xFFC811FF, 0xFF81D8F6, 0xFF3A9FED, 0xFF372260, 0xFF154422};
  const std::vector<std::uint32_t> kPalette8 = {0xFFC811FF, 0xFF114866, 0xFF627745, 0xFF8BCECC, 0xFF48917F};
  const std::vector<std::uint32_t> kRgb8 = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF123456, 0xFFFFFFFF};
  const std::vector<std::uint32_t> kRgb16 = {0xFFFF0012, 0xFF12AB00, 0xFF12AB00, 0xFFFF807F, 0xFF0001FF};
  const std::vector<std::uint32_t> kRgba8 = {0x00FF0000, 0x0100FF00, 0x800000FF, 0xFE123456, 0xFFFFFFFF};
  const std::vector<std::uint32_t> kRgba16 = {0x00FF0012, 0x0012AB00, 0x8012AB00, 0xFFFF807F, 0xFF0001FF};
  const std::vector<std::uint32_t> kCmyk = {0xFF00FFFF, 0xFF000000, 0xFFFF7F00, 0xFF7D6B59, 0xFFFFFFFF};
  const Row rows[] = {
      // PNG
      {"png-gray1.png", "05", kGrey1},
      {"png-gray1-trns.png", "01", {0xFF000000, 0x00FFFFFF, 0x00FFFFFF, 0xFF000000, 0x00FFFFFF}},
      {"png-gray2.png", "06", kGrey2},
      {"png-gray2-trns.png", "02", {0xFF000000, 0xFF555555, 0x00AAAAAA, 0xFFFFFFFF, 0xFF555555}},
      {"png-gray2-interlaced.png", "06", kGrey2},
      {"png-gray4.png", "07", kGrey4},
      {"png-gray4-trns.png", "03", {0xFF000000, 0xFF555555, 0x00AAAAAA, 0xFFFFFFFF, 0xFF999999}},
      {"png-gray8.png", "08", kGrey8},
      {"png-gray8-trns.png", "04", {0xFF000000, 0xFF555555, 0x00121212, 0xFFFFFFFF, 0xFF808080}},
      {"png-gray16.png", "0B", kGrey16},
      {"png-gray16-interlaced.png", "0B", kGrey16},
      // The transparent shade is 0x12FF; 0x1234 stays opaque.
      {"png-gray16-trns.png", "16", {0xFF000000, 0x00121212, 0xFF121212, 0xFFFFFFFF, 0xFFABABAB}},
      {"png-graya8.png", "0F", {0x00000000, 0x01555555, 0x80121212, 0xFEFFFFFF, 0xFF808080}},
      {"png-graya16.png", "16", {0x00000000, 0x00121212, 0x80121212, 0xFFFFFFFF, 0xFFABABAB}},
      {"png-pal1.png", "01", kPalette1},
      {"png-pal1-trns.png", "01", {0x00C811FF, 0xFFED6CCA, 0xFFED6CCA, 0x00C811FF, 0xFFED6CCA}},
      {"png-pal2.png", "02", kPalette2},
      {"png-pal2-trns.png", "02", {0x00C811FF, 0x80ED6CCA, 0xFF12C795, 0x01372260, 0x80ED6CCA}},
      {"png-pal4.png", "03", kPalette4},
      {"png-pal4-trns.png", "03", {0x00C811FF, 0xFF81D8F6, 0xFF3A9FED, 0x01372260, 0xFF154422}},
      {"png-pal8.png", "04", kPalette8},
      {"png-pal8-trns.png", "04", {0x00C811FF, 0xFF114866, 0xFF627745, 0xFF8BCECC, 0xFF48917F}},
      {"png-rgb8.png", "0C", kRgb8},
      {"png-rgb8-trns.png", "0F", {0xFFFF0000, 0x0000FF00, 0xFF0000FF, 0xFF123456, 0xFFFFFFFF}},
      {"png-rgb8-trns-interlaced.png", "0F", {0xFFFF0000, 0x0000FF00, 0xFF0000FF, 0xFF123456, 0xFFFFFFFF}},
      {"png-rgb16.png", "15", kRgb16},
      {"png-rgb16-interlaced.png", "15", kRgb16},
      // The transparent colour is 12FF ABCD 0000; 12FE ABCD 0000 stays opaque.
      {"png-rgb16-trns.png", "16", {0xFFFF0012, 0x0012AB00, 0xFF12AB00, 0xFFFF807F, 0xFF0001FF}},
      {"png-rgba8.png", "0F", kRgba8},
      {"png-rgba16.png", "16", kRgba16},
      // A wrong checksum: on a text the chunk is dropped, on the palette the
      // picture refused (libpng's defaults).
      {"png-text-badcrc.png", "0C", kRgb8},
      {"png-plte-badcrc.png", nullptr, {}, "Wine's codec ignores the checksums of critical chunks too"},
      // GIF
      {"gif-pal1.gif", "04", kPalette1},
      {"gif-pal2-transparent.gif", "04", {0xFFC811FF, 0xFFED6CCA, 0x0012C795, 0xFF372260, 0xFFED6CCA}},
      {"gif-pal4-local-interlaced.gif", "04", kPalette4},
      {"gif-pal8.gif", "04", kPalette8},
      {"gif-offset.gif", "04", kPalette1},  // the image's own size, not the screen's
      // TIFF
      {"tiff-gray1.tif", "05", kGrey1},
      {"tiff-gray1-tiled.tif", "05", kGrey1},
      {"tiff-white1.tif", "05", {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000}},
      {"tiff-gray2.tif", "06", kGrey2, "Wine's codec has no 2-bit grey"},
      {"tiff-gray4.tif", "07", kGrey4},
      {"tiff-white4.tif", "07", {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000, 0xFF666666}},
      {"tiff-gray8.tif", "08", kGrey8},
      {"tiff-white8.tif", "08", {0xFFFFFFFF, 0xFFAAAAAA, 0xFFEDEDED, 0xFF000000, 0xFF7F7F7F}},
      {"tiff-gray16.tif", "0B", kGrey16},
      {"tiff-gray16-be.tif", "0B", kGrey16, "Wine's codec reads big-endian 16-bit samples in the wrong byte order"},
      {"tiff-graya8.tif", "0F", {0x00000000, 0x01555555, 0x80121212, 0xFEFFFFFF, 0xFF808080}},
      {"tiff-graya8-premultiplied.tif", "10", {0x00000000, 0x01FFFFFF, 0x80232323, 0xFEFFFFFF, 0xFF808080}},
      {"tiff-pal1.tif", "01", kPalette1},
      {"tiff-pal2.tif", "02", kPalette2},
      {"tiff-pal4.tif", "03", kPalette4},
      {"tiff-pal4-8-bit-map.tif", "03", kPalette4,
       "Wine's codec reads a colour map of 8-bit values as 16-bit ones, nearly black"},
      {"tiff-pal8.tif", "04", kPalette8},
      {"tiff-rgb8.tif", "0C", kRgb8},
      {"tiff-rgb8-tiled.tif", "0C", kRgb8},
      {"tiff-rgb8-planar.tif", "0F", kRgb8, "Wine's codec refuses separate planes"},
      {"tiff-rgb8-planar-bottom-up.tif", "0F", kRgb8, "Wine's codec refuses separate planes"},
      {"tiff-rgb16.tif", "15", kRgb16},
      {"tiff-rgb16-be.tif", "15", kRgb16, "Wine's codec reads big-endian 16-bit samples in the wrong byte order"},
      {"tiff-rgba8.tif", "0F", kRgba8},
      // Premultiplied 40 20 10 with alpha 80 is 7F 3F 1F straight: divided, not rounded.
      {"tiff-rgba8-premultiplied.tif", "10", {0x00000000, 0x01FF00FF, 0x807F3F1F, 0xFEFF1280, 0xFF123456}},
      {"tiff-rgba16.tif", "16", kRgba16},
      {"tiff-rgba16-premultiplied.tif",
       "17",
       {0x00000000, 0x01FF00FF, 0x807F3F1F, 0xFEFF1280, 0xFF123456},
       "Wine's converter has no 64bppPRGBA"},
      // Strips of over 4 MiB, read a row at a time, each pixel a square.
      {"tiff-rgb8-big-strip.tif", "0C", kRgb8},
      {"tiff-rgba8-big-strip.tif", "0F", kRgba8},
      {"tiff-white8-big-strip.tif", "08", {0xFFFFFFFF, 0xFFAAAAAA, 0xFFEDEDED, 0xFF000000, 0xFF7F7F7F}},
      {"tiff-cmyk8.tif", "1C", kCmyk},
      {"tiff-cmyk16.tif", "1F", kCmyk, "Wine's converter has no 64bppCMYK"},
      // JPEG
      {"jpeg-gray.jpg", "08", kGrey8},
      {"jpeg-gray-progressive.jpg", "08", kGrey8},
      {"jpeg-ycc.jpg", "0C", {0xFF000000, 0xFFFF2600, 0xFF0042F3, 0xFFFFE387, 0xFF2198FF}},
      {"jpeg-ycc-progressive.jpg", "0C", {0xFF000000, 0xFFFF2600, 0xFF0042F3, 0xFFFFE387, 0xFF2198FF}},
      {"jpeg-rgb.jpg", "0C", kRgb8},
      {"jpeg-cmyk.jpg", "1C", kCmyk, "Wine's codec gives wrong colours for CMYK JPEGs"},
      {"jpeg-cmyk-plain.jpg", "1C", kCmyk, "Wine's codec gives wrong colours for CMYK JPEGs"},
      {"jpeg-ycck.jpg", "1C", {0xFFFFFFFF, 0xFF000000, 0xFFFFBD0C, 0xFF000E3F, 0xFFDE6700}},
      // As many scans as are taken, and one more.
      {"jpeg-scans-100.jpg", "08", kGrey8},
      {"jpeg-scans-101.jpg", "08", {}, "Wine's codec has no scan limit"},
      // Each coefficient in 14 scans, the most the standard's rules allow, and
      // in 15.
      {"jpeg-refined-13-times.jpg", "08", kGrey8},
      {"jpeg-band-15-times.jpg", "08", {}, "Wine's codec has no scan limit"},
      // WebP
      {"webp-lossless.webp",
       "0C",
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF000000},
       "Wine has no WebP codec"},
      {"webp-lossless-alpha.webp",
       "0F",
       {0x00FF0000, 0xFF00FF00, 0x00FF00FF, 0xFFFFFF00, 0x00000000},
       "Wine has no WebP codec"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string bytes = test::ReadTestFile(std::string("layouts/") + row.file);
#ifdef _WIN32
    if (row.wine != nullptr) {
      std::printf("[  NOTE    ] %s under Wine: %s\n", row.file, row.wine);
      continue;
    }
#endif
    EXPECT_EQ(ReportedFormat(bytes), row.format != nullptr ? kWic + row.format : "none");
    if (row.format == nullptr) continue;
    for (Pieces pieces : {Pieces::kWhole, Pieces::kBottomHalfFirst, Pieces::kSplitRows}) {
      SCOPED_TRACE(pieces == Pieces::kWhole       ? "whole"
                   : pieces == Pieces::kSplitRows ? "parts of rows"
                                                  : "bottom half first");
#ifdef _WIN32
      // Wine's converter refuses parts of rows in formats below a byte a pixel.
      if (pieces == Pieces::kSplitRows && BelowAByte(row.format)) continue;
#endif
      ExpectLayoutPixels(bytes, pieces, row.first);
    }
  }
}

}  // namespace
