// GIF through giflib: the first image, with its transparency.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "decoded_image.h"

namespace platform::wic {
namespace {

struct Source {
  const BYTE* data;
  std::size_t size;
  std::size_t position;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t left = source->size - source->position;
  const std::size_t n = std::min(left, static_cast<std::size_t>(count < 0 ? 0 : count));
  std::memcpy(out, source->data + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

HRESULT SkipExtension(GifFileType* gif, int* transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && transparentIndex != nullptr) {
    *transparentIndex = (block[1] & 0x01) != 0 ? block[4] : -1;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
  }
  return S_OK;
}

HRESULT SkipImageData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
  while (block != nullptr) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
  }
  return S_OK;
}

}  // namespace

bool IsGif(const BYTE* data, std::size_t size) {
  return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

HRESULT DecodeGif(const BYTE* data, std::size_t size, DecodedImage& image) {
  Source source{data, size, 0};
  int error = 0;
  GifCloser closer{DGifOpen(&source, ReadBytes, &error)};
  GifFileType* gif = closer.gif;
  if (gif == nullptr) return WINCODEC_ERR_BADHEADER;

  int transparentIndex = -1;
  bool decoded = false;
  image.frameCount = 0;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;  // frames so far stand
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      if (FAILED(SkipExtension(gif, decoded ? nullptr : &transparentIndex))) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return decoded ? S_OK : WINCODEC_ERR_BADIMAGE;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    ++image.frameCount;
    if (decoded) {
      if (FAILED(SkipImageData(gif))) break;
      continue;
    }
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return WINCODEC_ERR_BADIMAGE;
    if (!WithinPixelLimit(static_cast<UINT>(desc.Width), static_cast<UINT>(desc.Height))) {
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colors == nullptr) return WINCODEC_ERR_BADIMAGE;
    image.width = static_cast<UINT>(desc.Width);
    image.height = static_cast<UINT>(desc.Height);
    image.format = GUID_WICPixelFormat8bppIndexed;
    image.palette.assign(256, 0xFF000000u);
    for (int i = 0; i < colors->ColorCount && i < 256; ++i) {
      const GifColorType& c = colors->Colors[i];
      image.palette[i] = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
    }
    if (transparentIndex >= 0) image.palette[transparentIndex] = 0;
    if (!AllocatePixels(image, image.width)) return E_OUTOFMEMORY;

    // Interlaced images come in four passes of rows.
    static const int starts[] = {0, 4, 2, 1};
    static const int steps[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? starts[pass] : 0;
      const int step = desc.Interlace ? steps[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        BYTE* line = image.pixels.data() + static_cast<std::size_t>(row) * image.stride;
        if (DGifGetLine(gif, line, desc.Width) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
      }
    }
    decoded = true;
  }
  return decoded ? S_OK : WINCODEC_ERR_BADIMAGE;
}

}  // namespace platform::wic
