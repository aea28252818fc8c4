// Binance conditional orders through the order service and the real adapters against the fake
// Binance, for each kind the exchange lists (USDⓈ-M algo orders STOP_MARKET, STOP,
// TAKE_PROFIT_MARKET and TAKE_PROFIT over REST; spot STOP_LOSS, STOP_LOSS_LIMIT, TAKE_PROFIT and
// TAKE_PROFIT_LIMIT on the trading socket) under each way a write can go: answered, refused, lost
// before or after the exchange placed it, or answered too late. The fake's ledger and what the
// trader is shown must agree, and nothing is placed twice.
#include "support/binance_fixture.h"

#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_spot_orders.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

const QString kAlgoPath = QStringLiteral("/fapi/v1/algoOrder");

enum class Shown { placed, refused, unknown };

class BinanceConditionalOutcomes : public BinanceFixture
{
protected:
    void SetUp() override
    {
        BinanceFixture::SetUp();
        manualClock();
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        m_account.platform = QStringLiteral("Binance");
        m_account.apiKey = QString::fromLatin1(kKey);
        m_account.apiSecret = QString::fromLatin1(kSecret);
        m_account.accountKey = QStringLiteral("Binance:id:1");
        const Json record(JsonObject{{"id", 1}, {"platform", "Binance"}, {"name", "a"}, {"status", 1}});
        m_orders->setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {}, .withCredentials = {}});
        m_orders->registerAdapter(std::make_shared<BinanceFuturesAdapter>(), OrderMarketType::futures);
        m_orders->registerAdapter(std::make_shared<BinanceSpotAdapter>(), OrderMarketType::spot);
        TradePlatformRouter::bindService(QStringLiteral("Binance"), [this] { return &service(); });
        // A write that is never answered is given up after 1.5 s of silence, not the default 30 s.
        http().setTimeouts(1500, 1500);
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("Binance"));
        BinanceFixture::TearDown();
    }

    // Time moves only while the submission waits on it (the 8 s wait, the look-up back-off).
    OrderResult submit(const OrderRequest& r)
    {
        auto s = start(m_orders->submitOrder(m_account, r));
        for (int i = 0; i < 400 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 30))
                manualClock().advance(500);
        EXPECT_TRUE(s->done);
        return s->value.value_or(OrderResult());
    }
    std::optional<OrderRow> pendingRow(const QString& cid, bool futures)
    {
        for (const OrderRow& r : (futures ? m_orders->futuresOpenOrders() : m_orders->spotOpenOrders()).accountRows(m_account.accountKey))
            if (OrderRowRules::isTrue(r, "__outcomeUnknown") && OrderRowRules::trimmed(r, "clientOrderId") == cid)
                return r;
        return std::nullopt;
    }
    void refresh(bool futures)
    {
        OrderRefreshOptions options;
        options.bypassGlobalLimiter = true;
        auto run = startVoid(m_orders->refreshOrdersForAccount(m_account, false, futures, options));
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 10000));
    }
    // What the trader is shown for the case, and, for an unknown outcome, that the first refresh past
    // the write's recvWindow settles it once the exchange's lists answered without it.
    void expectShown(const OrderResult& r, Shown shown, const QString& cid, bool futures)
    {
        switch (shown) {
        case Shown::placed:
            EXPECT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
            EXPECT_FALSE(m_orders->pendingOutcomeClientIds().contains(cid));
            break;
        case Shown::refused:
            EXPECT_FALSE(r.success);
            EXPECT_NE(r.delivery, OrderDelivery::unknown);
            EXPECT_FALSE(pendingRow(cid, futures));
            break;
        case Shown::unknown: {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.requestId, QLatin1String(OrderReason::outcomeUnknown));
            const auto row = pendingRow(cid, futures);
            ASSERT_TRUE(row);
            EXPECT_EQ(OrderRowRules::text(*row, "statusLabel"),
                      lookUpText(QStringLiteral("order_outcome_unknown_check_exchange_label")));
            manualClock().advance(10'000);
            refresh(futures);
            EXPECT_FALSE(pendingRow(cid, futures));
            EXPECT_FALSE(m_orders->pendingOutcomeClientIds().contains(cid));
            break;
        }
        }
    }

    OrderService* m_orders = nullptr;
    OrderAccount m_account;
};

