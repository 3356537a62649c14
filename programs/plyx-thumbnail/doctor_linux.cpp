// The doctor's checks on Linux: what GIO makes of the documents' names
// (as file managers ask it), the thumbnailer entries of the data folders,
// the thumbnail cache, GNOME Files', tumbler's and KDE's own settings, and
// each document's entries and failure records.
// The platform's definitions first: GLib keeps a TRUE and FALSE it finds.
#include <windows.h>

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "batch.h"
#include "doctor.h"
#include "format_variant.h"
#include "output_file.h"
#include "thumbnail_cache.h"
#include "thumbnailer.h"

namespace plyx::tool::doctor {
namespace {

namespace fs = std::filesystem;

// Frees text that GLib allocated. A unique_ptr does not call its deleter for null, so the result
// of a GLib call that found nothing can be held as it is.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;
// Gives back one reference, so a GRef must hold a reference the caller owns, such as the one
// g_file_new_for_path returns, and not a borrowed pointer.
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GUnref>;
// A GKeyFile is not a GObject, so it cannot go into a GRef and needs a deleter of its own.
struct KeyFileFree {
  void operator()(GKeyFile* p) const { g_key_file_free(p); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
// Frees the strings of a null-terminated array together with the array; g_free alone would leak
// the strings.
struct StrvFree {
  void operator()(char** p) const { g_strfreev(p); }
};
using Strv = std::unique_ptr<char*, StrvFree>;

// A path of the system's own folders. The tests' build reads them below a
// folder of their own.
std::string System(const std::string& path) {
#ifdef PLYX_TOOL_FAULTS
  if (const char* root = std::getenv("PLYX_TOOL_ROOT"); root != nullptr && root[0] == '/') return root + path;
#endif
  return path;
}

// Gives the permission bits without the file type: a folder's 040755 becomes "0755". The mask
// keeps the value at 07777 or below, which is four digits and a closing null, so the buffer is
// large enough.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// An error, such as a parent folder that may not be searched, counts as absent; this overload
// reports it in the error code and does not throw.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// A folder as the XDG variables give it, without a closing slash.
std::string Folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/usr/share/" comes back as "/usr/share", while "/" stays whole because of the size test.
  // Callers append "/..." to the result and compare folders as text, so one spelling matters.
  return path;
}

// The user's folder comes first and the system's follow in GLib's order, so a search that stops at
// its first hit prefers the user's own files.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders = {Folder(g_get_user_data_dir())};
  for (const char* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) folders.push_back(Folder(*dir));
  return folders;
}

// Version 3 gives "application/x-plyx3". GIO's answers and the MimeType lists of the entries are
// compared with this text exactly.
std::string MimeType(unsigned version) { return "application/x-plyx" + std::to_string(version); }

// What the system checks learnt that the checks of each document need.
struct Settings {
  bool gnomeLocalOnly = false;
  std::uint64_t gnomeLimitMiB = 0;  // 0: none known
  bool tumbler = false;
  std::uint64_t tumblerMaxBytes = 0;  // 0: none
  std::vector<std::string> tumblerLocations;
  std::string tumblerConfig;
};
// Shared by the two halves of the report: CheckSystem clears it, CheckGnomeFiles and CheckTumbler
// fill it, and CheckFile reads it. If a file were checked before the system, the file managers'
// limits would seem not to exist.
Settings settings;

// --- MIME types ----------------------------------------------------------

void CheckMimeTypes(Report& report) {
  for (const auto& variant : kFormatVariants) {
    const std::string extension = ".plyx" + std::to_string(variant.formatVersion);
    const std::string wanted = MimeType(variant.formatVersion);
    gboolean uncertain = FALSE;
    // Guessed from the name with no data, so the answer rests on the name patterns of the MIME
    // database and no such document has to exist.
    const GText type(g_content_type_guess(("document" + extension).c_str(), nullptr, 0, &uncertain));
    Finding finding{Level::kOk, "MIME type of " + extension, type ? type.get() : "none", {}, {}, {}};
    if (finding.result != wanted) {
      finding.level = Level::kFail;
      finding.result += " (not " + wanted + ")";
      finding.why = "the MIME database GIO reads (shared-mime-info) does not know " + extension +
                    " files, and file managers look for a thumbnailer by the MIME type";
      finding.fix = "sudo apt install --reinstall plyx-thumbnailer";
      // If the file that describes the types is present and GIO still gives another answer, the
      // advice changes from a reinstall to a rebuild of the database. The first folder that has
      // the file decides, and the command needs no sudo when that is the user's own folder.
      for (const std::string& folder : DataFolders()) {
        if (Exists(folder + "/mime/packages/plyx.xml")) {
          finding.why = folder + "/mime/packages/plyx.xml names it but the database made from it is out of date";
          finding.fix =
              (folder == Folder(g_get_user_data_dir()) ? "update-mime-database " : "sudo update-mime-database ") +
              folder + "/mime";
          break;
        }
      }
    }
    report.Add(finding);
  }
}

// --- thumbnailer entries ---------------------------------------------------

struct Entry {
  std::string path;
  std::vector<std::string> mimeTypes;
  std::string program;  // TryExec, else the first word of Exec
};

// Every entry of the data folders, in the order the desktops read them:
// the user's folder first, then the system's, each by name.
std::vector<Entry> ThumbnailerEntries() {
  std::vector<Entry> entries;
  for (const std::string& folder : DataFolders()) {
    std::vector<std::string> names;
    std::error_code status;
    // A folder that is missing or cannot be read sets status at once and adds no names, so the
    // walk goes on to the next data folder without a finding.
    for (fs::directory_iterator walk(folder + "/thumbnailers", status), end; !status && walk != end;
         walk.increment(status)) {
      if (walk->path().extension() == ".thumbnailer") names.push_back(walk->path().string());
    }
    // A directory is walked in no particular order. CheckThumbnailers takes the first entry that
    // names a type, so without the sort its answer could differ from one machine to another.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const KeyFile file(g_key_file_new());
      // A file that does not parse as a key file is passed over and cannot serve a type.
      if (!g_key_file_load_from_file(file.get(), name.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
      Entry entry{name, {}, {}};
      const Strv types(g_key_file_get_string_list(file.get(), "Thumbnailer Entry", "MimeType", nullptr, nullptr));
      // When the MimeType key is missing the array is null and the entry keeps an empty list, so
      // it matches no type later.
      for (char** type = types.get(); type != nullptr && *type != nullptr; ++type) entry.mimeTypes.emplace_back(*type);
      const GText tryExec(g_key_file_get_string(file.get(), "Thumbnailer Entry", "TryExec", nullptr));
      const GText exec(g_key_file_get_string(file.get(), "Thumbnailer Entry", "Exec", nullptr));
      if (tryExec) {
        entry.program = tryExec.get();
      } else if (exec) {
        int count = 0;
        char** words = nullptr;
        // Exec is split by the shell's quoting rules, so a quoted program path with spaces in it
        // stays one word. "plyx-thumbnail -s %s %i %o" gives "plyx-thumbnail".
        if (g_shell_parse_argv(exec.get(), &count, &words, nullptr) && count > 0) entry.program = words[0];
        // After a failed parse words is still null, which g_strfreev accepts.
        g_strfreev(words);
      }
      entries.push_back(entry);
    }
  }
  return entries;
}

// Whether our program answers: it starts, and says its version.
bool Answers(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
  gint status = -1;
  // No flag asks GLib to search PATH, so program must be a path already, as CheckThumbnailers gets
  // it from g_find_program_in_path. The call waits until the program ends, and its standard output
  // is thrown away because the exit status is what counts.
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, nullptr, &status,
                    nullptr)) {
    return false;
  }
  // True for an exit status of 0. Another status, or an end by a signal, means that the program
  // does not answer; a library the loader cannot find shows up this way.
  return g_spawn_check_wait_status(status, nullptr) != FALSE;
}

void CheckThumbnailers(Report& report) {
  const std::vector<Entry> entries = ThumbnailerEntries();
  std::vector<std::string> folders;
  for (const std::string& folder : DataFolders()) folders.push_back(folder + "/thumbnailers");
  for (const auto& variant : kFormatVariants) {
    const std::string type = MimeType(variant.formatVersion);
    Finding finding{Level::kOk, "thumbnailer for " + type, {}, {}, {}, {}};
    // The first entry that names the type is the one judged; later entries for it are not looked
    // at, even if they run our program.
    const auto serving = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
      return std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), type) != entry.mimeTypes.end();
    });
    if (serving == entries.end()) {
      finding.level = Level::kFail;
      finding.result = "no entry";
      finding.why = "no .thumbnailer entry in " + Join(folders, ", ") + " names " + type +
                    ", so GNOME's thumbnail factory and tumbler make no thumbnail of such documents";
      finding.fix = "sudo apt install --reinstall plyx-thumbnailer";
      report.Add(finding);
      continue;
    }
    // Null when the name is not on PATH or not executable; an absolute path is checked as it
    // stands. An entry without a program is given null here too and so ends in the same case.
    const GText found(serving->program.empty() ? nullptr : g_find_program_in_path(serving->program.c_str()));
    const bool ours = fs::path(serving->program).filename() == "plyx-thumbnail";
    finding.result = serving->path + " runs " + (found ? found.get() : serving->program);
    // The order of the cases matters: first whether the program is there, then whether it has our
    // name, and Answers last. A program with another name is therefore reported without being run.
    if (!found) {
      finding.level = Level::kFail;
      finding.why = "the program the entry runs is not installed, or not runnable, so the entry is skipped";
      finding.fix = ours ? "sudo apt install --reinstall plyx-thumbnailer" : "remove " + serving->path;
    } else if (!ours) {
      finding.level = Level::kWarn;
      finding.why = "another program's entry names " + type + " first, and the desktops run the first they find";
      finding.fix = "remove " + serving->path + " or take " + type + " out of its MimeType";
    } else if (!Answers(found.get())) {
      finding.level = Level::kFail;
      finding.result += ", which does not start";
      finding.why = "the program fails before it makes anything (a library or a module of it is missing)";
      finding.fix = "sudo apt install --reinstall plyx-thumbnailer";
    }
    report.Add(finding);
  }
}

