/*
 * Starts a fake Binance before each test, points the platform catalogue at it through a temporary
 * endpoints file, and fills the service registry with services the test reaches through the
 * fixture. Teardown undoes that global state, so the next test starts from the default catalogue
 * and clock. Captured log lines go to one process-wide list, which each new capture empties.
 */
#include "support/binance_fixture.h"

#include "support/http_client_setup.h"

#include <QMutex>

namespace morvi::test {

namespace {
// Worker threads write lines too (replay workers, thread pools).
QMutex& linesMutex()
{
    static QMutex m;
    return m;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&linesMutex());
    LogCapture::lines().append(msg);
}
} // namespace

LogCapture::LogCapture()
    : m_previous(qInstallMessageHandler(collect))
{
    lines().clear();
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList& LogCapture::lines()
{
    static QStringList list;
    return list;
}

bool LogCapture::contains(const QString& needle) const
{
    for (const QString& l : lines())
        if (l.contains(needle))
            return true;
    return false;
}

void BinanceFixture::SetUp()
{
    Translation::ensureRegistered();
    ASSERT_TRUE(fake.start());
    FakeBinance::Account account;
    account.secret = QString::fromLatin1(kSecret);
    fake.addAccount(QString::fromLatin1(kKey), account);
    ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
    TradePlatform::reload();
    BinanceTimeSync::resetForTests();
    auto& reg = ServiceRegistry::instance();
    // The registry owns the services; the pointers kept here are valid until TearDown resets it.
    m_config = &reg.put(std::make_unique<ConfigService>());
    reg.put(std::make_unique<WebSocketService>());
    m_http = &putDirectHttpService();
    m_service = &reg.put(std::make_unique<BinanceService>());
}

void BinanceFixture::TearDown()
{
    ServiceRegistry::instance().reset();
    BinanceTimeSync::resetForTests();
    // The global clock pointer is cleared before the object it points to is destroyed.
    Clock::setInstance(nullptr);
    m_clock.reset();
    qunsetenv("MORVI_ENDPOINTS_FILE");
    TradePlatform::reload();
}

ManualClock& BinanceFixture::manualClock()
{
    // Later calls return the same clock, so time a test has advanced is kept.
    if (!m_clock) {
        m_clock = std::make_unique<ManualClock>(QDateTime::currentMSecsSinceEpoch());
        Clock::setInstance(m_clock.get());
    }
    return *m_clock;
}

} // namespace morvi::test
