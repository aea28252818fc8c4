/*
 * Runs the service's account calls against a fake exchange and checks balances, listen keys, login
 * and API key verification. Each test scripts a payload or a fault on the fake, awaits the service
 * coroutine, then compares the result, the stored account rows or the requests the fake recorded.
 * The rows belong to the fixture; the service reads and writes them through two callbacks
 * installed in SetUp. Tests about delays install a manual clock before starting the call, wait
 * until the request is visible, and only then move the clock.
 */
#include "support/binance_fixture.h"

#include "common/utils/account_key_utils.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::binance;

namespace {

const QString kKeyText = QString::fromLatin1(kKey);
const QString kSecretText = QString::fromLatin1(kSecret);

// Flattens rows to "ASSET=amount" pairs in input order, so one string comparison covers names,
// amounts, order and count. Whole amounts print without decimals, as in BTC=3, and an empty list
// gives an empty string.
QString rowsText(const QList<Json>& rows)
{
    QStringList out;
    for (const Json& r : rows)
        out << JsonRead::str(r, "asset") + u'=' + QString::number(JsonRead::num(r, "amount"));
    return out.join(u' ');
}

class BinanceAccount : public BinanceFixture
{
protected:
    void SetUp() override
    {
        BinanceFixture::SetUp();
        // Only row 42 starts with a balanceText, so a test can see that field disappear when a new
        // balance is stored.
        rows = {Json(JsonObject{{"id", 41}, {"platform", "Binance"}, {"name", "a"}}),
                Json(JsonObject{{"id", 42}, {"platform", "Binance"}, {"name", "b"}, {"balanceText", "old"}})};
        // The reader hands out a copy, so a change made to that list reaches the fixture only
        // through the writer. Both callbacks capture this and must not be called after the fixture
        // is gone.
        service().setAccountRows({[this] { return QList<Json>(rows.begin(), rows.end()); },
                                  [this](int index, Json record) {
                                      // The index is not checked here: it has to be a position in
                                      // the list the reader returned.
                                      rows[std::size_t(index)] = std::move(record);
                                      ++writes;
                                  }});
    }
    // Returns a reference into the fake, so assigning through it changes what the exchange answers
    // next. The lookup is dereferenced at once, so the key must already be registered.
    FakeBinance::Account& account() { return *fake.account(kKeyText); }
    QString balanceOf(int index) { return rowsText([&] {
        QList<Json> out;
        for (const Json& b : JsonRead::array(rows[std::size_t(index)], "balance"))
            out << b;
        return out;
    }()); }
    std::vector<Json> rows;
    // Counts write-backs. It catches a write that stores the same value again, which comparing
    // rows would miss.
    int writes = 0;
};

} // namespace

// Checks how REST amounts become rows: names are upper-cased, spot amounts are free plus locked,
// and zero rows are dropped except for USDT.
TEST_F(BinanceAccount, RestBalances)
{
    struct Case
    {
        bool futures;
        QByteArray data;
        const char* rows;
    };
    // In the first case ETH at 0 goes while USDT at 0 stays. In the second nothing is above zero,
    // so the result is USDT=0 although the payload names no USDT. In the third, 1 free + 2 locked
    // gives BTC=3 and the row without an asset name is skipped.
    const Case cases[] = {
        {true, R"([{"asset":"USDT","walletBalance":"0"},{"asset":"bnb","walletBalance":"0.5"},{"asset":"ETH","walletBalance":0}])", "USDT=0 BNB=0.5"},
        {false, R"([{"asset":"BTC","free":"0","locked":"0"},{"asset":"ETH","free":"0.0","locked":"0"}])", "USDT=0"},
        {false, R"([{"asset":"BTC","free":"1","locked":"2"},{"asset":"","free":"5"}])", "BTC=3"},
    };
    // The conditional yields an lvalue, so each payload lands in the account field that the fetch
    // with the same futures flag reads.
    for (const Case& c : cases) {
        (c.futures ? account().futuresAssets : account().spotBalances) = c.data;
        const BinanceBalances r = await(service().fetchUserBalances(kKeyText, kSecretText, c.futures));
        EXPECT_TRUE(r.ok) << r.reason.toStdString();
        EXPECT_EQ(rowsText(r.rows), QString::fromLatin1(c.rows)) << c.data.constData();
    }
}

