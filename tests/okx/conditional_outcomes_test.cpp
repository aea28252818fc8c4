// OKX algo orders through the order service and the real adapters against the fake OKX, for each
// algo kind the exchange lists ("conditional", "oco", "trigger"; swap orders on the trade socket,
// spot orders over REST) under each way a write can go: answered, refused, lost before or after the
// exchange placed it, or answered too late. The fake's ledger and what the trader is shown must
// agree, and nothing is placed twice.
#include "okx_fixture.h"

#include "common/services/market/trade_platform_router.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/okx/okx_order_adapter.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

enum class Shown { placed, refused, unknown };

class OkxConditionalOutcomes : public OkxFixture
{
protected:
    void SetUp() override
    {
        OkxFixture::SetUp();
        manualClock();
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        m_futures = std::make_shared<OkxFuturesAdapter>();
        m_orders->registerAdapter(m_futures, OrderMarketType::futures);
        m_orders->registerAdapter(std::make_shared<OkxSpotAdapter>(), OrderMarketType::spot);
        m_account.platform = QStringLiteral("OKX");
        m_account.apiKey = key();
        m_account.apiSecret = secret();
        m_account.apiPassphrase = passphrase();
        m_account.accountKey = QStringLiteral("OKX:id:9");
        const Json record(JsonObject{{"id", 9}, {"platform", "OKX"}, {"name", "main"}, {"status", 1}});
        m_orders->setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {}, .withCredentials = {}});
        TradePlatformRouter::bindService<OkxService>(QStringLiteral("OKX"));
        // A REST write that is never answered is given up after 1.5 s of silence, not the default 30 s.
        ServiceRegistry::instance().find<HttpService>().setTimeouts(1500, 1500);
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("OKX"));
        OkxFixture::TearDown();
    }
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
    int placedWith(const QString& cid) const
    {
        int n = 0;
        for (const auto& o : fake.ledger())
            n += o.clOrdId == cid ? 1 : 0;
        return n;
    }

    OrderService* m_orders = nullptr;
    std::shared_ptr<OkxFuturesAdapter> m_futures;
    OrderAccount m_account;
};

struct Kind
{
    const char* ordType;  // the algo kind as the exchange lists it
    const char* okxKind;  // how the order window names it
    const char* algoType;
    OrderTypeKind type;
    std::optional<double> price;
};

OrderRequest conditional(const Kind& k, bool futures, const QString& cid)
{
    OrderRequest r;
    r.platform = QStringLiteral("OKX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = OrderSide::sell;
    r.type = k.type;
    r.quantity = futures ? 2 : 0.01;
    r.price = k.price;
    r.referencePrice = 43000;
    r.clientOrderId = cid;
    r.extra["okxOrderKind"] = k.okxKind;
    if (*k.algoType)
        r.extra["algoOrderType"] = k.algoType;
    // A spot algo order of every kind carries a trigger; an OCO order's legs are its prices.
    r.triggerPrice = 42000;
    if (QByteArray(k.ordType) == "oco") {
        r.extra["tp_trigger_price"] = 44000;
        r.extra["sl_trigger_price"] = 42000;
    }
    if (futures) {
        r.reduceOnly = true;
        r.extra["okxQuantityInContract"] = true;
    }
    return r;
}

const Kind kKinds[] = {
    {"conditional", "CONDITIONAL", "STOP_MARKET", OrderTypeKind::marketStopLoss, std::nullopt},
    {"oco", "OCO", "", OrderTypeKind::marketStopLoss, std::nullopt},
    {"trigger", "TRIGGER", "", OrderTypeKind::limitStopLoss, 41990},
};

} // namespace

