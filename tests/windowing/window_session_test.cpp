// The open windows of the kept scenes in their file: written as windows open, close and change their arguments,
// left as they were when every window closes on the way out, reopened at the next start.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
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
