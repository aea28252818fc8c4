// The open windows of the kept scenes in their file: written as windows open, close and change their arguments,
// left as they were when every window closes on the way out, reopened at the next start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"
#include "windowing/services/app_window_session.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class WindowSessionTest : public ::testing::Test, public WindowLayerFixture
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }

    QString run(QCoro::Task<QString> task)
    {
        auto started = start(std::move(task));
        clock.advance(200);
        EXPECT_TRUE(started->done);
        if (started->error)
            std::rethrow_exception(started->error);
        return started->value.value_or(QString());
    }
    static QCoro::Task<QString> finished(QCoro::Task<void> task)
    {
        co_await std::move(task);
        co_return QString();
    }
    void run(QCoro::Task<void> task) { run(finished(std::move(task))); }
    QString openInsights(const QString& symbol, const QString& timeframe)
    {
        AppWindowOpenRequest r(AppWindowSceneType::marketInsights);
        r.arguments = {{"symbol", symbol}, {"timeframe", timeframe},
                       {"onClose", QVariant::fromValue(std::function<void()>([] {}))}};
        return run(manager->openWindow(std::move(r)));
    }
    QString path() const { return dir.filePath("windows/open_windows.json"); }

    QTemporaryDir dir;
    std::vector<AppWindowArguments> reopened;
    std::map<AppWindowSceneType, AppWindowSession::Reopener> reopeners{
        {AppWindowSceneType::marketInsights, [this](AppWindowArguments a) -> QCoro::Task<void> {
             if (a.value("symbol") == "BAD")
                 throw std::runtime_error("refused");
             reopened.push_back(a);
             co_return;
         }}};
};

using Saved = AppWindowSession::SavedWindow;

} // namespace

TEST_F(WindowSessionTest, KeepsTheOpenInsightsWindowsAcrossAQuitAndReopensThem)
{
    AppWindowSession session(*manager, path(), reopeners);
    run(session.restore());
    EXPECT_TRUE(reopened.empty());

    const QString eth = openInsights("ETHUSDT", "1h");
    openInsights("BTCUSDT", "15m");
    run(manager->openWindow(AppWindowOpenRequest(AppWindowSceneType::settings)));
    const std::vector<Saved> both{{AppWindowSceneType::marketInsights, {{"symbol", "ETHUSDT"}, {"timeframe", "1h"}}},
                                  {AppWindowSceneType::marketInsights, {{"symbol", "BTCUSDT"}, {"timeframe", "15m"}}}};
    // Only the kept scene, only plain values.
    EXPECT_EQ(AppWindowSession::read(path()), both);

    // A timeframe switched in the window is what comes back.
    manager->updateWindowArguments(eth, {{"symbol", "ETHUSDT"}, {"timeframe", "4h"}});
    std::vector<Saved> switched = both;
    switched[0].arguments["timeframe"] = "4h";
    EXPECT_EQ(AppWindowSession::read(path()), switched);

    // The way out closes every window and keeps the file; the next start reopens them in order.
    run(manager->closeAllSecondaryWindows());
    EXPECT_TRUE(manager->managedWindowIds().empty());
    EXPECT_EQ(AppWindowSession::read(path()), switched);
    AppWindowSession next(*manager, path(), reopeners);
    run(next.restore());
    ASSERT_EQ(reopened.size(), 2u);
    EXPECT_EQ(reopened[0].value("timeframe"), "4h");
    EXPECT_EQ(reopened[1].value("symbol"), "BTCUSDT");
}

TEST_F(WindowSessionTest, AClosedWindowIsForgottenAndBadEntriesAreSkipped)
{
    AppWindowSession session(*manager, path(), reopeners);
    run(session.restore());
    const QString eth = openInsights("ETHUSDT", "1h");
    run(manager->closeWindow(eth));
    EXPECT_TRUE(AppWindowSession::read(path()).empty());

    // Broken files read as nothing; unknown scenes and the main window are skipped; a reopener that throws skips
    // only its window.
    for (const QByteArray& bytes : {QByteArray("{"), QByteArray("[1,2]"), QByteArray()})
        EXPECT_TRUE(AppWindowSession::decode(bytes).empty()) << bytes.toStdString();
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"windows":[{"scene":"nowhere","arguments":{}},{"scene":"main","arguments":{}},)"
               R"({"scene":"market_insights","arguments":{"symbol":"BAD"}},)"
               R"({"scene":"market_insights","arguments":{"symbol":"SOLUSDT","timeframe":"5m","list":[1]}}]})");
    file.close();
    const std::vector<Saved> read = AppWindowSession::read(path());
    ASSERT_FALSE(read.empty());
    AppWindowSession next(*manager, path(), reopeners);
    run(next.restore());
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0], (AppWindowArguments{{"symbol", "SOLUSDT"}, {"timeframe", "5m"}}));
}

