/*
 * Exercises the freedesktop notification facility over a real D-Bus connection. A private
 * dbus-daemon is started, a fake server object is exported on one named connection, and the code
 * under test talks to it through a second one. A shown record goes through the backend and the bus
 * into Notify, which stores the arguments; the test then emits ActionInvoked on the fake, and the
 * payload comes back through the handler given to init. Signals cross the bus asynchronously, so
 * the test spins until the click arrives. Where the daemon gives no address the tests skip
 * themselves.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroTask>

#include "common/services/notification/freedesktop_notification_facility.h"
#include "common/services/notification/system_notification_backend.h"
#include "support/async_wait.h"

using namespace morvi;
using morvi::test::spinUntil;

namespace {

// A notification server on a private bus: records Notify calls and can click a notification.
class FakeNotificationServer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Call> calls;
    // Without a "body-markup" entry the client has to send the body as plain text, which the first
    // test checks with a body holding < and &.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int)
    {
        calls.push_back({appName, summary, body, actions, hints});
        // The call is stored before the id is computed, so the first Notify returns 41 and the
        // second 42; the tests emit signals with exactly these ids.
        return 40 + static_cast<uint>(calls.size());
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

// Runs a dbus-daemon of its own for one test. Declare it before the connections and objects that
// use the bus: it is then destroyed last, after the backend and the fake server. An empty address
// means that no bus came up.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address")});
        if (!m_process.waitForStarted(5000))
            return;
        // A read may deliver part of a line, so this waits until a whole line is there. A wait
        // that fails, by timeout or because the daemon ended, stops the loop too; readLine then
        // gives what there is, possibly nothing.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Both tests use the same connection names, and Qt keeps named connections until they are
        // disconnected. Dropping them here, while the daemon still runs, frees the names for the
        // next test's own bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("morvi-test-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("morvi-test-client"));
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address;

private:
    QProcess m_process;
};

TEST(FreedesktopBus, ShowsOverTheBusAndHandsTheClickedPayloadBack)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon on this machine";

    QDBusConnection server = QDBusConnection::connectToBus(bus.address, QStringLiteral("morvi-test-server"));
    ASSERT_TRUE(server.isConnected());
    FakeNotificationServer fake;
    ASSERT_TRUE(server.registerObject(FreedesktopNotificationFacility::objectPath, &fake,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(server.registerService(FreedesktopNotificationFacility::serviceName));

    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("morvi-test-client"));
    QString clicked;
    // The factory hands the facility the private client connection, so that nothing reaches the
    // desktop's real session bus.
    SystemNotificationBackend backend([&] { return std::make_unique<FreedesktopNotificationFacility>(client); });
    QCoro::waitFor(backend.init([&](const QString& payload) { clicked = payload; }));
    ASSERT_TRUE(backend.isAvailable());

    AppNotificationRecord record;
    record.id = QStringLiteral("5_1");
    record.title = QStringLiteral("Submit succeeded");
    record.body = QStringLiteral("Binance <BTC> & co");
    record.source = QStringLiteral("Order");
    QCoro::waitFor(backend.show(record));
    ASSERT_EQ(fake.calls.size(), 1u);
    const auto& call = fake.calls.front();
    EXPECT_EQ(call.appName, "Morvi Direzi");
    EXPECT_EQ(call.summary, "Submit succeeded");
    EXPECT_EQ(call.body, "Binance <BTC> & co\nOrder");  // no markup support: plain text
    // The list alternates key and label: the key "default" with an empty label. The same key comes
    // back in ActionInvoked.
    EXPECT_EQ(call.actions, (QStringList{"default", ""}));
    EXPECT_TRUE(call.hints.value("suppress-sound").toBool());

    emit fake.ActionInvoked(999, QStringLiteral("default"));  // not ours
    emit fake.ActionInvoked(41, QStringLiteral("default"));
    ASSERT_TRUE(spinUntil([&] { return !clicked.isEmpty(); }));
    EXPECT_EQ(clicked, systemToastPayload(record));

    // Once closed, a late click is no longer routed; signals arrive in order, so the
    // click on a second, live notification shows the late one was dropped.
    AppNotificationRecord second = record;
    second.id = QStringLiteral("6_2");
    QCoro::waitFor(backend.show(second));
    ASSERT_EQ(fake.calls.size(), 2u);
    // The first click left its payload here; without clearing it the next spinUntil would return
    // at once.
    clicked.clear();
    emit fake.NotificationClosed(41, 2);
    emit fake.ActionInvoked(41, QStringLiteral("default"));
    emit fake.ActionInvoked(42, QStringLiteral("default"));
    ASSERT_TRUE(spinUntil([&] { return !clicked.isEmpty(); }));
    EXPECT_EQ(clicked, systemToastPayload(second));
}

TEST(FreedesktopBus, BusWithoutNotificationServerIsUnavailable)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon on this machine";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("morvi-test-client"));
    FreedesktopNotificationFacility facility(client);
    // The bus itself is reachable here but the service name has no owner, so the expected reason
    // differs from the one for a missing session bus.
    const FacilityResult result = facility.initialize(LocalNotificationIdentity{}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "no_notification_server");
}

} // namespace

#include "freedesktop_bus_test.moc"
