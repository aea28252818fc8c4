/*
 * Runs the Bybit service against a fake exchange, over REST for key checks and balances and over
 * the private socket for login, topics and wallet frames. A test sets the fake's account data or
 * queues a fault, awaits the service call, then checks the reply and often the frames the fake
 * received. The order on the socket is connect, log in, subscribe, and only then ask for a
 * balance. The fake's record of private frames covers all sockets of a test, so the expected
 * counts grow as a test opens more of them.
 */
#include "bybit_fixture.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

// Replies are compared as whole text, so an extra field, another value type or another key order
// fails the test too.
QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

// Joins the rows in the order they came, as in "USDT=1250.5,BTC=0.25". An empty list gives an
// empty string.
QString rowsText(const QList<Json>& rows)
{
    QStringList parts;
    for (const Json& r : rows)
        parts << JsonRead::str(r, "asset") + u'=' + QString::number(JsonRead::num(r, "amount"));
    return parts.join(u',');
}

class BybitAccount : public BybitFixture
{
protected:
    // Opens the socket without logging in, so that a test can queue an auth fault first. The
    // returned key names this socket in every later call.
    QString connectPrivate(bool futures)
    {
        const QString wsKey = service().buildUserWsKey("ByBit::main", futures);
        await(WebSocketService::to().connect(wsKey, BybitService::resolveUserWsUrl(futures)));
        EXPECT_TRUE(WebSocketService::to().isConnected(wsKey));
        return wsKey;
    }
    // The ops and first args of every frame the private socket received.
    QStringList privateOps() const
    {
        QStringList out;
        for (const QByteArray& f : fake.framesReceivedOn("/v5/private")) {
            const auto v = parseJson(f);
            // Gives "auth:" plus the API key for a login and "subscribe:wallet" for a topic. Only
            // the first argument is kept, as a login's other arguments change with time. A frame
            // without arguments gets a null value, since front() must not be called on an empty
            // array.
            out << JsonRead::str(*v, "op") + u':' + JsonRead::asStr(JsonRead::array(*v, "args").empty()
                                                                         ? Json()
                                                                         : JsonRead::array(*v, "args").front());
        }
        return out;
    }
};

} // namespace

TEST_F(BybitAccount, KeyCheckAndPermissions)
{
    Json r = await(service().verifyApiKey(key(), secret()));
    // The default of -1 keeps a missing status from passing as 0, which means success.
    EXPECT_EQ(JsonRead::integer(r, "status", -1), 0);
    EXPECT_EQ(JsonRead::integer(JsonRead::field(r, "data"), "retCode", -1), 0);
    // A planted failure is used up by one request: the permission checks further down ask the same
    // endpoint and get normal answers.
    fake.failWithCode("/v5/user/query-api", 10003, "API key is invalid.");
    r = await(service().verifyApiKey(key(), secret()));
    EXPECT_EQ(JsonRead::integer(r, "status"), 1);
    EXPECT_EQ(JsonRead::str(r, "message"), "API key is invalid.");
    // Refused with an HTTP error status: the plain failure.
    fake.failWithCode("/v5/user/query-api", 10004, "error sign!", 401);
    EXPECT_EQ(JsonRead::str(await(service().verifyApiKey(key(), secret())), "message"), "Verification failed");
    fake.failWithStatus("/v5/user/query-api", 503);
    EXPECT_EQ(JsonRead::str(await(service().verifyApiKey(key(), secret())), "message"), "Verification failed");

    struct Case
    {
        const char* apiInfo;
        const char* result;
    };
    // Futures need both "Order" and "Position": the third key has only "Order", so futures stay
    // off. Status is 0 only where spot and futures are both on; spot alone gives 1. In the last
    // case "permissions" is a text instead of an object and counts as no rights at all.
    const Case cases[] = {
        {R"({"readOnly":0,"permissions":{"Spot":["SpotTrade"],"ContractTrade":["Order","Position"],"Wallet":["AccountTransfer"]}})",
         R"({"status":0,"message":"","enableSpotAndMarginTrading":true,"enableFutures":true,"enableWithdrawals":false})"},
        // A read-only key trades nothing, whatever its lists say; its withdrawal right is still told.
        {R"({"readOnly":1,"permissions":{"Spot":["SpotTrade"],"ContractTrade":["Order","Position"],"Wallet":["Withdraw"]}})",
         R"({"status":1,"message":"","enableSpotAndMarginTrading":false,"enableFutures":false,"enableWithdrawals":true})"},
        {R"({"readOnly":0,"permissions":{"Spot":["SpotTrade"],"ContractTrade":["Order"]}})",
         R"({"status":1,"message":"","enableSpotAndMarginTrading":true,"enableFutures":false,"enableWithdrawals":false})"},
        {R"({"readOnly":0,"permissions":"none"})",
         R"({"status":1,"message":"","enableSpotAndMarginTrading":false,"enableFutures":false,"enableWithdrawals":false})"},
    };
    for (const Case& c : cases) {
        fake.account(key())->apiInfo = c.apiInfo;
        EXPECT_EQ(jsonText(await(service().verifyApiPermissions(key(), "", secret()))), QString::fromLatin1(c.result))
            << c.apiInfo;
    }
    fake.failWithCode("/v5/user/query-api", 10010, "Unmatched IP, please check your API key's bound IP addresses.");
    r = await(service().verifyApiPermissions(key(), "", secret()));
    EXPECT_EQ(JsonRead::integer(r, "status"), 1);
    // The exchange's own message is passed on, so the user can read why the key was refused.
    EXPECT_TRUE(JsonRead::str(r, "message").startsWith("Unmatched IP"));
}

