/*
 * Checks signed REST calls from the query that goes out to the answer the caller gets back. The
 * fake exchange verifies the key, signature and timestamp, so a successful reply also shows that
 * the request was signed over what was really sent. Failures are queued per path and used up by
 * the requests that follow, which is why tests count requests exactly. The later tests cover
 * cancelling orders and calling operations by name, where bad arguments must stop the call before
 * anything is sent.
 */
#include "support/binance_fixture.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::binance;

namespace {

const QString kKeyText = QString::fromLatin1(kKey);
const QString kSecretText = QString::fromLatin1(kSecret);

// Lists the parameter names in the order they were sent, which a lookup by name would hide.
QStringList queryNames(const FakeHttpServer::Request& r)
{
    QStringList names;
    for (const auto& [k, v] : r.query.queryItems())
        names << k;
    return names;
}

class SignedRest : public BinanceFixture
{
protected:
    bj::object leverage(const QString& symbol, int value)
    {
        return await(service().setFuturesLeverage(kKeyText, kSecretText, symbol, value));
    }
    // Searches the log captured so far, so it has to run after the calls it judges. Looking for
    // "signature=" also catches a logged request address that contains neither the key nor the
    // secret.
    void expectNoSecretsLeaked()
    {
        for (const QString& line : LogCapture::lines()) {
            EXPECT_FALSE(line.contains(kKeyText)) << line.toStdString();
            EXPECT_FALSE(line.contains(kSecretText)) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("signature="))) << line.toStdString();
        }
    }
};

} // namespace

TEST_F(SignedRest, RequestCarriesKeyHeaderSortedQueryAndSignatureLast)
{
    // The blanks and lower case are deliberate: the symbol must go out trimmed and upper-cased.
    const bj::object r = leverage(QStringLiteral(" btcusdt "), 20);
    EXPECT_TRUE(r.at("success").as_bool()) << toQString(r).toStdString();
    const auto reqs = fake.requestsTo(QStringLiteral("/fapi/v1/leverage"));
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].method, "POST");
    // Even a POST carries its parameters in the query and leaves the body empty.
    EXPECT_TRUE(reqs[0].body.isEmpty());
    EXPECT_EQ(reqs[0].header("X-MBX-APIKEY"), QByteArray(kKey));
    // The first four names are in alphabetical order. The signature covers the text before it, so
    // it can only be added at the end.
    EXPECT_EQ(queryNames(reqs[0]), (QStringList{"leverage", "recvWindow", "symbol", "timestamp", "signature"}));
    EXPECT_EQ(reqs[0].query.queryItemValue("recvWindow"), QStringLiteral("60000"));
    EXPECT_EQ(reqs[0].query.queryItemValue("symbol"), QStringLiteral("BTCUSDT"));
    // The timestamp is the synchronised server time backed off by 3 s.
    const qint64 ts = reqs[0].query.queryItemValue("timestamp").toLongLong();
    // The server time is read after the request, so it can only have moved on. The lower limit
    // leaves about 7 s for a slow run.
    EXPECT_LE(ts, fake.serverTimeMs() - 3000);
    EXPECT_GT(ts, fake.serverTimeMs() - 10000);
}

