#include <cmath>
#include <limits>

#include "home_controller_fixture.h"
#include "common/widgets/app_dialog.h"
#include "pages/home/quick_trade.h"

using namespace morvi;
using namespace morvi::test;

namespace {

Json account(const char* id, const char* platform, int isDefault, int status = 1)
{
    JsonObject o;
    if (*id)
        o["id"] = id;
    o["platform"] = platform;
    o["name"] = std::string("acc-") + id;
    o["isDefault"] = isDefault;
    o["status"] = status;
    return o;
}

QuickTradeChart futuresChart()
{
    QuickTradeChart c;
    c.id = "chart_1";
    c.symbol = "BTCUSDT";
    c.prefix = "BTC";
    c.suffix = "USDT";
    c.type = "Futures";
    c.mode = "USDT";
    c.amount = 0;
    c.currentPrice = 65000;
    return c;
}

QuickTradeChart spotChart()
{
    QuickTradeChart c = futuresChart();
    c.type = "Spot";
    c.mode = std::nullopt;
    return c;
}

// Every platform lists BTCUSDT; maxLever per platform ("" for none).
QuickTradeEnvironment environment(std::vector<Json> accounts, int lever, std::map<QString, Json> maxLever = {})
{
    QuickTradeEnvironment env;
    env.accounts = std::move(accounts);
    env.configuredLever = lever;
    env.defaultAmount = 50;
    env.dataSource = "Binance";
    env.findSymbol = [maxLever](bool, const QString& platform, const QString& pair, const QString&) -> Json {
        if (pair != u"BTCUSDT")
            return nullptr;
        JsonObject row{{"symbol", "BTCUSDT"}};
        if (auto it = maxLever.find(platform); it != maxLever.end())
            row["max_lever"] = it->second;
        return row;
    };
    env.exchangeCatalogue = JsonArray{JsonObject{{"name", "OKX"}, {"futures_max_lever", 75}}};
    return env;
}

class QuickTradePlanTest : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
};

TEST_F(QuickTradePlanTest, RefusalsComeInOrderWithTheirTexts)
{
    static const double nan = std::numeric_limits<double>::quiet_NaN();
    static const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::function<void(QuickTradeChart&, QuickTradeEnvironment&)> change;
        QString expected;  // English text of the warning
    };
    const Case cases[] = {
        {"zero default amount", [](auto&, auto& e) { e.defaultAmount = 0; }, "Please enter a valid quick trade amount"},
        {"infinite chart amount falls back to the default", [](auto& c, auto& e) { c.amount = inf; e.defaultAmount = nan; },
         "Please enter a valid quick trade amount"},
        {"infinite default amount", [](auto&, auto& e) { e.defaultAmount = inf; }, "Please enter a valid quick trade amount"},
        {"empty symbol", [](auto& c, auto&) { c.symbol = " - "; }, "Trading pair is empty, unable to place order"},
        {"no active account", [](auto&, auto& e) { e.accounts = {account("1", "Binance", 0, 0)}; }, "No available accounts"},
        {"leverage above the symbol's maximum",
         [](auto&, auto& e) { e = environment({account("1", "Binance", 1)}, 20, {{"Binance", 10}}); },
         "No available accounts: Current leverage 20x exceeds the maximum leverage 10x"},
        {"pair unknown to the exchange", [](auto& c, auto&) { c.symbol = "ethbtc"; c.prefix = "eth"; c.suffix = "btc"; },
         "No available accounts: Unsupported futures pair: ETHBTC"},
        {"no price at all", [](auto& c, auto&) { c.currentPrice = 0; }, "Current price is unavailable, unable to place order"},
        {"account without platform", [](auto&, auto& e) { e.accounts = {account("1", " ", 1)}; },
         "Account platform is empty, unable to place order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickTradeChart chart = futuresChart();
        QuickTradeEnvironment env = environment({account("1", "Binance", 1)}, 20);
        c.change(chart, env);
        const QuickTradePlan plan = QuickTrade::plan(chart, true, env);
        EXPECT_FALSE(plan.order.has_value());
        ASSERT_TRUE(plan.warning.has_value());
        EXPECT_EQ(plan.warning->translated(), c.expected);
    }
}

