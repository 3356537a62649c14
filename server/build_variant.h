// The one variant this deliverable is built for, chosen by the build
// (PLYX_FORMAT_VERSION).
#pragma once

#include "format_variant.h"

#ifndef PLYX_FORMAT_VERSION
#error "PLYX_FORMAT_VERSION names the format version this module serves"
#endif

namespace plyx {

using BuildVariant = VariantStrings<PLYX_FORMAT_VERSION>;

}  // namespace plyx
