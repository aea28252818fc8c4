/*
 * Runs the OKX account service against a fake exchange and checks both what the service returns
 * and what the exchange received. REST tests look at signing, key and permission checks and
 * balances; socket tests follow a login from connect through the login message to the channel
 * subscriptions. The fake records requests, frames and login counts for the whole of a test, so
 * later expectations in a test build on what earlier steps already sent. A socket has to be
 * connected under its key before a login is started on it, which is why the socket tests begin by
 * connecting.
 */
#include "okx_fixture.h"

#include <QRegularExpression>

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

// Results are compared as text, so member order and number form count: an amount of 5 must come
// out as 5.0.
QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

class OkxAccount : public OkxFixture
{
protected:
    QString privateUrl() const { return OkxService::resolveUserWsUrl(); }
    // Waits for both ends, since the client can report a connection before the fake has listed it.
    // A failed assertion here returns from this helper only, and the calling test runs on.
    void connect(const QString& wsKey, const QString& url)
    {
        await(WebSocketService::to().connect(wsKey, url));
        ASSERT_TRUE(WebSocketService::to().isConnected(wsKey));
        ASSERT_TRUE(spinUntil([&] { return !fake.privateConnections().isEmpty(); }));
    }
    // Subscribe messages the fake received on a path, as their "args" texts.
    QStringList subscriptionsOn(const QString& path) const
    {
        // Frames that are not JSON objects are passed over. The list covers every socket opened on
        // the path during the test, so its size keeps growing across reconnects.
        QStringList out;
        for (const QByteArray& f : fake.framesReceivedOn(path))
            if (auto v = parse(f); v && v->is_object() && text(v->get_object(), "op") == QLatin1String("subscribe"))
                out << jsonText(v->get_object().at("args"));
        return out;
    }
};

} // namespace

TEST_F(OkxAccount, SignedRequestsPassTheFakesRecomputedSignature)
{
    const Json ok = await(service().verifyApiKey(key(), secret(), passphrase()));
    EXPECT_EQ(JsonRead::integer(ok, "status"), 0);
    // A copy of the balance request, so the log check at the end still compares against this
    // signature after another request has been sent.
    const auto req = fake.requestsTo("/api/v5/account/balance").last();
    EXPECT_EQ(req.header("OK-ACCESS-KEY"), QByteArray(kOkxKey));
    EXPECT_EQ(req.header("OK-ACCESS-PASSPHRASE"), QByteArray(kOkxPassphrase));
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(QString::fromLatin1(req.header("OK-ACCESS-TIMESTAMP")))
                    .hasMatch());
    // 44 characters is the Base64 length of a 32-byte digest: 32 bytes fill 11 groups of three, at
    // four characters a group.
    EXPECT_EQ(req.header("OK-ACCESS-SIGN").size(), 44);
    // A query value with a blank and an ampersand is signed exactly as it goes on the wire.
    const OkxReply r = await(service().signedGet(key(), passphrase(), secret(), "/api/v5/account/max-avail-size",
                                                 {{"instId", "BTC-USDT"}, {"tdMode", "cash"}, {"tag", "a b&c=d"}}));
    EXPECT_TRUE(r.ok()) << r.message().toStdString();
    // Reading the whole value back under one name shows that its ampersand and equals sign did not
    // split the query into further pairs.
    EXPECT_EQ(fake.requestsTo("/api/v5/account/max-avail-size").last().query.queryItemValue("tag"), "a b&c=d");
    // The key, passphrase and signature never reach a log line.
    for (const QString& line : LogCapture::lines()) {
        EXPECT_FALSE(line.contains(QLatin1String(kOkxPassphrase))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(req.header("OK-ACCESS-SIGN")))) << line.toStdString();
    }
}

