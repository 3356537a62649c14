// Scaling by area averaging, PNG writing with libspng.
#include <spng.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image.h"

namespace plyx::tool {
namespace {

constexpr int kCompressionLevel = 3;

// Each scaled pixel is the mean of the source area it covers, every source
// pixel weighed by how much of it lies inside: what a box filter of the
// scale gives, exactly, and in one pass over the source whatever the scale.
// Weights are fixed point with kWeightBits; along each axis those of one
// scaled pixel add up to exactly 1, so opaque stays opaque and a flat
// colour stays that colour.
constexpr int kWeightBits = 14;
constexpr std::uint32_t kOne = 1u << kWeightBits;
// The rows filtered across keep 8 bits below the byte (255 << 8 at most),
// so that a column's sum of kOne-weighted rows fits 32 bits.
constexpr int kRowFraction = 8;

// Along one axis: for each scaled position, the source positions it covers
// (from first, count of them) and their weights.
struct Span {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t weightsAt;  // index of the first weight in Axis::weights
};
struct Axis {
  std::vector<Span> spans;
  std::vector<std::uint32_t> weights;
};

// Scaled position i covers [i * from / to, (i + 1) * from / to) of the
// source, which in units of 1 / to is [i * from, (i + 1) * from): source
// position j covers [j * to, (j + 1) * to) there, so overlaps are whole.
Axis MakeAxis(std::uint32_t from, std::uint32_t to) {
  Axis axis;
  axis.spans.resize(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const std::uint64_t begin = static_cast<std::uint64_t>(i) * from;
    const std::uint64_t end = begin + from;
    const auto first = static_cast<std::uint32_t>(begin / to);
    const auto last = static_cast<std::uint32_t>((end - 1) / to);
    Span& span = axis.spans[i];
    span = {first, last - first + 1, static_cast<std::uint32_t>(axis.weights.size())};
    // Rounded weights, then the rounding's remainder given to the largest.
    std::uint32_t sum = 0;
    std::size_t largest = axis.weights.size();
    for (std::uint32_t j = first; j <= last; ++j) {
      const std::uint64_t overlap = std::min<std::uint64_t>(end, (j + 1ull) * to) -
                                    std::max<std::uint64_t>(begin, static_cast<std::uint64_t>(j) * to);
      const auto weight = static_cast<std::uint32_t>((overlap * kOne + from / 2) / from);
      if (largest == axis.weights.size() || weight > axis.weights[largest]) largest = axis.weights.size();
      axis.weights.push_back(weight);
      sum += weight;
    }
    axis.weights[largest] += kOne - sum;
  }
  return axis;
}

// One source row filtered across to the scaled width: four channels per
// pixel, kRowFraction bits below the byte.
constexpr int kAcrossShift = kWeightBits - kRowFraction;
#ifdef __SSE2__
// A pixel's four bytes widened to 32-bit lanes and multiplied by the weight
// in one instruction: each lane holds the byte and a zero as 16-bit halves,
// and so does the weight, so multiply-and-add-pairs gives byte * weight.
void FilterRow(const std::uint8_t* row, const Axis& across, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (kAcrossShift - 1));
  for (const Span& span : across.spans) {
    const std::uint8_t* p = row + static_cast<std::size_t>(span.first) * 4;
    const std::uint32_t* w = across.weights.data() + span.weightsAt;
    __m128i sum = zero;
    for (std::uint32_t j = 0; j < span.count; ++j, p += 4) {
      std::int32_t pixel;
      std::memcpy(&pixel, p, 4);
      const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pixel), zero), zero);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(bytes, _mm_set1_epi32(static_cast<int>(w[j]))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srli_epi32(_mm_add_epi32(sum, half), kAcrossShift));
    out += 4;
  }
}
#else
void FilterRow(const std::uint8_t* row, const Axis& across, std::uint32_t* out) {
  constexpr std::uint32_t kHalf = 1u << (kAcrossShift - 1);
  for (const Span& span : across.spans) {
    const std::uint8_t* p = row + static_cast<std::size_t>(span.first) * 4;
    const std::uint32_t* w = across.weights.data() + span.weightsAt;
    std::uint32_t sum[4] = {};
    for (std::uint32_t j = 0; j < span.count; ++j, p += 4) {
      for (int c = 0; c < 4; ++c) sum[c] += w[j] * p[c];
    }
    for (int c = 0; c < 4; ++c) out[c] = (sum[c] + kHalf) >> kAcrossShift;
    out += 4;
  }
}
#endif

}  // namespace

bool ScalePremultiplied(const PixelView& image, const PixelView& scaled, std::string& error) {
  try {
    const Axis across = MakeAxis(image.width, scaled.width);
    const Axis down = MakeAxis(image.height, scaled.height);
    const std::size_t channels = static_cast<std::size_t>(scaled.width) * 4;
    // The last source row filtered across: consecutive scaled rows share
    // the source row between them.
    std::vector<std::uint32_t> filtered(channels);
    std::uint32_t filteredRow = image.height;
    std::vector<std::uint32_t> sums(channels);
    for (std::uint32_t y = 0; y < scaled.height; ++y) {
      const Span& span = down.spans[y];
      const std::uint32_t* w = down.weights.data() + span.weightsAt;
      std::fill(sums.begin(), sums.end(), 0u);
      for (std::uint32_t k = 0; k < span.count; ++k) {
        if (filteredRow != span.first + k) {
          filteredRow = span.first + k;
          FilterRow(image.Row(filteredRow), across, filtered.data());
        }
        for (std::size_t c = 0; c < channels; ++c) sums[c] += w[k] * filtered[c];
      }
      constexpr int kShift = kWeightBits + kRowFraction;
      constexpr std::uint32_t kHalf = 1u << (kShift - 1);
      std::uint8_t* out = scaled.Row(y);
      for (std::size_t c = 0; c < channels; ++c) out[c] = static_cast<std::uint8_t>((sums[c] + kHalf) >> kShift);
    }
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory while scaling";
    return false;
  }
}

bool EncodePng(const PixelView& pixels, std::vector<std::uint8_t>& png, std::string& error) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) {
    error = "out of memory";
    return false;
  }
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // A thumbnail is written once and read soon: a quick compression level
  // costs a few per cent of size and saves most of the encoding time.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
  // One filter for every row: trying all five on each row, to keep the
  // smallest, costs about as much as compressing at this level. The "up"
  // filter alone came within 4 % of that choice's size on the samples and
  // on photos (and below it on some).
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = pixels.width;
  ihdr.height = pixels.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx.get(), &ihdr);
  // Row by row, each turned to RGBA on the way: no copy of the picture.
  int rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(pixels.width) * 4);
  for (std::uint32_t y = 0; rc == 0 && y < pixels.height; ++y) {
    const std::uint8_t* from = pixels.Row(y);
    for (std::size_t i = 0; i < row.size(); i += 4) {
      row[i] = from[i + 2];
      row[i + 1] = from[i + 1];
      row[i + 2] = from[i];
      row[i + 3] = from[i + 3];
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
  const auto* bytes = static_cast<const std::uint8_t*>(encoded);
  png.assign(bytes, bytes + length);
  std::free(encoded);
  return true;
}

}  // namespace plyx::tool
