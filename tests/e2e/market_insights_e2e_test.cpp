#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "e2e/plain_account_setup.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_bybit.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The shell: 42-high app bar, 48-wide left bar with 48-high tab buttons 5 apart; market intelligence is the second.
constexpr int kAppBarHeight = 42;
constexpr QPoint kInsightsTab{24, kAppBarHeight + 53 + 24};
// The dashboard: the sidebar (300) and its line right of the shell's left bar and line; the chart panel 10 inside.
constexpr int kRightContainerLeft = 49 + 300 + 1;

bool isTriggerBorder(QRgb c)
{
    return std::abs(qRed(c) - 0x3A) < 10 && std::abs(qGreen(c) - 0x3A) < 10 && std::abs(qBlue(c) - 0x3A) < 10;
}

// The two selector triggers of the chart panel's title bar (symbol, then timeframe), found by the long runs of their
// top borders; their centre points.
QList<QPoint> headerControls(const QImage& image, int left = kRightContainerLeft, int top = kAppBarHeight)
{
    for (int y = top + 8; y < top + 60; ++y) {
        QList<QPair<int, int>> runs;
        int start = -1;
        for (int x = left; x < std::min(image.width(), left + 700); ++x) {
            const bool border = isTriggerBorder(image.pixel(x, y));
            if (border && start < 0)
                start = x;
            if (!border && start >= 0) {
                if (x - start > 50)
                    runs.append({start, x});
                start = -1;
            }
        }
        if (runs.size() >= 2 && runs[0].second - runs[0].first > 100)
            return {QPoint((runs[0].first + runs[0].second) / 2, y + 15), QPoint((runs[1].first + runs[1].second) / 2, y + 15)};
    }
    return {};
}

enum class Venue { Binance, ByBit, OKX };

// The exchange the market data comes from: Binance by default, another one through a logged-in account of it.
struct VenueFakes
{
    explicit VenueFakes(Venue v)
        : venue(v)
    {
    }

    Venue venue;
    test::FakeBackend backend;
    test::FakeBinance binance;
    test::FakeBybit bybit;
    test::FakeOkx okx;

    bool start()
    {
        switch (venue) {
        case Venue::Binance:
            return binance.start();
        case Venue::ByBit: {
            test::FakeBybit::Account account;
            account.secret = QStringLiteral("e2eBybitSecret0123456789abcdefghijk");
            bybit.addAccount(QStringLiteral("E2EBYBITKEY0000001"), account);
            return backend.listen() && bybit.start();
        }
        case Venue::OKX: {
            test::FakeOkx::Account account;
            account.secret = QStringLiteral("E2EOKXSECRET0123456789ABCDEFGHIJ");
            account.passphrase = QStringLiteral("E2e pass&phrase");
            okx.addAccount(QStringLiteral("e2e-okx-key-0001"), account);
            return backend.listen() && okx.start();
        }
        }
        return false;
    }

    bool prepare(AppProcess& app) const
    {
        switch (venue) {
        case Venue::Binance:
            return useFakeBinanceEndpoints(app, binance);
        case Venue::ByBit:
            prepareExchangeApp(app, backend, bybit.endpointsJson());
            return true;
        case Venue::OKX:
            prepareExchangeApp(app, backend, okx.endpointsJson());
            return true;
        }
        return false;
    }

    // The logged-in account that makes this exchange the data source, stored before the journey's start.
    bool storeAccount(const AppProcess& app) const
    {
        switch (venue) {
        case Venue::Binance:
            return true;
        case Venue::ByBit:
            return insertPlainAccount(app, QStringLiteral("ByBit"), QStringLiteral("E2EBYBITKEY0000001"),
                                      QStringLiteral("e2eBybitSecret0123456789abcdefghijk"));
        case Venue::OKX:
            return insertPlainAccount(app, QStringLiteral("OKX"), QStringLiteral("e2e-okx-key-0001"),
                                      QStringLiteral("E2EOKXSECRET0123456789ABCDEFGHIJ"), QStringLiteral("E2e pass&phrase"));
        }
        return false;
    }

    // The public REST paths the panels read: candles, open interest, funding and trades.
    QStringList unaskedInsightPaths() const
    {
        QStringList paths;
        const auto check = [&](const test::FakeHttpServer& rest, std::initializer_list<const char*> wanted) {
            for (const char* p : wanted)
                if (rest.requestsTo(QString::fromLatin1(p)).isEmpty())
                    paths << QString::fromLatin1(p);
        };
        switch (venue) {
        case Venue::Binance:
            check(binance.rest, {"/fapi/v1/klines", "/futures/data/openInterestHist", "/fapi/v1/fundingRate", "/fapi/v1/aggTrades"});
            break;
        case Venue::ByBit:
            check(bybit.rest, {"/v5/market/kline", "/v5/market/open-interest", "/v5/market/funding/history", "/v5/market/recent-trade"});
            break;
        case Venue::OKX:
            check(okx.rest, {"/api/v5/market/history-candles", "/api/v5/rubik/stat/contracts/open-interest-history",
                             "/api/v5/public/funding-rate-history", "/api/v5/market/trades"});
            break;
        }
        return paths;
    }
};

