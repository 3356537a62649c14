// WebP through libwebp: 32bppBGRA with alpha, 24bppBGR without, decoded
// whole when the pixels are first asked for.
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "frame_source.h"

namespace platform::wic {
namespace {

class WebpSource final : public WholeFrameSource {
 public:
  using WholeFrameSource::WholeFrameSource;

  // Only the bitstream's header is read here, so a file with damaged pixel data can still open and
  // fails later, in DecodeWhole.
  HRESULT Open() {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(Data(), Size(), &features) != VP8_STATUS_OK) return WINCODEC_ERR_BADHEADER;
    // The sizes are signed ints; a negative one would become a huge UINT in the casts below.
    if (features.width <= 0 || features.height <= 0) return WINCODEC_ERR_BADHEADER;
    info_.width = static_cast<UINT>(features.width);
    info_.height = static_cast<UINT>(features.height);
    // This flag sets both the format, and so RowBytes, and the decoder: 4 bytes a pixel with
    // alpha, 3 without. The two must agree.
    alpha_ = features.has_alpha != 0;
    info_.format = alpha_ ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }

 protected:
  HRESULT DecodeWhole(BYTE* pixels) override {
    const auto decode = alpha_ ? WebPDecodeBGRAInto : WebPDecodeBGRInto;
    const std::size_t size = RowBytes() * info_.height;
    // libwebp returns null for bad data, and also when size cannot hold the rows at this stride.
    return decode(Data(), Size(), pixels, size, static_cast<int>(RowBytes())) != nullptr ? S_OK : WINCODEC_ERR_BADIMAGE;
  }

 private:
  bool alpha_ = false;
};

}  // namespace

HRESULT OpenWebp(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenSource<WebpSource>(std::move(bytes), source);
}

}  // namespace platform::wic