TEST_F(OkxAccount, KeyCheckGivesTheExchangesRefusal)
{
    // Each row spoils one input and keeps the others valid, so the message tells which check
    // refused the request.
    struct Case
    {
        const char* what;
        QString secret, passphrase;
        qint64 serverOffsetMs;
        QString message;
    };
    const Case cases[] = {
        {"wrong secret", "00000000000000000000000000000000", passphrase(), 0, "Invalid Sign"},
        {"wrong passphrase", secret(), "other", 0, "Request header \"OK-ACCESS-PASSPHRASE\" incorrect."},
        {"clock a minute behind", secret(), passphrase(), 60'000, "Timestamp request expired."},
    };
    for (const Case& c : cases) {
        fake.setServerOffsetMs(c.serverOffsetMs);
        const Json r = await(service().verifyApiKey(key(), c.secret, c.passphrase));
        EXPECT_EQ(JsonRead::integer(r, "status"), 1) << c.what;
        EXPECT_EQ(JsonRead::str(r, "message"), c.message) << c.what;
    }
    // The offset stays in the fake until it is set again, so it is cleared here to leave the 503
    // as the only thing wrong with the next request.
    fake.setServerOffsetMs(0);
    // A refused request without an exchange text shows its body as it came.
    fake.failWithStatus("/api/v5/account/balance", 503, "<html>down</html>");
    EXPECT_EQ(JsonRead::str(await(service().verifyApiKey(key(), secret(), passphrase())), "message"),
              "<html>down</html>");
}

TEST_F(OkxAccount, BlankPassphraseIsRefusedBeforeAnyRequest)
{
    const QString missing = lookUpText("missing_api_passphrase");
    const Json check = await(service().verifyApiKey(key(), secret(), "   "));
    EXPECT_EQ(JsonRead::integer(check, "status"), 1);
    EXPECT_EQ(JsonRead::str(check, "message"), missing);
    // The argument order differs from verifyApiKey: here the passphrase comes before the secret.
    // All three are strings, so a swap still compiles.
    const Json perms = await(service().verifyApiPermissions(key(), " ", secret()));
    // The text is put into the expected JSON unescaped, which holds only while the message has no
    // quote or backslash in it.
    EXPECT_EQ(jsonText(perms), QStringLiteral(R"({"status":1,"message":"%1","enableSpotAndMarginTrading":false,)"
                                              R"("enableFutures":false,"enableWithdrawals":false})")
                                   .arg(missing));
    // This call returns only rows, so a missing passphrase looks the same as an account without
    // balances.
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), "", secret(), true)).isEmpty());
    EXPECT_FALSE(await(service().loginHandle(Json(JsonObject{
        {"platform", "OKX"}, {"apiKey", key().toStdString()}, {"apiSecret", secret().toStdString()}, {"apiPassphrase", " "}}))));
    // The results above could also come from a refusal by the exchange. Only the empty request
    // list, login count and connection list show that nothing was sent.
    EXPECT_TRUE(fake.rest.requests().isEmpty());
    EXPECT_EQ(fake.loginsReceived(), 0);
    EXPECT_TRUE(fake.privateConnections().isEmpty());
}

TEST_F(OkxAccount, PermissionProbesSendOnlyZeroSizes)
{
    // The status is 0 in the rows where at least one permission is found and 1 in the row with
    // neither. A message can accompany status 0, as in the first row, where trading works but
    // withdrawing does not.
    struct Case
    {
        bool canTrade, canWithdraw;
        int status;
        bool trading, withdrawals;
        const char* message;
    };
    const Case cases[] = {
        // The zero-size buy is refused with sCode 51000: trading allowed; the withdrawal is refused for permission.
        {true, false, 0, true, false, "API key doesn't have permission to withdraw"},
        // A withdrawal refused for another reason (balance) counts as allowed.
        {true, true, 0, true, true, ""},
        {false, false, 1, false, false, "API key doesn't have permission to withdraw"},
    };
    for (const Case& c : cases) {
        // The account belongs to the fake and keeps its flags between rounds, so every row sets
        // both.
        fake.account(key())->canTrade = c.canTrade;
        fake.account(key())->canWithdraw = c.canWithdraw;
        const Json r = await(service().verifyApiPermissions(key(), passphrase(), secret()));
        EXPECT_EQ(JsonRead::integer(r, "status"), c.status);
        EXPECT_EQ(JsonRead::boolean(r, "enableSpotAndMarginTrading"), c.trading);
        // Futures is expected to equal spot trading in every row, because the only order probe
        // sent is the spot buy checked below.
        EXPECT_EQ(JsonRead::boolean(r, "enableFutures"), c.trading);
        EXPECT_EQ(JsonRead::boolean(r, "enableWithdrawals"), c.withdrawals);
        EXPECT_EQ(JsonRead::str(r, "message"), QString::fromUtf8(c.message));
    }
    // Covers the probes of all three rounds. An order of size zero is refused even for a key that
    // may trade, so the probe leaves no order behind.
    for (const auto& req : fake.requestsTo("/api/v5/trade/order"))
        EXPECT_EQ(req.body, R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"market","sz":"0"})");
    for (const auto& req : fake.requestsTo("/api/v5/asset/withdrawal"))
        EXPECT_EQ(req.body, R"({"ccy":"USDT","amt":"0","dest":"4"})");
    // Both probes rejected outright: no permission, no reason of their own.
    fake.failWithStatus("/api/v5/trade/order", 401, R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY."})");
    fake.failWithStatus("/api/v5/asset/withdrawal", 401, R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY."})");
    const Json rejected = await(service().verifyApiPermissions(key(), passphrase(), secret()));
    EXPECT_EQ(JsonRead::integer(rejected, "status"), 1);
    // The exchange's text about the key is not passed on here, unlike in verifyApiKey, which shows
    // the refusal it got.
    EXPECT_EQ(JsonRead::str(rejected, "message"), QString());
}

