#include "frame_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform::wic {

std::size_t FrameSource::RowBytes() const {
  return (static_cast<std::size_t>(info_.width) * BitsPerPixel(info_.format) + 7) / 8;
}

HRESULT WholeFrameSource::ReadRows(UINT first, UINT count, BYTE* out, std::size_t stride) {
  const std::size_t rowBytes = RowBytes();
  if (decoded_ == S_FALSE) {
    const std::uint64_t total = static_cast<std::uint64_t>(rowBytes) * Info().height;
    if (total > kMaxWholeFrameBytes) {
      decoded_ = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    } else {
      pixels_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(total)]);
      decoded_ = pixels_ ? DecodeWhole(pixels_.get()) : E_OUTOFMEMORY;
      if (FAILED(decoded_)) pixels_.reset();
    }
  }
  if (FAILED(decoded_)) return decoded_;
  for (UINT i = 0; i < count; ++i) {
    std::memcpy(out + i * stride, pixels_.get() + (static_cast<std::size_t>(first) + i) * rowBytes, rowBytes);
  }
  return S_OK;
}

namespace {

// count bits from bit offset `from` of in (most significant bit first, as
// WIC packs pixels below 8 bits) to the start of out.
void CopyBits(const BYTE* in, std::size_t from, std::size_t count, BYTE* out) {
  std::memset(out, 0, (count + 7) / 8);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = from + i;
    if ((in[bit / 8] >> (7 - bit % 8)) & 1) out[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
  }
}

}  // namespace

HRESULT CopyRect(FrameSource& source, const WICRect& r, UINT stride, BYTE* buffer) {
  const FrameInfo& info = source.Info();
  if (r.X == 0 && static_cast<UINT>(r.Width) == info.width) {
    return source.ReadRows(static_cast<UINT>(r.Y), static_cast<UINT>(r.Height), buffer, stride);
  }
  const std::size_t bits = BitsPerPixel(info.format);
  std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[source.RowBytes()]);
  if (!row) return E_OUTOFMEMORY;
  for (INT y = 0; y < r.Height; ++y) {
    const HRESULT hr = source.ReadRows(static_cast<UINT>(r.Y + y), 1, row.get(), source.RowBytes());
    if (FAILED(hr)) return hr;
    BYTE* out = buffer + static_cast<std::size_t>(y) * stride;
    if (bits % 8 == 0) {
      std::memcpy(out, row.get() + r.X * bits / 8, r.Width * bits / 8);
    } else {
      CopyBits(row.get(), r.X * bits, r.Width * bits, out);
    }
  }
  return S_OK;
}

void SwapRedBlue(BYTE* row, UINT width, UINT bytesPerPixel) {
  if (bytesPerPixel == 4) {
    // A word per pixel: the middle bytes stay, the outer two trade places.
    for (UINT x = 0; x < width; ++x, row += 4) {
      std::uint32_t v;
      std::memcpy(&v, row, 4);
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(row, &v, 4);
    }
    return;
  }
  for (UINT x = 0; x < width; ++x, row += bytesPerPixel) std::swap(row[0], row[2]);
}

// Four pixels are three words in and four out; the last pixel or so is read
// bytewise, so that nothing past the row is touched.
void Bgr24ToBgra(const BYTE* in, BYTE* out, UINT width) {
  UINT x = 0;
  for (; x + 4 <= width; x += 4, in += 12, out += 16) {
    const std::uint32_t a = LoadWord(in);
    const std::uint32_t b = LoadWord(in + 4);
    const std::uint32_t c = LoadWord(in + 8);
    StoreWord(out, a | 0xFF000000u);
    StoreWord(out + 4, (a >> 24) | (b << 8) | 0xFF000000u);
    StoreWord(out + 8, (b >> 16) | (c << 16) | 0xFF000000u);
    StoreWord(out + 12, (c >> 8) | 0xFF000000u);
  }
  for (; x < width; ++x, in += 3, out += 4) StoreWord(out, in[0] | (in[1] << 8) | (in[2] << 16) | 0xFF000000u);
}

namespace {

// RGB to BGRA from pixel x on, as Bgr24ToBgra moves its words.
void Rgb24ToBgraFrom(UINT x, const BYTE* in, BYTE* out, UINT width) {
  for (; x + 4 <= width; x += 4, in += 12, out += 16) {
    const std::uint32_t a = LoadWord(in);
    const std::uint32_t b = LoadWord(in + 4);
    const std::uint32_t c = LoadWord(in + 8);
    StoreWord(out, ((a >> 16) & 0xFFu) | (a & 0xFF00u) | ((a & 0xFFu) << 16) | 0xFF000000u);
    StoreWord(out + 4, ((b >> 8) & 0xFFu) | ((b & 0xFFu) << 8) | ((a >> 8) & 0xFF0000u) | 0xFF000000u);
    StoreWord(out + 8, (c & 0xFFu) | ((b >> 16) & 0xFF00u) | (b & 0xFF0000u) | 0xFF000000u);
    StoreWord(out + 12, (c >> 24) | ((c >> 8) & 0xFF00u) | ((c << 8) & 0xFF0000u) | 0xFF000000u);
  }
  for (; x < width; ++x, in += 3, out += 4) StoreWord(out, in[2] | (in[1] << 8) | (in[0] << 16) | 0xFF000000u);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// With SSSE3 one shuffle turns four pixels around: 16 bytes are loaded for
// the 12 they hold, so a step needs six pixels still in the row.
__attribute__((target("ssse3"))) void Rgb24ToBgraSsse3(const BYTE* in, BYTE* out, UINT width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  UINT x = 0;
  for (; x + 6 <= width; x += 4, in += 12, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
  }
  Rgb24ToBgraFrom(x, in, out, width);
}

bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}
#endif

}  // namespace

// As Bgr24ToBgra, with bytes r0 g0 b0 r1, g1 b1 r2 g2, b2 r3 g3 b3 in; with
// SSSE3 where the processor has it.
void Rgb24ToBgra(const BYTE* in, BYTE* out, UINT width) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (HasSsse3()) return Rgb24ToBgraSsse3(in, out, width);
#endif
  Rgb24ToBgraFrom(0, in, out, width);
}

void BgraToBgr24(const BYTE* in, BYTE* out, UINT width) {
  for (UINT x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
}

}  // namespace platform::wic
