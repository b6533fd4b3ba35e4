// Writes the program's icon file at build time: one ICO holding the icon at every size the skin draws it, each
// picture stored as PNG, which ICO readers have accepted for a long time and which keeps the 256-pixel picture small.
// Qt's own ICO writer stores a single picture per file, which would leave the title bars and the tray to scale one.

#include "app/skin/SkinPainter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QSaveFile>
#include <QTextStream>
#include <functional>

namespace {

struct Picture {
    int side;
    QByteArray png;
};

void putLe16(QByteArray& out, quint16 value) {
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

void putLe32(QByteArray& out, quint32 value) {
    putLe16(out, quint16(value & 0xffff));
    putLe16(out, quint16(value >> 16));
}

QByteArray pngOf(const QPixmap& pixmap) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    return pixmap.toImage().save(&buffer, "PNG") ? data : QByteArray();
}

QByteArray icoFile(const QList<Picture>& pictures) {
    constexpr int headerSize = 6;
    constexpr int entrySize = 16;
    QByteArray out;
    putLe16(out, 0); // reserved
    putLe16(out, 1); // type: icon
    putLe16(out, quint16(pictures.size()));
    quint32 offset = headerSize + entrySize * pictures.size();
    for (const Picture& picture : pictures) {
        // A side of 256 does not fit the byte; the format writes it as 0.
        const char side = char(picture.side >= 256 ? 0 : picture.side);
        out.append(side);
        out.append(side);
        out.append(char(0)); // no colour table
        out.append(char(0)); // reserved
        putLe16(out, 1);     // planes
        putLe16(out, 32);    // bits per pixel
        putLe32(out, quint32(picture.png.size()));
        putLe32(out, offset);
        offset += quint32(picture.png.size());
    }
    for (const Picture& picture : pictures)
        out.append(picture.png);
    return out;
}

// The file is only useful if the program's own image loader can read every picture back.
bool readsBack(const QString& path, int expected) {
    QImageReader reader(path, "ico");
    if (reader.imageCount() != expected)
        return false;
    for (int i = 0; i < expected; ++i) {
        if (!reader.jumpToImage(i) || reader.read().isNull())
            return false;
    }
    return true;
}

bool write(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2 && argc != 5) {
        err << "usage: qk_iconwriter <program.ico> [<computer.ico> <drives.ico> <documents.ico>]\n";
        return 2;
    }
    using qk::skin::SkinPainter;
    using qk::skin::TreePicture;
    struct Output {
        QString path;
        std::function<QPixmap(int)> draw;
        QList<int> sides;
    };
    QList<Output> outputs{{QString::fromLocal8Bit(argv[1]), [](int side) { return SkinPainter::instance().iconPixmap(side); },
                           SkinPainter::iconSides()}};
    if (argc == 5) {
        const TreePicture trees[] = {TreePicture::Computer, TreePicture::Drives, TreePicture::Documents};
        for (int i = 0; i < 3; ++i) {
            const TreePicture kind = trees[i];
            outputs.append({QString::fromLocal8Bit(argv[2 + i]),
                            [kind](int side) { return SkinPainter::instance().treePicture(kind, side); },
                            SkinPainter::treePictureSides()});
        }
    }
    for (const Output& output : outputs) {
        QList<Picture> pictures;
        for (const int side : output.sides) {
            const QByteArray png = pngOf(output.draw(side));
            if (png.isEmpty()) {
                err << "qk_iconwriter: cannot encode the " << side << " pixel picture\n";
                return 1;
            }
            pictures.append({side, png});
        }
        if (!write(output.path, icoFile(pictures))) {
            err << "qk_iconwriter: cannot write " << output.path << "\n";
            return 1;
        }
        if (!readsBack(output.path, int(pictures.size()))) {
            err << "qk_iconwriter: " << output.path << " does not read back as an icon\n";
            return 1;
        }
    }
    return 0;
}
