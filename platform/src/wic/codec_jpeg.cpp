// JPEG through libjpeg-turbo: 24bppBGR, 8bppGray or 32bppCMYK as the file
// holds it, as Windows' codec reports; scanlines decoded as they are asked for.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "frame_source.h"

namespace platform::wic {
namespace {

// libjpeg reads every scan of a progressive picture before the first row
// comes out, and each scan is a pass over the whole picture however few
// bytes it holds: a file of a few hundred kilobytes can ask for a thousand
// passes over 2^26 pixels. Pictures have about ten scans (libjpeg's own
// scripts: 6 for grey, 10 for colour, 18 for CMYK); one is refused at its
// 101st. And at a scan that goes over a coefficient for the 15th time: the
// standard's rules code a coefficient in a first scan and at most 13
// refinements of one bit each, so only a file that repeats scans gets
// there, and repeats cost a pass each as well.
constexpr int kMaxScans = 100;
constexpr int kMaxScansOverACoefficient = 14;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// The scans of one decode, counted as libjpeg starts each.
struct ScanCount {
  jpeg_progress_mgr base;
  int scans = 0;
  std::uint8_t overCoefficient[MAX_COMPONENTS][DCTSIZE2];  // scans over each coefficient of each component
};

void OnProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* count = reinterpret_cast<ScanCount*>(d->progress);
  if (d->input_scan_number == count->scans) return;
  count->scans = d->input_scan_number;
  if (count->scans > kMaxScans) OnError(cinfo);
  for (int i = 0; i < d->comps_in_scan; ++i) {
    std::uint8_t* scans = count->overCoefficient[d->cur_comp_info[i]->component_index];
    // A sequential file's band is not checked (libjpeg only warns): kept to the block.
    for (int k = d->Ss; k <= d->Se && k < DCTSIZE2; ++k) {
      if (++scans[k] > kMaxScansOverACoefficient) OnError(cinfo);
    }
  }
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
    scanCount_.base.progress_monitor = OnProgress;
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
      cinfo_.progress = &scanCount_.base;
    }
    scanCount_.scans = 0;
    std::memset(scanCount_.overCoefficient, 0, sizeof scanCount_.overCoefficient);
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
  ScanCount scanCount_{};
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
