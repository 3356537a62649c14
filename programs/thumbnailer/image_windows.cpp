// Scaling and PNG writing with the Windows Imaging Component.
#include <windows.h>

#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "image.h"
#include "ref_count.h"
#include "unique_handles.h"

namespace plyx::tool {
namespace {

// Returns true on failure, so a caller can leave with one "if (Failed(...)) return false". The
// error text is written only on failure: step "scaling" with E_OUTOFMEMORY gives "scaling failed
// (0x8007000e)". A success leaves the text as it was.
bool Failed(HRESULT hr, const char* step, std::string& error) {
  if (SUCCEEDED(hr)) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", step, static_cast<unsigned long>(hr));
  error = text;
  return true;
}

// The result of Failed is dropped on purpose: after a failure the pointer is still empty and the
// error already set, so callers test the pointer alone. COM must be initialised on the calling
// thread, or CoCreateInstance fails.
plyx::ComPtr<IWICImagingFactory> Factory(std::string& error) {
  plyx::ComPtr<IWICImagingFactory> factory;
  Failed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          factory.put_void()),
         "creating the imaging factory", error);
  return factory;
}

// BGRA pixels where they are, as a premultiplied bitmap source for the
// scaler (CreateBitmapFromMemory would copy them); straight alpha is
// premultiplied in the rows the scaler asks for, as they are copied out.
class ViewSource final : public IWICBitmapSource {
 public:
  // Only the view is kept, not the pixels, so the picture must stay in place and unchanged for as
  // long as the scaler may ask for rows.
  ViewSource(const PixelView& pixels, Alpha alpha) : pixels_(pixels), alpha_(alpha) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWICBitmapSource)) {
      *ppv = static_cast<IWICBitmapSource*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = pixels_.width;
    *height = pixels_.height;
    return S_OK;
  }
  // The format is premultiplied BGRA whatever alpha_ says, because CopyPixels converts straight
  // rows on the way out. The two must change together, or the scaler would blend colours wrongly.
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormat32bppPBGRA;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    if (x == nullptr || y == nullptr) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    // A null rectangle means the whole picture, as WIC has it.
    const WICRect whole{0, 0, static_cast<INT>(pixels_.width), static_cast<INT>(pixels_.height)};
    const WICRect r = rect != nullptr ? *rect : whole;
    // Negative values are ruled out first, so the widened sums cannot wrap: X = 2147483647 with
    // Width = 1 is compared as 2147483648 and refused, where a 32-bit signed sum would overflow.
    if (buffer == nullptr || r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
        static_cast<std::uint64_t>(r.X) + r.Width > pixels_.width ||
        static_cast<std::uint64_t>(r.Y) + r.Height > pixels_.height) {
      return E_INVALIDARG;
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(r.Width) * 4;
    if (stride < rowBytes) return E_INVALIDARG;
    // The last row needs only its pixels, not a full stride. For 10 pixels by 3 rows at a stride
    // of 64, that is 64 * 2 + 40 = 168 bytes, and a buffer of 168 is accepted.
    if (size < static_cast<std::uint64_t>(stride) * (r.Height - 1) + rowBytes) return WINCODEC_ERR_INSUFFICIENTBUFFER;
    for (INT y = 0; y < r.Height; ++y) {
      const std::uint8_t* from = pixels_.Row(static_cast<std::uint32_t>(r.Y + y)) + r.X * 4;
      BYTE* to = buffer + static_cast<std::size_t>(y) * stride;
      // PremultiplyRow is tried for straight alpha only. When it returns false, or the alpha is of
      // another kind, the row is copied as it stands, so each row of the buffer is filled one way
      // or the other.
      if (alpha_ != Alpha::kStraight || !PremultiplyRow(from, static_cast<std::uint32_t>(r.Width), to)) {
        std::memcpy(to, from, static_cast<std::size_t>(rowBytes));
      }
    }
    return S_OK;
  }

 private:
  friend class plyx::RefCount;
  // Private, so the object can live neither on the stack nor under a plain delete elsewhere. Its
  // end comes through Release, for which RefCount is a friend.
  ~ViewSource() = default;

  PixelView pixels_;
  Alpha alpha_;
  plyx::RefCount refs_;
};

}  // namespace

// Fills the caller's buffer: scaled gives the wanted size, the stride and the memory, which must
// already exist. Its const covers the view, not the pixels behind it. What is written is
// premultiplied BGRA, also when the image came with straight alpha.
bool ScalePremultiplied(const PixelView& image, Alpha alpha, const PixelView& scaled, std::string& error) {
  plyx::ComPtr<IWICImagingFactory> factory = Factory(error);
  if (!factory) return false;
  // The nothrow form turns a lack of memory into a null pointer, and so into an error message,
  // instead of an exception.
  ViewSource* source = new (std::nothrow) ViewSource(image, alpha);
  if (source == nullptr) {
    error = "out of memory while scaling";
    return false;
  }
  plyx::ComPtr<IWICBitmapSource> bitmap;
  bitmap.reset(source);
  plyx::ComPtr<IWICBitmapScaler> scaler;
  if (Failed(factory->CreateBitmapScaler(scaler.put()), "creating the scaler", error)) return false;
  // This only sets the scaler up. The rows are pulled through ViewSource::CopyPixels when the
  // scaler's own CopyPixels runs below, so both views must be valid until then.
  if (Failed(scaler->Initialize(bitmap.get(), scaled.width, scaled.height, WICBitmapInterpolationModeFant), "scaling",
             error)) {
    return false;
  }
  const UINT size = static_cast<UINT>(scaled.stride * scaled.height);
  return !Failed(scaler->CopyPixels(nullptr, static_cast<UINT>(scaled.stride), size, scaled.bgra), "scaling", error);
}

