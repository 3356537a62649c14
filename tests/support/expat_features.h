// What the Expat linked in offers, asked at run time.
#pragma once

#include <expat.h>

#include <string_view>

namespace test {

// Whether it tracks its allocations (upstream 2.7.2 and later, Debian's
// 2.5.0 from its security update deb12u5). Asked by the feature's name: the
// headers of an older source lack its enum value.
inline bool ExpatTracksAllocations() {
  const std::basic_string_view<XML_LChar> wanted = "XML_AT_MAX_AMP";
  for (const XML_Feature* f = XML_GetFeatureList(); f->feature != XML_FEATURE_END; ++f) {
    if (f->name == wanted) return true;
  }
  return false;
}

}  // namespace test