// A balance that cannot be read must not look like an empty account: the result has ok false, no
// rows and a reason, where a readable empty account gives USDT=0.
TEST_F(BinanceAccount, UnreadableBalancesAreFailuresNotZero)
{
    struct Case
    {
        const char* what;
        std::function<void()> script;
        bool futures;
    };
    // The futures flag has to match the endpoint or field the script touches (/fapi/v2/account
    // with true, /api/v3/account with false); otherwise the fetch would never meet the fault.
    const Case cases[] = {
        {"NaN amount", [&] { account().futuresAssets = R"([{"asset":"USDT","walletBalance":"NaN"}])"; }, true},
        {"text amount", [&] { account().spotBalances = R"([{"asset":"BTC","free":"lots","locked":"0"}])"; }, false},
        {"exchange error", [&] { fake.failWithCode("/api/v3/account", -2015, "Invalid API-key, IP, or permissions for action.", 401); }, false},
        {"not json", [&] { fake.answerNonJson("/fapi/v2/account"); }, true},
        {"empty 2xx", [&] { fake.answerEmpty("/api/v3/account"); }, false},
        {"http 500", [&] { fake.failWithStatus("/fapi/v2/account", 500); }, true},
    };
    for (const Case& c : cases) {
        // Scripts run one at a time, just before their own fetch, so faults for the same endpoint
        // do not queue up ahead of the wrong case.
        c.script();
        const BinanceBalances r = await(service().fetchUserBalances(kKeyText, kSecretText, c.futures));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.rows.isEmpty()) << c.what;
        EXPECT_FALSE(r.reason.isEmpty()) << c.what;
        // Replaces the whole account and keeps only the secret, so a bad payload from this case
        // cannot fail the next one for the wrong reason.
        account() = FakeBinance::Account{kSecretText};
    }
    // This comes last because the fake answers nothing afterwards. The list form has no ok flag,
    // so here a failure shows up as an empty list.
    fake.refuse();
    EXPECT_TRUE(await(service().fetchUserBalanceList(kKeyText, {}, kSecretText, false)).isEmpty());
}

