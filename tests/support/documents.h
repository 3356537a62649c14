// Builders for test documents and their Base64 payloads.
#pragma once

#include <string>

#include "base64_text.h"

namespace test {

// The payload the document tests use: not an image, just bytes to find again.
inline const std::string& SamplePayload() {
  static const std::string payload = std::string("\x89PNG\r\n\x1a\n", 8) + "sample payload bytes \x01\x02\xFE\xFF";
  return payload;
}

// <doc> with `fillerBytes` of other elements before <preview data="...">,
// then more content after it.
std::string DocumentWithPreviewAfter(std::size_t fillerBytes, const std::string& payload = SamplePayload());

// Filler elements of about the given size: <item n="...">text</item> ...
std::string FillerElements(std::size_t bytes);

// A prolog and start tag <d a='&p;&p;...'> whose attribute value refers
// 100000 times to one 400-byte entity: about 300 KB of document that makes
// Expat hold 40 MB of attribute text, in a string block doubled to 64 MiB.
// Expat's entity accounting sees an expansion of about 67 (its limit is
// 100), while the allocation tracking of Expat 2.7.2 and later, active from
// 64 MiB in use, sees over 120 times the input and refuses it.
std::string AllocationAmplification();

// A prolog whose DTD declares `count` attributes of element e with a
// tokenized type (NMTOKEN), and the start tag <e a0=' v' a1=' v' ...> that
// gives them all, each with a value to normalize (the leading space goes).
// For each such value Expat before 2.8.4 (CVE-2026-66046) looks for the
// attribute's type among all the declared ones: time quadratic in `count`.
inline std::string TokenizedAttributes(int count) {
  std::string doc = "<!DOCTYPE e [<!ATTLIST e";
  for (int i = 0; i < count; ++i) doc += " a" + std::to_string(i) + " NMTOKEN #IMPLIED";
  doc += ">]><e";
  for (int i = 0; i < count; ++i) doc += " a" + std::to_string(i) + "=' v'";
  return doc + ">";
}

// What tests/data/make-busy-documents.py writes, without the preview and
// what follows it: a prolog whose DTD gives element e `attributes` defaulted
// attributes, then `elements` empty e elements in the root plyx; and
// `depth` nested elements a. Either costs the parser far more than any good
// document of its size, before the preview.
inline std::string DefaultedAttributes(int attributes, int elements) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plyx [\n<!ATTLIST e\n";
  for (int i = 0; i < attributes; ++i) doc += " a" + std::to_string(i) + " CDATA \"v\"\n";
  doc += ">\n]>\n<plyx version=\"6\">\n";
  doc.reserve(doc.size() + 4 * static_cast<std::size_t>(elements));
  for (int i = 0; i < elements; ++i) doc += "<e/>";
  return doc;
}
inline std::string DeepNesting(int depth) {
  std::string doc = "<?xml version=\"1.0\"?>\n<plyx version=\"6\">";
  doc.reserve(doc.size() + 3 * static_cast<std::size_t>(depth));
  for (int i = 0; i < depth; ++i) doc += "<a>";
  return doc;
}

// Reads a file from the test data folder (next to the test program).
std::string ReadTestFile(const std::string& name);

}  // namespace test