// --- the thumbnail cache -----------------------------------------------------

Repair Chmod(const std::string& path) {
  // The path is captured by value because the function is stored in a Finding and called later, by
  // Report::Add.
  return [path](std::string& done) {
    if (chmod(path.c_str(), 0700) != 0) {
      done = "cannot change the permissions of " + path + ": " + std::strerror(errno);
      return false;
    }
    done = "made " + path + " 0700";
    return true;
  };
}

void CheckCacheFolders(Report& report) {
  const fs::path root = cache::Root();
  if (root.empty()) {
    report.Add({Level::kFail,
                "thumbnail cache",
                "none",
                "neither XDG_CACHE_HOME nor HOME is an absolute path, so no program can store a thumbnail",
                "set HOME to your home folder",
                {}});
    return;
  }
  // The root is put before the folders in it, so a problem with the root is reported ahead of
  // those that may follow from it.
  std::vector<fs::path> folders = {root};
  for (const auto& flavor : cache::kFlavors) folders.push_back(root / flavor.name);
  folders.push_back(root / "fail");
  for (const fs::path& folder : folders) {
    const std::string path = folder.string();
    struct stat info {};
    // lstat looks at the name itself and does not follow a symbolic link, so a link is handled as
    // not being a folder.
    if (lstat(path.c_str(), &info) != 0) {
      // A flavor's folder or the fail folder may well be missing until something is stored in it,
      // so the root alone gets a line when absent.
      if (folder == root)
        report.Add({Level::kOk, "cache folder " + path, "absent (made when first needed)", {}, {}, {}});
      continue;
    }
    Finding finding{Level::kOk, "cache folder " + path, Octal(info.st_mode), {}, {}, {}};
    // Ownership is tested before the permissions, because chmod is for the owner to do: the two
    // cases below that offer a repair are reached with folders of the user's own. Another user's
    // folder gets just the command to run.
    if (!S_ISDIR(info.st_mode)) {
      finding.level = Level::kFail;
      finding.result = "not a folder";
      finding.why = "no thumbnail can be stored in it";
      finding.fix = "rm " + path;
    } else if (info.st_uid != geteuid()) {
      finding.level = Level::kFail;
      finding.result += ", owned by user " + std::to_string(info.st_uid);
      finding.why =
          "it belongs to another user (made by a program run with sudo?), so your programs cannot store "
          "thumbnails in it";
      finding.fix = "sudo chown -R " + std::to_string(geteuid()) + ": " + path;
    } else if ((info.st_mode & 0700) != 0700) {
      // A folder with 0500 ends here, since its owner cannot write. One with 0755 passes this test
      // and becomes a warning in the next case, and 0700 passes both.
      finding.level = Level::kFail;
      finding.why = "you cannot read or write it yourself, so no thumbnail is stored or found";
      finding.fix = "chmod 700 " + path;
      finding.repair = Chmod(path);
    } else if ((info.st_mode & 077) != 0) {
      finding.level = Level::kWarn;
      finding.why =
          "other users can see which of your files have thumbnails; the Thumbnail Managing Standard "
          "asks for 0700";
      finding.fix = "chmod 700 " + path;
      finding.repair = Chmod(path);
    }
    report.Add(finding);
  }
}

