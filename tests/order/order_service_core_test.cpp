/*
 * Covers the service's basic parts apart from its row lists: the request and result types, the
 * adapter registry, runtime events and the key of the logged-in account. The first test works on
 * plain values; the others use the fixture's service with its scripted accounts and adapters. The
 * event test follows a strategy's mountId from a remembered request to later events, which carry
 * just an order id or a client id. Delivery is queued, so that test has to run the event loop
 * before it looks at the results.
 */
#include "order/order_service_core_fixture.h"

#include <QSignalSpy>

using namespace morvi;
using namespace morvi::test;

TEST(OrderVocabulary, CopyKeepsWhatItIsNotGivenAndNeverClears)
{
    OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::limit, 1.5);
    r.side = OrderSide::sell;
    r.timeInForce = QStringLiteral("GTC");
    r.reduceOnly = true;
    r.price = 100;
    r.extra["source"] = "blueprint";

    // Without arguments the copy takes over everything, the extra fields included.
    const OrderRequest same = r.copyWith();
    EXPECT_EQ(same.quantity, 1.5);
    EXPECT_EQ(same.price, 100);
    EXPECT_EQ(same.extra, r.extra);

    // Only quantity is named, so the other overrides stay empty, and an empty override means "keep
    // the old value".
    const OrderRequest changed = r.copyWith({.quantity = 2.0});
    EXPECT_EQ(changed.quantity, 2.0);
    EXPECT_EQ(changed.side, OrderSide::sell);
    EXPECT_EQ(changed.marketType, OrderMarketType::futures);
    EXPECT_EQ(changed.timeInForce, QStringLiteral("GTC"));
    EXPECT_TRUE(changed.isReduceOnly());
    EXPECT_EQ(changed.price, 100);

    OrderRequest plain = makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1);
    EXPECT_TRUE(plain.extra.empty());
    // A request that never set reduceOnly counts as not reduce-only.
    EXPECT_FALSE(plain.isReduceOnly());

    // orderEnumText puts the type name in front, orderEnumName gives the bare value; the two are
    // not interchangeable as keys or in comparisons.
    EXPECT_EQ(orderEnumText(OrderTypeKind::limitStopLoss), QStringLiteral("OrderTypeKind.limitStopLoss"));
    EXPECT_EQ(orderEnumName(OrderServiceRuntimeEventKind::rawUserWs), QStringLiteral("rawUserWs"));

    const OrderResult failed = OrderResult::fail(QStringLiteral("no"), QStringLiteral("OKX"), QStringLiteral("x"));
    EXPECT_FALSE(failed.success);
    EXPECT_FALSE(failed.raw.has_value());
    const OrderResult ok = OrderResult::ok(QStringLiteral("OKX"), Json(JsonObject()), QStringLiteral("1"));
    EXPECT_TRUE(ok.success);
    // The text passed to ok() does not end up in message, which stays empty on success.
    EXPECT_FALSE(ok.message.has_value());
}

