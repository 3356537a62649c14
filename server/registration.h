// The self-registration exports.
#pragma once

#include <windows.h>

STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
