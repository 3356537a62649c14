// TIFF through libtiff: the first page, decoded a band of rows at a time (a
// strip, or a row of tiles) as the rows are asked for, so that a picture
// costs one band beside the caller's buffer. The common layouts report the
// format the file says, as Windows' codec does; the rest goes through
// libtiff's RGBA reader, band by band too.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

struct Fields {
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extraCount = 0, inkSet = INKSET_CMYK;
  uint16_t* extra = nullptr;
};

// The format of a layout whose rows are copied as libtiff decodes them, and
// whether they need red and blue swapped, or every bit inverted (grey whose
// zero is white: the format's zero is black); null for layouts read as RGBA.
struct Scanlines {
  const GUID* format;
  bool swapRedBlue;
  bool invert = false;
};
Scanlines ScanlinesFor(const Fields& f) {
  if (f.planar != PLANARCONFIG_CONTIG) return {nullptr, false};
  const bool straightAlpha = f.extraCount == 1 && f.extra[0] != EXTRASAMPLE_ASSOCALPHA;
  const bool associatedAlpha = f.extraCount == 1 && f.extra[0] == EXTRASAMPLE_ASSOCALPHA;
  switch (f.photometric) {
    case PHOTOMETRIC_RGB:
      if (f.bits == 8 && f.samples == 3) return {&GUID_WICPixelFormat24bppBGR, true};
      if (f.bits == 16 && f.samples == 3) return {&GUID_WICPixelFormat48bppRGB, false};
      if (f.bits == 8 && f.samples == 4 && straightAlpha) return {&GUID_WICPixelFormat32bppBGRA, true};
      if (f.bits == 8 && f.samples == 4 && associatedAlpha) return {&GUID_WICPixelFormat32bppPBGRA, true};
      if (f.bits == 16 && f.samples == 4 && straightAlpha) return {&GUID_WICPixelFormat64bppRGBA, false};
      if (f.bits == 16 && f.samples == 4 && associatedAlpha) return {&GUID_WICPixelFormat64bppPRGBA, false};
      break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
      if (f.samples != 1) break;
      const bool invert = f.photometric == PHOTOMETRIC_MINISWHITE;
      if (f.bits == 1) return {&GUID_WICPixelFormatBlackWhite, false, invert};
      if (f.bits == 2) return {&GUID_WICPixelFormat2bppGray, false, invert};
      if (f.bits == 4) return {&GUID_WICPixelFormat4bppGray, false, invert};
      if (f.bits == 8) return {&GUID_WICPixelFormat8bppGray, false, invert};
      if (f.bits == 16) return {&GUID_WICPixelFormat16bppGray, false, invert};
      break;
    }
    case PHOTOMETRIC_PALETTE:
      if (f.samples != 1) break;
      if (f.bits == 1) return {&GUID_WICPixelFormat1bppIndexed, false};
      if (f.bits == 2) return {&GUID_WICPixelFormat2bppIndexed, false};
      if (f.bits == 4) return {&GUID_WICPixelFormat4bppIndexed, false};
      if (f.bits == 8) return {&GUID_WICPixelFormat8bppIndexed, false};
      break;
    case PHOTOMETRIC_SEPARATED:
      if (f.samples != 4 || f.inkSet != INKSET_CMYK) break;
      if (f.bits == 8) return {&GUID_WICPixelFormat32bppCMYK, false};
      if (f.bits == 16) return {&GUID_WICPixelFormat64bppCMYK, false};
      break;
    default:
      break;
  }
  return {nullptr, false};
}

// A strip above this size is read a scanline at a time instead: libtiff
// keeps the strip's encoded bytes and decodes one row after another.
constexpr std::uint64_t kMaxBandBytes = 4u << 20;

void Invert(BYTE* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(~bytes[i]);
}