TEST_F(OrderServiceFixture, AdapterRegistryNeverAnswersWithAnotherMarketsAdapter)
{
    auto okxSpot = addAdapter(QStringLiteral("OKX"), OrderMarketType::spot);
    auto okxFutures = addAdapter(QStringLiteral("OKX"), OrderMarketType::futures);
    auto htxFutures = addAdapter(QStringLiteral("HTX"), OrderMarketType::futures);
    auto bitgetSpot = addAdapter(QStringLiteral("Bitget"), OrderMarketType::spot);

    // Names are matched without regard to case or surrounding blanks.
    EXPECT_EQ(service->adapterOf(QStringLiteral(" okx "), OrderMarketType::spot), okxSpot.get());
    EXPECT_EQ(service->adapterOf(QStringLiteral("okx"), OrderMarketType::futures), okxFutures.get());
    // A platform with one market only: the other market has no adapter.
    EXPECT_EQ(service->adapterOf(QStringLiteral("HTX"), OrderMarketType::spot), nullptr);
    EXPECT_EQ(service->adapterOf(QStringLiteral("Bitget"), OrderMarketType::futures), nullptr);
    EXPECT_EQ(service->adapterOf(QStringLiteral("Kraken"), OrderMarketType::spot), nullptr);
    // An empty platform name gives no adapter, just like an unknown one.
    EXPECT_EQ(service->adapterOf(QString(), OrderMarketType::spot), nullptr);

    auto replacement = addAdapter(QStringLiteral("OKX"), OrderMarketType::spot);
    // okxSpot still holds the old adapter, so the new one cannot share its address and the
    // comparison really tells them apart.
    EXPECT_EQ(service->adapterOf(QStringLiteral("OKX"), OrderMarketType::spot), replacement.get());
    // Registering again for spot leaves the futures entry of the same platform alone.
    EXPECT_EQ(service->adapterOf(QStringLiteral("OKX"), OrderMarketType::futures), okxFutures.get());

    OrderAccount account{QStringLiteral("Kraken"), {}, {}, {}, QStringLiteral("k")};
    // No adapter for the platform gives an empty answer instead of an error.
    EXPECT_EQ(await(service->warmupOrderWs(account, OrderMarketType::spot)), std::nullopt);
    account.platform = QStringLiteral("HTX");
    EXPECT_EQ(await(service->warmupOrderWs(account, OrderMarketType::futures)), QStringLiteral("warm-HTX"));
    // HTX has a futures adapter only, so a spot warm-up must not reach it.
    EXPECT_EQ(await(service->warmupOrderWs(account, OrderMarketType::spot)), std::nullopt);
}

