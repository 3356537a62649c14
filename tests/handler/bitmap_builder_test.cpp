// The handler's builder: a picture's bytes to a top-down BGRA DIB section.
#include "bitmap_builder.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/bitmaps.h"
#include "support/built_bitmap.h"
#include "support/documents.h"
#include "support/live_dibs.h"
#include "unique_handles.h"
#ifndef _WIN32
#include <platform_diagnostics.h>
#endif

namespace {

using plyx::ComPtr;
using plyx::UniqueBitmap;
using test::Build;
using test::Built;
using test::Factory;
using test::kQuadrants;
using test::PixelCheck;

// A running total, so callers take the difference of two readings. The constant -1 on Windows is
// never compared, as that check is compiled out there.
long ConvertersCreated() {
#ifdef _WIN32
  return -1;  // not observable with the real WIC
#else
  return PlatformFormatConvertersCreated();
#endif
}

// The fixtures of tests/data/make-images.sh and the pixels it drew there.
// Each row: file, size, whether the stand-in converts it, and pixels as
// x, y, b, g, r, a with a tolerance (lossy JPEG and WebP get more).
struct FixtureRow {
  const char* file;
  LONG width, height;
  bool converted;
  int tolerance;
  std::vector<PixelCheck> pixels;
};

// Takes each fixture from its encoded bytes through Build to the finished DIB, then checks the
// result code, the alpha type, the size and sample pixels. Off Windows it also checks whether the
// pixels went through a format converter, which a correct picture alone would not reveal.
TEST(BitmapBuilder, DecodesEachFormatToTopDownStraightBgra) {
  const FixtureRow rows[] = {
      {"alpha.png", 32, 32, false, 1, kQuadrants},         // 32bppBGRA, as WIC reports it: copied as it is
      {"deep.png", 32, 32, true, 1, kQuadrants},           // 64bppRGBA
      {"straight.tif", 32, 32, false, 1, kQuadrants},      // exactly 32bppBGRA: copied as it is
      {"premultiplied.tif", 32, 32, true, 1, kQuadrants},  // 32bppPBGRA: converted to straight
      {"photo.jpg",
       32,
       32,
       true,
       12,
       {{4, 4, 0, 0, 255, 255}, {20, 4, 0, 255, 0, 255}, {4, 20, 255, 0, 0, 255}, {20, 20, 255, 255, 255, 255}}},
      {"gray.png", 32, 32, true, 3, {{0, 0, 0, 0, 0, 255}, {31, 31, 255, 255, 255, 255}}},
      // First frame only: transparent top half, red bottom half.
      {"anim.gif", 32, 32, true, 0, {{4, 4, 0, 0, 0, 0}, {4, 20, 0, 0, 255, 255}}},
      // First page only: green.
      {"multipage.tif", 8, 8, true, 0, {{0, 0, 0, 255, 0, 255}, {7, 7, 0, 255, 0, 255}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // Read before Build so that the difference afterwards belongs to this row alone: 1 for a
    // converted row, 0 for one copied as it is. Windows builds do not use it, hence maybe_unused.
    [[maybe_unused]] const long convertersBefore = ConvertersCreated();
    Built built;
    Build(test::ReadTestFile(std::string("images/") + row.file), built);
    // A failed assertion here ends the whole test, so the rows after this one are not tried.
    ASSERT_EQ(built.hr, S_OK);
    EXPECT_EQ(built.alpha, WTSAT_ARGB);
    test::Pixels pixels;
    ASSERT_TRUE(test::ReadDib(built.bitmap.get(), pixels));
    EXPECT_EQ(pixels.width, row.width);
    EXPECT_EQ(pixels.height, row.height);
    for (const auto& p : row.pixels) {
      EXPECT_TRUE(test::Near(pixels, p.x, p.y, p.b, p.g, p.r, p.a, row.tolerance))
          << "at " << p.x << "," << p.y << ": " << pixels.At(p.x, p.y);
    }
#ifndef _WIN32
    EXPECT_EQ(ConvertersCreated() - convertersBefore, row.converted ? 1 : 0);
#endif
  }
}

// On Windows a failed build skips the test, since a WebP codec may not be installed; elsewhere the
// same failure fails it. The tolerance of 6 leaves room for lossy compression.
TEST(BitmapBuilder, DecodesWebpWhereTheImagingComponentHasACodec) {
  Built built;
  Build(test::ReadTestFile("images/alpha.webp"), built);
#ifdef _WIN32
  if (FAILED(built.hr)) GTEST_SKIP() << "no WebP codec here: " << std::hex << built.hr;
#endif
  ASSERT_EQ(built.hr, S_OK);
  test::Pixels pixels;
  ASSERT_TRUE(test::ReadDib(built.bitmap.get(), pixels));
  for (const auto& p : kQuadrants)
    EXPECT_TRUE(test::Near(pixels, p.x, p.y, p.b, p.g, p.r, p.a, 6)) << pixels.At(p.x, p.y);
}

// 4000 x 3000 is 12,000,000 pixels, or 48,000,000 bytes at four each, and stays below the limit of
// 8192 x 8192 = 67,108,864 pixels. The picture must therefore come back unscaled.
TEST(BitmapBuilder, KeepsTheImagesOwnSizeForALargeImage) {
  Built built;
  Build(test::ReadTestFile("images/big.png"), built);
  ASSERT_EQ(built.hr, S_OK);
  test::Pixels pixels;
  ASSERT_TRUE(test::ReadDib(built.bitmap.get(), pixels));
  EXPECT_EQ(pixels.width, 4000);
  EXPECT_EQ(pixels.height, 3000);
  // The first row in memory is the red top row: top-down.
  EXPECT_EQ(pixels.At(10, 0), "0,0,255,255");
  // The sample lies in the last row and near the right edge, so a wrong stride or a flipped
  // picture would show here.
  EXPECT_EQ(pixels.At(3990, 2999), "255,0,0,255");  // blue bottom row
  EXPECT_EQ(pixels.At(2000, 1500), "255,255,255,255");
}

TEST(BitmapBuilder, BytesNoCodecTakesGiveNoBitmapAndKeepTheAlphaOutParameter) {
  const std::string inputs[] = {"", std::string("this is not an image at all"), std::string(5000, '\0'),
                                test::ReadTestFile("images/bomb.png")};
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    Built built;
    // The alpha type goes in as WTSAT_RGB because success gives WTSAT_ARGB: if a failing build
    // wrote to it, the check below would notice.
    Build(bytes, built, WTSAT_RGB);
    EXPECT_TRUE(FAILED(built.hr));
    EXPECT_EQ(built.bitmap.get(), nullptr);
    EXPECT_EQ(built.alpha, WTSAT_RGB);
  }
}

TEST(BitmapBuilder, FailsWithoutComOnTheThread) {
  const std::string png = test::ReadTestFile("images/alpha.png");
  Built built;
  // COM is initialised per thread, and this new thread does not do it before calling Build. The
  // join comes before the checks, so built is no longer being written when they read it.
  std::thread([&] { Build(png, built); }).join();
  EXPECT_EQ(built.hr, CO_E_NOTINITIALIZED);
  EXPECT_EQ(built.bitmap.get(), nullptr);
}

// A frame written for the tests: a solid image in a chosen pixel format
// whose pixel copy can be made to fail, recording how it was asked.
class FakeFrame final : public IWICBitmapFrameDecode {
 public:
  // The size and format are only reported, and no pixel memory is allocated, so a test can claim
  // 0xFFFFFFFF rows at no cost.
  FakeFrame(UINT width, UINT height, const GUID& format) : width_(width), height_(height), format_(format) {}

  // Each of these is what the matching method returns. A failure set in the first two leaves the
  // caller's outputs untouched.
  HRESULT formatResult = S_OK;
  HRESULT sizeResult = S_OK;
  HRESULT copyResult = S_OK;
  // Little-endian order puts the lowest byte first, so a pixel is blue 0x10, green 0x20, red 0x40,
  // alpha 0x80, which At prints as "16,32,64,128".
  std::uint32_t fill = 0x80402010;  // bytes 10 20 40 80
  int copies = 0;
  WICRect lastRect{};
  UINT lastStride = 0;
  UINT lastSize = 0;
  // Starts at 1 for the test that owns the frame. A value other than 1 after a conversion means a
  // reference was leaked or released too often.
  LONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWICBitmapSource) ||
        IsEqualIID(riid, IID_IWICBitmapFrameDecode)) {
      *ppv = static_cast<IWICBitmapFrameDecode*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  // Only counts and never deletes, because the tests keep their frames on the stack.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
  HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override {
    if (FAILED(sizeResult)) return sizeResult;
    *w = width_;
    *h = height_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (FAILED(formatResult)) return formatResult;
    *format = format_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    *x = *y = 96.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_WRONGSTATE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    // Counted and recorded before the result is looked at, so a copy made to fail still shows that
    // it was reached and with which arguments.
    ++copies;
    // A null rectangle means the whole frame in WIC, and is recorded as such, so the tests need
    // not care which form the caller used.
    lastRect = rect != nullptr ? *rect : WICRect{0, 0, static_cast<INT>(width_), static_cast<INT>(height_)};
    lastStride = stride;
    lastSize = size;
    // S_FALSE is a success code, so the pixels are still written and only the returned code
    // differs. A failure leaves the buffer as it was.
    if (copyResult != S_OK && copyResult != S_FALSE) return copyResult;
    // Rows are stride bytes apart and pixels 4. For a 7 x 5 frame with stride 28 the last pixel
    // starts at 4 * 28 + 6 * 4 = 136 and ends at 140, the full buffer size.
    for (INT y = 0; y < lastRect.Height; ++y) {
      for (INT x = 0; x < lastRect.Width; ++x) std::memcpy(buffer + y * stride + x * 4, &fill, 4);
    }
    return copyResult;
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override { return E_NOTIMPL; }

 private:
  UINT width_;
  UINT height_;
  GUID format_;
};

// The frame already has the DIB's own layout, so the copy must go directly into the bitmap's
// memory. The recorded arguments prove it: a stride of 7 * 4 = 28 and a size of 28 * 5 = 140.
TEST(ConvertFrameToDib, CopiesAnExactBgraFrameStraightIntoTheDib) {
  // Also when the format cannot be read: the frame is then used as it is.
  for (HRESULT formatResult : {S_OK, E_FAIL}) {
    SCOPED_TRACE(formatResult);
    FakeFrame frame(7, 5, GUID_WICPixelFormat32bppBGRA);
    frame.formatResult = formatResult;
    ComPtr<IWICImagingFactory> factory = Factory();
    HBITMAP raw = nullptr;
    ASSERT_EQ(ConvertFrameToDib(&frame, factory.get(), &raw), S_OK);
    UniqueBitmap bitmap(raw);
    // One copy, of the whole frame, straight from the frame: no converter.
    EXPECT_EQ(frame.copies, 1);
    EXPECT_EQ(frame.lastRect.X, 0);
    EXPECT_EQ(frame.lastRect.Width, 7);
    EXPECT_EQ(frame.lastRect.Height, 5);
    EXPECT_EQ(frame.lastStride, 28u);
    EXPECT_EQ(frame.lastSize, 140u);
    test::Pixels pixels;
    ASSERT_TRUE(test::ReadDib(bitmap.get(), pixels));
    // The last pixel of the last row, which a copy with too few rows or a wrong stride would miss.
    EXPECT_EQ(pixels.At(6, 4), "16,32,64,128");  // alpha bytes unchanged too
    EXPECT_EQ(frame.refs, 1);                    // every reference given back
  }
}

// The same fill is now read as premultiplied, so each colour must be divided by its alpha: 0x10 *
// 255 / 128 is 31.9, close to 0x20. The tolerance of 1 absorbs the rounding.
TEST(ConvertFrameToDib, ConvertsAPremultipliedFrame) {
  FakeFrame frame(3, 2, GUID_WICPixelFormat32bppPBGRA);
  ComPtr<IWICImagingFactory> factory = Factory();
  HBITMAP raw = nullptr;
  ASSERT_EQ(ConvertFrameToDib(&frame, factory.get(), &raw), S_OK);
  UniqueBitmap bitmap(raw);
  test::Pixels pixels;
  ASSERT_TRUE(test::ReadDib(bitmap.get(), pixels));
  // 10 20 40 with alpha 0x80 is 20 40 80 straight.
  EXPECT_TRUE(test::Near(pixels, 2, 1, 0x20, 0x40, 0x80, 0x80, 1)) << pixels.At(2, 1);
  EXPECT_EQ(frame.refs, 1);
}

// The copy writes into the DIB's memory, so the DIB exists by the time the copy fails. The count
// of live sections shows that it is deleted again and not left to the caller.
TEST(ConvertFrameToDib, AFailingCopyDeletesTheDibAndGivesItsResult) {
  FakeFrame frame(16, 16, GUID_WICPixelFormat32bppBGRA);
  frame.copyResult = WINCODEC_ERR_BADIMAGE;
  ComPtr<IWICImagingFactory> factory = Factory();
  const long liveBefore = test::LiveDibSections();
  // A made-up non-null handle, so that the null seen afterwards must have been written by the
  // call.
  HBITMAP raw = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x1234));
  EXPECT_EQ(ConvertFrameToDib(&frame, factory.get(), &raw), WINCODEC_ERR_BADIMAGE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(frame.copies, 1);
  EXPECT_EQ(frame.refs, 1);
  EXPECT_EQ(test::LiveDibSections(), liveBefore);
}

// Each row exceeds the pixel limit, and most would also break 32-bit arithmetic. A stride of
// 0x40000000 * 4 wraps to 0; 70000 * 4 * 70000 is 19,600,000,000 bytes, too many for 32 bits; a
// height of 0xFFFFFFFF is -1 as a LONG, and negating it gives a positive, bottom-up height of 1.
TEST(ConvertFrameToDib, RefusesSizesNoDibCanHoldBeforeMakingOne) {
  struct Row {
    const char* what;
    UINT width, height;
  };
  const Row rows[] = {
      {"width beyond a LONG", 0x80000000u, 1},
      {"height beyond a LONG, whose negation is undefined", 1, 0x80000000u},
      {"height that would wrap to a bottom-up one", 1, 0xFFFFFFFFu},
      {"stride that wraps", 0x40000000u, 1},
      {"buffer size that wraps", 70000, 70000},
      {"one row more than the pixel limit", 8192, 8193},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFrame frame(row.width, row.height, GUID_WICPixelFormat32bppBGRA);
    ComPtr<IWICImagingFactory> factory = Factory();
    const long liveBefore = test::LiveDibSections();
    HBITMAP raw = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x1234));
    // One code for every row, so the caller can tell a refused size from a picture that fails to
    // decode.
    EXPECT_EQ(ConvertFrameToDib(&frame, factory.get(), &raw), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(frame.copies, 0);  // nothing decoded
    EXPECT_EQ(frame.refs, 1);
    EXPECT_EQ(test::LiveDibSections(), liveBefore);
  }
  // The limit itself is allowed: the copy is reached (and made to fail here,
  // so that no 256 MiB are written).
  FakeFrame atLimit(8192, 8192, GUID_WICPixelFormat32bppBGRA);
  // The error set here differs from the size error, so getting it back proves that the size check
  // let 8192 x 8192 through.
  atLimit.copyResult = WINCODEC_ERR_BADIMAGE;
  ComPtr<IWICImagingFactory> factory = Factory();
  HBITMAP raw = nullptr;
  EXPECT_EQ(ConvertFrameToDib(&atLimit, factory.get(), &raw), WINCODEC_ERR_BADIMAGE);
  EXPECT_EQ(atLimit.copies, 1);
}

