// MD5 (RFC 1321), which names the entries of the freedesktop thumbnail
// cache: the digest of a document's URI.
#pragma once

#include <string>

namespace plyx::tool {

// The digest of text as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& text);

}  // namespace plyx::tool