TEST_F(OkxConditionalOutcomes, AlgoOrdersEndAsTheExchangeHoldsThem)
{
    using F = FakeOkx::OrderFault;
    struct Fault
    {
        const char* name;
        std::optional<F> fault;
        int placed;
        Shown shown;
    };
    const Fault faults[] = {
        {"answered", std::nullopt, 1, Shown::placed},
        {"refused", F::refuse, 0, Shown::refused},
        {"dropped before placing", F::closeBeforeAck, 0, Shown::unknown},
        {"dropped after placing", F::closeAfterAck, 1, Shown::placed},
        {"answered too late", F::holdReply, 1, Shown::placed},
    };
    int n = 0;
    for (const bool futures : {true, false}) {
        for (const Kind& k : kKinds) {
            for (const Fault& f : faults) {
                SCOPED_TRACE(std::string(futures ? "swap " : "spot ") + k.ordType + ", " + f.name);
                const QString cid = QStringLiteral("algo%1").arg(++n);
                if (f.fault)
                    fake.queueOrderFault(*f.fault, QStringLiteral("51008"), QStringLiteral("Order failed. Insufficient balance."));
                const OrderResult r = submit(conditional(k, futures, cid));
                fake.releaseHeldReplies();
                EXPECT_EQ(placedWith(cid), f.placed);
                EXPECT_LE(fake.submissionsOf(cid), 1) << "never sent twice";
                if (const auto* o = fake.orderByClientId(cid)) {
                    EXPECT_TRUE(o->algo);
                    EXPECT_EQ(o->ordType, QString::fromLatin1(k.ordType));
                    EXPECT_EQ(o->instType, futures ? QStringLiteral("SWAP") : QStringLiteral("SPOT"));
                    if (futures) {
                        EXPECT_EQ(o->reduceOnly, QStringLiteral("true"));
                    }
                }
                switch (f.shown) {
                case Shown::placed:
                    EXPECT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
                    EXPECT_FALSE(m_orders->pendingOutcomeClientIds().contains(cid));
                    break;
                case Shown::refused:
                    EXPECT_FALSE(r.success);
                    EXPECT_NE(r.delivery, OrderDelivery::unknown);
                    EXPECT_EQ(r.message.value_or(QString()), QStringLiteral("Order failed. Insufficient balance."))
                        << r.message.value_or(QString()).toStdString();
                    EXPECT_FALSE(pendingRow(cid, futures));
                    break;
                case Shown::unknown: {
                    EXPECT_EQ(r.requestId, QLatin1String(OrderReason::outcomeUnknown));
                    const auto row = pendingRow(cid, futures);
                    ASSERT_TRUE(row);
                    EXPECT_EQ(OrderRowRules::text(*row, "statusLabel"),
                              lookUpText(QStringLiteral("order_outcome_unknown_check_exchange_label")));
                    // Asked again with the same id: nothing is sent while the outcome is unknown.
                    EXPECT_EQ(submit(conditional(k, futures, cid)).requestId, QLatin1String(OrderReason::outcomeUnknown));
                    EXPECT_EQ(fake.submissionsOf(cid), 0);
                    // The lists answer without it, but an algo write carries no expiry: nothing proves
                    // it was not placed, so it stays unknown and is looked up at each refresh.
                    const auto asked = fake.requestsTo(QStringLiteral("/api/v5/trade/order-algo")).size();
                    manualClock().advance(120'000);
                    refresh(futures);
                    EXPECT_TRUE(pendingRow(cid, futures)) << "the lists answered without it";
                    EXPECT_TRUE(m_orders->pendingOutcomeClientIds().contains(cid));
                    EXPECT_GT(fake.requestsTo(QStringLiteral("/api/v5/trade/order-algo")).size(), asked);
                    break;
                }
                }
            }
        }
    }
    // The look-ups asked the algo order by its client algo id, never the plain order query.
    EXPECT_FALSE(fake.requestsTo(QStringLiteral("/api/v5/trade/order-algo")).isEmpty());
    for (const auto& q : fake.requestsTo(QStringLiteral("/api/v5/trade/order")))
        EXPECT_NE(q.method, QByteArray("GET")) << q.query.toString().toStdString();
}

// A look-up answered with something that is no list of orders is no verdict: a failed look-up that
// keeps the outcome unknown, never "not placed".
TEST_F(OkxConditionalOutcomes, AGarbledLookUpIsAFailedOne)
{
    const QString path = QStringLiteral("/api/v5/trade/order-algo");
    struct Case
    {
        const char* name;
        QByteArray body;
        OrderLookupResult::State state;
    };
    const Case cases[] = {
        {"data not a list", R"({"code":"0","msg":"","data":"?"})", OrderLookupResult::State::failed},
        {"no data", R"({"code":"0","msg":""})", OrderLookupResult::State::failed},
        {"not JSON", "<html>", OrderLookupResult::State::failed},
        {"an empty list", R"({"code":"0","msg":"","data":[]})", OrderLookupResult::State::notFound},
        {"the exchange's not found", R"({"code":"51603","msg":"Order does not exist","data":[]})",
         OrderLookupResult::State::notFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest.enqueue(path, FakeHttpServer::Reply::json(c.body));
        EXPECT_EQ(await(m_futures->lookupAlgoOrderByClientId(m_account, QStringLiteral("nothing1"))).state, c.state);
    }
}

// A plain order write carries expTime (on the socket and over REST); one dropped before the exchange
// placed it stays unknown until that time has passed, and the first refresh after it declares it not
// placed and tells the trader which order it was.
TEST_F(OkxConditionalOutcomes, APlainWriteCarriesItsExpiryAndIsNotPlacedOnlyPastIt)
{
    using F = FakeOkx::OrderFault;
    for (const bool futures : {true, false}) {
        SCOPED_TRACE(futures ? "swap" : "spot");
        const QString cid = futures ? QStringLiteral("plain1") : QStringLiteral("plain2");
        OrderRequest r;
        r.platform = QStringLiteral("OKX");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
        r.side = OrderSide::buy;
        r.type = OrderTypeKind::limit;
        r.quantity = futures ? 2 : 0.01;
        r.price = 41000;
        r.referencePrice = 43000;
        r.clientOrderId = cid;
        if (futures)
            r.extra["okxQuantityInContract"] = true;
        const auto expTimes = fake.orderExpTimes.size();
        const qint64 sentAt = Clock::instance().epochMs();
        fake.queueOrderFault(F::closeBeforeAck);
        const OrderResult result = submit(r);
        ASSERT_GT(fake.orderExpTimes.size(), expTimes);
        const qint64 expTime = fake.orderExpTimes.last().toLongLong();
        EXPECT_GT(expTime, sentAt) << "the write carries a deadline ahead";
        EXPECT_LE(expTime, sentAt + OkxOrderAdapter::kWriteExpiryMs + 1000);
        EXPECT_EQ(result.requestId, QLatin1String(OrderReason::outcomeUnknown));
        EXPECT_EQ(placedWith(cid), 0);
        ASSERT_TRUE(pendingRow(cid, futures));
        AppNotificationService::to().records.clear();
        manualClock().advance(OkxOrderAdapter::kWriteExpiryMs + 10'000);
        refresh(futures);
        EXPECT_FALSE(pendingRow(cid, futures));
        EXPECT_FALSE(m_orders->pendingOutcomeClientIds().contains(cid));
        const auto& notices = AppNotificationService::to().records;
        EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [&](const AppNotificationRecord& n) {
            return n.title == lookUpText("order_outcome_not_placed_title") && n.body.contains(cid);
        }));
        EXPECT_EQ(fake.submissionsOf(cid), 0);
    }
}