// Covers the steps before the pixel copy: a failure in either must leave no bitmap, no copy made
// and no reference held.
TEST(ConvertFrameToDib, EachFailingStepGivesItsResultAndNoBitmap) {
  ComPtr<IWICImagingFactory> factory = Factory();
  // Made up for this test, so that no converter can accept it as a source format.
  const GUID unknownFormat = {0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
  struct Row {
    const char* what;
    GUID format;
    HRESULT sizeResult;
    HRESULT expected;  // S_OK: any failure, as the converter says
  };
  const Row rows[] = {
      {"the converter refuses the source format", unknownFormat, S_OK, S_OK},
      {"the size is not available", GUID_WICPixelFormat32bppBGRA, WINCODEC_ERR_BADHEADER, WINCODEC_ERR_BADHEADER},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFrame frame(4, 4, row.format);
    frame.sizeResult = row.sizeResult;
    const long liveBefore = test::LiveDibSections();
    HBITMAP raw = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x1234));
    const HRESULT hr = ConvertFrameToDib(&frame, factory.get(), &raw);
    // S_OK in the table is only a marker. The converter row skips this comparison, as its exact
    // code is left to WIC, but the check below still demands a failure.
    if (row.expected != S_OK) {
      EXPECT_EQ(hr, row.expected);
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(frame.copies, 0);
    EXPECT_EQ(frame.refs, 1);
    EXPECT_EQ(test::LiveDibSections(), liveBefore);
  }
}

