/*
 * Tests the path from a notification record to a platform toast: the neutral SystemToast, the
 * backend that numbers and sends it, and the freedesktop and Windows forms of it. The backend
 * tests use a fake facility whose flags make each stage fail in turn, and read the captured log to
 * see that a failure is reported there and not thrown. The platform tests compare the finished
 * argument list or XML and need no notification server. One Linux test runs in a child process,
 * because it looks at the threads of a process that has no session bus.
 */
#include <climits>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "common/services/notification/freedesktop_notification_facility.h"
#include "common/services/notification/windows_toast_facility.h"
#include "notification_test_fixture.h"
#include "support/test_support.h"

using namespace morvi;
using morvi::test::FakeNotificationFacility;
using morvi::test::LogCapture;

namespace {

// The title holds <, > and & to make escaping visible, and the metadata has a fraction, an
// integer, a boolean and a string to show that JSON types survive. Only the source varies between
// tests.
AppNotificationRecord sampleRecord(const QString& source)
{
    AppNotificationRecord record;
    record.id = QStringLiteral("1000_0");
    record.type = AppNotificationType::priceAlert;
    record.title = QStringLiteral("BTC <alert> & more");
    record.body = QStringLiteral("Price reached 100");
    record.source = source;
    record.symbol = QStringLiteral("BTCUSDT");
    record.metadata = Json{{"price", 100.5}, {"count", 3}, {"armed", true}, {"note", "x"}};
    return record;
}

class BackendTest : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
    SystemNotificationBackend makeBackend()
    {
        // Each backend made here writes to the same state, so a test that needs a clean start has
        // to reset it.
        return SystemNotificationBackend([this] { return std::make_unique<FakeNotificationFacility>(&state); });
    }
    FakeNotificationFacility::State state;
};

TEST(SystemToastContent, SourceGivesTheThirdLineAndPayloadKeepsJsonTypes)
{
    // The source is trimmed before use: three blanks leave no subtitle, and " Chart " becomes
    // "Chart".
    EXPECT_TRUE(systemToastFor(sampleRecord("   "), 1).subtitle.isEmpty());
    const SystemToast toast = systemToastFor(sampleRecord(" Chart "), 7);
    EXPECT_EQ(toast.id, 7);
    EXPECT_EQ(toast.title, "BTC <alert> & more");
    EXPECT_EQ(toast.body, "Price reached 100");
    EXPECT_EQ(toast.subtitle, "Chart");
    EXPECT_TRUE(toast.audioSilent);
    EXPECT_FALSE(toast.audioLoop);
    EXPECT_EQ(toast.audioSource, "ms-winsoundevent:Notification.Default");
    // The whole text is compared, so key order counts. Empty fields such as action and accountKey
    // are still written, and numbers and booleans stay unquoted.
    EXPECT_EQ(toast.payload.toStdString(),
              R"({"id":"1000_0","type":"priceAlert","action":"","symbol":"BTCUSDT","accountKey":"",)"
              R"("metadata":{"price":100.5,"count":3,"armed":true,"note":"x"}})");
}

TEST_F(BackendTest, ShowsOneToastPerRecordWithGrowingIds)
{
    auto backend = makeBackend();
    QCoro::waitFor(backend.init([](const QString&) {}));
    ASSERT_TRUE(backend.isAvailable());
    QCoro::waitFor(backend.show(sampleRecord({})));
    QCoro::waitFor(backend.show(sampleRecord({})));
    ASSERT_EQ(state.shown.size(), 2u);
    EXPECT_EQ(state.shown[0].id, 1);
    EXPECT_EQ(state.shown[1].id, 2);

    // Puts the counter at its upper limit, so that the wrap can be tested without sending two
    // billion toasts.
    backend.setNextToastIdForTest(INT_MAX);
    QCoro::waitFor(backend.show(sampleRecord({})));
    EXPECT_EQ(state.shown.back().id, INT_MAX);
    // Adding one to INT_MAX would be signed overflow, which is undefined in C++, so the counter
    // starts again at 1, the same value as the first id.
    EXPECT_EQ(backend.nextToastId(), 1);
}

