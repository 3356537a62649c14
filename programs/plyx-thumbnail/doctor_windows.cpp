// The doctor's checks on Windows: which thumbnail handler each extension
// names in each registry view and class root, the module each names, and
// the policies and Explorer settings that turn thumbnails off.
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>
#include <thumbcache.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "batch.h"
#include "doctor.h"
#include "document_limits.h"
#include "format_variant.h"
#include "guid_text.h"
#include "thumbnailer.h"

namespace plyx::tool::doctor {
namespace {

using WideText = std::basic_string<WCHAR>;

// Each char becomes one WCHAR, which is right for ASCII alone. File names go through Wide or
// PathFromUtf8 instead.
WideText Ascii(const std::string& text) { return WideText(text.begin(), text.end()); }

// A processor's view of the registry and the modules it loads.
struct View {
  const char* name;
  // A KEY_WOW64 flag, which ReadString adds to the access it opens a key with. It picks the
  // registry view whatever this program's own processor is.
  REGSAM access;
  WORD machine;           // IMAGE_FILE_MACHINE_* of the modules it loads
  // A list with commas between the numbers and no spaces, as Ships searches it.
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
// The order is a rule: the lookups below stop at the first scope that answers, so a per-user entry
// hides a per-machine one.
const Scope kScopes[] = {{"per-user", HKEY_CURRENT_USER}, {"per-machine", HKEY_LOCAL_MACHINE}};

// A string value below root in a view, or false.
bool ReadString(HKEY root, REGSAM view, const WideText& key, const WCHAR* value, std::string& out) {
  HKEY opened = nullptr;
  // The view counts only at this open. The reads below use the opened key, so they need no view
  // flag of their own. A null value name reads the key's default value.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return false;
  DWORD bytes = 0;
  // The first call asks only for the size, and a value of another type, such as a number, fails
  // here.
  LSTATUS status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  // The size is in bytes and counts the terminator. A CLSID of 38 characters gives 78 bytes, so 39
  // + 1 = 40 WCHARs, the last a spare zero.
  WideText buffer(bytes / sizeof(WCHAR) + 1, 0);
  if (status == ERROR_SUCCESS) {
    bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    // A value that outgrew the buffer since the first call fails here and reads as absent, rather
    // than being cut short.
    status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
  }
  RegCloseKey(opened);
  // On failure out keeps what it held, which lets callers start from an empty string and test for
  // it afterwards.
  if (status != ERROR_SUCCESS) return false;
  out = Narrow(buffer.c_str());
  return true;
}

// Reads in this program's own registry view, and takes a REG_DWORD only: the text "1" counts as
// not set. The callers look at out only after true.
bool ReadNumber(HKEY root, const char* key, const char* value, DWORD& out) {
  DWORD bytes = sizeof out;
  return RegGetValueW(root, Ascii(key).c_str(), Ascii(value).c_str(), RRF_RT_REG_DWORD, nullptr, &out, &bytes) ==
         ERROR_SUCCESS;
}

// The processor a PE file is for, or 0.
WORD Machine(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  char header[64] = {};
  // The DOS header is 64 bytes, and its last four, at 0x3c, hold the offset of the PE signature. A
  // shorter file cannot be a module.
  if (!in.read(header, sizeof header)) return 0;
  if (header[0] != 'M' || header[1] != 'Z') return 0;
  std::uint32_t offset = 0;
  std::memcpy(&offset, header + 0x3c, sizeof offset);
  char signature[6] = {};
  // Six bytes are the four of the signature and the two of the machine field that follows it.
  if (!in.seekg(offset) || !in.read(signature, sizeof signature)) return 0;
  if (std::memcmp(signature, "PE\0\0", 4) != 0) return 0;
  // The field is little-endian: bytes 64 86 give 0x64 | 0x86 << 8 = 0x8664. Without the unsigned
  // casts, 0x86 would be sign-extended where char is signed.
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
  // Commas around both the list and the number make whole entries match: in ",1,12," a search for
  // ",2," finds nothing, though 12 contains a 2.
  std::string list = std::string(",") + view.versions + ",";
  return list.find("," + digit + ",") != std::string::npos;
}

constexpr char kRepair[] = "repair PLYX Thumbnails in Settings, Apps, Installed apps (or msiexec /fa PACKAGE.msi)";

// The class an extension's thumbnail handler key names in a view, as the
// Shell merges the class roots: per-user first. Null when none does.
const Scope* HandlerClass(REGSAM view, const std::string& extension, std::string& clsid) {
  // The handler's CLSID is the default value of this key, hence the null value name in the read
  // below.
  const WideText handlerKey =
      Ascii("Software\\Classes\\" + extension + "\\ShellEx\\") + Ascii(kThumbnailProviderIidText);
  for (const Scope& each : kScopes) {
    // The text is handed on as registered and may not be a CLSID at all, so callers must parse it.
    // The pointer is into kScopes and stays valid.
    if (ReadString(each.root, view, handlerKey, nullptr, clsid)) return &each;
  }
  return nullptr;
}

// Adds exactly one finding for a version in a view. The checks run from the registration to the
// module it leads to, and the first that fails decides the finding, as the later ones would mean
// nothing after it.
void CheckRegistration(Report& report, const View& view, unsigned version) {
  const std::string extension = ".plyx" + std::to_string(version);
  const std::string subject = "thumbnail handler of " + extension + " (" + view.name + ")";
  std::string clsid;
  const Scope* scope = HandlerClass(view.access, extension, clsid);
  const bool ships = Ships(view, version);
  if (scope == nullptr) {
    // A missing handler is a warning only where a module is shipped for this view. Elsewhere
    // having none is the expected state.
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
  // The parsed values are compared, not the texts, so a difference in letter case is no mismatch.
  // Text that does not parse counts as another program's class.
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
      // Read from the scope that gave the module, so that the pair belongs to one registration. A
      // missing value leaves threading empty, which is reported as "none" below.
      ReadString(each.root, view.access, server, L"ThreadingModel", threading);
      break;
    }
  }
  const WORD machine = module.empty() ? 0 : Machine(module);
  // The error_code overload does not throw: a path that cannot be examined yields false and is
  // reported as not there. That test precedes the processor test because Machine gives 0 for a
  // missing file too.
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
    // A file that exists but has no PE header also ends here, with machine 0 and the words "not a
    // module".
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

// Adds exactly one finding: the first setting that turns thumbnails off, policies before the
// user's own option, or the good result if none does.
void CheckExplorerSettings(Report& report) {
  constexpr char kPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  for (const Scope& scope : kScopes) {
    DWORD value = 0;
    // A value that is absent or zero leaves thumbnails on, so only a successful read of a nonzero
    // number counts.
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

// An HRESULT as the report gives it: by name, with what it means here,
// where it is one the steps below are known to meet.
std::string Named(HRESULT hr) {
  struct Known {
    HRESULT hr;
    const char* text;
  };
  // The same trouble can come as a storage code or as a wrapped Win32 one: a missing file is
  // 0x80030002 or 0x80070002. Both forms are listed because the match is exact.
  static const Known kKnown[] = {
      {E_NOTIMPL, "E_NOTIMPL (the document has no usable preview)"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG (the class is not registered)"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE (the module has no such class)"},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL (the module cannot be loaded)"},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND (the module cannot be loaded)"},
      {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "ERROR_BAD_EXE_FORMAT (a module of another processor)"},
      {E_NOINTERFACE, "E_NOINTERFACE (not a thumbnail handler)"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_FAIL, "E_FAIL"},
      {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND (no such file)"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND (no such file)"},
      {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND (no such file)"},
      {E_ACCESSDENIED, "E_ACCESSDENIED (permission denied, or not a file)"},
      {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED (permission denied, or not a file)"},
      {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), "ERROR_SHARING_VIOLATION (another program is writing it)"},
  };
  for (const Known& known : kKnown) {
    if (known.hr == hr) return known.text;
  }
  char text[16];
  // Ten characters and the terminator fit in 16. The cast prints a negative HRESULT as its eight
  // hex digits, such as 0x80004005.
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

const char* AlphaName(WTS_ALPHATYPE alpha) {
  return alpha == WTSAT_ARGB ? "WTSAT_ARGB" : alpha == WTSAT_RGB ? "WTSAT_RGB" : "WTSAT_UNKNOWN";
}

// How a Shell step ended: the exit status of the thumbnail mode (1: the
// document has no thumbnail; 2: the handler cannot be had, or the file
// read) and the line that says so.
struct Step {
  // 0 when a thumbnail was made. ShellDocument returns this as it stands, unless the memory limit
  // explains the failure.
  int status;
  std::string line;
};

// The document's thumbnail as Explorer has it made: the extension's
// registered class, its class object through COM, an instance, the file's
// stream, Initialize, GetThumbnail at Explorer's largest size.
Step ShellSteps(const std::string& file) {
  constexpr UINT kSize = 256;
  const std::string extension = LowerExtension(file);
  std::string text;
  // Access 0 asks for this program's own view, the one that fits the modules it can load into
  // itself. An empty extension is caught first, as it would name no extension's key.
  if (extension.empty() || HandlerClass(0, extension, text) == nullptr) {
    return {2, "no thumbnail handler registered for '" + Printable(extension) + "'"};
  }
  CLSID clsid{};
  if (!ParseGuid(text.c_str(), text.size(), clsid)) return {2, "the registered class " + text + " is not a CLSID"};
  ComPtr<IStream> stream;
  // The file is opened for reading and never created. Denying writers makes the open fail while
  // another program has it open for writing, which Named reports as a sharing violation.
  HRESULT hr =
      SHCreateStreamOnFileEx(Wide(file).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, stream.put());
  // CheckThumbnail recognises an unreadable file by this text at the start of the message, so the
  // two must change together.
  if (FAILED(hr)) return {2, "SHCreateStreamOnFileEx: " + Named(hr)};
  ComPtr<IClassFactory> factory;
  // The module is loaded into this very process, so a crash in it ends the process. CheckThumbnail
  // therefore runs these steps in a child.
  hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return {2, "CoGetClassObject " + text + ": " + Named(hr)};
  ComPtr<IInitializeWithStream> init;
  hr = factory->CreateInstance(nullptr, IID_IInitializeWithStream, init.put_void());
  if (FAILED(hr)) return {2, "IClassFactory::CreateInstance: " + Named(hr)};
  hr = init->Initialize(stream.get(), STGM_READ);
  // From here a refusal to initialize or to draw is put down to the document, status 1. Failures
  // to obtain the handler or an interface of it are status 2.
  if (FAILED(hr)) return {1, "IInitializeWithStream::Initialize: " + Named(hr)};
  ComPtr<IThumbnailProvider> provider;
  hr = init->QueryInterface(IID_IThumbnailProvider, provider.put_void());
  if (FAILED(hr)) return {2, "IThumbnailProvider: " + Named(hr)};
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  hr = provider->GetThumbnail(kSize, &raw, &alpha);
  // Takes the bitmap before the result is looked at, so that the early returns below need no
  // cleanup of their own.
  const UniqueBitmap bitmap(raw);
  if (FAILED(hr)) return {1, "GetThumbnail: " + Named(hr)};
  DIBSECTION section{};
  // GetObject returns the number of bytes it filled in. For a bitmap that is no DIB section that
  // is only the size of a BITMAP, so the comparison tells the two apart.
  if (raw == nullptr || GetObject(raw, sizeof section, &section) != sizeof section) {
    return {1, "GetThumbnail: S_OK, but no DIB section"};
  }
  // For example "256 x 181, 32-bit, WTSAT_ARGB".
  return {0, std::to_string(section.dsBm.bmWidth) + " x " + std::to_string(section.dsBm.bmHeight) + ", " +
                 std::to_string(section.dsBm.bmBitsPixel) + "-bit, " + AlphaName(alpha)};
}

// The FileVersion of a module's version resource.
std::string FileVersion(const std::string& path) {
  const auto wide = Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return {};
  // The strings are looked up under US English (0409) and Unicode (04B0, code page 1200) only. A
  // module that keeps them under another language yields an empty result.
  WCHAR query[] = L"\\StringFileInfo\\040904B0\\FileVersion";
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), query, &value, &length) || length == 0) return {};
  // The value points into data, so it must be converted before data goes out of scope.
  return Narrow(static_cast<const WCHAR*>(value));
}

}  // namespace

std::string ModuleVersion(const std::string& path) {
  // An empty version means that the file could not be read as well as that it has no such
  // resource. The text returned still has both parts: "no version, expat unknown" at the least.
  std::string version = FileVersion(path);
  version = version.empty() ? "no version" : "version " + version;
  // Expat is built into each module, with its version's text.
  const std::string expat = ExpatBuiltInto(ReadModule(path));
  return version + ", expat " + (expat.empty() ? "unknown" : expat);
}

void CheckSystem(Report& report, const Request&) {
  for (const View& view : kViews) {
    // Every format version is checked in both views, since a handler registered in one is not seen
    // by programs of the other.
    for (const auto& variant : kFormatVariants) CheckRegistration(report, view, variant.formatVersion);
  }
  CheckExplorerSettings(report);
}

// The Shell's steps in a child of this program within the limits, so that
// a hostile document costs what its thumbnail costs.
Finding CheckThumbnail(const Request& request, const std::string& file, Made& made) {
  std::vector<std::string> arguments = request.childArguments;
  // The mode and the file go after the request's own child arguments, on a copy, so the request
  // can serve the next file.
  arguments.insert(arguments.end(), {"--shell-document", file});
  const Result result = InChild(arguments, file);
  // The caller gets the outcome and the message apart from the finding, whatever the outcome was.
  made = {result.outcome == Outcome::kMade, result.message};
  Finding finding{Level::kOk, "thumbnail of " + file + " (as Explorer makes it)", result.message, {}, {}, {}};
  switch (result.outcome) {
    case Outcome::kMade:
      break;
    case Outcome::kNoThumbnail:
    case Outcome::kPastALimit:
      // The document's own: the handler is there and was asked.
      finding.level = Level::kWarn;
      finding.why = "the handler gives Explorer no thumbnail of it, so Explorer shows its icon";
      finding.fix = "save the document again, with its preview, in the program that made it";
      break;
    case Outcome::kCrashed:
      finding.level = Level::kFail;
      finding.why = "the handler ended its process on this document, as it would end Explorer's thumbnail process";
      finding.fix = "send the document and this report to the handler's maintainers";
      break;
    default:
      finding.level = Level::kFail;
      // With position 0, rfind tests only whether the message starts so, as in
      // "SHCreateStreamOnFileEx: STG_E_FILENOTFOUND (no such file)". Anything else is laid to the
      // handler, and the advice is to repair it.
      if (result.message.rfind("SHCreateStreamOnFileEx", 0) == 0) {
        finding.why = "Explorer shows nothing of a file it cannot read";
        finding.fix = "check the name, and that you may read the file";
      } else {
        finding.why = "Explorer cannot have the registered thumbnail handler made, so it shows the icon";
        finding.fix = kRepair;
      }
  }
  return finding;
}

int ShellDocument(const std::string& file, const Limits& limits) {
  // Set up before COM and the handler, so that what they use falls under the limits too.
  LimitGuard guard(limits, file);
  // A single-threaded apartment matches the Apartment model that CheckRegistration demands, so the
  // handler is called directly and not through a proxy.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const auto start = std::chrono::steady_clock::now();
  // The COM pointers are locals of ShellSteps, so they are released when it returns. They must be
  // gone before CoUninitialize below.
  const Step step = ShellSteps(file);
  const std::string took = Took(start);
  CoUninitialize();
  // Past the memory limit a handler may fail with any code, so the limit is named as the cause
  // instead of that code. A thumbnail that was made stands even so.
  if (step.status != 0 && guard.MemoryReached()) {
    std::printf("%s\n", guard.MemoryMessage().c_str());
    return kPastALimit;
  }
  std::printf("%s, %s\n", step.line.c_str(), took.c_str());
  return step.status;
}

// Adds no finding and reads none of its arguments.
void CheckFile(Report&, const Request&, const std::string&, const Made&) {}

}  // namespace plyx::tool::doctor
