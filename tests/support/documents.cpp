#include "documents.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

std::string Base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string FillerElements(std::size_t bytes) {
  std::string out;
  for (std::size_t n = 0; out.size() < bytes; ++n) {
    out += "<item n=\"" + std::to_string(n) + "\">some text of the document</item>\n";
  }
  return out;
}

std::string DocumentWithPreviewAfter(std::size_t fillerBytes, const std::string& payload) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n" + FillerElements(fillerBytes) + "<preview data=\"" +
         Base64(payload) + "\"/>\n" + FillerElements(1000) + "</doc>\n";
}

std::string ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(PLYX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test file " + name);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace test