// A frame has three possible outcomes: rows, an empty list when it is a balance frame without a
// usable asset, and no value when it is another event or cannot be read.
TEST_F(BinanceAccount, BalancesFromUserFrames)
{
    struct Case
    {
        const char* frame;
        // An empty string expects an empty list, while nullopt expects no list at all.
        std::optional<const char*> rows;
    };
    // Spot frames add free and locked, so 1 + 0.5 gives BTC=1.5. ETH stays in the result at 0,
    // unlike in the REST lists, which drop it. The second case carries the same event wrapped in
    // an "event" member.
    const Case cases[] = {
        {R"({"e":"ACCOUNT_UPDATE","a":{"B":[{"a":"usdt","wb":"12.5"}]}})", "USDT=12.5"},
        {R"({"event":{"e":"ACCOUNT_UPDATE","a":{"B":[{"a":"USDT","wb":"1"}]}}})", "USDT=1"},
        {R"({"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1","l":"0.5"},{"a":"ETH","f":"0","l":"0"}]})", "BTC=1.5 ETH=0"},
        {R"({"e":"outboundAccountPosition","B":[{"a":""}]})", ""},
        {R"({"e":"ORDER_TRADE_UPDATE","o":{}})", std::nullopt},
        {R"({"e":"ACCOUNT_UPDATE","a":{"B":[{"a":"USDT","wb":"NaN"}]}})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = service().parseUserBalanceList(QByteArray(c.frame), true);
        // Must be an ASSERT: the comparison below dereferences c.rows after testing only r, which
        // is valid only when both hold a value or neither does.
        ASSERT_EQ(r.has_value(), c.rows.has_value()) << c.frame;
        if (r) {
            EXPECT_EQ(rowsText(*r), QString::fromLatin1(*c.rows)) << c.frame;
        }
    }
    // The user-data session merges a frame's balances; the event handler leaves the account row alone,
    // so a spot frame naming one asset never wipes the others.
    service().handleUserWsEvent("id:42", R"({"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1","l":"0"}]})", true,
                                false);
    // Row 1 has id 42, the account named in the call, so a count of zero means an existing row was
    // left alone.
    EXPECT_EQ(writes, 0);
}

// Balances arrive either as a result array with asset and balance, or as an object whose balances
// use a, f and l. Zero rows are dropped, and both an error reply and an unreadable amount give an
// empty list.
TEST_F(BinanceAccount, WsApiReplyShapes)
{
    // The parse result is dereferenced unchecked, so the literals passed in must be valid JSON.
    const auto reply = [](const char* t) { return *parse(QByteArray(t)); };
    EXPECT_EQ(rowsText(BinanceService::parseWsApiBalance(reply(R"({"id":"1","result":[{"asset":"USDT","balance":"5"},{"asset":"BNB","balance":"0"}]})"))),
              QStringLiteral("USDT=5"));
    EXPECT_EQ(rowsText(BinanceService::parseWsApiBalance(reply(R"({"result":{"balances":[{"a":"btc","f":"1","l":"1"}]}})"))),
              QStringLiteral("BTC=2"));
    EXPECT_TRUE(BinanceService::parseWsApiBalance(reply(R"({"id":"1","status":400,"error":{"code":-1022}})")).isEmpty());
    EXPECT_TRUE(BinanceService::parseWsApiBalance(reply(R"({"result":[{"asset":"USDT","balance":"NaN"}]})")).isEmpty());
}

TEST_F(BinanceAccount, BalanceRequestOverTheTradingSocket)
{
    // Both requests in this test use the same API key and the rows hold no credentials, so it is
    // this socket key, built from the row and the market, that decides which row receives the
    // balance.
    const QString wsKey = service().buildUserWsKey(BinanceService::accountKeyOf(rows[1]), true);
    // The one account key form, as every other part of the app writes it.
    EXPECT_EQ(wsKey, AccountKeyUtils::resolve(rows[1]) + QStringLiteral("_futures_user"));
    EXPECT_TRUE(wsKey.contains(QLatin1String(":id:42")));
    await(service().requestUserBalance(kKeyText, {}, kSecretText, true, wsKey));
    EXPECT_EQ(balanceOf(1), QStringLiteral("USDT=250"));
    // Storing a new balance also removes the old display text, which would otherwise no longer
    // match it.
    EXPECT_FALSE(JsonRead::has(rows[1], "balanceText"));
    EXPECT_TRUE(JsonRead::array(rows[0], "balance").empty());
    // REST would report the same 250, so the absence of a request is what shows that the number
    // came over the socket.
    EXPECT_TRUE(fake.requestsTo("/fapi/v2/account").isEmpty());
    // The request went to the futures trading socket, signed, and the socket is gone afterwards.
    const auto frames = fake.framesReceivedOn("/ws-fapi/v1");
    ASSERT_EQ(frames.size(), 1);
    const Json msg = *parseJson(frames[0]);
    EXPECT_EQ(JsonRead::str(msg, "method"), QStringLiteral("v2/account.balance"));
    EXPECT_TRUE(JsonRead::str(msg, "id").startsWith(QLatin1String("balance_")));
    // The request uses a socket of its own, registered under the user socket key plus a suffix,
    // and it must be unregistered once the call returns.
    EXPECT_EQ(WebSocketService::to().stream(wsKey + QStringLiteral("_wsapi_balance")), nullptr);
    // Socket names must not contain the API key, which is why they are built from the account key.
    EXPECT_FALSE(WebSocketService::to().keys().join(u' ').contains(kKeyText));

    // Spot sends the same method to the spot trading socket; its refusal ends in the REST balances.
    await(service().requestUserBalance(kKeyText, {}, kSecretText, false,
                                       service().buildUserWsKey(BinanceService::accountKeyOf(rows[0]), false)));
    EXPECT_EQ(balanceOf(0), QStringLiteral("USDT=100.5"));
    const auto spotFrames = fake.framesReceivedOn("/ws-api/v3");
    ASSERT_EQ(spotFrames.size(), 1);
    EXPECT_EQ(JsonRead::str(*parseJson(spotFrames[0]), "method"), QStringLiteral("v2/account.balance"));
    // Exactly one REST call: the refusal triggers the fallback once, and the futures request
    // before it used none.
    EXPECT_EQ(fake.requestsTo("/api/v3/account").size(), 1);
}

// The three phases share one fake whose logs are not cleared, so the expected counts are running
// totals.
TEST_F(BinanceAccount, BalanceRequestFallsBackToRest)
{
    auto& clock = manualClock();
    // An error reply sends it to REST at once, without waiting out the 3 s.
    fake.wsApiMode = FakeBinance::WsApiMode::errorReply;
    await(service().requestUserBalance(kKeyText, {}, kSecretText, true, service().buildUserWsKey(BinanceService::accountKeyOf(rows[1]), true)));
    EXPECT_EQ(fake.requestsTo("/fapi/v2/account").size(), 1);
    EXPECT_EQ(balanceOf(1), QStringLiteral("USDT=250"));

    // Silence: REST after 3 s on the clock.
    fake.wsApiMode = FakeBinance::WsApiMode::silent;
    // A balance other than the 250 already stored makes the second fallback's write visible.
    account().futuresAssets = R"([{"asset":"USDT","walletBalance":"9"}])";
    auto run = startVoid(service().requestUserBalance(kKeyText, {}, kSecretText, true, service().buildUserWsKey(BinanceService::accountKeyOf(rows[1]), true)));
    // The error phase already sent one frame, so this request's frame is the second. Moving the
    // clock before it is out could use up the time before the wait has begun.
    ASSERT_TRUE(spinUntil([&] { return fake.framesReceivedOn("/ws-fapi/v1").size() == 2; }));
    clock.advance(2900);
    // The predicate never holds, so this just runs the event loop for 50 ms and gives a fallback
    // that fires too early the chance to show up in the count below.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(fake.requestsTo("/fapi/v2/account").size(), 1);
    // 2900 + 200 = 3100 ms, just past the 3 s limit.
    clock.advance(200);
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_EQ(fake.requestsTo("/fapi/v2/account").size(), 2);
    EXPECT_EQ(balanceOf(1), QStringLiteral("USDT=9"));

    // Both failing: the row keeps what it had.
    fake.wsApiMode = FakeBinance::WsApiMode::errorReply;
    fake.failWithStatus("/fapi/v2/account", 500);
    await(service().requestUserBalance(kKeyText, {}, kSecretText, true, service().buildUserWsKey(BinanceService::accountKeyOf(rows[1]), true)));
    // The 9 comes from the phase before: a failed fallback must not overwrite it with zero or an
    // empty list.
    EXPECT_EQ(balanceOf(1), QStringLiteral("USDT=9"));
}

TEST_F(BinanceAccount, ListenKeysAndUserSocketAddresses)
{
    const auto futuresKey = await(service().createUserListenKey(kKeyText, true));
    const auto spotKey = await(service().createUserListenKey(kKeyText, false));
    ASSERT_TRUE(futuresKey && spotKey);
    EXPECT_EQ(fake.liveListenKeys().size(), 2);
    // Futures user sockets live under /private/ws/ and spot ones under /ws/.
    EXPECT_EQ(service().buildUserWsUrl(true, *futuresKey), fake.wsUrl() + "/private/ws/" + *futuresKey);
    EXPECT_EQ(service().buildUserWsUrl(false, *spotKey), fake.wsUrl() + "/ws/" + *spotKey);
    // The listen key becomes part of the address path, so one that could change the path gives an
    // empty address.
    EXPECT_EQ(service().buildUserWsUrl(true, "../x"), QString());
    EXPECT_EQ(service().buildUserWsKey("id:7", false), QStringLiteral("id:7_spot_user"));
    EXPECT_FALSE(await(service().createUserListenKey("unknown", true)));

    await(service().keepAliveUserListenKey(kKeyText, true, *futuresKey));
    const auto puts = fake.requestsTo("/fapi/v1/listenKey");
    // The request that created the key went to the same path, so only the last entry is the
    // keep-alive.
    EXPECT_EQ(puts.last().method, "PUT");
    EXPECT_EQ(puts.last().query.queryItemValue("listenKey"), *futuresKey);
    EXPECT_FALSE(fake.liveListenKeys().isEmpty());
    for (const QString& line : LogCapture::lines())
        EXPECT_FALSE(line.contains(QLatin1String("-1104"))) << line.toStdString();

    // An expired key stops the keep-alive after one attempt.
    fake.expireListenKeys();
    // Creating the spot key already used this path, so the check compares against a count taken
    // just before the call.
    const int before = int(fake.requestsTo("/api/v3/userDataStream").size());
    await(service().keepAliveUserListenKey(kKeyText, false, *spotKey));
    EXPECT_EQ(fake.requestsTo("/api/v3/userDataStream").size(), before + 1);
    for (const QString& line : LogCapture::lines())
        EXPECT_FALSE(line.contains(*spotKey) || line.contains(kKeyText)) << line.toStdString();
}

// Attempt n is followed by a pause of n * 300 ms, and the call gives up after 30 attempts with no
// pause after the last.
TEST_F(BinanceAccount, KeepAliveRetriesWithGrowingPauses)
{
    auto& clock = manualClock();
    // One failure for each attempt, so the call never succeeds and has to run to its limit.
    for (int i = 0; i < 30; ++i)
        fake.failWithStatus("/fapi/v1/listenKey", 500);
    // Other timers may already be pending, so a started pause is recognised as a rise above this
    // count.
    const std::size_t idleTimers = clock.pendingTimers();
    auto run = startVoid(service().keepAliveUserListenKey(kKeyText, true, "abc"));
    qint64 waited = 0;
    for (int attempt = 1; attempt <= 30; ++attempt) {
        ASSERT_TRUE(spinUntil([&] { return fake.requestsTo("/fapi/v1/listenKey").size() == attempt; })) << attempt;
        if (attempt < 30) {
            // The pause starts once the failed answer is in.
            ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() > idleTimers; })) << attempt;
            // A longer pause than this would leave the next request unsent, and the wait at the
            // top of the loop would fail.
            clock.advance(attempt * 300);
            waited += attempt * 300;
        }
    }
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    // Pauses 1 to 29 add up to 435 steps of 300 ms, or 130500 ms.
    EXPECT_EQ(waited, 300 * (29 * 30 / 2));
    EXPECT_EQ(fake.requestsTo("/fapi/v1/listenKey").size(), 30);
}

