/*
 * Builds the wizard's widgets straight onto the form passed in and switches between its pages. The
 * pages are children of that form, so Qt deletes them with it, and the frame keeps plain pointers
 * that must not be used after the form is gone. The order of addPage calls sets the step numbers
 * that showPage takes.
 */
#include "tasks/WizardFrame.h"

#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "app/skin/Picture.h"
#include "app/skin/SkinForm.h"
#include "app/skin/WindowDrag.h"
#include "core/AppContext.h"

#include <QLabel>
#include <QWidget>

namespace qk {

WizardFrame::WizardFrame(SkinForm* form) : m_form(form) {
    // Closing deletes the form, so it has to be created with new.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowTitle(AppName);
    MinimizeHook::install(form);
    SkinForm::makeLabel(form, QStringLiteral("titleLbl"), QRect(24, 9, 500, 24), 12, true)->setText(AppName);
}

void WizardFrame::addButtonBar(std::function<void()> back, std::function<void()> next, std::function<void()> cancel) {
    QWidget* form = m_form;
    // Made before the buttons, which lie within its area, because later siblings stack on top in
    // Qt.
    WindowDrag::install(makePicture(form, QStringLiteral("Image2"), QRect(0, 460, 800, 73), QPixmap()));
    m_back = new ImageButton(
        form, QStringLiteral("BackBtn"), QRect(309, 470, 140, 37),
        {QStringLiteral("backMouseEnterImage"), QStringLiteral("backPressedImage"), QStringLiteral("backNormalImage")});
    m_next = new ImageButton(
        form, QStringLiteral("NextBtn"), QRect(454, 470, 140, 37),
        {QStringLiteral("nextMouseEnterImage"), QStringLiteral("nextPressedImage"), QStringLiteral("nextNormalImage")});
    m_cancel = new ImageButton(form, QStringLiteral("CancelBtn"), QRect(600, 470, 140, 37),
                               {QStringLiteral("cancelMouseEnterImage"), QStringLiteral("cancelPressedImage"),
                                QStringLiteral("cancelNormalImage")});
    m_back->onClick(std::move(back));
    m_next->onClick(std::move(next));
    m_cancel->onClick(std::move(cancel));
}

QWidget* WizardFrame::addPage(const char* name, const char* background) {
    auto* page = new QWidget(m_form);
    page->setObjectName(QLatin1String(name));
    // Pages end at 112 + 348 = 460, where the button strip starts.
    page->setGeometry(0, kPageTop, 800, kPageHeight);
    // Without an explicit hide, Qt would show the page together with the form.
    page->hide();
    // The page's background is its drag surface.
    auto* surface = new QLabel(page);
    surface->setObjectName(QLatin1String(background));
    surface->setGeometry(0, 0, 800, kPageHeight);
    WindowDrag::install(surface);
    m_pages << page;
    return page;
}

QLabel* WizardFrame::addPageLabel(QWidget* page, const char* name, const QRect& rect, int pointSize, bool bold) {
    return SkinForm::makeLabel(page, QLatin1String(name), rect, pointSize, bold);
}

void WizardFrame::showPage(int step) {
    // Step 1 shows index 0; a step outside the list hides every page.
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == step - 1);
}

} // namespace qk
