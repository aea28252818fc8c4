#include "htx_fixture.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::htx;

namespace {

QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

QString rowsText(const QList<Json>& rows)
{
    QStringList out;
    for (const Json& r : rows)
        out << jsonText(r);
    return u'[' + out.join(u',') + u']';
}

bj::object obj(const char* text)
{
    return parse(QByteArray(text))->as_object();
}

class HtxAccount : public HtxFixture
{
protected:
    void connect(const QString& wsKey, const QString& url)
    {
        await(WebSocketService::to().connect(wsKey, url));
        ASSERT_TRUE(WebSocketService::to().isConnected(wsKey));
    }
    // What the client sent on the private sockets of a path, in order.
    QStringList sentOn(const QString& path) const
    {
        QStringList out;
        for (const QByteArray& f : fake.framesReceivedOn(path))
            out << QString::fromUtf8(f);
        return out;
    }
    QStringList channelsSent(const QString& path, const char* field) const
    {
        QStringList out;
        for (const QByteArray& f : fake.framesReceivedOn(path)) {
            const auto v = parse(f);
            if (!v || !v->is_object())
                continue;
            const QString action = text(v->as_object(), path == u"/ws/v2" ? "action" : "op");
            if (action == u"sub" || action == u"unsub")
                out << action + u' ' + text(v->as_object(), field);
        }
        return out;
    }
    QString spotUrl() const { return fake.wsUrl() + QStringLiteral("/ws/v2"); }
    QString swapUrl() const { return fake.wsUrl() + QStringLiteral("/linear-swap-notification"); }
};

} // namespace

TEST(HtxBalanceRules, RestRows)
{
    Translation::ensureRegistered();
    // One row per currency (its trade and frozen entries summed); zero balances left out.
    EXPECT_EQ(rowsText(*spotBalanceRows(obj(
                  R"({"status":"ok","data":{"list":[{"currency":"usdt","type":"trade","balance":"10.5"},{"currency":"btc","type":"trade","balance":"0"},{"currency":"usdt","type":"frozen","balance":"1.5"},{"currency":"","balance":"9"}]}})"))),
              R"([{"asset":"USDT","amount":12.0}])");
    EXPECT_EQ(rowsText(*spotBalanceRows(obj(R"({"data":{"list":[{"currency":"btc","balance":"0"}]}})"))),
              R"([{"asset":"USDT","amount":0.0}])");
    EXPECT_FALSE(spotBalanceRows(obj(R"({"status":"ok","data":{}})")));
    // Only the account of type "spot": another account's id never stands in.
    EXPECT_EQ(spotAccountId(obj(R"({"data":[{"id":1,"type":"margin"},{"id":2,"type":"spot"}]})")), "2");
    EXPECT_EQ(spotAccountId(obj(R"({"data":[{"id":1,"type":"margin"}]})")), std::nullopt);
    EXPECT_EQ(spotAccountId(obj(R"({"data":[]})")), std::nullopt);
    // The id orders are sent with: "spot" in any case, blanks trimmed; an empty id is passed over.
    EXPECT_EQ(spotOrderAccountId(obj(R"({"data":[{"id":" ","type":"spot"},{"id":" 7 ","type":" SPOT "}]})")), "7");
    EXPECT_EQ(spotOrderAccountId(obj(R"({"data":[{"id":1,"type":"margin"}]})")), std::nullopt);

    struct Swap
    {
        const char* reply;
        const char* rows;
    };
    for (const Swap& c : {
             Swap{R"({"data":[{"valuation_asset":"usdt","balance":"12.5"},{"valuation_asset":"USDT","balance":"0.5"}]})",
                  R"([{"asset":"USDT","amount":13.0}])"},
             Swap{R"({"data":[{"valuation_asset":"USDT","balance":"0"}]})", R"([{"asset":"USDT","amount":0.0}])"},
             Swap{R"({"data":[{"margin_balance":"7"}]})", R"([{"asset":"USDT","amount":7.0}])"},
             Swap{R"({"data":{"margin_asset":"USDT","margin_balance":"3"}})", R"([{"asset":"USDT","amount":3.0}])"},
             Swap{R"({"data":{"foo":1}})", "[]"},
         })
        EXPECT_EQ(rowsText(swapBalanceRows(obj(c.reply))), QString::fromLatin1(c.rows)) << c.reply;
}