TEST_F(BybitAccount, RestBalances)
{
    struct Case
    {
        const char* coins;
        const char* rows;
    };
    // Coin names are raised to upper case. In the second case the zero BTC row is dropped and
    // USDT=0 stays. In the third, "abc" is no number, so ETH takes its walletBalance of 12.5, and
    // the coin with a blank name is left out. An account without coins still gives one USDT=0 row.
    const Case cases[] = {
        {R"([{"coin":"usdt","equity":"1250.5"},{"coin":"BTC","equity":"0.25"}])", "USDT=1250.5,BTC=0.25"},
        {R"([{"coin":"USDT","equity":"0"},{"coin":"BTC","equity":0}])", "USDT=0"},
        {R"([{"coin":"ETH","equity":"abc","walletBalance":"12.5"},{"coin":" ","equity":"3"}])", "ETH=12.5"},
        {R"([])", "USDT=0"},
    };
    for (const Case& c : cases) {
        fake.account(key())->coins = c.coins;
        EXPECT_EQ(rowsText(await(service().fetchUserBalanceList(key(), "", secret(), true))), QString::fromLatin1(c.rows))
            << c.coins;
    }
    EXPECT_EQ(fake.requestsTo("/v5/account/wallet-balance").last().query.queryItemValue("accountType"), "UNIFIED");
    // A failed query is no balance at all, never an empty account.
    fake.failWithCode("/v5/account/wallet-balance", 10002, "invalid request, please check your server timestamp");
    // The empty list is told apart from the USDT=0 row of an empty account, so a caller can keep
    // the last known balance when a query fails.
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), "", secret(), true)).isEmpty());
    fake.failWithStatus("/v5/account/wallet-balance", 500);
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), "", secret(), true)).isEmpty());
}

