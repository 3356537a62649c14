// plyx-thumbnail --doctor, run as a user runs it. Natively in a fixture of
// its own (home, data and configuration folders, the system's folders below
// one of its own), so that the report is the same on every machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "format_variant.h"
#include "support/modules.h"
#ifdef _WIN32
#include <windows.h>

#include <memory>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

struct DoctorRun {
  int status;
  std::string output;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// The module of the highest format version this build has.
std::string SomeModule() {
  std::string path;
  for (const auto& module : test::BuiltModules()) path = module.path;
  return path;
}

class DoctorTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process's id too: the same test may run in another build tree at
    // the same time.
    folder_ = fs::temp_directory_path() /
              ("plyx-doctor-" + std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // With no CPU limit, unless the test gives one after: in the emulated
  // i386 machine a busy host can stretch a good document's CPU time past
  // the default.
  DoctorRun Doctor(const std::string& arguments, const char* program = PLYX_TOOL, bool ownModule = true) {
    const fs::path log = folder_ / "log.txt";
    std::string command = "\"" + std::string(program) + "\" --doctor --cpu-limit 0 " +
                          (ownModule ? "--module " + Quote(SomeModule()) + " " : std::string()) + arguments + " > " +
                          Quote(log);
#ifdef _WIN32
    command = "\"" + command + "\"";
    const int status = std::system(command.c_str());
#else
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    // Windows' text mode writes \r\n: the report's lines are the same.
    return {status, std::regex_replace(Read(log), std::regex("\r\n"), "\n")};
  }

  // The report with what differs between machines named: the fixture's
  // folder, the module, the versions, and the times checks took.
  std::string Neutral(std::string text) const {
    const auto replace = [&](const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    };
    replace(SomeModule(), "MODULE");
#ifdef _WIN32
    replace(fs::path(SomeModule()).make_preferred().string(), "MODULE");  // as the registry has it
#endif
    replace(folder_.string(), "FIXTURE");
    replace(PLYX_EXPAT_DESCRIPTION, "EXPAT");
#ifndef _WIN32
    replace("/" PLYX_LIBRARY_ARCHITECTURE "/", "/ARCH/");
#endif
    replace("plyx-thumbnail " PLYX_VERSION, "plyx-thumbnail VERSION");
    // Times vary from run to run: every one the report gives is masked
    // here, and only here.
    text = std::regex_replace(text, std::regex(", in [0-9]+ ms\\b"), ", in N ms");
    text = std::regex_replace(text, std::regex("/[0-9a-f]{32}\\.png"), "/MD5.png");
    text = std::regex_replace(text, std::regex("\\(version [0-9.]+, expat [0-9.]+\\)"), "(MODULE'S VERSION, EXPAT)");
    return std::regex_replace(text, std::regex("\\((system )?expat [0-9.]+\\)"), "(MODULE'S EXPAT)");
  }

  fs::path folder_;
};

// Every report has the same shape: the versions, one line per check, the
// reason and the fix under each warn and fail, and the counts.
TEST_F(DoctorTest, ReportHasOneLinePerCheckAndAReasonAndFixUnderEachProblem) {
  const DoctorRun run = Doctor("");
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  EXPECT_EQ(line.rfind("plyx-thumbnail " PLYX_VERSION " (", 0), 0u) << line;
  EXPECT_NE(line.find(".plyx6: "), std::string::npos) << line;
  const std::regex check("(ok  |warn|fail)  [^:]+: .+");
  const std::regex counts("[0-9]+ ok, [0-9]+ warn, [0-9]+ fail");
  std::string last;
  std::string level;
  bool sawCounts = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text mode
    SCOPED_TRACE(line);
    ASSERT_FALSE(sawCounts) << "a line after the counts";
    if (std::regex_match(line, counts)) {
      sawCounts = true;
      EXPECT_EQ(run.status, line.find(" 0 fail") != std::string::npos ? 0 : 1);
    } else if (std::regex_match(line, check)) {
      level = line.substr(0, 4);
    } else {
      // Under a problem: its reason, then its fix.
      EXPECT_NE(level, "ok  ");
      EXPECT_TRUE((line.rfind("      why: ", 0) == 0 && last.rfind("      ", 0) != 0) ||
                  (line.rfind("      fix: ", 0) == 0 && last.rfind("      why: ", 0) == 0));
    }
    last = line;
  }
  EXPECT_TRUE(sawCounts);
}

