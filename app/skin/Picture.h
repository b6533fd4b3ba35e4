#pragma once
// A named picture control: the skins' images are plain labels holding a pixmap.

#include <QLabel>

namespace qk {

QLabel* makePicture(QWidget* parent, const QString& name, const QRect& rect, const QPixmap& picture);

} // namespace qk
