/*
 * Follows a price alert on a chart from registration through firing, dragging and removal to its
 * transfer to another model. An alert remembers from which side the price has to come: from the
 * last price if one is known when it is armed, otherwise from the first valid price that arrives
 * later. Tests feed prices with setLastPrice and then look at the alert lines, the worker count,
 * the recorded dialogs and the notification records.
 */
#include <cmath>
#include <limits>

#include "chart_model_fixture.h"

namespace morvi::test {
namespace {

class ChartPriceAlertsTest : public ChartModelTest
{
protected:
    void SetUp() override
    {
        ChartModelTest::SetUp();
        // The hook then returns the same object that the tests pass to registerPriceAlert; without
        // this line the current dialog context would be null.
        dialogContext = &context;
    }

    QObject context;
};

TEST_F(ChartPriceAlertsTest, InvalidPricesAreRefusedSilently)
{
    auto m = makeModel();
    // NaN compares false with everything and infinity is greater than zero, so a check for p <= 0
    // alone would let both through.
    for (double p : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        m->registerPriceAlert(&context, std::nullopt, p);
    EXPECT_TRUE(m->priceAlertLines().value().isEmpty());
    EXPECT_EQ(m->priceAlertWorkerCount(), 0);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ChartPriceAlertsTest, RegisteringArmsTheAlertAndConfirms)
{
    auto m = makeModel();
    // A blank text falls back to the number, giving "7.25". The second text is used trimmed, which
    // keeps the final zero of "8.50" that the number 8.5 has lost.
    m->registerPriceAlert(&context, QStringLiteral("  "), 7.25);
    m->registerPriceAlert(&context, QStringLiteral(" 8.50 "), 8.5);
    const auto lines = m->priceAlertLines().value();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].id.startsWith(QStringLiteral("price_alert_")));
    EXPECT_TRUE(lines[0].id.endsWith(QStringLiteral("_0")));
    EXPECT_TRUE(lines[1].id.endsWith(QStringLiteral("_1")));
    EXPECT_EQ(m->priceAlertWorkerCount(), 2);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].context, &context);
    EXPECT_EQ(alerts[0].kind, ChartAlertKind::success);
    EXPECT_EQ(alerts[0].title, lookUpText("chart_price_alert"));
    EXPECT_EQ(alerts[0].message,
              lookUpTextWithParams("chart_price_alert_added_message", {{"symbol", "BTCUSDT"}, {"price", "7.25"}}));
    EXPECT_TRUE(alerts[1].message.contains(QStringLiteral("8.50"))) << alerts[1].message.toStdString();
}

TEST_F(ChartPriceAlertsTest, AnAlertFiresOnceWhenThePriceReachesItsTargetFromItsSide)
{
    struct Case
    {
        const char* name;
        std::vector<double> prices;  // lastPrice values after registering at 100
        int firedAfter;              // index of the price that fires, -1: none
    };
    // In "rising", 95 puts the price below the target, 99 is too low and 105 fires at index 2; 90
    // and 120 come after the alert is gone. In "falling", 100 itself counts as reached. In
    // "invalid prices ignored", 0 and NaN do not set a side, so 99 does and 100 fires at index 3.
    // In the last case 150 sets the side to above, and 140 has not come down to 100.
    const std::vector<Case> cases = {
        {"rising", {95, 99, 105, 90, 120}, 2},
        {"falling", {101, 100.5, 100}, 2},
        {"jump over", {95, 130}, 1},
        {"invalid prices ignored", {0, std::nan(""), 99, 100}, 3},
        {"first price beyond only sets the side", {150, 140}, -1},
    };
    for (const auto& c : cases) {
        // The notification service outlives the models of the single cases, so its records are
        // emptied for each.
        notifications->records.clear();
        clock.advance(3'600'000);  // past the notification centre's repeat suppression
        auto m = makeModel();
        m->registerPriceAlert(&context, std::nullopt, 100);
        for (std::size_t i = 0; i < c.prices.size(); ++i) {
            m->setLastPrice(c.prices[i]);
            // True for the firing step and all later ones, as a fired line must not come back.
            const bool fired = c.firedAfter >= 0 && int(i) >= c.firedAfter;
            EXPECT_EQ(m->priceAlertLines().value().isEmpty(), fired) << c.name << " step " << i;
        }
        EXPECT_EQ(priceAlertRecords().size(), c.firedAfter >= 0 ? 1 : 0) << c.name;
    }
}

