// Every window in the languages whose texts are longest or whose glyphs differ most: each caption shows its whole
// text or a shortened one with the whole text as its tip, stays inside its window, clear of the title band's
// line, and the controls stay inside the window's panel; every window has a title.

#include "app/skin/FitText.h"
#include "tests/windows/WindowTour.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QtTest>

using namespace qk;

namespace {

QString describe(const QWidget* w, const QString& text) {
    return w->objectName() + QStringLiteral(" \"") + text + QLatin1Char('"');
}

// Shortened on purpose: ends in "…" (or holds it, when shortened in the middle), fits, and the tip has it whole.
bool shortenedWithTip(const QLabel* label) {
    return label->text().contains(QChar(0x2026)) && !label->toolTip().isEmpty() &&
           QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width();
}

QRect onWindow(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

} // namespace

class TestWindowTexts : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TourScene> m_scene;

private slots:
    void init() { m_scene = std::make_unique<test::TourScene>(); }
    void cleanup() {
        appContext().LanguageIndex = 0;
        appContext().FontSizeFlag = 0;
        m_scene.reset();
    }

    void captionsFitTheirWindows_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("stop");
        const QList<test::TourStop> stops = test::tourStops();
        for (int l = 0; l < int(std::size(test::kTourLanguages)); ++l)
            for (int s = 0; s < stops.size(); ++s)
                QTest::addRow("%s-%s", stops[s].name, test::kTourLanguages[l].tag) << l << s;
    }
    void captionsFitTheirWindows() {
        QFETCH(int, language);
        QFETCH(int, stop);
        QVERIFY(test::loadLanguage(test::kTourLanguages[language]));
        m_scene->main->ApplyWordingsToAllForms();
        QWidget* window = test::tourStops()[stop].open(m_scene->main);
        window->show();
        QCoreApplication::processEvents();
        const QRect inside = window->rect();
        // The title band's line: 40 high on the full-size windows, 32 on the dialogs.
        const int line = window->height() == 533 ? 39 : 31;
        bool titled = false;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(window) || label->text().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            const QString what = describe(label, label->text());
            const QRect place = onWindow(label);
            QVERIFY2(inside.contains(place), qPrintable(what));
            QVERIFY2(test::showsWholeText(label) || shortenedWithTip(label), qPrintable(what));
            // The text's own lines, not the label's box, may not cross the band's line.
            const int textTop =
                place.top() +
                (label->alignment() & Qt::AlignVCenter ? (label->height() - label->sizeHint().height()) / 2 : 0);
            const int textBottom = textTop + QFontMetrics(label->font()).height();
            QVERIFY2(textBottom <= line || textTop > line, qPrintable(what));
            titled = titled || textBottom <= line;
        }
        QVERIFY2(titled, "no title in the title band");
        for (QAbstractButton* box : window->findChildren<QAbstractButton*>()) {
            if (!box->isVisibleTo(window) || box->text().isEmpty())
                continue;
            QVERIFY2(box->sizeHint().width() <= box->width() || box->text().contains(QChar(0x2026)),
                     qPrintable(describe(box, box->text())));
        }
        // The controls of a window drawn with a panel keep inside it.
        if (window->height() == 533 && window != m_scene->main) {
            const QRect panel(16, 56, 768, 461);
            for (QWidget* control : window->findChildren<QWidget*>()) {
                const auto* caption = qobject_cast<QLabel*>(control);
                const bool isControl = qobject_cast<QAbstractItemView*>(control) || qobject_cast<QLineEdit*>(control) ||
                                       qobject_cast<QPlainTextEdit*>(control) || control->inherits("qk::AuthBrowser") ||
                                       (caption && !caption->text().isEmpty());
                if (!isControl || !control->isVisibleTo(window))
                    continue;
                const QRect place = onWindow(control);
                QVERIFY2(panel.contains(place) || !panel.intersects(place), qPrintable(describe(control, {})));
            }
        }
        // The task list's Result column holds the longer result of the language.
        if (auto* list = qobject_cast<TBackupForm*>(window)) {
            const QFontMetrics metrics(list->jobList()->font());
            const int widest = std::max(metrics.horizontalAdvance(Wording[32]), metrics.horizontalAdvance(Wording[33]));
            const int resultX = list->ResultColumnX + (list->isBackupMode() ? 40 : 0);
            QVERIFY2(resultX + widest <= list->jobList()->viewport()->width(), qPrintable(Wording[32]));
            // A row's name stops short of its Result: the strip just before the column holds no text.
            QListWidget* rows = list->jobList();
            const QImage drawn = rows->viewport()->grab().toImage();
            for (int i = 0; i < rows->count(); ++i) {
                const QRect row = rows->visualItemRect(rows->item(i));
                const QRgb fill = drawn.pixel(resultX - 4, row.top() + 4);
                for (int y = row.top() + 10; y < row.top() + 30; ++y)
                    for (int x = resultX - 6; x < resultX; ++x)
                        QVERIFY2(drawn.pixel(x, y) == fill, qPrintable(rows->item(i)->text()));
            }
        }
        if (window != m_scene->main)
            delete window;
    }
};

QTEST_MAIN(TestWindowTexts)
#include "TestWindowTexts.moc"
