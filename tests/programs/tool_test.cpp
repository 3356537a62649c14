// plyx-thumbnail end to end: the program is run as a user runs it, and its
// PNG files are decoded again and compared with the preview images.
#include <windows.h>

#include <shlwapi.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "format_variant.h"
#include "document_limits.h"
#include "support/documents.h"
#include "support/modules.h"
#include "unique_handles.h"
#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spng.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#endif

namespace {

namespace fs = std::filesystem;
using plyx::ComPtr;

std::string Text(const fs::path& path) { return path.string(); }

struct ToolRun {
  int status;
  std::string output;  // stdout and stderr
};

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process's id in its name: the same test may run in another
    // build tree at the same time.
    folder_ = fs::temp_directory_path() /
              ("plyx-tool-" + std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Tests of what the program makes run it with no CPU limit: in the
  // emulated i386 machine a busy host can stretch one document's CPU time
  // past the default. Tests of the limit give their own after it, and of
  // an option given twice the last counts.
  ToolRun Tool(const std::string& arguments, const char* program = PLYX_TOOL) {
    return Shell("\"" + std::string(program) + "\" " + kNoCpuLimit + arguments);
  }

  // Runs a command line of the system's shell, its output gathered.
  ToolRun Shell(const std::string& commandLine) {
    const fs::path log = folder_ / "log.txt";
    std::string command = commandLine + " > \"" + Text(log) + "\" 2>&1";
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd /c takes off one pair of quotes
#endif
    const int raw = std::system(command.c_str());
#ifdef _WIN32
    const int status = raw;
#else
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return {status, text.str()};
  }

  // Runs the program, for at most five minutes: one that would wait for
  // ever is ended then.
  ToolRun Bounded(const std::string& arguments) {
#ifdef _WIN32
    return InJob(arguments, nullptr);
#else
    return Shell("timeout 300 " + Quote(PLYX_TOOL) + " " + kNoCpuLimit + arguments);
#endif
  }

#ifdef _WIN32
  // Bounded, in the job given (if any) from its start.
  ToolRun InJob(const std::string& arguments, HANDLE job) {
    const fs::path log = folder_ / "log.txt";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out;
    std::basic_string<WCHAR> command;
    for (const char c : Quote(PLYX_TOOL) + " " + kNoCpuLimit + arguments) command += static_cast<WCHAR>(c);
    PROCESS_INFORMATION run{};
    DWORD status = static_cast<DWORD>(-1);
    if (out != INVALID_HANDLE_VALUE && CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                                      nullptr, nullptr, &startup, &run)) {
      if (job != nullptr) {
        EXPECT_TRUE(AssignProcessToJobObject(job, run.hProcess));
      }
      ResumeThread(run.hThread);
      if (WaitForSingleObject(run.hProcess, 300000) != WAIT_OBJECT_0) TerminateProcess(run.hProcess, 255);
      WaitForSingleObject(run.hProcess, INFINITE);
      GetExitCodeProcess(run.hProcess, &status);
      CloseHandle(run.hThread);
      CloseHandle(run.hProcess);
    }
    CloseHandle(out);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return {static_cast<int>(status), text.str()};
  }
#endif

  static constexpr const char* kNoCpuLimit = "--cpu-limit 0 ";

  static std::string Quote(const fs::path& path) { return "\"" + Text(path) + "\""; }
  static fs::path Sample(const std::string& name) { return fs::path(std::string(PLYX_SAMPLES_DIR) + "/" + name); }

  fs::path folder_;
};

struct Decoded {
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> bgra;
  WICPixelFormatGUID format{};
};

// Decodes a PNG file with the imaging component, as straight BGRA.
bool DecodePng(const fs::path& path, Decoded& decoded) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return false;
  ComPtr<IStream> stream;
  stream.reset(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.put_void())) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetPixelFormat(&decoded.format)) ||
      FAILED(frame->GetSize(&decoded.width, &decoded.height)) ||
      FAILED(factory->CreateFormatConverter(converter.put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return false;
  }
  decoded.bgra.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 4);
  return SUCCEEDED(
      converter->CopyPixels(nullptr, decoded.width * 4, static_cast<UINT>(decoded.bgra.size()), decoded.bgra.data()));
}

bool HasModuleFor(unsigned version) {
  for (const auto& module : test::BuiltModules()) {
    if (module.formatVersion == version) return true;
  }
  return false;
}

