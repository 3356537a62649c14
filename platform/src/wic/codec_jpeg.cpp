// JPEG through libjpeg-turbo: 24bppBGR, 8bppGray or 32bppCMYK as the file
// holds it, as Windows' codec reports; scanlines decoded as they are asked for.
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "frame_source.h"

namespace platform::wic {
namespace {

// Progressive files with very many scans cost time for nothing; this is the
// limit libjpeg-turbo's own tools apply.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) OnError(cinfo);
}

// Every call into libjpeg is made between a setjmp and the end of the same
// function, with nothing that has a destructor in between: an error
// longjmps back there.
class JpegSource final : public FrameSource {
 public:
  explicit JpegSource(EncodedBytes bytes) : FrameSource(std::move(bytes)) {
    cinfo_.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = OnError;
    errors_.base.emit_message = OnMessage;
    progress_.progress_monitor = OnProgress;
  }
  ~JpegSource() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  HRESULT Open() {
    if (setjmp(errors_.jump) != 0) return WINCODEC_ERR_BADHEADER;
    ReadHeader(false);
    info_.width = cinfo_.image_width;
    info_.height = cinfo_.image_height;
    info_.format = cinfo_.out_color_space == JCS_GRAYSCALE ? GUID_WICPixelFormat8bppGray
                   : cinfo_.out_color_space == JCS_CMYK    ? GUID_WICPixelFormat32bppCMYK
                                                           : GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }

  HRESULT ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) override {
    return Read(first, count, out, stride, false);
  }

  // Colour: libjpeg-turbo writes BGRA as it writes BGR, alpha 255.
  bool HasBgraRows() const override { return IsEqualGUID(info_.format, GUID_WICPixelFormat24bppBGR); }
  HRESULT ReadBgraRows(UINT first, UINT count, BYTE* out, std::size_t stride) override {
    return Read(first, count, out, stride, true);
  }

 private:
  // Rows in BGR or in BGRA. The decode under way keeps the form it started
  // in; rows asked for in the other go through one row of scratch, so that
  // a caller asking for both in turn does not start it over each time.
  HRESULT Read(UINT first, UINT count, BYTE* out, std::size_t stride, bool bgra) {
    if (first < nextRow_ || !started_) {
      const HRESULT hr = Start(bgra);
      if (FAILED(hr)) return hr;
    }
    const bool convert = bgra != bgra_;
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo_.output_width) * cinfo_.output_components;
    if ((nextRow_ < first || convert) && scratch_.size() < rowBytes) scratch_.resize(rowBytes);
    if (setjmp(errors_.jump) != 0) {
      started_ = false;
      return WINCODEC_ERR_BADIMAGE;
    }
    while (nextRow_ < first) NextRow(scratch_.data());
    for (UINT i = 0; i < count; ++i) {
      BYTE* row = out + i * stride;
      if (!convert) {
        NextRow(row);
        continue;
      }
      NextRow(scratch_.data());
      (bgra ? Bgr24ToBgra : BgraToBgr24)(scratch_.data(), row, cinfo_.output_width);
    }
    return S_OK;
  }

  // From the first byte of the file to the header, anew each time.
  void ReadHeader(bool bgra) {
    if (created_) {
      jpeg_abort_decompress(&cinfo_);
    } else {
      jpeg_create_decompress(&cinfo_);
      created_ = true;
      cinfo_.progress = &progress_;
    }
    jpeg_mem_src(&cinfo_, Data(), static_cast<unsigned long>(Size()));
    jpeg_read_header(&cinfo_, TRUE);
    if (cinfo_.jpeg_color_space == JCS_GRAYSCALE) {
      cinfo_.out_color_space = JCS_GRAYSCALE;
    } else if (cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK) {
      cinfo_.out_color_space = JCS_CMYK;
    } else {
      cinfo_.out_color_space = bgra ? JCS_EXT_BGRA : JCS_EXT_BGR;
    }
    bgra_ = bgra;
    started_ = false;
    nextRow_ = 0;
  }

  HRESULT Start(bool bgra) {
    if (setjmp(errors_.jump) != 0) {
      started_ = false;
      return WINCODEC_ERR_BADIMAGE;
    }
    ReadHeader(bgra);
    jpeg_start_decompress(&cinfo_);
    started_ = true;
    return S_OK;
  }

  void NextRow(BYTE* row) {
    JSAMPROW rows[1] = {row};
    if (cinfo_.output_scanline >= cinfo_.output_height || jpeg_read_scanlines(&cinfo_, rows, 1) != 1) {
      errors_.base.error_exit(reinterpret_cast<j_common_ptr>(&cinfo_));
    }
    // Adobe writes CMYK inverted.
    if (cinfo_.out_color_space == JCS_CMYK && cinfo_.saw_Adobe_marker) {
      const std::size_t bytes = static_cast<std::size_t>(cinfo_.output_width) * 4;
      for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<BYTE>(255 - row[i]);
    }
    ++nextRow_;
  }

  jpeg_decompress_struct cinfo_{};
  ErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  bool started_ = false;
  bool bgra_ = false;  // the decode under way writes BGRA rows
  UINT nextRow_ = 0;
  std::vector<BYTE> scratch_;
};

}  // namespace

HRESULT OpenJpeg(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenSource<JpegSource>(std::move(bytes), source);
}

}  // namespace platform::wic