TEST(HtxBalanceRules, SocketFramesAndNumbers)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* frame;
        const char* rows;  // nullptr: no balance
    };
    const Case cases[] = {
        {R"({"action":"push","ch":"accounts.update#2","data":{"currency":"btc","balance":"0.5","available":"0.2"}})",
         R"([{"asset":"BTC","amount":0.5}])"},
        {R"({"action":"push","ch":"accounts.update#2","data":{"currency":"usdt","available":"0"}})",
         R"([{"asset":"USDT","amount":0.0}])"},
        {R"({"action":"sub","code":200,"ch":"accounts.update#2","data":{}})", nullptr},
        {R"({"op":"notify","topic":"accounts_unify","data":[{"margin_asset":"USDT","margin_balance":100}]})",
         R"([{"asset":"USDT","amount":100.0}])"},
        {R"({"op":"notify","topic":"accounts_unify","data":[{"contract_code":"BTC-USDT"}]})",
         R"([{"asset":"USDT","amount":0.0}])"},
        {R"({"op":"sub","topic":"accounts_unify.USDT","err-code":0})", nullptr},
        {R"({"op":"notify","topic":"orders_cross.btc-usdt","data":[]})", nullptr},
        {R"([1,2])", nullptr},
    };
    for (const Case& c : cases) {
        const auto rows = parseBalanceFrame(*parse(QByteArray(c.frame)));
        EXPECT_EQ(rows ? rowsText(*rows) : QString(), QString::fromLatin1(c.rows ? c.rows : "")) << c.frame;
    }
    const bj::value v = *parse(QByteArray(R"({"a":"≈12.3 USDT","b":{"value":"5"},"c":true,"d":"none"})"));
    EXPECT_EQ(parseHtxNumber(field(v.as_object(), "a")), 12.3);
    EXPECT_EQ(parseHtxNumber(field(v.as_object(), "b")), 5.0);
    EXPECT_EQ(parseHtxNumber(field(v.as_object(), "c")), std::nullopt);
    EXPECT_EQ(parseHtxNumber(field(v.as_object(), "d")), std::nullopt);

    struct Perm
    {
        const char* reply;
        QStringList permissions;
    };
    for (const Perm& p : {Perm{R"({"data":[{"permission":"readOnly,trade"}]})", {"readOnly", "trade"}},
                          Perm{R"({"data":[{"permission":"readOnly, withdraw"}]})", {"readOnly", "withdraw"}},
                          Perm{R"({"data":[{"permissions":["Trade"]}]})", {"Trade"}},
                          Perm{R"({"data":[]})", {}}})
        EXPECT_EQ(extractPermissions(obj(p.reply)), p.permissions) << p.reply;
}

TEST_F(HtxAccount, SignedRequestsPassTheFakesRecomputedSignature)
{
    // Spot: the account list, then the spot account's balances, one row per currency.
    EXPECT_EQ(rowsText(await(service().fetchUserBalanceList(key(), {}, secret(), false))),
              R"([{"asset":"USDT","amount":1300.0},{"asset":"BTC","amount":0.25}])");
    EXPECT_EQ(fake.requestsTo("/v1/account/accounts/10001/balance").size(), 1);
    // Swap: a POST whose JSON body is not signed.
    EXPECT_EQ(rowsText(await(service().fetchUserBalanceList(key(), {}, secret(), true))),
              R"([{"asset":"USDT","amount":3400.75}])");
    const auto post = fake.requestsTo("/linear-swap-api/v1/swap_balance_valuation").last();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, R"({"valuation_asset":"USDT"})");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    // Permissions: uid first, then the key's permission text.
    const Json p = await(service().verifyApiPermissions(key(), {}, secret()));
    EXPECT_EQ(jsonText(p), R"({"status":0,"message":"","enableSpotAndMarginTrading":true,"enableFutures":true,"enableWithdrawals":false})");
    const auto keyQuery = fake.requestsTo("/v2/user/api-key").last().query;
    EXPECT_EQ(keyQuery.queryItemValue("uid"), "77001");
    EXPECT_EQ(JsonRead::integer(await(service().verifyApiKey(key(), secret())), "status", 9), 0);
    // The signature and the secret never reach the log.
    for (const QString& line : LogCapture::lines())
        EXPECT_FALSE(line.contains(secret())) << line.toStdString();
}

