#include <gtest/gtest.h>

#include "common/shortcuts/chart_command_handlers.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/chart_window_page.h"
#include "windowing/services/deep_link.h"

using namespace morvi;

namespace {

TEST(ChartWindowCommands, KeyboardPriceActionsUseTheLivePriceNotAnOldRightClick)
{
    installChartWindowCommandTargets();
    ChartWindowController::Args args;
    args.symbol = "BTCUSDT";
    args.prefix = "BTC";
    args.suffix = "USDT";
    args.type = "Spot";
    args.interval = "1h";
    auto& c = ServiceRegistry::instance().put(std::make_unique<ChartWindowController>(args, "k"), false,
                                             "chart_window_k");
    c.lastPrice.set(50);
    qix::QixCrosshairActionDetails old;
    old.price = 101.25;
    old.priceText = "101.25";
    c.chartController()->setContextMenuActionDetails(old, QPointF(300, 200));

    const auto target = ChartCommandHandlers::environment().chartWindowTarget(CommandWindowEntry{"k", "chart"});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->symbol, "BTCUSDT");
    EXPECT_EQ(target->interval, "1h");
    const auto details = target->resolveActionDetails(QixCrosshairActionType::limitBuy);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->price, 50);
    EXPECT_EQ(details->priceText, "50.00");

    target->toggleIndicatorOption("Volume");
    EXPECT_EQ(c.indicators.size(), 2u);
    EXPECT_FALSE(ChartCommandHandlers::environment().chartWindowTarget(CommandWindowEntry{"other", "chart"}));
    ServiceRegistry::instance().reset();
}

TEST(ChartWindowCommands, ChartLinksAreReadStrictly)
{
    struct Case
    {
        QString link;
        bool valid;
        QString symbol;
    };
    const Case cases[] = {
        {"morvi-crypto://chart?symbol=BTCUSDT&prefix=BTC&suffix=USDT&type=Spot&interval=1h", true, "BTCUSDT"},
        {"open morvi-crypto://chart?symbol=ETHUSDT&type=Futures now", true, "ETHUSDT"},
        {"morvi-crypto://chart?symbol=BTC%27%3B--&type=Spot", false, ""},
        {"morvi-crypto://extension/abc", false, ""},
        {"https://chart?symbol=BTCUSDT", false, ""},
    };
    for (const Case& c : cases) {
        const auto read = DeepLinks::resolveChartLinkFromText(c.link);
        EXPECT_EQ(read.has_value(), c.valid) << c.link.toStdString();
        if (read)
            EXPECT_EQ(read->value("symbol").toString(), c.symbol);
    }
}

} // namespace