class TiffSource final : public FrameSource {
 public:
  explicit TiffSource(EncodedBytes bytes)
      : FrameSource(std::move(bytes)), source_{Data(), static_cast<toff_t>(Size()), 0} {}
  ~TiffSource() override {
    if (rgba_) TIFFRGBAImageEnd(&rgbaImage_);
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  HRESULT Open() {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return E_OUTOFMEMORY;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, this);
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
    // Counting pages moved libtiff on; the first page is the one read, and
    // only what libtiff says about it counts.
    offsetsMissing_ = false;
    if (TIFFSetDirectory(tif_, 0) != 1 || offsetsMissing_) return WINCODEC_ERR_BADHEADER;
    // Without a photometric interpretation (it has no default) the samples
    // mean nothing; Wine's codec refuses such a file as well.
    Fields f;
    if (TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &f.photometric) != 1) return WINCODEC_ERR_BADHEADER;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &f.inkSet);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &f.extraCount, &f.extra);

    tiled_ = TIFFIsTiled(tif_) != 0;
    uint32_t bandRows = 0;
    if (tiled_) {
      if (TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth_) != 1 || tileWidth_ == 0 ||
          TIFFGetField(tif_, TIFFTAG_TILELENGTH, &bandRows) != 1) {
        return WINCODEC_ERR_BADHEADER;
      }
    } else {
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    bandRows_ = std::clamp<uint32_t>(bandRows, 1, height);

    const Scanlines scanlines = ScanlinesFor(f);
    if (scanlines.format != nullptr) {
      info_.format = *scanlines.format;
      swapRedBlue_ = scanlines.swapRedBlue;
      invert_ = scanlines.invert;
      if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif_)) != RowBytes()) return WINCODEC_ERR_BADHEADER;
      scanlineByScanline_ = !tiled_ && static_cast<std::uint64_t>(bandRows_) * RowBytes() > kMaxBandBytes;
      if (f.photometric == PHOTOMETRIC_PALETTE) return ReadColorMap(f.bits);
      return S_OK;
    }
    // libtiff's RGBA reader premultiplies colour with straight alpha and
    // hands grey with alpha over as the file holds it; without alpha every
    // pixel is opaque.
    char message[1024];
    if (TIFFRGBAImageOK(tif_, message) != 1) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (TIFFRGBAImageBegin(&rgbaImage_, tif_, 1, message) != 1) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    rgba_ = true;
    // Rows as the file stores them, top row first: like the other layouts,
    // and like Windows' codec, the orientation tag is left to the caller.
    rgbaImage_.req_orientation = rgbaImage_.orientation;
    const bool grey = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
    const bool straight = rgbaImage_.alpha == 0 || (grey && rgbaImage_.alpha == EXTRASAMPLE_UNASSALPHA);
    info_.format = straight ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppPBGRA;
    return S_OK;
  }

  HRESULT ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) override {
    const std::size_t rowBytes = RowBytes();
    for (UINT i = 0; i < count; ++i) {
      const UINT y = first + i;
      BYTE* row = out + i * stride;
      if (scanlineByScanline_) {
        const HRESULT hr = ReadScanline(y, row);
        if (FAILED(hr)) return hr;
        if (swapRedBlue_) SwapRedBlue(row, info_.width, BitsPerPixel(info_.format) / 8);
        if (invert_) Invert(row, rowBytes);
        continue;
      }
      const HRESULT hr = LoadBand(y / bandRows_);
      if (FAILED(hr)) return hr;
      std::memcpy(row, band_.get() + static_cast<std::size_t>(y % bandRows_) * rowBytes, rowBytes);
    }
    return S_OK;
  }

 private:
  // libtiff's messages about this file. An error while rows are decoded
  // means their data is not there, even where the call goes on; a directory
  // whose strip or tile offsets have the wrong count leaves libtiff reading
  // the missing ones from offset 0, so the picture is not there either.
  static int OnError(TIFF*, void* self, const char*, const char*, va_list) {
    static_cast<TiffSource*>(self)->errors_ = true;
    return 1;
  }
  static int OnWarning(TIFF*, void* self, const char* module, const char* format, va_list arguments) {
    if (module == nullptr || std::strcmp(module, "TIFFFetchStripThing") != 0) return 1;
    char message[256];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (std::strstr(message, "\"StripOffsets\"") != nullptr || std::strstr(message, "\"TileOffsets\"") != nullptr) {
      static_cast<TiffSource*>(self)->offsetsMissing_ = true;
    }
    return 1;
  }

  // Row y of a strip read a row at a time, through scanline_, which keeps
  // the row last read for a caller that asks for it in parts. libtiff starts
  // a compressed strip at its first row and reads on row after row,
  // skipping none: a row behind the last one read, or in another strip,
  // starts from its strip's first row, and the rows before it are read and
  // dropped.
  HRESULT ReadScanline(UINT y, BYTE* row) {
    if (y + 1 != nextScanline_) {
      const UINT start = y - y % bandRows_;
      UINT at = nextScanline_ >= start && nextScanline_ <= y ? nextScanline_ : start;
      if (scanline_.size() < RowBytes()) scanline_.resize(RowBytes());
      errors_ = false;
      for (; at <= y; ++at) {
        if (TIFFReadScanline(tif_, scanline_.data(), at, 0) < 0 || errors_) {
          nextScanline_ = kNoRow;
          return WINCODEC_ERR_BADIMAGE;
        }
      }
      nextScanline_ = y + 1;
    }
    std::memcpy(row, scanline_.data(), RowBytes());
    return S_OK;
  }

  // Decodes band n (rows n * bandRows_ on) into band_, unless it is there.
  HRESULT LoadBand(UINT n) {
    if (n == bandNumber_) return S_OK;
    bandNumber_ = kNoBand;
    const std::size_t rowBytes = RowBytes();
    const std::uint64_t bandBytes = static_cast<std::uint64_t>(bandRows_) * rowBytes;
    if (bandBytes > kMaxWholeFrameBytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (!band_) {
      band_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(bandBytes)]);
      if (!band_) return E_OUTOFMEMORY;
    }
    const UINT top = n * bandRows_;
    const UINT rows = std::min(bandRows_, info_.height - top);
    errors_ = false;
    const HRESULT hr = rgba_ ? DecodeRgbaBand(top, rows) : tiled_ ? DecodeTileRow(top, rows) : DecodeStrip(n, rows);
    if (FAILED(hr)) return hr;
    if (errors_) return WINCODEC_ERR_BADIMAGE;
    if (swapRedBlue_ || rgba_) {
      // The RGBA reader's words hold R, G, B, A in memory on this byte order.
      const UINT bytesPerPixel = rgba_ ? 4 : BitsPerPixel(info_.format) / 8;
      for (UINT y = 0; y < rows; ++y) SwapRedBlue(band_.get() + y * rowBytes, info_.width, bytesPerPixel);
    }
    if (invert_) Invert(band_.get(), static_cast<std::size_t>(rows) * rowBytes);
    bandNumber_ = n;
    return S_OK;
  }

  HRESULT DecodeStrip(UINT strip, UINT rows) {
    const tmsize_t bytes = static_cast<tmsize_t>(static_cast<std::uint64_t>(rows) * RowBytes());
    return TIFFReadEncodedStrip(tif_, strip, band_.get(), bytes) < 0 ? WINCODEC_ERR_BADIMAGE : S_OK;
  }

  // Each tile of the row of tiles from top, its rows cut at the image's
  // right edge. Tile widths are multiples of 16, so tiles start on bytes.
  HRESULT DecodeTileRow(UINT top, UINT rows) {
    const std::uint64_t tileBytes = TIFFTileSize64(tif_);
    const std::size_t tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(tif_));
    if (tileBytes == 0 || tileBytes > kMaxWholeFrameBytes || tileRowBytes == 0) return WINCODEC_ERR_BADHEADER;
    if (!tile_) {
      tile_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(tileBytes)]);
      if (!tile_) return E_OUTOFMEMORY;
    }
    const std::size_t rowBytes = RowBytes();
    const UINT bits = BitsPerPixel(info_.format);
    for (UINT x = 0; x < info_.width; x += tileWidth_) {
      const uint32_t tile = TIFFComputeTile(tif_, x, top, 0, 0);
      if (TIFFReadEncodedTile(tif_, tile, tile_.get(), static_cast<tmsize_t>(tileBytes)) < 0) {
        return WINCODEC_ERR_BADIMAGE;
      }
      const std::size_t left = static_cast<std::size_t>(x) * bits / 8;
      const std::size_t bytes = std::min(tileRowBytes, rowBytes - left);
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(band_.get() + y * rowBytes + left, tile_.get() + y * tileRowBytes, bytes);
    }
    return S_OK;
  }

  HRESULT DecodeRgbaBand(UINT top, UINT rows) {
    rgbaImage_.row_offset = static_cast<int>(top);
    rgbaImage_.col_offset = 0;
    const int ok = TIFFRGBAImageGet(&rgbaImage_, reinterpret_cast<uint32_t*>(band_.get()), info_.width, rows);
    return ok == 1 ? S_OK : WINCODEC_ERR_BADIMAGE;
  }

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

  static constexpr UINT kNoBand = ~0u;
  static constexpr UINT kNoRow = ~0u;

  Source source_;
  TIFF* tif_ = nullptr;
  bool swapRedBlue_ = false;
  bool invert_ = false;
  bool rgba_ = false;  // rgbaImage_ begun: the layout goes through the RGBA reader
  TIFFRGBAImage rgbaImage_{};
  bool tiled_ = false;
  bool scanlineByScanline_ = false;
  UINT nextScanline_ = 0;       // the row libtiff reads next, where a row at a time
  std::vector<BYTE> scanline_;  // the row it read last
  uint32_t tileWidth_ = 0;
  UINT bandRows_ = 1;
  UINT bandNumber_ = kNoBand;
  std::unique_ptr<BYTE[]> band_;
  std::unique_ptr<BYTE[]> tile_;
  bool errors_ = false;
  bool offsetsMissing_ = false;
};

}  // namespace

HRESULT OpenTiff(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenSource<TiffSource>(std::move(bytes), source);
}

}  // namespace platform::wic