TEST_F(SignedRest, LeverageIsClampedAndSymbolChecked)
{
    struct Case
    {
        int leverage;
        const char* sent;
    };
    // Leverage is clamped to 1 through 125: 0 becomes 1, 200 becomes 125, and 7 passes unchanged.
    for (const Case& c : {Case{0, "1"}, Case{200, "125"}, Case{7, "7"}}) {
        // Without this, requests from the previous case would break the count and the [0] lookup.
        fake.rest.clearRequests();
        EXPECT_TRUE(leverage(QStringLiteral("ETHUSDT"), c.leverage).at("success").as_bool());
        ASSERT_EQ(fake.requestsTo(QStringLiteral("/fapi/v1/leverage")).size(), 1);
        EXPECT_EQ(fake.requestsTo(QStringLiteral("/fapi/v1/leverage"))[0].query.queryItemValue("leverage"),
                  QString::fromLatin1(c.sent));
    }
    // A symbol outside ASCII is percent-encoded, and what was signed is what the exchange checks.
    fake.rest.clearRequests();
    const QString unicode = QString::fromUtf8("\xe5\xb8\x81\xe5\xae\x89USDT");
    EXPECT_TRUE(leverage(unicode, 3).at("success").as_bool());
    // Fully decoded, the value must equal the original text, which shows that the encoding lost
    // nothing.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/fapi/v1/leverage"))[0].query.queryItemValue("symbol", QUrl::FullyDecoded), unicode);
    fake.rest.clearRequests();
    // An empty, a blank and an unsafe symbol all get the same message. The "&" would otherwise
    // start a second symbol parameter.
    for (const char* bad : {"", "  ", "BTC&symbol=ETHUSDT"}) {
        const bj::object r = leverage(QString::fromLatin1(bad), 5);
        EXPECT_FALSE(r.at("success").as_bool());
        EXPECT_EQ(text(r, "message"), QStringLiteral("Missing trading pair"));
    }
    EXPECT_EQ(text(await(service().setFuturesLeverage(QStringLiteral(" "), kSecretText, QStringLiteral("BTCUSDT"), 5)),
                   "message"),
              QStringLiteral("Account exception"));
    // The log was cleared before the bad symbols, so an empty one shows that neither they nor the
    // blank key led to a request.
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/fapi/v1/leverage")).isEmpty());
}

TEST_F(SignedRest, TimestampRejectionIsRetriedOnceAfterANewMeasurement)
{
    fake.failWithCode(QStringLiteral("/api/v3/account"), -1021, QStringLiteral("Timestamp for this request is outside of the recvWindow."));
    BinanceSignedMap r = await(service().signedGetMap(kKeyText, kSecretText, "spot_http", "/api/v3/account"));
    EXPECT_TRUE(r.replied);
    EXPECT_TRUE(r.map.contains("balances"));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account")).size(), 2);
    // One time request precedes the first attempt and one follows the rejection, so the retry is
    // signed with a fresh offset.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/time")).size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("[Binance][signed-get-map][retry-sync-time] path=/api/v3/account baseKey=spot_http")));

    // A second rejection is the result: the exchange's error object, not a success.
    for (int i = 0; i < 2; ++i)
        fake.failWithCode(QStringLiteral("/api/v3/account"), -1021, QStringLiteral("outside of the recvWindow"));
    r = await(service().signedGetMap(kKeyText, kSecretText, "spot_http", "/api/v3/account"));
    // replied is false although the map is filled: it holds the exchange's error object, so a
    // caller must test replied before reading the map as data.
    EXPECT_FALSE(r.replied);
    EXPECT_EQ(text(r.map, "code"), QStringLiteral("-1021"));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account")).size(), 4);
}