TEST_F(BinanceAccount, LoginCheck)
{
    auto& clock = manualClock();
    const Json good(JsonObject{{"platform", "Binance"}, {"name", "a"}, {"apiKey", kKey}, {"apiSecret", kSecret}});
    const Json wrongSecret(JsonObject{{"platform", "Binance"}, {"apiKey", kKey}, {"apiSecret", "nope"}});
    // A key made of blanks counts as missing and is refused before any request.
    const Json noKey(JsonObject{{"platform", "Binance"}, {"apiKey", "  "}, {"apiSecret", kSecret}});

    // Spot mode is tested first because its checks need a request log that is still empty.
    config().marketMode().set(QStringLiteral("Spot"));
    EXPECT_FALSE(await(service().loginHandle(noKey)));
    EXPECT_TRUE(fake.rest.requests().isEmpty());
    // Spot mode asks nothing: the add-account dialog checks the key itself.
    EXPECT_TRUE(await(service().loginHandle(wrongSecret)));
    EXPECT_TRUE(await(service().loginHandle(good)));
    EXPECT_TRUE(fake.rest.requests().isEmpty());
    EXPECT_FALSE(service().hasFuturesListenKey());

    config().marketMode().set(QStringLiteral("Futures"));
    ASSERT_TRUE(await(service().loginHandle(good)));
    ASSERT_EQ(fake.liveListenKeys().size(), 1);
    const QString first = fake.liveListenKeys()[0];
    // The user socket may still be connecting when login returns, so its path is waited for.
    ASSERT_TRUE(spinUntil([&] { return fake.privatePaths().contains("/private/ws/" + first); }));
    EXPECT_TRUE(service().isListenKeyKeepAliveRunning());
    EXPECT_NE(WebSocketService::to().stream("binance_user_futures"), nullptr);

    clock.advance(BinanceService::kListenKeyKeepAliveMs);
    // The first request created the key at login; the second is the tick's PUT for the same key.
    ASSERT_TRUE(spinUntil([&] { return fake.requestsTo("/fapi/v1/listenKey").size() == 2; }));
    EXPECT_EQ(fake.requestsTo("/fapi/v1/listenKey").last().method, "PUT");
    EXPECT_EQ(fake.requestsTo("/fapi/v1/listenKey").last().query.queryItemValue(QStringLiteral("listenKey")), first);

    // A tick only keeps the key alive: an expired key is not replaced.
    fake.expireListenKeys();
    clock.advance(BinanceService::kListenKeyKeepAliveMs);
    ASSERT_TRUE(spinUntil([&] { return fake.requestsTo("/fapi/v1/listenKey").size() == 3; }));
    EXPECT_EQ(fake.requestsTo("/fapi/v1/listenKey").last().method, "PUT");
}