using JourneyParam = std::tuple<XvfbDisplay::WindowManager, Venue>;

std::string journeyName(const ::testing::TestParamInfo<JourneyParam>& info)
{
    static const char* const venues[] = {"Binance", "Bybit", "Okx"};
    return windowManagerName({std::get<0>(info.param), info.index}) + venues[static_cast<int>(std::get<1>(info.param))];
}

} // namespace

class MarketInsightsJourney : public XvfbCase, public ::testing::WithParamInterface<JourneyParam>
{
protected:
    void SetUp() override { startDisplay(std::get<0>(GetParam())); }
};

TEST_P(MarketInsightsJourney, TabFillsFromTheFakeSelectorsSwitchAndTheWindowOpensForItsSymbol)
{
    VenueFakes fakes(std::get<1>(GetParam()));
    ASSERT_TRUE(fakes.start());
    AppProcess app;
    ASSERT_TRUE(fakes.prepare(app));
    if (fakes.venue != Venue::Binance) {
        AppProcess first(app.folders());
        ASSERT_TRUE(fakes.prepare(first));
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
        ASSERT_TRUE(first.stop()) << first.output().toStdString();
        ASSERT_TRUE(fakes.storeAccount(first));
    }
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    auto shot = [&](const QString& name) { return XvfbDisplay::save(window->grabSettled(), name); };

    // The tab: the panels fill from the fake's candles, trades, book, open interest and funding.
    ASSERT_TRUE(display().click(window->toScreen(kInsightsTab)));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[MarketIntelligence][snapshot] symbol=BTCUSDT timeframe=15m mode=futures ready=6/6"),
                                  60000))
        << shot(QStringLiteral("no-snapshot")).toStdString() << app.output().right(3000).toStdString();
    EXPECT_EQ(fakes.unaskedInsightPaths(), QStringList());
    shot(QStringLiteral("tab-ready"));

    // The timeframe selector: 1H, the second of its four rows.
    QImage before = window->grabSettled();
    const QList<QPoint> controls = headerControls(before);
    ASSERT_EQ(controls.size(), 2) << shot(QStringLiteral("no-header")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(controls[1])));
    QImage open;
    QRect menu;
    // The menu drops below the trigger: looked for in the trigger's column only (the chart beside it moves).
    const QRect column(controls[1].x() - 20, controls[1].y() + 18, 40, 260);
    ASSERT_TRUE(app.waitUntil([&] {
        open = window->grab();
        menu = image::differenceBox(before.copy(column), open.copy(column)).translated(column.topLeft());
        return menu.height() > 80;
    }, 10000)) << shot(QStringLiteral("no-timeframe-menu")).toStdString();
    shot(QStringLiteral("timeframe-menu"));
    ASSERT_TRUE(display().click(window->toScreen({controls[1].x(), menu.top() + menu.height() * 3 / 8})));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[MarketIntelligence][snapshot] symbol=BTCUSDT timeframe=1h"), 60000))
        << shot(QStringLiteral("no-1h")).toStdString();

    // The symbol selector: its menu lists the market; the search narrows it to BTCUSDT, its row selects it.
    before = window->grabSettled();
    ASSERT_TRUE(display().click(window->toScreen(controls[0])));
    const int menuTop = controls[0].y() + 15 + 6;
    const QRect firstRow(controls[0].x() - 80, menuTop + 8 + 36 + 34 + 1 + 32 + 1, 300, 44);
    ASSERT_TRUE(app.waitUntil([&] {
        const QImage now = window->grab();
        return headerControls(now) != controls && image::differingShare(before, now, firstRow) > 0.1;
    }, 10000)) << shot(QStringLiteral("no-symbol-menu")).toStdString();
    // The whole pair: the OKX fake also lists BTCUSD, which can sort above it by price.
    ASSERT_TRUE(display().type(QStringLiteral("BTCUSDT")));
    // Narrowed: the row under the first is the menu's empty background.
    const QRect secondRow = firstRow.translated(0, firstRow.height());
    ASSERT_TRUE(app.waitUntil([&] {
        const QImage now = window->grab();
        QImage flat(now.size(), now.format());
        flat.fill(now.pixel(secondRow.center()));
        return image::differingShare(flat, now, secondRow) < 0.02;
    }, 10000)) << shot(QStringLiteral("symbol-menu-not-narrowed")).toStdString();
    shot(QStringLiteral("symbol-menu"));
    ASSERT_TRUE(display().click(window->toScreen(firstRow.center())));
    // Closed: the symbol trigger's border is grey again (orange while its menu is open). The panel under the menu
    // is not compared: the chart there may have redrawn meanwhile.
    ASSERT_TRUE(app.waitUntil([&] { return headerControls(window->grab()) == controls; }, 10000))
        << shot(QStringLiteral("symbol-menu-stays")).toStdString();

    // The standalone window for the symbol from the market list's row menu: the home tab, a right click on the row.
    // The tab now analyses 1h: a 15m analysis from here on is the window's.
    const QString windowSnapshot = QStringLiteral("[MarketIntelligence][snapshot] symbol=BTCUSDT timeframe=15m");
    const qsizetype before15m = app.output().count(windowSnapshot);
    ASSERT_TRUE(display().click(window->toScreen({24, kAppBarHeight + 24})));
    // The home tab's icon in the left bar is the orange one.
    const auto homeTabShown = [&] {
        const QImage bar = window->grab().copy(0, kAppBarHeight, 48, 60);
        int orange = 0;
        for (int y = 0; y < bar.height(); ++y)
            for (int x = 0; x < bar.width(); ++x) {
                const QRgb px = bar.pixel(x, y);
                orange += qRed(px) > 200 && qGreen(px) < 120 && qBlue(px) < 60;
            }
        return orange > 20;
    };
    ASSERT_TRUE(app.waitUntil(homeTabShown, 10000)) << shot(QStringLiteral("no-home")).toStdString();
    const QImage home = window->grabSettled();
    shot(QStringLiteral("home"));
    // The market list's first row (BTCUSDT) under its header.
    ASSERT_TRUE(display().click(window->toScreen({110, 190}), 3));
    // The menu opens at the pointer, 36-high entries: chart window, depth, insights.
    const QRect third(110 + 20, 190 + 36 * 2 - 10, 120, 24);
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(home, window->grab(), third, 6) > 0.3; }, 10000))
        << shot(QStringLiteral("no-row-menu")).toStdString();
    shot(QStringLiteral("row-menu"));
    ASSERT_TRUE(display().click(window->toScreen(third.center())));
    const auto insights = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Insights · BTCUSDT · 15m$"), 30000);
    ASSERT_TRUE(insights) << shot(QStringLiteral("no-insights-window")).toStdString() << app.output().right(3000).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return app.output().count(windowSnapshot) > before15m; }, 60000))
        << XvfbDisplay::save(insights->grabSettled(), QStringLiteral("insights-window-empty")).toStdString();
    const QRect g = insights->geometry();
    EXPECT_GE(g.width(), 1100);
    EXPECT_GE(g.height(), 700);
    XvfbDisplay::save(insights->grabSettled(), QStringLiteral("insights-window"));

    // The window's own timeframe selector: 1H analyses the window's symbol anew and retitles the window.
    if (display().hasWindowManager())
        insights->activate();
    const QImage windowBefore = insights->grabSettled();
    const QList<QPoint> windowControls = headerControls(windowBefore, 300 + 1, 0);
    ASSERT_EQ(windowControls.size(), 2) << XvfbDisplay::save(windowBefore, QStringLiteral("no-window-header")).toStdString();
    const qsizetype before1h = app.output().count(QStringLiteral("[MarketIntelligence][snapshot] symbol=BTCUSDT timeframe=1h"));
    ASSERT_TRUE(display().click(insights->toScreen(windowControls[1])));
    QRect windowMenu;
    const QRect windowColumn(windowControls[1].x() - 20, windowControls[1].y() + 18, 40, 260);
    ASSERT_TRUE(app.waitUntil([&] {
        windowMenu = image::differenceBox(windowBefore.copy(windowColumn), insights->grab().copy(windowColumn))
                         .translated(windowColumn.topLeft());
        return windowMenu.height() > 80;
    }, 10000)) << XvfbDisplay::save(insights->grab(), QStringLiteral("no-window-timeframe-menu")).toStdString();
    ASSERT_TRUE(display().click(insights->toScreen({windowControls[1].x(), windowMenu.top() + windowMenu.height() * 3 / 8})));
    ASSERT_TRUE(app.waitUntil([&] {
        return app.output().count(QStringLiteral("[MarketIntelligence][snapshot] symbol=BTCUSDT timeframe=1h")) > before1h;
    }, 60000)) << XvfbDisplay::save(insights->grab(), QStringLiteral("no-window-1h")).toStdString();
    EXPECT_TRUE(XWindow::waitFor(display(), app.pid(), QStringLiteral("^Insights · BTCUSDT · 1h$"), 10000))
        << XvfbDisplay::save(insights->grab(), QStringLiteral("window-not-retitled")).toStdString();
    XvfbDisplay::save(insights->grabSettled(), QStringLiteral("insights-window-1h"));

    // Closed with the app and started again: the app starts with its main window only.
    ASSERT_TRUE(app.stop()) << app.output().right(4000).toStdString();
    AppProcess again(app.folders());
    ASSERT_TRUE(fakes.prepare(again));
    again.useDisplay(display());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    ASSERT_TRUE(mainWindowPastLogin(again, display())) << again.output().right(3000).toStdString();
    EXPECT_TRUE(XWindow::search(display(), again.pid(), QStringLiteral("^Insights")).isEmpty())
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("insights-window-reopened")).toStdString();
    EXPECT_TRUE(again.stop()) << again.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, MarketInsightsJourney,
                         ::testing::Combine(::testing::Values(XvfbDisplay::WindowManager::None,
                                                              XvfbDisplay::WindowManager::Openbox),
                                            ::testing::Values(Venue::Binance, Venue::ByBit, Venue::OKX)),
                         journeyName);
