// PNG encoding for the benchmarks' pictures on Windows: the imaging
// component's own encoder, as 32bppBGRA.
#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <stdexcept>

#include "bench_documents.h"
#include "unique_handles.h"

namespace bench {

std::string EncodePng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  // The pictures are made before any benchmark has set COM up on this
  // thread; the thread keeps it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<std::uint8_t> bgra(rgba);
  // Red and blue trade places because the frame takes 32bppBGRA; green and alpha are already in
  // position.
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);

  plyx::ComPtr<IWICImagingFactory> factory;
  plyx::ComPtr<IStream> stream;
  plyx::ComPtr<IWICBitmapEncoder> encoder;
  plyx::ComPtr<IWICBitmapFrameEncode> frame;
  // SetPixelFormat writes back the format the encoder will really use, so the chain compares it
  // afterwards: with another layout WritePixels would misread the rows.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  HGLOBAL memory = nullptr;
  // The order matters: the frame is committed before the encoder, and the memory handle is fetched
  // last because the block may be reallocated as the stream grows. The first failure skips the
  // rest.
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.put_void())) ||
      FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
      FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(width, height)) || FAILED(frame->SetPixelFormat(&format)) ||
      !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
      FAILED(frame->WritePixels(height, width * 4, static_cast<UINT>(bgra.size()), bgra.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()) || FAILED(GetHGlobalFromStream(stream.get(), &memory))) {
    throw std::runtime_error("cannot encode the benchmark PNG");
  }
  STATSTG stat{};
  // The size comes from the stream because the global block can be larger than the PNG written to
  // it.
  stream->Stat(&stat, STATFLAG_NONAME);
  const auto* bytes = static_cast<const char*>(GlobalLock(memory));
  // Copied while locked; the stream was created to free the block on its final release, so no
  // GlobalFree follows.
  std::string png(bytes, static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return png;
}

}  // namespace bench