TEST_F(BybitAccount, SocketWalletFrames)
{
    // No `rows` means the frame is not a wallet frame and has to be ignored; an empty text means a
    // wallet frame that holds no balances.
    struct Case
    {
        const char* frame;
        std::optional<const char*> rows;
    };
    // The coin rows win over totalEquity, so the first frame gives 800 and not 900; with no coins
    // the total of 250 becomes the USDT row. Without equity the amount comes from walletBalance or
    // availableToWithdraw. A negative equity becomes 0, and an infinite one drops its row. Of two
    // USDT rows the later one counts. `data` may be an object or an array, and the coins may sit
    // deeper, under "list". A subscribe reply is never a wallet frame, even with a `data` array.
    const Case cases[] = {
        {R"({"topic":"wallet","data":[{"totalEquity":"900","coin":[{"coin":"usdt","equity":"800"},{"coin":"BTC","walletBalance":"0.1"}]}]})",
         "USDT=800,BTC=0.1"},
        {R"({"topic":"wallet","data":[{"totalEquity":"250","coin":[]}]})", "USDT=250"},
        {R"({"topic":"wallet","data":{"coin":[{"coin":"ETH","equity":"-3"},{"coin":"XRP","equity":"Infinity"}]}})", "ETH=0"},
        {R"({"topic":"wallet","data":[{"list":[{"coins":[{"coin":"SOL","availableToWithdraw":"4"}]}]}]})", "SOL=4"},
        {R"({"topic":"wallet","data":[{"coin":[{"coin":"USDT","equity":"1"},{"coin":"USDT","equity":"2"}]}]})", "USDT=2"},
        {R"({"topic":"wallet","data":[]})", ""},
        {R"({"op":"subscribe","success":true,"args":["wallet"]})", std::nullopt},
        {R"({"op":"subscribe","success":false,"args":["wallet"],"data":[]})", std::nullopt},
        {R"({"topic":"order","data":[]})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto rows = service().parseUserBalanceList(QByteArray(c.frame), true);
        // Fatal on a mismatch, so that `*c.rows` below is read only when it holds a value.
        ASSERT_EQ(rows.has_value(), c.rows.has_value()) << c.frame;
        if (rows) {
            EXPECT_EQ(rowsText(*rows), QString::fromLatin1(*c.rows)) << c.frame;
        }
    }
}

TEST_F(BybitAccount, PrivateSocketKeysAndAddress)
{
    // The market is part of the key, so one account can hold a futures and a spot socket side by
    // side.
    EXPECT_EQ(service().buildUserWsKey("id:7", true), "id:7_bybit_futures_user");
    EXPECT_EQ(service().buildUserWsKey("id:7", false), "id:7_bybit_spot_user");
    EXPECT_TRUE(BybitService::resolveUserWsUrl(true).endsWith("/v5/private"));
    EXPECT_TRUE(await(service().createUserListenKey(key(), true)).value_or("").size() > 0);
    // Without a catalogue value the built-in private stream is used.
    qunsetenv("MORVI_ENDPOINTS_FILE");
    // The endpoints have to be read again after the variable is gone; until then the values loaded
    // earlier stay in use.
    TradePlatform::reload();
    EXPECT_EQ(BybitService::resolveUserWsUrl(false), "wss://stream.bybit.com/v5/private");
}

TEST_F(BybitAccount, AuthenticatedSocketSubscribesItsTopics)
{
    const QString wsKey = connectPrivate(true);
    await(service().initUserWs(key(), "", secret(), true, wsKey));
    EXPECT_TRUE(service().isUserWsAuthed(wsKey));
    // The login has finished by now, but the subscribe frames may still be on their way. One auth
    // frame and four topics, each in a frame of its own, make five.
    ASSERT_TRUE(spinUntil([&] { return privateOps().size() == 5; }));
    EXPECT_EQ(privateOps(), (QStringList{"auth:" + key(), "subscribe:wallet", "subscribe:order", "subscribe:position",
                                         "subscribe:execution"}));
    // The fake verified the signature and the expiry: the socket is authenticated there too.
    ASSERT_EQ(fake.privateConnections().size(), 1);
    EXPECT_EQ(fake.privateConnections()[0]->apiKey, key());
    EXPECT_EQ(fake.privateConnections()[0]->topics.size(), 4u);

    // Spot: no position topic.
    const QString spotKey = service().buildUserWsKey("ByBit::spot", false);
    await(WebSocketService::to().connect(spotKey, BybitService::resolveUserWsUrl(false)));
    await(service().initUserWs(key(), "", secret(), false, spotKey));
    // The count covers both sockets: five frames from the futures one and four from this one.
    // mid(5) then leaves just the spot frames.
    ASSERT_TRUE(spinUntil([&] { return privateOps().size() == 9; }));
    EXPECT_EQ(privateOps().mid(5), (QStringList{"auth:" + key(), "subscribe:wallet", "subscribe:order", "subscribe:execution"}));

    // A wallet request on an authenticated socket brings the wallet frame.
    QList<QByteArray> frames;
    // Connected before the request goes out, so the reply cannot arrive unseen.
    QObject::connect(WebSocketService::to().stream(wsKey), &WebSocketMessageStream::received,
                     [&](const QByteArray& d, bool) { frames << d; });
    await(service().requestUserBalance(key(), "", secret(), true, wsKey));
    ASSERT_TRUE(spinUntil([&] {
        // Other frames may come in between, such as subscribe replies; the parser returns no value
        // for those, so they do not end the wait.
        return std::any_of(frames.begin(), frames.end(), [&](const QByteArray& f) {
            return service().parseUserBalanceList(f, true).has_value();
        });
    }));
}

TEST_F(BybitAccount, AuthRetriesOnceInTheSecondFormOnParamsErrors)
{
    const QString wsKey = connectPrivate(true);
    // Faults are queued before the login, and each one answers a single auth frame.
    fake.queueAuthFault(FakeBybit::AuthFault::paramsError);
    await(service().initUserWs(key(), "", secret(), true, wsKey));
    EXPECT_TRUE(service().isUserWsAuthed(wsKey));
    const QList<QByteArray> frames = fake.framesReceivedOn("/v5/private");
    ASSERT_GE(frames.size(), 2);
    // The first form has three arguments. The second has four, with "5000" put in at index 2,
    // which shows that the retry is not just the same frame sent again.
    EXPECT_EQ(JsonRead::array(*parseJson(frames[0]), "args").size(), 3u);
    EXPECT_EQ(JsonRead::array(*parseJson(frames[1]), "args").size(), 4u);
    EXPECT_EQ(JsonRead::asStr(JsonRead::array(*parseJson(frames[1]), "args")[2]), "5000");

    // Two params refusals: the second form is tried once, then the login fails.
    const QString other = service().buildUserWsKey("ByBit::other", true);
    await(WebSocketService::to().connect(other, BybitService::resolveUserWsUrl(true)));
    // Frames of the first socket are already on record, so the check below looks at the growth.
    const int before = int(fake.framesReceivedOn("/v5/private").size());
    fake.queueAuthFault(FakeBybit::AuthFault::paramsError);
    fake.queueAuthFault(FakeBybit::AuthFault::paramsError);
    EXPECT_ANY_THROW(await(service().initUserWs(key(), "", secret(), true, other)));
    // Exactly two more frames: both login forms, with no third try and no topic after the failure.
    EXPECT_EQ(fake.framesReceivedOn("/v5/private").size(), before + 2);

    // "Repeat auth" counts as authenticated.
    const QString third = service().buildUserWsKey("ByBit::third", true);
    await(WebSocketService::to().connect(third, BybitService::resolveUserWsUrl(true)));
    fake.queueAuthFault(FakeBybit::AuthFault::repeatAuth);
    await(service().initUserWs(key(), "", secret(), true, third));
    EXPECT_TRUE(service().isUserWsAuthed(third));
}

TEST_F(BybitAccount, RefusedOrSilentAuthFailsTheConnection)
{
    const QString wsKey = connectPrivate(true);
    fake.queueAuthFault(FakeBybit::AuthFault::refuse);
    EXPECT_ANY_THROW(await(service().initUserWs(key(), "", secret(), true, wsKey)));
    EXPECT_FALSE(service().isUserWsAuthed(wsKey));
    // No topic, and no wallet request on an unauthenticated socket.
    await(service().requestUserBalance(key(), "", secret(), true, wsKey));
    QCoreApplication::processEvents();
    EXPECT_EQ(privateOps(), (QStringList{"auth:" + key()}));
    EXPECT_TRUE(log.contains("WS 鉴权失败"));
    // The failure is logged, but no captured line may contain the API secret.
    for (const QString& line : LogCapture::lines())
        EXPECT_FALSE(line.contains(secret()));

    // A wrong secret is refused by the fake's own check.
    EXPECT_ANY_THROW(await(service().initUserWs(key(), "", secret() + "x", true, wsKey)));

    // No reply within 3 s.
    ManualClock& clock = manualClock();
    fake.queueAuthFault(FakeBybit::AuthFault::silent);
    // Shared with the coroutine, which may still write to it after the test has left this scope.
    auto state = std::make_shared<int>(0);  // 0 running, 1 succeeded, 2 failed
    // Everything comes in as a parameter and nothing is captured. The lambda object is gone at the
    // end of this statement while the coroutine is still suspended; parameters live on in the
    // coroutine's frame, captures would not.
    [](BybitService& s, QString k, QString sec, QString ws, std::shared_ptr<int> st) -> QCoro::Task<void> {
        try {
            co_await s.initUserWs(k, "", sec, true, ws);
            *st = 1;
        } catch (...) {
            *st = 2;
        }
    }(service(), key(), secret(), wsKey, state);
    // The third auth frame, after the refused one and the one with the wrong secret. Waiting for
    // it makes sure the login is under way before the clock moves.
    ASSERT_TRUE(spinUntil([&] { return privateOps().size() == 3; }));
    // Tests both sides of the limit: at 2999 ms the login is still running, and one more
    // millisecond makes it fail.
    clock.advance(2999);
    QCoreApplication::processEvents();
    EXPECT_EQ(*state, 0);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return *state != 0; }));
    EXPECT_EQ(*state, 2);
}

TEST_F(BybitAccount, LoginCheckNeedsAnAcceptedLogin)
{
    auto account = [&](const QString& secretText) {
        bj::object o;
        o["platform"] = "ByBit";
        o["name"] = "main";
        o["apiKey"] = key().toStdString();
        o["apiSecret"] = secretText.toStdString();
        return Json(std::move(o));
    };
    // An empty secret is turned down before any login is tried, which is why no private frame is
    // on record.
    EXPECT_FALSE(await(service().loginHandle(account(""))));
    EXPECT_TRUE(fake.framesReceivedOn("/v5/private").isEmpty());
    EXPECT_TRUE(await(service().loginHandle(account(secret()))));
    fake.queueAuthFault(FakeBybit::AuthFault::refuse);
    EXPECT_FALSE(await(service().loginHandle(account(secret()))));
    // The check leaves no socket open.
    EXPECT_TRUE(spinUntil([&] { return fake.privateConnections().isEmpty(); }));
}
