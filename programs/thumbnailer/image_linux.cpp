// Scaling by area averaging; PNG writing with libspng, and for small
// pictures with libdeflate.
#include <libdeflate.h>
#include <spng.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image.h"

namespace plyx::tool {
namespace {

constexpr int kCompressionLevel = 3;

// A small picture's PNG, quickly: written here, every row with the "up"
// filter, the rows deflated at once at libdeflate's fastest level. On
// photo-like thumbnails that comes to the size libspng makes of them row by
// row through zlib at level 3, for about a quarter of the instructions. It
// holds the filtered rows and their deflated form at once: small pictures
// only.
constexpr std::size_t kQuickPngBytes = std::size_t{4} << 20;  // filtered rows at most
constexpr int kQuickLevel = 1;

void PutBigEndian(std::uint32_t value, std::vector<std::uint8_t>& png) {
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: its length, type, data and the CRC of type and data.
void PutChunk(const char* type, const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& png) {
  PutBigEndian(static_cast<std::uint32_t>(length), png);
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + length);
  PutBigEndian(static_cast<std::uint32_t>(libdeflate_crc32(0, png.data() + start, png.size() - start)), png);
}

// A tEXt keyword as PNG has them (and libspng checks them): Latin-1 letters,
// digits and signs, single spaces between them only.
bool ValidKeyword(const std::string& keyword) {
  if (keyword.front() == ' ' || keyword.back() == ' ') return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const auto c = static_cast<unsigned char>(keyword[i]);
    if (c < 32 || (c > 126 && c < 161) || (c == ' ' && keyword[i + 1] == ' ')) return false;
  }
  return true;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

bool EncodeSmallPng(const PixelView& pixels, const PngSettings& settings, std::vector<std::uint8_t>& png,
                    std::string& error) {
  for (const PngText& given : settings.text) {
    if (given.keyword.empty() || given.keyword.size() > 79) {
      error = "cannot encode PNG: a text chunk's keyword must have 1 to 79 characters";
      return false;
    }
    // libspng refuses empty text too.
    if (!ValidKeyword(given.keyword) || given.text.empty() || given.text.find('\0') != std::string::npos) {
      error = "cannot encode PNG: a text chunk is not valid Latin-1 text";
      return false;
    }
  }
  const std::size_t channels = settings.alpha ? 4 : 3;
  const std::size_t rowBytes = pixels.width * channels;
  // Each row turned to RGB(A) in line, less the row above it (none above
  // the first: the "up" filter then leaves it as it is).
  std::vector<std::uint8_t> rows((rowBytes + 1) * pixels.height);
  std::vector<std::uint8_t> line(rowBytes), above(rowBytes, 0);
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    const std::uint8_t* from = pixels.Row(y);
    for (std::size_t i = 0, j = 0; i < rowBytes; i += channels, j += 4) {
      line[i] = from[j + 2];
      line[i + 1] = from[j + 1];
      line[i + 2] = from[j];
      if (channels == 4) line[i + 3] = from[j + 3];
    }
    std::uint8_t* out = &rows[(rowBytes + 1) * y];
    *out++ = 2;  // up
    for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(line[i] - above[i]);
    line.swap(above);
  }
  const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kQuickLevel));
  if (!compressor) throw std::bad_alloc();
  std::vector<std::uint8_t> deflated(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  deflated.resize(
      libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), deflated.data(), deflated.size()));
  if (deflated.empty()) {
    error = "cannot encode PNG: the rows did not deflate";
    return false;
  }
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.assign(kSignature, kSignature + 8);
  std::vector<std::uint8_t> header;
  PutBigEndian(pixels.width, header);
  PutBigEndian(pixels.height, header);
  // 8 bits a sample, RGBA or RGB; deflate, adaptive filters, no interlace.
  header.insert(header.end(), {8, static_cast<std::uint8_t>(settings.alpha ? 6 : 2), 0, 0, 0});
  PutChunk("IHDR", header.data(), header.size(), png);
  for (const PngText& given : settings.text) {
    std::vector<std::uint8_t> text(given.keyword.begin(), given.keyword.end());
    text.push_back(0);
    text.insert(text.end(), given.text.begin(), given.text.end());
    PutChunk("tEXt", text.data(), text.size(), png);
  }
  PutChunk("IDAT", deflated.data(), deflated.size(), png);
  PutChunk("IEND", nullptr, 0, png);
  return true;
}