TEST_F(QuickTradePlanTest, SpotPairMissingEverywhere)
{
    QuickTradeChart chart = spotChart();
    chart.symbol = "DOGEUSDT";
    chart.prefix = "DOGE";
    const QuickTradePlan plan = QuickTrade::plan(chart, true, environment({account("1", "Binance", 1), account("2", "OKX", 0)}, 10));
    ASSERT_TRUE(plan.warning);
    EXPECT_EQ(plan.warning->translated(), "No available accounts: Unsupported spot pair: DOGEUSDT");
}

TEST_F(QuickTradePlanTest, LeverageIsCheckedAndSentWithinOneRange)
{
    struct Case
    {
        int configured;
        std::map<QString, Json> maxLever;
        std::optional<int> sentLever;  // none: refused
    };
    const Case cases[] = {
        {20, {{"Binance", 20}}, 20},
        {20, {{"Binance", "50"}}, 20},        // numeric text
        {200, {{"Binance", 150}}, std::nullopt},  // checked as configured, before the limit
        {200, {{"Binance", 100}}, std::nullopt},
        {200, {}, 125},                        // no maximum known
        {0, {{"Binance", 10}}, 1},
        {-5, {{"Binance", 1}}, 1},
        {20, {{"Binance", 0}}, 20},            // 0: unknown
        {100, {{"Binance", 99.9}}, std::nullopt},  // floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        const QuickTradePlan plan = QuickTrade::plan(futuresChart(), true, environment({account("1", "Binance", 1)}, c.configured, c.maxLever));
        ASSERT_EQ(plan.order.has_value(), c.sentLever.has_value());
        if (c.sentLever) {
            EXPECT_EQ(plan.order->lever, *c.sentLever);
            EXPECT_EQ(JsonRead::integer(plan.order->extra, "lever"), *c.sentLever);
        }
    }
    const QuickTradePlan high = QuickTrade::plan(futuresChart(), true,
                                                 environment({account("1", "Binance", 1)}, 200, {{"Binance", 150}}));
    ASSERT_TRUE(high.warning);
    EXPECT_EQ(high.warning->translated(), "No available accounts: Current leverage 200x exceeds the maximum leverage 150x");
    // The exchange's own maximum counts when the symbol has none.
    JsonObject okx = account("9", "OKX", 1).as_object();
    const QuickTradePlan plan = QuickTrade::plan(futuresChart(), true, environment({okx}, 100));
    ASSERT_TRUE(plan.warning);
    EXPECT_EQ(plan.warning->translated(), "No available accounts: Current leverage 100x exceeds the maximum leverage 75x");
}

