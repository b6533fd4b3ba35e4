// Texts of the main window: loading a language library, putting its texts on the window, re-texting the open
// windows after a change, and the latest-task panel.

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "app/skin/FitText.h"
#include "app/skin/FormFont.h"
#include "app/skin/PictureButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/SetPCLock.h"
#include "devices/UnPCLock.h"
#include "engine/Job.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"

#include <QAction>
#include <QFontMetrics>

#include <algorithm>
#include <limits>
#include <map>

namespace qk {

namespace {

struct Language {
    const char* library;
    int fontSizeFlag;
};

const Language kLanguages[] = {
    {"English", 0}, {"TChinese", 1}, {"German", 0},   {"Italian", 0}, {"Japanese", 0}, {"Korean", 0},  {"Portugus", 0},
    {"Russian", 1}, {"SChinese", 1}, {"Espaol", 0},   {"French", 0},  {"Greece", 0},   {"Turkish", 0},
};

const char* const kTileLabels[7] = {"BackupLbl",   "RestoreLbl",  "cryptoLbl", "decryptLbl",
                                    "BookmarkLbl", "SyncFileLbl", "CloudLbl"};


} // namespace

void TMainMenuForm::LoadLanguage() {
    AppContext& ctx = appContext();
    m_languageLibrary.unload();
    const int index = ctx.LanguageIndex;
    const Language& language = index >= 0 && index < 13 ? kLanguages[index] : kLanguages[0];
    ctx.FontSizeFlag = language.fontSizeFlag;
    Wording.clear();
    const QString path = QStringLiteral("Language/%1.so").arg(QLatin1String(language.library));
    WordingStruct texts;
    if (!ReadLanguageLibrary(m_languageLibrary, path, texts)) {
        Dialogs::errorBox(this, QStringLiteral("The language library %1 could not be loaded.").arg(path));
        return;
    }
    Wording.replace(texts);
}

void TMainMenuForm::ApplyWordings() {
    const int index = appContext().LanguageIndex;
    trayItem(QStringLiteral("Open1"))->setText(Wording[0]);
    trayItem(QStringLiteral("Exit1"))->setText(Wording[6]);
    ApplyFormFont(this, appContext().FontSizeFlag);

    label(QStringLiteral("BackupLbl"))->move(label(QStringLiteral("BackupLbl"))->x(), index == 7 ? 268 : 273);
    label(QStringLiteral("BookmarkLbl"))->move(label(QStringLiteral("BookmarkLbl"))->x(), index == 4 ? 428 : 433);

    const struct {
        const char* name;
        int entry;
    } captions[] = {{"BackupLbl", 7},     {"RestoreLbl", 93},  {"managementLbl", 3}, {"cryptoLbl", 181},
                    {"BookmarkLbl", 251}, {"LockerLbl", 179},  {"decryptLbl", 182},  {"SyncFileLbl", 297},
                    {"CloudLbl", 317},    {"DetailPanelTitleLB", 13}, {"SeeAlsoPanelTitleLB", 9},
                    {"GetHelpLB", 10},    {"ShowEventLogLbl", 88}};
    for (const auto& caption : captions) {
        QLabel* l = label(QLatin1String(caption.name));
        l->setText(Wording[caption.entry]);
        l->adjustSize();
    }
    fitTileCaptions();
    // The icons without a caption are named by their hint, for the pointer and for screen readers alike.
    const struct {
        const char* button;
        int entry;
    } hints[] = {{"managementBtn", 3}, {"GetHelpBtn", 10}, {"hddLockBtn", 179}, {"ExitBtn", 6}};
    for (const auto& hint : hints)
        findChild<QWidget*>(QLatin1String(hint.button))->setToolTip(Wording[hint.entry]);

    const struct {
        const char* caption;
        const char* value;
        int entry;
    } rows[] = {{"taskNameLbl", "DetailJobName", 14},
                {"lastBackupTimeLbl", "DetailLastBackupTime", 19},
                {"destinationLbl", "DetailDestination", 20},
                {"resultLbl", "DetailResult", 31}};
    for (const auto& row : rows) {
        QLabel* caption = label(QLatin1String(row.caption));
        caption->setText(Wording[row.entry] + QStringLiteral(" : "));
        caption->adjustSize();
        QLabel* value = label(QLatin1String(row.value));
        value->move(caption->x() + caption->width() + 3, value->y());
    }
    fillLatestTaskPanel();
}

// Each caption keeps to its tile's share of the row (half the way to each neighbouring tile, the same on both
// sides) and stands centred under its tile. A row is one size: the size at which its longest caption fits, on one
// line or broken between its words, so long words of some languages never run into each other or off the window.
void TMainMenuForm::fitTileCaptions() {
    constexpr int kGap = 6;
    constexpr int kEdge = 4;
    struct Slot {
        QLabel* caption;
        int centre;
        int room = 0;
    };
    QList<Slot> places;
    for (PictureButton* tile : findChildren<PictureButton*>())
        for (const char* name : kTileLabels)
            if (tile->caption() && tile->caption()->objectName() == QLatin1String(name))
                places.append({tile->caption(), tile->geometry().center().x()});
    const auto sameRow = [](const Slot& a, const Slot& b) { return a.caption->y() / 100 == b.caption->y() / 100; };
    for (Slot& slot : places) {
        int left = slot.centre;
        int right = width() - kEdge - slot.centre;
        for (const Slot& other : places)
            if (&other != &slot && sameRow(other, slot)) {
                const int half = std::abs(other.centre - slot.centre) / 2;
                (other.centre < slot.centre ? left : right) = std::min(other.centre < slot.centre ? left : right, half);
            }
        slot.room = 2 * std::min(left, right) - kGap;
    }
    skin::FitRule rule;
    rule.hugWidth = true;
    rule.floorPixels = 9;
    rule.startPixels = kTilePixels;
    // The narrow cut of the skin's face keeps long words within the row.
    rule.family = QStringLiteral("DejaVu Sans Condensed");
    const auto fit = [&](const Slot& slot) {
        return skin::fitText(slot.caption, skin::fullText(slot.caption), QSize(slot.room, 4 * kTilePixels), rule);
    };
    std::map<int, int> rowPixels;
    for (const Slot& slot : places) {
        const int pixels = fit(slot);
        const int row = slot.caption->y() / 100;
        rowPixels[row] = rowPixels.count(row) ? std::min(rowPixels[row], pixels) : pixels;
    }
    // A caption on one line stands on its row's line; the higher tops of some languages make room for a second.
    std::map<int, int> rowTops;
    for (const Slot& slot : places)
        rowTops[slot.caption->y() / 100] = std::max(rowTops[slot.caption->y() / 100], slot.caption->y());
    for (const Slot& slot : places) {
        const int row = slot.caption->y() / 100;
        rule.startPixels = rowPixels[row];
        fit(slot);
        const int top = slot.caption->wordWrap() ? slot.caption->y() : rowTops[row];
        slot.caption->move(slot.centre - slot.caption->width() / 2, top);
    }
}

void TMainMenuForm::ApplyWordingsToAllForms() {
    ApplyWordings();
    ShowLatestTask();
    // The other windows that follow a language change, in their order; each is re-texted only while it is open.
    static const HiddenFormIndex kOrder[] = {FormTaskList, FormTaskWizard, FormBackupProgress, FormRestoreWizard,
                                             FormDecryptPassword, FormSettings, FormEncrypt, FormLockMain,
                                             FormLockPassword, FormLockSetting, FormBookmark, FormDecrypt};
    for (HiddenFormIndex index : kOrder)
        if (auto* form = qobject_cast<SkinForm*>(Forms::get(index)))
            form->ApplyWordings();
    if (QMDevListForm)
        QMDevListForm->ApplyWordings();
    if (SetPCLockForm)
        SetPCLockForm->ApplyWordings();
    if (UnPCLockForm)
        UnPCLockForm->ApplyWordings();
}

void TMainMenuForm::ShowLatestTask() {
    try {
        Registry reg;
        if (!reg.openKeyReadOnly(ProductKey))
            return;
        if (reg.valueExists(QStringLiteral("LastestTaskName")))
            LatestName = reg.readString(QStringLiteral("LastestTaskName"));
        if (reg.valueExists(QStringLiteral("LastestTaskLastBackupTime")))
            LatestTime = reg.readDateTime(QStringLiteral("LastestTaskLastBackupTime"));
        if (reg.valueExists(QStringLiteral("LastestTaskDestinationFile")))
            LatestDestination = reg.readString(QStringLiteral("LastestTaskDestinationFile"));
        if (reg.valueExists(QStringLiteral("LastestTaskResult")))
            LatestResult = reg.readInteger(QStringLiteral("LastestTaskResult"));
    } catch (const RegistryError&) {
        Dialogs::errorBox(this, Wording[155]);
    }
    fillLatestTaskPanel();
}

void TMainMenuForm::fillLatestTaskPanel() {
    QString time =
        LatestTime == 0 ? QString() : FormatDateTime(QStringLiteral("yyyy-mm-dd hh-nn-ss AM/PM"), LatestTime);
    // Wrapped, the time goes below the date, never the day half alone.
    const qsizetype half = time.lastIndexOf(QLatin1Char(' '));
    if (half > 0)
        time[half] = QChar::Nbsp;
    const int panelRight = label(QStringLiteral("infoBackgroundImg"))->geometry().right();
    const struct {
        const char* value;
        const char* nextCaption; // the row below, which the value may not reach
        QString text;
        Qt::TextElideMode elide;
    } rows[] = {{"DetailJobName", "lastBackupTimeLbl", LatestName, Qt::ElideRight},
                {"DetailLastBackupTime", "destinationLbl", time, Qt::ElideRight},
                {"DetailDestination", "resultLbl", LatestDestination, Qt::ElideMiddle}};
    for (const auto& row : rows) {
        QLabel* value = label(QLatin1String(row.value));
        fitPanelValue(value, row.text, panelRight - value->x(), label(QLatin1String(row.nextCaption))->y() - value->y(),
                      row.elide);
    }
    label(QStringLiteral("DetailResult"))->setText(ResultText(LatestResult & 0xFF));
}

// A value keeps to the panel and to its own row: on one line when it fits, else wrapped to whole lines that fit
// above the next row, else shortened with its whole text as the tip. A path is only ever shortened in the middle.
void TMainMenuForm::fitPanelValue(QLabel* value, const QString& text, int width, int rowHeight,
                                  Qt::TextElideMode elide) {
    skin::FitRule rule;
    rule.floorPixels = std::numeric_limits<int>::max(); // the panel's values keep the panel's size
    rule.maxLines = elide == Qt::ElideMiddle ? 1 : 10;
    rule.elide = elide;
    skin::fitText(value, text, QSize(width, rowHeight), rule);
}

} // namespace qk