// Each case switches off one stage: initialising, permission, then showing. init is called twice
// and one toast is sent; initCalls must stay at 1 and the matching key must be logged exactly
// once.
TEST_F(BackendTest, FailuresAreLoggedNeverThrownAndInitIsNotRetried)
{
    struct Case
    {
        bool initOk;
        bool permission;
        bool showOk;
        const char* key;
    };
    const std::vector<Case> cases = {
        {false, true, true, "key=notification_system_unavailable"},
        {true, false, true, "key=notification_system_refused"},
        {true, true, false, "key=notification_system_show_failed"},
    };
    for (const Case& c : cases) {
        // Assigning in place clears the results of the previous case; that case's backend is
        // already gone at this point.
        state = {};
        state.initOk = c.initOk;
        state.permission = c.permission;
        state.showOk = c.showOk;
        // Created before the backend so that lines logged during init are caught, and anew for
        // each case so that the counts start at zero.
        LogCapture capture;
        auto backend = makeBackend();
        QCoro::waitFor(backend.init([](const QString&) {}));
        QCoro::waitFor(backend.init([](const QString&) {}));
        QCoro::waitFor(backend.show(sampleRecord({})));
        EXPECT_EQ(state.initCalls, 1);
        EXPECT_TRUE(state.shown.empty());
        EXPECT_EQ(capture.countContaining(c.key), 1) << c.key;
    }
}

TEST_F(BackendTest, FactoryThatThrowsLeavesTheBackendUnavailable)
{
    LogCapture capture;
    // The return type has to be written out: a body that only throws would be deduced as void,
    // which does not convert to the factory type.
    SystemNotificationBackend backend([]() -> std::unique_ptr<LocalNotificationFacility> {
        throw std::runtime_error("no platform");
    });
    QCoro::waitFor(backend.init([](const QString&) {}));
    QCoro::waitFor(backend.show(sampleRecord({})));
    EXPECT_FALSE(backend.isAvailable());
    // The text of the exception has to reach the log as the reason.
    EXPECT_EQ(capture.countContaining("reason=no platform"), 1);
}

TEST(FreedesktopArguments, PlainBodyWithSourceLineDefaultActionAndNoSound)
{
    const SystemToast toast = systemToastFor(sampleRecord("Chart & co"), 1);
    // The last argument tells whether the server understands markup. With false "Chart & co" stays
    // as it is, with true it becomes "Chart &amp; co"; the source goes on a line of its own below
    // the body in both cases.
    const auto plain = freedesktopNotifyArguments(LocalNotificationIdentity{}, toast, false);
    EXPECT_EQ(plain.appName, "Morvi Direzi");
    EXPECT_EQ(plain.summary, "BTC <alert> & more");
    EXPECT_EQ(plain.body, "Price reached 100\nChart & co");
    EXPECT_EQ(plain.actions, (QStringList{"default", ""}));
    EXPECT_EQ(plain.hints.value("suppress-sound").toBool(), true);
    // As many values as the bus method Notify has parameters.
    EXPECT_EQ(plain.toList().size(), 8);
    const auto markup = freedesktopNotifyArguments(LocalNotificationIdentity{}, toast, true);
    EXPECT_EQ(markup.body, "Price reached 100\nChart &amp; co");
}

TEST(FreedesktopFacility, NoSessionBusMeansUnavailable)
{
    // A QDBusConnection made from a name that was not connected before is simply a disconnected
    // one, so no environment change is needed.
    FreedesktopNotificationFacility facility(QDBusConnection(QStringLiteral("morvi-no-such-bus")));
    const FacilityResult result = facility.initialize(LocalNotificationIdentity{}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "no_session_bus");
}

