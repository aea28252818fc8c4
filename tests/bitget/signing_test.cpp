/*
 * Pins down how Bitget requests are signed, sent and answered. The plain tests call free functions
 * with fixed inputs: path and query building, signatures, headers, reply classification, server
 * time, base addresses and number text. The fixture tests then await whole calls of the service
 * against a fake exchange and read its request counters. Those counters add up within a test, so
 * an expected number depends on the calls made above it, and moving or adding a call shifts the
 * numbers that follow.
 */
#include <gtest/gtest.h>

#include "bitget/bitget_fixture.h"
#include "common/services/bitget/bitget_rest.h"

using namespace morvi;
using namespace morvi::bitget;
using namespace morvi::test;

namespace {

// Expected values worked out with `openssl dgst -sha256 -hmac <secret> -binary | base64`.
constexpr const char* kVectorSecret = "bG2cfSXwX8xvDfn9I3W7YSByH4AlfB";
// Milliseconds as text. The signature covers these characters, so changing one invalidates the
// expected values below.
constexpr const char* kTimestamp = "1767000000123";
// The signature is taken over the body as written, so key order and spacing belong to the vector.
// Reformatting this text changes the result.
constexpr const char* kOrderBody =
    R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","qty":"0.01","side":"buy","orderType":"limit","price":"43000.5","clientOid":"mv1"})";

} // namespace

TEST(BitgetSigning, SignaturesMatchIndependentlyComputedVectors)
{
    QueryParams q;
    q[QStringLiteral("type")] = QStringLiteral("trigger");
    q[QStringLiteral("category")] = QStringLiteral("SPOT");
    q[QStringLiteral("limit")] = QStringLiteral("100");
    // The path is built without a leading slash and with the parameters set as type, category,
    // limit. It must come back with the slash and in key order, because the same text is then
    // signed in the first row below.
    const QString path = buildRequestPath(QStringLiteral("api/v3/trade/history-strategy-orders"), q);
    EXPECT_EQ(path, QStringLiteral("/api/v3/trade/history-strategy-orders?category=SPOT&limit=100&type=trigger"));
    struct Case
    {
        const char* method;
        QString requestPath;
        // Left empty for the GET rows, which differs from a body of "{}": those two characters are
        // signed.
        QString body;
        const char* expected;
    } cases[] = {
        {"GET", path, {}, "r3QDbp1qdMGD5BrSX0eYW2Yj/xF9/Gr/ZcWpNYOoFSo="},
        {"post", QStringLiteral("/api/v3/trade/place-order"), QString::fromLatin1(kOrderBody),
         "hwxYjfIZpJE7zOMdO7vS63HMU+ZFZaKrNBdx8J2lQD4="},
        // An empty body is the two characters of an empty object.
        {"POST", QStringLiteral("/api/v2/spot/account/upgrade"), QStringLiteral("{}"),
         "fq/qRyZUad+UJLN7JvSYQs8iotngnn+vddu9+E4w1PE="},
        // The private socket's login.
        {"GET", QStringLiteral("/user/verify"), {}, "Pu3ZwScXcCCqu1Fe6EBUXJnSxkP+rcaM0PZ02GqZrVM="},
    };
    // One row gives the method in lower case, so these results also depend on how signRequest
    // treats its case.
    for (const Case& c : cases)
        EXPECT_EQ(signRequest(c.body, QString::fromLatin1(c.method), c.requestPath, QString::fromLatin1(kVectorSecret),
                              QString::fromLatin1(kTimestamp)),
                  QString::fromLatin1(c.expected))
            << c.method << ' ' << c.requestPath.toStdString();
    // RFC 4231 test case 2 pins the HMAC and Base64 step on its own.
    char sig[44];
    // The RFC message "what do ya want for nothing?" is cut into three arguments with an empty
    // body, so the parts must be joined without separators and "want" must keep its case. A
    // SHA-256 digest has 32 bytes, which Base64 turns into 44 characters. That fills the buffer
    // with no terminating zero, hence the explicit length in the comparison.
    signRequestUtf8("what do ya ", "want", " for nothing?", {}, "Jefe", sig);
    EXPECT_EQ(QByteArray(sig, 44), QByteArray("W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="));
    const Json login = buildWsLoginMessage(QStringLiteral("k"), QStringLiteral("p"), QString::fromLatin1(kVectorSecret),
                                           QString::fromLatin1(kTimestamp));
    // The login carries its signature in the first element of args. It must equal the last table
    // row, which has the same timestamp and secret with GET and /user/verify.
    EXPECT_EQ(JsonRead::str(JsonRead::field(login, "args").as_array().front(), "sign"),
              QStringLiteral("Pu3ZwScXcCCqu1Fe6EBUXJnSxkP+rcaM0PZ02GqZrVM="));
}

