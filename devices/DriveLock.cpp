/*
 * Supports the drive-lock windows with USB-id lookups through the JMicron library, password
 * handling and disk re-enumeration. A password is taken out of its field, converted to bytes for
 * the drive and then wiped in both forms. Nothing is kept between calls, so each lookup asks the
 * library afresh.
 */
#include "devices/DriveLock.h"

#include "devices/JMApi.h"
#include "platform/SharedLibrary.h"

#include <QLineEdit>
#include <cstring>
#include <vector>

namespace qk {

QList<QByteArray> ListedUsbIds() {
    std::vector<char> buffer(size_t(kJMUsbIdSlot) * kJMUsbIdCount, '\0');
    const int count = JMApiUsbIdList(buffer.data(), kJMUsbIdCount);
    QList<QByteArray> ids;
    // A negative count lists nothing, and one above the limit cannot lead past the buffer.
    for (int i = 0; i < qBound(0, count, kJMUsbIdCount); ++i) {
        const char* slot = buffer.data() + size_t(i) * kJMUsbIdSlot;
        ids.append(QByteArray(slot, qsizetype(strnlen(slot, kJMUsbIdSlot - 1))));
    }
    return ids;
}

QByteArray FirstUsbId() {
    const QList<QByteArray> ids = ListedUsbIds();
    return ids.isEmpty() ? QByteArray() : ids.first();
}

bool UsbIdStillListed(const QByteArray& usbId) { return !usbId.isEmpty() && ListedUsbIds().contains(usbId); }

bool DrivePasswordBytes(const QString& text, QByteArray& bytes) {
    WipePassword(bytes);
    // The whole text is checked before the first byte is appended, so a refusal leaves bytes
    // empty.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    // Reserved up front so that appending does not reallocate and leave part of the password
    // behind in a freed block.
    bytes.reserve(text.size() + 1);
    for (QChar c : text)
        bytes.append(char(c.unicode()));
    return true;
}

QLineEdit* PasswordField(QWidget* parent, const QString& name, const QRect& rect, int maxLength) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setGeometry(rect);
    field->setEchoMode(QLineEdit::Password);
    if (maxLength > 0)
        field->setMaxLength(maxLength);
    return field;
}

QString TakePassword(QLineEdit* field) {
    QString text = field->text();
    // Once the field lets go of its text, this copy is the only one and can be wiped where it lies.
    field->clear();
    return text;
}

void WipePassword(QString& text) {
    // QString shares its data between copies, so this reaches the original characters only while
    // no other copy holds them; otherwise fill writes to a separate copy.
    text.fill(QChar(0));
    text.clear();
}

void WipePassword(QByteArray& bytes) {
    // Unlike a plain memset before a release, explicit_bzero is not dropped by the optimiser.
    if (!bytes.isEmpty())
        ::explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void ReenumerateDisks() {
    SharedLibrary library;
    if (!library.load(QStringLiteral("device.so")))
        return;
    using Reenumerate = int (*)();
    // A missing library or entry point is passed over silently, and the caller is not told.
    if (auto reenumerate = reinterpret_cast<Reenumerate>(library.resolve("VDS_Reenumerate")))
        reenumerate();
}

} // namespace qk
