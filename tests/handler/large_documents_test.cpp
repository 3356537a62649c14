// The largest good documents: a preview of 2^26 pixels of noise, and a
// preview at the end of a document just under 2 GiB. They give their
// thumbnails, pixel for pixel, within the handler's budget. They hold
// gigabytes of memory or parse 2 GiB, so they run natively only, in their
// own program (label "large").
#include <windows.h>

#include <thumbcache.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/base64_text.h"
#include "support/bitmaps.h"
#include "support/documents.h"
#include "support/fake_stream.h"
#include "support/in_process_provider.h"
#include "support/stream_stub.h"
#include "unique_handles.h"

namespace {

using plyx::ComPtr;

// The same bytes on every run: xorshift64, eight bytes a step.
class Noise {
 public:
  void Fill(std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (left_ == 0) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        word_ = state_;
        left_ = 8;
      }
      out[i] = static_cast<std::uint8_t>(word_);
      word_ >>= 8;
      --left_;
    }
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
  std::uint64_t word_ = 0;
  int left_ = 0;
};

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  static std::uint32_t table[256];
  if (table[1] == 0) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      table[n] = c;
    }
  }
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void AppendChunk(std::string& png, const char* type, const std::string& data) {
  PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  PutBigEndian(png, Crc32(0, reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// An RGBA PNG of opaque noise, its pixels in stored (uncompressed) deflate
// blocks: as large as such a picture can be.
std::string NoisePng(std::uint32_t width, std::uint32_t height) {
  std::string zlib = "\x78\x01";
  Noise noise;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  const std::size_t rowBytes = 1 + 4 * static_cast<std::size_t>(width);
  std::string row(rowBytes, '\0');
  std::string pending;
  auto flush = [&](bool last) {
    while (pending.size() >= 65535 || (last && !pending.empty())) {
      const std::size_t n = std::min<std::size_t>(pending.size(), 65535);
      const bool final = last && n == pending.size();
      zlib += static_cast<char>(final ? 1 : 0);
      zlib += static_cast<char>(n & 0xFF);
      zlib += static_cast<char>(n >> 8);
      zlib += static_cast<char>(~n & 0xFF);
      zlib += static_cast<char>((~n >> 8) & 0xFF);
      zlib.append(pending, 0, n);
      pending.erase(0, n);
    }
  };
  zlib.reserve(static_cast<std::size_t>(height) * (rowBytes + 8) + 64);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto* pixels = reinterpret_cast<std::uint8_t*>(&row[1]);
    noise.Fill(pixels, rowBytes - 1);
    for (std::uint32_t x = 0; x < width; ++x) pixels[4 * x + 3] = 0xFF;
    for (unsigned char c : row) {
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
    pending += row;
    flush(false);
  }
  flush(true);
  PutBigEndian(zlib, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  AppendChunk(png, "IHDR", header);
  for (std::size_t at = 0; at < zlib.size(); at += 1u << 20) AppendChunk(png, "IDAT", zlib.substr(at, 1u << 20));
  AppendChunk(png, "IEND", "");
  return png;
}

bool ThumbnailPixels(IStream* stream, test::Pixels& out) {
  ComPtr<IThumbnailProvider> provider = test::InitializedProvider(stream);
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  const HRESULT hr = provider ? provider->GetThumbnail(256, &raw, &alpha) : E_FAIL;
  plyx::UniqueBitmap bitmap(raw);
  return hr == S_OK && test::ReadDib(raw, out);
}

TEST(LargeDocuments, APreviewOf2To26PixelsOfNoiseComesOutExactly) {
  constexpr std::uint32_t kSide = 8192;
  std::string document = "<d><preview data='";
  {
    const std::string png = NoisePng(kSide, kSide);
    ASSERT_GT(png.size(), 256u << 20);
    document += test::Base64(png);
  }
  document += "'/></d>";
  test::FakeStream stream(std::move(document));
  test::Pixels got;
  ASSERT_TRUE(ThumbnailPixels(&stream, got));
  ASSERT_EQ(got.width, static_cast<LONG>(kSide));
  ASSERT_EQ(got.height, static_cast<LONG>(kSide));
  Noise noise;
  std::string row(4 * kSide, '\0');
  auto* rgba = reinterpret_cast<std::uint8_t*>(&row[0]);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    noise.Fill(rgba, row.size());
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::uint8_t* bgra = &got.bgra[(static_cast<std::size_t>(y) * kSide + x) * 4];
      if (bgra[0] != rgba[4 * x + 2] || bgra[1] != rgba[4 * x + 1] || bgra[2] != rgba[4 * x] || bgra[3] != 0xFF) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// A document of paragraphs of text, as long as the input may be, with the
// preview at its end; made as it is read.
class LongDocument final : public test::StreamStub {
 public:
  // About `length` bytes; the preview starts 100 bytes into the text of the
  // last paragraph, which stays open.
  LongDocument(std::uint64_t length, std::string preview)
      : tail_(std::move(preview) + "</d>"), length_(3 + (length / 4096 - 1) * 4096 + 100 + tail_.size()) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = IsStreamIid(riid) ? static_cast<IStream*>(this) : nullptr;
    return *ppv != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    auto* out = static_cast<char*>(pv);
    ULONG count = 0;
    const std::uint64_t tailFrom = length_ - tail_.size();
    while (count < cb && position_ < length_) {
      if (position_ >= tailFrom) {
        out[count++] = tail_[position_ - tailFrom];
      } else if (position_ < 3) {
        out[count++] = "<d>"[position_];
      } else {
        // <p>, text, </p>, in units of 4096 bytes.
        const std::uint64_t at = (position_ - 3) % 4096;
        out[count++] = at < 3 ? "<p>"[at] : at >= 4092 ? "</p>"[at - 4092] : 'x';
      }
      ++position_;
    }
    if (pcbRead != nullptr) *pcbRead = count;
    return count == 0 ? S_FALSE : S_OK;
  }

 private:
  std::string tail_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

TEST(LargeDocuments, APreviewAtTheEndOfADocumentJustUnder2GiB) {
  const std::string preview = "<preview data='" + test::Base64(test::ReadTestFile("images/alpha.png")) + "'/>";
  test::FakeStream small("<d>" + preview + "</d>");
  test::Pixels expected;
  ASSERT_TRUE(ThumbnailPixels(&small, expected));
  // Just under 2^31 bytes, the most the handler reads.
  LongDocument large((std::uint64_t{1} << 31) - (1u << 20), preview);
  test::Pixels got;
  ASSERT_TRUE(ThumbnailPixels(&large, got));
  EXPECT_EQ(got.width, expected.width);
  EXPECT_EQ(got.bgra, expected.bgra);
}

}  // namespace
