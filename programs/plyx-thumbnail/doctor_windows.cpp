// The doctor's checks on Windows: which thumbnail handler each extension
// names in each registry view and class root, the module each names, and
// the policies and Explorer settings that turn thumbnails off.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "doctor.h"
#include "format_variant.h"
#include "guid_text.h"
#include "thumbnailer.h"

namespace plyx::tool::doctor {
namespace {

using WideText = std::basic_string<WCHAR>;

WideText Ascii(const std::string& text) { return WideText(text.begin(), text.end()); }

// A processor's view of the registry and the modules it loads.
struct View {
  const char* name;
  REGSAM access;
  WORD machine;           // IMAGE_FILE_MACHINE_* of the modules it loads
  const char* versions;   // the format versions this program ships a module of for it
  const char* processor;  // in words
};
constexpr View kViews[] = {
    {"64-bit", KEY_WOW64_64KEY, 0x8664, PLYX_X64_VERSIONS, "x86-64"},
    {"32-bit", KEY_WOW64_32KEY, 0x014c, PLYX_X86_VERSIONS, "i386"},
};

// The class roots the Shell merges, per-user first.
struct Scope {
  const char* name;
  HKEY root;
};
const Scope kScopes[] = {{"per-user", HKEY_CURRENT_USER}, {"per-machine", HKEY_LOCAL_MACHINE}};

// A string value below root in a view, or false.
bool ReadString(HKEY root, REGSAM view, const WideText& key, const WCHAR* value, std::string& out) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return false;
  DWORD bytes = 0;
  LSTATUS status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  WideText buffer(bytes / sizeof(WCHAR) + 1, 0);
  if (status == ERROR_SUCCESS) {
    bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
  }
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return false;
  out = Narrow(buffer.c_str());
  return true;
}

bool ReadNumber(HKEY root, const char* key, const char* value, DWORD& out) {
  DWORD bytes = sizeof out;
  return RegGetValueW(root, Ascii(key).c_str(), Ascii(value).c_str(), RRF_RT_REG_DWORD, nullptr, &out, &bytes) ==
         ERROR_SUCCESS;
}

// The processor a PE file is for, or 0.
WORD Machine(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  char header[64] = {};
  if (!in.read(header, sizeof header)) return 0;
  if (header[0] != 'M' || header[1] != 'Z') return 0;
  std::uint32_t offset = 0;
  std::memcpy(&offset, header + 0x3c, sizeof offset);
  char signature[6] = {};
  if (!in.seekg(offset) || !in.read(signature, sizeof signature)) return 0;
  if (std::memcmp(signature, "PE\0\0", 4) != 0) return 0;
  return static_cast<WORD>(static_cast<unsigned char>(signature[4]) | (static_cast<unsigned char>(signature[5]) << 8));
}

std::string Processor(WORD machine) {
  return machine == 0x8664   ? "x86-64"
         : machine == 0x014c ? "i386"
         : machine == 0      ? "not a module"
                             : "another processor";
}

bool Ships(const View& view, unsigned version) {
  const std::string digit = std::to_string(version);
  std::string list = std::string(",") + view.versions + ",";
  return list.find("," + digit + ",") != std::string::npos;
}

constexpr char kRepair[] = "repair PLYX Thumbnails in Settings, Apps, Installed apps (or msiexec /fa PACKAGE.msi)";

void CheckRegistration(Report& report, const View& view, unsigned version) {
  const std::string extension = ".plyx" + std::to_string(version);
  const std::string subject = "thumbnail handler of " + extension + " (" + view.name + ")";
  const WideText handlerKey =
      Ascii("Software\\Classes\\" + extension + "\\ShellEx\\") + Ascii(kThumbnailProviderIidText);
  std::string clsid;
  const Scope* scope = nullptr;
  for (const Scope& each : kScopes) {
    if (ReadString(each.root, view.access, handlerKey, nullptr, clsid)) {
      scope = &each;
      break;
    }
  }
  const bool ships = Ships(view, version);
  if (scope == nullptr) {
    if (ships) {
      report.Add({Level::kWarn,
                  subject,
                  "none registered",
                  std::string(view.name) + " programs show no thumbnail of " + extension + " files",
                  "install PLYX-Thumbnails-VERSION-x64.msi",
                  {}});
    } else {
      report.Add({Level::kOk, subject, std::string("none (no ") + view.processor + " module for it)", {}, {}, {}});
    }
    return;
  }
  Finding finding{Level::kOk, subject, clsid + " (" + scope->name + ")", {}, {}, {}};
  GUID named{};
  const GUID ours = GuidFromText(VariantFor(version).clsidText);
  if (!ParseGuid(clsid.c_str(), clsid.size(), named) || !IsEqualGUID(named, ours)) {
    finding.level = Level::kFail;
    finding.result += ", another program's";
    finding.why = "another program's thumbnail handler took over " + extension + " " + scope->name +
                  ", and the Shell asks only that one";
    finding.fix = kRepair;
    report.Add(finding);
    return;
  }
  // The class's module, as the Shell finds it: per-user first.
  const WideText server = Ascii("Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32");
  std::string module;
  std::string threading;
  for (const Scope& each : kScopes) {
    if (ReadString(each.root, view.access, server, nullptr, module)) {
      ReadString(each.root, view.access, server, L"ThreadingModel", threading);
      break;
    }
  }
  const WORD machine = module.empty() ? 0 : Machine(module);
  std::error_code ignored;
  finding.result += " " + (module.empty() ? std::string("names no module") : module);
  if (module.empty()) {
    finding.level = Level::kFail;
    finding.why = "the class has no InprocServer32 module, so the Shell cannot create it";
    finding.fix = kRepair;
  } else if (!std::filesystem::is_regular_file(PathFromUtf8(module), ignored)) {
    finding.level = Level::kFail;
    finding.result += ", which is not there";
    finding.why = "the registration names a module that was moved or removed";
    finding.fix = kRepair;
  } else if (machine != view.machine) {
    finding.level = Level::kFail;
    finding.result += ", " + Processor(machine);
    finding.why = std::string(view.name) + " programs load only " + view.processor + " modules";
    finding.fix = kRepair;
  } else if (threading != "Apartment") {
    finding.level = Level::kFail;
    finding.result += ", ThreadingModel " + (threading.empty() ? std::string("none") : threading);
    finding.why = "the handler is made for the Apartment threading model, and the Shell honours what is registered";
    finding.fix = kRepair;
  } else {
    finding.result += ", " + Processor(machine) + ", " + threading;
  }
  report.Add(finding);
}

void CheckExplorerSettings(Report& report) {
  constexpr char kPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  for (const Scope& scope : kScopes) {
    DWORD value = 0;
    if (ReadNumber(scope.root, kPolicies, "DisableThumbnails", value) && value != 0) {
      report.Add({Level::kFail,
                  std::string("thumbnails policy (") + scope.name + ")",
                  "DisableThumbnails=1",
                  "a policy turns every thumbnail off in Explorer",
                  std::string("reg delete ") + (scope.root == HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\") + kPolicies +
                      " /v DisableThumbnails (or ask whoever manages this machine's policies)",
                  {}});
      return;
    }
  }
  DWORD iconsOnly = 0;
  if (ReadNumber(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "IconsOnly",
                 iconsOnly) &&
      iconsOnly != 0) {
    report.Add({Level::kFail,
                "Explorer's settings",
                "IconsOnly=1",
                "Explorer is set to always show icons, never thumbnails",
                "File Explorer Options, View: untick \"Always show icons, never thumbnails\"",
                {}});
    return;
  }
  report.Add({Level::kOk, "Explorer's settings and policies", "thumbnails on", {}, {}, {}});
}

// The FileVersion of a module's version resource.
std::string FileVersion(const std::string& path) {
  const auto wide = Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return {};
  WCHAR query[] = L"\\StringFileInfo\\040904B0\\FileVersion";
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), query, &value, &length) || length == 0) return {};
  return Narrow(static_cast<const WCHAR*>(value));
}

}  // namespace

std::string ModuleVersion(const std::string& path) {
  std::string version = FileVersion(path);
  version = version.empty() ? "no version" : "version " + version;
  // Expat is built into each module, with its version's text.
  const std::string expat = ExpatBuiltInto(ReadModule(path));
  return version + ", expat " + (expat.empty() ? "unknown" : expat);
}

void CheckSystem(Report& report, const Request&) {
  for (const View& view : kViews) {
    for (const auto& variant : kFormatVariants) CheckRegistration(report, view, variant.formatVersion);
  }
  CheckExplorerSettings(report);
}

void CheckFile(Report&, const Request&, const std::string&, const Made&) {}

}  // namespace plyx::tool::doctor
