// The KDE thumbnail plugin called as KIO's thumbnail worker calls it: loaded
// through its metadata, made by its factory, asked with a request per file.
// The handler's modules are registered in the test's own registry, where
// the plugin looks first, as plyx-thumbnail does.
#include <windows.h>

#include <gtest/gtest.h>

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/documents.h"
#include "support/live_dibs.h"
#include "support/modules.h"

namespace {

std::string Preview(const std::string& bytes) { return "<preview data='" + test::Base64(bytes) + "'/>"; }

class KdePluginTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const test::ModuleFile& file : test::BuiltModules()) {
      test::LoadedModule module(file.path);
      ASSERT_TRUE(module.ok()) << file.path;
      auto reg =
          reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(module.Export("DllRegisterServer")));
      ASSERT_EQ(reg(), S_OK) << file.path;
    }
  }

  void SetUp() override {
    auto made =
        KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(KPluginMetaData(QStringLiteral(PLYX_KDE_PLUGIN)));
    ASSERT_TRUE(made) << made.errorString.toStdString();
    creator_.reset(made.plugin);
    ASSERT_TRUE(folder_.isValid());
    dibs_ = test::LiveDibSections();
  }

  // Every bitmap the handler made went with its thumbnail, made or failed.
  void TearDown() override { EXPECT_EQ(test::LiveDibSections(), dibs_); }

  // As KIO's thumbnail worker asks: the size in device pixels, and the
  // screen's scale.
  KIO::ThumbnailResult Create(const QString& path, int size, const char* mimeType = "application/x-plyx6",
                              qreal scale = 1.0) {
    return creator_->create(
        KIO::ThumbnailRequest(QUrl::fromLocalFile(path), QSize(size, size), QString::fromLatin1(mimeType), scale, 0));
  }

  // A document written to the test's folder.
  QString Document(const std::string& name, const std::string& text) {
    const QString path = folder_.filePath(QString::fromStdString(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
  }

  std::unique_ptr<KIO::ThumbnailCreator> creator_;
  QTemporaryDir folder_;
  long dibs_ = 0;
};

// Every format version, at a size above the picture's: its pixels as the
// document stores them, alpha included.
TEST_F(KdePluginTest, GivesThePreviewAtItsOwnSize) {
  for (const char* version : {"3", "4", "5", "6"}) {
    SCOPED_TRACE(version);
    const QString samples = QStringLiteral(PLYX_SAMPLES_DIR "/");
    const KIO::ThumbnailResult result = Create(samples + "sample.plyx" + version, 256);
    ASSERT_TRUE(result.isValid());
    const QImage expected = QImage(samples + "preview-plyx" + version + ".png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(result.image().convertToFormat(QImage::Format_ARGB32), expected);
  }
}

TEST_F(KdePluginTest, ScalesToFitTheRequestKeepingAlpha) {
  const KIO::ThumbnailResult result = Create(QStringLiteral(PLYX_SAMPLES_DIR "/sample.plyx6"), 128);
  ASSERT_TRUE(result.isValid());
  const QImage image = result.image();
  EXPECT_EQ(image.size(), QSize(128, 96));  // 160 x 120
  EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  // The reference's most transparent pixel, and the scaled one's, at the
  // same place in the picture.
  const QImage reference(QStringLiteral(PLYX_SAMPLES_DIR "/preview-plyx6.png"));
  QPoint clearest;
  for (int y = 0; y < reference.height(); ++y) {
    for (int x = 0; x < reference.width(); ++x) {
      if (qAlpha(reference.pixel(x, y)) < qAlpha(reference.pixel(clearest))) clearest = QPoint(x, y);
    }
  }
  ASSERT_LT(qAlpha(reference.pixel(clearest)), 255);
  const QPoint scaled(clearest.x() * 128 / 160, clearest.y() * 96 / 120);
  EXPECT_LT(qAlpha(image.pixel(scaled)), 255);
}

TEST_F(KdePluginTest, NoThumbnailIsAFailedResult) {
  struct Row {
    const char* what;
    QString path;
    int size;
  };
  const Row rows[] = {
      {"a document without a preview", QStringLiteral(PLYX_SAMPLES_DIR "/no-preview.plyx6"), 128},
      {"no such file", folder_.filePath(QStringLiteral("missing.plyx6")), 128},
      {"an empty file", Document("empty.plyx6", ""), 128},
      {"no size", QStringLiteral(PLYX_SAMPLES_DIR "/sample.plyx6"), 0},
      {"not a PLYX file name", Document("sample.txt", "<d>" + Preview(test::ReadTestFile("images/alpha.png")) + "</d>"),
       128},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(Create(row.path, row.size).isValid());
  }
}

// The documents of the handler's hostile tests, as files: each gives no
// thumbnail, or one within the size asked for, and the worker goes on.
TEST_F(KdePluginTest, HostileDocuments) {
  std::string laughs = "<!DOCTYPE d [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><d>&l9;" + Preview(test::ReadTestFile("images/alpha.png")) + "</d>";
  std::vector<QString> paths = {
      Document("laughs.plyx6", laughs),
      Document("amplification.plyx6",
               test::AllocationAmplification() + Preview(test::ReadTestFile("images/alpha.png")) + "</d>"),
      Document("bad-base64.plyx6", "<d><preview data='%%%%!*'/></d>"),
      QStringLiteral(PLYX_TEST_DATA_DIR "/documents/tiff-33032x1028-no-photometric-one-strip-offset-1.plyx6"),
      QStringLiteral(PLYX_TEST_DATA_DIR "/documents/tiff-33032x1028-no-photometric-one-strip-offset-2.plyx6"),
  };
  for (const char* image : {"truncated.png", "badcrc.png", "bomb.png", "bomb-16k.png", "zero.png", "broken-lzw.gif",
                            "strips-outside.tif", "strip-cut.tif", "tile-short.tif", "deflate-cut.tif"}) {
    paths.push_back(Document(std::string(image) + ".plyx6",
                             "<d>" + Preview(test::ReadTestFile(std::string("images/") + image)) + "</d>"));
  }
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const KIO::ThumbnailResult result = Create(path, 128);
    if (result.isValid()) {
      EXPECT_LE(result.image().width(), 128);
      EXPECT_LE(result.image().height(), 128);
    }
  }
  EXPECT_TRUE(Create(QStringLiteral(PLYX_SAMPLES_DIR "/sample.plyx6"), 128).isValid());
}

// A screen of twice the scale asks for twice the pixels (KIO's worker
// multiplies the size), and the picture is marked for that scale.
TEST_F(KdePluginTest, AScreenOfTwiceTheScaleGetsTwiceThePixels) {
  const QString sample = QStringLiteral(PLYX_SAMPLES_DIR "/sample.plyx6");  // 160 x 120
  struct Row {
    int logical;
    qreal scale;
    QSize pixels;
  };
  const Row rows[] = {
      {64, 1, {64, 48}}, {64, 2, {128, 96}}, {128, 1, {128, 96}}, {128, 2, {160, 120}}, {40, 3, {120, 90}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.logical) + " at " + std::to_string(row.scale));
    const int device = static_cast<int>(row.logical * row.scale);
    const KIO::ThumbnailResult result = Create(sample, device, "application/x-plyx6", row.scale);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.image().size(), row.pixels);
    EXPECT_EQ(result.image().devicePixelRatio(), row.scale);
    // The same pixels as for a screen of scale 1 asking for as many.
    const KIO::ThumbnailResult plain = Create(sample, device);
    EXPECT_TRUE(result.image().convertToFormat(QImage::Format_ARGB32) ==
                plain.image().convertToFormat(QImage::Format_ARGB32));
  }
}