TEST_F(ToolTest, WritesThePreviewOfEverySampleAsItIs) {
  for (unsigned version : {3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(version);
    const std::string digit = std::to_string(version);
    const fs::path output = folder_ / ("sample" + digit + ".png");
    const ToolRun run = Tool(Quote(Sample("sample.plyx" + digit)) + " " + Quote(output));
    if (!HasModuleFor(version)) {  // no 64-bit module for version 5
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.output.find("no thumbnail handler"), std::string::npos) << run.output;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    Decoded made;
    Decoded expected;
    ASSERT_TRUE(DecodePng(output, made));
    ASSERT_TRUE(DecodePng(Sample("preview-plyx" + digit + ".png"), expected));
    EXPECT_TRUE(IsEqualGUID(made.format, GUID_WICPixelFormat32bppRGBA) ||
                IsEqualGUID(made.format, GUID_WICPixelFormat32bppBGRA));  // 8-bit RGBA, as WIC reports it
    EXPECT_EQ(made.width, expected.width);
    EXPECT_EQ(made.height, expected.height);
    EXPECT_TRUE(made.bgra == expected.bgra);
  }
}

TEST_F(ToolTest, ScalesDownToFitKeepingAspectAndAlphaButNeverUp) {
  struct Row {
    const char* size;
    UINT width, height;
  };
  // The sample previews are 160 x 120.
  const Row rows[] = {{"64", 64, 48}, {"40", 40, 30}, {"120", 120, 90}, {"160", 160, 120}, {"1000", 160, 120}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    const fs::path output = folder_ / "scaled.png";
    const ToolRun run = Tool(std::string("-s ") + row.size + " " + Quote(Sample("sample.plyx6")) + " " + Quote(output));
    ASSERT_EQ(run.status, 0) << run.output;
    Decoded made;
    ASSERT_TRUE(DecodePng(output, made));
    EXPECT_EQ(made.width, row.width);
    EXPECT_EQ(made.height, row.height);
    EXPECT_LT(made.bgra[3], 128);  // the transparent corner stays (mostly) transparent
    const std::size_t middle = (static_cast<std::size_t>(made.height / 2) * made.width + made.width / 2) * 4;
    EXPECT_EQ(made.bgra[middle + 3], 255);
  }
}

TEST_F(ToolTest, ExitStatusAndMessageForEachKindOfFailure) {
  const std::string good = Quote(Sample("sample.plyx6"));
  const std::string out = Quote(folder_ / "out.png");
  struct Row {
    const char* what;
    std::string arguments;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"no arguments", "", 2, "usage:"},
      {"one argument", good, 2, "usage:"},
      {"bad size", "-s big " + good + " " + out, 2, "-s needs a size"},
      {"zero size", "-s 0 " + good + " " + out, 2, "-s needs a size"},
      {"unknown option", "--frobnicate " + good + " " + out, 2, "unknown option --frobnicate"},
      {"bad CPU limit", "--cpu-limit soon " + good + " " + out, 2, "--cpu-limit needs a number of seconds"},
      {"bad memory limit", "--memory-limit -1 " + good + " " + out, 2, "--memory-limit needs 0 or a number of MiB"},
      {"memory limit too small to start", "--memory-limit 8 " + good + " " + out, 2,
       "--memory-limit needs 0 or a number of MiB from 64"},
      {"missing input", Quote(folder_ / "missing.plyx6") + " " + out, 2, "cannot read"},
      {"input is a folder", Quote(folder_) + " " + out, 2, "cannot read"},
      {"unwritable output", good + " " + Quote(folder_ / "no" / "such" / "folder.png"), 2, "cannot write"},
      {"module not loadable", "--module " + Quote(folder_ / "nothing.so") + " " + good + " " + out, 2,
       "cannot load the thumbnail handler"},
      {"unknown extension", Quote(Sample("make_samples.py")) + " " + out, 2, "unknown extension"},
      {"no preview", Quote(Sample("no-preview.plyx6")) + " " + out, 1, "no thumbnail in"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ToolRun run = Tool(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.output;
    EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(folder_ / "out.png"));
  }
  // Messages name the file.
  EXPECT_NE(Tool(Quote(folder_ / "missing.plyx6") + " " + out).output.find("missing.plyx6"), std::string::npos);
}

TEST_F(ToolTest, VersionNamesTheReleaseAndTheExpatOfTheModules) {
  const ToolRun run = Tool("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find(std::string("plyx-thumbnail ") + PLYX_VERSION + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(PLYX_EXPAT_DESCRIPTION), std::string::npos) << run.output;
}

TEST_F(ToolTest, NeverLeavesAPartialOutputFile) {
  // The output name is taken by a folder: the rename fails, and nothing of
  // the attempt stays behind.
  fs::create_directories(folder_ / "taken.png");
  const ToolRun run = Tool(Quote(Sample("sample.plyx6")) + " " + Quote(folder_ / "taken.png"));
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_TRUE(fs::is_directory(folder_ / "taken.png"));
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}

TEST_F(ToolTest, AnEmptyOutputFileThatExistsGetsThePictureWrittenIntoIt) {
  // As tumbler does: it creates the output file, hands its name over and
  // reads the picture back through the descriptor it kept open.
  const fs::path output = folder_ / "held.png";
  std::ofstream(output, std::ios::binary).flush();
  std::ifstream held(output, std::ios::binary);
  ASSERT_TRUE(held);
  const ToolRun run = Tool(Quote(Sample("sample.plyx6")) + " " + Quote(output));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  ASSERT_GT(seen.size(), 8u);
  EXPECT_EQ(seen.substr(1, 3), "PNG");
  std::ifstream reopened(output, std::ios::binary);
  const std::string named((std::istreambuf_iterator<char>(reopened)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, named);  // one file
  Decoded made;
  ASSERT_TRUE(DecodePng(output, made));
  EXPECT_EQ(made.width, 160u);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool LeftATemporaryFile(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
  }
  return false;
}

TEST_F(ToolTest, AnOutputWithContentsOrALinkIsReplacedNotWrittenThrough) {
  const std::string old = "an older thumbnail";
  const fs::path output = folder_ / "out.png";
  std::ofstream(output, std::ios::binary) << old;
#ifndef _WIN32
  // A reader of the old file keeps reading the old file (Windows does not
  // let a file that is open without delete sharing be replaced).
  std::ifstream reader(output, std::ios::binary);
#endif
  ASSERT_EQ(Tool(Quote(Sample("sample.plyx6")) + " " + Quote(output)).status, 0);
  EXPECT_EQ(Contents(output).substr(1, 3), "PNG");
#ifndef _WIN32
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>()), old);

  // A link is replaced by the picture; the file it named stays as it was.
  const fs::path linked = folder_ / "linked.png";
  const fs::path elsewhere = folder_ / "elsewhere.txt";
  std::ofstream(elsewhere, std::ios::binary) << old;
  fs::create_symlink(elsewhere, linked);
  ASSERT_EQ(Tool(Quote(Sample("sample.plyx6")) + " " + Quote(linked)).status, 0);
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(Contents(linked).substr(1, 3), "PNG");
  EXPECT_EQ(Contents(elsewhere), old);
#endif
  EXPECT_FALSE(LeftATemporaryFile(folder_));
}

// Sets PLYX_TOOL_FAULT, which the test build of the program reads, for the
// programs this process starts.
void PlantFault(const char* fault) {
#ifdef _WIN32
  _putenv_s("PLYX_TOOL_FAULT", fault);
#else
  setenv("PLYX_TOOL_FAULT", fault, 1);
#endif
}

TEST_F(ToolTest, AFailingWriteLeavesTheOutputAsItWasAndSaysSo) {
  // The test build is not beside the modules: it is given one.
  std::string input;
  for (const auto& module : test::BuiltModules()) {
    if (module.formatVersion == 6) input = "--module " + Quote(module.path) + " " + Quote(Sample("sample.plyx6"));
  }
  ASSERT_FALSE(input.empty());
  const fs::path output = folder_ / "out.png";
  const fs::path elsewhere = folder_ / "thumbs";
  // Without a fault, the test build makes the picture.
  PlantFault("");
  ASSERT_EQ(Tool(input + " " + Quote(output), PLYX_FAULTY_TOOL).status, 0);
  ASSERT_EQ(Contents(output).substr(1, 3), "PNG");

  struct Existing {
    const char* what;
    bool exists;
    std::string contents;
  };
  const Existing existing[] = {{"none", false, ""}, {"empty", true, ""}, {"a thumbnail", true, Contents(output)}};
  for (const char* fault : {"no-space", "sync", "close"}) {
    for (const auto& before : existing) {
      SCOPED_TRACE(std::string(fault) + ", existing output: " + before.what);
      fs::remove(output);
      if (before.exists) std::ofstream(output, std::ios::binary) << before.contents;
      PlantFault(fault);
      const ToolRun run = Tool(input + " " + Quote(output), PLYX_FAULTY_TOOL);
      PlantFault("");
      EXPECT_EQ(run.status, 2) << run.output;
      EXPECT_EQ(run.output.rfind("plyx-thumbnail: cannot write " + Text(output) + ": ", 0), 0u) << run.output;
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;  // one line
      EXPECT_EQ(fs::exists(output), before.exists);
      if (before.exists) {
        EXPECT_TRUE(Contents(output) == before.contents);
      }
      EXPECT_FALSE(LeftATemporaryFile(folder_));
    }
  }
  // Batch mode counts it failed, not made.
  PlantFault("no-space");
  const ToolRun batch = Tool(input.insert(0, "-o " + Quote(elsewhere) + " "), PLYX_FAULTY_TOOL);
  PlantFault("");
  EXPECT_EQ(batch.status, 2) << batch.output;
  EXPECT_NE(batch.output.find("made 0, no preview 0, failed 1"), std::string::npos) << batch.output;
  EXPECT_FALSE(fs::exists(elsewhere / "sample.plyx6.png"));
}

TEST_F(ToolTest, ABottomUpBitmapFromTheHandlerComesOutTheRightWayUp) {
  // The module's 2 x 3 picture: red on top, then green, then blue.
  const fs::path output = folder_ / "out.png";
  const ToolRun run =
      Tool("--module " + Quote(PLYX_BOTTOM_UP_MODULE) + " " + Quote(Sample("sample.plyx6")) + " " + Quote(output));
  ASSERT_EQ(run.status, 0) << run.output;
  Decoded made;
  ASSERT_TRUE(DecodePng(output, made));
  ASSERT_EQ(made.width, 2u);
  ASSERT_EQ(made.height, 3u);
  const BYTE rows[3][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};  // BGRA
  for (std::size_t y = 0; y < 3; ++y) {
    SCOPED_TRACE(y);
    for (std::size_t x = 0; x < 2; ++x) {
      EXPECT_TRUE(std::equal(rows[y], rows[y] + 4, made.bgra.begin() + static_cast<long>((y * 2 + x) * 4)));
    }
  }
}

TEST_F(ToolTest, BatchModeGivesEachOutputOneInput) {
  // x.plyx6 twice, and X.plyx6, which is the same name on Windows.
  for (const char* name : {"a/x.plyx6", "b/x.plyx6", "c/X.plyx6"}) {
    fs::create_directories((folder_ / name).parent_path());
    fs::copy_file(Sample("sample.plyx6"), folder_ / name);
  }
  const fs::path out = folder_ / "thumbs";
  const ToolRun run = Tool("-o " + Quote(out) + " " + Quote(folder_ / "a/x.plyx6") + " " +
                           Quote(folder_ / "b/x.plyx6") + " " + Quote(folder_ / "c/X.plyx6"));
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("skipped " + Text(folder_ / "b/x.plyx6") + ": " + Text(folder_ / "a/x.plyx6") +
                            " already makes " + Text(out / "x.plyx6.png")),
            std::string::npos)
      << run.output;
#ifdef _WIN32
  EXPECT_NE(run.output.find("skipped " + Text(folder_ / "c/X.plyx6")), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("made 1, no preview 0, failed 2"), std::string::npos) << run.output;
#else
  EXPECT_NE(run.output.find("made 2, no preview 0, failed 1"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(out / "X.plyx6.png"));
#endif
  EXPECT_TRUE(fs::exists(out / "x.plyx6.png"));
}

TEST_F(ToolTest, BatchModeWritesEachInputAndSumsUp) {
  const fs::path out = folder_ / "thumbs";
  // Three samples this build has modules for (x86-64: 3, 4, 6; i386: 3, 5, 6).
  std::vector<std::string> made;
  for (unsigned version : {3u, 4u, 5u, 6u}) {
    if (HasModuleFor(version) && made.size() < 3) made.push_back("sample.plyx" + std::to_string(version));
  }
  ASSERT_EQ(made.size(), 3u);
  std::string inputs;
  for (const std::string& name : made) inputs += " " + Quote(Sample(name));
  inputs += " " + Quote(Sample("no-preview.plyx6")) + " " + Quote(folder_ / "missing.plyx6");
  const ToolRun run = Tool("-s 32 -o " + Quote(out) + inputs);
  EXPECT_EQ(run.status, 2) << run.output;  // an unreadable input outweighs a missing preview
  EXPECT_NE(run.output.find("made 3, no preview 1, failed 1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("no thumbnail in"), std::string::npos);
  for (const std::string& name : made) {
    Decoded png;
    EXPECT_TRUE(DecodePng(out / (name + ".png"), png)) << name;
    EXPECT_EQ(png.width, 32u);
  }
  EXPECT_FALSE(fs::exists(out / "no-preview.plyx6.png"));
  // Its child holds itself to its limits without a word.
  const ToolRun clean = Tool("-o " + Quote(out) + " " + Quote(Sample("sample.plyx6")));
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_EQ(clean.output, "made 1, no preview 0, failed 0\n");
}

// The limits are reached by test handlers, whatever the machine: the
// spinning one never returns, so any CPU limit ends it; the hoarding one
// takes memory until it is refused.
std::string Spinning() { return Text(fs::path(PLYX_SPINNING_MODULE)); }
fs::path Busy(const char* name) { return fs::path(std::string(PLYX_BUSY_DOCUMENTS) + "/" + name); }
std::string Hoarding() { return Text(fs::path(PLYX_HOARDING_MODULE)); }

// A CPU limit under which a good document is always made where the tests
// run, its process's start included: natively that costs hundredths of a
// second (a few tenths under a sanitizer), a start of Wine some tenths,
// and in the emulated i386 machine seconds, more the busier its host is.
constexpr unsigned kRoomyCpuLimit = sizeof(void*) == 4 ? 60 : 10;
// The same on the clock: a busy host stretches a document's time on the
// clock as it does its CPU time.
constexpr unsigned kRoomyTimeLimit = kRoomyCpuLimit;

#ifdef _WIN32
bool RunsUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#else
// The CPU time of every process this one started and waited for.
double ChildrenCpuSeconds() {
  rusage used{};
  getrusage(RUSAGE_CHILDREN, &used);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}
#endif

std::basic_string<WCHAR> Wide(const std::string& text) { return {text.begin(), text.end()}; }

// Makes MODULE the registered thumbnail handler of .plyxVERSION documents,
// as the Shell finds one, until it goes out of scope.
class Registration {
 public:
  Registration(unsigned version, const std::string& module)
      : extension_(Wide(".plyx" + std::to_string(version))),
        clsidKey_(Wide(std::string("CLSID\\") + plyx::VariantFor(version).clsidText)) {
    const auto path = Wide(module);
    const auto clsid = Wide(plyx::VariantFor(version).clsidText);
    const auto server = clsidKey_ + Wide("\\InprocServer32");
    const auto handler = extension_ + Wide("\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}");
    EXPECT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, server.c_str(), nullptr, REG_SZ, path.c_str(),
                          static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    EXPECT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, handler.c_str(), nullptr, REG_SZ, clsid.c_str(),
                          static_cast<DWORD>((clsid.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  ~Registration() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey_.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::basic_string<WCHAR> extension_;
  std::basic_string<WCHAR> clsidKey_;
};

// The handler's own budget ends the busy documents long before any limit
// of the tool: no thumbnail, as for a document without a usable preview.
TEST_F(ToolTest, BusyDocumentsEndWithinTheHandlersBudget) {
  for (const char* name : {"default-attributes.plyx6", "deep-nesting.plyx6"}) {
    SCOPED_TRACE(name);
    const fs::path busy = Busy(name);
    const fs::path output = folder_ / "out.png";
    const ToolRun run = Tool(Quote(busy) + " " + Quote(output));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no thumbnail in " + Text(busy)), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(ToolTest, ADocumentPastTheCpuLimitEndsThereWithItsOwnStatus) {
  const fs::path input = Sample("sample.plyx6");
  const fs::path output = folder_ / "out.png";
#ifndef _WIN32
  const double before = ChildrenCpuSeconds();
#endif
  const ToolRun run = Tool("--module " + Quote(Spinning()) + " --cpu-limit 2 " + Quote(input) + " " + Quote(output));
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_EQ(run.output, "plyx-thumbnail: no thumbnail of " + Text(input) +
                            ": it takes more than the CPU time limit of 2 s (--cpu-limit)\n");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(LeftATemporaryFile(folder_));
#ifndef _WIN32
  // It ran until its time was spent: CPU time, which no other work on the
  // machine adds to. And not much longer: the limit is looked at every
  // 50 ms, the handler's one thread spins meanwhile, and the program's
  // own start and end cost hundredths of a second (a sanitizer's work at
  // the end is more), far within the second allowed.
  const double used = ChildrenCpuSeconds() - before;
  EXPECT_GE(used, 2.0);
#ifndef PLYX_SANITIZED
  EXPECT_LT(used, 3.0);
#endif
#endif
}

TEST_F(ToolTest, ADocumentPastTheMemoryLimitGetsNoThumbnail) {
#ifdef PLYX_SANITIZED
  GTEST_SKIP() << "a sanitizer's own address space is larger than any limit";
#elif defined(_WIN32)
  if (RunsUnderWine()) GTEST_SKIP() << "Wine holds no job to its memory limit";
#endif
  const fs::path input = Sample("sample.plyx6");
  const fs::path output = folder_ / "out.png";
  const std::string hoarding = "--module " + Quote(Hoarding()) + " ";
  const ToolRun run = Tool(hoarding + "--memory-limit 256 " + Quote(input) + " " + Quote(output));
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_EQ(run.output, "plyx-thumbnail: no thumbnail of " + Text(input) +
                            ": it needs more than the memory limit of 256 MiB (--memory-limit)\n");
  EXPECT_FALSE(fs::exists(output));
  // The handler stops taking at 1 GiB and makes its picture: within the
  // default limit, it is never refused.
  const ToolRun within = Tool(hoarding + Quote(input) + " " + Quote(output));
  EXPECT_EQ(within.status, 0) << within.output;
}

// Good documents beside a runaway one in a batch: fewer in the emulated
// i386 machine, where each one's process costs seconds to start.
constexpr int kGoodInBatch = sizeof(void*) == 4 ? 20 : 100;

TEST_F(ToolTest, ARunawayOrCrashingDocumentEndsAloneAndTheBatchGoesOn) {
  // Good documents, and one whose handler never returns.
  const fs::path in = folder_ / "in";
  fs::create_directories(in);
  std::string inputs;
  for (int i = 0; i < kGoodInBatch; ++i) {
    const std::string good = "g" + std::to_string(i) + ".plyx6";
    fs::copy_file(Sample("sample.plyx6"), in / good);
    inputs += " " + good;
  }
  const fs::path runaway = in / "runaway.plyx5";
  fs::copy_file(Sample("sample.plyx5"), runaway);
  const Registration spins(5, Spinning());
  const fs::path out = folder_ / "out";
  // Named from their folder: a hundred full paths are more than Windows'
  // shell takes on one line.
#ifdef _WIN32
  const std::string inFolder = "cd /d " + Quote(in) + " && ";
#else
  const std::string inFolder = "cd " + Quote(in) + " && ";
#endif
  const ToolRun run = Shell(inFolder + Quote(PLYX_TOOL) + " --cpu-limit " + std::to_string(kRoomyCpuLimit) +
                            " -s 32 -o " + Quote(out) + " runaway.plyx5" + inputs);
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_NE(run.output.find("plyx-thumbnail: no thumbnail of runaway.plyx5: it takes more than the CPU time limit"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("made " + std::to_string(kGoodInBatch) + ", no preview 0, failed 1\n"), std::string::npos)
      << run.output;
  for (int i = 0; i < kGoodInBatch; ++i) EXPECT_TRUE(fs::exists(out / ("g" + std::to_string(i) + ".plyx6.png"))) << i;
  EXPECT_FALSE(fs::exists(out / "runaway.plyx5.png"));

  // A handler that crashes takes its own process down, not the batch's.
  const ToolRun crashed = Tool("--module " + Quote(PLYX_CRASHING_MODULE) + " -o " + Quote(out) + " " +
                               Quote(Sample("sample.plyx6")) + " " + Quote(Sample("sample.plyx3")));
  EXPECT_EQ(crashed.status, 2) << crashed.output;
  EXPECT_NE(
      crashed.output.find("plyx-thumbnail: the making of " + Text(Sample("sample.plyx6")) + " ended abnormally ("),
      std::string::npos)
      << crashed.output;
  EXPECT_NE(crashed.output.find("made 0, no preview 0, failed 2\n"), std::string::npos) << crashed.output;
}

TEST_F(ToolTest, AHandlerThatNeverEndsStopsAtTheTimeLimit) {
  // Without a CPU limit only the clock ends it.
  const fs::path out = folder_ / "out";
  const ToolRun run = Tool("--module " + Quote(PLYX_SPINNING_MODULE) + " --cpu-limit 0 --time-limit 1 -s 32 -o " +
                           Quote(out) + " " + Quote(Sample("sample.plyx6")));
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_NE(run.output.find("plyx-thumbnail: no thumbnail of " + Text(Sample("sample.plyx6")) +
                            ": it takes more than the time limit of 1 s (--time-limit)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("made 0, no preview 0, failed 1\n"), std::string::npos) << run.output;
  const ToolRun bad = Tool("--time-limit soon -o " + Quote(out) + " " + Quote(Sample("sample.plyx6")));
  EXPECT_EQ(bad.status, 2) << bad.output;
  EXPECT_NE(bad.output.find("--time-limit needs a number of seconds"), std::string::npos) << bad.output;
}

TEST_F(ToolTest, TheRegistryComesFirstThenTheModulesBesideTheProgram) {
  const std::string args = Quote(Sample("sample.plyx6")) + " " + Quote(folder_ / "out.png");
  {
    // A registration naming a module that is not there: the program
    // follows the registry, and fails to load it.
    const Registration bogus(6, Text(folder_ / "elsewhere" / "handler.module"));
    const ToolRun registered = Tool(args);
    EXPECT_EQ(registered.status, 2) << registered.output;
    EXPECT_NE(registered.output.find("handler.module"), std::string::npos) << registered.output;
  }
  // Without a registration, the module installed beside the program.
  const ToolRun fallback = Tool(args);
  EXPECT_EQ(fallback.status, 0) << fallback.output;
}

// Waits, for at most a minute, until done() holds.
template <typename Done>
bool Within(Done done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
#ifdef _WIN32
    Sleep(100);
#else
    usleep(100000);
#endif
  }
  return done();
}

#ifndef _WIN32
TEST_F(ToolTest, MapsACodecLibraryOnlyWhenAPictureOfItsKindComes) {
  // The dynamic loader names every library it maps (LD_DEBUG=files): a PNG
  // thumbnail maps no other codec, a JPEG one the JPEG codec alone.
  const fs::path jpeg = folder_ / "photo.plyx6";
  std::ofstream(jpeg, std::ios::binary) << test::DocumentWithPreviewAfter(100, test::ReadTestFile("images/photo.jpg"));
  struct Case {
    fs::path input;
    std::vector<std::string> mapped;
    std::vector<std::string> notMapped;
  };
  const Case cases[] = {
      {Sample("sample.plyx6"), {"libspng"}, {"libplyxwin-", "libjpeg", "libtiff", "libgif", "libwebp"}},
      {jpeg, {"libplyxwin-jpeg.so", "libjpeg"}, {"libplyxwin-tiff", "libtiff", "libgif", "libwebp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.input));
    const ToolRun run =
        Shell("env LD_DEBUG=files " + Quote(PLYX_TOOL) + " -s 64 " + Quote(c.input) + " " + Quote(folder_ / "o.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const std::string& name : c.mapped) EXPECT_NE(run.output.find(name), std::string::npos) << name;
    for (const std::string& name : c.notMapped) EXPECT_EQ(run.output.find(name), std::string::npos) << name;
  }
}

TEST_F(ToolTest, TheThumbnailerEntryRunsAsAFileManagerRunsIt) {
  std::ifstream entry(std::string(PLYX_DATA_DIR) + "/plyx.thumbnailer");
  std::string line;
  std::string exec;
  while (std::getline(entry, line)) {
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
  }
  ASSERT_EQ(exec.rfind("plyx-thumbnail ", 0), 0u) << exec;
  // %s the size, %i the input path, %o the output path; the program is
  // found on PATH, as the file manager finds it.
  const fs::path output = folder_ / "thumbnail.png";
  auto replace = [&](const std::string& field, const std::string& value) {
    exec.replace(exec.find(field), field.size(), value);
  };
  replace("%s", "128");
  replace("%i", Quote(Sample("sample.plyx6")));
  replace("%o", Quote(output));
  const std::string folder = fs::path(PLYX_TOOL).parent_path().string();
  const std::string command = "env -i PATH=\"" + folder + ":/usr/bin:/bin\" " + exec;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Decoded made;
  ASSERT_TRUE(DecodePng(output, made));
  EXPECT_EQ(made.width, 128u);
  EXPECT_EQ(made.height, 96u);
}

// The freedesktop thumbnail cache that --cache fills.
struct PngFile {
  Decoded pixels;
  std::map<std::string, std::string> text;  // the last chunk of each keyword
  std::vector<std::string> times;           // every Thumb::MTime, in order
};

bool ReadPngFile(const fs::path& path, PngFile& png) {
  png = PngFile{};
  if (!DecodePng(path, png.pixels)) return false;
  const std::string bytes = Contents(path);
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  std::uint32_t count = 0;
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return false;
  const int found = spng_get_text(ctx.get(), nullptr, &count);
  if (found == SPNG_ECHUNKAVAIL) return true;
  std::vector<spng_text> chunks(count);
  if (found != 0 || spng_get_text(ctx.get(), chunks.data(), &count) != 0) return false;
  for (const spng_text& chunk : chunks) {
    png.text[chunk.keyword] = std::string(chunk.text, chunk.length);
    if (std::string(chunk.keyword) == "Thumb::MTime") png.times.emplace_back(chunk.text, chunk.length);
  }
  return true;
}

// A PNG with the given text, made here: an entry another program wrote.
void WriteForeignEntry(const fs::path& path, const std::map<std::string, std::string>& text) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = ihdr.height = 2;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<spng_text> chunks;
  for (const auto& [keyword, value] : text) {
    spng_text chunk{};
    keyword.copy(chunk.keyword, sizeof chunk.keyword - 1);
    chunk.type = SPNG_TEXT;
    chunk.length = value.size();
    chunk.text = const_cast<char*>(value.c_str());
    chunks.push_back(chunk);
  }
  spng_set_text(ctx.get(), chunks.data(), static_cast<std::uint32_t>(chunks.size()));
  const std::uint8_t pixels[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  ASSERT_EQ(spng_encode_image(ctx.get(), pixels, sizeof pixels, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx.get(), &length, &error);
  ASSERT_NE(png, nullptr);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(png), static_cast<std::streamsize>(length));
  std::free(png);
}

std::int64_t ModifiedSeconds(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) : -1;
}

// The time as tumbler writes it, to the microsecond (shifted by some).
std::string ModifiedPrecisely(const fs::path& path, long shiftMicroseconds = 0) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "";
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(info.st_mtim.tv_sec),
                info.st_mtim.tv_nsec / 1000 + shiftMicroseconds);
  return text;
}

// Both Thumb::MTime of an entry for the document: with the microseconds
// (for tumbler), then in whole seconds (the standard's, for KIO).
std::vector<std::string> EntryTimes(const fs::path& document) {
  return {ModifiedPrecisely(document), std::to_string(ModifiedSeconds(document))};
}

unsigned Permissions(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool LeftATemporaryFileBelow(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
  }
  return false;
}

// The name of a cache entry: the MD5 of its URI, as GLib computes it.
std::string Md5Hex(const std::string& uri) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
  std::string hex = digest;
  g_free(digest);
  return hex;
}

// A document whose preview is a picture of 8192 x 8192 clear pixels: its
// pixels alone take 256 MiB, in one piece.
fs::path LargePictureDocument(const fs::path& folder) {
  constexpr std::uint32_t kSide = 8192;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{kSide, kSide, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &header);
  const std::vector<std::uint8_t> row(kSide * 4, 0);
  EXPECT_EQ(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE), 0);
  for (std::uint32_t y = 0; y < kSide; ++y) spng_encode_row(ctx.get(), row.data(), row.size());
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &size, &error), std::free);
  EXPECT_EQ(error, 0);
  const fs::path path = folder / "large.plyx6";
  std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plyx version=\"6\">\n"
                                        << "  <preview format=\"png\" width=\"8192\" height=\"8192\" data=\""
                                        << test::Base64(std::string(static_cast<const char*>(png.get()), size))
                                        << "\"/>\n</plyx>\n";
  return path;
}

TEST_F(ToolTest, APictureRefusedAtTheMemoryLimitIsPastTheLimit) {
#ifdef PLYX_SANITIZED
  GTEST_SKIP() << "a sanitizer's own address space is larger than any limit";
#endif
  const fs::path large = LargePictureDocument(folder_);
  const fs::path output = folder_ / "out.png";
  const ToolRun refused = Tool("--memory-limit 256 -s 64 " + Quote(large) + " " + Quote(output));
  EXPECT_EQ(refused.status, 4) << refused.output;
  EXPECT_EQ(refused.output, "plyx-thumbnail: no thumbnail of " + Text(large) +
                                ": it needs more than the memory limit of 256 MiB (--memory-limit)\n");
  const ToolRun within = Tool("-s 64 " + Quote(large) + " " + Quote(output));
  EXPECT_EQ(within.status, 0) << within.output;
}

// Runs the program with the arguments in the background; its process id.
pid_t Start(const std::vector<std::string>& arguments, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv = {const_cast<char*>(PLYX_TOOL)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(PLYX_TOOL, argv.data());
    _exit(127);
  }
  return pid;
}

// The children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid && state != 'Z') children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

// Whether pid has ended (gone, or a zombie no one has reaped yet).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.rfind(')') != std::string::npos && line.substr(line.rfind(')') + 2, 1) == "Z";
}

TEST_F(ToolTest, ChildrenAreNamedAndEndWithTheirParent) {
  const std::string stalling = Text(fs::path(PLYX_STALLING_MODULE));
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const pid_t parent =
        Start({"--module", stalling, "-o", Text(folder_ / "out"), Text(Sample("sample.plyx6"))}, folder_ / "run.log");
    std::vector<pid_t> children;
    ASSERT_TRUE(Within([&] { return !(children = ChildrenOf(parent)).empty(); }));
    // The child names itself as it starts, which under a sanitizer's
    // runtime comes a while after the process does.
    std::string name;
    EXPECT_TRUE(Within([&] {
      std::ifstream comm("/proc/" + std::to_string(children[0]) + "/comm");
      return std::getline(comm, name) && name == "plyx-thumbnail";
    })) << name;
    kill(parent, signal);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    const bool ended = Within([&] { return Ended(children[0]); });
    EXPECT_TRUE(ended) << "the child outlived its parent";
    if (!ended) kill(children[0], SIGKILL);
  }
}

TEST_F(ToolTest, AsManyChildrenAtOnceAsTheProcessHasProcessors) {
  // Under a one-processor mask, one child waits on its stalled input and
  // no second one starts beside it.
  std::string inputs = " --module " + Quote(fs::path(PLYX_STALLING_MODULE));
  for (const char* name : {"a.plyx6", "b.plyx6", "c.plyx6"}) {
    fs::copy_file(Sample("sample.plyx6"), folder_ / name);
    inputs += " " + Quote(folder_ / name);
  }
  const pid_t tool = fork();
  if (tool == 0) {
    const std::string command = "exec taskset -c 0 " + Quote(PLYX_TOOL) + " --time-limit 0 -o " +
                                Quote(folder_ / "out") + inputs + " > " + Quote(folder_ / "run.log") + " 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(Within([&] { return !ChildrenOf(tool).empty(); }));
  usleep(500000);  // time for any second child to start, as it would at once
  EXPECT_EQ(ChildrenOf(tool).size(), 1u) << "children at once under one processor";
  kill(tool, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);
}

class CacheTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    umask(022);
    docs_ = folder_ / "docs";
    cache_ = folder_ / "cache-home" / "thumbnails";
    fs::create_directories(docs_ / "deeper");
  }

  ToolRun Cache(const std::string& arguments, const char* program = PLYX_TOOL) {
    return Shell("env XDG_CACHE_HOME=" + Quote(folder_ / "cache-home") + " " + Quote(program) + " --cache " +
                 arguments);
  }
  fs::path Entry(const std::string& folder, const std::string& uri) const {
    return cache_ / folder / (Md5Hex(uri) + ".png");
  }
  static std::string Uri(const fs::path& path) { return "file://" + path.string(); }
  fs::path Put(const std::string& name, const fs::path& sample) {
    const fs::path path = docs_ / name;
    fs::copy_file(sample, path);
    return path;
  }

  fs::path docs_;
  fs::path cache_;
};

TEST_F(CacheTest, FillsEachFlavorAndRecordsAFailureAsTheStandardSays) {
  const fs::path plain = Put("sample.plyx6", Sample("sample.plyx6"));
  const fs::path three = Put("deeper/Old Drawing.PLYX3", Sample("sample.plyx3"));
  // GLib and KIO escape a file name differently: ';', '[' and ']' are kept
  // by KIO alone.
  const fs::path odd = Put("deeper/50% [draft];\xc3\xa9t\xc3\xa9#1.plyx4", Sample("sample.plyx4"));
  const fs::path none = Put("no-preview.plyx6", Sample("no-preview.plyx6"));
  std::ofstream(docs_ / "notes.txt") << "not a document";
  const std::string oddGlib = Uri(docs_ / "deeper") + "/50%25%20%5Bdraft%5D%3B%C3%A9t%C3%A9%231.plyx4";
  const std::string oddKio = Uri(docs_ / "deeper") + "/50%25%20[draft];%C3%A9t%C3%A9%231.plyx4";

  const ToolRun run = Cache("--recursive --flavor normal --flavor large " + Quote(docs_));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("no thumbnail in " + none.string()), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("made 3, up to date 0, no preview 1, failed 0\n"), std::string::npos) << run.output;

  struct Made {
    fs::path document;
    std::string uri;
    std::string mimeType;
    std::string sample;
  };
  const Made made[] = {{plain, Uri(plain), "application/x-plyx6", "sample.plyx6"},
                       {three, Uri(docs_ / "deeper") + "/Old%20Drawing.PLYX3", "application/x-plyx3", "sample.plyx3"},
                       {odd, oddGlib, "application/x-plyx4", "sample.plyx4"},
                       {odd, oddKio, "application/x-plyx4", "sample.plyx4"}};
  for (const Made& entry : made) {
    for (const auto& [flavor, size] : {std::pair<const char*, int>{"normal", 128}, {"large", 256}}) {
      SCOPED_TRACE(entry.uri + " " + flavor);
      PngFile png;
      ASSERT_TRUE(ReadPngFile(Entry(flavor, entry.uri), png));
      EXPECT_EQ(png.text["Thumb::URI"], entry.uri);
      EXPECT_EQ(png.times, EntryTimes(entry.document));
      EXPECT_EQ(png.text["Thumb::Size"], std::to_string(fs::file_size(entry.document)));
      EXPECT_EQ(png.text["Thumb::Mimetype"], entry.mimeType);
      EXPECT_EQ(png.text["Software"], std::string("plyx-thumbnail ") + PLYX_VERSION);
      EXPECT_EQ(Permissions(Entry(flavor, entry.uri)), 0600u);
      // The picture the thumbnailer entry makes at that size: the 160 x
      // 120 preview scaled to fit 128, at its own size in 256.
      const fs::path reference = folder_ / "reference.png";
      ASSERT_EQ(Tool("-s " + std::to_string(size) + " " + Quote(Sample(entry.sample)) + " " + Quote(reference)).status,
                0);
      Decoded expected;
      ASSERT_TRUE(DecodePng(reference, expected));
      EXPECT_EQ(png.pixels.width, expected.width);
      EXPECT_EQ(png.pixels.height, expected.height);
      EXPECT_TRUE(png.pixels.bgra == expected.bgra);
    }
  }
  // The document without a preview: a failure record of this program's own,
  // and no thumbnail.
  const fs::path failure = Entry(std::string("fail/plyx-thumbnail-") + PLYX_VERSION, Uri(none));
  PngFile png;
  ASSERT_TRUE(ReadPngFile(failure, png));
  EXPECT_EQ(png.text["Thumb::URI"], Uri(none));
  EXPECT_EQ(png.times, EntryTimes(none));
  EXPECT_FALSE(fs::exists(Entry("normal", Uri(none))));
  // Folders 0700, the cache's home among them; nothing left half written.
  for (const fs::path& folder :
       {cache_.parent_path(), cache_, cache_ / "normal", cache_ / "large", cache_ / "fail", failure.parent_path()}) {
    EXPECT_EQ(Permissions(folder), 0700u) << folder;
  }
  EXPECT_FALSE(fs::exists(cache_ / "x-large"));
  EXPECT_FALSE(LeftATemporaryFileBelow(cache_));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(cache_), fs::recursive_directory_iterator()),
            4 + 8 + 1);  // folders, thumbnails, the failure record
}

