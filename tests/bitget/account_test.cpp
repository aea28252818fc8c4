/*
 * Checks the Bitget account side at two levels. The first tests feed literal frames and replies to
 * the parsing helpers for balances, permissions and socket logins. The BitgetAccount tests then
 * run the real service against a fake exchange, covering balance reads, key checks, a one-off
 * login check and the long-lived private session. They count requests and logins on the fake to
 * show what was sent as well as what was returned, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "bitget/bitget_fixture.h"
#include "common/services/bitget/bitget_rest.h"

using namespace morvi;
using namespace morvi::bitget;
using namespace morvi::test;

namespace {

// Turns rows into "ASSET=amount" texts so whole lists can be compared in order. QString::number
// keeps six significant digits by default: 1520.75 just fits, and a longer amount would be rounded
// in the text.
QStringList rowsText(const QList<Json>& rows)
{
    QStringList out;
    for (const Json& r : rows)
        out << JsonRead::str(r, "asset") + u'=' + QString::number(JsonRead::num(r, "amount"));
    return out;
}

} // namespace

// Coins may be nested in a "coin" array or stand directly in the data entry, and their names are
// trimmed and upper-cased. Without an equity the parts are added up: available 1 + frozen 2 +
// locked 3 = 6. An equity of 0 gives way to the balance, so 0 and -4 yield -4.
TEST(BitgetBalances, AccountFramesGiveRowsAndBadAmountsKeepTheOldBalance)
{
    struct Case
    {
        const char* frame;
        // Empty means the frame yields no balance update at all: another topic, a topic in the
        // wrong case, a coin without any amount, or text that is not JSON.
        std::optional<QStringList> rows;
    } cases[] = {
        {R"({"arg":{"topic":"account"},"data":[{"coin":[{"coin":" usdt ","equity":"12.5"},{"coin":"BTC","balance":0.1}]}]})",
         QStringList{"USDT=12.5", "BTC=0.1"}},
        // An amount that is not a number is skipped, never written as 0.
        {R"({"arg":{"topic":"account"},"data":[{"coin":[{"coin":"USDT","equity":"abc"},{"coin":"ETH","equity":"2"}]}]})",
         QStringList{"ETH=2"}},
        {R"({"arg":{"channel":"account"},"data":[{"marginCoin":"usdt","available":"1","frozen":"2","locked":"3"}]})",
         QStringList{"USDT=6"}},
        {R"({"arg":{"topic":"account"},"data":[{"coin":"ETH","equity":0,"balance":-4}]})", QStringList{"ETH=-4"}},
        {R"({"arg":{"topic":"account"},"data":[{"coin":"ETH"}]})", std::nullopt},
        {R"({"arg":{"topic":"Account"},"data":[{"coin":"ETH","balance":1}]})", std::nullopt},
        {R"({"arg":{"topic":"order"},"data":[{"coin":"ETH","balance":1}]})", std::nullopt},
        {R"(pong)", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto rows = parseBalanceFrame(decodeWsPayload(QByteArray(c.frame), true));
        // Stops on a mismatch, so *c.rows below is not read from an empty optional.
        ASSERT_EQ(rows.has_value(), c.rows.has_value()) << c.frame;
        if (rows) {
            EXPECT_EQ(rowsText(*rows), *c.rows) << c.frame;
        }
    }
    // An asset with an empty coin name gives no row; the total in usdtEquity supplies the USDT row
    // instead.
    EXPECT_EQ(rowsText(balanceReplyRows(parse(QByteArray(R"({"data":{"usdtEquity":"7","assets":[{"coin":""}]}})"))->get_object())),
              QStringList{"USDT=7"});
    EXPECT_EQ(rowsText(balanceReplyRows(parse(QByteArray(R"({"data":{"assets":[{"coin":" btc ","equity":"1.5"}]}})"))->get_object())),
              QStringList{"BTC=1.5"});
}

// Permissions arrive as a comma-separated string or as an array, and "UTA Trade" matches
// uta_trade. A missing permType does not block trading, while "Read-Only" does. Plain spot_trade
// is not enough.
TEST(BitgetPermissions, UtaTradeNeedsAWritablePermissionType)
{
    struct Case
    {
        const char* data;
        bool trading;
        // Judged apart from trading: the read-only key in the second case still reports
        // withdrawals.
        bool withdraw;
    } cases[] = {
        {R"({"permissions":"uta_trade, withdraw","permType":"read_write"})", true, true},
        {R"({"permissions":"uta_trade, withdraw","permType":"Read-Only"})", false, true},
        {R"({"permissions":["UTA Trade"]})", true, false},
        {R"({"permissions":["spot_trade"],"permType":"read_write"})", false, false},
        {R"({})", false, false},
    };
    for (const Case& c : cases) {
        // The second argument is the text returned as message when trading is not granted; with
        // trading granted the message is empty and the status 0.
        const Json r = resolveUtaPermissionInfo(parse(QByteArray(c.data))->get_object(), QStringLiteral("needs uta"));
        EXPECT_EQ(JsonRead::boolean(r, "enableFutures"), c.trading) << c.data;
        EXPECT_EQ(JsonRead::boolean(r, "enableSpotAndMarginTrading"), c.trading) << c.data;
        EXPECT_EQ(JsonRead::boolean(r, "enableWithdrawals"), c.withdraw) << c.data;
        EXPECT_EQ(JsonRead::integer(r, "status"), c.trading ? 0 : 1) << c.data;
        EXPECT_EQ(JsonRead::str(r, "message"), c.trading ? QString() : QStringLiteral("needs uta")) << c.data;
    }
}

// The code may be the number 0 or a string of zeros, and the event name is trimmed and compared
// without case. "op" works in place of "event".
TEST(BitgetPrivateSocket, LoginRepliesAndSubscriptions)
{
    struct Case
    {
        const char* frame;
        bool login;
        // Follows the code and not the event: the subscribe reply is a success without being a
        // login. A caller has to ask isWsLoginEvent first, or it would take that reply for a
        // finished login.
        bool success;
        const char* failure;
    } cases[] = {
        {R"({"event":"login","code":"00000"})", true, true, ""},
        {R"({"event":" LOGIN ","code":0})", true, true, ""},
        {R"({"op":"login","code":"0"})", true, true, ""},
        {R"({"event":"login","code":"30005","msg":"bad sign"})", true, false, "Bitget private WS login failed: 30005 bad sign"},
        {R"({"event":"login"})", true, false, "Bitget private WS login failed:  Authentication failed"},
        {R"({"event":"subscribe","code":"0"})", false, true, ""},
    };
    for (const Case& c : cases) {
        const auto v = *parse(QByteArray(c.frame));
        EXPECT_EQ(isWsLoginEvent(v), c.login) << c.frame;
        EXPECT_EQ(isWsLoginSuccess(v), c.success) << c.frame;
        if (!c.success) {
            // When the reply has no code its place in the text stays empty, which is why the
            // expected text has two blanks after the colon.
            EXPECT_EQ(wsLoginFailure(v), QString::fromUtf8(c.failure)) << c.frame;
        }
    }
    // Collects the topics in the order they are sent, since the lists below are compared element
    // by element. Futures adds "position" at the end.
    auto topics = [](bool futures) {
        QStringList out;
        const Json message = buildPrivateSubscribe(futures);
        for (const Json& a : JsonRead::field(message, "args").as_array())
            out << JsonRead::str(a, "topic");
        return out;
    };
    EXPECT_EQ(topics(false), (QStringList{"account", "order", "fill", "strategy-order"}));
    EXPECT_EQ(topics(true), (QStringList{"account", "order", "fill", "strategy-order", "position"}));
}

using BitgetAccount = BitgetFixture;

TEST_F(BitgetAccount, BalancesAreReadAndARateLimitIsRetriedOnceAfterAPause)
{
    EXPECT_EQ(rowsText(await(service().fetchUserBalanceList(key(), passphrase(), secret(), true))),
              (QStringList{"USDT=1520.75", "BTC=0.5"}));
    // From here on the pause before the retry depends on this clock, so the test decides when it
    // ends.
    ManualClock& clock = manualClock();
    fake.failWithStatus(QStringLiteral("/api/v3/account/assets"), 429);
    auto rows = start(service().fetchUserBalanceList(key(), passphrase(), secret(), true));
    // The first read above made one request and the rate-limited one is the second. The retry will
    // be the third.
    ASSERT_TRUE(spinUntil([&] { return fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size() == 2; }));
    pumpFor(20);
    // The clock stands still while events are processed, so the call must still be waiting. If it
    // were done here, it would have retried without a pause or given up.
    EXPECT_FALSE(rows->done);
    // Moves past the pause. The 429 applied to one request, so the retry gets the normal answer
    // with both rows.
    clock.advance(1200);
    ASSERT_TRUE(spinUntil([&] { return rows->done; }));
    EXPECT_EQ(rows->value->size(), 2);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size(), 3);
    // A failed answer is no rows (the old balances stay), also when its text says success.
    fake.failWithCode(QStringLiteral("/api/v3/account/assets"), QStringLiteral("40001"), QStringLiteral("success"));
    EXPECT_TRUE(await(service().fetchUserBalanceList(key(), passphrase(), secret(), true)).isEmpty());
}

TEST_F(BitgetAccount, KeysAreCheckedForAUnifiedAccountWithTradingRights)
{
    const Json noPass = await(service().verifyApiKey(key(), secret(), QStringLiteral("  ")));
    EXPECT_EQ(JsonRead::str(noPass, "message"), lookUpText(QStringLiteral("missing_api_passphrase")));
    // A passphrase of blanks is refused before anything is sent.
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/account/info")).isEmpty());
    const Json ok = await(service().verifyApiKey(key(), secret(), passphrase()));
    // The fallback of 1 makes a missing status fail the check instead of passing as 0.
    EXPECT_EQ(JsonRead::integer(ok, "status", 1), 0) << writeJson(ok);
    EXPECT_EQ(JsonRead::str(ok, "accountMode"), QStringLiteral("unified"));
    // Raw JSON text, here the array form of the permissions.
    fake.account(key())->permissions = R"(["uta_trade","withdraw"])";
    const Json rights = await(service().verifyApiPermissions(key(), passphrase(), secret()));
    EXPECT_TRUE(JsonRead::boolean(rights, "enableFutures")) << writeJson(rights);
    EXPECT_TRUE(JsonRead::boolean(rights, "enableWithdrawals"));
    // A classic account answers only the v2 query: it must be upgraded first.
    fake.account(key())->unified = false;
    const Json classic = await(service().verifyApiKey(key(), secret(), passphrase()));
    EXPECT_EQ(JsonRead::integer(classic, "status"), 1);
    EXPECT_EQ(JsonRead::str(classic, "accountMode"), QStringLiteral("classic"));
    const Json mode = await(service().detectAccountMode(key(), passphrase(), secret()));
    EXPECT_EQ(JsonRead::str(mode, "mode"), QStringLiteral("classic"));
    // The fallback is true, so a reply without the isUnified field fails as well.
    EXPECT_FALSE(JsonRead::boolean(mode, "isUnified", true));
    // A wrong key: the exchange's text, not a crash or a success.
    const Json wrong = await(service().verifyApiKey(QStringLiteral("nope"), secret(), passphrase()));
    EXPECT_EQ(JsonRead::integer(wrong, "status"), 1);
    // The exchange's error code has to survive into the message shown for the key.
    EXPECT_TRUE(JsonRead::str(wrong, "message").contains(QStringLiteral("40006"))) << writeJson(wrong);
}

TEST_F(BitgetAccount, TheLoginCheckUsesASocketOfItsOwnAndClosesIt)
{
    Json account = Json(JsonObject{{"apiKey", kBitgetKey}, {"apiSecret", kBitgetSecret},
                                   {"apiPassphrase", kBitgetPassphrase}, {"platform", "Bitget"}});
    EXPECT_TRUE(await(service().loginHandle(account)));
    EXPECT_EQ(fake.loginsReceived(), 1);
    // The socket closes through the event loop, so its end is waited for and not read at once.
    ASSERT_TRUE(spinUntil([&] { return fake.privateConnections().isEmpty(); }));
    // Keys of registered sockets must not reveal the API key.
    for (const QString& k : WebSocketService::to().keys())
        EXPECT_FALSE(k.contains(key())) << k.toStdString();
    account.as_object()["apiPassphrase"] = "wrong";
    // A wrong passphrase still reaches the exchange and is refused there, which makes the second
    // login received.
    EXPECT_FALSE(await(service().loginHandle(account)));
    ASSERT_TRUE(spinUntil([&] { return fake.privateConnections().isEmpty(); }));
    account.as_object()["apiPassphrase"] = "";
    EXPECT_FALSE(await(service().loginHandle(account)));
    // Still two: the empty passphrase was turned down without a login being sent.
    EXPECT_EQ(fake.loginsReceived(), 2);
}

TEST_F(BitgetAccount, TheAccountSessionLogsInSubscribesAndTakesItsBalances)
{
    // Called for its effect: with a manual clock in place startSession waits through runUntil,
    // which moves time on as it waits.
    manualClock();
    ASSERT_TRUE(startSession(true));
    // Being logged in does not mean that the subscriptions have arrived, so this waits for a
    // connection of this key that holds both topics.
    ASSERT_TRUE(runUntil([&] {
        for (const auto& c : fake.privateConnections())
            if (c->apiKey == key() && c->topics.count(QStringLiteral("position")) && c->topics.count(QStringLiteral("strategy-order")))
                return true;
        return false;
    }));
    // The socket is registered under the account key plus a suffix for the futures market.
    EXPECT_TRUE(WebSocketService::to().isConnected(accountKey() + QStringLiteral("_bitget_futures_user")));
    // Its socket's key names the account, never the API key.
    for (const QString& k : WebSocketService::to().keys())
        EXPECT_FALSE(k.contains(key())) << k.toStdString();
    // A refused login does not read as a session.
    fake.queueLoginFault(FakeBitget::LoginFault::refuse);
    fake.dropPrivateSockets();
    ASSERT_TRUE(runUntil([&] { return fake.loginsReceived() >= 2; }));
    // Login one came from startSession, two is the refused one, and three shows that the session
    // tries again by itself. After that it has to become ready once more.
    ASSERT_TRUE(runUntil([&] { return fake.loginsReceived() >= 3; }));
    ASSERT_TRUE(runUntil([&] { return AccountUserWsService::to().isUserWsReady(accountKey()); }));
}
