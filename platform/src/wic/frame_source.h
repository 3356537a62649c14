// The first frame of an image file as a codec presents it: its size, the
// pixel format the file holds (the one Windows' codec reports for the same
// file), a palette for indexed formats, and its rows, decoded only when they
// are asked for, as WIC's own codecs do.
#pragma once

#include <wincodec.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::wic {

// The converters and row fixes move pixels as 32-bit words whose byte 0 is
// the low byte.
static_assert(std::endian::native == std::endian::little, "the pixel code assumes a little-endian host");

inline std::uint32_t LoadWord(const BYTE* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreWord(BYTE* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The file's bytes, shared by the decoder and every frame made from it;
// owner keeps them alive (a copy, or the memory stream they are read from).
struct EncodedBytes {
  const BYTE* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> owner;
};

struct FrameInfo {
  UINT width = 0;
  UINT height = 0;
  WICPixelFormatGUID format{};
  std::vector<WICColor> palette;  // for the indexed formats
  UINT frameCount = 1;
};

class FrameSource {
 public:
  explicit FrameSource(EncodedBytes bytes) : bytes_(std::move(bytes)) {}
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  virtual ~FrameSource() = default;

  const FrameInfo& Info() const { return info_; }
  // Bytes of one whole row in the frame's format.
  std::size_t RowBytes() const;

  // Decodes rows first to first + count - 1, whole rows, into out, one every
  // stride bytes, writing RowBytes() of each. Rows may be asked for in any
  // order; a codec that decodes front to back starts over for a row behind
  // it. S_OK or a WINCODEC_ERR_* code; may throw std::bad_alloc, which the
  // interface methods turn into E_OUTOFMEMORY.
  virtual HRESULT ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) = 0;

  // For a converter to 32bppBGRA: a codec whose decoder can write the rows
  // in that format (straight alpha, the same pixels the conversion of
  // ReadRows' rows gives) saves the pass in the frame's own format. Where
  // HasBgraRows() is true, ReadBgraRows is ReadRows in 32bppBGRA.
  virtual bool HasBgraRows() const { return false; }
  virtual HRESULT ReadBgraRows(UINT, UINT, BYTE*, std::size_t) { return E_NOTIMPL; }

 protected:
  const BYTE* Data() const { return bytes_.data; }
  std::size_t Size() const { return bytes_.size; }

  EncodedBytes bytes_;
  FrameInfo info_;
};

// Frames this platform decodes in one piece are refused above this many
// bytes in their own format (256 MiB), before anything is allocated.
constexpr std::uint64_t kMaxWholeFrameBytes = 1ull << 28;

// For codecs that decode a frame in one go: the first request decodes it
// whole, in the frame's own format, and every request copies from there.
class WholeFrameSource : public FrameSource {
 public:
  using FrameSource::FrameSource;
  HRESULT ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) override;

 protected:
  // Fills pixels: Info().height rows of RowBytes(), one after another.
  virtual HRESULT DecodeWhole(BYTE* pixels) = 0;

 private:
  std::unique_ptr<BYTE[]> pixels_;
  HRESULT decoded_ = S_FALSE;  // not tried yet
};

// The rectangle r of a source into buffer, rows stride bytes apart: whole
// rows straight from the codec, parts of rows through one row of scratch.
HRESULT CopyRect(FrameSource& source, const WICRect& r, UINT stride, BYTE* buffer);

// A codec's source made over bytes and opened (its header read); source is
// set only when that succeeds.
template <typename CodecSource>
HRESULT OpenSource(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  auto opened = std::make_unique<CodecSource>(std::move(bytes));
  const HRESULT hr = opened->Open();
  if (SUCCEEDED(hr)) source = std::move(opened);
  return hr;
}

// Each codec: whether the bytes start like its files, and the frame's source
// read from the file's header (S_OK, or the WINCODEC_ERR_* code of a file it
// cannot open). The caller has checked the signature.
using OpenFunction = HRESULT (*)(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
bool IsPng(const BYTE* data, std::size_t size);
bool IsJpeg(const BYTE* data, std::size_t size);
bool IsGif(const BYTE* data, std::size_t size);
bool IsTiff(const BYTE* data, std::size_t size);
bool IsWebp(const BYTE* data, std::size_t size);
HRESULT OpenPng(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
// Inside the codec modules.
HRESULT OpenJpeg(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
HRESULT OpenGif(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
HRESULT OpenTiff(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
HRESULT OpenWebp(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
// In the platform: each loads its codec's module on first use, then opens
// the file with it; WINCODEC_ERR_COMPONENTNOTFOUND without the module.
HRESULT OpenJpegModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
HRESULT OpenGifModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
HRESULT OpenTiffModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);
HRESULT OpenWebpModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source);

// Bits per pixel of the formats this platform knows, 0 for others.
UINT BitsPerPixel(REFWICPixelFormatGUID format);

// Checks a CopyPixels request against an image of the given size and bits
// per pixel, as WIC does; fills the whole-image rectangle for a null one.
HRESULT CheckCopyRequest(UINT width, UINT height, UINT bitsPerPixel, const WICRect* rect, UINT stride, UINT bufferSize,
                         const BYTE* buffer, WICRect& checked);

// In place, within each pixel of a row: red and blue swapped (3 or 4 bytes a
// pixel).
void SwapRedBlue(BYTE* row, UINT width, UINT bytesPerPixel);
// Rows of 3-byte pixels to opaque 32bppBGRA: in the same byte order, or
// with red and blue swapped on the way.
void Bgr24ToBgra(const BYTE* in, BYTE* out, UINT width);
void Rgb24ToBgra(const BYTE* in, BYTE* out, UINT width);
// And back: alpha dropped.
void BgraToBgr24(const BYTE* in, BYTE* out, UINT width);

}  // namespace platform::wic