// Unused in 32-bit Windows builds, whose golden report rows are 64-bit only.
[[maybe_unused]] std::string Golden(const char* name) { return Read(fs::path(PLYX_GOLDEN_DIR) / name); }

#ifndef _WIN32

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A desktop of its own: the user's folders, the system's data and
// configuration folders, and the folders of installed libraries below
// PLYX_TOOL_ROOT (read by the test build only).
class DoctorDesktopTest : public DoctorTest {
 protected:
  void SetUp() override {
    DoctorTest::SetUp();
    home_ = folder_ / "home";
    const std::pair<const char*, fs::path> variables[] = {
        {"HOME", home_},
        {"XDG_DATA_HOME", home_ / ".local/share"},
        {"XDG_CONFIG_HOME", home_ / ".config"},
        {"XDG_CACHE_HOME", home_ / ".cache"},
        {"XDG_DATA_DIRS", folder_ / "share"},
        {"XDG_CONFIG_DIRS", folder_ / "etc"},
        {"PLYX_TOOL_ROOT", folder_ / "root"},
    };
    for (const auto& [name, value] : variables) {
      saved_.emplace_back(name, std::getenv(name) != nullptr ? std::getenv(name) : "");
      setenv(name, value.c_str(), 1);
    }
    for (const char* name : {"GSETTINGS_BACKEND", "GIO_USE_VFS", "PATH"}) {
      saved_.emplace_back(name, std::getenv(name) != nullptr ? std::getenv(name) : "");
    }
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("PATH", ((folder_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    for (const char* name : {"QT_PLUGIN_PATH", "GSETTINGS_SCHEMA_DIR"}) {
      if (const char* value = std::getenv(name); value != nullptr) saved_.emplace_back(name, value);
      unsetenv(name);
    }

    // What the package installs: the MIME types, the entry, the program.
    std::string globs = "# the globs of desktop/freedesktop/plyx.xml\n";
    for (unsigned version : {3, 4, 5, 6}) {
      globs += "50:application/x-plyx" + std::to_string(version) + ":*.plyx" + std::to_string(version) + "\n";
    }
    Write(folder_ / "share/mime/globs2", globs);
    Write(folder_ / "share/thumbnailers/plyx.thumbnailer", Read(PLYX_DATA_DIR "/plyx.thumbnailer"));
    fs::create_directories(folder_ / "bin");
    fs::create_symlink(PLYX_TOOL, folder_ / "bin/plyx-thumbnail");
    fs::create_directories(home_);
    document_ = folder_ / "docs/drawing.plyx6";
    fs::create_directories(document_.parent_path());
    fs::copy_file(PLYX_SAMPLES_DIR "/sample.plyx6", document_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    DoctorTest::TearDown();
  }

  // A failure record of another program, current for the document: the
  // text of an entry this program makes of it.
  void PlantFailureRecord(const std::string& program) {
    ASSERT_EQ(std::system(("\"" + std::string(PLYX_TOOL) + "\" --cache --module " + Quote(SomeModule()) + " " +
                           Quote(document_) + " > /dev/null")
                              .c_str()),
              0);
    const fs::path cache = home_ / ".cache/thumbnails";
    for (const auto& entry : fs::directory_iterator(cache / "normal")) {
      fs::create_directories(cache / "fail" / program);
      chmod((cache / "fail").c_str(), 0700);
      fs::copy_file(entry.path(), cache / "fail" / program / entry.path().filename());
    }
    fs::remove_all(cache / "normal");
    fs::remove_all(cache / "large");
  }

  void PlantKde(const std::string& savedPlugins) {
    const fs::path plugins = folder_ / "root/usr/lib" / PLYX_LIBRARY_ARCHITECTURE / "qt5/plugins/kf5";
    Write(plugins / "kio/thumbnail.so", "");
    Write(plugins / "thumbcreator/plyxthumbnail.so", "");
    Write(home_ / ".config/kdeglobals",
          "[General]\nColorScheme=Breeze\n\n[PreviewSettings]\nPlugins=" + savedPlugins + "\nMaximumSize=10485760\n");
  }

  fs::path home_;
  fs::path document_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DoctorDesktopTest, ReportsNothingWrongWhereEverythingIsInstalled) {
  const DoctorRun run = Doctor(Quote(document_), PLYX_FAULTY_TOOL);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Neutral(run.output), Golden("doctor-installed.txt"));
}

TEST_F(DoctorDesktopTest, FixMakesTheUsersOwnFixesAndSaysEach) {
  const fs::path cache = home_ / ".cache/thumbnails";
  PlantFailureRecord("gnome-thumbnail-factory");
  chmod(cache.c_str(), 0755);
  PlantKde("imagethumbnail,jpegthumbnail");
  const DoctorRun fixed = Doctor("--fix " + Quote(document_), PLYX_FAULTY_TOOL);
  EXPECT_EQ(fixed.status, 0) << fixed.output;
  EXPECT_EQ(Neutral(fixed.output), Golden("doctor-fixed.txt"));

  struct stat info {};
  ASSERT_EQ(stat(cache.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(cache / "fail/gnome-thumbnail-factory") &&
               !fs::is_empty(cache / "fail/gnome-thumbnail-factory"));
  EXPECT_EQ(Read(home_ / ".config/kdeglobals"),
            "[General]\nColorScheme=Breeze\n\n[PreviewSettings]\nPlugins=imagethumbnail,jpegthumbnail,plyxthumbnail\n"
            "MaximumSize=10485760\n");
  // Nothing is left to fix.
  const DoctorRun again = Doctor(Quote(document_), PLYX_FAULTY_TOOL);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("\nwarn"), std::string::npos) << again.output;
}

TEST_F(DoctorDesktopTest, EachFaultGivesItsOwnLineAndFix) {
  struct Row {
    const char* fault;
    std::function<void()> plant;
    int status;
    std::string line;  // the start of the check's line
    std::string fix;   // and of its fix
  };
  const fs::path cache = home_ / ".cache/thumbnails";
  const bool schemas = std::system("command -v glib-compile-schemas > /dev/null") == 0;
  const Row rows[] = {
      {"no MIME type", [&] { fs::remove(folder_ / "share/mime/globs2"); }, 1,
       "fail  MIME type of .plyx6: application/octet-stream (not application/x-plyx6)",
       "sudo apt install --reinstall plyx-thumbnailer"},
      {"no entry", [&] { fs::remove(folder_ / "share/thumbnailers/plyx.thumbnailer"); }, 1,
       "fail  thumbnailer for application/x-plyx6: no entry", "sudo apt install --reinstall plyx-thumbnailer"},
      {"program gone", [&] { fs::remove(folder_ / "bin/plyx-thumbnail"); }, 1,
       "fail  thumbnailer for application/x-plyx6: ", "sudo apt install --reinstall plyx-thumbnailer"},
      {"cache folder 0755",
       [&] {
         fs::create_directories(cache);
         chmod(cache.c_str(), 0755);
       },
       0, "warn  cache folder " + cache.string() + ": 0755", "chmod 700 " + cache.string()},
      {"GNOME's failure record", [&] { PlantFailureRecord("gnome-thumbnail-factory"); }, 1,
       "fail  failure record of gnome-thumbnail-factory for " + document_.string() + ": current",
       "rm " + cache.string()},
      {"KDE plugin left off", [&] { PlantKde("imagethumbnail"); }, 1,
       "fail  KDE saved preview plugins (Frameworks 5): plyxthumbnail is off",
       "in Dolphin: Settings, Configure Dolphin, Interface, Previews: tick \"PLYX documents\""},
      {"KDE plugin missing",
       [&] {
         PlantKde("plyxthumbnail");
         fs::remove(folder_ / "root/usr/lib" / PLYX_LIBRARY_ARCHITECTURE /
                    "qt5/plugins/kf5/thumbcreator/plyxthumbnail.so");
       },
       1, "fail  KDE preview plugin (Frameworks 5): not installed", "sudo apt install plyx-thumbnailer-kde"},
      {"tumbler's entries off",
       [&] { Write(folder_ / "etc/tumbler/tumbler.rc", "[DesktopThumbnailer]\nDisabled=true\n"); }, 1,
       "fail  tumbler's settings: ", "set Disabled=false"},
      {"tumbler's size limit",
       [&] { Write(folder_ / "etc/tumbler/tumbler.rc", "[DesktopThumbnailer]\nMaxFileSize=100\n"); }, 1,
       "fail  tumbler and " + document_.string(), "set MaxFileSize="},
      {"GNOME Files shows none",
       [&] {
         Write(folder_ / "share/glib-2.0/schemas/org.gnome.nautilus.gschema.xml",
               "<schemalist><enum id='org.gnome.nautilus.SpeedTradeoff'><value value='0' nick='always'/>"
               "<value value='1' nick='local-only'/><value value='2' nick='never'/></enum>"
               "<schema id='org.gnome.nautilus.preferences' path='/org/gnome/nautilus/preferences/'>"
               "<key name='show-image-thumbnails' enum='org.gnome.nautilus.SpeedTradeoff'><default>'local-only'"
               "</default></key><key name='thumbnail-limit' type='t'><default>50</default></key></schema>"
               "</schemalist>");
         ASSERT_EQ(std::system(("glib-compile-schemas " + Quote(folder_ / "share/glib-2.0/schemas")).c_str()), 0);
         Write(home_ / ".config/glib-2.0/settings/keyfile",
               "[org/gnome/nautilus/preferences]\nshow-image-thumbnails='never'\n");
       },
       1, "fail  GNOME Files' settings: show-image-thumbnails 'never', thumbnail-limit 50 MB",
       "gsettings set org.gnome.nautilus.preferences show-image-thumbnails 'local-only'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    if (std::string(row.fault) == "GNOME Files shows none" && !schemas) continue;
    TearDown();
    SetUp();
    row.plant();
    const DoctorRun run = Doctor(Quote(document_), PLYX_FAULTY_TOOL);
    EXPECT_EQ(run.status, row.status) << run.output;
    const std::size_t at = run.output.find("\n" + row.line);
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::size_t fix = run.output.find("\n      fix: ", at + 1);
    ASSERT_NE(fix, std::string::npos) << run.output;
    EXPECT_EQ(run.output.compare(fix + 12, row.fix.size(), row.fix), 0) << run.output.substr(at, 400);
  }
}

// What the document costs is what its thumbnail costs: it is made in a
// child within the same limits.
TEST_F(DoctorDesktopTest, ADocumentPastALimitCostsNoMoreThanItsThumbnail) {
  const fs::path busy = folder_ / "docs/busy.plyx6";
  fs::copy_file(PLYX_SAMPLES_DIR "/sample.plyx6", busy);
  // A handler that never ends: only the limit ends its child.
  const DoctorRun run =
      Doctor("--module " + Quote(PLYX_SPINNING_MODULE) + " --cpu-limit 1 " + Quote(busy), PLYX_FAULTY_TOOL);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nwarn  thumbnail of " + busy.string() + ": "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("CPU time limit of 1 s"), std::string::npos) << run.output;
}

#endif

#ifdef _WIN32

// The registrations the Shell reads, with this build's module registered
// in its own processor's view.
class DoctorRegistryTest : public DoctorTest {
 protected:
  void SetUp() override {
    DoctorTest::SetUp();
    // Over the classes an installed package registered (msi_test.py's
    // doctor case), or over this build's module registered here, in a
    // state of the test's own: nothing another test left in the prefix
    // (regsvr32 /u keeps each extension's handler key) decides a row.
    if (std::getenv("PLYX_DOCTOR_INSTALLED") != nullptr) return;
    ForgetRegistrations();
    module_ = std::make_unique<test::LoadedModule>(SomeModule());
    ASSERT_TRUE(module_->ok());
    using Register = HRESULT(STDAPICALLTYPE*)();
    ASSERT_EQ(reinterpret_cast<Register>(reinterpret_cast<void*>(module_->Export("DllRegisterServer")))(), S_OK);
  }
  void TearDown() override {
    Undo();
    if (module_ != nullptr) {
      using Register = HRESULT(STDAPICALLTYPE*)();
      reinterpret_cast<Register>(reinterpret_cast<void*>(module_->Export("DllUnregisterServer")))();
      module_.reset();
    }
    DoctorTest::TearDown();
  }

  // Every class and handler key of the format versions, in both views and
  // both class roots, and the settings that turn thumbnails off.
  static void ForgetRegistrations() {
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY classes = nullptr;
        if (RegOpenKeyExW(root, L"Software\\Classes", 0, KEY_ALL_ACCESS | view, &classes) != ERROR_SUCCESS) continue;
        for (const auto& variant : plyx::kFormatVariants) {
          const std::string clsid = variant.clsidText;
          const std::wstring extension = L".plyx" + std::to_wstring(variant.formatVersion);
          RegDeleteTreeW(classes, (extension + L"\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}").c_str());
          RegDeleteTreeW(classes, (L"CLSID\\" + std::wstring(clsid.begin(), clsid.end())).c_str());
        }
        RegCloseKey(classes);
      }
    }
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteKeyValueW(root, kPolicies, L"DisableThumbnails");
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
                       L"IconsOnly");
  }

  // Sets a value, and how to put back what it had (or remove it).
  void SetValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const std::wstring valueName = name != nullptr ? name : L"";
    DWORD oldType = 0;
    DWORD oldSize = 0;
    std::vector<unsigned char> old;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &oldType, nullptr, &oldSize) == ERROR_SUCCESS) {
      old.resize(oldSize);
      RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &oldType, old.data(), &oldSize);
      undo_.push_back([=] {
        RegSetKeyValueW(root, key.c_str(), valueName.empty() ? nullptr : valueName.c_str(), oldType, old.data(),
                        static_cast<DWORD>(old.size()));
      });
    } else {
      undo_.push_back([=] { RegDeleteKeyValueW(root, key.c_str(), valueName.empty() ? nullptr : valueName.c_str()); });
    }
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, type, data, size), ERROR_SUCCESS);
  }
  void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    SetValue(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void Undo() {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) (*undo)();
    undo_.clear();
  }

  // The tool as the rows run it: the installed one, which finds its modules
  // through the registry, or this build's with its module.
  DoctorRun RunDoctor(const std::string& arguments) {
    const char* installed = std::getenv("PLYX_DOCTOR_INSTALLED");
    if (installed == nullptr) return Doctor(arguments);
    return Doctor(arguments, installed, false);
  }

  static constexpr const wchar_t* kPolicies = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  std::unique_ptr<test::LoadedModule> module_;
  std::vector<std::function<void()>> undo_;  // what each plant changed, put back
};

