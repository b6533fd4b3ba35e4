#pragma once
// How a tile opens a feature window: at most one exists; a new one opens at the opener's place and hides it, an
// open one comes to the front.

#include <QPointer>
#include <QWidget>

namespace qk {

template <typename Form> void OpenFeatureWindow(const QPointer<Form>& instance, QWidget* opener) {
    if (instance) {
        instance->show();
        instance->raise();
        return;
    }
    auto* form = new Form;
    if (opener) {
        form->move(opener->pos());
        opener->hide();
    }
    form->show();
}

} // namespace qk
