// Counters the native platform keeps for tests; not part of the Windows API.
#pragma once

#include "windef.h"

// DIB sections created and not yet deleted, in this process.
EXTERN_C long PlatformLiveDibSections();
// Format converters created so far, in this process.
EXTERN_C long PlatformFormatConvertersCreated();