// --- GNOME Files ---------------------------------------------------------------

constexpr char kNautilus[] = "org.gnome.nautilus.preferences";

void CheckGnomeFiles(Report& report) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Looked up before use because g_settings_new ends the program when a schema is not installed,
  // and reading a key the schema lacks does the same; the tests with g_settings_schema_has_key
  // below guard against the latter.
  GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, kNautilus, TRUE) : nullptr;
  if (schema == nullptr) {
    report.Add({Level::kOk, "GNOME Files' settings", "not installed", {}, {}, {}});
    return;
  }
  const GRef<GSettings> preferences(g_settings_new_full(schema, nullptr, nullptr));
  std::vector<std::string> found;
  Finding finding{Level::kOk, "GNOME Files' settings", {}, {}, {}, {}};
  if (g_settings_schema_has_key(schema, "show-image-thumbnails")) {
    const GText show(g_settings_get_string(preferences.get(), "show-image-thumbnails"));
    const std::string value = show ? show.get() : "";
    found.push_back("show-image-thumbnails '" + value + "'");
    // Kept for CheckFile, since this value is a problem just for documents on a remote file system
    // and is no finding here.
    settings.gnomeLocalOnly = value == "local-only";
    if (value == "never") {
      finding.level = Level::kFail;
      finding.why = "GNOME Files is set to show no thumbnails at all";
      finding.fix = std::string("gsettings set ") + kNautilus + " show-image-thumbnails 'local-only'";
    }
  }
  if (g_settings_schema_has_key(schema, "thumbnail-limit")) {
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "thumbnail-limit");
    // g_settings_get_uint64 demands a key of exactly this type. With another type the limit stays
    // 0, which CheckFile takes as none known.
    if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_UINT64)) {
      settings.gnomeLimitMiB = g_settings_get_uint64(preferences.get(), "thumbnail-limit");
      found.push_back("thumbnail-limit " + std::to_string(settings.gnomeLimitMiB) + " MB");
    }
    g_settings_schema_key_unref(key);
  }
  // Gives back the reference that the lookup returned. The settings object holds its own, so
  // preferences can be released after this, at the end of the function.
  g_settings_schema_unref(schema);
  finding.result = found.empty() ? "none that limit thumbnails" : Join(found, ", ");
  report.Add(finding);
}

