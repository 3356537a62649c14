// TIFF through libtiff: the first page. The common layouts report the
// format the file says, as Windows' codec does, and are read scanline by
// scanline as they are asked for; the rest goes through libtiff's RGBA
// reader, whole.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "frame_source.h"

namespace platform::wic {
namespace {

struct Source {
  const BYTE* data;
  toff_t size;
  toff_t position;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
  auto* source = static_cast<Source*>(handle);
  if (count < 0 || source->position >= source->size) return 0;
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(count), source->size - source->position);
  std::memcpy(buffer, source->data + source->position, static_cast<std::size_t>(n));
  source->position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  toff_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->size : 0;
  source->position = base + offset;
  return source->position;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<Source*>(handle)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Fields {
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extraCount = 0, inkSet = INKSET_CMYK;
  uint16_t* extra = nullptr;
};

// The format of a layout read scanline by scanline, and whether its rows
// need red and blue swapped; null for layouts read whole as RGBA.
struct Scanlines {
  const GUID* format;
  bool swapRedBlue;
};
Scanlines ScanlinesFor(const Fields& f, bool tiled) {
  if (tiled || f.planar != PLANARCONFIG_CONTIG) return {nullptr, false};
  const bool straightAlpha = f.extraCount == 1 && f.extra[0] != EXTRASAMPLE_ASSOCALPHA;
  const bool associatedAlpha = f.extraCount == 1 && f.extra[0] == EXTRASAMPLE_ASSOCALPHA;
  switch (f.photometric) {
    case PHOTOMETRIC_RGB:
      if (f.bits == 8 && f.samples == 3) return {&GUID_WICPixelFormat24bppBGR, true};
      if (f.bits == 16 && f.samples == 3) return {&GUID_WICPixelFormat48bppRGB, false};
      if (f.bits == 8 && f.samples == 4 && straightAlpha) return {&GUID_WICPixelFormat32bppBGRA, true};
      if (f.bits == 8 && f.samples == 4 && associatedAlpha) return {&GUID_WICPixelFormat32bppPBGRA, true};
      if (f.bits == 16 && f.samples == 4 && straightAlpha) return {&GUID_WICPixelFormat64bppRGBA, false};
      break;
    case PHOTOMETRIC_MINISBLACK:
      if (f.samples != 1) break;
      if (f.bits == 1) return {&GUID_WICPixelFormatBlackWhite, false};
      if (f.bits == 2) return {&GUID_WICPixelFormat2bppGray, false};
      if (f.bits == 4) return {&GUID_WICPixelFormat4bppGray, false};
      if (f.bits == 8) return {&GUID_WICPixelFormat8bppGray, false};
      if (f.bits == 16) return {&GUID_WICPixelFormat16bppGray, false};
      break;
    case PHOTOMETRIC_PALETTE:
      if (f.samples != 1) break;
      if (f.bits == 1) return {&GUID_WICPixelFormat1bppIndexed, false};
      if (f.bits == 2) return {&GUID_WICPixelFormat2bppIndexed, false};
      if (f.bits == 4) return {&GUID_WICPixelFormat4bppIndexed, false};
      if (f.bits == 8) return {&GUID_WICPixelFormat8bppIndexed, false};
      break;
    case PHOTOMETRIC_SEPARATED:
      if (f.bits == 8 && f.samples == 4 && f.inkSet == INKSET_CMYK) return {&GUID_WICPixelFormat32bppCMYK, false};
      break;
    default:
      break;
  }
  return {nullptr, false};
}

class TiffSource final : public WholeFrameSource {
 public:
  explicit TiffSource(EncodedBytes bytes)
      : WholeFrameSource(std::move(bytes)), source_{Data(), static_cast<toff_t>(Size()), 0} {}
  ~TiffSource() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  HRESULT Open() {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return E_OUTOFMEMORY;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxWholeFrameBytes));
    tif_ = TIFFClientOpenExt("memory", "rm", &source_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                             UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (tif_ == nullptr) return WINCODEC_ERR_BADHEADER;

    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        width == 0 || height == 0) {
      return WINCODEC_ERR_BADHEADER;
    }
    info_.width = width;
    info_.height = height;
    info_.frameCount = std::max<UINT>(1, TIFFNumberOfDirectories(tif_));
    // Counting pages moved libtiff on; the first page is the one read.
    if (TIFFSetDirectory(tif_, 0) != 1) return WINCODEC_ERR_BADHEADER;

    Fields f;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &f.inkSet);
    TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &f.extraCount, &f.extra);
    const Scanlines scanlines = ScanlinesFor(f, TIFFIsTiled(tif_) != 0);
    if (scanlines.format != nullptr) {
      info_.format = *scanlines.format;
      swapRedBlue_ = scanlines.swapRedBlue;
      wholeRgba_ = false;
      if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif_)) != RowBytes()) return WINCODEC_ERR_BADHEADER;
      if (f.photometric == PHOTOMETRIC_PALETTE) return ReadColorMap(f.bits);
      return S_OK;
    }
    // libtiff's RGBA reader premultiplies any alpha; without alpha every
    // pixel is opaque.
    char message[1024];
    if (TIFFRGBAImageOK(tif_, message) != 1) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    info_.format = f.extraCount > 0 ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
    wholeRgba_ = true;
    return S_OK;
  }

  HRESULT ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) override {
    if (wholeRgba_) return WholeFrameSource::ReadRows(first, count, out, stride);
    for (UINT i = 0; i < count; ++i) {
      BYTE* row = out + i * stride;
      if (TIFFReadScanline(tif_, row, first + i, 0) < 0) return WINCODEC_ERR_BADIMAGE;
      if (swapRedBlue_) SwapRedBlue(row, info_.width, BitsPerPixel(info_.format) / 8);
    }
    return S_OK;
  }

 protected:
  HRESULT DecodeWhole(BYTE* pixels) override {
    if (TIFFReadRGBAImageOriented(tif_, info_.width, info_.height, reinterpret_cast<uint32_t*>(pixels),
                                  ORIENTATION_TOPLEFT, 0) != 1) {
      return WINCODEC_ERR_BADIMAGE;
    }
    // ABGR words: R, G, B, A in memory on this byte order.
    for (UINT y = 0; y < info_.height; ++y) SwapRedBlue(pixels + y * RowBytes(), info_.width, 4);
    return S_OK;
  }

 private:
  // Colour maps hold 16-bit values; some writers put 8-bit ones there.
  HRESULT ReadColorMap(uint16_t bits) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return WINCODEC_ERR_BADHEADER;
    const std::size_t count = std::size_t{1} << bits;
    bool eightBit = true;
    for (std::size_t i = 0; i < count; ++i) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const int shift = eightBit ? 0 : 8;
    info_.palette.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      info_.palette[i] = 0xFF000000u | ((red[i] >> shift) << 16) | ((green[i] >> shift) << 8) | (blue[i] >> shift);
    }
    return S_OK;
  }

  Source source_;
  TIFF* tif_ = nullptr;
  bool swapRedBlue_ = false;
  bool wholeRgba_ = false;
};

}  // namespace

bool IsTiff(const BYTE* data, std::size_t size) {
  return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                       (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

HRESULT OpenTiff(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenSource<TiffSource>(std::move(bytes), source);
}

}  // namespace platform::wic