// The result must be judged with SUCCEEDED and not compared with S_OK; otherwise S_FALSE would
// lose a bitmap whose pixels were written.
TEST(ConvertFrameToDib, ACopyThatSucceedsWithAnotherCodeStillGivesTheBitmapAndThatCode) {
  FakeFrame frame(3, 3, GUID_WICPixelFormat32bppBGRA);
  frame.copyResult = S_FALSE;
  ComPtr<IWICImagingFactory> factory = Factory();
  HBITMAP raw = nullptr;
  EXPECT_EQ(ConvertFrameToDib(&frame, factory.get(), &raw), S_FALSE);
  // The caller owns the bitmap whenever the call succeeds, so it is wrapped for this code just as
  // for S_OK.
  UniqueBitmap bitmap(raw);
  test::Pixels pixels;
  ASSERT_TRUE(test::ReadDib(bitmap.get(), pixels));
  EXPECT_EQ(pixels.At(2, 2), "16,32,64,128");
}

// The same limit as for the fake frames, reached here through Build from real encoded bytes. 16384
// x 16384 is 268,435,456 pixels, four times what is allowed.
TEST(BitmapBuilder, APictureBombIsRefusedFromItsSize) {
  // 16384 x 16384 pixels in 33 KB: a gigabyte as 32-bit pixels.
  Built built;
  Build(test::ReadTestFile("images/bomb-16k.png"), built, WTSAT_RGB);
  // The exact code matters: a decoder failing for some other reason would also give no bitmap, but
  // would not show that the size was what stopped it.
  EXPECT_EQ(built.hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
  EXPECT_EQ(built.bitmap.get(), nullptr);
  EXPECT_EQ(built.alpha, WTSAT_RGB);
}

}  // namespace
