// A headless KIO preview client, as Dolphin asks for previews: the plugins
// come from [PreviewSettings] Plugins in the user's configuration
// (kdeglobals), or KIO's default list when there is none; KIO runs the
// thumbnail worker itself. Needs no X server and no D-Bus
// (QT_QPA_PLATFORM=offscreen).
// usage: kio_client DOCUMENT OUTPUT.png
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
  const QStringList args = app.arguments();
  QTextStream err(stderr);
  if (args.size() != 3) {
    err << "usage: kio_client DOCUMENT OUTPUT.png\n";
    return 2;
  }
  const QString output = args[2];
  const KConfigGroup settings(KSharedConfig::openConfig(), "PreviewSettings");
  const QStringList plugins = settings.readEntry("Plugins", KIO::PreviewJob::defaultPlugins());
  KFileItemList items{KFileItem(QUrl::fromLocalFile(args[1]))};
  KIO::PreviewJob* job = KIO::filePreview(items, QSize(128, 128), &plugins);
  int status = 1;
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem&, const QPixmap& preview) {
    status = preview.toImage().save(output, "PNG") ? 0 : 2;
    if (status != 0) err << "cannot write " << output << "\n";
  });
  QObject::connect(job, &KIO::PreviewJob::failed,
                   [&](const KFileItem& item) { err << "no preview of " << item.url().toLocalFile() << "\n"; });
  QObject::connect(job, &KJob::result, &app, [&](KJob* done) {
    if (done->error() != 0) err << "preview job: " << done->errorString() << "\n";
    app.quit();
  });
  app.exec();
  return status;
}
