#include "app/skin/FormFont.h"

#include "app/skin/FitText.h"
#include "app/skin/SkinPainter.h"

#include <QWidget>
#include <cstring>

namespace qk {

namespace {

// Controls whose size follows the language, and those whose face alone changes. Exact class names: a derived
// class keeps its own font.
const char* const kSizedClasses[] = {"QLabel", "QComboBox", "QListWidget", "QCheckBox", "QGroupBox", "QRadioButton"};
const char* const kFaceOnlyClasses[] = {"QTreeWidget", "QTreeView", "QListView", "QTableWidget"};

bool isOneOf(const char* name, const char* const* begin, const char* const* end) {
    for (auto it = begin; it != end; ++it)
        if (std::strcmp(name, *it) == 0)
            return true;
    return false;
}

void adjust(QWidget* widget, bool sized, int fontSizeFlag) {
    QFont font = widget->font();
    font.setFamily(skin::uiFont(11).family());
    if (sized) {
        const int points = font.pointSize();
        if (fontSizeFlag != 0 && points == 8)
            font.setPointSize(8 + fontSizeFlag);
        else if (fontSizeFlag == 0 && points == 9)
            font.setPointSize(8);
    }
    widget->setFont(font);
}

} // namespace

void ApplyFormFont(QWidget* form, int fontSizeFlag) {
    const bool isDevicePicker = form->objectName() == QLatin1String("QMDevListForm");
    const QList<QWidget*> controls = form->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        // A fitted caption starts again from its design, so the size below follows the language, not the last fit.
        skin::forgetFit(control);
        const char* name = control->metaObject()->className();
        if (isDevicePicker && std::strcmp(name, "QListWidget") == 0)
            continue;
        if (isOneOf(name, std::begin(kSizedClasses), std::end(kSizedClasses)))
            adjust(control, true, fontSizeFlag);
        else if (isOneOf(name, std::begin(kFaceOnlyClasses), std::end(kFaceOnlyClasses)))
            adjust(control, false, fontSizeFlag);
    }
}

} // namespace qk
