// JPEG through libjpeg-turbo.
#include <csetjmp>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "decoded_image.h"

namespace platform::wic {
namespace {

// Progressive files with very many scans cost time for nothing; this is the
// limit libjpeg-turbo's own tools apply.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OnMessage(j_common_ptr, int) {}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) OnError(cinfo);
}

}  // namespace

bool IsJpeg(const BYTE* data, std::size_t size) { return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

HRESULT DecodeJpeg(const BYTE* data, std::size_t size, DecodedImage& image) {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  progress.progress_monitor = OnProgress;
  // Nothing with a destructor lives between setjmp and a longjmp to it.
  HRESULT hr = WINCODEC_ERR_BADIMAGE;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return hr;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  hr = WINCODEC_ERR_BADHEADER;
  jpeg_read_header(&cinfo, TRUE);
  hr = WINCODEC_ERR_BADIMAGE;
  if (!WithinPixelLimit(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  UINT bytesPerPixel = 3;
  bool invertCmyk = false;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    image.format = GUID_WICPixelFormat8bppGray;
    bytesPerPixel = 1;
  } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    cinfo.out_color_space = JCS_CMYK;
    image.format = GUID_WICPixelFormat32bppCMYK;
    bytesPerPixel = 4;
    invertCmyk = cinfo.saw_Adobe_marker;  // Adobe writes CMYK inverted
  } else {
    cinfo.out_color_space = JCS_EXT_BGR;
    image.format = GUID_WICPixelFormat24bppBGR;
  }
  image.width = cinfo.image_width;
  image.height = cinfo.image_height;
  if (!AllocatePixels(image, image.width * bytesPerPixel)) {
    jpeg_destroy_decompress(&cinfo);
    return E_OUTOFMEMORY;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * image.stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (invertCmyk) {
    for (BYTE& value : image.pixels) value = static_cast<BYTE>(255 - value);
  }
  return S_OK;
}

}  // namespace platform::wic