TEST(BitgetSigning, QueryValuesArePercentEncodedAndSortedAsSent)
{
    QueryParams q;
    q[QStringLiteral("symbol")] = QStringLiteral("BTCUSDT&limit=1");
    q[QStringLiteral("Zeta")] = QStringLiteral("a b");
    // The slash becomes %2F and the blank above becomes %20, not a plus sign. The signature covers
    // the encoded text, so a different encoding on the wire would no longer match it.
    q[QStringLiteral("alpha")] = QStringLiteral("x/y");
    // Upper case sorts first; a value cannot smuggle a parameter.
    EXPECT_EQ(buildSortedQueryString(q), QStringLiteral("Zeta=a%20b&alpha=x%2Fy&symbol=BTCUSDT%26limit%3D1"));
    // Without parameters no question mark is added, and a path that already starts with a slash
    // gets no second one.
    EXPECT_EQ(buildRequestPath(QStringLiteral("/api/v3/account/assets"), {}), QStringLiteral("/api/v3/account/assets"));
}

TEST(BitgetSigning, HeadersCarryTheBrokerCodeOnlyWhenSet)
{
    // Keeps the header names in their order, so the list comparisons below check sequence and
    // number as well as presence.
    auto names = [](const QList<QPair<QString, QString>>& h) {
        QStringList out;
        for (const auto& [k, v] : h)
            out << k;
        return out;
    };
    const QStringList base{QStringLiteral("ACCESS-KEY"), QStringLiteral("ACCESS-SIGN"), QStringLiteral("ACCESS-TIMESTAMP"),
                           QStringLiteral("ACCESS-PASSPHRASE"), QStringLiteral("Content-Type"), QStringLiteral("locale")};
    // A broker code of blanks counts as not set, so the header is left out rather than sent empty.
    EXPECT_EQ(names(signedHeaders("k", "p", "s", "1", QStringLiteral("  "))), base);
    const auto withCode = signedHeaders("k", "p", "s", "1", QStringLiteral(" mv01 "));
    EXPECT_EQ(names(withCode), base + QStringList{QStringLiteral("X-CHANNEL-API-CODE")});
    EXPECT_EQ(withCode.last().second, QStringLiteral("mv01"));
    // Index 5 is the sixth name of the base list, locale. The broker header is appended after it
    // and leaves the earlier positions alone.
    EXPECT_EQ(withCode[5].second, QStringLiteral("en-US"));
}

TEST(BitgetSigning, RepliesAreClassified)
{
    // The generic failure text is looked up by key below, so the text tables have to be registered
    // first.
    Translation::ensureRegistered();
    struct Case
    {
        const char* body;
        bool ok;
        // A text starting with "Bitget error" is compared literally. Other texts merely mark the
        // rows that expect the translated generic message. A reply without a code leaves its place
        // empty, which gives the two blanks after the colon.
        const char* error;
        bool timestamp;
    } cases[] = {
        {R"({"code":"00000","msg":"success"})", true, "Bitget error: 00000 success", false},
        // A text that reads success is a success whatever the code; code "0" alone is not.
        {R"({"code":"40001","msg":"SUCCESS"})", true, "Bitget error: 40001 SUCCESS", false},
        {R"({"code":"0","msg":"ok"})", false, "Bitget error: 0 ok", false},
        {R"({"msg":"Success"})", true, "Bitget error:  Success", false},
        {R"({"code":"40808","msg":"checkScale=2"})", false, "Bitget error: 40808 checkScale=2", false},
        {R"({"code":40008})", false, "Bitget error: 40008", true},
        {R"({"msg":"Request Timestamp Expired"})", false, "Bitget error:  Request Timestamp Expired", true},
        {R"({"error":{"code":"40008"}})", false, "Bitget API request failed", true},
        {R"({})", false, "Bitget API request failed", false},
    };
    for (const Case& c : cases) {
        const auto v = parse(QByteArray(c.body));
        ASSERT_TRUE(v && v->is_object()) << c.body;
        EXPECT_EQ(isOkResponse(v->get_object()), c.ok) << c.body;
        // The timestamp check looks further than the message builder. For
        // {"error":{"code":"40008"}} it finds the nested code, while resolveApiError sees no code
        // or message at the top level and gives the generic text.
        EXPECT_EQ(isTimestampError(*v), c.timestamp) << c.body;
        const QString error = QString::fromUtf8(c.error);
        EXPECT_EQ(resolveApiError(v->get_object()),
                  error.startsWith(QStringLiteral("Bitget error")) ? error : lookUpText(QStringLiteral("bitget_api_request_failed")))
            << c.body;
    }
}