TEST_F(HtxAccount, RefusalsReadAsFailuresWithTheExchangesText)
{
    // A wrong secret: the fake's recomputed signature differs.
    const Json wrong = await(service().verifyApiKey(key(), "not-the-secret"));
    EXPECT_EQ(JsonRead::integer(wrong, "status"), 1);
    // The exchange's code and words.
    EXPECT_EQ(JsonRead::str(wrong, "message"),
              QStringLiteral("HTX error: api-signature-not-valid Signature not valid: Verification failure [校验失败]"));
    // A clock two minutes off: the timestamp is refused.
    fake.setServerOffsetMs(120'000);
    EXPECT_TRUE(JsonRead::str(await(service().verifyApiKey(key(), secret())), "message").contains("Timestamp expired"));
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), {}, secret(), false)).isEmpty());
    fake.setServerOffsetMs(0);
    // Server errors and silence are failures, never empty accounts.
    fake.failWithStatus("/v1/account/accounts", 503);
    EXPECT_EQ(JsonRead::integer(await(service().verifyApiKey(key(), secret())), "status"), 1);
    fake.failWithErrCode("/v2/user/uid", "base-system-error", "system error");
    EXPECT_EQ(JsonRead::str(await(service().verifyApiPermissions(key(), {}, secret())), "message"),
              lookUpText("fetch_uid_failed"));
    // No spot account: no balances from another account.
    fake.account(key())->spotAccountId = QStringLiteral("not-spot");
    fake.rest.enqueue("/v1/account/accounts",
                      FakeHttpServer::Reply::json(R"({"status":"ok","data":[{"id":20002,"type":"margin"}]})"));
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), {}, secret(), false)).isEmpty());
    EXPECT_TRUE(fake.requestsTo("/v1/account/accounts/20002/balance").isEmpty());
    // A blank key or secret is asked like any other and refused by the exchange; the login check
    // sends nothing for it.
    fake.rest.clearRequests();
    EXPECT_EQ(JsonRead::integer(await(service().verifyApiKey(key(), " ")), "status"), 1);
    EXPECT_EQ(fake.requestsTo("/v1/account/accounts").size(), 1);
    EXPECT_EQ(JsonRead::integer(await(service().verifyApiPermissions(" ", {}, secret())), "status"), 1);
    EXPECT_EQ(fake.requestsTo("/v2/user/uid").size(), 1);
    fake.rest.clearRequests();
    EXPECT_FALSE(await(service().loginHandle(Json(JsonObject{{"apiKey", "k"}, {"apiSecret", ""}}))));
    EXPECT_TRUE(fake.rest.requests().isEmpty());
}

TEST_F(HtxAccount, LoginCheckFollowsTheMarketMode)
{
    auto account = Json(JsonObject{{"platform", "HTX"}, {"apiKey", key().toStdString()}, {"apiSecret", secret().toStdString()}});
    config().marketMode().set("Futures");
    EXPECT_TRUE(await(service().loginHandle(account)));
    fake.account(key())->permissions = {QStringLiteral("readOnly")};
    EXPECT_FALSE(await(service().loginHandle(account)));
    config().marketMode().set("Spot");
    EXPECT_FALSE(await(service().loginHandle(account)));
    // The permission query failing: an account list that reads is enough.
    fake.failWithStatus("/v2/user/api-key", 500);
    EXPECT_TRUE(await(service().loginHandle(account)));
}

TEST_F(HtxAccount, SocketKeysAndUrls)
{
    auto& s = service();
    EXPECT_EQ(s.buildUserWsKey("acc1", true), "acc1_htx_futures_user");
    EXPECT_EQ(s.buildUserWsKey("acc1", false), "acc1_htx_spot_user");
    EXPECT_EQ(s.buildUserWsUrl(true, "x"), swapUrl());
    EXPECT_EQ(s.buildUserWsUrl(false, "x"), spotUrl());
    EXPECT_FALSE(await(s.createUserListenKey(key(), true)).value_or(QString()).isEmpty());
}

