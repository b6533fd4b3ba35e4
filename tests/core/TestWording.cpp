// The shared texts: a reader on another thread always sees one whole language, never a mix.

#include "core/Wording.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace qk;

namespace {

WordingStruct language(const QString& prefix) {
    WordingStruct texts;
    for (int k = 0; k < kWordingCount; ++k)
        texts.texts[size_t(k)] = prefix + QString::number(k);
    return texts;
}

} // namespace

class TestWording : public QObject {
    Q_OBJECT

private slots:
    void entriesByNumber() {
        Wording.replace(language(QStringLiteral("en")));
        QCOMPARE(Wording[0], QStringLiteral("en0"));
        QCOMPARE(Wording[kWordingCount - 1], QStringLiteral("en%1").arg(kWordingCount - 1));
        QCOMPARE(Wording[kWordingCount], QString());
        QCOMPARE(Wording[-1], QString());
        Wording.clear();
        QCOMPARE(Wording[7], QString());
    }

    // The English texts come first, so that a box of the start-up is never blank (beside the tests the English
    // library is the numbered probe: entry k reads "k").
    void englishTextsLoadBeforeAnyLanguage() {
        Wording.clear();
        QVERIFY(LoadEnglishWordings());
        QCOMPARE(Wording[157], QStringLiteral("157"));
        QCOMPARE(Wording[0], QStringLiteral("0"));
        Wording.clear();
    }

    void readersNeverSeeHalfAReplacement() {
        const WordingStruct english = language(QStringLiteral("en"));
        const WordingStruct german = language(QStringLiteral("de"));
        Wording.replace(english);
        std::atomic<bool> stop{false};
        std::atomic<int> mixed{0};
        std::thread reader([&] {
            while (!stop) {
                const auto snapshot = Wording.snapshot();
                const QString first = (*snapshot)[0].left(2);
                for (int k = 1; k < kWordingCount; k += 40)
                    if ((*snapshot)[k].left(2) != first)
                        ++mixed;
                if (Wording[5].isEmpty())
                    ++mixed;
            }
        });
        for (int i = 0; i < 2000; ++i)
            Wording.replace(i % 2 ? english : german);
        stop = true;
        reader.join();
        QCOMPARE(mixed.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWording)
#include "TestWording.moc"
