/*
 * Keeps two tables by window index, one of windows and one of functions that open them; the window
 * table holds weak pointers, so a destroyed window reads as null.
 */
#include "app/FormRegistry.h"

#include <QHash>

namespace qk::Forms {

namespace {
QHash<int, QPointer<QWidget>>& table() {
    static QHash<int, QPointer<QWidget>> forms;
    return forms;
}

QHash<int, Opener>& openers() {
    // Built at first use, so setOpener also works during static initialisation.
    static QHash<int, Opener> table;
    return table;
}
} // namespace

void set(HiddenFormIndex index, QWidget* window) { table()[index] = window; }

QWidget* get(HiddenFormIndex index) { return table().value(index); }

bool isOpen(HiddenFormIndex index) { return get(index) != nullptr; }

bool setOpener(HiddenFormIndex index, Opener opener) {
    openers()[index] = std::move(opener);
    return true;
}

bool open(HiddenFormIndex index, QWidget* from) {
    const Opener opener = openers().value(index);
    if (opener)
        opener(from);
    return bool(opener);
}

} // namespace qk::Forms