TEST_F(HtxAccount, SpotSocketAuthenticatesOnceAndFollowsTheChartSymbols)
{
    const QString wsKey = service().buildUserWsKey("acc1", false);
    connect(wsKey, spotUrl());
    config().chartSymbols().set({"BTC/USDT", "ethusdt", "!!!"});
    await(service().initUserWs(key(), {}, secret(), false, wsKey));
    ASSERT_TRUE(service().isSpotUserWsAuthed(wsKey));
    ASSERT_TRUE(spinUntil([&] { return channelsSent("/ws/v2", "ch").size() == 6; }));
    EXPECT_EQ(channelsSent("/ws/v2", "ch"),
              (QStringList{"sub accounts.update#2", "sub orders.update", "sub orders#btcusdt", "sub orders#ethusdt",
                           "sub trade.clearing#btcusdt#1", "sub trade.clearing#ethusdt#1"}));
    EXPECT_EQ(fake.authsReceived(), 1);
    // Changes: the dropped channel first, then the new one; the kept one is left alone.
    await(service().syncSpotOrderSubscriptions({"ETHUSDT", "SOLUSDT"}, wsKey));
    ASSERT_TRUE(spinUntil([&] { return channelsSent("/ws/v2", "ch").size() == 8; }));
    EXPECT_EQ(channelsSent("/ws/v2", "ch").mid(6), (QStringList{"unsub orders#btcusdt", "sub orders#solusdt"}));
    // After a clear every wanted channel is subscribed again.
    service().clearSpotTradeClearingSubscriptions(wsKey);
    await(service().syncSpotTradeClearingSubscriptions({"ETHUSDT"}, wsKey));
    ASSERT_TRUE(spinUntil([&] { return channelsSent("/ws/v2", "ch").size() == 9; }));
    EXPECT_EQ(channelsSent("/ws/v2", "ch").last(), "sub trade.clearing#ethusdt#1");
    // Concurrent authentications of one socket share one message.
    const QString other = service().buildUserWsKey("acc2", false);
    connect(other, spotUrl());
    auto a = std::make_shared<test::detail::AwaitState<bool>>();
    auto b = std::make_shared<test::detail::AwaitState<bool>>();
    test::detail::drive(service().ensureSpotUserWsAuthed(key(), secret(), other), a.get());
    test::detail::drive(service().ensureSpotUserWsAuthed(key(), secret(), other), b.get());
    ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }));
    EXPECT_TRUE(a->result.value_or(false));
    EXPECT_TRUE(b->result.value_or(false));
    EXPECT_EQ(fake.authsReceived(), 2);
    // The secret never travels.
    for (const QString& f : sentOn("/ws/v2"))
        EXPECT_FALSE(f.contains(secret()));
}

TEST_F(HtxAccount, SpotSocketRefusedOrSilentAuthSubscribesNothing)
{
    ManualClock& clock = manualClock();
    const QString wsKey = service().buildUserWsKey("acc1", false);
    connect(wsKey, spotUrl());
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    await(service().initUserWs(key(), {}, secret(), false, wsKey));
    EXPECT_FALSE(service().isSpotUserWsAuthed(wsKey));
    // Not authenticated: a sync sends nothing.
    await(service().syncSpotOrderSubscriptions({"BTCUSDT"}, wsKey));
    fake.queueAuthFault(FakeHtx::AuthFault::silent);
    auto state = std::make_shared<test::detail::AwaitState<test::detail::Unit>>();
    test::detail::driveVoid(service().initUserWs(key(), {}, secret(), false, wsKey), state.get());
    ASSERT_TRUE(spinUntil([&] { return fake.authsReceived() == 2; }));
    clock.advance(4999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->done);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return state->done; }));
    EXPECT_FALSE(service().isSpotUserWsAuthed(wsKey));
    EXPECT_TRUE(channelsSent("/ws/v2", "ch").isEmpty());
}

// The swap notification socket sends its authentication, pauses 200 ms without waiting for an answer,
// then subscribes its four topics, in order.
TEST_F(HtxAccount, SwapSocketAuthenticatesThenSubscribesItsFourTopics)
{
    ManualClock& clock = manualClock();
    const QString wsKey = service().buildUserWsKey("acc1", true);
    connect(wsKey, swapUrl());
    fake.queueAuthFault(FakeHtx::AuthFault::silent);
    auto state = std::make_shared<test::detail::AwaitState<test::detail::Unit>>();
    test::detail::driveVoid(service().initUserWs(key(), {}, secret(), true, wsKey), state.get());
    ASSERT_TRUE(spinUntil([&] { return fake.authsReceived() == 1; }));
    clock.advance(199);
    QCoreApplication::processEvents();
    EXPECT_TRUE(channelsSent("/linear-swap-notification", "topic").isEmpty());
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return state->done; }));
    ASSERT_TRUE(spinUntil([&] { return channelsSent("/linear-swap-notification", "topic").size() == 4; }));
    EXPECT_EQ(channelsSent("/linear-swap-notification", "topic"),
              (QStringList{"sub accounts_unify.USDT", "sub trigger_order_cross.*", "sub positions_cross.*",
                           "sub orders_cross.*"}));
    const QStringList frames = sentOn("/linear-swap-notification");
    EXPECT_TRUE(frames.last().contains("_orders_cross\""));
}

