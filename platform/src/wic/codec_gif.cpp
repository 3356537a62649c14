// GIF through giflib: the first image, 8bppIndexed with its transparency in
// the palette, as Windows' codec reports it. The header is read when the
// frame is made; the pixels when they are first asked for.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include <memory>

#include "frame_source.h"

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

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifClose>;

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

// Walks the records up to the first image's descriptor, taking the
// transparency of a graphic control extension before it. False for a file
// without an image.
bool FindFirstImage(GifFileType* gif, int& transparentIndex) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      if (FAILED(SkipExtension(gif, &transparentIndex))) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return false;
    return DGifGetImageDesc(gif) != GIF_ERROR;
  }
}

class GifSource final : public WholeFrameSource {
 public:
  using WholeFrameSource::WholeFrameSource;

  HRESULT Open() {
    Source source{Data(), Size(), 0};
    GifFile gif = OpenFile(source);
    if (!gif) return WINCODEC_ERR_BADHEADER;
    int transparentIndex = -1;
    if (!FindFirstImage(gif.get(), transparentIndex)) return WINCODEC_ERR_BADHEADER;
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return WINCODEC_ERR_BADHEADER;
    const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colors == nullptr) return WINCODEC_ERR_BADHEADER;
    info_.width = static_cast<UINT>(desc.Width);
    info_.height = static_cast<UINT>(desc.Height);
    info_.format = GUID_WICPixelFormat8bppIndexed;
    info_.palette.assign(256, 0xFF000000u);
    for (int i = 0; i < colors->ColorCount && i < 256; ++i) {
      const GifColorType& c = colors->Colors[i];
      info_.palette[i] = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
    }
    // The transparent entry keeps its colour, as Wine's codec has it.
    if (transparentIndex >= 0) info_.palette[transparentIndex] &= 0x00FFFFFFu;

    // The frames: this one and every later image; a broken record ends the
    // count, the frames so far stand.
    info_.frameCount = 1;
    if (FAILED(SkipImageData(gif.get()))) return S_OK;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
      if (type == EXTENSION_RECORD_TYPE) {
        if (FAILED(SkipExtension(gif.get(), nullptr))) break;
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
      ++info_.frameCount;
      if (FAILED(SkipImageData(gif.get()))) break;
    }
    return S_OK;
  }

 protected:
  HRESULT DecodeWhole(BYTE* pixels) override {
    Source source{Data(), Size(), 0};
    GifFile gif = OpenFile(source);
    int transparentIndex = -1;
    if (!gif || !FindFirstImage(gif.get(), transparentIndex)) return WINCODEC_ERR_BADIMAGE;
    // Interlaced images come in four passes of rows.
    static const UINT starts[] = {0, 4, 2, 1};
    static const UINT steps[] = {8, 8, 4, 2};
    const int passes = gif->Image.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const UINT start = gif->Image.Interlace ? starts[pass] : 0;
      const UINT step = gif->Image.Interlace ? steps[pass] : 1;
      for (UINT row = start; row < info_.height; row += step) {
        if (DGifGetLine(gif.get(), pixels + row * RowBytes(), static_cast<int>(info_.width)) == GIF_ERROR) {
          return WINCODEC_ERR_BADIMAGE;
        }
      }
    }
    return S_OK;
  }

 private:
  static GifFile OpenFile(Source& source) {
    int error = 0;
    return GifFile(DGifOpen(&source, ReadBytes, &error));
  }
};

}  // namespace

HRESULT OpenGif(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenSource<GifSource>(std::move(bytes), source);
}

}  // namespace platform::wic