TEST_F(QuickTradePlanTest, AccountChoiceAndKeys)
{
    struct Case
    {
        const char* name;
        std::vector<Json> accounts;
        QString key;
    };
    const Case cases[] = {
        {"default among the usable wins", {account("1", "Binance", 0), account("2", "Binance", 1)}, "Binance:id:2"},
        {"else the first usable", {account("1", "Binance", 0), account("2", "Binance", 0)}, "Binance:id:1"},
        {"a disabled default is passed over",
         {account("1", "OKX", 1), account("2", "Binance", 0)}, "Binance:id:2"},
        {"row without id keys by platform and name", {account("", "Binance", 1)}, "Binance::acc-"},
        {"status given as text", {Json(JsonObject{{"id", "7"}, {"platform", "Binance"}, {"status", "1"}})}, "Binance:id:7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OKX lists BTCUSDT with a maximum of 5, below the configured 20.
        const QuickTradePlan plan = QuickTrade::plan(futuresChart(), false, environment(c.accounts, 20, {{"OKX", 5}}));
        ASSERT_TRUE(plan.order) << (plan.warning ? plan.warning->translated().toStdString() : "");
        EXPECT_EQ(plan.order->accountKey, c.key);
        // The same key form as the account store's.
        EXPECT_EQ(QuickTrade::accountKey(*QuickTrade::findAccountByKey(c.accounts, c.key)), c.key);
    }
}

TEST_F(QuickTradePlanTest, OrderFieldsAndReferencePrice)
{
    QuickTradeChart chart = futuresChart();
    chart.amount = 0;  // the default of 50 applies
    chart.quickBuyPrice = 65010;
    chart.quickSellPrice = 64990;
    const auto env = environment({account("1", "Binance", 1)}, 20);
    const QuickTradePlan buy = QuickTrade::plan(chart, true, env);
    ASSERT_TRUE(buy.order);
    EXPECT_EQ(buy.order->quantity, 50);
    EXPECT_EQ(buy.order->referencePrice, 64990);  // the opposite surface's price
    const OrderRequest request = QuickTrade::toOrderRequest(*buy.order);
    EXPECT_EQ(request.platform, "Binance");
    EXPECT_EQ(request.symbol, "BTCUSDT");
    EXPECT_EQ(request.marketType, OrderMarketType::futures);
    EXPECT_EQ(request.side, OrderSide::buy);
    EXPECT_EQ(request.type, OrderTypeKind::market);
    EXPECT_EQ(request.quantityUnit, OrderQuantityUnit::quote);
    EXPECT_EQ(request.mode, std::optional<QString>("USDT"));
    EXPECT_FALSE(request.price.has_value());
    EXPECT_FALSE(request.isReduceOnly());
    EXPECT_EQ(writeJson(request.extra), R"({"dataSource":"Binance","quickTrade":true,"lever":20})");

    EXPECT_EQ(QuickTrade::plan(chart, false, env).order->referencePrice, 65010);
    chart.quickBuyPrice.reset();
    EXPECT_EQ(QuickTrade::plan(chart, false, env).order->referencePrice, 65000);
    chart.currentPrice = 0;
    chart.lastClose = 64000;
    EXPECT_EQ(QuickTrade::plan(chart, false, env).order->referencePrice, 64000);

    QuickTradeChart spot = spotChart();
    spot.amount = 12.5;
    spot.mode = "USDT";
    const OrderRequest spotRequest = QuickTrade::toOrderRequest(*QuickTrade::plan(spot, false, env).order);
    EXPECT_EQ(spotRequest.quantity, 12.5);
    EXPECT_EQ(spotRequest.marketType, OrderMarketType::spot);
    EXPECT_EQ(spotRequest.side, OrderSide::sell);
    EXPECT_FALSE(spotRequest.mode.has_value());
    EXPECT_EQ(writeJson(spotRequest.extra), R"({"dataSource":"Binance","quickTrade":true})");
}

// An OKX futures quick order carries the same extra as any other exchange's: data source, quick trade, leverage.
TEST_F(QuickTradePlanTest, OkxFuturesOrdersCarryOnlyTheCommonExtra)
{
    const auto env = environment({account("1", "OKX", 1)}, 20);
    const OrderRequest futures = QuickTrade::toOrderRequest(*QuickTrade::plan(futuresChart(), true, env).order);
    EXPECT_EQ(writeJson(futures.extra), R"({"dataSource":"Binance","quickTrade":true,"lever":20})");
}

TEST_F(QuickTradePlanTest, ModeCandidates)
{
    EXPECT_EQ(QuickTrade::modeCandidatesForLookup(QString(" usdt "), "usdt"), QStringList{"USDT"});
    EXPECT_EQ(QuickTrade::modeCandidatesForLookup(std::nullopt, "BUSD"), (QStringList{"BUSD", "COIN"}));
    EXPECT_EQ(QuickTrade::modeCandidatesForLookup(QString("COIN"), "USDC"), (QStringList{"COIN", "USDC"}));
    EXPECT_EQ(QuickTrade::modeCandidatesForLookup(std::nullopt, ""), QStringList{});
}

TEST_F(QuickTradePlanTest, TextsOfTheAnswer)
{
    const QuickTradeOutcome ok = QuickTrade::outcomeOfResult(true, {});
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.titleKey, "market_order_execution");
    const QuickTradeOutcome noMessage = QuickTrade::outcomeOfResult(false, " ");
    EXPECT_EQ(noMessage.message, "please_retry_later");
    EXPECT_TRUE(noMessage.messageIsKey);
    const QuickTradeOutcome exchangeMessage = QuickTrade::outcomeOfResult(false, "Margin is insufficient.");
    EXPECT_EQ(exchangeMessage.message, "Margin is insufficient.");
    EXPECT_FALSE(exchangeMessage.messageIsKey);
    EXPECT_EQ(QuickTrade::outcomeOfException().message, "order_request_exception_retry");
}