TEST_F(BinanceAccount, KeyChecks)
{
    Json r = await(service().verifyApiKey(kKeyText, kSecretText));
    // The default of -1 keeps a missing status from passing as 0, the value for an accepted key. A
    // refused key gives 1 and a message.
    EXPECT_EQ(JsonRead::integer(r, "status", -1), 0);
    EXPECT_TRUE(JsonRead::boolean(r, "enableFutures"));

    // The flag arrives as the text "true" and still has to count as set.
    account().restrictions = R"({"enablePortfolioMarginTrading":"true","enableFutures":true})";
    r = await(service().verifyApiKey(kKeyText, kSecretText));
    EXPECT_EQ(JsonRead::integer(r, "status", -1), 1);
    EXPECT_EQ(JsonRead::str(r, "message"), QStringLiteral("Unified account is not supported yet"));

    r = await(service().verifyApiKey(kKeyText, QStringLiteral("bad")));
    EXPECT_EQ(JsonRead::integer(r, "status", -1), 1);
    EXPECT_EQ(JsonRead::str(r, "message"), QStringLiteral("Binance error: -1022 Signature for this request is not valid."));

    account().restrictions = R"({"enableSpotAndMarginTrading":true,"enableFutures":false,"enableWithdrawals":false})";
    r = await(service().verifyApiPermissions(kKeyText, kSecretText));
    // This call hands back the exchange's permission flags without the status and message that
    // verifyApiKey adds.
    EXPECT_FALSE(JsonRead::has(r, "status"));
    // The default is true, so the check fails if the flag is missing instead of false.
    EXPECT_FALSE(JsonRead::boolean(r, "enableFutures", true));

    // No usable reply: returned as it is, empty.
    fake.answerNonJson("/sapi/v1/account/apiRestrictions");
    r = await(service().verifyApiPermissions(kKeyText, {}, kSecretText));
    EXPECT_TRUE(r.is_object() && r.as_object().empty());
    fake.refuse();
    r = await(service().verifyApiKey(kKeyText, kSecretText));
    EXPECT_EQ(JsonRead::str(r, "message"), QStringLiteral("Verification failed"));
}