// Encodes into a memory stream and copies the finished bytes to png. The WIC calls depend on their
// order: initialise the encoder, create and initialise the frame, set its size and format, write
// the rows, commit the frame, commit the encoder. When false is returned, png may already have
// been resized and its content means nothing.
bool EncodePng(const PixelView& image, const PngSettings& settings, std::vector<std::uint8_t>& png,
               std::string& error) {
  // The imaging component's PNG encoder chooses its own compression, and
  // Wine's writes no text chunks.
  if (!settings.text.empty()) {
    error = "cannot encode PNG: text chunks are not written on Windows";
    return false;
  }
  plyx::ComPtr<IWICImagingFactory> factory = Factory(error);
  if (!factory) return false;
  plyx::ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(nullptr, 0));
  if (!stream) {
    error = "out of memory";
    return false;
  }
  // Room for the whole PNG from the start. A memory stream may grow by each
  // write alone, copying all it holds every time: Wine's does, and a 4096 x
  // 4096 picture took minutes to encode. Deflate's stored blocks and the
  // chunks add far less than a 64th to the rows.
  const ULONGLONG rows = (1 + static_cast<ULONGLONG>(image.width) * (settings.alpha ? 4 : 3)) * image.height;
  ULARGE_INTEGER room{};
  // Each row counts one byte more than its pixels, for PNG's filter type. For 256 x 256 with alpha
  // the rows take (1 + 1024) * 256 = 262400 bytes, and the room is 262400 + 4100 + 65536 = 332036.
  // The sum is made in 64 bits, so a large picture does not wrap it.
  room.QuadPart = rows + rows / 64 + 65536;
  if (Failed(stream->SetSize(room), "making room for the PNG", error)) return false;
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
  const WICPixelFormatGUID wanted = settings.alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
  WICPixelFormatGUID format = wanted;
  // SetPixelFormat may succeed and still put another format, the nearest it supports, in its
  // argument. Hence the comparison with the wanted one afterwards: without it, rows could be
  // handed over in a layout the encoder does not expect.
  if (Failed(frame->SetPixelFormat(&format), "choosing the pixel format", error)) return false;
  if (!IsEqualGUID(format, wanted)) {
    error = settings.alpha ? "the PNG encoder does not take 32-bit BGRA" : "the PNG encoder does not take 24-bit BGR";
    return false;
  }
  if (settings.alpha) {
    // Written from where the pixels are; the encoder only reads them.
    if (Failed(frame->WritePixels(image.height, static_cast<UINT>(image.stride),
                                  static_cast<UINT>(image.stride * image.height), image.bgra),
               "writing the pixels", error)) {
      return false;
    }
  } else {
    // A row at a time, without its alpha.
    std::vector<BYTE> row(static_cast<std::size_t>(image.width) * 3);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::uint8_t* from = image.Row(y);
      // Takes B, G and R and skips the fourth byte: the third pixel moves from byte 8 of the
      // source to byte 6 of the row. The row's size is a multiple of 3, so the last copy ends
      // exactly at its end.
      for (std::size_t i = 0, j = 0; i < row.size(); i += 3, j += 4) std::memcpy(&row[i], from + j, 3);
      // Successive calls append below the rows already written, so the loop must go from top to
      // bottom.
      if (Failed(frame->WritePixels(1, static_cast<UINT>(row.size()), static_cast<UINT>(row.size()), row.data()),
                 "writing the pixels", error)) {
        return false;
      }
    }
  }
  // The frame has to be committed before the encoder; only after both is the PNG in the stream
  // complete.
  if (Failed(frame->Commit(), "finishing the frame", error)) return false;
  if (Failed(encoder->Commit(), "finishing the PNG", error)) return false;
  // The PNG ends where the encoder stopped writing, short of the room made.
  ULARGE_INTEGER end{};
  const LARGE_INTEGER start{};
  // Moving by zero from the current position changes nothing and reports where the stream stands.
  // This must come before the rewind below, which loses that position.
  if (Failed(stream->Seek(start, STREAM_SEEK_CUR, &end), "measuring the PNG", error)) return false;
  png.resize(static_cast<std::size_t>(end.QuadPart));
  ULONG read = 0;
  if (Failed(stream->Seek(start, STREAM_SEEK_SET, nullptr), "reading the PNG", error) ||
      Failed(stream->Read(png.data(), static_cast<ULONG>(png.size()), &read), "reading the PNG", error)) {
    return false;
  }
  // A stream may report success and still deliver fewer bytes than asked for, so the count is
  // checked as well as the result.
  if (read != png.size()) {
    error = "reading the PNG: it came out short";
    return false;
  }
  return true;
}

}  // namespace plyx::tool