// A file no trader's screen made: thousands of windows, repeats, a symbol of 100,000 characters, symbols the
// catalogue does not list. At most a screenful comes back, each window once, each listed; what is open then
// is written back.
TEST_F(WindowSessionTest, AHugeOrHostileFileReopensOnlyWhatAScreenHoldsAndTheCatalogueLists)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    std::vector<Saved> kept;
    auto insights = [](const QString& symbol) {
        return Saved{AppWindowSceneType::marketInsights, {{"symbol", symbol}, {"timeframe", "1h"}}};
    };
    kept.push_back(insights(QString(100'000, u'A')));
    kept.push_back(insights("NOTLISTED"));
    kept.push_back(insights("BTC<script>"));
    kept.push_back(insights("ETH-USDT"));
    kept.push_back(insights("ETHUSDT"));
    kept.push_back(insights("ETH-USDT"));
    for (int i = 0; i < 10'000; ++i)
        kept.push_back(insights(QStringLiteral("S%1USDT").arg(i)));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AppWindowSession::encode(kept));
    file.close();

    QSet<QString> listed{"ETHUSDT"};
    for (int i = 0; i < 10'000; ++i)
        listed.insert(QStringLiteral("S%1USDT").arg(i));
    listed.insert(QString(100'000, u'A'));
    int asked = 0;
    auto acceptor = AppWindowSession::symbolAcceptor([&] {
        ++asked;
        return listed;
    });
    std::map<AppWindowSceneType, AppWindowSession::Reopener> opening{
        {AppWindowSceneType::marketInsights, [this](AppWindowArguments a) -> QCoro::Task<void> {
             reopened.push_back(a);
             AppWindowOpenRequest r(AppWindowSceneType::marketInsights);
             r.arguments = a;
             co_await manager->openWindow(std::move(r));
         }}};
    AppWindowSession session(*manager, path(), opening, nullptr, {{AppWindowSceneType::marketInsights, acceptor}});
    auto restoring = startVoid(session.restore());
    for (int i = 0; i < 1000 && !restoring->done; ++i)
        clock.advance(200);
    ASSERT_TRUE(restoring->done);
    ASSERT_EQ(reopened.size(), AppWindowSession::kMaxRestoredWindows);
    EXPECT_EQ(asked, 1) << "the catalogue is read once";
    EXPECT_EQ(reopened[0].value("symbol"), "ETH-USDT");
    EXPECT_EQ(reopened[1].value("symbol"), "ETHUSDT") << "same market, other spelling: its own window";
    EXPECT_EQ(reopened[2].value("symbol"), "S0USDT") << "too long, unlisted, not a symbol and repeats are skipped";
    EXPECT_EQ(AppWindowSession::read(path()).size(), AppWindowSession::kMaxRestoredWindows) << "written back trimmed";

    // Before the catalogue is loaded, a symbol's form alone decides.
    auto unloaded = AppWindowSession::symbolAcceptor([] { return QSet<QString>(); });
    EXPECT_TRUE(unloaded({{"symbol", "NOTLISTED"}}));
    for (const QVariant& bad : {QVariant(QString(AppWindowSession::kMaxSymbolLength + 1, u'A')), QVariant(""),
                                QVariant("BTC<script>"), QVariant(7), QVariant()})
        EXPECT_FALSE(unloaded({{"symbol", bad}})) << bad.toString().left(40).toStdString();
}

// The file cannot be read: it is kept aside and the user told, never replaced unseen. A write that fails keeps
// the windows of the last one that succeeded, and says so once.
TEST_F(WindowSessionTest, AnUnreadableFileIsKeptAsideAndAFailedWriteKeepsTheLastOne)
{
    std::vector<AppNotificationRequest> told;
    FileStorageNotice::instance().attach([&](const AppNotificationRequest& r) { told.push_back(r); });
    const auto cleanup = qScopeGuard([] {
        setDurableWriteFaultForTests(DurableWriteStep::none);
        FileStorageNotice::instance().attach({});
    });
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"windows":[{"scene":"market_insights")");
    file.close();
    AppWindowSession session(*manager, path(), reopeners);
    run(session.restore());
    EXPECT_TRUE(reopened.empty());
    ASSERT_EQ(told.size(), 1u);
    const QStringList asides = QDir(QFileInfo(path()).absolutePath()).entryList({"open_windows.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(asides.size(), 1);
    QFile aside(QFileInfo(path()).absoluteDir().filePath(asides.first()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray(R"({"windows":[{"scene":"market_insights")"));

    openInsights("ETHUSDT", "1h");
    const std::vector<Saved> one = AppWindowSession::read(path());
    ASSERT_EQ(one.size(), 1u);
    setDurableWriteFaultForTests(DurableWriteStep::sync, "open_windows");
    openInsights("BTCUSDT", "1h");
    openInsights("SOLUSDT", "1h");
    EXPECT_EQ(AppWindowSession::read(path()), one);
    ASSERT_EQ(told.size(), 2u) << "told once while writes fail";
    EXPECT_TRUE(told[1].body.contains(QDir::toNativeSeparators(path()))) << told[1].body.toStdString();
    setDurableWriteFaultForTests(DurableWriteStep::none);
    openInsights("XRPUSDT", "1h");
    EXPECT_EQ(AppWindowSession::read(path()).size(), 4u);
}

// A file past any list of open windows is not read whole: it is kept aside like an unreadable one.
TEST_F(WindowSessionTest, AnOversizedFileIsKeptAsideUnread)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AppWindowSession::encode({Saved{AppWindowSceneType::marketInsights, {{"symbol", "BTCUSDT"}}}}));
    file.write(QByteArray(17 << 20, ' '));
    file.close();
    EXPECT_TRUE(AppWindowSession::read(path()).empty());
    AppWindowSession session(*manager, path(), reopeners);
    run(session.restore());
    EXPECT_TRUE(reopened.empty());
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList({"open_windows.json.unreadable-*"}, QDir::Files).size(), 1);
}
