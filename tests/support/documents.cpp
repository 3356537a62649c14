/*
 * Builds test documents as strings and reads test files whole. DocumentWithPreviewAfter puts the
 * encoded payload between two runs of filler.
 */
#include "documents.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

std::string FillerElements(std::size_t bytes) {
  std::string out;
  // Adds whole elements until the size is reached: asking for 100 bytes gives three of 45, so 135;
  // zero gives an empty string.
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
  // Binary mode keeps image bytes from newline translation.
  std::ifstream in(std::string(PLYX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test file " + name);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string AllocationAmplification() {
  std::string doc = "<!DOCTYPE d [<!ENTITY p '" + std::string(400, 'a') + "'>]><d a='";
  for (int i = 0; i < 100000; ++i) doc += "&p;";
  return doc + "'>";
}

}  // namespace test
