// TIFF through libtiff: the first page.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "decoded_image.h"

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

struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// 8-bit RGBA in contiguous strips: read as it is, so the alpha keeps its
// meaning; reported as BGRA, straight or premultiplied as the file says.
HRESULT ReadRgbaStrips(TIFF* tif, DecodedImage& image, bool associated) {
  image.format = associated ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
  if (TIFFScanlineSize64(tif) != static_cast<uint64_t>(image.width) * 4) return WINCODEC_ERR_BADIMAGE;
  if (!AllocatePixels(image, image.width * 4)) return E_OUTOFMEMORY;
  for (UINT row = 0; row < image.height; ++row) {
    BYTE* line = image.pixels.data() + static_cast<std::size_t>(row) * image.stride;
    if (TIFFReadScanline(tif, line, row, 0) < 0) return WINCODEC_ERR_BADIMAGE;
    for (UINT x = 0; x < image.width; ++x) std::swap(line[x * 4], line[x * 4 + 2]);
  }
  return S_OK;
}

}  // namespace

bool IsTiff(const BYTE* data, std::size_t size) {
  return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                       (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

HRESULT DecodeTiff(const BYTE* data, std::size_t size, DecodedImage& image) {
  Source source{data, static_cast<toff_t>(size), 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return E_OUTOFMEMORY;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxImagePixels * 8));
  TiffCloser closer{TIFFClientOpenExt("memory", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                      MapProc, UnmapProc, options)};
  TIFFOpenOptionsFree(options);
  TIFF* tif = closer.tif;
  if (tif == nullptr) return WINCODEC_ERR_BADHEADER;

  uint32_t width = 0;
  uint32_t height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return WINCODEC_ERR_BADHEADER;
  }
  if (!WithinPixelLimit(width, height)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  image.width = width;
  image.height = height;
  image.frameCount = std::max<UINT>(1, TIFFNumberOfDirectories(tif));

  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG &&
      extraCount == 1 && !TIFFIsTiled(tif)) {
    return ReadRgbaStrips(tif, image, extra[0] == EXTRASAMPLE_ASSOCALPHA);
  }

  // Everything else through libtiff's RGBA reader, which premultiplies any
  // alpha; opaque images come out with alpha 255.
  char message[1024];
  if (TIFFRGBAImageOK(tif, message) != 1) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  image.format = GUID_WICPixelFormat32bppPRGBA;
  if (!AllocatePixels(image, width * 4)) return E_OUTOFMEMORY;
  if (TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(image.pixels.data()),
                                ORIENTATION_TOPLEFT, 0) != 1) {
    return WINCODEC_ERR_BADIMAGE;
  }
  return S_OK;
}

}  // namespace platform::wic
