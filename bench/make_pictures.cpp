// Writes the pictures of the whole-process comparison, and a document
// holding each as its preview: make_pictures DIR. Each NAME.png or NAME.jpg
// gets NAME.plyx6 beside it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "bench_documents.h"

namespace {

// Alpha is dropped, since JPEG has none: with JCS_EXT_RGBA the library ignores each pixel's fourth
// byte. The standard error handler ends the process on a fatal error, so there is no status to
// check after each call.
std::string EncodeJpeg(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // Given a null pointer and zero length, jpeg_mem_dest allocates the buffer itself and leaves it
  // to the caller to free.
  unsigned char* out = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&cinfo, &out, &length);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  // Needs in_color_space set first, and resets the quality, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<std::uint8_t*>(&rgba[static_cast<std::size_t>(cinfo.next_scanline) * width * 4]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and settles out and length, so both are read only after it; destroying
  // the compressor leaves the buffer alone.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(out), length);
  std::free(out);
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  // A failed open is caught here too, for instance when DIR does not exist, since ofstream creates
  // no directories.
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Entry {
    const char* name;
    std::uint32_t width, height;
    enum { kRgbaPng, kRgbPng, kJpeg } kind;
  };
  const Entry entries[] = {
      {"photo-64x48", 64, 48, Entry::kRgbaPng},
      {"photo-1200x900", 1200, 900, Entry::kRgbaPng},
      {"photo-1200x900-rgb", 1200, 900, Entry::kRgbPng},
      {"photo-4000x3000", 4000, 3000, Entry::kRgbaPng},
      {"photo-4000x3000-rgb", 4000, 3000, Entry::kRgbPng},
      {"photo-1200x900-jpeg", 1200, 900, Entry::kJpeg},
  };
  for (const Entry& e : entries) {
    // Entries of equal size get identical pixels, so their files differ only in how the picture is
    // encoded.
    const std::vector<std::uint8_t> rgba = bench::MakeRgba(e.width, e.height, bench::Picture::kPhoto);
    const std::string picture = e.kind == Entry::kJpeg     ? EncodeJpeg(rgba, e.width, e.height)
                                : e.kind == Entry::kRgbPng ? bench::EncodeRgbPng(rgba, e.width, e.height)
                                                           : bench::EncodePng(rgba, e.width, e.height);
    const std::string base = dir + "/" + e.name;
    Write(base + (e.kind == Entry::kJpeg ? ".jpg" : ".png"), picture);
    // A size of 0 adds no elements after the preview, which starts just past 2000 bytes.
    Write(base + ".plyx6", bench::MakeDocument(picture, 2000, 0));
  }
  return 0;
}
