/*
 * Counts live DIB sections, natively by asking the platform and on Windows by patching the
 * program's own import table. There the first LiveDibSections call installs two wrappers: creation
 * through the patched import enters the handle in a table, deletion takes it out. The wrappers and
 * the count share that table under one mutex. Sections made before that first call are not in the
 * table, so a baseline call has to precede the code being measured.
 */
#include "support/live_dibs.h"

#include <windows.h>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#else
#include <platform_diagnostics.h>
#endif

namespace test {

#ifndef _WIN32

long LiveDibSections() { return PlatformLiveDibSections(); }

#else

namespace {

// A table of fixed size: the wrappers also run inside the out-of-memory
// sweeps, where any allocation may be made to fail.
std::mutex liveMutex;
// A null entry is a free slot.
std::array<HGDIOBJ, 1024> live{};
// Never cleared: a section that found no slot is missing from every later count too.
bool tableFull = false;
decltype(&CreateDIBSection) realCreateDibSection;
decltype(&DeleteObject) realDeleteObject;

HBITMAP WINAPI CountedCreateDibSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                       DWORD offset) {
  HBITMAP bitmap = realCreateDibSection(dc, info, usage, bits, section, offset);
  if (bitmap != nullptr) {
    std::lock_guard<std::mutex> lock(liveMutex);
    auto slot = std::find(live.begin(), live.end(), nullptr);
    if (slot != live.end())
      *slot = bitmap;
    else
      tableFull = true;
  }
  return bitmap;
}

BOOL WINAPI CountedDeleteObject(HGDIOBJ object) {
  // Forgotten first: once deleted, the handle's value may be handed out again.
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    // Other GDI objects pass through here as well and match no slot; a null object matches a free
    // one, which stays null.
    auto slot = std::find(live.begin(), live.end(), object);
    if (slot != live.end()) *slot = nullptr;
  }
  return realDeleteObject(object);
}

// Points this program's import of NAME from gdi32.dll at REPLACEMENT and
// gives the address it held. False when the program imports no such name.
bool RedirectImport(const char* name, void* replacement, void** original) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The offsets in these headers are relative to the module's base, and a descriptor with a zero
  // Name ends the list.
  for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name; ++dll) {
    if (_stricmp(reinterpret_cast<const char*>(base + dll->Name), "gdi32.dll") != 0) continue;
    // Two parallel arrays: this one still holds the names, while the loader has overwritten the
    // other with the functions' addresses.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD protection = 0;
      // The import table may be mapped read-only, so the slot is made writable for the store and
      // then gets its old protection back.
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection)) return false;
      *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
      return true;
    }
  }
  return false;
}

bool StartCounting() {
  return RedirectImport("CreateDIBSection", reinterpret_cast<void*>(&CountedCreateDibSection),
                        reinterpret_cast<void**>(&realCreateDibSection)) &&
         RedirectImport("DeleteObject", reinterpret_cast<void*>(&CountedDeleteObject),
                        reinterpret_cast<void**>(&realDeleteObject));
}

}  // namespace

long LiveDibSections() {
  // Runs once; the result is kept, so a failed redirection fails every later call as well.
  static const bool counting = StartCounting();
  // A leak check that cannot count must not pass.
  if (!counting) ADD_FAILURE() << "this program imports no CreateDIBSection and DeleteObject from gdi32.dll to count";
  std::lock_guard<std::mutex> lock(liveMutex);
  if (tableFull) ADD_FAILURE() << "more DIB sections alive at once than the count's table holds";
  // With three sections held, 1021 of the 1024 slots are null and the result is 3.
  return static_cast<long>(live.size() - std::count(live.begin(), live.end(), nullptr));
}

#endif

}  // namespace test
