// The KDE Frameworks 5 thumbnail plugin: KIO's thumbnail worker loads it and
// asks it for the preview of each PLYX document. The thumbnail is made in
// this process by the handler's own module, found as plyx-thumbnail finds
// it (registered, or else installed in the package's private folder).
#include <windows.h>

#include <objbase.h>

#include <dlfcn.h>

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>

#include "image.h"
#include "thumbnailer.h"

namespace {

namespace fs = std::filesystem;

// The package's private module folder, seen from the folder this plugin is
// installed in (PLYX_PLUGIN_TO_MODULES, set by the build).
std::vector<fs::path> PluginModuleFolders() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&PluginModuleFolders), &self) == 0 || self.dli_fname == nullptr) return {};
  return {fs::path(self.dli_fname).parent_path() / PLYX_PLUGIN_TO_MODULES};
}

// COM for the length of one thumbnail on the worker's thread, balanced
// whether or not the worker's thread had it already.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_;
};

// The thumbnail of one file as a QImage that owns its pixels: the handler's
// picture, or a copy scaled to fit a size x size square (ScaleToFit, as the
// tool scales: premultiplied, and so it stays). A null image when there is
// none.
QImage MakeImage(plyx::tool::Handlers& handlers, const std::string& path, std::uint32_t size) {
  const ComScope com;
  plyx::tool::Thumbnail thumbnail;
  if (plyx::tool::ReadThumbnail(handlers, path, size, thumbnail).outcome != plyx::tool::Outcome::kMade) return {};
  const plyx::tool::PixelView& pixels = thumbnail.pixels;
  plyx::tool::Image scaled;
  std::string error;
  if (!plyx::tool::ScaleToFit(pixels, size, plyx::tool::Alpha::kStraight, scaled, error)) return {};
  // The BGRA bytes in memory are Qt's 32-bit formats on this byte order;
  // the image gets a copy of its own (the bitmap goes with this function).
  if (scaled.width == 0) {
    return QImage(pixels.bgra, static_cast<int>(pixels.width), static_cast<int>(pixels.height),
                  static_cast<int>(pixels.stride), thumbnail.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32)
        .copy();
  }
  return QImage(scaled.bgra.data(), static_cast<int>(scaled.width), static_cast<int>(scaled.height),
                static_cast<int>(scaled.width * 4),
                thumbnail.hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
      .copy();
}

}  // namespace

class PlyxThumbnailCreator : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  PlyxThumbnailCreator(QObject* parent, const QVariantList& args)
      : KIO::ThumbnailCreator(parent, args), handlers_({}, PluginModuleFolders()) {}

  // A document the handler cannot read, or any failure on the way (memory
  // included), is a failed thumbnail: nothing is thrown into the worker.
  // The size asked for is in device pixels (a screen of twice the scale
  // asks for twice as many), and the picture says which scale it is for.
  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    try {
      const QString local = request.url().toLocalFile();
      const QSize wanted = request.targetSize();
      const qreal scale = request.devicePixelRatio();
      if (local.isEmpty() || wanted.width() <= 0 || wanted.height() <= 0 || !(scale > 0)) {
        return KIO::ThumbnailResult::fail();
      }
      const auto size = static_cast<std::uint32_t>(std::min(wanted.width(), wanted.height()));
      QImage image = MakeImage(handlers_, QFile::encodeName(local).toStdString(), size);
      if (image.isNull()) return KIO::ThumbnailResult::fail();
      image.setDevicePixelRatio(scale);
      return KIO::ThumbnailResult::pass(image);
    } catch (...) {
      return KIO::ThumbnailResult::fail();
    }
  }

 private:
  plyx::tool::Handlers handlers_;  // the modules stay loaded for the worker's next files
};

K_PLUGIN_CLASS_WITH_JSON(PlyxThumbnailCreator, "plyxthumbnail.json")

#include "plyx_thumbnail_creator.moc"
