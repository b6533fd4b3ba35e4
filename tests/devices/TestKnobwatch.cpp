// The Genesys button library over a fake sysfs tree and simulated bridges.

#include "knobwatch/Knobwatch.h"
#include "tests/devices/UsbSimFixture.h"
#include "tests/support/TempHome.h"

#include <QTest>

#include <cstring>
#include <dlfcn.h>

using namespace qk::test;

namespace {

// Two replies of six bytes in hex that differ only in the fifth: AA while the button is pressed,
// 00 when it is not. The first four identify the bridge; a reply that begins otherwise gives no
// record.
const QString kPressed = QStringLiteral("47454E45AAAA");
const QString kReleased = QStringLiteral("47454E4500AA");

QJsonObject genesys(const QString& reply = kReleased, bool access = true) {
    return QJsonObject{{QStringLiteral("genesys"), reply}, {QStringLiteral("access"), access}};
}

// The serial is built from the name, "GL1-2" for 1-2, so every device has its own and a record can
// be traced back to its device.
FakeUsbDevice genesysDevice(const QString& name) {
    FakeUsbDevice d{name};
    d.vendor = QStringLiteral("05e3");
    d.product = QStringLiteral("0718");
    d.serial = QStringLiteral("GL") + name;
    return d;
}

} // namespace

// The library is loaded at run time and used through three functions looked up by name. Creating
// walks the simulated bus and hands out an array of records; a record's hub and port then address
// the button query, until destroying ends their validity. The library keeps its state between
// calls, so each row ends with a destroy.
class TestKnobwatch : public QObject {
    Q_OBJECT
    TempHome m_home;
    std::unique_ptr<UsbSimFixture> m_usb;
    void* m_library = nullptr;
    // Returns 1 when at least one device was found and 0 otherwise, with the array and its length
    // passed back through the two pointers.
    int (*create)(DEVICE_INFO**, uint8_t*) = nullptr;
    int (*query)(uint32_t, uint32_t) = nullptr;
    void (*destroy)() = nullptr;

    // Both steps are needed: addDevice puts the device on the bus and setDevice gives it the reply
    // and the access right under the same name.
    void addGenesys(const QString& name, const QString& reply = kReleased, bool access = true,
                    const QString& vendor = QStringLiteral("05e3")) {
        FakeUsbDevice device = genesysDevice(name);
        device.vendor = vendor;
        m_usb->addDevice(device);
        m_usb->setDevice(name, genesys(reply, access));
    }

private slots:
    void initTestCase() {
        // RTLD_NOW resolves every function symbol at once, so a library with an unresolved one
        // fails here and not in the middle of a test.
        m_library = ::dlopen(QK_TEST_BIN_DIR "/Knobwatch.so", RTLD_NOW);
        QVERIFY(m_library);
        // dlsym knows nothing of signatures. Casting to the member's own type keeps the two in
        // step here, but the member has to be changed by hand when the library's function changes.
        create = reinterpret_cast<decltype(create)>(::dlsym(m_library, "CreateGenesysDevice"));
        query = reinterpret_cast<decltype(query)>(::dlsym(m_library, "QueryButtonStatus"));
        destroy = reinterpret_cast<decltype(destroy)>(::dlsym(m_library, "DestroyGenesysDevice"));
        QVERIFY(create && query && destroy);
    }
    void init() { m_usb = std::make_unique<UsbSimFixture>(); }
    void cleanup() {
        // Runs even when the test found nothing or has already destroyed its records, and comes
        // first so that the library lets go while the simulated bus still exists.
        destroy();
        m_usb.reset();
    }

