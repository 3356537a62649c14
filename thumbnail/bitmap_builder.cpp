#include "bitmap_builder.h"

#include <shlwapi.h>

#include "result_macros.h"
#include "unique_handles.h"

using plyx::ComPtr;

namespace {

// Whether a DIB section of this size can be made and filled as described
// below: biWidth and -biHeight are LONGs, the stride and buffer size the copy
// is told must not wrap, and no picture may exceed kMaxThumbnailPixels. Asked
// before the section is made, so that no pixel of a refused picture is
// decoded (the codec decodes when the pixels are copied).
bool FitsInDib(UINT width, UINT height) {
  constexpr std::uint64_t kLongMax = 0x7FFFFFFF;
  constexpr std::uint64_t kUintMax = 0xFFFFFFFF;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  return width <= kLongMax && height <= kLongMax && static_cast<std::uint64_t>(width) * 4 <= kUintMax &&
         pixels * 4 <= kUintMax && pixels <= kMaxThumbnailPixels;
}

// The source to copy from: the frame itself when it is exactly 32bppBGRA
// (or its format cannot be read), otherwise a converter to that format.
HRESULT GetBgraSource(IWICBitmapFrameDecode* frame, IWICImagingFactory* factory, ComPtr<IWICBitmapSource>& source) {
  WICPixelFormatGUID format{};
  const HRESULT formatResult = frame->GetPixelFormat(&format);
  if (FAILED(formatResult) || IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    return frame->QueryInterface(IID_IWICBitmapSource, source.put_void());
  }

  ComPtr<IWICFormatConverter> converter;
  RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));
  RETURN_IF_FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom));
  // The source reference keeps the converter alive once ours goes.
  return converter->QueryInterface(IID_IWICBitmapSource, source.put_void());
}

}  // namespace

HRESULT ConvertFrameToDib(IWICBitmapFrameDecode* frame, IWICImagingFactory* factory, HBITMAP* bitmap) {
  *bitmap = nullptr;

  ComPtr<IWICBitmapSource> source;
  RETURN_IF_FAILED(GetBgraSource(frame, factory, source));

  UINT width = 0;
  UINT height = 0;
  RETURN_IF_FAILED(source->GetSize(&width, &height));
  RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, !FitsInDib(width, height));

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  void* bits = nullptr;
  plyx::UniqueBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  RETURN_HR_IF(E_OUTOFMEMORY, dib.get() == nullptr);

  // Stride and size in unsigned 32-bit arithmetic, as the copy takes them.
  const WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  const UINT stride = width * 4;
  const UINT bufferSize = stride * height;
  const HRESULT copied = source->CopyPixels(&whole, stride, bufferSize, static_cast<BYTE*>(bits));
  RETURN_IF_FAILED(copied);

  *bitmap = dib.detach();
  return copied;
}

namespace {

// The stream holds its own copy of the picture's bytes.
HRESULT BitmapFromStream(IStream* stream, HBITMAP* bitmap, WTS_ALPHATYPE* alphaType) {
  ComPtr<IWICImagingFactory> factory;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    factory.put_void()));

  ComPtr<IWICBitmapDecoder> decoder;
  RETURN_IF_FAILED(
      factory->CreateDecoderFromStream(stream, &GUID_VendorMicrosoft, WICDecodeMetadataCacheOnDemand, decoder.put()));

  ComPtr<IWICBitmapFrameDecode> frame;
  RETURN_IF_FAILED(decoder->GetFrame(0, frame.put()));

  const HRESULT converted = ConvertFrameToDib(frame.get(), factory.get(), bitmap);
  if (SUCCEEDED(converted)) *alphaType = WTSAT_ARGB;
  return converted;
}

}  // namespace

HRESULT CreateThumbnailBitmap(plyx::ByteArray payload, std::uint32_t size, HBITMAP* bitmap, WTS_ALPHATYPE* alphaType) {
  *bitmap = nullptr;
  ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(payload.get(), size));
  // The stream took a copy: without the payload the picture's bytes are held
  // once, not twice, while it decodes.
  payload.reset();
  RETURN_HR_IF(E_OUTOFMEMORY, !stream);
  return BitmapFromStream(stream.get(), bitmap, alphaType);
}