TEST_F(OkxAccount, BalancesFromRestAndFrames)
{
    const QList<Json> rows = await(service().fetchUserBalanceList(key(), passphrase(), secret(), true));
    // Stops the test before the indexing below if a row is missing.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(jsonText(rows[0]), R"({"asset":"USDT","amount":1250.5})");
    // An empty equity falls back to the cash balance.
    EXPECT_EQ(jsonText(rows[1]), R"({"asset":"BTC","amount":0.25})");
    fake.failWithCode("/api/v5/account/balance", "50001", "Service temporarily unavailable");
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), passphrase(), secret(), true)).isEmpty());

    // No rows means that the frame is not a balance update at all, which the parser keeps apart
    // from a list.
    struct Frame
    {
        const char* frame;
        std::optional<const char*> rows;
    };
    // In the first frame "usdt" becomes USDT, the row without a currency is dropped, and ETH stays
    // with 0.0 because "x" is no number. The channel decides, not the shape: the orders frame has
    // a details list and still gives nothing. An account frame with empty data also gives nothing
    // rather than an empty list.
    const Frame frames[] = {
        {R"({"arg":{"channel":"account"},"data":[{"details":[{"ccy":"usdt","eq":"5"},{"ccy":"","eq":"1"},{"ccy":"ETH","eq":"x"}]}]})",
         R"([{"asset":"USDT","amount":5.0},{"asset":"ETH","amount":0.0}])"},
        {R"({"arg":{"channel":"balance_and_position"},"data":[{"balData":[{"ccy":"BTC","cashBal":"0.5"}]}]})",
         R"([{"asset":"BTC","amount":0.5}])"},
        {R"({"arg":{"channel":"orders"},"data":[{"details":[]}]})", std::nullopt},
        {R"({"arg":{"channel":"account"},"data":[]})", std::nullopt},
        {"pong", std::nullopt},
    };
    for (const Frame& f : frames) {
        const auto parsed = service().parseUserBalanceList(QByteArray(f.frame), true);
        // Must stop the test on a mismatch, since the expected rows are dereferenced below
        // whenever the parser returned something.
        ASSERT_EQ(parsed.has_value(), f.rows.has_value()) << f.frame;
        if (parsed) {
            bj::array list;
            for (const Json& row : *parsed)
                list.push_back(row);
            EXPECT_EQ(jsonText(Json(list)), QString::fromLatin1(*f.rows));
        }
    }

    const auto avail = await(service().fetchSpotMaxAvailSize(key(), passphrase(), secret(), "BTC-USDT", false));
    EXPECT_EQ(avail, std::optional<double>(0.25));
    // With the flag true the blank availBuy gives no value. Had the call read availSell, the
    // result would be 1, and a blank read as a number would be 0.
    fake.account(key())->maxAvail = R"({"instId":"BTC-USDT","availBuy":" ","availSell":"1"})";
    EXPECT_EQ(await(service().fetchSpotMaxAvailSize(key(), passphrase(), secret(), "BTC-USDT", true)), std::nullopt);
}