TEST_F(HtxAccount, SpotListsAndTheirFailures)
{
    FakeHtx::Account* a = fake.account(key());
    a->spotOpenOrders = R"([{"id":357632718898331,"symbol":"btcusdt","account-id":10001,"client-order-id":"c1","amount":"0.5","price":"43000.1","created-at":1767582245000,"type":"buy-limit","filled-amount":"0.1","filled-cash-amount":"4300.01","filled-fees":"0","source":"api","state":"partial-filled"}])";
    a->spotHistory = R"([{"id":1,"symbol":"ethusdt","amount":"1","price":"2300","created-at":1767582245001,"type":"sell-market","filled-amount":"1","state":"filled"},{"id":2,"symbol":"ethusdt","amount":"1","price":"2300","created-at":1767582245002,"type":"buy-limit","state":"submitted"}])";
    a->spotMatches["btcusdt"] = R"([{"id":29555,"order-id":357632718898331,"match-id":100047251,"trade-id":40556,"symbol":"btcusdt","type":"buy-limit","price":"43000.1","filled-amount":"0.1","filled-fees":"0.0002","fee-currency":"btc","created-at":1767582245000}])";
    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), {}, secret()));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::str(open[0], "orderId"), "357632718898331");
    EXPECT_EQ(JsonRead::str(open[0], "symbol"), "btcusdt") << "as the exchange gives it";
    EXPECT_EQ(JsonRead::str(open[0], "side"), "BUY");
    EXPECT_EQ(JsonRead::str(open[0], "statusLabel"), lookUpText("partially_filled_label"));
    EXPECT_EQ(fake.requestsTo("/v1/order/openOrders").last().query.queryItemValue("size"), "100");
    // Only ended orders are history, asked per chart symbol in the ended states.
    config().chartSymbols().set({"BTCUSDT", "btc/usdt", "ETHUSDT"});
    const QList<Json> history = await(service().fetchSpotOrderHistory(key(), {}, secret()));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(JsonRead::str(history[0], "type"), "SELL-MARKET");
    EXPECT_EQ(JsonRead::integer(history[0], "time"), 1767582245001);
    const auto asked = fake.requestsTo("/v1/order/orders");
    ASSERT_EQ(asked.size(), 2) << "BTCUSDT once, ETHUSDT";
    EXPECT_EQ(asked.last().query.queryItemValue("symbol"), "ethusdt");
    EXPECT_EQ(asked.last().query.queryItemValue("size"), "50");
    EXPECT_EQ(asked.last().query.queryItemValue("states", QUrl::FullyDecoded), "filled,partial-canceled,canceled");
    // Trades: the account's first, then (none, or refused) per chart symbol.
    const auto before = fake.requestsTo("/v1/order/matchresults").size();
    const QList<Json> trades = await(service().fetchSpotTradeHistory(key(), {}, secret()));
    ASSERT_EQ(trades.size(), 1);
    EXPECT_EQ(JsonRead::str(trades[0], "feeAsset"), "btc") << "as HTX gives it";
    const auto matches = fake.requestsTo("/v1/order/matchresults");
    ASSERT_EQ(matches.size() - before, 3);
    EXPECT_FALSE(matches[before].query.hasQueryItem("symbol"));
    EXPECT_EQ(matches[before].query.queryItemValue("size"), "100");
    // Conditional orders come from the algo lists (per chart symbol once the list without one gives none).
    FakeHtx::SpotOrder stop;
    stop.apiKey = key();
    stop.clientOrderId = QStringLiteral("77");
    stop.symbol = QStringLiteral("btcusdt");
    stop.type = QStringLiteral("buy-stop-limit");
    stop.amount = QStringLiteral("0.01");
    stop.price = QStringLiteral("45000");
    stop.stopPrice = QStringLiteral("44900");
    stop.op = QStringLiteral("gte");
    fake.spotStopsOnlyAsAlgo = true;
    fake.addSpotOrder(stop);
    const QList<Json> withStop = await(service().fetchSpotOpenOrders(key(), {}, secret()));
    ASSERT_EQ(withStop.size(), 2);
    EXPECT_EQ(JsonRead::str(withStop[1], "clientOrderId"), "77");
    EXPECT_TRUE(JsonRead::boolean(withStop[1], "isAlgo"));
    EXPECT_EQ(JsonRead::str(withStop[1], "algoSubType"), "TRIGGER");
    EXPECT_EQ(fake.requestsTo("/v2/algo-orders/opening").last().query.queryItemValue("symbol"), "ethusdt");
    // A failing request is a failure, never an empty list.
    fake.failWithErrCode("/v1/order/openOrders", "base-system-error", "busy");
    EXPECT_ANY_THROW(await(service().fetchSpotOpenOrders(key(), {}, secret())));
    for (int i = 0; i < 3; ++i)
        fake.failWithStatus("/v1/order/matchresults", 500);
    EXPECT_ANY_THROW(await(service().fetchSpotTradeHistory(key(), {}, secret())));
}