TEST_F(CacheTest, LeavesCurrentEntriesAloneAndRemakesWhatChanged) {
  const fs::path kept = Put("kept.plyx6", Sample("sample.plyx6"));
  const fs::path changed = Put("changed.plyx6", Sample("sample.plyx6"));
  const fs::path none = Put("no-preview.plyx6", Sample("no-preview.plyx6"));
  const fs::path foreign = Put("foreign.plyx6", Sample("sample.plyx6"));
  const fs::path outdated = Put("outdated.plyx6", Sample("sample.plyx6"));
  const fs::path tumbler = Put("tumbler.plyx6", Sample("sample.plyx6"));
  const fs::path moved = Put("moved.plyx6", Sample("sample.plyx6"));
  // Entries other programs wrote: current ones (their pictures stay,
  // whatever they show), in whole seconds as GNOME writes them and to the
  // microsecond as tumbler does; one whose seconds are not the document's,
  // one whose microseconds are not (another file moved over it in the same
  // second).
  const auto text = [](const fs::path& document, const std::string& mtime) {
    return std::map<std::string, std::string>{{"Thumb::URI", Uri(document)}, {"Thumb::MTime", mtime}};
  };
  WriteForeignEntry(Entry("normal", Uri(foreign)), text(foreign, std::to_string(ModifiedSeconds(foreign))));
  WriteForeignEntry(Entry("normal", Uri(outdated)), text(outdated, std::to_string(ModifiedSeconds(outdated) - 1)));
  WriteForeignEntry(Entry("normal", Uri(tumbler)), text(tumbler, ModifiedPrecisely(tumbler)));
  const timespec halfSecond[2] = {{0, UTIME_OMIT}, {ModifiedSeconds(moved), 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, moved.c_str(), halfSecond, 0), 0);
  WriteForeignEntry(Entry("normal", Uri(moved)), text(moved, ModifiedPrecisely(moved, 1)));
  const ToolRun first = Cache("--flavor normal " + Quote(docs_));
  EXPECT_NE(first.output.find("made 4, up to date 2, no preview 1, failed 0\n"), std::string::npos) << first.output;
  PngFile png;
  for (const fs::path& left : {foreign, tumbler}) {
    ASSERT_TRUE(ReadPngFile(Entry("normal", Uri(left)), png));
    EXPECT_EQ(png.pixels.width, 2u) << left;
  }
  for (const fs::path& remade : {outdated, moved}) {
    ASSERT_TRUE(ReadPngFile(Entry("normal", Uri(remade)), png));
    EXPECT_EQ(png.pixels.width, 128u) << remade;
  }

  // Again: nothing to make, and the failure is not tried again.
  const auto written = [&](const fs::path& document) { return fs::last_write_time(Entry("normal", Uri(document))); };
  const auto keptAt = written(kept);
  const ToolRun second = Cache("--flavor normal " + Quote(docs_));
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, "made 0, up to date 7, no preview 0, failed 0\n");

  // A document that changes is made again, alone; one that moved over
  // another with an older time too (the times differ, whichever is later).
  fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
  fs::last_write_time(none, fs::last_write_time(none) - std::chrono::seconds(5));
  const ToolRun third = Cache("--flavor normal " + Quote(docs_));
  EXPECT_NE(third.output.find("made 1, up to date 5, no preview 1, failed 0\n"), std::string::npos) << third.output;
  EXPECT_EQ(written(kept), keptAt);
  ASSERT_TRUE(ReadPngFile(Entry("normal", Uri(changed)), png));
  EXPECT_EQ(png.times, EntryTimes(changed));

  // --force makes all anew, the foreign entries too.
  const ToolRun forced = Cache("--force --flavor normal " + Quote(docs_));
  EXPECT_NE(forced.output.find("made 6, up to date 0, no preview 1, failed 0\n"), std::string::npos) << forced.output;
  EXPECT_NE(written(kept), keptAt);
  ASSERT_TRUE(ReadPngFile(Entry("normal", Uri(foreign)), png));
  EXPECT_EQ(png.pixels.width, 128u);
}