TEST(BitgetSigning, ServerTimeAndBaseUrlsAreRead)
{
    struct Case
    {
        const char* body;
        // Empty when the reply holds no usable time. A serverTime of "0" counts as absent, so the
        // second row falls through to requestTime. Times are read from text and from plain
        // numbers.
        std::optional<qint64> time;
    } cases[] = {
        {R"({"data":{"serverTime":"1767000000123"}})", 1767000000123},
        {R"({"data":{"serverTime":"0"},"requestTime":1767000000999})", 1767000000999},
        {R"({"server_time":1767000000500})", 1767000000500},
        {R"({"data":{}})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    // Dereferencing the parse result relies on each body being valid JSON. The array row is valid
    // too, but has no fields to read.
    for (const Case& c : cases)
        EXPECT_EQ(extractServerTime(*parse(QByteArray(c.body))), c.time) << c.body;
    // The port stays: a configured endpoint is used whole.
    EXPECT_EQ(normalizeBaseUrl(QStringLiteral(" http://127.0.0.2:4711/api/ ")), QStringLiteral("http://127.0.0.2:4711"));
    EXPECT_EQ(normalizeBaseUrl(QStringLiteral("https://api.bitget.com/")), QStringLiteral("https://api.bitget.com"));
    // Text that is no address falls back to the public base, as does the null string below.
    EXPECT_EQ(normalizeBaseUrl(QStringLiteral("not a url")), QStringLiteral("https://api.bitget.com"));
    EXPECT_EQ(normalizeBaseUrl(QString()), QStringLiteral("https://api.bitget.com"));
}

TEST(BitgetSigning, NumbersAreWrittenPlainAndFlooredOnTheirGrid)
{
    // Default formatting would give an exponent here, so the digits have to be written out.
    EXPECT_EQ(plainDecimal(1.5e-7), QStringLiteral("0.00000015"));
    EXPECT_EQ(plainDecimal(43250.1), QStringLiteral("43250.1"));
    EXPECT_EQ(plainDecimal(100000000.0), QStringLiteral("100000000"));
    EXPECT_EQ(plainDecimal(std::nan("")), QStringLiteral("0"));
    // In binary, 0.3 / 0.1 is 2.9999999999999996. A bare floor would give two steps, 0.2, so a
    // value already on the grid needs a tolerance.
    EXPECT_DOUBLE_EQ(floorToStep(0.3, 0.1), 0.3);
    EXPECT_DOUBLE_EQ(floorToStep(0.37, 0.1), 0.3);
    EXPECT_DOUBLE_EQ(floorToStep(1.23456, 0.001), 1.234);
    EXPECT_DOUBLE_EQ(truncateToScale(0.129, 2), 0.12);
    // The same trap as above: 0.29 * 100 is 28.999999999999996, and plain truncation would give
    // 0.28.
    EXPECT_DOUBLE_EQ(truncateToScale(0.29, 2), 0.29);
}

// Signed requests against the fake, which recomputes every signature over what it received.
using BitgetSignedRest = BitgetFixture;

TEST_F(BitgetSignedRest, ASignedGetAndPostPassTheFakesChecksAndKeepSecretsOutOfLogs)
{
    QueryParams q;
    q[QStringLiteral("category")] = QStringLiteral("USDT-FUTURES");
    q[QStringLiteral("limit")] = QStringLiteral("100");
    const BitgetReply get = await(service().signedGet(key(), passphrase(), secret(),
                                                      QStringLiteral("/api/v3/trade/unfilled-orders"), q));
    EXPECT_TRUE(get.ok()) << get.message().toStdString();
    const BitgetReply post = await(service().signedPost(key(), passphrase(), secret(), JsonObject(),
                                                        QStringLiteral("/api/v3/trade/close-positions")));
    EXPECT_TRUE(post.ok()) << post.message().toStdString();
    // Has to stop the test on failure, because front() on the next line needs an element.
    ASSERT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/close-positions")).size(), 1);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/close-positions")).front().body, QByteArray("{}"));
    // A wrong passphrase is the exchange's refusal, with nothing secret in its text.
    const BitgetReply bad = await(service().signedGet(key(), QStringLiteral("wrong"), secret(),
                                                      QStringLiteral("/api/v3/account/assets"), {}));
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.code(), QStringLiteral("40012"));
    // Read after the refused call, so lines logged on the failure path are covered as well.
    for (const QString& line : LogCapture::lines()) {
        EXPECT_FALSE(line.contains(secret())) << line.toStdString();
        EXPECT_FALSE(line.contains(passphrase())) << line.toStdString();
    }
    // Without a passphrase nothing is sent.
    const int before = int(fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size());
    // A passphrase of blanks counts as missing. The reply is marked skipped, and the request count
    // must stay where the refused call left it.
    EXPECT_TRUE(await(service().signedGet(key(), QStringLiteral("  "), secret(), QStringLiteral("/api/v3/account/assets"), {}))
                    .skipped);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size(), before);
}