#ifdef Q_OS_LINUX
// Runs in a child started without any session bus to reach (see the test after it).
TEST(FreedesktopFacilityChild, NoReachableBusStartsNoBusThread)
{
    // In an ordinary run the variable is not set and this test skips itself; it does its work when
    // started by the parent test below.
    if (qEnvironmentVariable("MORVI_NOTIFY_CHILD") != QLatin1String("no-bus"))
        GTEST_SKIP() << "run by FreedesktopFacility.NoReachableBusStartsNoBusThread";
    // Built without a factory, unlike the other backends here, so the platform choice inside the
    // backend is what runs.
    SystemNotificationBackend backend;
    QCoro::waitFor(backend.init([](const QString&) {}));
    EXPECT_FALSE(backend.isAvailable());
    // Qt's bus connections live on a thread of their own, named after them.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread can end between the listing and this open; it is then skipped. The kernel cuts
        // names to 15 characters, which is exactly the length of "QDBusConnection", so comparing
        // the start also matches a longer name.
        if (comm.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(comm.readAll().startsWith("QDBusConnection")) << task.toStdString();
        }
    }
}

TEST(FreedesktopFacility, NoReachableBusStartsNoBusThread)
{
    // Both strings repeat names used by the child test above and have to be changed together with
    // it.
    test::runChildWithoutSessionBus(QStringLiteral("FreedesktopFacilityChild.NoReachableBusStartsNoBusThread"),
                                    QStringLiteral("MORVI_NOTIFY_CHILD"));
}
#endif

TEST(WindowsToast, DocumentEscapesTextAndCarriesThePayload)
{
    const SystemToast toast = systemToastFor(sampleRecord("Chart"), 3);
    const QString xml = windowsToastXml(toast);
    EXPECT_TRUE(xml.contains("<text>BTC &lt;alert&gt; &amp; more</text>"));
    EXPECT_TRUE(xml.contains("<text placement=\"attribution\">Chart</text>"));
    EXPECT_TRUE(xml.contains(
        "<audio src=\"ms-winsoundevent:Notification.Default\" silent=\"true\" loop=\"false\"/>"));
    // The JSON payload sits inside an XML attribute, so each of its quotes has to appear as &quot;
    // or the attribute would end early.
    EXPECT_TRUE(xml.contains("launch=\"{&quot;id&quot;:&quot;1000_0&quot;"));
    // An empty source leaves the attribution element out altogether instead of writing an empty
    // one.
    EXPECT_FALSE(windowsToastXml(systemToastFor(sampleRecord(""), 3)).contains("attribution"));
}

TEST(WindowsToast, WithoutSinkTheFacilityIsUnavailableAndActivationReachesTheHandler)
{
    WindowsToastFacility bare;
    // Built without a sink there is nothing to register with or show on, so initialising must
    // report failure.
    EXPECT_FALSE(bare.initialize({}, {}).ok);

    QString shownXml;
    QString clicked;
    WindowsToastFacility::Sink sink;
    sink.registerApp = [](const LocalNotificationIdentity&) { return FacilityResult{true, {}}; };
    sink.show = [&](const LocalNotificationIdentity&, const QString&, const QString& xml) {
        // The sink receives the finished XML, which is how the test sees what would be shown.
        shownXml = xml;
        return FacilityResult{true, {}};
    };
    WindowsToastFacility facility(sink);
    ASSERT_TRUE(facility.initialize({}, [&](const QString& payload) { clicked = payload; }).ok);
    const SystemToast toast = systemToastFor(sampleRecord(""), 1);
    EXPECT_TRUE(QCoro::waitFor(facility.show(toast)).ok);
    EXPECT_TRUE(shownXml.startsWith("<toast"));
    // The payload is handed in directly as the launch text and must reach the handler unchanged,
    // without the XML escaping.
    facility.activate(toast.payload);
    EXPECT_EQ(clicked, toast.payload);
}

} // namespace