TEST_F(CacheTest, WhatItCannotDoIsRefusedOrReported) {
  const fs::path good = Put("sample.plyx6", Sample("sample.plyx6"));
  struct Row {
    const char* what;
    std::string command;
    int status;
    std::string message;
  };
  const std::string tool = "\"" + std::string(PLYX_TOOL) + "\"";
  const Row rows[] = {
      {"no path", Quote(PLYX_TOOL) + " --cache", 2, "give at least one PATH"},
      {"a size", Quote(PLYX_TOOL) + " --cache -s 64 " + Quote(good), 2, "--cache takes neither -o nor -s"},
      {"an unknown flavor", Quote(PLYX_TOOL) + " --cache --flavor huge " + Quote(good), 2, "--flavor needs"},
      {"--recursive alone", Quote(PLYX_TOOL) + " --recursive " + Quote(good) + " x.png", 2, "go with --cache"},
      {"no cache folder", "env -u HOME -u XDG_CACHE_HOME " + tool + " --cache " + Quote(good), 2,
       "no thumbnail cache: neither XDG_CACHE_HOME nor HOME is set"},
      {"a relative HOME", "env -u XDG_CACHE_HOME HOME=relative " + tool + " --cache " + Quote(good), 2,
       "no thumbnail cache: XDG_CACHE_HOME is not set; HOME is not an absolute path (relative), and is ignored"},
      {"a missing document",
       "env XDG_CACHE_HOME=" + Quote(folder_) + " " + tool + " --cache " + Quote(docs_ / "missing.plyx6"), 2,
       "made 0, up to date 0, no preview 0, failed 1"},
      {"a cache that is a file", "env XDG_CACHE_HOME=" + Quote(good) + " " + tool + " --cache " + Quote(good), 2,
       "cannot make the cache folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ToolRun run = Shell(row.command);
    EXPECT_EQ(run.status, row.status) << run.output;
    EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
  }
  // A relative XDG_CACHE_HOME is no cache home: HOME's is used.
  const ToolRun relative =
      Shell("env XDG_CACHE_HOME=relative HOME=" + Quote(folder_ / "home") + " " + tool + " --cache " + Quote(good));
  EXPECT_EQ(relative.status, 0) << relative.output;
  EXPECT_TRUE(fs::exists(folder_ / "home" / ".cache" / "thumbnails" / "normal" / (Md5Hex(Uri(good)) + ".png")));
}

TEST_F(CacheTest, ACrashIsRecordedAsFailedALimitIsNotAndTheRestAreMade) {
  for (int i = 0; i < 100; ++i) Put("g" + std::to_string(i) + ".plyx6", Sample("sample.plyx6"));
  const fs::path runaway = Put("runaway.plyx5", Sample("sample.plyx5"));
  const Registration spins(5, Spinning());
  const std::string limit = "--cpu-limit " + std::to_string(kRoomyCpuLimit) + " ";
  const ToolRun run = Cache(limit + Quote(docs_));
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_NE(
      run.output.find("plyx-thumbnail: no thumbnail of " + runaway.string() + ": it takes more than the CPU time"),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("made 100, up to date 0, no preview 0, failed 1\n"), std::string::npos) << run.output;
  // A limit of this run: no record, and the next run tries it again.
  EXPECT_FALSE(fs::exists(Entry(std::string("fail/plyx-thumbnail-") + PLYX_VERSION, Uri(runaway))));
  EXPECT_TRUE(fs::exists(Entry("large", Uri(docs_ / "g99.plyx6"))));
  const ToolRun again = Cache(limit + Quote(docs_));
  EXPECT_EQ(again.status, 4) << again.output;
  EXPECT_NE(again.output.find("made 0, up to date 100, no preview 0, failed 1\n"), std::string::npos) << again.output;

  // A crashing handler gets the document recorded too.
  const fs::path other = Put("deeper/crashes.plyx6", Sample("sample.plyx6"));
  const ToolRun crashed = Cache("--module " + Quote(PLYX_CRASHING_MODULE) + " " + Quote(other));
  EXPECT_EQ(crashed.status, 2) << crashed.output;
  EXPECT_NE(crashed.output.find("the making of " + other.string() + " ended abnormally"), std::string::npos)
      << crashed.output;
  EXPECT_TRUE(fs::exists(Entry(std::string("fail/plyx-thumbnail-") + PLYX_VERSION, Uri(other))));
  EXPECT_FALSE(LeftATemporaryFileBelow(cache_));
}

TEST_F(CacheTest, AnUnreadableFolderIsNamedAndTheOthersAreRead) {
  // Root reads any folder: without its capabilities, root is held to the
  // permissions as any user is.
  const std::string asUser = geteuid() == 0 ? "setpriv --bounding-set=-all --inh-caps=-all " : "";
  for (int i = 0; i < 20; ++i)
    Put("deeper/f" + std::to_string(i) + "/d.plyx6",
        (fs::create_directories(docs_ / "deeper" / ("f" + std::to_string(i))), Sample("sample.plyx6")));
  const fs::path closed = docs_ / "deeper" / "f7";
  fs::permissions(closed, fs::perms::none);
  const ToolRun run = Shell("env XDG_CACHE_HOME=" + Quote(folder_ / "cache-home") + " " + asUser + Quote(PLYX_TOOL) +
                            " --cache --recursive --flavor normal " + Quote(docs_));
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("plyx-thumbnail: cannot read the folder " + closed.string() + ": Permission denied\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("made 19, up to date 0, no preview 0, failed 1\n"), std::string::npos) << run.output;
}

TEST_F(CacheTest, WhatAnInterruptedRunLeftIsRemovedAndBlocksNothing) {
  const fs::path document = Put("sample.plyx6", Sample("sample.plyx6"));
  // A run ended while writing leaves files named after the entry and its
  // process, whose ids repeat: in a pid namespace of its own the program
  // is process 1 and its child 2.
  const std::string isolated = geteuid() == 0 ? "unshare --pid --fork " : "";
  fs::create_directories(cache_ / "normal");
  fs::create_directories(cache_ / "large");
  std::vector<fs::path> fresh;
  std::vector<fs::path> stale;
  for (const char* flavor : {"normal", "large"}) {
    const std::string entry = Entry(flavor, Uri(document)).string();
    for (int pid = 1; pid < 16; ++pid) {
      fresh.push_back(entry + ".part-" + std::to_string(pid) + "-0");
      stale.push_back(entry + ".part-" + std::to_string(pid) + "-1");
    }
  }
  const fs::path other = cache_ / "normal" / "notes.part-1";  // not this program's
  for (const fs::path& path : fresh) std::ofstream(path) << "being written";
  for (const fs::path& path : stale) std::ofstream(path) << "left";
  std::ofstream(other) << "someone's";
  for (const fs::path& path : stale) fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(3));
  fs::last_write_time(other, fs::last_write_time(other) - std::chrono::hours(3));
  const ToolRun run = Shell("env XDG_CACHE_HOME=" + Quote(folder_ / "cache-home") + " " + isolated + Quote(PLYX_TOOL) +
                            " --cache " + Quote(document));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(Entry("normal", Uri(document))));
  EXPECT_TRUE(fs::exists(Entry("large", Uri(document))));
  for (const fs::path& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : fresh) EXPECT_TRUE(fs::exists(path)) << path;  // another run's, perhaps
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(CacheTest, AnEndingSignalWaitsWhileOutputsArePutInPlace) {
  // Each signal comes just as an output is renamed into place (a preloaded
  // library sends it): the program ends once its outputs are whole and in
  // place, with no temporary file left, not before.
  const fs::path document = Put("sample.plyx6", Sample("sample.plyx6"));
  const fs::path single = folder_ / "out.png";
  const fs::path sent = folder_ / "sent";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    fs::remove_all(cache_);
    fs::remove(single);
    fs::remove(sent);
    const std::string preload =
        "env LD_PRELOAD=" + Quote(PLYX_SIGNAL_AT_RENAME) + " PLYX_SIGNAL_AT_RENAME=" + std::to_string(signal) +
        " PLYX_SIGNAL_SENT=" + Quote(sent) + " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    Shell(preload + Quote(PLYX_TOOL) + " " + Quote(document) + " " + Quote(single));
    EXPECT_EQ(Contents(sent), "sent\n");
    Decoded made;
    EXPECT_TRUE(DecodePng(single, made));
    EXPECT_FALSE(LeftATemporaryFile(folder_));
    // In cache mode, a child writes both entries, one after the other.
    Shell(preload + "XDG_CACHE_HOME=" + Quote(folder_ / "cache-home") + " " + Quote(PLYX_TOOL) + " --cache " +
          Quote(document));
    EXPECT_EQ(Contents(sent), "sent\nsent\nsent\n");
    for (const char* flavor : {"normal", "large"}) {
      PngFile png;
      EXPECT_TRUE(ReadPngFile(Entry(flavor, Uri(document)), png)) << flavor;
    }
    EXPECT_FALSE(LeftATemporaryFileBelow(cache_));
  }
}