// The module registered in this program's own view (the 32-bit one of an
// i386 build) is found there, of its processor, and a document's thumbnail
// is made through it as that view's Explorer makes it.
TEST_F(DoctorRegistryTest, FindsTheModuleOfItsOwnViewAndMakesTheThumbnailThroughIt) {
#ifdef _WIN64
  const std::string view = "64-bit", processor = "x86-64";
  // The 32-bit view has no registration: a warning for each type.
  const int status = 0;
#else
  const std::string view = "32-bit", processor = "i386";
  // The extension's key is one for both views, so 64-bit programs are sent
  // to the class too, which has no 64-bit module there: rightly a failure.
  const int status = 1;
#endif
  const fs::path sample = folder_ / "drawing.plyx6";
  fs::copy_file(PLYX_SAMPLES_DIR "/sample.plyx6", sample);
  const DoctorRun run = RunDoctor(Quote(sample));
  EXPECT_EQ(run.status, status) << run.output;
#ifndef _WIN64
  EXPECT_NE(run.output.find("\nfail  thumbnail handler of .plyx6 (64-bit): {6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C} ("),
            std::string::npos)
      << run.output;
#endif
  const std::string handler =
      "\nok    thumbnail handler of .plyx6 (" + view + "): {6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C} (";
  const std::size_t at = run.output.find(handler);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_NE(run.output.find(", " + processor + ", Apartment\n", at), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nok    thumbnail of " + sample.string() +
                            " (as Explorer makes it): 160 x 120, 32-bit, WTSAT_ARGB, in "),
            std::string::npos)
      << run.output;
}