TEST_F(BitgetSignedRest, AServerClockAheadIsLearnedAndAnExpiredTimestampIsRetriedOnceAfterAResync)
{
    // The server runs 90 s ahead: the first time sync already brings the timestamp into its window.
    fake.setServerOffsetMs(90'000);
    EXPECT_TRUE(await(service().signedGet(key(), passphrase(), secret(), QStringLiteral("/api/v3/account/assets"), {})).ok());
    EXPECT_EQ(fake.timeRequests(), 1);
    // The server's clock jumps; the fresh offset is stale now: 40008, a forced sync, one more request.
    fake.setServerOffsetMs(-120'000);
    // The stored offset is still 90 s ahead while the server now runs 120 s behind, so the first
    // stamp is about 210 s in the future and gets refused.
    const BitgetReply r =
        await(service().signedGet(key(), passphrase(), secret(), QStringLiteral("/api/v3/account/assets"), {}));
    EXPECT_TRUE(r.ok()) << r.message().toStdString();
    EXPECT_EQ(fake.timeRequests(), 2);
    // One request from the first call, then the refused one and its repeat.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size(), 3);
    // A refusal that stays: exactly one retry, then the answer as it is.
    fake.failWithCode(QStringLiteral("/api/v3/account/assets"), QStringLiteral("40008"), QStringLiteral("expired"));
    // Queued twice on purpose: one refusal for the first try and one for the retry. With a single
    // one the retry would succeed.
    fake.failWithCode(QStringLiteral("/api/v3/account/assets"), QStringLiteral("40008"), QStringLiteral("expired"));
    const BitgetReply twice =
        await(service().signedGet(key(), passphrase(), secret(), QStringLiteral("/api/v3/account/assets"), {}));
    EXPECT_EQ(twice.code(), QStringLiteral("40008"));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size(), 5);
    // An answer that is no JSON: a read is asked again, a write is not (no verdict came).
    fake.failWithStatus(QStringLiteral("/api/v3/account/assets"), 400, "Request timestamp expired");
    EXPECT_TRUE(await(service().signedGet(key(), passphrase(), secret(), QStringLiteral("/api/v3/account/assets"), {})).ok());
    // Five so far, plus the unreadable answer and the repeated read.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/assets")).size(), 7);
    fake.failWithStatus(QStringLiteral("/api/v3/trade/close-positions"), 400, "Request timestamp expired");
    EXPECT_FALSE(await(service().signedPost(key(), passphrase(), secret(), JsonObject(),
                                            QStringLiteral("/api/v3/trade/close-positions")))
                     .ok());
    // A write whose outcome is unknown may already have taken effect, so repeating it could carry
    // it out twice.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/close-positions")).size(), 1);
}

TEST_F(BitgetSignedRest, TheClockIsSyncedOncePerBaseWhileFreshAndAgainWhenStaleOrSetBack)
{
    ManualClock& clock = manualClock();
    const QString base = BitgetService::restBase();
    // Two callers at once share one time request.
    auto a = start(BitgetTimeSync::currentTimestampMs(base));
    // Both calls are started before either is waited for. Awaiting the first would finish its
    // sync, and the second would then find a fresh offset instead of joining a running request.
    auto b = start(BitgetTimeSync::currentTimestampMs(base));
    ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }));
    EXPECT_EQ(fake.timeRequests(), 1);
    clock.advance(119'000);
    await(BitgetTimeSync::ensureSynchronized(base, false));
    EXPECT_EQ(fake.timeRequests(), 1);
    // Now 121 s after the sync. At 119 s the offset still counted as fresh, so the limit lies
    // between the two.
    clock.advance(2'000);
    await(BitgetTimeSync::ensureSynchronized(base, false));
    EXPECT_EQ(fake.timeRequests(), 2);
    // A clock set back before the last sync forces one.
    clock.setEpochMs(clock.epochMs() - 60'000);
    // The age of the last sync is negative here. Compared with the limit alone, it would pass as
    // fresh.
    await(BitgetTimeSync::ensureSynchronized(base, false));
    EXPECT_EQ(fake.timeRequests(), 3);
    // The timestamp lags the server's estimate by the safety back-off.
    EXPECT_NEAR(double(BitgetTimeSync::currentTimestampMsCached(base)), double(fake.serverTimeMs() - 500), 50.0);
}