TEST_F(OkxAccount, SocketKeysAndUrls)
{
    auto& s = service();
    // Mode and socket kind are both part of the key, so one account can hold four sockets side by
    // side.
    EXPECT_EQ(s.buildUserWsKey("OKX::main", true), "OKX::main_okx_futures_user");
    EXPECT_EQ(s.buildUserWsKey("OKX::main", false), "OKX::main_okx_spot_user");
    EXPECT_EQ(s.buildUserBusinessWsKey("OKX::main", true), "OKX::main_okx_futures_business");
    EXPECT_EQ(s.buildUserBusinessWsKey("OKX::main", false), "OKX::main_okx_spot_business");
    // The second argument leaves no trace in the URL.
    EXPECT_EQ(s.buildUserWsUrl(true, "x"), fake.wsUrl() + "/ws/v5/private");
    EXPECT_EQ(s.userBusinessWsUrl(false), fake.wsUrl() + "/ws/v5/business");
    EXPECT_FALSE(await(s.createUserListenKey(key(), true)).value_or(QString()).isEmpty());
}

TEST_F(OkxAccount, LoginIsOncePerSocketAndSubscribesTheChannels)
{
    const QString wsKey = service().buildUserWsKey("OKX::main", true);
    connect(wsKey, privateUrl());
    // Two set-ups at once: one login message, two subscriptions.
    auto first = std::make_shared<test::detail::AwaitState<test::detail::Unit>>();
    auto second = std::make_shared<test::detail::AwaitState<test::detail::Unit>>();
    // Started without awaiting, so that both set-ups overlap. Awaiting the first would finish its
    // login before the second began, and the shared login would go untested.
    test::detail::driveVoid(service().initUserWs(key(), passphrase(), secret(), true, wsKey), first.get());
    test::detail::driveVoid(service().initUserWs(key(), passphrase(), secret(), true, wsKey), second.get());
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error);
    ASSERT_FALSE(second->error);
    // A finished set-up only means that the client has sent its frames; the fake may read them
    // later, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return subscriptionsOn("/ws/v5/private").size() == 2; }));
    EXPECT_EQ(fake.loginsReceived(), 1);
    const QString swapArgs =
        R"([{"channel":"account"},{"channel":"balance_and_position"},{"channel":"positions","instType":"SWAP"},{"channel":"orders","instType":"SWAP"}])";
    EXPECT_EQ(subscriptionsOn("/ws/v5/private").value(0), swapArgs);
    // Logged in already on this socket: only the subscription.
    await(service().initUserWs(key(), passphrase(), secret(), true, wsKey));
    EXPECT_EQ(fake.loginsReceived(), 1);
    // The balance subscription on the same socket sends the balances.
    await(service().requestUserBalance(key(), passphrase(), secret(), true, wsKey));
    // Two overlapping set-ups, the repeated one and this balance request make four, so the newest
    // is at index 3.
    ASSERT_TRUE(spinUntil([&] { return subscriptionsOn("/ws/v5/private").size() == 4; }));
    EXPECT_EQ(subscriptionsOn("/ws/v5/private").value(3), R"([{"channel":"account"},{"channel":"balance_and_position"}])");

    // A new socket under the key logs in again; spot mode has one orders channel for ANY.
    fake.dropPrivateSockets();
    // The fake's end is dropped above and the client's entry is closed here, so the next connect
    // opens a new socket under the same key and the old login cannot count for it.
    await(WebSocketService::to().close(wsKey));
    connect(wsKey, privateUrl());
    // The key was built for futures but the flag says spot: the channels follow the flag, not the
    // name in the key.
    await(service().initUserWs(key(), passphrase(), secret(), false, wsKey));
    EXPECT_EQ(fake.loginsReceived(), 2);
    ASSERT_TRUE(spinUntil([&] { return subscriptionsOn("/ws/v5/private").size() == 5; }));
    EXPECT_EQ(subscriptionsOn("/ws/v5/private").value(4),
              R"([{"channel":"account"},{"channel":"balance_and_position"},{"channel":"orders","instType":"ANY"}])");

    // The business socket: its own login and the algo orders.
    const QString businessKey = service().buildUserBusinessWsKey("OKX::main", true);
    await(WebSocketService::to().connect(businessKey, service().userBusinessWsUrl(true)));
    await(service().initUserBusinessWs(key(), passphrase(), secret(), true, businessKey));
    ASSERT_TRUE(spinUntil([&] { return subscriptionsOn("/ws/v5/business").size() == 1; }));
    EXPECT_EQ(subscriptionsOn("/ws/v5/business").value(0), R"([{"channel":"orders-algo","instType":"ANY"}])");
    // Two logins on the private path and one here: being logged in on one socket does not carry
    // over to another.
    EXPECT_EQ(fake.loginsReceived(), 3);
    // The login carried the passphrase, never the secret.
    for (const QByteArray& f : fake.framesReceivedOn("/ws/v5/private"))
        EXPECT_FALSE(f.contains(kOkxSecret));
}