    // In a name, the number after the dash is the root-hub port and each number after a dot is a
    // port one hub further down. The walk covers root ports and one hub below them: 1-2 and 1-3.4
    // give a record, 1-3.4.1 does not.
    void theWalkFindsGenesysDevices_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("access");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("vendor");
        const QString genesysId = QStringLiteral("05e3");
        QTest::newRow("on a root-hub port") << QStringList{"1-2"} << kReleased << true << 1 << genesysId;
        QTest::newRow("on a hub's port") << QStringList{"1-3.4"} << kReleased << true << 1 << genesysId;
        QTest::newRow("below a second hub") << QStringList{"1-3.4.1"} << kReleased << true << 0 << genesysId;
        QTest::newRow("another bridge") << QStringList{"1-2"} << QStringLiteral("41424344AAAA") << true << 0
                                        << genesysId;
        QTest::newRow("no permission") << QStringList{"1-2"} << kReleased << false << 0 << genesysId;
        // Another maker's device is never asked, whatever it would answer.
        QTest::newRow("another maker") << QStringList{"1-2"} << kReleased << true << 0 << QStringLiteral("0781");
        QStringList many;
        // Names 2-1 to 2-65 make one device more than the 64 records the library hands out; the
        // surplus one is dropped without an error.
        for (int port = 1; port <= 65; ++port)
            many << QStringLiteral("2-%1").arg(port);
        QTest::newRow("65 devices") << many << kReleased << true << 64 << genesysId;
    }
    void theWalkFindsGenesysDevices() {
        QFETCH(QStringList, names);
        QFETCH(QString, reply);
        QFETCH(bool, access);
        QFETCH(int, records);
        QFETCH(QString, vendor);
        for (const QString& name : names)
            addGenesys(name, reply, access, vendor);
        DEVICE_INFO* out = nullptr;
        // The odd starting value shows that the library writes the count itself, also when it is
        // 0.
        uint8_t count = 99;
        QCOMPARE(create(&out, &count), records > 0 ? 1 : 0);
        QCOMPARE(int(count), records);
        QCOMPARE(out != nullptr, records > 0);
    }

    void aRecordKeepsItsLayout() {
        addGenesys(QStringLiteral("1-2"));
        DEVICE_INFO* out = nullptr;
        uint8_t count = 0;
        QCOMPARE(create(&out, &count), 1);
        // Fields are read by byte offset and not by name, since the point is the layout a
        // separately built caller relies on: vendor at 0, disk name at 4, serial at 136 and port
        // at 204.
        const auto* bytes = reinterpret_cast<const unsigned char*>(out);
        // The vendor is stored low byte first: e3, then 05.
        QCOMPARE(bytes[0] | bytes[1] << 8, 0x05e3);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes + 4)), QByteArray("sdb"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes + 136)), QByteArray("GL1-2"));
        uint32_t port = 0;
        std::memcpy(&port, bytes + 204, 4);
        QCOMPARE(port, 2u);
    }

    void devicesOnOneHubShareItsHandle() {
        addGenesys(QStringLiteral("1-2"));
        // Added out of name order, 1-3.4 before 1-3.1, so that the indexes used below depend on
        // the library's sorting.
        addGenesys(QStringLiteral("1-3.4"));
        addGenesys(QStringLiteral("1-3.1"));
        DEVICE_INFO* out = nullptr;
        uint8_t count = 0;
        QCOMPARE(create(&out, &count), 1);
        QCOMPARE(int(count), 3);
        // Sorted by name: 1-2, 1-3.1, 1-3.4.
        QVERIFY(out[0].hub != 0);
        QCOMPARE(out[1].hub, out[2].hub);
        QVERIFY(out[0].hub != out[1].hub);
        QCOMPARE(out[2].port, 4u);
    }

    void longTextsAreCutAtACharacter() {
        FakeUsbDevice d = genesysDevice(QStringLiteral("1-2"));
        // The name is 100 characters long and 101 bytes in UTF-8, because the last one takes two.
        d.productName = QString(99, u'p') + QStringLiteral("é");
        m_usb->addDevice(d);
        m_usb->setDevice(d.name, genesys());
        DEVICE_INFO* out = nullptr;
        uint8_t count = 0;
        QCOMPARE(create(&out, &count), 1);
        // The field has 64 bytes, so 63 are left for text and the last one, index 63, has to be
        // the terminator.
        QCOMPARE(QByteArray(out->product), QByteArray(63, 'p'));
        QCOMPARE(out->product[63], '\0');
        QCOMPARE(QByteArray(out->serial), QByteArray("GL1-2"));
    }

    void theButtonQuery() {
        addGenesys(QStringLiteral("1-2"), kPressed);
        DEVICE_INFO* out = nullptr;
        uint8_t count = 0;
        QCOMPARE(create(&out, &count), 1);
        // Copied because the queries further down still need the hub and port after destroy, when
        // out may no longer be read.
        const DEVICE_INFO record = *out;
        QCOMPARE(query(record.hub, record.port), 1);
        m_usb->update(QStringLiteral("1-2"), genesys(kReleased));
        // The reply changed after the record was made, so a result of 0 shows that each query asks
        // the device again.
        QCOMPARE(query(record.hub, record.port), 0);
        // The button is pressed again first; the zeros that follow can then only come from the
        // wrong port or from the ended records.
        m_usb->update(QStringLiteral("1-2"), genesys(kPressed));
        QCOMPARE(query(record.hub, record.port + 1), 0);
        destroy();
        QCOMPARE(query(record.hub, record.port), 0);
        // A second destroy without a create in between is allowed and changes nothing.
        destroy();
        QCOMPARE(query(record.hub, record.port), 0);
    }
};

QTEST_GUILESS_MAIN(TestKnobwatch)
#include "TestKnobwatch.moc"
