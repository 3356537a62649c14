// The installer's own custom action: tells Explorer, after an install, a
// repair or a removal, that file associations changed, so that it asks the
// new (or no) handler for thumbnails. Called by Windows Installer with the
// session handle, which it does not need.
#include <windows.h>

#include <shlobj.h>

extern "C" __declspec(dllexport) UINT __stdcall NotifyAssociationsChanged(ULONG /*session*/) {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return ERROR_SUCCESS;
}