TEST_F(BinanceAccount, ClosingStopsTheKeepAliveAndTheTickerSockets)
{
    // Keeps the keep-alive timer off real time, so it cannot fire during the test.
    manualClock();
    config().marketMode().set(QStringLiteral("Futures"));
    const Json good(JsonObject{{"platform", "Binance"}, {"apiKey", kKey}, {"apiSecret", kSecret}});
    ASSERT_TRUE(await(service().loginHandle(good)));
    // Opens both the sockets that closing must drop and those it must leave, since a null stream
    // proves nothing unless the socket was there before.
    await(service().connectMarketWs());
    await(service().connectFuturesWs());
    await(service().connectKlineWs({}));
    await(service().connectFuturesKlineWs({}));
    ASSERT_TRUE(service().isListenKeyKeepAliveRunning());

    service().closeLifecycle();
    EXPECT_FALSE(service().isListenKeyKeepAliveRunning());
    auto& sockets = WebSocketService::to();
    EXPECT_EQ(sockets.stream("binance_market"), nullptr);
    EXPECT_EQ(sockets.stream("binance_futures_usdt"), nullptr);
    // The kline sockets and the futures user socket stay.
    EXPECT_NE(sockets.stream("binance_kline"), nullptr);
    EXPECT_NE(sockets.stream("binance_futures_kline_usdt"), nullptr);
    EXPECT_NE(sockets.stream("binance_user_futures"), nullptr);
}
