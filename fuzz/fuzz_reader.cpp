// The pull reader alone, fed in pieces of fuzz-chosen sizes through its
// refill hook, with every record's name and attributes read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "xml_element_reader.h"

namespace {

struct Feed {
  CQT_VexaXmlReaderSAX* reader;
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  std::uint8_t pieceSeed;
  static void Refill(void* context) {
    auto* feed = static_cast<Feed*>(context);
    if (feed->position >= feed->size) return;
    // Pieces of 1 to 4096 bytes, varying with the data.
    const std::size_t piece = 1 + ((feed->pieceSeed * 131u + feed->position) % 4096);
    const std::size_t n = piece < feed->size - feed->position ? piece : feed->size - feed->position;
    feed->reader->AppendInput(feed->data + feed->position, static_cast<std::int32_t>(n));
    feed->position += n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first bytes choose the parse chunk, the split and the piece sizes.
  const std::int32_t chunk = 1 + ((data[0] | (data[1] << 8)) % 2048);
  const std::uint8_t pieceSeed = data[2];
  data += 3;
  size -= 3;
  const std::size_t first =
      size == 0 ? 0 : (pieceSeed % 2 == 0 ? size : (static_cast<std::size_t>(pieceSeed) * 7) % size);

  CQT_VexaXmlReaderSAX reader(chunk);
  Feed feed{&reader, data, size, first, pieceSeed};
  reader.SetRefillHook(&Feed::Refill, &feed);
  auto* initial = new BYTE[first > 0 ? first : 1];
  if (first > 0) std::memcpy(initial, data, first);
  if (!reader.OpenMemory(initial, static_cast<std::uint32_t>(first))) {
    delete[] initial;
    return 0;
  }
  std::size_t total = 0;
  while (ElementRecord* record = reader.NextElement()) {
    total += std::strlen(record->name);
    for (const XML_Char** a = record->attributes; a != nullptr && *a != nullptr; ++a) total += std::strlen(*a);
  }
  if (reader.NextElement() != nullptr) __builtin_trap();  // the end stays the end
  reader.Close();
  delete[] reader.DetachInputBuffer();
  return static_cast<int>(total & 0);
}