struct Kind
{
    const char* wire;  // the order type the exchange lists
    OrderTypeKind type;
    OrderSide side;
    double trigger;
    std::optional<double> price;
};

} // namespace

TEST_F(BinanceConditionalOutcomes, FuturesAlgoOrdersEndAsTheExchangeHoldsThem)
{
    using RF = FakeBinance::RestWriteFault;
    struct Fault
    {
        const char* name;
        std::function<void()> arm;
        int placed;
        Shown shown;
    };
    const Fault faults[] = {
        {"answered", [] {}, 1, Shown::placed},
        {"refused", [this] { fake.refuseAlgoOrders = 1; }, 0, Shown::refused},
        {"dropped before placing", [this] { fake.dropAfterRead(kAlgoPath); }, 0, Shown::unknown},
        {"dropped after placing", [this] { fake.enqueueRestWriteFault(kAlgoPath, RF::placeThenDrop); }, 1, Shown::placed},
        {"never answered", [this] { fake.enqueueRestWriteFault(kAlgoPath, RF::placeSilent); }, 1, Shown::placed},
    };
    // Closing a long: stops below the market, take-profits above it (the fake's market is about 100).
    const Kind kinds[] = {
        {"STOP_MARKET", OrderTypeKind::marketStopLoss, OrderSide::sell, 90, std::nullopt},
        {"STOP", OrderTypeKind::limitStopLoss, OrderSide::sell, 90, 89.5},
        {"TAKE_PROFIT_MARKET", OrderTypeKind::marketStopLoss, OrderSide::sell, 110, std::nullopt},
        {"TAKE_PROFIT", OrderTypeKind::limitStopLoss, OrderSide::sell, 110, 109.5},
    };
    int n = 0;
    for (const Kind& k : kinds) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(k.wire) + ", " + f.name);
            const QString cid = QStringLiteral("falgo_%1").arg(++n);
            OrderRequest r;
            r.platform = QStringLiteral("Binance");
            r.symbol = QStringLiteral("BTCUSDT");
            r.marketType = OrderMarketType::futures;
            r.side = k.side;
            r.type = k.type;
            r.quantity = 0.5;
            r.price = k.price;
            r.triggerPrice = k.trigger;
            r.reduceOnly = true;
            r.referencePrice = 100;
            r.clientOrderId = cid;
            r.extra["algoOrderType"] = k.wire;
            f.arm();
            const OrderResult result = submit(r);
            const auto held = fake.ordersByClientId(cid);
            EXPECT_EQ(int(held.size()), f.placed);
            EXPECT_LE(fake.submissionsOf(cid), 1) << "never sent twice";
            if (!held.isEmpty()) {
                EXPECT_TRUE(held.front().algo);
                EXPECT_EQ(held.front().type, QString::fromLatin1(k.wire));
                EXPECT_DOUBLE_EQ(held.front().stopPrice, k.trigger);
                EXPECT_TRUE(held.front().reduceOnly);
            }
            expectShown(result, f.shown, cid, true);
        }
    }
    // Every POST went to the algo endpoint: none to the plain order path.
    for (const auto& req : fake.requestsTo(QStringLiteral("/fapi/v1/order")))
        EXPECT_NE(req.method, QByteArray("POST"));
}