// The submission as the chart board starts it.
class QuickTradeSubmitTest : public HomeControllerFixture
{
protected:
    void SetUp() override
    {
        HomeControllerFixture::SetUp();
        config->marketMode().set("Spot");
        config->chartSymbols().set({"BTCUSDT"});
        HomeControllerHooks h = HomeController::hooks();
        h.ensureCreateOrderPermission = [this](QObject*) -> QCoro::Task<bool> { co_return allowed; };
        h.showFullMask = [this](QObject*) { ++masks; };
        h.hideFullMask = [this] { --masks; };
        h.playError = [this] { ++errorCues; };
        h.notifyOrderSubmitted = [this](const QString& key, const OrderRequest&, const QString& title) {
            notified << key + "|" + title;
        };
        h.submitOrder = [this](QString key, OrderRequest request) -> QCoro::Task<OrderResult> {
            submitted << key;
            lastRequest = request;
            co_await sleepFor(200);
            if (throwOnSubmit)
                throw std::runtime_error("socket closed");
            co_return result;
        };
        h.quickTradeEnvironment = [this](const QuickTradeChart&) { return env; };
        HomeController::setHooks(h);
        makeController();
        chart(0)->klines().set(bars(0, 3));
        chart(0)->quickTradeAmount().set(0);  // the default amount applies
        chart(0)->setLastPrice(65000);
    }
    QuickTradeEnvironment env = environment({account("5", "Binance", 1)}, 10);
    bool allowed = true;
    bool throwOnSubmit = false;
    OrderResult result = OrderResult::ok("Binance", std::nullopt, QString("42"));
    int masks = 0, errorCues = 0;
    QStringList submitted, notified;
    OrderRequest lastRequest;
};

TEST_F(QuickTradeSubmitTest, SecondTapWhileSendingIsRefusedAndSuccessIsAnnounced)
{
    const ChartWindowModelPtr m = chart(0);
    controller->submitQuickTradeOrder(m, OrderSide::buy);
    controller->submitQuickTradeOrder(m, OrderSide::buy);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, "Order is being submitted, please wait");
    EXPECT_TRUE(controller->quickTradeSubmittingChartIds.value().contains(m->id()));
    EXPECT_EQ(masks, 1);
    settle(300);
    EXPECT_EQ(submitted, QStringList{"Binance:id:5"});
    EXPECT_EQ(notified, QStringList{"Binance:id:5|Market execution"});
    EXPECT_EQ(lastRequest.side, OrderSide::buy);
    EXPECT_EQ(lastRequest.quantity, 50);
    EXPECT_EQ(masks, 0);
    EXPECT_EQ(errorCues, 0);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(controller->quickTradeSubmittingChartIds.value().contains(m->id()));
    // Free again.
    controller->submitQuickTradeOrder(m, OrderSide::sell);
    settle(300);
    EXPECT_EQ(submitted.size(), 2);
    EXPECT_EQ(lastRequest.side, OrderSide::sell);
}