TEST_F(OrderServiceFixture, RuntimeEventsAreDecoratedAndDeliveredLaterInOrder)
{
    std::vector<OrderServiceRuntimeEvent> seen;
    // The handler writes to a local vector, so events have to be delivered while this test is
    // still running.
    QObject::connect(service->runtimeEventStream(), &OrderRuntimeEventStream::event, service,
                     [&seen](const OrderServiceRuntimeEvent& e) { seen.push_back(e); });

    OrderRequest strategy = makeRequest(OrderMarketType::futures, OrderTypeKind::market, 1);
    strategy.clientOrderId = QStringLiteral("cid-7");
    strategy.extra["mountId"] = "mount-A";
    service->rememberBlueprintOrderAttribution(strategy);
    // The first call can remember just the client id, since there is no reply yet. This one adds
    // order id 555 from the result, which the first event below depends on.
    service->rememberBlueprintOrderAttribution(
        strategy, OrderResult::ok(QStringLiteral("Binance"), Json(JsonObject{{"orderId", "555"}}), QStringLiteral("r")));
    // Has no mountId, so remembering it must not tie cid-manual to a strategy.
    OrderRequest manual = makeRequest(OrderMarketType::futures, OrderTypeKind::market, 1);
    manual.clientOrderId = QStringLiteral("cid-manual");
    service->rememberBlueprintOrderAttribution(manual);

    // The id sits in an object inside an array and under another field name, clOrdId, so finding
    // it takes a search through the payload.
    Json nested = JsonObject{{"data", JsonArray{JsonObject{{"clOrdId", "cid-7"}}}}};
    Json deep = JsonObject{{"clientOrderId", "cid-7"}};
    // Seven wrappers put the client id eight levels down, beyond the depth the search goes to.
    for (int i = 0; i < 7; ++i)
        deep = JsonObject{{"n", deep}};
    // The id is a number here, while the reply above gave it as text; there is no client id to
    // fall back on.
    const OrderRow own = row({{"platform", "Other"}, {"orderId", 555}});
    service->emitRuntimeEvent(QStringLiteral("acc"), OrderServiceRuntimeEventKind::orderUpdate, OrderMarketType::futures,
                              own, QStringLiteral("Binance"));
    service->emitRuntimeEvent(QStringLiteral("acc"), OrderServiceRuntimeEventKind::rawUserWs, OrderMarketType::spot,
                              OrderService::runtimePayloadFromDynamic(nested), QStringLiteral("OKX"));
    service->emitRuntimeEvent(QStringLiteral("acc"), OrderServiceRuntimeEventKind::rawUserWs, OrderMarketType::spot,
                              OrderService::runtimePayloadFromDynamic(deep), QStringLiteral("OKX"));
    // Here "extra" is text where an object might be expected; the event must still be delivered.
    service->emitRuntimeEvent(QStringLiteral("acc"), OrderServiceRuntimeEventKind::orderUpdate, OrderMarketType::spot,
                              row({{"clientOrderId", "cid-manual"}, {"extra", "text"}}), QStringLiteral("OKX"));
    // The row names its own mount although cid-7 is remembered for mount-A.
    service->emitRuntimeEvent(QStringLiteral("acc"), OrderServiceRuntimeEventKind::orderUpdate, OrderMarketType::spot,
                              row({{"clientOrderId", "cid-7"}, {"mountId", "mount-B"}}), QStringLiteral("OKX"));
    // Emitting only queues the events, so a handler never runs inside the call that emits.
    EXPECT_TRUE(seen.empty());
    settle();
    // Stops the test on a wrong count, because the lines below index into the vector.
    ASSERT_EQ(seen.size(), 5u);
    // The row's own platform stays; the numeric id matches the remembered text.
    EXPECT_EQ(JsonRead::str(Json(seen[0].payload), "platform"), QStringLiteral("Other"));
    // The row had no marketType; it was added from the argument of the call.
    EXPECT_EQ(JsonRead::str(Json(seen[0].payload), "marketType"), QStringLiteral("futures"));
    EXPECT_EQ(JsonRead::str(Json(seen[0].payload), "mountId"), QStringLiteral("mount-A"));
    EXPECT_EQ(JsonRead::str(Json(seen[1].payload), "mountId"), QStringLiteral("mount-A"));
    // The id was too deep to be found, so the event arrives without a mount instead of being
    // dropped.
    EXPECT_FALSE(seen[2].payload.contains("mountId"));
    EXPECT_FALSE(seen[3].payload.contains("mountId"));
    // A mountId already in the row wins over the remembered one.
    EXPECT_EQ(JsonRead::str(Json(seen[4].payload), "mountId"), QStringLiteral("mount-B"));
    EXPECT_EQ(seen[1].kind, OrderServiceRuntimeEventKind::rawUserWs);
    // The manual clock has not moved since the events were emitted, so the two times must be
    // equal.
    EXPECT_EQ(seen[0].eventTimeMs, clock.epochMs());
}

TEST_F(OrderServiceFixture, CurrentLoginAccountKeyFromTheSessionOrTheDefaultRecord)
{
    EXPECT_EQ(service->resolveCurrentLoginAccountKey(), std::nullopt);
    // A stored account alone is not enough: this one has status 0 and no default mark, so there is
    // still no current key.
    addAccount(QStringLiteral("Binance"), 1, 0);
    EXPECT_EQ(service->resolveCurrentLoginAccountKey(), std::nullopt);
    // The default mark is the text "1" rather than a number or a boolean, and it has to count all
    // the same.
    JsonObject def{{"id", 9}, {"platform", "OKX"}, {"isDefault", "1"}};
    records.push_back(Json(def));
    EXPECT_EQ(service->resolveCurrentLoginAccountKey(), QStringLiteral("id:9"));
    // The session's account wins over the default record, even though id 4 is not among the stored
    // records.
    currentLoggedIn = Json(JsonObject{{"id", 4}, {"platform", "HTX"}});
    EXPECT_EQ(service->resolveCurrentLoginAccountKey(), QStringLiteral("id:4"));
}