// A 64-bit program's own registry: a 32-bit one's writes to its classes go
// to the 32-bit view, where the rows below, written for the 64-bit one,
// would not be seen.
#ifdef _WIN64

// Where the report's line that starts with `line` is (npos, and a failure,
// where it is missing), the start of its fix checked where one is given.
std::size_t FindProblem(const std::string& output, const std::string& line, const std::string& fix) {
  const std::size_t at = output.find("\n" + line);
  EXPECT_NE(at, std::string::npos) << output;
  if (at == std::string::npos || fix.empty()) return at;
  const std::size_t found = output.find("\n      fix: ", at + 1);
  EXPECT_NE(found, std::string::npos) << output;
  if (found != std::string::npos) {
    EXPECT_EQ(output.compare(found + 12, fix.size(), fix), 0) << output.substr(at, 400);
  }
  return at;
}

// A PE file's headers for another processor than the view's.
void WriteI386Module(const fs::path& path) {
  std::string bytes(512, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes.replace(0x40, 6, std::string("PE\0\0\x4c\x01", 6));
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(DoctorRegistryTest, EachFaultOfTheRegistrationGivesItsOwnFailLineAndFix) {
  const std::wstring classes = L"Software\\Classes\\";
  const std::wstring handler = classes + L".plyx6\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
  const std::wstring server = classes + L"CLSID\\{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C}\\InprocServer32";
  const fs::path foreign = folder_ / "peek32_plyx6.dll";
  struct Row {
    const char* fault;
    std::function<void()> plant;
    int status;
    std::string line;    // the start of the check's line
    std::string detail;  // what the line says of it
    std::string fix;     // the start of its fix
  };
  const std::string repair = "repair PLYX Thumbnails in Settings, Apps, Installed apps";
  const Row rows[] = {
      {"none", [] {}, 0, "ok    thumbnail handler of .plyx6 (64-bit): {6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C}",
       ", x86-64, Apartment", ""},
      {"another CLSID",
       [&] { SetString(HKEY_CURRENT_USER, handler, nullptr, L"{00000000-0000-0000-0000-000000000001}"); }, 1,
       "fail  thumbnail handler of .plyx6 (64-bit): {00000000-0000-0000-0000-000000000001} (per-user)",
       "another program's", repair},
      {"missing module",
       [&] {
         SetString(HKEY_CURRENT_USER, server, nullptr, L"C:\\nowhere\\peek64_plyx6.dll");
         SetString(HKEY_CURRENT_USER, server, L"ThreadingModel", L"Apartment");
       },
       1, "fail  thumbnail handler of .plyx6 (64-bit): ", "C:\\nowhere\\peek64_plyx6.dll, which is not there", repair},
      {"i386 module",
       [&] {
         WriteI386Module(foreign);
         SetString(HKEY_CURRENT_USER, server, nullptr, foreign.wstring());
         SetString(HKEY_CURRENT_USER, server, L"ThreadingModel", L"Apartment");
       },
       1, "fail  thumbnail handler of .plyx6 (64-bit): ", foreign.string() + ", i386", repair},
      {"policy",
       [&] {
         const DWORD one = 1;
         SetValue(HKEY_CURRENT_USER, kPolicies, L"DisableThumbnails", REG_DWORD, &one, sizeof one);
       },
       1, "fail  thumbnails policy (per-user): DisableThumbnails=1", "", "reg delete HKCU\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    row.plant();
    const DoctorRun run = RunDoctor("");
    Undo();
    EXPECT_EQ(run.status, row.status) << run.output;
    const std::size_t at = FindProblem(run.output, row.line, row.fix);
    if (at == std::string::npos) continue;
    const std::size_t end = run.output.find('\n', at + 1);
    EXPECT_NE(run.output.substr(at, end - at).find(row.detail), std::string::npos) << run.output.substr(at, end - at);
  }
}

// Each FILE as Explorer has its thumbnail made: through the extension's
// registered class and COM, in a child within the limits; what came back,
// or the step that failed and its HRESULT, and the time it took.
TEST_F(DoctorRegistryTest, EachFileIsMadeAsExplorerMakesIt) {
  const fs::path sample = folder_ / "drawing.plyx6";
  fs::copy_file(PLYX_SAMPLES_DIR "/sample.plyx6", sample);
  const fs::path empty = folder_ / "empty.plyx6";
  fs::copy_file(PLYX_SAMPLES_DIR "/no-preview.plyx6", empty);
  const std::wstring handler = L"Software\\Classes\\.plyx6\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
  const std::wstring server = L"Software\\Classes\\CLSID\\{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C}\\InprocServer32";
  struct Row {
    const char* fault;
    std::function<void()> plant;
    std::string arguments;
    int status;
    std::string line;  // the start of the file's line
    std::string fix;   // the start of its fix, under a problem
  };
  const std::string subject = "thumbnail of " + sample.string() + " (as Explorer makes it): ";
  const std::string repair = "repair PLYX Thumbnails in Settings, Apps, Installed apps";
  const Row rows[] = {
      {"none", [] {}, Quote(sample), 0, "ok    " + subject + "160 x 120, 32-bit, WTSAT_ARGB, in ", ""},
      {"no preview", [] {}, Quote(empty), 0,
       "warn  thumbnail of " + empty.string() +
           " (as Explorer makes it): GetThumbnail: E_NOTIMPL (the document has no usable preview), in ",
       "save the document again"},
      {"no such file", [] {}, Quote(folder_ / "gone.plyx6"), 1,
       "fail  thumbnail of " + (folder_ / "gone.plyx6").string() + " (as Explorer makes it): SHCreateStreamOnFileEx: ",
       "check the name"},
      {"another CLSID",
       [&] { SetString(HKEY_CURRENT_USER, handler, nullptr, L"{00000000-0000-0000-0000-000000000001}"); },
       Quote(sample), 1,
       "fail  " + subject +
           "CoGetClassObject {00000000-0000-0000-0000-000000000001}: REGDB_E_CLASSNOTREG (the class is not registered)",
       repair},
      // COM reads the machine's classes: the handler that never ends is
      // registered there, and only the limit ends its child.
      {"past a limit",
       [&] { SetString(HKEY_LOCAL_MACHINE, server, nullptr, fs::path(PLYX_SPINNING_MODULE).wstring()); },
       "--cpu-limit 1 " + Quote(sample), 0, "warn  " + subject, "save the document again"},
      {"a crashing handler",
       [&] { SetString(HKEY_LOCAL_MACHINE, server, nullptr, fs::path(PLYX_CRASHING_MODULE).wstring()); }, Quote(sample),
       1, "fail  " + subject + "the making of ", "send the document"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    row.plant();
    const DoctorRun run = RunDoctor(row.arguments);
    Undo();
    EXPECT_EQ(run.status, row.status) << run.output;
    const std::size_t at = FindProblem(run.output, row.line, row.fix);
    if (at == std::string::npos) continue;
    if (std::string(row.fault) == "past a limit") {
      EXPECT_NE(run.output.find("CPU time limit of 1 s", at), std::string::npos) << run.output;
    }
  }
}

// The whole report where this build's module is registered, the times
// masked.
TEST_F(DoctorRegistryTest, ReportsNothingWrongWhereRegistered) {
  const fs::path sample = folder_ / "drawing.plyx6";
  fs::copy_file(PLYX_SAMPLES_DIR "/sample.plyx6", sample);
  const DoctorRun run = RunDoctor(Quote(sample));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Neutral(run.output), Golden("doctor-registered-x64.txt"));
}

#endif  // _WIN64

#endif  // _WIN32

}  // namespace