TEST_F(SignedRest, ServerClockMovedAwayIsFollowed)
{
    // This first call measures the clock offset that the next call reuses.
    EXPECT_TRUE(await(service().signedGetMap(kKeyText, kSecretText, "futures_usdt_http", "/fapi/v2/account")).replied);
    // The exchange's clock jumps 90 s ahead of ours: the cached offset is now outside the window.
    fake.setServerOffsetMs(90'000);
    const BinanceSignedMap r = await(service().signedGetMap(kKeyText, kSecretText, "futures_usdt_http", "/fapi/v2/account"));
    EXPECT_TRUE(r.replied) << r.error.toStdString();
    // One request for the first call, then a rejected one and its retry. With the old offset the
    // timestamp is 90 s + 3 s behind, beyond the 60 s window.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/fapi/v2/account")).size(), 3);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/fapi/v1/time")).size(), 2);
}

TEST_F(SignedRest, FailedAnswersAreFailuresWithAReason)
{
    // Short limits, so the silent case ends after about 1.5 s.
    http().setTimeouts(1500, 1500);
    const QString path = QStringLiteral("/fapi/v1/leverage");
    struct Case
    {
        const char* what;
        std::function<void()> script;
    };
    // The cases cover exchange errors with a code, bare HTTP errors, successful statuses without a
    // usable body, and connections that drop or stay silent. All of them must end in success false
    // with a message.
    const Case cases[] = {
        {"-1013", [&] { fake.failWithCode(path, -1013, QStringLiteral("Invalid quantity.")); }},
        {"-1111", [&] { fake.failWithCode(path, -1111, QStringLiteral("Precision is over the maximum defined for this asset.")); }},
        {"http 400", [&] { fake.failWithStatus(path, 400); }},
        {"http 418", [&] { fake.failWithStatus(path, 418, "banned"); }},
        {"http 429", [&] { fake.failWithStatus(path, 429); }},
        {"http 500", [&] { fake.failWithStatus(path, 500, "<html>oops</html>"); }},
        {"not json", [&] { fake.answerNonJson(path); }},
        {"empty 2xx", [&] { fake.answerEmpty(path); }},
        // Qt's network layer sends a request once more when the connection closes unanswered.
        {"dropped after read", [&] { fake.dropAfterRead(path); fake.dropAfterRead(path); }},
        {"silent", [&] { fake.goSilent(path); }},
    };
    for (const Case& c : cases) {
        c.script();
        const bj::object r = leverage(QStringLiteral("BTCUSDT"), 10);
        EXPECT_FALSE(r.at("success").as_bool()) << c.what;
        EXPECT_FALSE(text(r, "message").isEmpty()) << c.what;
        const QString shown = toQString(r);
        // The returned object can be shown to the user, so it is searched for the key and
        // signature just as the log is.
        EXPECT_FALSE(shown.contains(kKeyText) || shown.contains(QLatin1String("signature="))) << shown.toStdString();
    }
    expectNoSecretsLeaked();
    // Refused: nothing listens any more.
    fake.refuse();
    EXPECT_FALSE(leverage(QStringLiteral("BTCUSDT"), 10).at("success").as_bool());
    // The list form takes another route to its result, so it is checked against the refused
    // connection as well.
    const BinanceSignedList list =
        await(service().signedGetListResult(kKeyText, kSecretText, "futures_usdt_http", "/fapi/v1/openOrders"));
    EXPECT_FALSE(list.replied);
    EXPECT_FALSE(list.error.isEmpty());
    expectNoSecretsLeaked();
}

TEST_F(SignedRest, ListFormReportsStatusAndQuietCases)
{
    const QString path = QStringLiteral("/fapi/v1/openAlgoOrders");
    // The route is a standing answer, while the failures queued below replace it for one request
    // each.
    fake.rest.route(path, [](const FakeHttpServer::Request&) { return FakeHttpServer::Reply::json("[{\"algoId\":1}]"); });
    BinanceSignedList r = await(service().signedGetListResult(kKeyText, kSecretText, "futures_usdt_http", path));
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.list.size(), 1u);
    fake.failWithStatus(path, 429);
    // Cleared so that the missing error line below can be judged for this one call.
    LogCapture::lines().clear();
    // The listed statuses are kept out of the error log, but the caller still gets the status and
    // replied false, so it can react to a rate limit itself.
    r = await(service().signedGetListResult(kKeyText, kSecretText, "futures_usdt_http", path, {}, true, {418, 429}));
    EXPECT_EQ(r.status, 429);
    EXPECT_FALSE(r.replied);
    EXPECT_FALSE(log.contains(QStringLiteral("Binance signed GET error")));
    fake.failWithStatus(path, 500);
    r = await(service().signedGetListResult(kKeyText, kSecretText, "futures_usdt_http", path));
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(log.contains(QStringLiteral("Binance signed GET error(path=/fapi/v1/openAlgoOrders)")));
}

TEST_F(SignedRest, MissingCredentialsSendNothing)
{
    EXPECT_FALSE(await(service().signedGetMap(QString(), kSecretText, "spot_http", "/api/v3/account")).replied);
    EXPECT_FALSE(await(service().signedPostMap(kKeyText, QString(), "spot_http", "/api/v3/order", {})).replied);
    // The log is empty altogether, so not even a time request was made for the incomplete
    // credentials.
    EXPECT_TRUE(fake.rest.requests().isEmpty());
    // A wrong secret is refused by the exchange and reported as its error.
    const BinanceSignedMap r = await(service().signedGetMap(kKeyText, QStringLiteral("wrong"), "spot_http", "/api/v3/account"));
    EXPECT_EQ(text(r.map, "code"), QStringLiteral("-1022"));
}

