// Texts of the main window: loading a language library, putting its texts on the window, re-texting the open
// windows after a change, and the latest-task panel.

#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "app/skin/FormFont.h"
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

// Left edges of the tile captions by language: Backup, Restore, Crypto, Decrypt, Bookmark, Sync, Cloud.
const int kTileLefts[13][7] = {
    {331, 455, 584, 705, 363, 536, 652}, {338, 475, 594, 720, 383, 536, 659}, {320, 443, 584, 705, 360, 506, 652},
    {331, 440, 577, 690, 348, 536, 652}, {311, 450, 587, 708, 363, 536, 652}, {346, 452, 584, 688, 361, 536, 652},
    {316, 440, 572, 685, 368, 509, 652}, {321, 440, 579, 665, 343, 506, 652}, {336, 475, 594, 720, 378, 536, 659},
    {321, 440, 574, 700, 363, 536, 652}, {311, 440, 574, 685, 348, 496, 652}, {331, 433, 562, 685, 363, 506, 652},
    {311, 440, 584, 695, 363, 509, 652},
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
    if (index >= 0 && index < 13)
        for (int i = 0; i < 7; ++i) {
            QLabel* l = label(QLatin1String(kTileLabels[i]));
            l->move(kTileLefts[index][i], l->y());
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

// A caption wider than the room up to the next caption of its row (or the window's edge) gets a smaller font, and
// when even the smallest readable size is too wide it breaks between its words, so long words of some languages
// never run into each other or off the window.
void TMainMenuForm::fitTileCaptions() {
    constexpr int kGap = 6;
    constexpr int kSmallestPixels = 9;
    constexpr int kMaxLines = 2;
    QList<QLabel*> captions;
    for (const char* name : kTileLabels)
        captions << label(QLatin1String(name));
    for (QLabel* caption : captions) {
        int right = width();
        for (QLabel* other : captions)
            if (other != caption && other->y() / 100 == caption->y() / 100 && other->x() > caption->x())
                right = std::min(right, other->x());
        const int room = right - caption->x() - kGap;
        const QString text = caption->text();
        QFont font = caption->font();
        // The narrow cut of the skin's face keeps long words within the row.
        font.setFamily(QStringLiteral("DejaVu Sans Condensed"));
        QRect fitted;
        bool wrap = false;
        for (int pixels = kTilePixels; pixels >= kSmallestPixels; --pixels) {
            font.setPixelSize(pixels);
            const QFontMetrics metrics(font);
            fitted = QRect(0, 0, metrics.horizontalAdvance(text), metrics.height());
            if (fitted.width() <= room)
                break;
            const QRect lines = metrics.boundingRect(QRect(0, 0, room, kMaxLines * 4 * metrics.height()),
                                                     Qt::TextWordWrap | Qt::AlignHCenter, text);
            wrap = lines.width() <= room && lines.height() <= kMaxLines * metrics.height();
            if (wrap) {
                fitted = lines;
                break;
            }
        }
        caption->setFont(font);
        caption->setWordWrap(wrap);
        caption->setAlignment(wrap ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
        caption->resize(std::min(fitted.width(), room), fitted.height());
        caption->setToolTip(fitted.width() > room ? text : QString());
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
// above the next row, else shortened; the whole text is the tip whenever part of it is not on one line.
void TMainMenuForm::fitPanelValue(QLabel* value, const QString& text, int width, int rowHeight,
                                  Qt::TextElideMode elide) {
    const QFontMetrics metrics(value->font());
    const int oneLine = metrics.height();
    QString shown = text;
    int height = oneLine;
    if (metrics.horizontalAdvance(text) > width) {
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 10 * rowHeight), Qt::TextWordWrap, text);
        if (elide != Qt::ElideMiddle && wrapped.width() <= width && wrapped.height() <= rowHeight)
            height = wrapped.height();
        else
            shown = metrics.elidedText(text, elide, width);
    }
    value->setWordWrap(height > oneLine);
    value->resize(width, height);
    value->setText(shown);
    value->setToolTip(shown == text && height == oneLine ? QString() : text);
}

} // namespace qk
