/*
 * Sends signed GET and POST calls through the service to a fake HTTP server, then checks both the
 * request the server recorded and the reply the caller gets. The signature is recomputed with
 * signRequest from the received text, so a request altered between signing and sending fails.
 * Other tests shift the server's clock, swap credentials and inject failures.
 */
#include "bybit_fixture.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

class BybitSignedRest : public BybitFixture
{
};

// The POST test compares the body as text, so the order of these assignments matters. One leverage
// value serves both sides.
bj::object leverageBody(const char* symbol, const char* leverage)
{
    bj::object o;
    o["category"] = "linear";
    o["symbol"] = symbol;
    o["buyLeverage"] = leverage;
    o["sellLeverage"] = leverage;
    return o;
}

} // namespace

TEST_F(BybitSignedRest, GetCarriesTheHeadersAndTheQueryItSigned)
{
    QueryParams query{{"settleCoin", "USDT"}, {"category", "linear"}, {"orderLinkId", "a&b c"}};
    const BybitReply r = await(service().signedGet(key(), secret(), "/v5/account/wallet-balance",
                                                   {{"accountType", "UNIFIED"}}));
    ASSERT_TRUE(r.ok()) << r.message().toStdString();
    const auto req = fake.requestsTo("/v5/account/wallet-balance").last();
    EXPECT_EQ(req.header("X-BAPI-API-KEY"), QByteArray(kBybitKey));
    EXPECT_EQ(req.header("X-BAPI-RECV-WINDOW"), "5000");
    EXPECT_EQ(req.header("X-BAPI-SIGN-TYPE"), "2");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("X-BAPI-SIGN").size(), 64);
    // The timestamp is part of the signed text, so the recomputation below has to use the value
    // that was sent, not a new clock reading.
    const qint64 ts = req.header("X-BAPI-TIMESTAMP").toLongLong();
    EXPECT_NEAR(double(ts), double(QDateTime::currentMSecsSinceEpoch()), 5000.0);
    EXPECT_EQ(QString::fromUtf8(req.header("X-BAPI-SIGN")),
              signRequest(key(), "accountType=UNIFIED", secret(), QString::number(ts)));

    // A value with "&" and a space is encoded, sent and signed as the same text; the fake recomputes it.
    fake.rest.route("/v5/user/query-api", [](const FakeHttpServer::Request& req) {
        // Echoes the query in its encoded form; a decoded one would hide whether the & was sent as
        // %26.
        return FakeHttpServer::Reply::json(bybitEnvelope(0, "OK", req.query.toString(QUrl::FullyEncoded).toUtf8()
                                                                        .prepend("{\"q\":\"").append("\"}")));
    });
    const BybitReply encoded = await(service().signedGet(key(), secret(), "/v5/user/query-api", query));
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(text(encoded.result(), "q"), "category=linear&orderLinkId=a%26b%20c&settleCoin=USDT");
}

TEST_F(BybitSignedRest, FakeRefusesBadSignaturesKeysAndTimestamps)
{
    struct Case
    {
        const char* name;
        qint64 serverOffsetMs;  // the server's clock against ours
        QString key;
        QString secret;
        int retCode;
    };
    // The server's time minus the request's timestamp decides: -999 to 5000 ms passes, both ends
    // included. With an offset of 5000 the request looks exactly 5000 ms old and is accepted; at
    // 5001 it gets 10002, as it does at -1000.
    const Case cases[] = {
        {"in window", 0, key(), secret(), 0},
        {"just under a second ahead of the server", -999, key(), secret(), 0},
        {"a second ahead of the server", -1000, key(), secret(), 10002},
        {"as old as the window", 5000, key(), secret(), 0},
        {"older than the window", 5001, key(), secret(), 10002},
        {"wrong secret", 0, key(), secret() + "x", 10004},
        {"unknown key", 0, "NOPE", secret(), 10003},
    };
    // One clock for the app and the fake: the window's edges are exact.
    manualClock();
    for (const Case& c : cases) {
        fake.setServerOffsetMs(c.serverOffsetMs);
        const BybitReply r = await(service().signedGet(c.key, c.secret, "/v5/user/query-api", {{"accountType", "UNIFIED"}}));
        // A refusal still arrives as HTTP 200, so the code in the body is what tells it apart. A
        // reply without a code becomes -1, which matches no row.
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.code().value_or(-1), c.retCode) << c.name << " " << r.message().toStdString();
        EXPECT_EQ(r.ok(), c.retCode == 0) << c.name;
    }
    // The exchange's text is kept for the caller; keys and signatures stay out of every log line.
    for (const QString& line : LogCapture::lines()) {
        // This covers the wrong-secret row too, as its secret begins with the real one.
        EXPECT_FALSE(line.contains(secret())) << line.toStdString();
        EXPECT_FALSE(line.contains(key())) << line.toStdString();
    }
}

TEST_F(BybitSignedRest, PostSendsExactlyTheSignedBody)
{
    BybitReply r = await(service().signedPost(key(), secret(), leverageBody("BTCUSDT", "10"), "/v5/position/set-leverage"));
    ASSERT_TRUE(r.ok()) << r.message().toStdString();
    const auto req = fake.requestsTo("/v5/position/set-leverage").last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, R"({"category":"linear","symbol":"BTCUSDT","buyLeverage":"10","sellLeverage":"10"})");
    EXPECT_TRUE(req.query.isEmpty());
    EXPECT_EQ(QString::fromUtf8(req.header("X-BAPI-SIGN")),
              signRequest(key(), QString::fromUtf8(req.body), secret(), QString::fromUtf8(req.header("X-BAPI-TIMESTAMP"))));
    // Setting the same leverage again is answered with an error code, so this step needs the first
    // call to have succeeded.
    r = await(service().signedPost(key(), secret(), leverageBody("BTCUSDT", "10"), "/v5/position/set-leverage"));
    EXPECT_EQ(r.code(), 110043);
    EXPECT_EQ(r.message(), "leverage not modified");
}

TEST_F(BybitSignedRest, FailuresAreResultsAndWritesAreNeverResent)
{
    // No credentials: nothing leaves.
    const BybitReply none = await(service().signedGet("", secret(), "/v5/user/query-api", {}));
    // An empty key is enough to stop the call, even with a secret present. The count below must be
    // taken before the later calls add requests to this path.
    EXPECT_TRUE(none.skipped);
    EXPECT_TRUE(fake.requestsTo("/v5/user/query-api").isEmpty());

    fake.failWithStatus("/v5/user/query-api", 403, R"({"retCode":10010,"retMsg":"Unmatched IP"})");
    BybitReply r = await(service().signedGet(key(), secret(), "/v5/user/query-api", {}));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.message(), "Unmatched IP");
    fake.failWithStatus("/v5/user/query-api", 502);
    r = await(service().signedGet(key(), secret(), "/v5/user/query-api", {}));
    EXPECT_EQ(r.status, 502);
    EXPECT_FALSE(r.ok());
    fake.answerNonJson("/v5/user/query-api");
    EXPECT_FALSE(await(service().signedGet(key(), secret(), "/v5/user/query-api", {})).ok());

    // A POST whose connection dropped after it was read: status 0, and it went out exactly once.
    fake.dropAfterRead("/v5/position/set-leverage");
    r = await(service().signedPost(key(), secret(), leverageBody("ETHUSDT", "5"), "/v5/position/set-leverage"));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.isEmpty());
    // The server had read the request, so the change may have taken effect although no answer came
    // back; a resend could apply the write twice. The count relies on this test making no other
    // POST to the path.
    EXPECT_EQ(fake.requestsTo("/v5/position/set-leverage").size(), 1);
}
