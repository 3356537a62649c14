// WebP through libwebp.
#include <webp/decode.h>

#include <cstring>

#include "decoded_image.h"

namespace platform::wic {

bool IsWebp(const BYTE* data, std::size_t size) {
  return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

HRESULT DecodeWebp(const BYTE* data, std::size_t size, DecodedImage& image) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return WINCODEC_ERR_BADHEADER;
  if (features.width <= 0 || features.height <= 0) return WINCODEC_ERR_BADHEADER;
  if (!WithinPixelLimit(static_cast<UINT>(features.width), static_cast<UINT>(features.height))) {
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  image.width = static_cast<UINT>(features.width);
  image.height = static_cast<UINT>(features.height);
  const bool alpha = features.has_alpha != 0;
  image.format = alpha ? GUID_WICPixelFormat32bppRGBA : GUID_WICPixelFormat24bppRGB;
  if (!AllocatePixels(image, image.width * (alpha ? 4 : 3))) return E_OUTOFMEMORY;
  const auto decode = alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (decode(data, size, image.pixels.data(), image.pixels.size(), static_cast<int>(image.stride)) == nullptr) {
    return WINCODEC_ERR_BADIMAGE;
  }
  return S_OK;
}

}  // namespace platform::wic
