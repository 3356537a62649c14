// Scaling and PNG writing with the Windows Imaging Component.
#include <windows.h>

#include <wincodec.h>

#include <algorithm>
#include <cstdio>

#include "image.h"
#include "thumbnailer.h"
#include "unique_handles.h"

namespace plyx::tool {
namespace {

// Scales premultiplied BGRA pixels and writes straight-alpha ones to a PNG through WIC. Both
// public functions get a factory of their own, then build a chain of COM objects, stopping at the
// first step that fails. Failed() wraps each of those calls: it is true on an error HRESULT and
// then puts the step and code into error, which success leaves untouched.
bool Failed(HRESULT hr, const char* step, std::string& error) {
  if (SUCCEEDED(hr)) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", step, static_cast<unsigned long>(hr));
  error = text;
  return true;
}

// COM must already be initialised on the calling thread. Failed()'s result is dropped because a
// null factory tells the caller the same, with error already filled in.
plyx::ComPtr<IWICImagingFactory> Factory(std::string& error) {
  plyx::ComPtr<IWICImagingFactory> factory;
  Failed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          factory.put_void()),
         "creating the imaging factory", error);
  return factory;
}


}  // namespace

// The caller sets scaled.width and scaled.height and sizes scaled.bgra beforehand: at least height
// rows of width * 4 bytes, so 256 x 100 needs 102400.
bool ScalePremultiplied(const Image& image, Image& scaled, std::string& error) {
  const std::uint32_t width = scaled.width;
  const std::uint32_t height = scaled.height;
  plyx::ComPtr<IWICImagingFactory> factory = Factory(error);
  if (!factory) return false;
  // WIC takes a non-const pointer, so it gets a copy of the const image.
  std::vector<std::uint8_t> premultiplied(image.bgra);
  plyx::ComPtr<IWICBitmap> bitmap;
  // The premultiplied format keeps the colour of transparent pixels from bleeding into their
  // neighbours when averaged.
  if (Failed(factory->CreateBitmapFromMemory(image.width, image.height, GUID_WICPixelFormat32bppPBGRA, image.width * 4,
                                             static_cast<UINT>(premultiplied.size()), premultiplied.data(),
                                             bitmap.put()),
             "wrapping the pixels", error)) {
    return false;
  }
  plyx::ComPtr<IWICBitmapScaler> scaler;
  if (Failed(factory->CreateBitmapScaler(scaler.put()), "creating the scaler", error)) return false;
  if (Failed(scaler->Initialize(bitmap.get(), width, height, WICBitmapInterpolationModeFant), "scaling", error)) {
    return false;
  }
  // The scaler works on demand, so the pixels are computed here; the null rectangle asks for the
  // whole picture.
  if (Failed(scaler->CopyPixels(nullptr, width * 4, static_cast<UINT>(scaled.bgra.size()), scaled.bgra.data()),
             "scaling", error)) {
    return false;
  }
  return true;
}

bool WritePng(const Image& image, const std::string& path, std::string& error) {
  plyx::ComPtr<IWICImagingFactory> factory = Factory(error);
  if (!factory) return false;
  plyx::ComPtr<IWICStream> stream;
  if (Failed(factory->CreateStream(stream.put()), "creating the file stream", error)) return false;
  if (Failed(stream->InitializeFromFilename(Wide(path).c_str(), GENERIC_WRITE), "opening the file", error)) {
    return false;
  }
  plyx::ComPtr<IWICBitmapEncoder> encoder;
  if (Failed(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()), "creating the encoder", error)) {
    return false;
  }
  if (Failed(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "starting the PNG", error)) return false;
  plyx::ComPtr<IWICBitmapFrameEncode> frame;
  plyx::ComPtr<IPropertyBag2> options;
  if (Failed(encoder->CreateNewFrame(frame.put(), options.put()), "adding the frame", error)) return false;
  if (Failed(frame->Initialize(options.get()), "starting the frame", error)) return false;
  if (Failed(frame->SetSize(image.width, image.height), "sizing the frame", error)) return false;
  // SetPixelFormat may replace this with the nearest format the encoder supports and still
  // succeed, hence the comparison after it. Without that, WritePixels could read the bytes in the
  // wrong layout.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (Failed(frame->SetPixelFormat(&format), "choosing the pixel format", error)) return false;
  if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    error = "the PNG encoder does not take 32-bit BGRA";
    return false;
  }
  std::vector<std::uint8_t> pixels(image.bgra);
  if (Failed(frame->WritePixels(image.height, image.width * 4, static_cast<UINT>(pixels.size()), pixels.data()),
             "writing the pixels", error)) {
    return false;
  }
  // The frame has to be committed before its encoder, which then completes the file.
  if (Failed(frame->Commit(), "finishing the frame", error)) return false;
  return !Failed(encoder->Commit(), "finishing the PNG", error);
}

}  // namespace plyx::tool
