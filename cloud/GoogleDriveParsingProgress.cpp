/*
 * Shows the loading message with a Cancel button and fits the message to the chosen language. The
 * constructor builds the controls and ends in ApplyWordings, which needs the label, the button and
 * the design font in place and can run again after a language change.
 */
#include "cloud/GoogleDriveParsingProgress.h"

#include "app/skin/ImageButton.h"
#include "app/skin/OwnedWindow.h"
#include "core/AppContext.h"
#include "core/Wording.h"

namespace qk {

namespace {

struct LabelPlace {
    int left;
    int cellHeight; // 0: the design font
};

// Where the text starts for each language, and the languages whose longer text needs a smaller font.
const LabelPlace kLabelPlaces[13] = {{103, 0}, {103, 0}, {103, 0}, {58, 0}, {27, 0},  {53, 0}, {103, 0},
                                     {29, 28}, {113, 0}, {83, 0},  {73, 0}, {33, 28}, {98, 0}};
constexpr int kDesignPixels = 24;

// A font height of the class library counts the whole line (ascent and descent), not the letters alone.
QFont fontOfCellHeight(QFont font, int cell) {
    // Steps down a pixel at a time until the whole line fits. If none fits, the font ends at 7
    // pixels.
    for (int pixels = cell; pixels > 6; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= cell)
            break;
    }
    return font;
}

} // namespace

TGoogleDriveParsingProgressForm::TGoogleDriveParsingProgressForm(QWidget* owner, std::function<void()> cancel)
    : SkinForm(nullptr, QStringLiteral("GoogleDriveParsingProgressForm"), skin::Background::Dialog, QSize(400, 233),
               QStringLiteral("Image1")),
      m_cancel(std::move(cancel)) {
    setWindowTitle(AppName);
    keepAboveOwner(this, owner);
    if (owner)
        move(owner->pos() + QPoint(200, 150));
    m_label = addLabel(QStringLiteral("Label1"), QRect(103, 70, 290, 40), 9, true);
    m_designFont = m_label->font();
    m_designFont.setPixelSize(kDesignPixels);
    m_label->setText(QStringLiteral("Loading...Please wait..."));
    QLabel* fileName = addLabel(QStringLiteral("FileNameLabel"), QRect(30, 120, 340, 18), 9);
    fileName->hide();
    m_cancelBtn = addButton(QStringLiteral("CancelBtn"), QRect(142, 185, 119, 40));
    m_cancelBtn->onClick([this] { ProgressFormDoCancelandCloseForm(); });
    closeByWindowManagerAs({m_cancelBtn});
    ApplyWordings();
}

void TGoogleDriveParsingProgressForm::ApplyWordings() {
    m_label->setText(Wording[320]);
    m_cancelBtn->setCaption(Wording[45]);
    const int language = appContext().LanguageIndex.load();
    // An index outside the table keeps the label where it is, in the design font.
    const LabelPlace place = language >= 0 && language <= 12 ? kLabelPlaces[language] : LabelPlace{m_label->x(), 0};
    // Starts from m_designFont each time, so repeated language changes do not shrink the text
    // further.
    m_label->setFont(place.cellHeight ? fontOfCellHeight(m_designFont, place.cellHeight) : m_designFont);
    // Leaves 6 pixels at the right edge: in a form 400 wide, a start at 29 gives a width of 365.
    m_label->setGeometry(place.left, m_label->y(), width() - place.left - 6, m_label->height());
}

void TGoogleDriveParsingProgressForm::ProgressFormDoCancelandCloseForm() {
    // Disabled first, so a second click cannot run the callback again.
    m_cancelBtn->setEnabled(false);
    close();
    if (m_cancel)
        m_cancel();
}

} // namespace qk