TEST_F(CacheTest, RefusesACacheThatAnotherUserOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const fs::path document = Put("sample.plyx6", Sample("sample.plyx6"));
  struct Row {
    const char* what;
    fs::path owned;  // made, and given to another user
    fs::path named;  // XDG_CACHE_HOME
  };
  const Row rows[] = {{"the cache home", folder_ / "user-cache", folder_ / "user-cache"},
                      {"the nearest parent", folder_ / "user-home", folder_ / "user-home" / ".cache"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(row.owned);
    ASSERT_EQ(chown(row.owned.c_str(), 65534, 65534), 0);
    const ToolRun run =
        Shell("env XDG_CACHE_HOME=" + Quote(row.named) + " " + Quote(PLYX_TOOL) + " --cache " + Quote(document));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("is not this user's: " + row.owned.string() + " belongs to user 65534"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::is_empty(row.owned));
  }
}

TEST_F(CacheTest, AnErrorOfTheCacheIsSaidOnce) {
  for (int i = 0; i < 5; ++i) Put("d" + std::to_string(i) + ".plyx6", Sample("sample.plyx6"));
  const fs::path file = folder_ / "a-file";
  std::ofstream(file) << "not a folder";
  const ToolRun run = Shell("env XDG_CACHE_HOME=" + Quote(file) + " " + Quote(PLYX_TOOL) + " --cache " + Quote(docs_));
  EXPECT_EQ(run.status, 2) << run.output;
  std::size_t said = 0;
  for (std::size_t at = 0; (at = run.output.find("cannot make the cache folder", at)) != std::string::npos; ++at)
    ++said;
  EXPECT_EQ(said, 1u) << run.output;
  EXPECT_NE(run.output.find("made 0, up to date 0, no preview 0, failed 5\n"), std::string::npos) << run.output;
}

TEST_F(CacheTest, ADocumentWhoseChildIsKilledFromOutsideIsNotRecorded) {
  const fs::path document = Put("sample.plyx6", Sample("sample.plyx6"));
  setenv("XDG_CACHE_HOME", (folder_ / "cache-home").c_str(), 1);
  const pid_t parent =
      Start({"--cache", "--cpu-limit", "0", "--time-limit", "0", "--module", PLYX_SPINNING_MODULE, Text(document)},
            folder_ / "run.log");
  unsetenv("XDG_CACHE_HOME");
  std::vector<pid_t> children;
  ASSERT_TRUE(Within([&] { return !(children = ChildrenOf(parent)).empty(); }));
  kill(children[0], SIGKILL);  // as a user, or the kernel out of memory, does
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  const std::string output = Contents(folder_ / "run.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << output;
  EXPECT_NE(output.find("the making of " + document.string() + " ended abnormally (signal 9"), std::string::npos)
      << output;
  EXPECT_NE(output.find("made 0, up to date 0, no preview 0, failed 1\n"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(Entry(std::string("fail/plyx-thumbnail-") + PLYX_VERSION, Uri(document))));
}

TEST_F(CacheTest, ADocumentTheMachineCouldNotMakeIsNotRecorded) {
  // No thread to be had: a user with no other processes, held to the
  // number the parent and its child take, so the child's own threads are
  // refused.
  if (geteuid() != 0) GTEST_SKIP() << "needs a user of its own whose processes are counted";
  const fs::path document = Put("sample.plyx6", Sample("sample.plyx6"));
  const fs::path home = folder_ / "nobody-cache";
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  // That user may not reach the build tree (a clone inside a folder of
  // mode 0700): a private mount namespace shows it under this test's folder.
  const fs::path tool = fs::path(PLYX_TOOL);
  const fs::path build = tool.parent_path().parent_path();
  const fs::path reachable = folder_ / "build";
  fs::create_directories(reachable);
  const fs::path script = folder_ / "as-nobody.sh";
  std::ofstream(script) << "mount --bind " << Quote(build) << " " << Quote(reachable)
                        << " && exec env XDG_CACHE_HOME=" << Quote(home)
                        << " setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=4 "
                        << Quote(reachable / fs::relative(tool, build)) << " --cache " << Quote(document) << "\n";
  const ToolRun run = Shell("unshare --mount --propagation private sh " + Quote(script));
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("cannot make the thumbnail of " + document.string() + ": cannot start a thread: "),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(
      fs::exists(home / "thumbnails" / "fail" / ("plyx-thumbnail-" PLYX_VERSION) / (Md5Hex(Uri(document)) + ".png")));
}

TEST_F(CacheTest, AFailingWriteLeavesEveryEntryAsItWas) {
  const fs::path document = Put("sample.plyx6", Sample("sample.plyx6"));
  std::string module;
  for (const auto& built : test::BuiltModules()) {
    if (built.formatVersion == 6) module = "--module " + Quote(built.path) + " ";
  }
  ASSERT_EQ(Cache(module + Quote(document), PLYX_FAULTY_TOOL).status, 0);
  const std::string before = Contents(Entry("normal", Uri(document)));
  for (const char* fault : {"no-space", "sync", "close"}) {
    SCOPED_TRACE(fault);
    PlantFault(fault);
    const ToolRun run = Cache("--force " + module + Quote(document), PLYX_FAULTY_TOOL);
    PlantFault("");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("cannot write " + Entry("large", Uri(document)).string()), std::string::npos)
        << run.output;
    EXPECT_TRUE(Contents(Entry("normal", Uri(document))) == before);
    EXPECT_FALSE(LeftATemporaryFileBelow(cache_));
  }
}

TEST_F(CacheTest, ANameThatIsNoUtf8IsReadAsItsBytesAndEscapedInItsUri) {
  // Beside it, the name its bytes would become through UTF-16 (U+FFFD).
  const fs::path bad = Put("bad\xff.plyx6", Sample("sample.plyx6"));
  Put("bad\xef\xbf\xbd.plyx6", Sample("no-preview.plyx6"));
  const ToolRun run = Cache("--flavor normal " + Quote(bad));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "made 1, up to date 0, no preview 0, failed 0\n");
  const std::string uri = Uri(docs_) + "/bad%FF.plyx6";
  PngFile png;
  ASSERT_TRUE(ReadPngFile(Entry("normal", uri), png));
  EXPECT_EQ(png.text["Thumb::URI"], uri);
  EXPECT_EQ(png.text["Thumb::Size"], std::to_string(fs::file_size(bad)));
  EXPECT_EQ(png.pixels.width, 128u);
  EXPECT_FALSE(fs::exists(Entry("normal", Uri(docs_) + "/bad%EF%BF%BD.plyx6")));
  EXPECT_FALSE(fs::exists(Entry(std::string("fail/plyx-thumbnail-") + PLYX_VERSION, uri)));
}

TEST_F(CacheTest, TheUriTheSizeTheTimeAndThePictureAreOfOneFile) {
  // docs/linked is docs/real/inner: by its name (GLib's URI)
  // docs/linked/../d.plyx6 is docs/d.plyx6, to the kernel docs/real/d.plyx6.
  fs::create_directories(docs_ / "real" / "inner");
  fs::create_directory_symlink(docs_ / "real" / "inner", docs_ / "linked");
  const fs::path named = Put("d.plyx6", Sample("sample.plyx6"));
  Put("real/d.plyx6", Sample("no-preview.plyx6"));
  fs::last_write_time(docs_ / "real" / "d.plyx6", fs::last_write_time(named) - std::chrono::hours(1));
  const ToolRun run = Cache("--flavor normal " + Quote(docs_ / "linked" / ".." / "d.plyx6"));
  EXPECT_EQ(run.output, "made 1, up to date 0, no preview 0, failed 0\n");
  PngFile png;
  ASSERT_TRUE(ReadPngFile(Entry("normal", Uri(named)), png));
  EXPECT_EQ(png.text["Thumb::Size"], std::to_string(fs::file_size(named)));
  EXPECT_EQ(png.times, EntryTimes(named));
  EXPECT_EQ(png.pixels.width, 128u);
}

TEST_F(CacheTest, OneDocumentNamedSeveralWaysIsMadeOnceAndADoubleSlashKeptAsGioKeepsIt) {
  const fs::path document = Put("a.plyx6", Sample("sample.plyx6"));
  const ToolRun run = Shell("cd " + Quote(docs_) + " && env XDG_CACHE_HOME=" + Quote(folder_ / "cache-home") + " " +
                            Quote(PLYX_TOOL) + " --cache --flavor normal a.plyx6 ./a.plyx6 deeper/../a.plyx6 .");
  EXPECT_EQ(run.output, "made 1, up to date 0, no preview 0, failed 0\n");
  // GIO's URI of //PATH is file:////PATH (POSIX leaves a leading // to
  // the system, and GLib keeps it).
  const ToolRun slashes = Cache("--flavor normal " + Quote("/" + Text(document)));
  EXPECT_EQ(slashes.output, "made 1, up to date 0, no preview 0, failed 0\n");
  PngFile png;
  ASSERT_TRUE(ReadPngFile(Entry("normal", "file:///" + Text(document)), png));
  EXPECT_EQ(png.text["Thumb::URI"], "file:///" + Text(document));
}

TEST_F(CacheTest, ATimeBefore1970IsWrittenAsTheDecimalItIs) {
  const fs::path document = Put("old.plyx6", Sample("sample.plyx6"));
  struct Row {
    timespec time;
    std::vector<std::string> written;
  };
  const Row rows[] = {
      {{-1, 500000000}, {"-0.500000", "-1"}},
      {{-3, 250000000}, {"-2.750000", "-3"}},
      {{-2, 0}, {"-2.000000", "-2"}},
      {{1, 500000000}, {"1.500000", "1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written[0]);
    const timespec times[2] = {{0, UTIME_OMIT}, row.time};
    ASSERT_EQ(utimensat(AT_FDCWD, document.c_str(), times, 0), 0);
    EXPECT_EQ(Cache("--flavor normal " + Quote(document)).output, "made 1, up to date 0, no preview 0, failed 0\n");
    PngFile png;
    ASSERT_TRUE(ReadPngFile(Entry("normal", Uri(document)), png));
    EXPECT_EQ(png.times, row.written);
    // And read back as current.
    EXPECT_EQ(Cache("--flavor normal " + Quote(document)).output, "made 0, up to date 1, no preview 0, failed 0\n");
  }
}
#endif

TEST_F(ToolTest, AReadThatStallsEndsAtTheTimeLimitAndTheBatchGoesOn) {
  // A handler that waits for ever and takes no CPU time, as one reading
  // from a hung network mount does, for the .plyx5 document alone.
  const fs::path stalled = folder_ / "stalled.plyx5";
  fs::copy_file(Sample("sample.plyx5"), stalled);
  const Registration stalls(5, Text(fs::path(PLYX_STALLING_MODULE)));
  const fs::path out = folder_ / "out";
  const std::string limit = std::to_string(kRoomyTimeLimit);
  const ToolRun run = Bounded("--time-limit " + limit + " -o " + Quote(out) + " " + Quote(stalled) + " " +
                              Quote(Sample("sample.plyx6")));
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_NE(run.output.find("plyx-thumbnail: no thumbnail of " + Text(stalled) +
                            ": it takes more than the time limit of " + limit + " s (--time-limit)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("made 1, no preview 0, failed 1\n"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(out / "sample.plyx6.png"));
}

#ifdef _WIN32
// The processes of this program that pid started, by their ids (not a
// console host the system may start for it).
std::vector<DWORD> ChildrenOf(DWORD pid) {
  std::vector<DWORD> children;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == pid && _wcsicmp(entry.szExeFile, L"plyx-thumbnail.exe") == 0)
      children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

TEST_F(ToolTest, ALeftoverNamedAfterTheProcessIdBlocksNothing) {
  // An interrupted run leaves OUTPUT.part-ID-... behind, and process ids
  // repeat: the program, held before it runs, finds leftovers named after
  // its own id.
  const fs::path output = folder_ / "out.png";
  std::basic_string<WCHAR> command = Wide(Quote(PLYX_TOOL) + " " + Quote(Sample("sample.plyx6")) + " " + Quote(output));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION run{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &run));
  for (int n = 0; n < 16; ++n) {
    std::ofstream(Text(output) + ".part-" + std::to_string(run.dwProcessId) + "-" + std::to_string(n)) << "left";
  }
  ResumeThread(run.hThread);
  EXPECT_EQ(WaitForSingleObject(run.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 1;
  GetExitCodeProcess(run.hProcess, &status);
  EXPECT_EQ(status, 0u);
  CloseHandle(run.hThread);
  CloseHandle(run.hProcess);
  Decoded made;
  EXPECT_TRUE(DecodePng(output, made));
}

TEST_F(ToolTest, InAJobOfAnothersTheProgramStillSetsItsMemoryLimit) {
  // As each child of a batch is: its own memory limit's job nests in its
  // parent's, and it says nothing of a limit it could not set.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  EXPECT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit));
  const ToolRun run = InJob(Quote(Sample("sample.plyx6")) + " " + Quote(folder_ / "out.png"), job);
  CloseHandle(job);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

TEST_F(ToolTest, ChildrenEndWithTheirParent) {
  // The parent is ended as taskkill /f, a closed console or a logout ends
  // it: at once, nothing of its own run. Its child waits for ever.
  std::basic_string<WCHAR> command = Wide(Quote(PLYX_TOOL) + " --module " + Quote(fs::path(PLYX_STALLING_MODULE)) +
                                          " -o " + Quote(folder_ / "out") + " " + Quote(Sample("sample.plyx6")));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION parent{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &parent));
  CloseHandle(parent.hThread);
  // Found, and running: it is in a job (its parent's, or its own memory
  // limit's, which it makes once it runs).
  HANDLE child = nullptr;
  const bool running = Within([&] {
    if (child == nullptr) {
      const std::vector<DWORD> children = ChildrenOf(parent.dwProcessId);
      if (children.empty()) return false;
      child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, children[0]);
      if (child == nullptr) return false;
    }
    BOOL inJob = FALSE;
    return IsProcessInJob(child, nullptr, &inJob) && inJob;
  });
  EXPECT_TRUE(running) << "no child of " << parent.dwProcessId << " runs";
  EXPECT_TRUE(TerminateProcess(parent.hProcess, 1));
  EXPECT_EQ(WaitForSingleObject(parent.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(parent.hProcess);
  if (child != nullptr) {
    const bool ended = WaitForSingleObject(child, 60000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the child outlived its parent";
    if (!ended) TerminateProcess(child, 1);
    CloseHandle(child);
  }
}
#endif

// Names as they are: bytes on Linux, shown quoted.

TEST_F(ToolTest, UnprintableBytesOfANameAreQuotedInEveryMessage) {
  // A name that would clear the screen and retitle the terminal; natively
  // one that also fakes a summary line and is no UTF-8.
#ifdef _WIN32
  const std::string name = "a\x1b[2J\x1b]0;owned\x07z.plyx6";
  const std::string shown = "a\\x1b[2J\\x1b]0;owned\\x07z.plyx6";
#else
  const std::string name = "a\x1b[2J\x1b]0;owned\x07\nmade 9, no preview 0, failed 0\n\xff.plyx6";
  const std::string shown = "a\\x1b[2J\\x1b]0;owned\\x07\\x0amade 9, no preview 0, failed 0\\x0a\\xff.plyx6";
#endif
  const fs::path missing = folder_ / name;
  const std::pair<const char*, std::string> rows[] = {
      {"one thumbnail", Quote(missing) + " " + Quote(folder_ / "out.png")},
      {"batch", "-o " + Quote(folder_ / "out") + " " + Quote(missing)},
  };
  for (const auto& [mode, arguments] : rows) {
    SCOPED_TRACE(mode);
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 2) << run.output;
    // Missing, or (Windows) no valid name: either way named, quoted.
    EXPECT_NE(run.output.find(shown + ": "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find_first_of("\x1b\x07"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\nmade 9"), std::string::npos) << run.output;
  }
}

#ifndef _WIN32
TEST_F(ToolTest, TheProgressLineIsQuotedAndKeepsToOneRow) {
  const fs::path document = folder_ / ("a-long-name-\x1b]0;owned\x07-that-goes-on-and-on.plyx6");
  fs::copy_file(Sample("sample.plyx6"), document);
  // On a terminal 24 columns wide, as script(1) gives one.
  const fs::path typescript = folder_ / "typescript";
  const fs::path script = folder_ / "narrow.sh";
  std::ofstream(script) << "cd " << Quote(folder_) << " && stty cols 24 && exec " << Quote(PLYX_TOOL) << " -o out "
                        << Quote(document.filename()) << " 2>&1\n";
  const ToolRun run = Shell("script -qec 'sh " + Text(script) + "' " + Quote(typescript));
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(typescript, std::ios::binary);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string clear = "\r\x1b[K";
  const std::size_t start = seen.find(clear + "[1/1] ");
  ASSERT_NE(start, std::string::npos) << seen;
  const std::size_t end = seen.find(clear, start + clear.size());
  ASSERT_NE(end, std::string::npos) << seen;
  // 23 characters: the last column is left free.
  EXPECT_EQ(seen.substr(start + clear.size(), end - start - clear.size()), "[1/1] a-long-name-\\x1b]") << seen;
}

TEST_F(ToolTest, DotDotAfterALinkedFolderReadsTheFileTheNameGivesAsTheDesktopsDo) {
  // docs/linked is docs/real/inner; docs/linked/../d.plyx6 is docs/d.plyx6
  // by its name (GLib's URI), docs/real/d.plyx6 to the kernel.
  fs::create_directories(folder_ / "real" / "inner");
  fs::create_directory_symlink(folder_ / "real" / "inner", folder_ / "linked");
  fs::copy_file(Sample("sample.plyx6"), folder_ / "d.plyx6");
  fs::copy_file(Sample("no-preview.plyx6"), folder_ / "real" / "d.plyx6");
  const ToolRun run = Tool(Quote(folder_ / "linked" / ".." / "d.plyx6") + " " + Quote(folder_ / "out.png"));
  EXPECT_EQ(run.status, 0) << run.output;
  Decoded made;
  EXPECT_TRUE(DecodePng(folder_ / "out.png", made));
}
#endif

}  // namespace
