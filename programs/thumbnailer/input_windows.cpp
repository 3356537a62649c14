// Inputs on Windows: the name in UTF-16, opened by the Shell's own file
// stream.
#include <windows.h>

#include <shlwapi.h>

#include <cstdio>

#include "thumbnailer.h"

namespace plyx::tool {
namespace {

// The same cause can arrive as a Win32 error wrapped in an HRESULT or as a storage code, so both
// forms are compared. Other codes are shown in hexadecimal.
std::string Reason(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
      hr == STG_E_FILENOTFOUND) {
    return "no such file";
  }
  if (hr == E_ACCESSDENIED || hr == STG_E_ACCESSDENIED) return "permission denied, or not a file";
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

Result OpenInput(const std::string& input, InputFile& file) {
  // While the stream is open, others may read the file but not open it for writing. A missing file
  // is not created. The size and times in InputFile are not filled in here.
  const HRESULT opened = SHCreateStreamOnFileEx(Wide(input).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE,
                                                nullptr, file.stream.put());
  if (FAILED(opened)) return {Outcome::kInputError, "cannot read " + Printable(input) + ": " + Reason(opened)};
  return {Outcome::kMade, {}};
}

}  // namespace plyx::tool