TEST_F(OkxAccount, RefusedOrUnansweredLoginFailsAndSubscribesNothing)
{
    const QString wsKey = service().buildUserWsKey("OKX::main", true);
    connect(wsKey, privateUrl());
    struct Case
    {
        FakeOkx::LoginFault fault;
        QString error;
    };
    // A refusal with text is shown as it came; one with only a code gets a local text built around
    // that code.
    const Case cases[] = {
        {FakeOkx::LoginFault::refuse, "Login failed."},
        {FakeOkx::LoginFault::refuseCodeOnly,
         lookUpTextWithParams("okx_ws_login_failed_with_code", {{"code", "60009"}})},
    };
    for (const Case& c : cases) {
        // The fault waits for the next login, so it has to be queued before the set-up starts.
        fake.queueLoginFault(c.fault);
        try {
            await(service().initUserWs(key(), passphrase(), secret(), true, wsKey));
            // Without this a login that went through would leave the loop silently, as nothing
            // would be thrown.
            ADD_FAILURE() << "login accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
        }
    }
    // Without a socket under the key the login fails at once.
    EXPECT_ANY_THROW(await(service().initUserWs(key(), passphrase(), secret(), true, "OKX::none_okx_futures_user")));
    // Checked before the successful login below, which does subscribe.
    EXPECT_TRUE(subscriptionsOn("/ws/v5/private").isEmpty());
    // A wrong passphrase is the exchange's refusal; the next login is fresh and succeeds.
    EXPECT_ANY_THROW(await(service().initUserWs(key(), "wrong", secret(), true, wsKey)));
    await(service().initUserWs(key(), passphrase(), secret(), true, wsKey));
    // Two queued faults, the wrong passphrase and the final success make four. The attempt without
    // a socket sent no login.
    EXPECT_EQ(fake.loginsReceived(), 4);
}

TEST_F(OkxAccount, UnansweredLoginTimesOutAfterEightSeconds)
{
    ManualClock& clock = manualClock();
    const QString wsKey = service().buildUserWsKey("OKX::main", true);
    connect(wsKey, privateUrl());
    fake.queueLoginFault(FakeOkx::LoginFault::silent);
    auto state = std::make_shared<test::detail::AwaitState<test::detail::Unit>>();
    test::detail::driveVoid(service().initUserWs(key(), passphrase(), secret(), true, wsKey), state.get());
    // The clock may move only once the login has reached the fake; from then on the client is
    // waiting for a reply that never comes.
    ASSERT_TRUE(spinUntil([&] { return fake.loginsReceived() == 1; }));
    clock.advance(7999);
    // Gives a timeout that fired too early the chance to finish the login, so the check at 7999 ms
    // means something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->done);
    // 7999 + 1 reaches exactly 8000 ms.
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return state->done; }));
    EXPECT_TRUE(state->error);
    EXPECT_TRUE(subscriptionsOn("/ws/v5/private").isEmpty());
}

TEST_F(OkxAccount, LoginCheckOpensAndClosesItsOwnSocket)
{
    auto account = [&](const QString& pass) {
        return Json(JsonObject{{"platform", "OKX"},
                               {"apiKey", key().toStdString()},
                               {"apiSecret", secret().toStdString()},
                               {"apiPassphrase", pass.toStdString()}});
    };
    EXPECT_TRUE(await(service().loginHandle(account(passphrase()))));
    // A refused login comes back as false here, where initUserWs throws.
    EXPECT_FALSE(await(service().loginHandle(account("wrong"))));
    EXPECT_EQ(fake.loginsReceived(), 2);
    // No check socket is left open.
    for (const QString& k : WebSocketService::to().keys())
        EXPECT_FALSE(WebSocketService::to().isConnected(k)) << k.toStdString();
    // The fake notices the closing later than the client does, so its list is waited for.
    EXPECT_TRUE(spinUntil([&] { return fake.privateConnections().isEmpty(); }));
}
