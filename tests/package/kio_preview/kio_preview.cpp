// Asks KDE's preview machinery for a thumbnail the way Dolphin does: a
// KIO::PreviewJob for one local file at 128 pixels, with only the named
// plugins enabled. KIO starts its thumbnail worker itself, so this runs
// headless (QT_QPA_PLATFORM=offscreen), without a session bus.
//
// usage: kio_preview FILE OUT.png PLUGIN...
// Exits 0 with the preview written to OUT.png; 1 when KIO reports that it
// made none (OUT.png is not written); 2 on any other fault.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: kio_preview FILE OUT.png PLUGIN...\n");
    return 2;
  }
  const QString out = args.at(2);
  QStringList plugins = args.mid(3);
  const KFileItemList items{KFileItem(QUrl::fromLocalFile(args.at(1)))};
  KIO::PreviewJob* job = KIO::filePreview(items, QSize(128, 128), &plugins);

  // Neither signal means KIO never answered for the file: a fault, not "none".
  int status = 2;
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem&, const QPixmap& preview) {
    status = preview.toImage().save(out, "PNG") ? 0 : 2;
    if (status != 0) std::fprintf(stderr, "kio_preview: cannot write %s\n", qPrintable(out));
  });
  QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem&) { status = 1; });
  QObject::connect(job, &KJob::result, [&](KJob* done) {
    if (done->error() != 0) std::fprintf(stderr, "kio_preview: %s\n", qPrintable(done->errorString()));
    QCoreApplication::exit(status);
  });
  return QGuiApplication::exec();
}
