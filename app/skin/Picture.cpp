/*
 * Builds a label, owned by its parent, that stretches its picture and later ones to its box.
 */
#include "app/skin/Picture.h"

namespace qk {

QLabel* makePicture(QWidget* parent, const QString& name, const QRect& rect, const QPixmap& picture) {
    auto* image = new QLabel(parent);
    image->setObjectName(name);
    image->setGeometry(rect);
    image->setPixmap(picture);
    image->setScaledContents(true);
    return image;
}

} // namespace qk
