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
#include "support/documents.h"
#include "support/modules.h"
#include "unique_handles.h"
#ifndef _WIN32
#include <sys/wait.h>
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
    folder_ = fs::temp_directory_path() / (std::string("plyx-tool-") + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  ToolRun Tool(const std::string& arguments, const char* program = PLYX_TOOL) {
    const fs::path log = folder_ / "log.txt";
    std::string command = "\"" + std::string(program) + "\" " + arguments + " > \"" + Text(log) + "\" 2>&1";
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
  const ToolRun clean = Tool("-o " + Quote(out) + " " + Quote(Sample("sample.plyx6")));
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_NE(clean.output.find("made 1, no preview 0, failed 0"), std::string::npos);
}

TEST_F(ToolTest, TheRegistryComesFirstThenTheModulesBesideTheProgram) {
  // A registration naming a module that is not there: the program follows
  // the registry, and fails to load it.
  const std::string bogus = Text(folder_ / "elsewhere" / "handler.module");
  const auto wide = [](const std::string& text) { return std::basic_string<WCHAR>(text.begin(), text.end()); };
  const auto& variant = plyx::VariantFor(6);
  const auto serverKey = wide(std::string("CLSID\\") + variant.clsidText + "\\InprocServer32");
  const auto handlerKey = wide(".plyx6\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}");
  const auto bogusPath = wide(bogus);
  const auto clsid = wide(variant.clsidText);
  ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, REG_SZ, bogusPath.c_str(),
                        static_cast<DWORD>((bogusPath.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, handlerKey.c_str(), nullptr, REG_SZ, clsid.c_str(),
                        static_cast<DWORD>((clsid.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  const std::string args = Quote(Sample("sample.plyx6")) + " " + Quote(folder_ / "out.png");
  const ToolRun registered = Tool(args);
  EXPECT_EQ(registered.status, 2) << registered.output;
  EXPECT_NE(registered.output.find("handler.module"), std::string::npos) << registered.output;

  // Without a registration, the module installed beside the program.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(std::string("CLSID\\") + variant.clsidText).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(".plyx6").c_str());
  const ToolRun fallback = Tool(args);
  EXPECT_EQ(fallback.status, 0) << fallback.output;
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
    const ToolRun run = Tool(
        "LD_DEBUG=files \"" + std::string(PLYX_TOOL) + "\" -s 64 " + Quote(c.input) + " " + Quote(folder_ / "o.png"),
        "env");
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
#endif

}  // namespace
