/*
 * Runs the registry class against a real SQLite file in a temporary home and checks both sides:
 * what the class answers, and what a separate read-only connection finds in the tables. The tests
 * go from stored types, paths and listings to deletion, file modes and locks, then to writes made
 * while another program or several threads use the file. The last ones cover the values that are
 * worked out from the locale instead of being stored. Each test starts with an empty home, so row
 * counts and key lists can be compared exactly.
 */
#include "platform/Registry.h"
#include "tests/platform/ScopedLocale.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qk;

namespace {

// The file as an outside check sees it: the first column of every row, as text.
QStringList rows(const char* sql, const QString& parameter = {}) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    QStringList result;
    // Opened read-only, so the check cannot create the file it is looking for. A failure in this
    // chain gives an empty list, the same as a query without rows; tests that expect something
    // therefore count or compare values.
    if (sqlite3_open_v2(QFile::encodeName(Registry::databasePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        // The program's last connection checkpoints the file as it closes; a reader waits for that moment.
        sqlite3_busy_timeout(db, 10000) == SQLITE_OK && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        const QByteArray utf8 = parameter.toUtf8();
        // For a statement without ?1 the bind fails, which is harmless and ignored.
        sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            result << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The statement goes first, as SQLite refuses to close a connection that still has one. Both
    // calls accept null, so they also serve when opening or preparing failed, and a handle from a
    // failed open still has to be closed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// Gives the type number, SQLite's own storage class and the content in hex, for example "4 integer
// 31". The name is matched in any key, so a test must use it once; a missing value gives an empty
// string.
QString storedForm(const QString& name) {
    return rows("SELECT type || ' ' || typeof(data) || ' ' || hex(data) FROM vals WHERE name = ?1", name).value(0);
}

// The permission bits, or -1 when there is no such file.
int mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The two enums span the table of reads below. They travel through its columns as int and are cast
// back in the test.
enum Stored { Nothing, Text, Number, FourBytes, EightBytes };
enum Reader { AsString, AsInteger, AsBool, AsFloat, AsBinary };

// Whether this process holds a lock on the file, as another process sees it: a child asks and says so in its exit
// status (asking here would be no test, and opening the file here would itself drop the locks).
bool lockedByThisProcess(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    // POSIX record locks are not inherited by fork(), so the child meets the parent's locks as
    // those of a stranger. The path is encoded beforehand, which leaves the child little more than
    // system calls to make.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR);
        struct flock probe {};
        // A write lock conflicts with shared locks too, so asking for one finds both kinds. Start
        // and length stay zero, which means the whole file. F_GETLK sets the type to F_UNLCK if
        // nothing is in the way.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a crashed child and a file that cannot be opened all count as "not locked".
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void store(Registry& reg, Stored stored) {
    switch (stored) {
    case Nothing:
        break;
    case Text:
        reg.writeString("v", "1");
        break;
    case Number:
        reg.writeInteger("v", 1);
        break;
    case FourBytes:
        // Binary like a stored float, but too short for the eight bytes of a double.
        reg.writeBinaryData("v", QByteArray(4, '\1'));
        break;
    case EightBytes:
        // A float is kept as eight bytes of binary data, so this value serves both as a good float
        // and as a binary of the wrong type for a string.
        reg.writeFloat("v", 1.5);
        break;
    }
}

// Covers the rows that must throw as well as those that must not. Integer and bool results are
// dropped because the table expects an exception in all their rows; the other readers compare with
// what a missing value or the stored 1.5 should give.
void read(const Registry& reg, Reader reader) {
    switch (reader) {
    case AsString:
        QCOMPARE(reg.readString("v"), QString());
        break;
    case AsInteger:
        reg.readInteger("v");
        break;
    case AsBool:
        reg.readBool("v");
        break;
    case AsFloat:
        QCOMPARE(reg.readFloat("v"), 1.5);
        break;
    case AsBinary:
        QCOMPARE(reg.readBinaryData("v"), QByteArray());
        break;
    }
}

} // namespace

// A temporary home is built before each test and dropped after it. By the time cleanup() runs, the
// Registry objects local to the test are destroyed, so their connections are closed before the
// folder goes.
class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void valuesRoundTripWithTheirStoredTypes() {
        Registry reg;
        QVERIFY(reg.openKey("Software\\Quillmere Kavra", true));
        reg.writeString("Name", QString::fromUtf8("Sicherung 備份"));
        reg.writeInteger("Count", -7);
        reg.writeBool("On", true);
        reg.writeFloat("Id", 45276.4381249769);
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end.
        reg.writeBinaryData("Raw", QByteArray("\0\1\377", 3));
        // An empty value is still a value: it keeps its type and appears in the list of names.
        reg.writeBinaryData("Empty", {});

        QCOMPARE(reg.readString("Name"), QString::fromUtf8("Sicherung 備份"));
        QCOMPARE(reg.readInteger("Count"), -7);
        QCOMPARE(reg.readBool("On"), true);
        QCOMPARE(reg.readFloat("Id"), 45276.4381249769);
        QCOMPARE(reg.readBinaryData("Raw"), QByteArray("\0\1\377", 3));
        QCOMPARE(reg.valueType("Empty"), RegType::Binary);
        // The names come in the order in which they were first written, not sorted.
        QCOMPARE(reg.getValueNames(), (QStringList{"Name", "Count", "On", "Id", "Raw", "Empty"}));

        QCOMPARE(storedForm("Name"), "1 text " + QString::fromLatin1(QByteArray("Sicherung 備份").toHex().toUpper()));
        QCOMPARE(storedForm("Count"), "4 integer 2D37"); // hex() of an integer is the hex of its text, "-7"
        // 31 is the hex of the text "1": true is stored as the integer 1, under the same type
        // number as other integers.
        QCOMPARE(storedForm("On"), "4 integer 31");
        // The eight bytes of the double, lowest first. Reversed they read 40E61B8E051EABEB: the
        // exponent 40E stands for 2^15, and 32768 times about 1.3817 gives 45276.438.
        QCOMPARE(storedForm("Id"), "3 blob EBAB1E058E1BE640");
        QCOMPARE(storedForm("Raw"), "3 blob 0001FF");
        QCOMPARE(storedForm("Empty"), "3 blob ");
    }

    void everyAncestorHasItsRow() {
        Registry reg;
        // One call creates four levels, and each needs a row of its own. The dot in the last name
        // has no meaning in a path; just the backslash separates.
        QVERIFY(reg.openKey("\\Software\\Quillmere Kavra\\Backup\\45276.4381249769", true));
        reg.writeInteger("Type", 0);
        QCOMPARE(rows("SELECT hive || ':' || path FROM keys ORDER BY path"),
                 (QStringList{"HKEY_CURRENT_USER:Software", "HKEY_CURRENT_USER:Software\\Quillmere Kavra",
                              "HKEY_CURRENT_USER:Software\\Quillmere Kavra\\Backup",
                              "HKEY_CURRENT_USER:Software\\Quillmere Kavra\\Backup\\45276.4381249769"}));
    }

    void pathsIgnoreCaseAndResolveLikeTheClassLibrary() {
        Registry reg;
        QVERIFY(reg.openKey("Software\\Quillmere kavra", true));
        reg.writeInteger("Language", 1);
        // The leading backslash starts at the root of the hive, although a key is open.
        QVERIFY(reg.openKey("\\SOFTWARE\\Quillmere Kavra", false));
        QCOMPARE(reg.readInteger("LANGUAGE"), 1);
        reg.writeInteger("language", 2);
        // Writing under another spelling changes the value but keeps the name as it was first
        // written.
        QCOMPARE(reg.getValueNames(), QStringList{"Language"});

        // Without a leading backslash a path lies below the open key.
        QVERIFY(reg.openKey("Backup", true));
        // The open path shows the spelling used to open it, not the one stored when the key was
        // made ("Software\\Quillmere kavra").
        QCOMPARE(reg.currentPath(), "SOFTWARE\\Quillmere Kavra\\Backup");
        // Looked up below the open "Backup" key, where there is no such name; the backslash in the
        // next line makes it absolute.
        QVERIFY(!reg.keyExists("Software"));
        QVERIFY(reg.keyExists("\\Software"));
        // A failed open leaves the previous key open, as the next line checks.
        QVERIFY(!reg.openKey("Missing", false));
        QCOMPARE(reg.currentPath(), "SOFTWARE\\Quillmere Kavra\\Backup");
        reg.closeKey();
        QVERIFY(reg.keyExists("software\\quillmere kavra\\backup"));
        // Three rows, one for each level: the other spellings have not created second keys.
        QCOMPARE(rows("SELECT count(*) FROM keys"), QStringList{"3"});
    }

    void subkeysEnumerateCaseInsensitively() {
        Registry reg;
        // Plain byte order would put "Beta2" before "alpha2". "gamma\\deep" makes two levels, of
        // which a listing of the parent shows just the first.
        for (const char* key : {"beta", "Alpha", "gamma\\deep", "Beta2", "alpha2"})
            QVERIFY(reg.openKey(QStringLiteral("\\Order\\") + key, true));
        QVERIFY(reg.openKey("\\Order", false));
        QCOMPARE(reg.getKeyNames(), (QStringList{"Alpha", "alpha2", "beta", "Beta2", "gamma"}));
        reg.closeKey();
        // With no key open, the listing is that of the hive's root. "Control Panel" was not
        // created here: it is there because the class itself answers for the language value below
        // it.
        QCOMPARE(reg.getKeyNames(), (QStringList{"Control Panel", "Order"}));
    }

    // The rule behind the rows: a missing string or binary reads as empty, while a missing
    // integer, bool or float throws, since no number could mark the gap. A value of another type
    // throws for the readers tried here.
    void readsOfMissingOrOtherTypes_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("reader");
        QTest::addColumn<bool>("throws");
        QTest::newRow("string, missing") << int(Nothing) << int(AsString) << false;
        QTest::newRow("string of a dword") << int(Number) << int(AsString) << true;
        QTest::newRow("string of a binary") << int(EightBytes) << int(AsString) << true;
        QTest::newRow("integer, missing") << int(Nothing) << int(AsInteger) << true;
        QTest::newRow("integer of a string") << int(Text) << int(AsInteger) << true;
        QTest::newRow("integer of a binary") << int(FourBytes) << int(AsInteger) << true;
        QTest::newRow("bool, missing") << int(Nothing) << int(AsBool) << true;
        QTest::newRow("bool of a string") << int(Text) << int(AsBool) << true;
        QTest::newRow("float, missing") << int(Nothing) << int(AsFloat) << true;
        QTest::newRow("float of a dword") << int(Number) << int(AsFloat) << true;
        QTest::newRow("float of 4 bytes") << int(FourBytes) << int(AsFloat) << true;
        QTest::newRow("float of 8 bytes") << int(EightBytes) << int(AsFloat) << false;
        QTest::newRow("binary, missing") << int(Nothing) << int(AsBinary) << false;
        QTest::newRow("binary of a string") << int(Text) << int(AsBinary) << true;
    }
    void readsOfMissingOrOtherTypes() {
        QFETCH(int, stored);
        QFETCH(int, reader);
        QFETCH(bool, throws);
        Registry reg;
        QVERIFY(reg.openKey("Values", true));
        store(reg, Stored(stored));
        // Rows that throw are checked for the exception type alone; for the others the comparisons
        // are in read().
        if (throws)
            QVERIFY_THROWS_EXCEPTION(RegistryError, read(reg, Reader(reader)));
        else
            read(reg, Reader(reader));
    }

    void deleteKeyRemovesTheSubtreeOnly() {
        Registry reg;
        QVERIFY(reg.openKey("\\Software\\Q\\Backup\\1\\Inner", true));
        reg.writeString("a", "x");
        QVERIFY(reg.openKey("\\Software\\Q\\Backup\\2", true));
        reg.writeInteger("b", 1);
        // "Backup2" begins with the name of the key that gets deleted. Matching by prefix without
        // the separating backslash would remove it as well.
        QVERIFY(reg.openKey("\\Software\\Q\\Backup2", true));
        reg.writeInteger("kept", 1);
        reg.closeKey();

        // "_" would match any letter in a LIKE pattern.
        QVERIFY(!reg.deleteKey("Software\\Q\\Back_p"));
        QVERIFY(reg.keyExists("Software\\Q\\Backup\\1"));

        QVERIFY(reg.deleteKey("software\\q\\BACKUP"));
        QVERIFY(!reg.keyExists("Software\\Q\\Backup\\1\\Inner"));
        QVERIFY(!reg.keyExists("Software\\Q\\Backup"));
        QVERIFY(reg.keyExists("Software\\Q\\Backup2"));
        // Values live in their own table, so the rows of the deleted keys have to go from both.
        QCOMPARE(rows("SELECT path || ':' || name FROM vals"), QStringList{"Software\\Q\\Backup2:kept"});
        QCOMPARE(rows("SELECT path FROM keys ORDER BY path"),
                 (QStringList{"Software", "Software\\Q", "Software\\Q\\Backup2"}));
        // Nothing is left to delete, and the return value says so instead of throwing.
        QVERIFY(!reg.deleteKey("Software\\Q\\Backup"));
    }

    void fileAndFolderArePrivate() {
        // With no umask to help, the modes must come from the code itself.
        const mode_t previous = ::umask(0);
        // The umask belongs to the whole process. The guard restores it even when a failed check
        // leaves the test early.
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        Registry reg;
        QVERIFY(reg.openKey("Software", true));
        reg.writeInteger("v", 1);
        const QString file = Registry::databasePath();
        QCOMPARE(file, m_home->configHome() + "/Quillmere Kavra/registry.sqlite");
        QCOMPARE(mode(QFileInfo(file).absolutePath()), 0700);
        // SQLite keeps the -wal and -shm files while a connection is open and usually removes them
        // with the last one, so `reg` must still exist here.
        for (const QString& path : {file, file + "-wal", file + "-shm"})
            QCOMPARE(mode(path), 0600);
    }

    // SQLite's locks are the process's POSIX locks on the file, and closing any descriptor of the file drops them
    // all: a store opened while another one holds its shared lock must leave that lock in place.
    void openingAStoreKeepsTheLocksOfTheOthers() {
        Registry first;
        QVERIFY(first.openKey("Held", true));
        first.writeString("v", "x");
        // The read makes sure that the store has really used the file. The check after it confirms
        // the lock, without which the loop would prove nothing.
        QVERIFY(first.readString("v") == "x");
        QVERIFY(lockedByThisProcess(Registry::databasePath()));
        // From the second round on, the check also runs after an earlier store has been closed.
        for (int i = 0; i < 3; ++i) {
            Registry next;
            QVERIFY(next.openKey("Held", false));
            QCOMPARE(next.readString("v"), "x");
            QVERIFY2(lockedByThisProcess(Registry::databasePath()), qPrintable(QString::number(i)));
        }
    }

    void secondConnectionSeesWrites() {
        Registry first;
        Registry second;
        QVERIFY(first.openKey("Shared", true));
        first.writeString("v", "one");
        QVERIFY(second.openKey("Shared", false));
        QCOMPARE(second.readString("v"), "one");
        second.writeString("v", "two");
        // The first object has to see a change made through the second without opening its key
        // again, so it may not answer from an old copy.
        QCOMPARE(first.readString("v"), "two");

        // A key deleted under an open one is not silently brought back.
        QVERIFY(second.deleteKey("\\Shared"));
        // The write fails instead of creating the missing row, or a deleted key would return
        // holding a single value.
        QVERIFY_THROWS_EXCEPTION(RegistryError, first.writeString("v", "three"));
        QVERIFY(!second.keyExists("\\Shared"));
    }

    // Another program holds the write lock: changes return at once, read back as made, keep their order, and
    // reach the file once the lock goes.
    void changesWaitOutAnotherProgramsLock() {
        {
            // The block closes this store before the lock is taken, so "gone" is in the file and
            // its deletion below has something to act on.
            Registry seed;
            QVERIFY(seed.openKey("Locked", true));
            seed.writeString("gone", "soon");
        }
        test::SettingsWriteLock lock;
        QVERIFY(lock.held());
        QElapsedTimer clock;
        clock.start();
        Registry reg;
        QVERIFY(reg.openKey("Locked\\Deeper", true));
        // Two writes of one value: the later 1 must win at the end, which shows that kept changes
        // are applied in their order.
        reg.writeInteger("Result", 2);
        reg.writeInteger("Result", 1);
        reg.writeString("Name", "Docs");
        QVERIFY(reg.openKey("\\Locked", false));
        QVERIFY(reg.deleteValue("gone"));
        // Created and deleted again while nothing can reach the file. The listing below must not
        // show "Other", although both steps are still waiting.
        QVERIFY(reg.openKey("\\Locked\\Other\\Below", true));
        QVERIFY(reg.deleteKey("\\Locked\\Other"));
        // Well below the ten seconds a write used to wait for the lock before it failed.
        QVERIFY(clock.elapsed() < 5000);
        // A fresh object made none of these changes and still sees them, so they are kept for the
        // process and not within `reg`.
        Registry reader;
        QVERIFY(reader.openKey("\\Locked\\Deeper", false));
        QCOMPARE(reader.readInteger("Result"), 1);
        QCOMPARE(reader.readString("Name"), "Docs");
        QVERIFY(reader.openKey("\\Locked", false));
        QVERIFY(!reader.valueExists("gone"));
        // Listings agree with the reads: a task list enumerated now finds what was just saved.
        QCOMPARE(reader.getKeyNames(), QStringList{"Deeper"});
        QCOMPARE(reader.getValueNames(), QStringList{});
        QVERIFY(reader.openKey("\\Locked\\Deeper", false));
        QCOMPARE(reader.getValueNames(), (QStringList{"Result", "Name"}));
        QVERIFY(reader.openKey("\\", false));
        QVERIFY(reader.getKeyNames().contains("Locked"));
        // The other side of the same moment: the file itself does not have the value yet. The
        // write lock does not hinder this read.
        QCOMPARE(rows("SELECT count(*) FROM vals WHERE name = 'Result'"), QStringList{"0"});

        // From here on the file is checked directly: the last "Result", the name and the deletion
        // must all have arrived.
        lock.release();
        QVERIFY(Registry::waitForKeptChanges(10000));
        QCOMPARE(rows("SELECT data FROM vals WHERE name = 'Result'"), QStringList{"1"});
        QCOMPARE(rows("SELECT data FROM vals WHERE name = 'Name'"), QStringList{"Docs"});
        QCOMPARE(rows("SELECT count(*) FROM vals WHERE name = 'gone'"), QStringList{"0"});
    }

    void workerThreadsWriteAtOnce() {
        constexpr int kThreads = 4;
        constexpr int kWrites = 20;
        std::atomic<int> failures = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([t, &failures] {
                // An exception that leaves a thread's function ends the whole program, so it is
                // caught here and counted. The counter is atomic because the threads share it.
                try {
                    Registry reg;
                    // Each thread has its own store and its own key, while the value names 0 to 19
                    // repeat. Rows that ignored the path would overwrite one another.
                    reg.openKey(QStringLiteral("Worker\\%1").arg(t), true);
                    for (int i = 0; i < kWrites; ++i)
                        reg.writeInteger(QString::number(i), i);
                } catch (const RegistryError&) {
                    ++failures;
                }
            }));
            threads.back()->start();
        }
        // The threads must have ended before the vector destroys them, since Qt aborts when a
        // running QThread is deleted.
        for (auto& thread : threads)
            thread->wait();
        QCOMPARE(failures.load(), 0);
        // On a busy machine a write may find the file locked by a sibling for a moment and be kept.
        QVERIFY(Registry::waitForKeptChanges(10000));
        // 4 threads with 20 writes make 80 rows; a lost write would show up as a smaller count.
        QCOMPARE(rows("SELECT count(*) FROM vals"), QStringList{QString::number(kThreads * kWrites)});
    }

