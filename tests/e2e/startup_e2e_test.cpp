#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHttpServer;

namespace {

// A backend and an exchange sink on loopback, and the app pointed at both.
class StartupE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(exchanges.listen());
        configure(app);
    }

    void configure(AppProcess& process)
    {
        process.useBackend(backend);
        process.useExchanges(exchanges);
    }

    int binanceSymbolRows(const AppProcess& process) const
    {
        return process.queryValue(QStringLiteral("SELECT COUNT(*) FROM symbols WHERE platform = 'Binance'")).toInt();
    }

    FakeBackend backend;
    FakeHttpServer exchanges;
    AppProcess app;
};

} // namespace

TEST_F(StartupE2E, CatalogueSyncStoresTheBackendsRows)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return binanceSymbolRows(app) == 5; })) << app.output().toStdString();
    const auto asked = backend.requestsTo(QStringLiteral("/api/exchangeInfo"));
    QStringList platforms;
    for (const auto& r : asked)
        platforms << r.query.queryItemValue(QStringLiteral("platform"));
    EXPECT_TRUE(platforms.contains(QStringLiteral("Binance"))) << platforms.join(',').toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
