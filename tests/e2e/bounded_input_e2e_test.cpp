// Hostile backend answers and settings files against the real binary.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

namespace {

// Each test gets its own pair of fake servers from this fixture, so answers queued in one test
// never reach another.
class BoundedInputE2E : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no app is started against a
    // server that is not listening.
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(exchanges.listen());
    }

    // Called on each process before its start, so that the app talks to the two fakes from its
    // first request.
    void configure(AppProcess& process)
    {
        process.useBackend(backend);
        process.useExchanges(exchanges);
    }

    static int symbolRows(const AppProcess& process)
    {
        return process.queryValue(QStringLiteral("SELECT COUNT(*) FROM symbols")).toInt();
    }

    // Fixture members outlive the processes, which are locals of the test bodies, so the servers
    // are still there while an app shuts down.
    FakeBackend backend;
    FakeHttpServer exchanges;
};

} // namespace

TEST_F(BoundedInputE2E, CatalogueAnswerWithAGroupOfTheWrongTypeChangesNoStoredRow)
{
    AppProcess first;
    configure(first);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    // The first run fills the store from the fake's normal catalogue; these five rows are the
    // baseline for the second run.
    ASSERT_TRUE(first.waitUntil([&] { return symbolRows(first) == 5; })) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();

    // The futures group is well formed and only spot has the wrong type, so taking over the good
    // half alone would also count as a failure. Four copies are queued so that a repeated request
    // meets the same answer.
    for (int i = 0; i < 4; ++i)
        backend.enqueue(QStringLiteral("/api/exchangeInfo"),
                        Reply::json(R"({"code":0,"data":{"futures":[{"platform":"Binance","symbol":"BTCUSDT",)"
                                    R"("mode":"USDT"}],"spot":"oops"}})"));
    // Starts on the first run's folders, and so on its five stored rows.
    AppProcess again(first.folders());
    configure(again);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    // Wait for the refusal before counting: the rows are five from the start, so an earlier count
    // would pass without the answer having been handled.
    ASSERT_TRUE(again.waitForOutput(QStringLiteral("syncSymbolsFromServer skipped: malformed catalogue")))
        << again.output().toStdString();
    EXPECT_EQ(symbolRows(again), 5);
    EXPECT_TRUE(again.stop()) << again.output().toStdString();
}

TEST_F(BoundedInputE2E, EndlessCatalogueAnswerIsRefusedAndTheWindowStays)
{
    for (int i = 0; i < 4; ++i)
        backend.enqueue(QStringLiteral("/api/exchangeInfo"), Reply::withFault(FakeHttpServer::Fault::endlessBody));
    AppProcess app;
    configure(app);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("reason=bodyTooLarge"), 60000)) << app.output().toStdString();
    EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/exchangeInfo")).size(), 1);  // refused, not asked again
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

TEST_F(BoundedInputE2E, SettingsFileWithAHundredThousandKeysStillOpensTheWindow)
{
    // A start with a small settings file first: how long a window takes on this machine now.
    qint64 plainStartMs = 0;
    {
        AppProcess plain;
        configure(plain);
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(plain.start());
        ASSERT_TRUE(plain.waitForFirstFrame()) << plain.output().toStdString();
        plainStartMs = t.elapsed();
        EXPECT_TRUE(plain.stop()) << plain.output().toStdString();
    }
    AppProcess app;
    configure(app);
    QByteArray text = "[general]\ntime_zone = \"UTC\"\n\n[junk]\n";
    // The 100000 lines come to about 1.5 MB, so the buffer never has to grow.
    text.reserve(3 * 1024 * 1024);
    for (int i = 0; i < 100000; ++i)
        text += "k" + QByteArray::number(i) + " = " + QByteArray::number(i) + "\n";
    QFile f(app.configPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame(20000)) << app.output().toStdString();
    // The limit scales with the machine: a plain start of 2000 ms allows 16000 ms here.
    EXPECT_LT(t.elapsed(), 10000 + 3 * plainStartMs);
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