TEST_F(QuickTradeSubmitTest, FailuresAreToldWithTheErrorCue)
{
    struct Case
    {
        const char* name;
        OrderResult result;
        bool throws;
        QString message;
    };
    const Case cases[] = {
        {"exchange message as it came", OrderResult::fail("Margin is insufficient.", "Binance", std::nullopt), false,
         "Margin is insufficient."},
        {"no message", OrderResult::fail("", "Binance", std::nullopt), false, "Please try again later"},
        {"exception", {}, true, "Order request failed, please try again later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        errorCues = 0;
        result = c.result;
        throwOnSubmit = c.throws;
        controller->submitQuickTradeOrder(chart(0), OrderSide::sell);
        settle(300);
        EXPECT_EQ(errorCues, 1);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].kind, "error");
        EXPECT_EQ(alerts[0].title, "One-click trade order failed");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(masks, 0);
        EXPECT_TRUE(notified.isEmpty());
        EXPECT_TRUE(controller->quickTradeSubmittingChartIds.value().isEmpty());
    }
}

TEST_F(QuickTradeSubmitTest, AnAnswerWithoutVerdictIsToldAsUnknownNotFailed)
{
    struct Case
    {
        const char* name;
        OrderResult result;
        QString message;
    };
    const Case cases[] = {
        {"time-out after the write left",
         OrderResult::fail("Outcome unknown: BUY 0.001 BTC/USDT", "Binance", std::nullopt).withDelivery(OrderDelivery::unknown),
         "Outcome unknown: BUY 0.001 BTC/USDT"},
        {"marked by the order service's reason code",
         OrderResult::fail("", "Binance", QString::fromLatin1(OrderReason::outcomeUnknown)),
         "Outcome unknown: the exchange has not answered. The order is being looked up; do not place it again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        result = c.result;
        controller->submitQuickTradeOrder(chart(0), OrderSide::buy);
        settle(300);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].kind, "warning");
        EXPECT_EQ(alerts[0].title, "Outcome unknown");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_TRUE(notified.isEmpty());
        EXPECT_EQ(masks, 0);
    }
    // Sent once per tap, never again on its own.
    EXPECT_EQ(submitted.size(), 2);
}

TEST_F(QuickTradeSubmitTest, NothingIsSentWithoutPermissionOrAValidAmount)
{
    allowed = false;
    controller->submitQuickTradeOrder(chart(0), OrderSide::buy);
    settle(300);
    EXPECT_TRUE(submitted.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    allowed = true;
    env.defaultAmount = 0;
    chart(0)->quickTradeAmount().set(std::numeric_limits<double>::quiet_NaN());
    controller->submitQuickTradeOrder(chart(0), OrderSide::buy);
    settle(300);
    EXPECT_TRUE(submitted.isEmpty());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].kind, "warning");
    EXPECT_EQ(alerts[0].message, "Please enter a valid quick trade amount");
    EXPECT_EQ(masks, 0);
    EXPECT_TRUE(controller->quickTradeSubmittingChartIds.value().isEmpty());
}

} // namespace

namespace {

using QuickTradeMaskTest = HomeControllerFixture;

// The full-window mask takes over the parent of the view it shows: it must never get the dialog context.
TEST_F(QuickTradeMaskTest, TheMaskShowsItsOwnView)
{
    QWidget context;
    savedHooks.showFullMask(&context);
    QObject* shown = config->fullMaskWidget().value().data();
    EXPECT_TRUE(config->fullMaskVisible().value());
    EXPECT_NE(shown, &context);
    EXPECT_NE(qobject_cast<DialogLoading*>(shown), nullptr);
    savedHooks.hideFullMask();
    EXPECT_FALSE(config->fullMaskVisible().value());
    delete shown;
}

} // namespace
