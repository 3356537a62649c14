// A headless KIO preview client, as Dolphin asks for previews: a
// KIO::PreviewJob for one local file at 128 pixels. The plugins are the ones
// named on the command line; without any, those of [PreviewSettings] Plugins
// in the user's configuration (kdeglobals), or KIO's default list when there
// is none, as in Dolphin. KIO runs the thumbnail worker itself, so this needs
// no X server and no D-Bus (QT_QPA_PLATFORM=offscreen). The same source
// builds against KDE Frameworks 5 and 6.
// With --device-pixel-ratio, as Dolphin asks on a screen of that scale: the
// same 128 logical pixels, that many times over in device pixels.
// usage: kio_client [--device-pixel-ratio R] DOCUMENT OUTPUT.png [PLUGIN...]
// Exit status: 0 the preview was written, 1 KIO gave none, 2 usage or error.
#include <KConfigGroup>
#include <KFileItem>
#include <KIO/PreviewJob>
#include <KSharedConfig>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTextStream>
#include <QUrl>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments();
  QTextStream err(stderr);
  qreal devicePixelRatio = 1;
  if (args.size() > 2 && args[1] == QStringLiteral("--device-pixel-ratio")) {
    devicePixelRatio = args[2].toDouble();
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  if (args.size() < 3 || devicePixelRatio <= 0) {
    err << "usage: kio_client [--device-pixel-ratio R] DOCUMENT OUTPUT.png [PLUGIN...]\n";
    return 2;
  }
  const QString output = args[2];
  QStringList plugins = args.mid(3);
  if (plugins.isEmpty()) {
    const KConfigGroup settings(KSharedConfig::openConfig(), QStringLiteral("PreviewSettings"));
    plugins = settings.readEntry("Plugins", KIO::PreviewJob::defaultPlugins());
  }
  KFileItemList items{KFileItem(QUrl::fromLocalFile(args[1]))};
  KIO::PreviewJob* job = KIO::filePreview(items, QSize(128, 128), &plugins);
  job->setDevicePixelRatio(devicePixelRatio);
  // Neither signal means KIO never answered for the file: a fault, not "none".
  int status = 2;
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem&, const QPixmap& preview) {
    status = preview.toImage().save(output, "PNG") ? 0 : 2;
    if (status != 0) err << "cannot write " << output << "\n";
  });
  QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem& item) {
    status = 1;
    err << "no preview of " << item.url().toLocalFile() << "\n";
  });
  QObject::connect(job, &KJob::result, &app, [&](KJob* done) {
    if (done->error() != 0) err << "preview job: " << done->errorString() << "\n";
    app.quit();
  });
  app.exec();
  return status;
}