// --- tumbler ---------------------------------------------------------------------

void CheckTumbler(Report& report) {
  // The user's file is listed before the system's, and the first one that exists is used alone:
  // values from the others are not merged in.
  std::vector<std::string> candidates = {Folder(g_get_user_config_dir()) + "/tumbler/tumbler.rc"};
  for (const char* const* dir = g_get_system_config_dirs(); *dir != nullptr; ++dir) {
    candidates.push_back(Folder(*dir) + "/tumbler/tumbler.rc");
  }
  const auto config = std::find_if(candidates.begin(), candidates.end(), Exists);
  if (config == candidates.end()) {
    report.Add({Level::kOk, "tumbler's settings", "not installed", {}, {}, {}});
    return;
  }
  // Set before the file is parsed. If the parse fails, the size limit stays 0 and the locations
  // stay empty, so CheckFile still finds nothing to hold against a document.
  settings.tumbler = true;
  settings.tumblerConfig = *config;
  const KeyFile file(g_key_file_new());
  Finding finding{Level::kOk, "tumbler's settings", *config, {}, {}, {}};
  if (!g_key_file_load_from_file(file.get(), config->c_str(), G_KEY_FILE_NONE, nullptr)) {
    finding.result += " cannot be read";
    report.Add(finding);
    return;
  }
  constexpr char kGroup[] = "DesktopThumbnailer";  // the plugin that runs .thumbnailer entries
  if (g_key_file_get_boolean(file.get(), kGroup, "Disabled", nullptr)) {
    finding.level = Level::kFail;
    finding.result += ": [DesktopThumbnailer] Disabled=true";
    finding.why = "tumbler runs no .thumbnailer entry, so Thunar makes no thumbnail of PLYX documents";
    finding.fix = "set Disabled=false in [DesktopThumbnailer] of ~/.config/tumbler/tumbler.rc";
  }
  // A missing key reads as 0, which in Settings means no limit, just as a missing Disabled reads
  // as false above. Neither needs an error check.
  settings.tumblerMaxBytes = g_key_file_get_uint64(file.get(), kGroup, "MaxFileSize", nullptr);
  const Strv locations(g_key_file_get_string_list(file.get(), kGroup, "Locations", nullptr, nullptr));
  for (char** at = locations.get(); at != nullptr && *at != nullptr; ++at) {
    // Empty items are dropped, so a list without a real folder in it leaves tumblerLocations empty
    // and CheckFile skips its test of the place.
    if (**at != '\0') settings.tumblerLocations.emplace_back(*at);
  }
  report.Add(finding);
}

// --- KDE ---------------------------------------------------------------------------

