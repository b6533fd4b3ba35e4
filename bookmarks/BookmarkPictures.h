#pragma once
// The bookmark window's own pictures, drawn in the skin's palette and line style: the browser tiles, the
// direction buttons and the computer and drive pictures beside them. No picture carries text.

#include <QPixmap>

namespace qk::bookmarkPictures {

enum class Browser { InternetExplorer, Firefox, Chrome };
enum class TileLook { Off, On, Disabled };
enum class DirectionLook { Normal, Over, Chosen };

QPixmap browserTile(Browser browser, TileLook look, QSize size);
// toDrive: the arrow runs from the computer to the drive.
QPixmap directionButton(bool toDrive, DirectionLook look, QSize size);
QPixmap computer(QSize size);
QPixmap drive(QSize size);

} // namespace qk::bookmarkPictures
