// The Windows API pieces this code base uses, for the native (non-Windows)
// build: types, status codes, kernel, GDI, registry and COM basics.
#pragma once

#include "guiddef.h"
#include "winbase.h"
#include "windef.h"
#include "winerror.h"
#include "wingdi.h"
#include "winreg.h"
#include "objbase.h"
