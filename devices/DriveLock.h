#pragma once
// What the three drive-lock windows share: the drive they were opened for, the password's conversion for the
// drive, and the disks' re-enumeration after an unlock.

#include <QByteArray>
#include <QString>

class QLineEdit;
class QRect;
class QWidget;

namespace qk {

// The USB-id texts the JMicron library lists now.
QList<QByteArray> ListedUsbIds();
// The first listed USB-id text, empty when no device is listed.
QByteArray FirstUsbId();
// Whether the device a window was opened for is still listed: a command never falls to another drive.
bool UsbIdStillListed(const QByteArray& usbId);

// The password as the drive's firmware prompt types it: printable ASCII only. False, and nothing in bytes, for
// any other character.
bool DrivePasswordBytes(const QString& text, QByteArray& bytes);
// A masked password field; maxLength 0 for no limit.
QLineEdit* PasswordField(QWidget* parent, const QString& name, const QRect& rect, int maxLength = 0);
// Takes a typed password out of its field and returns it; the field is left empty.
QString TakePassword(QLineEdit* field);
// Overwrites a password's characters and bytes before they are released.
void WipePassword(QString& text);
void WipePassword(QByteArray& bytes);

// Has the disks behind JMicron bridges re-read, so that an unlocked drive's partitions appear.
void ReenumerateDisks();

} // namespace qk
