// The archive password digest: MD5 over the low byte of each character, applied three times.

#include "engine/PasswordDigest.h"

#include <QtTest>

using namespace qk;

class TestPasswordDigest : public QObject {
    Q_OBJECT

private slots:
    void archivePassword_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QString() << "381BCDF5D7F0AE8B10D5AEF7B7884753";
        QTest::newRow("abc123") << "abc123"
                                << "4B47D6EC1437DE887D6D5823A2C3DDB0";
    }
    void archivePassword() {
        QFETCH(QString, typed);
        QFETCH(QString, digest);
        QCOMPARE(ArchivePasswordDigest(typed), digest);
        // Each pass is taken over the previous pass's 32 digits.
        QCOMPARE(MD5HexString(MD5HexString(MD5HexString(typed))), digest);
    }

    void singlePass_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("zero bytes") << QString() << "D41D8CD98F00B204E9800998ECF8427E";
        QTest::newRow("rfc 1321 abc") << "abc"
                                      << "900150983CD24FB0D6963F7D28E17F72";
        // A character above 255 contributes only its low byte: U+0141 hashes like "A" (0x41).
        QTest::newRow("low byte only") << QString(QChar(0x0141)) << "7FC56270E7A70FA81A5935B72EACBE29";
    }
    void singlePass() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(MD5HexString(text), digest);
    }

    void caseMatters() { QVERIFY(ArchivePasswordDigest("Secret1") != ArchivePasswordDigest("secret1")); }
};

QTEST_GUILESS_MAIN(TestPasswordDigest)
#include "TestPasswordDigest.moc"