TEST_F(BinanceConditionalOutcomes, SpotStopOrdersEndAsTheExchangeHoldsThem)
{
    using F = FakeBinance::WsOrderFault;
    struct Fault
    {
        const char* name;
        std::optional<F> fault;
        int placed;
        Shown shown;
    };
    const Fault faults[] = {
        {"answered", std::nullopt, 1, Shown::placed},
        {"refused", F::rejectWithCode, 0, Shown::refused},
        {"dropped before placing", F::closeBeforeAck, 0, Shown::unknown},
        {"dropped after placing", F::closeAfterAck, 1, Shown::placed},
        {"answered past the wait", F::holdReply, 1, Shown::placed},
    };
    // Selling held BTC: a stop below the market, a take-profit above it.
    const Kind kinds[] = {
        {"STOP_LOSS", OrderTypeKind::marketStopLoss, OrderSide::sell, 90, std::nullopt},
        {"STOP_LOSS_LIMIT", OrderTypeKind::limitStopLoss, OrderSide::sell, 90, 89.5},
        {"TAKE_PROFIT", OrderTypeKind::marketStopLoss, OrderSide::sell, 110, std::nullopt},
        {"TAKE_PROFIT_LIMIT", OrderTypeKind::limitStopLoss, OrderSide::sell, 110, 109.5},
    };
    int n = 0;
    for (const Kind& k : kinds) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(k.wire) + ", " + f.name);
            const QString cid = QStringLiteral("sstop_%1").arg(++n);
            OrderRequest r;
            r.platform = QStringLiteral("Binance");
            r.symbol = QStringLiteral("BTCUSDT");
            r.marketType = OrderMarketType::spot;
            r.side = k.side;
            r.type = k.type;
            r.quantity = 0.5;
            r.price = k.price;
            r.triggerPrice = k.trigger;
            r.referencePrice = 100;
            r.clientOrderId = cid;
            if (f.fault)
                fake.enqueueWsFault(*f.fault);
            const OrderResult result = submit(r);
            fake.releaseHeldReplies();
            const auto held = fake.ordersByClientId(cid);
            EXPECT_EQ(int(held.size()), f.placed);
            EXPECT_LE(fake.submissionsOf(cid), 1) << "never sent twice";
            if (!held.isEmpty()) {
                EXPECT_EQ(held.front().type, QString::fromLatin1(k.wire));
                EXPECT_DOUBLE_EQ(held.front().stopPrice, k.trigger);
            }
            expectShown(result, f.shown, cid, false);
        }
    }
    // Nothing went over REST behind the socket's back.
    for (const auto& req : fake.requestsTo(QStringLiteral("/api/v3/order")))
        EXPECT_NE(req.method, QByteArray("POST"));
}