// Each scaled pixel is the mean of the source area it covers, every source
// pixel weighed by how much of it lies inside: a box filter of the scale.
// Scaled position i covers [i * from / to, (i + 1) * from / to) of the
// source; in units of 1 / to that is [i * from, (i + 1) * from), where
// source position j covers [j * to, (j + 1) * to). So every overlap is a
// whole number of those units, the pixels inside a span all overlap by
// `to`, and the sums below are exact integers: each scaled pixel is the
// exact mean, rounded once. An opaque picture stays opaque, a flat colour
// that colour, whatever the scale.
struct Span {
  std::uint32_t first;      // the first source position it touches
  std::uint32_t last;       // and the last
  std::uint64_t firstPart;  // overlap of first, in units of 1 / to
  std::uint64_t lastPart;   // overlap of last, when it is not first
};

std::vector<Span> MakeSpans(std::uint32_t from, std::uint32_t to) {
  std::vector<Span> spans(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const std::uint64_t begin = static_cast<std::uint64_t>(i) * from;
    const std::uint64_t end = begin + from;
    Span& span = spans[i];
    span.first = static_cast<std::uint32_t>(begin / to);
    span.last = static_cast<std::uint32_t>((end - 1) / to);
    if (span.first == span.last) {
      span.firstPart = from;
      span.lastPart = 0;
    } else {
      span.firstPart = (span.first + 1ull) * to - begin;
      span.lastPart = end - static_cast<std::uint64_t>(span.last) * to;
    }
  }
  return spans;
}

// Adds the four channels of count pixels to sum: in 32-bit sums a chunk at
// a time, so that they cannot overflow (255 * 2^24 < 2^32). With SSE2 two
// pixels a step, their bytes widened to 32-bit lanes; the last pixel, or
// every pixel elsewhere, one at a time.
void AddPixels(const std::uint8_t* p, std::size_t count, std::uint64_t* sum) {
  constexpr std::size_t kChunk = std::size_t{1} << 24;
  while (count > 0) {
    const std::size_t n = std::min(count, kChunk);
    std::uint32_t chunk[4] = {};
    std::size_t j = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;
    for (; j + 2 <= n; j += 2) {
      const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + j * 4)), zero);
      lanes = _mm_add_epi32(lanes, _mm_add_epi32(_mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk), lanes);
#endif
    for (; j < n; ++j) {
      for (int c = 0; c < 4; ++c) chunk[c] += p[j * 4 + c];
    }
    for (int c = 0; c < 4; ++c) sum[c] += chunk[c];
    p += n * 4;
    count -= n;
  }
}

// One source row filtered across: for each scaled pixel and channel, the
// sum of overlap times value (at most 255 * the source width). With SSE2 the
// pixels inside a span of fewer than 2^24 (all but the widest) are added a
// pixel a step, each widened to 32-bit lanes.
void FilterRow(const std::uint8_t* row, const std::vector<Span>& across, std::uint64_t to, std::uint64_t* out) {
  for (const Span& span : across) {
    const std::uint8_t* first = row + static_cast<std::size_t>(span.first) * 4;
    const std::uint8_t* last = row + static_cast<std::size_t>(span.last) * 4;
    std::uint64_t inner[4] = {};
    const std::uint32_t count = span.last > span.first + 1 ? span.last - span.first - 1 : 0;
#ifdef __SSE2__
    if (count < (std::uint32_t{1} << 24)) {
      const __m128i zero = _mm_setzero_si128();
      __m128i lanes = zero;
      for (const std::uint8_t* p = first + 4; p < last; p += 4) {
        std::int32_t word;
        std::memcpy(&word, p, 4);
        lanes = _mm_add_epi32(lanes, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
      }
      std::uint32_t sums[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), lanes);
      for (int c = 0; c < 4; ++c) inner[c] = sums[c];
    } else {
      AddPixels(first + 4, count, inner);
    }
#else
    if (count > 0) AddPixels(first + 4, count, inner);
#endif
    for (int c = 0; c < 4; ++c) out[c] = span.firstPart * first[c] + to * inner[c] + span.lastPart * last[c];
    out += 4;
  }
}

}  // namespace

