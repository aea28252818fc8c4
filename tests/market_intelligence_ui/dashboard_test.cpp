/*
 * Checks the dashboard's static layout and data rules, then the drawn widgets, using a snapshot
 * that the real orchestrator computes from made-up market data. Most tests build an unregistered
 * controller, write straight into its state, let posted events run with settle and read what the
 * panels show. Clock-driven tests install a manual clock and advance it, so animations end at
 * known times. Others compare pixels or count paint events to prove that an unchanged analysis
 * causes no redraw. Language, clock and registry are global, and each test that changes them has
 * to put them back.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/market_intelligence/engines/market_insight_orchestrator.h"
#include "common/widgets/context_menu_host.h"
#include "common/services/market/stream_service.h"
#include "common/simple_charts/simple_candlestick_chart.h"
#include "common/simple_charts/simple_gauge_chart.h"
#include "common/simple_charts/simple_horizontal_bar_chart.h"
#include "common/simple_charts/simple_line_chart.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "market_intelligence/insight_fixtures.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/dashboard_components.h"
#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"
#include "pages/market_intelligence/widgets/market_intelligence_dashboard.h"
#include "pages/market_intelligence/widgets/market_intelligence_panels.h"
#include "pages/market_intelligence/widgets/market_selectors.h"
#include "pages/window/market_insights/market_insights_window.h"
#include "widget/private/chart_layers.h"
#include "widget/qix_chart_widget.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace morvi::test {
namespace {

// Changes the current locale only. Widgets that already exist render their texts again when they
// get a LanguageChange event, which the tests send themselves.
void setLanguage(const char* language, const char* country)
{
    TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(language), QString::fromLatin1(country)});
}

// A full analysis of a rising market with trades, book and derivatives, as the worker would return it.
MarketInsightSnapshot fullSnapshot(MarketInsightMarketMode mode = MarketInsightMarketMode::futures)
{
    std::vector<MarketInsightCandle> candles = waveCandles(200, 64000, 300);
    for (std::size_t i = 0; i < candles.size(); ++i) {
        // The wave gets a steady rise of 12 for each bar, so bar 100 lies 1200 above where the
        // wave alone would put it.
        const double drift = double(i) * 12;
        candles[i].open += drift;
        // Every third bar closes 40 lower and the others 40 higher, so the rise is not made of
        // equal candles.
        candles[i].close += drift + (i % 3 == 0 ? -40 : 40);
        // High and low are worked out after open and close have moved; otherwise a body could
        // stick out of its own wick. Each wick reaches 60 beyond the body.
        candles[i].high = std::max(candles[i].open, candles[i].close) + 60;
        candles[i].low = std::min(candles[i].open, candles[i].close) - 60;
        // Volumes run from 100 to 420 in steps of 20 and start again after 17 bars, so the volume
        // profile is not flat.
        candles[i].volume = 100 + double(i % 17) * 20;
    }
    MarketInsightRequest r = request(candles, mode);
    const qint64 last = candles.back().timestamp;
    r.trades = trades(600, candles.back().close - 300, 1, false, 0.5, last - 600000);
    // Every third trade has the buyer as maker, which makes the seller the aggressor. The order
    // flow thus has both sides, with buying ahead.
    for (std::size_t i = 0; i < r.trades.size(); i += 3)
        r.trades[i].isBuyerMaker = true;
    // Ten levels on each side, 5 apart and starting 5 from the last close, so best bid and best
    // ask are 10 apart and never cross. Bid sizes run from 2 to 11 and ask sizes from 1.5 to 10.5.
    for (int i = 0; i < 10; ++i) {
        r.bids.push_back({candles.back().close - 5 - i * 5, 2.0 + i});
        r.asks.push_back({candles.back().close + 5 + i * 5, 1.5 + i});
    }
    // A spot request keeps its derivatives empty. For futures there are 60 points, one per bar,
    // the last of them at the last candle's time: open interest climbs by 4e6 a point, and the
    // funding rate cycles from -0.0001 to 0.0001.
    if (mode == MarketInsightMarketMode::futures)
        for (int i = 0; i < 60; ++i)
            r.derivatives.push_back({last - (59 - i) * kBarMs, 1.2e9 + i * 4e6, (i % 5 - 2) * 0.00005, true, last - (59 - i) * kBarMs});
    // Runs the analysis right here on the calling thread, so the snapshot is complete on return
    // and no service is needed.
    return MarketInsightOrchestrator().analyze(r);
}

// Every test starts and ends in English, since the expected texts are English and the locale
// outlives the test.
class DashboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        setLanguage("en", "US");
    }
    void TearDown() override
    {
        setLanguage("en", "US");
        ServiceRegistry::instance().reset();
    }
    // One round of events can post the next, as when a state change asks for a layout and the
    // layout for a repaint. Three rounds let such short chains finish without waiting on real
    // time.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

// Each table row sets state and result so that several texts would be possible, and names the one
// that must win.
TEST_F(DashboardTest, ThePlaceholderPicksLoadingThenFailureThenTheModulesMessageThenNoData)
{
    MarketIntelligenceController c;
    MarketIntelligenceState& s = c.state();
    // The keys stand in the order loading, load failed, no data.
    const PanelPlaceholderKeys keys{"market_insight_analyzing_regime", "market_insight_regime_load_failed",
                                    "market_insight_no_analysis_data"};
    // The module's message is raw text from the engine. The panel is expected to show it
    // translated, with the number 50 carried over.
    MarketInsightModuleResult insufficient = MarketInsightModuleResult::insufficient(
        MarketInsightModule::marketRegime, QStringLiteral("Market Regime 至少需要 50 根K线"), 0);
    struct Case
    {
        bool loading;
        std::optional<QString> error;
        // Points at the local result above or is null; the table owns nothing.
        const MarketInsightModuleResult* result;
        const char* text;
    };
    // Read from the top, each row takes away the reason that won before it: loading, then the
    // error, then the module's message. The third row shows that an error of blanks counts as no
    // error.
    const Case cases[] = {
        {true, QStringLiteral("市场洞察后台线程已意外退出"), &insufficient, "Analyzing market regime…"},
        {false, QStringLiteral("市场洞察后台线程已意外退出"), &insufficient, "Failed to load market regime"},
        {false, QStringLiteral("   "), &insufficient, "Market Regime requires at least 50 candles"},
        {false, std::nullopt, &insufficient, "Market Regime requires at least 50 candles"},
        {false, std::nullopt, nullptr, "No analysis data"},
    };
    for (const Case& k : cases) {
        s.isLoading.set(k.loading);
        s.errorMessage.set(k.error);
        // The expected texts are read as UTF-8 because the loading text ends in an ellipsis
        // character, which Latin-1 does not have.
        EXPECT_EQ(panelPlaceholderText(s, k.result, keys).text(), QString::fromUtf8(k.text));
    }
    // The volume profile has no load-failed text: an error shows its no-data text.
    s.isLoading.set(false);
    s.errorMessage.set(QStringLiteral("市场洞察后台线程已意外退出"));
    EXPECT_EQ(panelPlaceholderText(s, nullptr, {"market_insight_calculating_volume_profile", nullptr, "market_insight_no_volume_data"})
                  .text(),
              QStringLiteral("No volume data"));
}

// Feeds hand-made series to the panels' static builders, where lengths, indexes and colours can be
// worked out on paper without drawing anything.
TEST_F(DashboardTest, PanelRulesForCandlesBandsMarkersAndProfiles)
{
    MarketInsightModuleResult r = MarketInsightModuleResult::ready(MarketInsightModule::liquidity, {}, 80, 0);
    std::vector<double> o(200, 1), h(200, 2), l(200, 0.5), c(200, 1.5), t;
    for (int i = 0; i < 200; ++i)
        t.push_back(1000.0 * i);
    // One series is shorter than the rest, so only bars 0 to 149 are complete.
    c.resize(150);
    r.series.set(QStringLiteral("candleOpen"), o);
    r.series.set(QStringLiteral("candleHigh"), h);
    r.series.set(QStringLiteral("candleLow"), l);
    r.series.set(QStringLiteral("candleClose"), c);
    r.series.set(QStringLiteral("timestamp"), t);
    const QList<SimpleCandle> shown = LiquidityAnalysisPanel::buildCandles(r);
    // The panel shows the last 80 complete bars, which are 70 to 149; the first therefore has
    // timestamp 70 * 1000.
    ASSERT_EQ(shown.size(), 80);
    EXPECT_EQ(shown.first().timestamp, 70000);
    // The full chart: the shortest of five series; no volume series gives volume 0.
    std::vector<double> t119(t.begin(), t.begin() + 119);
    r.series.set(QStringLiteral("timestamp"), t119);
    const qix::KLineList full = MarketIntelligenceChartPanel::buildCandles(&r);
    // The close series still has 150 values, but the timestamps now end at 119, and the shortest
    // one decides.
    ASSERT_EQ(full.size(), 119);
    EXPECT_EQ(full.last().volume, 0);
    EXPECT_TRUE(MarketIntelligenceChartPanel::buildCandles(nullptr).isEmpty());

    // No marker is made for the side "none", for a price of 0, or for an offset that reaches past
    // the first candle: 80 bars back in a list of 80 has no index.
    EXPECT_TRUE(LiquidityAnalysisPanel::buildMarkers(2, 80, QStringLiteral("none"), 100).isEmpty());
    EXPECT_TRUE(LiquidityAnalysisPanel::buildMarkers(2, 80, QStringLiteral("buySide"), 0).isEmpty());
    EXPECT_TRUE(LiquidityAnalysisPanel::buildMarkers(80, 80, QStringLiteral("sellSide"), 100).isEmpty());
    const QList<SimpleChartMarker> newest = LiquidityAnalysisPanel::buildMarkers(0, 80, QStringLiteral("sellSide"), 100);
    ASSERT_EQ(newest.size(), 1);
    // The first argument counts back from the newest candle, so the index is 80 - 1 - 0 = 79; five
    // bars back gives 74 further down.
    EXPECT_EQ(newest[0].index, 79);
    EXPECT_FALSE(newest[0].pointsDown);
    EXPECT_EQ(newest[0].color, 0xFF5ECC89u);
    const QList<SimpleChartMarker> buy = LiquidityAnalysisPanel::buildMarkers(5, 80, QStringLiteral("buySide"), 100);
    EXPECT_EQ(buy[0].index, 74);
    // Buy-side markers point down and sell-side ones point up.
    EXPECT_TRUE(buy[0].pointsDown);

    // Ten bars with one change after the fourth: two bands meeting at 3.5 / 9.
    std::vector<double> regime(10, 0);
    std::fill(regime.begin() + 4, regime.end(), 7.0);
    const QList<SimplePlotBand> bands = MarketRegimePanel::buildBands(regime);
    ASSERT_EQ(bands.size(), 2);
    // Bands are placed as fractions of the chart's width, with bar 0 at 0 and bar 9 at 1. The
    // change lies halfway between bars 3 and 4, hence 3.5 / 9, and the shared edge leaves no gap.
    EXPECT_DOUBLE_EQ(bands[0].end, 3.5 / 9);
    EXPECT_DOUBLE_EQ(bands[1].start, 3.5 / 9);
    EXPECT_DOUBLE_EQ(bands[1].end, 1);
    // The mask drops the alpha byte, so this fixes the grey but not how transparent it is.
    EXPECT_EQ(bands[1].color & 0x00FFFFFF, 0x808080u);
    EXPECT_TRUE(MarketRegimePanel::buildBands({}).isEmpty());
    // Fewer timestamps than the five label places give one label each, with no repeats to fill up.
    EXPECT_EQ(MarketRegimePanel::buildDateLabels({1, 2}).size(), 2);
    const std::vector<double> seven{0, 1e7, 2e7, 3e7, 4e7, 5e7, 6e7};
    // Five labels are spread evenly over indexes 0 to 6, at 0, 1.5, 3, 4.5 and 6. The halves go
    // up, which picks 0, 2, 3, 5 and 6.
    const QStringList five = MarketRegimePanel::buildDateLabels(seven);
    EXPECT_EQ(five, (QStringList{MarketRegimePanel::formatTimestamp(0), MarketRegimePanel::formatTimestamp(2e7),
                                 MarketRegimePanel::formatTimestamp(3e7), MarketRegimePanel::formatTimestamp(5e7),
                                 MarketRegimePanel::formatTimestamp(6e7)}));

    // On a tie the first of the equal maxima wins, and an empty list gives -1, which must not be
    // used as an index.
    EXPECT_EQ(VolumeProfilePanel::maxIndex({3, 7, 7, 2}), 1);
    EXPECT_EQ(VolumeProfilePanel::maxIndex({}), -1);
    // Labels run from the highest price to the lowest and include both ends; of these six prices,
    // indexes 5, 4, 2 and 0 are taken.
    EXPECT_EQ(VolumeProfilePanel::priceLabels({10, 11, 12, 13, 14, 15}), (std::vector<double>{15, 14, 12, 10}));
    // Without prices there are still four values, so the four label places can be filled with
    // zeros.
    EXPECT_EQ(VolumeProfilePanel::priceLabels({}), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(DerivativesDataPanel::fundingColor(QStringLiteral("notAvailable")), 0xFFB2B2B2u);
    EXPECT_EQ(DerivativesDataPanel::fundingColor(QStringLiteral("shortCrowded")), 0xFFED201Du);
}

// First checks the pure size functions at and around their limits, then a live dashboard that has
// to obey them, and last the placement of the symbol menu.
TEST_F(DashboardTest, LayoutLimits)
{
    auto l = MarketIntelligenceDashboard::leftLimits(1000);
    EXPECT_DOUBLE_EQ(l.min, 260);
    EXPECT_DOUBLE_EQ(l.max, 479);
    l = MarketIntelligenceDashboard::leftLimits(600);
    EXPECT_DOUBLE_EQ(l.min, 228);
    // At 600 both limits are equal, so the divider has no room to move.
    EXPECT_DOUBLE_EQ(l.max, 228);
    EXPECT_EQ(MarketIntelligenceDashboard::contentWidth(900), std::make_pair(1180.0, true));
    EXPECT_EQ(MarketIntelligenceDashboard::contentWidth(1197), std::make_pair(1180.0, true));
    // Twenty pixels are taken off the width: 1198 leaves 1178, which still fits without scrolling.
    // One pixel less falls below that, and the content goes to a fixed 1180 that has to scroll
    // sideways.
    EXPECT_EQ(MarketIntelligenceDashboard::contentWidth(1198), std::make_pair(1178.0, false));
    const auto rows = MarketIntelligenceDashboard::resolveRowHeights(1118);
    EXPECT_DOUBLE_EQ(rows.chart, 450);
    EXPECT_DOUBLE_EQ(rows.regimeOrderFlow, 316);
    // At this height the chart gets half of the 700 instead of the 450 it has when there is room.
    EXPECT_DOUBLE_EQ(MarketIntelligenceDashboard::resolveRowHeights(700).chart, 350);
    const auto top = MarketIntelligenceSidebar::topLimits(1000);
    EXPECT_DOUBLE_EQ(top.min, 150);
    // 849 is 1000 less 1 for the divider and 150 for the lower part. A height of 200 cannot hold
    // 150 twice, so the remaining 199 is halved to give 99.5.
    EXPECT_DOUBLE_EQ(top.max, 849);
    EXPECT_DOUBLE_EQ(MarketIntelligenceSidebar::topLimits(200).max, 99.5);

    MarketIntelligenceController c;
    MarketIntelligenceDashboard d(&c);
    d.resize(1000, 700);
    d.resizeLeft(500, 1000);
    // A drag that goes too far is stored as the upper limit for a width of 1000, not as the size
    // asked for.
    EXPECT_DOUBLE_EQ(d.storedLeftWidth(), 479);
    d.toggleChartFullscreen();
    EXPECT_TRUE(d.isChartFullscreen());
    d.toggleChartFullscreen();
    EXPECT_FALSE(d.isChartFullscreen());
    // Rows that fit the width never scroll sideways, also while they scroll up and down.
    d.show();
    auto* scroller = d.findChild<QAbstractScrollArea*>(QStringLiteral("market-intelligence-vertical-scroll-view"));
    ASSERT_TRUE(scroller);
    d.resize(1800, 700);
    // The scroll bar policy follows from the layout, which runs only when events are processed
    // after the resize.
    QCoreApplication::processEvents();
    EXPECT_EQ(scroller->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    d.resize(1300, 700);
    QCoreApplication::processEvents();
    // The rows no longer fit at 1300, and the bar is then kept on view instead of coming and
    // going.
    EXPECT_EQ(scroller->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The symbol menu's place.
    auto place = MarketSymbolMenuPlacement::compute(QSizeF(1000, 700), QRectF(10, 40, 176, 30));
    EXPECT_TRUE(place.below);
    // The menu starts 6 below the trigger: 40 + 30 + 6 = 76. It ends at 506, well inside the
    // height of 700.
    EXPECT_EQ(place.rect, QRectF(10, 76, 520, 430));
    // A host of 300 cannot take the full 520, so the menu shrinks to the host's width less 16.
    EXPECT_DOUBLE_EQ(MarketSymbolMenuPlacement::compute(QSizeF(300, 700), QRectF(10, 40, 100, 30)).rect.width(), 284);
    place = MarketSymbolMenuPlacement::compute(QSizeF(1000, 700), QRectF(10, 520, 176, 30));
    // Below this trigger the menu would end at 520 + 30 + 6 + 430 = 986, past the height of 700,
    // so it goes above with the same gap of 6.
    EXPECT_FALSE(place.below);
    EXPECT_DOUBLE_EQ(place.rect.top(), 520 - 430 - 6);
}

// Shares one selector across its steps, so search text, tab index and sort order carry over from
// one check to the next and must be undone where the next needs a fresh start.
TEST_F(DashboardTest, SymbolMenuTabsFilterAndSort)
{
    auto model = [](const char* s, const char* mode, std::optional<double> price, std::optional<double> change) {
        SymbolModel m;
        m.symbol = QString::fromLatin1(s);
        // The first three letters are the base coin for the symbols used here; a longer or shorter
        // name would get a wrong prefix.
        m.prefix = QString::fromLatin1(s).left(3);
        m.suffix = QStringLiteral("USDT");
        m.mode = QString::fromLatin1(mode);
        m.latestPrice = price;
        m.priceChangePercent = change;
        return m;
    };
    // The last row repeats BTCUSDT at a price of 1. If the wrong one of the two were kept, BTCUSDT
    // would sort behind SOLUSDT and the order checks would fail.
    const std::vector<SymbolModel> rows{model("BTCUSDT", "USDT-M", 60000, 1), model("ETHUSDT", "COIN-M", 3000, -2),
                                        model("SOLUSDT", "USDT-M", 150, 0), model("BTCUSDT", "USDT-M", 1, 1)};
    // The watchlist comes first, then each mode once, in the order the rows bring it.
    const QStringList tabs = MarketSymbolSelector::buildTabs(rows, {}, true);
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("watchlist_label"), QStringLiteral("USDT-M"), QStringLiteral("COIN-M")}));
    EXPECT_EQ(MarketSymbolSelector::buildTabs({}, {}, true), QStringList{QStringLiteral("all_label")});
    MarketIntelligenceController c;
    MarketSymbolSelector selector(&c, 176);
    auto labels = [](const std::vector<SymbolModel>& v) {
        QStringList out;
        for (const SymbolModel& m : v)
            out << m.symbol;
        return out;
    };
    // USDT-M rows, price descending, the repeated pair once.
    EXPECT_EQ(labels(selector.visibleMarketData(rows, tabs, true)), (QStringList{QStringLiteral("BTCUSDT"), QStringLiteral("SOLUSDT")}));
    selector.searchText = QStringLiteral("eth");
    // ETHUSDT is a COIN-M row while the tab on show is USDT-M, so a search looks beyond the
    // selected tab.
    EXPECT_EQ(labels(selector.visibleMarketData(rows, tabs, true)), QStringList{QStringLiteral("ETHUSDT")});
    selector.searchText.clear();
    selector.selectedTabIndex = 7;
    // Called for its side effect: an index past the last tab, here 7 with a single tab, is set
    // back to 0 while the rows are worked out.
    selector.visibleMarketData(rows, {QStringLiteral("all_label")}, true);
    EXPECT_EQ(selector.selectedTabIndex, 0);
    // Taps on the same header go round from none to ascending, to descending and back to none.
    selector.tapSortHeader(MarketSymbolSortField::change);
    EXPECT_EQ(selector.sortOrder, MarketSymbolSortOrder::asc);
    selector.tapSortHeader(MarketSymbolSortField::change);
    EXPECT_EQ(selector.sortOrder, MarketSymbolSortOrder::desc);
    selector.tapSortHeader(MarketSymbolSortField::change);
    EXPECT_EQ(selector.sortOrder, MarketSymbolSortOrder::none);
    // With sorting off, the order is by price again, from 60000 over 3000 to 150, and the tab for
    // everything drops the repeated pair as well.
    EXPECT_EQ(labels(selector.visibleMarketData(rows, {QStringLiteral("all_label")}, true)),
              (QStringList{QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT")}));
}

// Reads the arrow's turn at chosen times on a manual clock, so the result does not depend on how
// fast the machine is.
TEST_F(DashboardTest, TheTriggerArrowTurnsHalfATurnIn140Ms)
{
    ManualClock clock;
    // The clock is held by plain pointer. The inner block destroys the trigger while this clock is
    // still installed, and the instance is cleared before the clock itself goes out of scope.
    Clock::setInstance(&clock);
    {
        MarketSelectorTrigger trigger;
        trigger.set(QStringLiteral("BTCUSDT"), false, 0xFFFFFFFF);
        EXPECT_EQ(trigger.arrowTurn(), 0);
        trigger.set(QStringLiteral("BTCUSDT"), true, 0xFFFFFFFF);
        // Opening starts the turn but does not jump: at 0 ms the arrow is where it was.
        EXPECT_EQ(trigger.arrowTurn(), 0);
        clock.advance(70);
        // 70 of 140 ms is half the way, checked with a small tolerance because the value is a
        // computed fraction.
        EXPECT_NEAR(trigger.arrowTurn(), 0.5, 0.01);
        clock.advance(70);
        EXPECT_EQ(trigger.arrowTurn(), 1);
        trigger.set(QStringLiteral("BTCUSDT"), false, 0xFFFFFFFF);
        clock.advance(140);
        EXPECT_EQ(trigger.arrowTurn(), 0);
    }
    Clock::setInstance(nullptr);
}

// Covers the way of a window's parameters from free text to arguments and back, and then the
// search for a window that already shows the same symbol and timeframe.
TEST_F(DashboardTest, WindowParamsTitleAndTheOpenWindowForASymbol)
{
    const auto p = MarketInsightsWindowLaunchParams::normalized(QStringLiteral("BTC / USDT"), QStringLiteral("1H"));
    // Blanks and the slash leave the symbol, while the timeframe keeps its spelling for the title.
    EXPECT_EQ(p.toArguments(), (AppWindowArguments{{QStringLiteral("symbol"), QStringLiteral("BTCUSDT")},
                                                   {QStringLiteral("timeframe"), QStringLiteral("1H")}}));
    EXPECT_EQ(MarketInsightsWindow::buildWindowTitle(p.symbol, p.timeframe), QStringLiteral("Insights · BTCUSDT · 1H"));
    EXPECT_EQ(MarketInsightsWindowLaunchParams::normalized({}, {}).symbol, QStringLiteral("BTCUSDT"));
    // Building from arguments is stricter than normalising. A missing or empty symbol makes the
    // parameters invalid here, whereas normalized puts in the default.
    EXPECT_FALSE(MarketInsightsWindowLaunchParams::fromArguments({}).isValid());
    EXPECT_FALSE(MarketInsightsWindowLaunchParams::fromArguments({{QStringLiteral("symbol"), QString()}}).isValid());
    // A symbol of the wrong kind opens the default symbol.
    const auto wrong = MarketInsightsWindowLaunchParams::fromArguments(
        {{QStringLiteral("symbol"), QVariantList{1, 2}}, {QStringLiteral("timeframe"), 5}});
    EXPECT_EQ(wrong.symbol, QStringLiteral("BTCUSDT"));
    // A number is accepted as a timeframe and turned into its text.
    EXPECT_EQ(wrong.timeframe, QStringLiteral("5"));

    auto entry = [](const char* id, const char* symbol, const char* tf, AppWindowLifecycleState state) {
        AppWindowOpenRequest r(AppWindowSceneType::marketInsights, QStringLiteral("t"));
        r.id = QString::fromLatin1(id);
        r.arguments = {{QStringLiteral("symbol"), QString::fromLatin1(symbol)}, {QStringLiteral("timeframe"), QString::fromLatin1(tf)}};
        AppWindowEntry e = AppWindowEntry::fromRequest(r);
        // The lifecycle state is set on a copy, because an entry made from a request does not take
        // one from the caller.
        return e.copyWith({.lifecycleState = state});
    };
    // Entry "a" matches in symbol and timeframe but is detached, so the search has to pass over it
    // and go on to "b".
    const std::vector<AppWindowEntry> entries{entry("a", "BTCUSDT", "1H", AppWindowLifecycleState::detached),
                                              entry("b", "BTCUSDT", "1H", AppWindowLifecycleState::attached),
                                              entry("c", "ETHUSDT", "4H", AppWindowLifecycleState::pending)};
    // The window was stored with "1H" and is looked up with "1h", so timeframes are compared
    // regardless of that spelling.
    const auto found = MarketInsightsWindow::findOpenWindow(entries, MarketInsightsWindowLaunchParams::normalized(
                                                                         QStringLiteral("BTCUSDT"), QStringLiteral("1h")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), QStringLiteral("b"));
    // BTCUSDT and 4H both occur in the list, but not in one entry; the two have to match together.
    EXPECT_FALSE(MarketInsightsWindow::findOpenWindow(entries, MarketInsightsWindowLaunchParams::normalized(
                                                                   QStringLiteral("BTCUSDT"), QStringLiteral("4H"))));
}

// The dashboard on a full analysis and in its waiting states, in English and Chinese, at the window's minimum
// size and at full HD; the pictures are kept for looking at.
// The chart of a symbol the market list can trade carries the mounted-blueprint badge for that symbol, market and
// timeframe, the drawing tools and the chart menu; a symbol without a trading row has no badge and no menu.
TEST_F(DashboardTest, TheChartOfATradableSymbolCarriesItsBadgeToolsAndMenu)
{
    SymbolModel eth;
    eth.symbol = QStringLiteral("ETHUSDT");
    eth.prefix = QStringLiteral("ETH");
    eth.suffix = QStringLiteral("USDT");
    eth.mode = QStringLiteral("USDT");
    // The list goes in before the controller and page are made, because the chart's trading
    // context is found by looking up the symbol's row in it.
    ServiceRegistry::instance().put(std::make_unique<StreamService>()).setMarketData({eth});
    // Built with the function the controller uses for its options, so the selected text and the
    // row's label are sure to agree.
    const QString label = MarketIntelligenceController::buildSymbolLabel(eth);
    MarketIntelligenceController c(label, QStringLiteral("1h"), true);
    MarketIntelligencePage page(&c);
    page.resize(1100, 700);
    c.state().snapshot.set(fullSnapshot());
    // The panel reacts to the new snapshot when events run; before that, the chart and its badge
    // cannot be expected.
    settle();
    MarketIntelligenceChartPanel* panel = page.dashboard()->chartPanel();
    ASSERT_TRUE(panel->isChartShown());
    const std::optional<MarketIntelligenceTradingContext> context = panel->tradingContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(context->marketType, QStringLiteral("Futures"));
    ASSERT_NE(panel->mountBadge(), nullptr);
    EXPECT_TRUE(panel->chart()->isAncestorOf(panel->mountBadge()));
    // Nothing mounted: the badge takes no room.
    EXPECT_EQ(panel->mountBadge()->sizeHint(), QSize(0, 0));

    // The drawing tools stand left of the chart; a right click opens the chart's menu.
    page.show();
    settle();
    ASSERT_NE(panel->toolsBar(), nullptr);
    EXPECT_EQ(panel->toolsBar()->width(), 50);
    // The chart's left edge is mapped into the panel's coordinates, since its own position is
    // relative to whichever widget holds it.
    EXPECT_LE(panel->toolsBar()->geometry().right(), panel->chart()->mapTo(panel, QPoint(0, 0)).x());
    // Press and release are both sent, as a real click would do, so the check holds whichever of
    // the two opens the menu.
    QTest::mousePress(panel->chart(), Qt::RightButton, {}, panel->chart()->rect().center());
    QTest::mouseRelease(panel->chart(), Qt::RightButton, {}, panel->chart()->rect().center());
    ASSERT_TRUE(spinUntil([&] { return panel->contextMenuHost()->isMenuOpen(); }));
    EXPECT_GT(panel->contextMenuHost()->itemsOf(false).size(), 10);
    panel->contextMenuHost()->close();

    // Written straight into the state, because selectSymbol ignores a symbol that the market list
    // does not have.
    c.state().selectedSymbol.set(QStringLiteral("NOPE/USDT"));
    settle();
    EXPECT_FALSE(panel->tradingContext());
    // The badge is gone altogether, not merely hidden, so a pointer kept from before must not be
    // used.
    EXPECT_EQ(panel->mountBadge(), nullptr);
    // No trading context: no menu.
    EXPECT_FALSE(panel->showContextMenu(panel->chart()->mapToGlobal(panel->chart()->rect().center())));
    EXPECT_FALSE(panel->contextMenuHost()->isMenuOpen());
}

// A legend item given another text (a language change) gets its new width, and the items after it move.
TEST_F(DashboardTest, ALegendLaysItsRowOutAgainForANewText)
{
    QWidget host;
    host.resize(600, 40);
    // 18 is the spacing between items. The host is the parent and deletes the legend with itself.
    auto* legend = new IntelligenceLegend(18, &host);
    legend->setGeometry(0, 0, 600, 20);
    QList<IntelligenceLegendItem*> items;
    for (const char* text : {"Up", "High", "Down"}) {
        items << new IntelligenceLegendItem(0xFF5ECC89, QString::fromLatin1(text), true);
        legend->add(items.last());
    }
    // Shown before the text changes, so the legend has already laid out its row once and the new
    // text has to cause a second layout.
    host.show();
    settle();
    items[1]->setLabel(QStringLiteral("High volatility, a much longer text"));
    // The new width arrives with a later layout, so the test waits until the item is as wide as
    // its size hint asks.
    ASSERT_TRUE(spinUntil([&] { return items[1]->width() == items[1]->sizeHint().width(); }, 5000));
    // QRect::right() is the last pixel inside the item, so this bound tolerates a single pixel of
    // rounding in the spacing.
    EXPECT_GE(items[2]->x(), items[1]->geometry().right() + 18);
    EXPECT_GE(items[1]->x(), items[0]->geometry().right() + 18);
}

// Goes through loading, failed and ready for each language and size, on one page that is never
// rebuilt, so leftovers of one state would show up in the next.
TEST_F(DashboardTest, RendersReadyLoadingAndFailedInEnglishAndChinese)
{
    MarketIntelligenceController c(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), true);
    MarketIntelligencePage page(&c);
    const MarketInsightSnapshot snapshot = fullSnapshot();
    // Checked first because every panel below is expected to show content. If a module is not
    // ready, its name and message are printed here.
    for (const auto& [m, r] : snapshot.modules)
        EXPECT_TRUE(r.isReady()) << nameOf(m).toStdString() << " " << r.message.toStdString();
    const QString dir = outputDir(QStringLiteral("market_intelligence_ui"));
    for (const auto& [language, country] : {std::pair{"en", "US"}, std::pair{"zh", "CN"}}) {
        setLanguage(language, country);
        // Setting the locale does not tell the page, so the event that makes it render its texts
        // again is sent by hand.
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(&page, &change);
        for (const QSize size : {QSize(1100, 700 - 34), QSize(1920, 1080 - 34)}) {
            page.resize(size);
            c.state().isLoading.set(true);
            // The round before ended with a full snapshot, which has to go or the panels would
            // have data to show while loading.
            c.state().snapshot.set(std::nullopt);
            settle();
            const QString tag = QStringLiteral("%1_%2x%3").arg(QString::fromLatin1(language)).arg(size.width()).arg(size.height());
            page.grab().save(dir + QStringLiteral("/loading_") + tag + QStringLiteral(".png"));
            EXPECT_FALSE(page.dashboard()->regimePanel()->isContentShown());
            EXPECT_TRUE(page.dashboard()->regimePanel()->placeholder()->isLoadingShown());
            c.state().isLoading.set(false);
            c.state().errorMessage.set(QStringLiteral("市场洞察后台线程启动超时"));
            settle();
            page.grab().save(dir + QStringLiteral("/failed_") + tag + QStringLiteral(".png"));
            // The text is compared in English only; in Chinese the picture is saved and the
            // message left unchecked.
            if (QLatin1String(language) == QLatin1String("en")) {
                EXPECT_EQ(page.dashboard()->regimePanel()->placeholder()->message(),
                          QStringLiteral("Failed to load market regime"));
            }
            c.state().errorMessage.set(std::nullopt);
            // Signals go in before the snapshot, in the order the controller publishes them, so
            // that a reader of the snapshot finds them.
            c.state().signals_.set(snapshot.signals_);
            c.state().snapshot.set(snapshot);
            settle();
            page.grab().save(dir + QStringLiteral("/ready_") + tag + QStringLiteral(".png"));
            EXPECT_TRUE(page.dashboard()->regimePanel()->isContentShown());
            EXPECT_TRUE(page.dashboard()->orderFlowPanel()->isContentShown());
            EXPECT_TRUE(page.dashboard()->liquidityPanel()->isContentShown());
            EXPECT_TRUE(page.dashboard()->derivativesPanel()->isContentShown());
            EXPECT_TRUE(page.dashboard()->volumeProfilePanel()->isContentShown());
            EXPECT_TRUE(page.dashboard()->chartPanel()->isChartShown());
            // The analysis covers more bars than this; the liquidity chart keeps the newest 80.
            EXPECT_EQ(page.dashboard()->liquidityPanel()->chart()->params().candles.size(), 80);
            EXPECT_EQ(page.dashboard()->sidebar()->signalCenter()->cards().size(), 5);
            for (QWidget* card : page.dashboard()->sidebar()->signalCenter()->cards())
                EXPECT_EQ(card->height(), 70);
        }
    }
    // A spot analysis: the funding card says it does not apply.
    const MarketInsightSnapshot spot = fullSnapshot(MarketInsightMarketMode::spot);
    c.state().snapshot.set(spot);
    // The items are built from the state alone, so the spot case needs no settling and no widgets.
    const auto items = MarketOverviewSection::buildItems(c.state());
    EXPECT_EQ(items[4].accent, 0xFF808080u);
    // The loop above ended in Chinese, so the expected text is looked up in the current language
    // and not written out.
    EXPECT_EQ(items[4].value, lookUpText(QStringLiteral("market_insight_spot_not_applicable")));
}

} // namespace
} // namespace morvi::test

namespace morvi::test {
namespace {

// Compares two pictures of the page pixel by pixel. Between them, a snapshot with other numbers
// but the same proportions is set, which must change the stored values and nothing on the screen.
TEST_F(DashboardTest, AnAnalysisThatChangesNothingShownLeavesTheBoardAsDrawn)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    {
        // This block destroys the page and its running animations before the manual clock is
        // uninstalled.
        MarketIntelligenceController c(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), true);
        MarketIntelligencePage page(&c);
        page.resize(1520, 900 - 34);
        MarketInsightSnapshot snapshot = fullSnapshot();
        c.state().isLoading.set(false);
        c.state().signals_.set(snapshot.signals_);
        c.state().snapshot.set(snapshot);
        settle();
        // Two seconds are enough for the opening animations to end, so the first picture shows a
        // board at rest.
        clock.advance(2000);
        settle();
        page.grab();  // lays the board out
        settle();
        const QImage before = page.grab().toImage();
        // Taken before the new snapshot arrives, as the values the bars must hold afterwards.
        QList<double> doubled = page.dashboard()->volumeProfilePanel()->bars()->shownValues();
        for (double& v : doubled)
            v *= 2;
        // The same analysis again, its volume profile twice as large: every bar keeps its pixels.
        for (auto& [module, result] : snapshot.modules)
            if (module == MarketInsightModule::volumeProfile) {
                // The series is read, changed and set again as a whole. Bars are drawn relative to
                // the longest one, so volumes of 3 and 6 turned into 6 and 12 still give half and
                // full length.
                std::vector<double> volumes = result.series.value(QStringLiteral("profileVolumes"));
                ASSERT_FALSE(volumes.empty());
                for (double& v : volumes)
                    v *= 2;
                result.series.set(QStringLiteral("profileVolumes"), volumes);
            }
        c.state().snapshot.set(snapshot);
        settle();
        SimpleHorizontalBarChart* bars = page.dashboard()->volumeProfilePanel()->bars();
        // An animation would mean the chart took the new numbers for a visible change.
        EXPECT_FALSE(bars->isAnimating());
        EXPECT_EQ(bars->shownValues(), doubled) << "the new volumes are kept";
        // Time moves on before the second picture, so a change that would only creep in with an
        // animation is caught too.
        clock.advance(2000);
        settle();
        const QImage after = page.grab().toImage();
        // Grows into the smallest rectangle around all differing pixels, so a failure tells where
        // on the board to look.
        QRect diff;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.pixel(x, y) != before.pixel(x, y))
                    diff |= QRect(x, y, 1, 1);
        EXPECT_TRUE(diff.isEmpty()) << diff.x() << "," << diff.y() << " " << diff.width() << "x" << diff.height();
    }
    Clock::setInstance(nullptr);
}

// A module's result in a snapshot, to be changed in place.
MarketInsightModuleResult& moduleOf(MarketInsightSnapshot& snapshot, MarketInsightModule m)
{
    // The lookup gives a pointer to const. Casting that away is allowed because the snapshot
    // itself came in as non-const. The reference lives inside the snapshot and must not be kept
    // once its modules are replaced.
    if (const MarketInsightModuleResult* r = snapshot.module(m))
        return const_cast<MarketInsightModuleResult&>(*r);
    throw std::runtime_error("no such module");
}

// Counts the paints of one widget.
class PaintCounter final : public QObject
{
public:
    // Counts events sent to this one widget, not to its children. Qt removes the filter when the
    // counter is destroyed, so a local counter is enough.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the event go on, so the watched widget still paints as usual.
        return false;
    }
};

// First tells apart an analysis that is merely newer from one with another close, then checks that
// repainting a piece of the chart leaves its frame alone.
TEST_F(DashboardTest, TheChartTakesOnlyAChangedAnalysisAndPaintsItsOwnBackground)
{
    MarketIntelligenceController c(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), true);
    MarketIntelligencePage page(&c);
    page.resize(1520, 900 - 34);
    page.show();
    MarketInsightSnapshot snapshot = fullSnapshot();
    c.state().isLoading.set(false);
    c.state().snapshot.set(snapshot);
    settle();
    MarketIntelligenceChartPanel* panel = page.dashboard()->chartPanel();
    ASSERT_TRUE(panel->isChartShown());
    // Refers to the test's own snapshot. An edit reaches the page only when that snapshot is set
    // on the state again.
    const auto liquidity = [&]() -> MarketInsightModuleResult& { return moduleOf(snapshot, MarketInsightModule::liquidity); };
    // A later analysis of the same candles: the chart keeps what it was given.
    const qix::KLineEntity* given = panel->chart()->params().data.constData();
    liquidity().calculatedAt += 600;
    c.state().snapshot.set(snapshot);
    settle();
    // Equal data pointers mean the chart still holds the very same list. Comparing values would
    // also pass if an equal list had been handed over.
    EXPECT_EQ(panel->chart()->params().data.constData(), given);
    // A new close reaches the chart.
    std::vector<double> closes = liquidity().series.value(QStringLiteral("candleClose"));
    closes.back() += 25;
    liquidity().series.set(QStringLiteral("candleClose"), closes);
    c.state().snapshot.set(snapshot);
    settle();
    EXPECT_EQ(panel->chart()->params().data.last().close, closes.back());
    // The last close doubles as the current price, so the two have to move together.
    EXPECT_EQ(panel->chart()->params().currentPrice, closes.back());

    // A part of the chart shown again repaints nothing of the frame beneath it.
    auto* frame = panel->findChild<IntelligencePanel*>();
    ASSERT_TRUE(frame);
    // Qt paints what lies beneath a widget again unless that widget covers its area fully, so the
    // paint counts below rest on this opaque fill.
    ASSERT_TRUE(frame->opaqueFill());
    qix::ChartPlotLayer* plot = nullptr;
    // Looks through all child widgets with dynamic_cast, which needs only the C++ type and no Qt
    // meta-object of the layer's own. If there were several, the last would be kept.
    for (QWidget* child : panel->chart()->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<qix::ChartPlotLayer*>(child))
            plot = layer;
    ASSERT_TRUE(plot);
    // Both counters start after settling, so the paints of the first display are not counted.
    PaintCounter framePaints(frame);
    PaintCounter plotPaints(plot);
    plot->update(QRect(plot->rect().center(), QSize(20, 20)));
    // Once the plot has painted, a repaint of the frame for the same region would have come in the
    // same pass, so its count can be read right away.
    ASSERT_TRUE(spinUntil([&] { return plotPaints.paints > 0; }));
    EXPECT_EQ(framePaints.paints, 0);
}

// Runs six table cases over one page. Each sets the same market with a later time, expects no
// difference, then changes one value and expects both another reading and a paint.
TEST_F(DashboardTest, ALaterAnalysisOfTheSameMarketRedrawsNothingAndAChangedValueIsShown)
{
    MarketIntelligenceController c(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), true);
    MarketIntelligencePage page(&c);
    page.resize(1520, 900 - 34);
    page.show();
    MarketInsightSnapshot snapshot = fullSnapshot();
    c.state().isLoading.set(false);
    c.state().snapshot.set(snapshot);
    settle();
    MarketIntelligenceDashboard* d = page.dashboard();
    // Returns nothing, as ASSERT_FALSE needs a void function; a missing series ends only this
    // helper and marks the test as failed.
    const auto addToLast = [](MarketInsightModuleResult& r, const char* key, double by) {
        std::vector<double> values = r.series.value(QString::fromLatin1(key));
        ASSERT_FALSE(values.empty()) << key;
        values.back() += by;
        r.series.set(QString::fromLatin1(key), values);
    };
    // change edits the module's result, view finds the widget that must paint, and shown reads
    // what it displays. The last two are functions because they have to be asked again after each
    // update.
    struct Case
    {
        const char* name;
        MarketInsightModule module;
        std::function<void(MarketInsightModuleResult&)> change;
        std::function<QWidget*()> view;
        std::function<QString()> shown;
    };
    const Case cases[] = {
        {"regime confidence", MarketInsightModule::marketRegime, [](MarketInsightModuleResult& r) { r.confidence = 42; },
         [&]() -> QWidget* { return d->regimePanel()->gauge(); }, [&] { return QString::number(d->regimePanel()->gauge()->value()); }},
        {"order flow delta", MarketInsightModule::orderFlow,
         [&](MarketInsightModuleResult& r) { addToLast(r, "cumulativeDelta", 1000); },
         [&]() -> QWidget* { return d->orderFlowPanel()->charts()[1]; },
         [&] { return QString::number(d->orderFlowPanel()->charts()[1]->params().series[0].values.last()); }},
        {"liquidity close", MarketInsightModule::liquidity,
         [&](MarketInsightModuleResult& r) { addToLast(r, "candleClose", 25); },
         [&]() -> QWidget* { return d->liquidityPanel()->chart(); },
         [&] { return QString::number(d->liquidityPanel()->chart()->params().candles.last().close); }},
        {"open interest change", MarketInsightModule::derivatives,
         [](MarketInsightModuleResult& r) { r.metrics.set(QStringLiteral("openInterestChangePercent"), 5.5); },
         [&] { return d->derivativesPanel()->openInterestMetric()->valueLabel(); },
         [&] { return d->derivativesPanel()->openInterestMetric()->valueLabel()->text(); }},
        {"profile prices", MarketInsightModule::volumeProfile,
         [](MarketInsightModuleResult& r) {
             // Every price moves up by 1000, so the label looked at changes whichever price it
             // stands for.
             std::vector<double> prices = r.series.value(QStringLiteral("profilePrices"));
             for (double& p : prices)
                 p += 1000;
             r.series.set(QStringLiteral("profilePrices"), prices);
         },
         [&] { return d->volumeProfilePanel()->priceLabelViews()[0]; },
         [&] { return d->volumeProfilePanel()->priceLabelViews()[0]->text(); }},
        {"overview bias", MarketInsightModule::overview,
         [](MarketInsightModuleResult& r) {
             // Switches to the opposite of what the analysis found, so the value is sure to be
             // different.
             r.labels.set(QStringLiteral("marketBias"), r.labels.value(QStringLiteral("marketBias")) == u"long"
                                                              ? QStringLiteral("short") : QStringLiteral("long"));
         },
         [&] { return d->sidebar()->overview()->card(5); },
         [&] {
             // The card spreads its content over several labels; joined into one string, a change
             // in any of them shows.
             QStringList texts;
             for (QWidget* w : d->sidebar()->overview()->card(5)->findChildren<QWidget*>())
                 if (auto* l = dynamic_cast<InsightLabel*>(w))
                     texts << l->text();
             return texts.join(u'|');
         }},
    };
    // Changes stay in the snapshot from case to case, so each one compares with the state just
    // before it and not with the first analysis.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString before = k.shown();
        // The same market analysed again later: the panel shows what it showed.
        moduleOf(snapshot, k.module).calculatedAt += 600;
        c.state().snapshot.set(snapshot);
        settle();
        EXPECT_EQ(k.shown(), before);
        // A value the panel shows changes: it is shown and painted.
        k.change(moduleOf(snapshot, k.module));
        // Installed just before the new snapshot is set, so paints from the step without a visible
        // change are not counted.
        PaintCounter paints(k.view());
        c.state().snapshot.set(snapshot);
        settle();
        EXPECT_NE(k.shown(), before);
        EXPECT_TRUE(spinUntil([&] { return paints.paints > 0; }));
    }
    // The same analysis in another language: every text is rendered again at once.
    QStringList english;
    for (const Case& k : cases)
        english << k.shown();
    // The snapshot stays as it is; a panel that skips unchanged data still has to render its texts
    // when the language event comes.
    setLanguage("zh", "CN");
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&page, &change);
    settle();
    // Checked for indexes 3 and 5, whose readings contain text. The first three give plain
    // numbers, which are the same in both languages.
    EXPECT_NE(cases[3].shown(), english[3]);
    EXPECT_NE(cases[5].shown(), english[5]);
}

// Opens two pages for one window entry and closes them one after the other to check the reference
// count behind their shared controller, then opens a page whose entry has no symbol.
TEST_F(DashboardTest, WindowPagesShareTheirTaggedControllerUntilTheLastCloses)
{
    AppWindowOpenRequest r = MarketInsightsWindow::buildOpenRequest(QStringLiteral("main_window"),
                                                                    MarketInsightsWindowLaunchParams::normalized(
                                                                        QStringLiteral("eth/usdt"), QStringLiteral("1H")));
    EXPECT_EQ(r.minSize, QSizeF(1100, 700));
    EXPECT_EQ(r.preferredSize, QSizeF(1520, 900));
    EXPECT_EQ(r.parentWindowId, QStringLiteral("main_window"));
    // With no singleton key the request itself does not limit the windows to one.
    EXPECT_FALSE(r.singletonKey);
    // The id has to be set before the entry is made from the request, because the controller's tag
    // is derived from it.
    r.id = QStringLiteral("market_insights_1");
    const AppWindowEntry entry = AppWindowEntry::fromRequest(r);
    const QString tag = MarketInsightsStandalonePage::controllerTag(entry.id());
    auto& reg = ServiceRegistry::instance();
    auto first = std::make_unique<MarketInsightsStandalonePage>(entry);
    auto second = std::make_unique<MarketInsightsStandalonePage>(entry);
    ASSERT_TRUE(first->controller());
    EXPECT_EQ(first->controller(), second->controller());
    // Strict, so a window opened for a pair stays on that pair even if the market list does not
    // have it.
    EXPECT_TRUE(first->controller()->strictInitialSymbol());
    EXPECT_EQ(first->controller()->state().selectedSymbol.value(), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(first->controller()->state().selectedTimeframe.value(), QStringLiteral("1H"));
    // The count belongs to the tag, and both pages have added one to it.
    EXPECT_EQ(MarketInsightsStandalonePage::controllerRefCount(tag), 2);
    first.reset();
    // Closing the first page takes the count from 2 to 1, and the controller must live on for the
    // second.
    EXPECT_TRUE(reg.isRegistered<MarketIntelligenceController>(tag));
    second.reset();
    EXPECT_FALSE(reg.isRegistered<MarketIntelligenceController>(tag));
    // A tag nobody uses any more reads 0, so the same window id could start afresh.
    EXPECT_EQ(MarketInsightsStandalonePage::controllerRefCount(tag), 0);

    // An entry without a symbol shows the invalid-parameters text and makes no controller.
    AppWindowOpenRequest blank(AppWindowSceneType::marketInsights, QStringLiteral("Insights"));
    blank.id = QStringLiteral("market_insights_2");
    // The request has no arguments, so the parameters are invalid and the page must stop before it
    // registers a controller under its tag.
    MarketInsightsStandalonePage invalid(AppWindowEntry::fromRequest(blank));
    EXPECT_FALSE(invalid.controller());
    EXPECT_FALSE(reg.isRegistered<MarketIntelligenceController>(MarketInsightsStandalonePage::controllerTag(blank.id)));
    // The label is found by its object name, which is the key of its translation, and then checked
    // for the English text.
    auto* text = invalid.findChild<InsightLabel*>(QStringLiteral("market_insight_invalid_window_params"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Market Insights requires a valid trading pair"));
}

} // namespace
} // namespace morvi::test