// KIO drops what it cached from a plugin whose metadata named an older
// ThumbnailerVersion. So the version changes with the pictures: the digest
// of the pictures is recorded for each version, and a change to them fails
// here until the version is raised.
TEST_F(KdePluginTest, TheThumbnailerVersionChangesWithThePictures) {
  const QString version = KPluginMetaData(QStringLiteral(PLYX_KDE_PLUGIN)).value(QStringLiteral("ThumbnailerVersion"));
  ASSERT_FALSE(version.isEmpty());
  QCryptographicHash pictures(QCryptographicHash::Sha256);
  for (const char* document : {"sample.plyx3", "sample.plyx4", "sample.plyx5", "sample.plyx6"}) {
    for (const int size : {7, 64, 100, 128, 256}) {
      for (const qreal scale : {1.0, 2.0}) {
        const KIO::ThumbnailResult result = Create(QStringLiteral(PLYX_SAMPLES_DIR "/") + document,
                                                   static_cast<int>(size * scale), "application/x-plyx6", scale);
        ASSERT_TRUE(result.isValid()) << document << " " << size;
        const QImage image = result.image();
        pictures.addData(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) + ' ' +
                         QByteArray::number(static_cast<int>(image.format())) + '\n');
        for (int y = 0; y < image.height(); ++y) {
          pictures.addData(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
        }
      }
    }
  }
  const std::string digest = pictures.result().toHex().toStdString();
  std::ifstream recorded(PLYX_TEST_DATA_DIR "/kde-plugin-pictures.txt");
  std::map<std::string, std::string> digests;
  for (std::string line; std::getline(recorded, line);) {
    std::istringstream fields(line);
    std::string recordedVersion, recordedDigest;
    if (line.empty() || line[0] == '#' || !(fields >> recordedVersion >> recordedDigest)) continue;
    digests[recordedVersion] = recordedDigest;
  }
  EXPECT_EQ(digests[version.toStdString()], digest)
      << "the plugin's pictures are not those of ThumbnailerVersion " << version.toStdString()
      << ": raise it in programs/kde/plyxthumbnail.json and record the new version and " << digest
      << " in tests/data/kde-plugin-pictures.txt";
}

}  // namespace
