// Writes a PNG's size and pixels to standard output, as "WIDTH HEIGHT\n"
// and then 8-bit RGBA rows: two files with the same output show the same
// picture, however each was filtered and compressed.
// usage: png_pixels FILE.png
#include <spng.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_pixels FILE.png\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (!file || !ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    std::fprintf(stderr, "png_pixels: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> pixels(size);
  if (spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0) != 0) {
    std::fprintf(stderr, "png_pixels: cannot decode %s\n", argv[1]);
    return 1;
  }
  std::printf("%u %u\n", ihdr.width, ihdr.height);
  return std::fwrite(pixels.data(), 1, pixels.size(), stdout) == pixels.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
