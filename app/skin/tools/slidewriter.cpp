// Writes the lock screen's slides at build time: three JPEG pictures drawn by the skin painter, named so that
// the show runs them in order.

#include "app/skin/LockSlides.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: qk_slidewriter <folder>\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        err << "qk_slidewriter: cannot make " << folder.path() << "\n";
        return 1;
    }
    const QSize size(1920, 1080);
    for (int i = 0; i < qk::skin::kLockSlideCount; ++i) {
        const QString path = folder.filePath(QStringLiteral("PCLock%1.jpg").arg(i + 1));
        const QImage picture = qk::skin::lockSlide(i, size).toImage().convertToFormat(QImage::Format_RGB32);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "JPG", 88) || !file.commit() ||
            QImageReader(path).read().isNull()) {
            err << "qk_slidewriter: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