TEST_F(ChartPriceAlertsTest, TheNotificationCarriesTexts)
{
    auto m = makeModel();
    // With 95 known before registration the alert is armed as rising at once, so the next price,
    // 105, can already fire it.
    m->setLastPrice(95);
    m->registerPriceAlert(&context, std::nullopt, 100);
    m->setLastPrice(105);
    const auto records = priceAlertRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].title, lookUpText("chart_price_alert"));
    EXPECT_EQ(records[0].body, lookUpTextWithParams("chart_price_alert_triggered_message",
                                                    {{"symbol", "BTCUSDT"}, {"target", "100"}, {"current", "105"}}));
    EXPECT_EQ(records[0].summary, QStringLiteral("BTCUSDT 100"));
    EXPECT_EQ(records[0].metadata.at("mode").as_string(), "USDT");
    EXPECT_EQ(records[0].metadata.at("targetPrice").as_double(), 100.0);
}

TEST_F(ChartPriceAlertsTest, AnAlertAtTheCurrentPriceFiresAtOnceWithoutConfirmation)
{
    auto m = makeModel();
    m->setLastPrice(100);
    // Equality counts as reached, so the alert fires inside this call and leaves neither a line
    // nor a worker.
    m->registerPriceAlert(&context, std::nullopt, 100);
    EXPECT_TRUE(m->priceAlertLines().value().isEmpty());
    EXPECT_EQ(m->priceAlertWorkerCount(), 0);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(priceAlertRecords().size(), 1);
}

TEST_F(ChartPriceAlertsTest, DraggingRearmsAtTheNewTargetOnlyAtTheEnd)
{
    auto m = makeModel();
    m->setLastPrice(95);
    m->registerPriceAlert(&context, std::nullopt, 100);
    const auto line = m->priceAlertLines().value()[0];

    // Moves the drawn line alone; the worker still waits for 100. At 92 a target of 90 approached
    // from 95 would not fire either, but the line has to survive the step.
    m->updatePriceAlertLine({line.copyWith(90)});
    EXPECT_EQ(m->priceAlertLines().value()[0].price, 90);
    m->setLastPrice(92);
    EXPECT_EQ(m->priceAlertLines().value().size(), 1) << "the old target (rising to 100) still applies";

    // Arms the alert again from the current price, 92. That lies above 90, so the alert now waits
    // for a fall: 91 is not enough, 90 fires.
    m->commitPriceAlertLine({line.copyWith(90)});
    m->setLastPrice(91);
    EXPECT_EQ(m->priceAlertLines().value().size(), 1);
    m->setLastPrice(90);
    EXPECT_TRUE(m->priceAlertLines().value().isEmpty());
    EXPECT_EQ(priceAlertRecords().size(), 1);
}

TEST_F(ChartPriceAlertsTest, ARemovedAlertNeverFires)
{
    auto m = makeModel();
    m->setLastPrice(95);
    m->registerPriceAlert(&context, std::nullopt, 100);
    // The price goes from 95 to 120 next, which would fire the alert if its worker were still
    // there.
    m->removePriceAlertLine({m->priceAlertLines().value()[0]});
    m->setLastPrice(120);
    EXPECT_TRUE(priceAlertRecords().isEmpty());
    EXPECT_EQ(m->priceAlertWorkerCount(), 0);
}

TEST_F(ChartPriceAlertsTest, AlertsMoveToTheModelOfANewInterval)
{
    auto old = makeModel();
    old->setLastPrice(95);
    old->registerPriceAlert(&context, std::nullopt, 100);
    old->registerPriceAlert(&context, std::nullopt, 0.5);
    const auto lines = old->priceAlertLines().value();

    auto args = btcFutures();
    args.interval = QStringLiteral("1h");
    args.windowId = old->id();
    auto next = makeModel(args);
    // Restored while the old model still exists, with its window id already in use by the new one.
    // The extra line with price -1 has to be left out.
    next->restorePriceAlertLines(lines + QList<qix::QixPriceAlertLine>{{QStringLiteral("bad"), -1}});
    old->dispose();
    EXPECT_EQ(next->priceAlertLines().value(), lines) << "ids kept, the invalid line skipped";
    alerts.clear();

    // Restored alerts know no side until the new model sees a price. At 101 the alert at 100
    // fires, and the one at 0.5 stays.
    next->setLastPrice(96);  // learns: rising to 100, falling to 0.5
    next->setLastPrice(101);
    EXPECT_EQ(priceAlertRecords().size(), 1) << "reported once, by the new model only";
    EXPECT_EQ(next->priceAlertLines().value().size(), 1);
    EXPECT_TRUE(alerts.empty()) << "restoring shows no confirmation";
}

} // namespace
} // namespace morvi::test
