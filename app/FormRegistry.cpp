#include "app/FormRegistry.h"

#include <QHash>

namespace qk::Forms {

namespace {
QHash<int, QPointer<QWidget>>& table() {
    static QHash<int, QPointer<QWidget>> forms;
    return forms;
}
} // namespace

void set(HiddenFormIndex index, QWidget* window) { table()[index] = window; }

QWidget* get(HiddenFormIndex index) { return table().value(index); }

bool isOpen(HiddenFormIndex index) { return get(index) != nullptr; }

} // namespace qk::Forms