// The row of an algo order whose write went unanswered, cancelled from the open orders: the cancel
// goes to the algo cancel by its client algo id, never to the plain order cancel.
TEST_F(BinanceConditionalOutcomes, APendingAlgoRowIsCancelledAsAnAlgoOrder)
{
    const QString cid = QStringLiteral("falgo_cancel_1");
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::sell;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = 0.5;
    r.triggerPrice = 90;
    r.reduceOnly = true;
    r.referencePrice = 100;
    r.clientOrderId = cid;
    r.extra["algoOrderType"] = "STOP_MARKET";
    fake.dropAfterRead(kAlgoPath);
    ASSERT_EQ(submit(r).requestId, QLatin1String(OrderReason::outcomeUnknown));
    const auto row = pendingRow(cid, true);
    ASSERT_TRUE(row);
    auto deletesTo = [this](const QString& path) {
        int n = 0;
        for (const auto& q : fake.requestsTo(path))
            n += q.method == "DELETE" ? 1 : 0;
        return n;
    };
    const int algoCancels = deletesTo(kAlgoPath);
    const int plainCancels = deletesTo(QStringLiteral("/fapi/v1/order"));
    const int socketFrames = int(fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1")).size());
    auto cancel = start(m_orders->cancelFuturesOrderByAccountKey(m_account.accountKey, *row));
    for (int i = 0; i < 400 && !cancel->done; ++i)
        if (!spinUntil([&] { return cancel->done; }, 30))
            manualClock().advance(500);
    ASSERT_TRUE(cancel->done);
    bool algoCancelOnSocket = false;
    const auto frames = fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1"));
    for (qsizetype i = socketFrames; i < frames.size(); ++i)
        algoCancelOnSocket = algoCancelOnSocket || frames[i].contains("algoOrder.cancel");
    EXPECT_TRUE(algoCancelOnSocket || deletesTo(kAlgoPath) > algoCancels) << "the algo cancel";
    EXPECT_EQ(deletesTo(QStringLiteral("/fapi/v1/order")), plainCancels) << "never the plain order cancel";
    for (qsizetype i = socketFrames; i < frames.size(); ++i)
        EXPECT_FALSE(frames[i].contains("\"order.cancel\"")) << frames[i].toStdString();
    EXPECT_EQ(fake.submissionsOf(cid), 0);
}

// An opening order with TP and SL filled at once, the TP leg's write cut before the exchange placed it:
// the TP leg is shown as of unknown outcome (its pending row, and the position's TP cell) and never sent
// again; the SL leg goes out after the TP leg's answer.
TEST_F(BinanceConditionalOutcomes, EachTpSlLegOfAFilledOrderGoesOutOnItsOwn)
{
    const QString group = QStringLiteral("qv_otsl_77");
    // The legs are placed by account key: the stored record with its credentials.
    const Json record(JsonObject{{"id", 1}, {"platform", "Binance"}, {"name", "a"}, {"status", 1},
                                 {"apiKey", kKey}, {"apiSecret", kSecret}});
    m_orders->setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {},
                                .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
    fake.setPosition({.apiKey = QString::fromLatin1(kKey), .symbol = QStringLiteral("BTCUSDT"), .amount = 0.5, .entryPrice = 100});
    JsonObject position{{"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"positionSide", "BOTH"}, {"side", "BUY"},
                        {"qty", 0.5}, {"openAvgPrice", 100.0}, {"accountKey", m_account.accountKey.toStdString()}};
    m_orders->lists().upsertOrderByAccount(m_orders->mutableFuturesPositions(), m_account.accountKey, position);
    m_orders->lists().registerPendingBinanceFuturesTriggeredTpSl(m_account.accountKey, "BTCUSDT", OrderSide::buy, group,
                                                         group + "_main", "", 110.0, 90.0, "");
    fake.dropAlgoClientIdSuffix = QStringLiteral("_tp");
    m_orders->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(
        m_account.accountKey, JsonObject{{"i", 1}, {"c", (group + "_main").toStdString()}, {"X", "FILLED"}, {"z", "0.5"},
                                         {"s", "BTCUSDT"}, {"S", "BUY"}, {"ap", "100"}});
    // The take-profit stands as of unknown outcome, in the TP/SL orders and in the position's TP cell;
    // the stop waits for the take-profit's answer.
    ASSERT_TRUE(spinUntil([&] { return pendingRow(group + "_tp", true).has_value(); }, 5000));
    const OrderRow pending = *pendingRow(group + "_tp", true);
    EXPECT_TRUE(OrderRowRules::isTrue(pending, "closePosition"));
    EXPECT_DOUBLE_EQ(OrderRowRules::num(pending, "takeProfitPrice"), 110);
    EXPECT_TRUE(fake.ordersByClientId(group + "_sl").isEmpty());
    // Once the take-profit's look-up has ended, the stop goes out.
    for (int i = 0; i < 400 && fake.ordersByClientId(group + "_sl").isEmpty(); ++i)
        if (!spinUntil([&] { return !fake.ordersByClientId(group + "_sl").isEmpty(); }, 30))
            manualClock().advance(250);
    const auto stop = fake.ordersByClientId(group + "_sl");
    ASSERT_EQ(stop.size(), 1);
    EXPECT_TRUE(stop.front().algo);
    EXPECT_EQ(stop.front().type, QStringLiteral("STOP_MARKET"));
    EXPECT_TRUE(stop.front().closePosition);
    EXPECT_DOUBLE_EQ(stop.front().stopPrice, 90);
    EXPECT_TRUE(fake.ordersByClientId(group + "_tp").isEmpty());

    std::vector<OrderRow> positions;
    for (const OrderRow& r : m_orders->futuresPositions().accountRows(m_account.accountKey))
        positions.push_back(r);
    ASSERT_EQ(positions.size(), 1u);
    const OrderRow held = positions.front();
    EXPECT_DOUBLE_EQ(OrderRowRules::num(held, "tp"), 110);
    EXPECT_TRUE(OrderRowRules::isTrue(held, "tpOutcomeUnknown"));
    EXPECT_FALSE(OrderRowRules::isTrue(held, "slOutcomeUnknown"));

    // Past its look-up and every retry of the attach run, neither leg was written a second time.
    for (int i = 0; i < 400 && !m_orders->lists().pendingBinanceTriggeredTpSl(m_account.accountKey).empty(); ++i)
        if (!spinUntil([&] { return m_orders->lists().pendingBinanceTriggeredTpSl(m_account.accountKey).empty(); }, 30))
            manualClock().advance(500);
    EXPECT_TRUE(m_orders->lists().pendingBinanceTriggeredTpSl(m_account.accountKey).empty());
    manualClock().advance(10'000);
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(fake.submissionsOf(group + "_tp"), 1);
    EXPECT_EQ(fake.submissionsOf(group + "_sl"), 1);
    fake.dropAlgoClientIdSuffix.clear();
}
