// A thumbnail on its way to a PNG file or a picture of a desktop's own, and
// the two steps that depend on the platform's imaging: scaling and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plyx::tool {

// BGRA pixels in memory someone else owns (the handler's DIB section, or an
// Image), rows top to bottom, stride bytes apart.
struct PixelView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::uint8_t* bgra = nullptr;

  std::uint8_t* Row(std::uint32_t y) const { return bgra + y * stride; }
};

// Pixels this tool owns: the scaled thumbnail.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;

  PixelView View() { return {width, height, static_cast<std::size_t>(width) * 4, bgra.data()}; }
};

// The size that fits a size x size square with the same aspect ratio; never
// larger than the image, never below 1 pixel.
void FitInto(std::uint32_t size, std::uint32_t width, std::uint32_t height, std::uint32_t& fitWidth,
             std::uint32_t& fitHeight);

// In place: every alpha 255.
void MakeOpaque(const PixelView& pixels);

// One row of width straight-alpha pixels, premultiplied into to (which may
// be from itself). False, with nothing written, when every pixel of the row
// is opaque: it is the same either way, and costs one quick look.
bool PremultiplyRow(const std::uint8_t* from, std::uint32_t width, std::uint8_t* to);

// In place, from premultiplied to straight alpha.
void Unpremultiply(const PixelView& pixels);

// How the alpha of the pixels handed to the scaler stands.
enum class Alpha { kStraight, kPremultiplied };

// The picture scaled down to fit a size x size square, when it is larger
// (size 0: never scaled); scaled is left empty (0 x 0) when it fits as it
// is. Scaling filters premultiplied alpha, so that transparent pixels do not
// bleed their colour: straight-alpha pixels are premultiplied as the scaler
// reads them, and the picture itself is left as it is (neither changed nor
// copied); scaled is premultiplied. False with a reason.
bool ScaleToFit(const PixelView& pixels, std::uint32_t size, Alpha alpha, Image& scaled, std::string& error);

// A text chunk of a PNG (tEXt): a keyword and its Latin-1 text.
struct PngText {
  std::string keyword;
  std::string text;
};

// How a PNG is written besides its pixels.
struct PngSettings {
  // false: 8-bit RGB, the alpha left out (for pictures that are opaque).
  bool alpha = true;
  // A thumbnail is written once and read soon: a quick compression. false:
  // the library's own choices, as a picture stored in a document has them.
  bool quick = true;
  std::vector<PngText> text;
};

// Encodes straight-alpha pixels as a thumbnail PNG, scaled down first to fit
// a size x size square when they are larger (ScaleToFit). False with a
// reason.
bool EncodeThumbnail(const PixelView& pixels, std::uint32_t size, const std::vector<PngText>& text,
                     std::vector<std::uint8_t>& png, std::string& error);

// Turns rows stored bottom to top into rows top to bottom, in place.
void FlipRows(const PixelView& pixels);

// The platform's filter: BGRA from source to the size of scaled, whose
// pixels it fills with premultiplied alpha. A source of straight alpha is
// premultiplied on the way in, a row at a time as the filter reads it: one
// pass over the source, which stays as it was.
bool ScalePremultiplied(const PixelView& source, Alpha alpha, const PixelView& scaled, std::string& error);

// Encodes straight-alpha pixels as an 8-bit, non-interlaced PNG: the one PNG
// writer of the project (the thumbnails, and the benchmarks' pictures), on
// each platform its imaging library's; natively, small pictures written
// quickly are put together here and deflated by libdeflate. Text chunks are
// written natively only.
bool EncodePng(const PixelView& pixels, const PngSettings& settings, std::vector<std::uint8_t>& png,
               std::string& error);

}  // namespace plyx::tool
