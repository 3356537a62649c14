// A program's say in how the native platform takes memory; not part of the
// Windows API.
#pragma once

#include "windef.h"

// Runs right before the platform maps the pixels of a large DIB section (4
// MiB and more), with their size in bytes: the moment when memory that the
// program has freed but still holds would sit beside the new pixels. One
// hook per process, set before any thread makes sections; null for none,
// which is where a process starts.
typedef void (*PlatformLargeSectionHook)(SIZE_T bytes);
EXTERN_C void PlatformSetLargeSectionHook(PlatformLargeSectionHook hook);