bool ScalePremultiplied(const PixelView& image, Alpha alpha, const PixelView& scaled, std::string& error) {
  try {
    const std::vector<Span> across = MakeSpans(image.width, scaled.width);
    const std::vector<Span> down = MakeSpans(image.height, scaled.height);
    const std::size_t channels = static_cast<std::size_t>(scaled.width) * 4;
    // The sums of a scaled row reach 255 * the source's pixel count, which
    // a 64-bit sum holds for any picture.
    const std::uint64_t area = static_cast<std::uint64_t>(image.width) * image.height;
    // The last source row filtered across: consecutive scaled rows share
    // the source row between them.
    std::vector<std::uint64_t> filtered(channels);
    std::uint32_t filteredRow = image.height;
    // A source row of straight alpha premultiplied, where it is not opaque.
    std::vector<std::uint8_t> premultiplied(alpha == Alpha::kStraight ? static_cast<std::size_t>(image.width) * 4 : 0);
    std::vector<std::uint64_t> sums(channels);
    const auto addRow = [&](std::uint32_t y, std::uint64_t part) {
      if (filteredRow != y) {
        filteredRow = y;
        const std::uint8_t* row = image.Row(y);
        if (alpha == Alpha::kStraight && PremultiplyRow(row, image.width, premultiplied.data())) {
          row = premultiplied.data();
        }
        FilterRow(row, across, scaled.width, filtered.data());
      }
      for (std::size_t c = 0; c < channels; ++c) sums[c] += part * filtered[c];
    };
    for (std::uint32_t y = 0; y < scaled.height; ++y) {
      const Span& span = down[y];
      std::fill(sums.begin(), sums.end(), 0u);
      addRow(span.first, span.firstPart);
      for (std::uint32_t k = span.first + 1; k < span.last; ++k) addRow(k, scaled.height);
      if (span.last != span.first) addRow(span.last, span.lastPart);
      std::uint8_t* out = scaled.Row(y);
      for (std::size_t c = 0; c < channels; ++c) out[c] = static_cast<std::uint8_t>((sums[c] + area / 2) / area);
    }
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory while scaling";
    return false;
  }
}

bool EncodePng(const PixelView& pixels, const PngSettings& settings, std::vector<std::uint8_t>& png,
               std::string& error) {
  if (settings.quick &&
      (static_cast<std::uint64_t>(pixels.width) * (settings.alpha ? 4 : 3) + 1) * pixels.height <= kQuickPngBytes) {
    try {
      return EncodeSmallPng(pixels, settings, png, error);
    } catch (const std::bad_alloc&) {
      error = "out of memory";
      return false;
    }
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) {
    error = "out of memory";
    return false;
  }
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (settings.quick) {
    // A quick compression level costs a few per cent of size and saves most
    // of the encoding time.
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
    // One filter for every row: trying all five on each row, to keep the
    // smallest, costs about as much as compressing at this level. The "up"
    // filter alone came within 4 % of that choice's size on the samples and
    // on photos (and below it on some).
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  }
  spng_ihdr ihdr{};
  ihdr.width = pixels.width;
  ihdr.height = pixels.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = settings.alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  ihdr.interlace_method = SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<spng_text> text(settings.text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const PngText& given = settings.text[i];
    if (given.keyword.empty() || given.keyword.size() >= sizeof text[i].keyword) {
      error = "cannot encode PNG: a text chunk's keyword must have 1 to 79 characters";
      return false;
    }
    text[i].type = SPNG_TEXT;
    given.keyword.copy(text[i].keyword, given.keyword.size());
    text[i].length = given.text.size();
    text[i].text = const_cast<char*>(given.text.c_str());  // only read
  }
  int rc = text.empty() ? 0 : spng_set_text(ctx.get(), text.data(), static_cast<std::uint32_t>(text.size()));
  // Row by row, each turned to RGBA (or RGB) on the way: no copy of the
  // picture.
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  const std::size_t channels = settings.alpha ? 4 : 3;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(pixels.width) * channels);
  for (std::uint32_t y = 0; rc == 0 && y < pixels.height; ++y) {
    const std::uint8_t* from = pixels.Row(y);
    if (settings.alpha) {
      for (std::size_t i = 0; i < row.size(); i += 4) {
        row[i] = from[i + 2];
        row[i + 1] = from[i + 1];
        row[i + 2] = from[i];
        row[i + 3] = from[i + 3];
      }
    } else {
      for (std::size_t i = 0, j = 0; i < row.size(); i += 3, j += 4) {
        row[i] = from[j + 2];
        row[i + 1] = from[j + 1];
        row[i + 2] = from[j];
      }
    }
    rc = spng_encode_row(ctx.get(), row.data(), row.size());
    if (rc == SPNG_EOI) rc = 0;
  }
  std::size_t length = 0;
  void* encoded = rc == 0 ? spng_get_png_buffer(ctx.get(), &length, &rc) : nullptr;
  if (encoded == nullptr) {
    error = std::string("cannot encode PNG: ") + spng_strerror(rc);
    return false;
  }
  const std::unique_ptr<void, void (*)(void*)> owned(encoded, std::free);
  const auto* bytes = static_cast<const std::uint8_t*>(encoded);
  png.assign(bytes, bytes + length);
  return true;
}

}  // namespace plyx::tool