    void systemLanguageComesFromTheLocale_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("installLanguage");
        QTest::addColumn<QString>("sLanguage");
        QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << "0404"
                               << "CHT";
        QTest::newRow("es_ES") << QByteArray("es_ES.UTF-8") << "0C0A"
                               << "ESN";
        // The "C" locale names no language: the machine value is then absent, while the user's
        // falls back to English.
        QTest::newRow("C") << QByteArray("C") << ""
                           << "ENU";
    }
    void systemLanguageComesFromTheLocale() {
        QFETCH(QByteArray, locale);
        QFETCH(QString, installLanguage);
        test::ScopedLocale scoped(locale);

        Registry machine(Hive::LocalMachine);
        QVERIFY(machine.openKeyReadOnly("SYSTEM\\ControlSet001\\Control\\Nls\\Language"));
        // QTEST compares with the column of that name in the current row. For the "C" row the
        // value is missing and reads as an empty string.
        QTEST(machine.readString("InstallLanguage"), "installLanguage");
        QCOMPARE(machine.valueExists("InstallLanguage"), !installLanguage.isEmpty());
        QVERIFY(!machine.keyExists("SOFTWARE\\Classes\\Outlook.Application"));

        Registry user;
        QVERIFY(user.openKey("Control Panel\\International", false));
        QTEST(user.readString("sLanguage"), "sLanguage");
    }

    void localMachineIsReadOnly() {
        Registry machine(Hive::LocalMachine);
        const QString language = "SYSTEM\\ControlSet001\\Control\\Nls\\Language";
        // Asking to create fails for a new key and, in the next line, also for one that exists and
        // opens well without that request.
        QVERIFY(!machine.openKey("SOFTWARE\\Quillmere", true));
        QVERIFY(!machine.openKey(language, true));
        QVERIFY(machine.openKey(language, false));
        QVERIFY_THROWS_EXCEPTION(RegistryError, machine.writeString("InstallLanguage", "0409"));
        QVERIFY_THROWS_EXCEPTION(RegistryError, machine.writeInteger("Other", 1));
        QVERIFY(!machine.deleteValue("InstallLanguage"));
        QVERIFY(!machine.deleteKey("\\SYSTEM"));
        // The refused writes must leave no trace: not even an empty database may be created.
        QVERIFY(!QFileInfo::exists(Registry::databasePath()));
    }

    void userLanguageIsAnsweredOtherValuesAreStored() {
        test::ScopedLocale scoped("zh_TW.UTF-8");
        Registry user;
        QVERIFY(user.openKey("Control Panel\\International", true));
        // The language is worked out from the locale, so a stored value would have no effect; the
        // write is refused aloud instead.
        QVERIFY_THROWS_EXCEPTION(RegistryError, user.writeString("sLanguage", "DEU"));
        user.writeString("sCountry", "Taiwan");
        QCOMPARE(user.readString("sLanguage"), "CHT");
        // The listing joins both kinds, the answered name ahead of the stored one.
        QCOMPARE(user.getValueNames(), (QStringList{"sLanguage", "sCountry"}));
        QCOMPARE(rows("SELECT path FROM keys ORDER BY path"),
                 (QStringList{"Control Panel", "Control Panel\\International"}));
    }

private:
    // Held by pointer so that it can be built and destroyed around each test while the test object
    // lives on.
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "TestRegistry.moc"