TEST_F(SignedRest, CancelSendsOneIdAndReturnsTheExchangeAnswer)
{
    const QString path = QStringLiteral("/fapi/v1/order");
    // With both ids given, the order id wins and is trimmed, and the client id is left out of the
    // request.
    bj::object r = await(service().cancelFuturesOrder(kKeyText, kSecretText, "BTCUSDT", " 42 ", "cid-1"));
    EXPECT_EQ(text(r, "status"), QStringLiteral("CANCELED"));
    auto reqs = fake.requestsTo(path);
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].query.queryItemValue("orderId"), QStringLiteral("42"));
    EXPECT_FALSE(reqs[0].query.hasQueryItem("origClientOrderId"));

    // An empty order id makes the call fall back to the client id.
    r = await(service().cancelFuturesOrder(kKeyText, kSecretText, "BTCUSDT", "", "cid-1"));
    EXPECT_EQ(fake.requestsTo(path).last().query.queryItemValue("origClientOrderId"), QStringLiteral("cid-1"));

    // With no usable id the call returns an empty object, which differs from an exchange error
    // because that carries a code. A client id containing "&" or "=" counts as unusable.
    EXPECT_TRUE(await(service().cancelFuturesOrder(kKeyText, kSecretText, "BTCUSDT", " ", "")).empty());
    EXPECT_TRUE(await(service().cancelFuturesOrder(kKeyText, kSecretText, "BTCUSDT", "", "a&b=c")).empty());
    // Still the two requests from above: neither unusable call sent anything.
    EXPECT_EQ(fake.requestsTo(path).size(), 2);

    r = await(service().cancelFuturesOrder(kKeyText, kSecretText, "BTCUSDT", "404"));
    EXPECT_EQ(text(r, "code"), QStringLiteral("-2011"));
}

TEST_F(SignedRest, CallsByNameCheckTheirArguments)
{
    // The parse result is dereferenced unchecked, so every string built for it must form a
    // complete JSON object.
    const auto args = [](const char* json) { return parseJson(json)->as_object(); };
    // A fragment without braces: callers put "{" in front and add a tail that starts with a comma
    // and closes the object.
    const std::string creds = std::string(R"("apiKey":")") + kKey + R"(","apiSecret":")" + kSecret + '"';
    bj::object r = await(service().invokeByName("setFuturesLeverage",
                                                args(("{" + creds + R"(,"symbol":"ETHUSDT","leverage":300})").c_str())));
    EXPECT_TRUE(r.at("success").as_bool());
    // The answer reports the leverage that was applied, 125, and not the 300 asked for.
    EXPECT_EQ(r.at("leverage").as_int64(), 125);
    // A null client id is accepted as absent, while values of the wrong type below are not.
    r = await(service().invokeByName("cancelFuturesOrder", args(("{" + creds + R"(,"symbol":"ETHUSDT","orderId":"7","clientOrderId":null})").c_str())));
    EXPECT_EQ(text(r, "status"), QStringLiteral("CANCELED"));
    const int sent = int(fake.rest.requests().size());
    // Numbers sent as text and text sent as numbers are refused, not converted: each case has one
    // argument of the wrong type.
    for (const char* bad : {R"(,"symbol":"ETHUSDT","leverage":"5"})", R"(,"symbol":7,"leverage":5})",
                            R"(,"symbol":"ETHUSDT","orderId":7})"}) {
        const char* op = QByteArray(bad).contains("leverage") ? "setFuturesLeverage" : "cancelFuturesOrder";
        EXPECT_THROW(await(service().invokeByName(op, args(("{" + creds + bad).c_str()))), std::invalid_argument) << bad;
    }
    // An unknown operation name throws the same exception type as a bad argument.
    EXPECT_THROW(await(service().invokeByName("withdraw", args(("{" + creds + R"(,"symbol":"X"})").c_str()))),
                 std::invalid_argument);
    // The unchanged total shows that the refused calls stopped before any request, including one
    // for the time.
    EXPECT_EQ(fake.rest.requests().size(), sent);
}