// The folders Qt of a major version looks for plugins in.
std::vector<std::string> QtPluginFolders(const std::string& qt) {
  // The folders of QT_PLUGIN_PATH go before the system's, so FindPlugin prefers a plugin found
  // there. The variable is split at colons, and empty parts are skipped because they would turn
  // into paths below "/".
  std::vector<std::string> folders;
  if (const char* extra = std::getenv("QT_PLUGIN_PATH"); extra != nullptr) {
    const Strv parts(g_strsplit(extra, ":", -1));
    for (char** part = parts.get(); *part != nullptr; ++part) {
      if (**part != '\0') folders.emplace_back(*part);
    }
  }
  folders.push_back(System("/usr/lib/" PLYX_LIBRARY_ARCHITECTURE "/" + qt + "/plugins"));
  return folders;
}

// The name is a path below a plugin folder, such as "kf5/kio/thumbnail.so". The first folder that
// has it wins, and an empty result means that none does.
std::string FindPlugin(const std::string& qt, const std::string& name) {
  for (const std::string& folder : QtPluginFolders(qt)) {
    std::string path = folder;
    path.append("/").append(name);
    if (Exists(path)) return path;
  }
  return {};
}

// The [PreviewSettings] Plugins line of kdeglobals: its index in lines, or
// -1 when there is none.
long PreviewPluginsLine(const std::vector<std::string>& lines) {
  // Follows the group headers from line to line. A line that begins with "[" ends the group before
  // it, so a Plugins key of another group is not mistaken for this one.
  bool inGroup = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '[') {
      inGroup = line == "[PreviewSettings]";
    } else if (inGroup && line.rfind("Plugins=", 0) == 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// The file is read again when the repair runs and not taken from what CheckKde read. With both
// Frameworks versions installed, the second repair then adds to the list the first one has just
// written and does not undo it.
Repair AddPreviewPlugin(const std::string& config, const std::string& plugin) {
  return [config, plugin](std::string& done) {
    std::vector<std::string> lines;
    const long at = ReadLines(config, lines) ? PreviewPluginsLine(lines) : -1;
    if (at < 0) {
      done = "cannot read the preview plugins of " + config;
      return false;
    }
    std::string& line = lines[static_cast<std::size_t>(at)];
    // "Plugins=" becomes "Plugins=plyx", and "Plugins=a,b" becomes "Plugins=a,b,plyx". Without the
    // test an empty list would start with a comma. The line cannot be empty here, since
    // PreviewPluginsLine matched its beginning.
    line += (line.back() == '=' ? "" : ",") + plugin;
    std::string text;
    for (const std::string& each : lines) text += each + "\n";
    struct stat info {};
    // ReplaceFile is given the mode the file has now, so that the change does not alter who may
    // read it; 0600 is the narrow choice when the mode cannot be read.
    const mode_t mode = stat(config.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0600;
    std::string error;
    if (!ReplaceFile(std::vector<std::uint8_t>(text.begin(), text.end()), config, mode, error)) {
      done = "cannot write " + config + ": " + error;
      return false;
    }
    done = "added " + plugin + " to [PreviewSettings] Plugins in " + config + " (restart Dolphin)";
    return true;
  };
}

void CheckKde(Report& report) {
  struct Frameworks {
    const char* name;
    const char* qt;
    const char* worker;
    const char* plugin;  // the plugin's file, or nullptr: the .thumbnailer entry serves
    const char* id;      // its name in the saved preview settings
    const char* label;   // its name in Dolphin's settings
  };
  static constexpr Frameworks kFrameworks[] = {
      {"Frameworks 5", "qt5", "kf5/kio/thumbnail.so", "kf5/thumbcreator/plyxthumbnail.so", "plyxthumbnail",
       "PLYX documents"},
      {"Frameworks 6", "qt6", "kf6/kio/thumbnail.so", nullptr, "plyx", "plyx"},
  };
  const std::string config = Folder(g_get_user_config_dir()) + "/kdeglobals";
  std::vector<std::string> lines;
  // The value -1 covers both a kdeglobals that cannot be read and one without a saved list. Either
  // way no list switches plugins off, and the check below is ok.
  const long pluginsLine = ReadLines(config, lines) ? PreviewPluginsLine(lines) : -1;
  bool any = false;
  for (const Frameworks& kf : kFrameworks) {
    // The thumbnail worker shows whether this Frameworks version is in use. Without it both lines
    // of that version are left out, so a desktop without KDE gets no fails for missing plugins.
    if (FindPlugin(kf.qt, kf.worker).empty()) continue;
    any = true;
    Finding finding{Level::kOk, std::string("KDE preview plugin (") + kf.name + ")", {}, {}, {}, {}};
    if (kf.plugin != nullptr) {
      const std::string plugin = FindPlugin(kf.qt, kf.plugin);
      finding.result = plugin.empty() ? "not installed" : plugin;
      if (plugin.empty()) {
        finding.level = Level::kFail;
        finding.why = std::string("KDE ") + kf.name +
                      " reads no .thumbnailer entries, only its own plugins, and the "
                      "PLYX one is not installed";
        finding.fix = "sudo apt install plyx-thumbnailer-kde";
      }
    } else {
      finding.result = std::string("the .thumbnailer entry, as the plugin '") + kf.id + "'";
    }
    report.Add(finding);

    Finding saved{Level::kOk, std::string("KDE saved preview plugins (") + kf.name + ")", {}, {}, {}, {}};
    if (pluginsLine < 0) {
      saved.result = "none saved (new plugins are on)";
    } else {
      const std::string list = lines[static_cast<std::size_t>(pluginsLine)].substr(std::strlen("Plugins="));
      const Strv names(g_strsplit(list.c_str(), ",", -1));
      bool listed = false;
      // Whole names are compared: "plyxthumbnail" in the list must not make "plyx" count as on,
      // which a search for the text within the line would do.
      for (char** name = names.get(); *name != nullptr; ++name) listed = listed || kf.id == std::string(*name);
      saved.result = std::string(kf.id) + (listed ? " is on" : " is off") + " in " + config;
      if (!listed) {
        saved.level = Level::kFail;
        saved.why =
            "Dolphin previews only the plugins of the list you saved, which was saved before the PLYX "
            "plugin was there";
        saved.fix = std::string("in Dolphin: Settings, Configure Dolphin, Interface, Previews: tick \"") + kf.label +
                    "\", then restart Dolphin";
        saved.repair = AddPreviewPlugin(config, kf.id);
      }
    }
    report.Add(saved);
  }
  if (!any) report.Add({Level::kOk, "KDE's thumbnail worker", "not installed", {}, {}, {}});
}

// --- documents ---------------------------------------------------------------------

Repair Remove(const std::string& path) {
  return [path](std::string& done) {
    std::error_code status;
    // When the file is already gone, remove returns false but sets no error. That counts as done,
    // because the record no longer stands in the way.
    if (!fs::remove(path, status) && status) {
      done = "cannot remove " + path + ": " + status.message();
      return false;
    }
    done = "removed " + path;
    return true;
  };
}

// What one program's failure record for the document says.
void CheckFailureRecords(Report& report, const cache::Document& document, const Made& made, const std::string& name) {
  const fs::path root = cache::Root();
  std::error_code status;
  std::vector<fs::path> programs;
  for (fs::directory_iterator walk(root / "fail", status), end; !status && walk != end; walk.increment(status)) {
    programs.push_back(walk->path().filename());
  }
  // Sorted so that the report lists the programs in the same order on each run.
  std::sort(programs.begin(), programs.end());
  for (const fs::path& program : programs) {
    // The path of a record depends on the URI, and a document may have two spellings of it, so
    // each program's folder is searched for both.
    for (const std::string& uri : document.uris) {
      const fs::path entry = cache::EntryPath(root, fs::path("fail") / program, uri);
      if (!fs::exists(entry, status)) continue;
      Finding finding{Level::kOk, "failure record of " + program.string() + " for " + name, {}, {}, {}, {}};
      // An outdated record holds nothing back, and a current one is right when the document has no
      // thumbnail. The fail is left for a current record of a document that CheckThumbnail did get
      // a picture from: there the record is what keeps the icon, and removing it is the repair.
      if (!cache::IsCurrent(entry, uri, document)) {
        finding.result = "outdated (it tries again)";
      } else if (!made.preview) {
        finding.result = "current, and the document has no thumbnail";
      } else {
        finding.level = Level::kFail;
        finding.result = "current, although the document has a thumbnail now";
        finding.why = program.string() +
                      " does not try a document again while its failure record is current, "
                      "that is until the document changes (it was written before the "
                      "thumbnailer was installed, or by an older one)";
        finding.fix = "rm " + entry.string();
        finding.repair = Remove(entry.string());
      }
      report.Add(finding);
    }
  }
}

// Reports the states without judging them: the finding is ok even when entries are stale or
// absent, so these lines do not change the exit status.
void CheckEntries(Report& report, const cache::Document& document, const std::string& name) {
  const fs::path root = cache::Root();
  for (std::size_t u = 0; u < document.uris.size(); ++u) {
    const std::string& uri = document.uris[u];
    std::vector<std::string> states;
    for (const auto& flavor : cache::kFlavors) {
      const fs::path entry = cache::EntryPath(root, flavor.name, uri);
      std::error_code status;
      // Existence is tested first, so IsCurrent is asked just about an entry that is there.
      const char* state = !fs::exists(entry, status)               ? "absent"
                          : cache::IsCurrent(entry, uri, document) ? "valid"
                                                                   : "stale";
      states.push_back(std::string(flavor.name) + " " + state);
    }
    // The order of document.uris carries meaning here: the first is GLib's spelling and a second
    // one is KIO's. With a single URI no label is needed.
    const std::string whose = document.uris.size() == 1 ? "" : u == 0 ? " (GLib's name)" : " (KIO's name)";
    std::string subject = "cache entries of ";
    subject.append(name).append(whose);
    report.Add({Level::kOk, subject, Join(states, ", "), {}, {}, {}});
  }
}

}  // namespace

std::string ModuleVersion(const std::string& path) {
  // A module carries its Expat's version text where Expat is built into it;
  // otherwise it uses the system's.
  const std::string bytes = ReadModule(path);
  if (const std::string built = ExpatBuiltInto(bytes); !built.empty()) return "expat " + built;
  // The library's name in the bytes is taken as the sign that the module links to it. The version
  // then comes from the library the loader finds now, so it can change with a system update while
  // the module stays the same.
  if (bytes.find("libexpat.so.1") != std::string::npos) {
    if (void* expat = dlopen("libexpat.so.1", RTLD_LAZY | RTLD_LOCAL); expat != nullptr) {
      using Version = const char* (*)();
      auto version = reinterpret_cast<Version>(dlsym(expat, "XML_ExpatVersion"));
      // Copied into a string before dlclose, because the text lies in the library's memory and may
      // vanish when it is unloaded.
      std::string text = version != nullptr ? version() : "";
      dlclose(expat);
      if (text.rfind("expat_", 0) == 0) return "system expat " + text.substr(6);
    }
  }
  return "expat unknown";
}

void CheckSystem(Report& report, const Request&) {
  // Clears what an earlier run stored. The checks below set a field just when they find its
  // setting, so an old value would otherwise stay.
  settings = {};
  CheckMimeTypes(report);
  CheckThumbnailers(report);
  CheckCacheFolders(report);
  CheckGnomeFiles(report);
  CheckTumbler(report);
  CheckKde(report);
}

void CheckFile(Report& report, const Request&, const std::string& file, const Made& made) {
  cache::Document document;
  InputFile input;
  std::string error;
  // The path, size and URIs that Describe fills in are used by the checks below. Without them
  // there is nothing to follow, so the file gets this one line and the report moves on.
  if (!cache::Describe(PathFromUtf8(file), document, input, error)) {
    report.Add({Level::kFail,
                file,
                error,
                "a file manager shows nothing of a file it cannot read",
                "check the name, and that you may read the file",
                {}});
    return;
  }
  const std::string& name = file;
  // Its MIME type as the file managers learn it.
  const unsigned version = FormatVersionOf(file);
  const GRef<GFile> gfile(g_file_new_for_path(document.path.c_str()));
  const GRef<GFileInfo> info(
      g_file_query_info(gfile.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  Finding mime{Level::kOk, "MIME type of " + name, type != nullptr ? type : "none", {}, {}, {}};
  // Version 0 means that the name has no known extension. It is handled before the comparison
  // because there is no version to build the expected type from.
  if (version == 0) {
    mime.level = Level::kFail;
    mime.why = "PLYX documents are known by their extension, .plyx3 to .plyx6, and this name has none of them";
    mime.fix = "name the document with its format version's extension";
  } else if (mime.result != MimeType(version)) {
    mime.level = Level::kFail;
    mime.why = "file managers look for a thumbnailer by the MIME type, and GIO gives this one";
    mime.fix = "sudo apt install --reinstall plyx-thumbnailer";
  }
  report.Add(mime);

  // The file managers' own limits.
  const GRef<GFileInfo> where(
      g_file_query_filesystem_info(gfile.get(), G_FILE_ATTRIBUTE_FILESYSTEM_REMOTE, nullptr, nullptr));
  // If GIO cannot tell about the file system, the document counts as local and no finding is made
  // from a guess.
  const bool remote = where && g_file_info_get_attribute_boolean(where.get(), G_FILE_ATTRIBUTE_FILESYSTEM_REMOTE);
  if (remote && settings.gnomeLocalOnly) {
    report.Add({Level::kFail,
                "GNOME Files and " + name,
                "on a remote file system",
                "GNOME Files is set to preview only files on this machine (show-image-thumbnails 'local-only')",
                std::string("gsettings set ") + kNautilus + " show-image-thumbnails 'always'",
                {}});
  }
  // The limit is shifted from units of 1048576 bytes to bytes: 50 becomes 52428800. A document of
  // 60000000 bytes is over it, and the suggested limit is 57 + 1 = 58, since the shift back rounds
  // down and the bare 57 would still be too small.
  if (settings.gnomeLimitMiB != 0 && document.size > (settings.gnomeLimitMiB << 20)) {
    report.Add(
        {Level::kFail,
         "GNOME Files and " + name,
         std::to_string(document.size) + " bytes",
         "GNOME Files makes no thumbnail of a file larger than its thumbnail-limit of " +
             std::to_string(settings.gnomeLimitMiB) + " MB",
         std::string("gsettings set ") + kNautilus + " thumbnail-limit " + std::to_string((document.size >> 20) + 1),
         {}});
  }
  // This limit is in bytes already, so it is compared without a shift, and the document's exact
  // size is enough as the new value.
  if (settings.tumbler && settings.tumblerMaxBytes != 0 && document.size > settings.tumblerMaxBytes) {
    report.Add({Level::kFail,
                "tumbler and " + name,
                std::to_string(document.size) + " bytes",
                "tumbler makes no thumbnail of a file larger than MaxFileSize in " + settings.tumblerConfig,
                "set MaxFileSize=" + std::to_string(document.size) +
                    " in [DesktopThumbnailer] of ~/.config/tumbler/tumbler.rc",
                {}});
  }
  if (settings.tumbler && !settings.tumblerLocations.empty()) {
    const bool inside = std::any_of(settings.tumblerLocations.begin(), settings.tumblerLocations.end(),
                                    [&](const std::string& location) {
                                      // Compared as text, without touching the disk. For the
                                      // location /home/a/Docs, /home/a/Docs/x.plyx3 gives
                                      // "x.plyx3" and is inside, while /home/a/y.plyx3 gives
                                      // "../y.plyx3" and is outside. The result is empty when one
                                      // path is absolute and the other relative, and that counts
                                      // as outside too.
                                      const fs::path relative = document.path.lexically_relative(location);
                                      return !relative.empty() && *relative.begin() != "..";
                                    });
    if (!inside) {
      report.Add({Level::kFail,
                  "tumbler and " + name,
                  "outside its Locations",
                  "tumbler runs .thumbnailer entries only for files below the Locations in " + settings.tumblerConfig,
                  "add the folder to Locations in [DesktopThumbnailer] of ~/.config/tumbler/tumbler.rc",
                  {}});
    }
  }
  CheckEntries(report, document, name);
  CheckFailureRecords(report, document, made, name);
}

// As the thumbnailer entry runs this program: in a child within the
// limits, at the size a file manager asks for, into a folder of this
// process's own. The folder's name is random (mkdtemp): a name another
// user of the temporary folder could guess, and make first, would stop
// the check.
Finding CheckThumbnail(const Request& request, const std::string& file, Made& made) {
  const auto start = std::chrono::steady_clock::now();
  Finding finding{Level::kOk, "thumbnail of " + file, "made", {}, {}, {}};
  std::error_code status;
  std::string scratch = Utf8(fs::temp_directory_path(status) / "plyx-doctor-XXXXXX");
  // Stands until a child has run, so that a missing temporary folder takes the same way through
  // the code below as a child that failed.
  Result result{Outcome::kOutputError, "no temporary folder to make its thumbnail in"};
  // mkdtemp writes the name it chose over the X's in scratch, so it needs the writable buffer, and
  // the lines below use the finished name. The status test comes first: without a temporary folder
  // the template would be a relative path.
  if (!status && mkdtemp(scratch.data()) != nullptr) {
    std::vector<std::string> arguments = request.childArguments;
    // By the usual convention "--" ends the options, so a document whose name begins with a dash
    // is still taken as a file.
    arguments.insert(arguments.end(), {"-s", "256", "--", file, scratch + "/thumbnail.png"});
    result = InChild(arguments, file);
    // The outcome is all that is needed of the picture, so the folder goes as soon as the child
    // has ended. An error here does not change the finding.
    fs::remove_all(fs::path(scratch), status);
  }
  made = {result.outcome == Outcome::kMade, result.message};
  if (!made.preview) {
    // A warn and not a fail: Report::Finish looks at the failed count, so a document without a
    // preview does not by itself make the exit status 1.
    finding.level = Level::kWarn;
    finding.result = made.message;
    finding.why = "this program makes no thumbnail of it, so every desktop shows its icon";
    finding.fix = "save the document again, with its preview, in the program that made it";
  }
  // Added after both outcomes. The time covers the scratch folder and its removal as well as the
  // child.
  finding.result += ", " + Took(start);
  return finding;
}

}  // namespace plyx::tool::doctor
