/*
 * Pins down the exact text that goes into request signatures, and how answers to a login or a
 * failed call are read. Timestamps, sorted queries and JSON bodies are tested on their own because
 * each ends up in signed text, where one changed character gives another signature. The signing
 * tests compare with fixed results worked out separately, so they do not merely repeat the code's
 * own calculation. The remaining tests feed error texts and socket frames to the functions that
 * classify them. No server or fixture is involved.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/okx/okx_rest.h"
#include "global/json.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::okx;

namespace {

// Expected signatures were computed with
//   printf '%s' "$prehash" | openssl dgst -sha256 -hmac "$secret" -binary | base64
// over the prehash texts written next to them.
constexpr const char* kSecret = "22B7CE1E70DE94C6F83595AA61FEAF2B";
// The same instant as kEpochMs, as text. The expected signatures were computed over this text, so
// changing it means computing them again.
constexpr const char* kTimestamp = "2020-12-08T09:08:57.715Z";
constexpr qint64 kEpochMs = 1607418537715;  // 2020-12-08T09:08:57.715Z
// Used twice: signed as the order body, and compared byte for byte with what writeJsonBytes
// produces. Its key order and lack of spaces therefore matter.
constexpr const char* kOrderBody =
    R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"limit","px":"43000.5","sz":"1","clOrdId":"qv1"})";

} // namespace

TEST(OkxSigning, RequestSignaturesMatchIndependentVectors)
{
    struct Case
    {
        const char* timestamp;
        const char* method;
        const char* path;
        const char* body;
        const char* signature;
    };
    // The signed text is timestamp, method, path with its query, then body, joined without
    // separators. An empty body adds nothing.
    const Case cases[] = {
        // 2020-12-08T09:08:57.715ZGET/api/v5/account/balance?ccy=BTC
        {kTimestamp, "GET", "/api/v5/account/balance?ccy=BTC", "", "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="},
        // 2020-12-08T09:08:57.715ZGET/api/v5/trade/orders-history?after=123&instType=SWAP
        {kTimestamp, "GET", "/api/v5/trade/orders-history?after=123&instType=SWAP", "",
         "6fI5xlKi9p2Pi2nASA4hfpB0v/yaUsxg5DAtCAz+aLs="},
        // 2020-12-08T09:08:57.007ZGET/api/v5/account/balance
        {"2020-12-08T09:08:57.007Z", "GET", "/api/v5/account/balance", "", "pQHJuVrASndgaqtNoAfrEUhhy+AYVBJb/ef1wkQov1I="},
        // 2020-12-08T09:08:57.715ZPOST/api/v5/trade/order<body>
        {kTimestamp, "POST", "/api/v5/trade/order", kOrderBody, "IRK7ddQw9Fbfjx0wXzZImumrO9pQj4lJ7MkpOzPW2vg="},
        // An array body (algo cancels) is signed as the bytes sent.
        {kTimestamp, "POST", "/api/v5/trade/cancel-algos", R"([{"algoId":"123","instId":"BTC-USDT-SWAP"}])",
         "UfOZ8gNrS3vcXhFy/yGKBDhUjrYpWJvbTzl1tGn4XnI="},
        // The method is upper-cased before signing.
        {kTimestamp, "get", "/api/v5/account/balance?ccy=BTC", "", "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="},
    };
    // signRequest takes the body first and the timestamp last, which is not the order in which
    // they are signed.
    for (const Case& c : cases)
        EXPECT_EQ(signRequest(QString::fromUtf8(c.body), QString::fromLatin1(c.method), QString::fromLatin1(c.path),
                              kSecret, QString::fromLatin1(c.timestamp)),
                  QString::fromLatin1(c.signature))
            << c.path;
}

TEST(OkxSigning, BodyIsSignedAsWrittenInKeyOrder)
{
    bj::object body;
    // The JSON object keeps its keys in the order they are inserted, so this list must follow the
    // order in kOrderBody.
    for (auto [k, v] : {std::pair{"instId", "BTC-USDT-SWAP"}, {"tdMode", "cross"}, {"side", "buy"}, {"ordType", "limit"},
                        {"px", "43000.5"}, {"sz", "1"}, {"clOrdId", "qv1"}})
        body[k] = v;
    EXPECT_EQ(writeJsonBytes(Json(body)), QByteArray(kOrderBody));
    // The same keys in another order are another text and another signature (also worked out with openssl).
    bj::object swapped;
    // tdMode goes in first and the other keys follow in their old order. The values stay the same,
    // so only the key order can account for the different signature.
    swapped["tdMode"] = "cross";
    for (auto& kv : body)
        if (kv.key() != "tdMode")
            swapped[kv.key()] = kv.value();
    EXPECT_EQ(signRequest(QString::fromUtf8(writeJsonBytes(Json(swapped))), "POST", "/api/v5/trade/order", kSecret,
                          kTimestamp),
              QStringLiteral("Ld+SiuQUJAJyrUxRrCY/VmzK75eeL4O2MW9jMdAYIi0="));
}

TEST(OkxSigning, SocketLoginSignsEpochSecondsAndVerifyPath)
{
    // The milliseconds are cut off, not rounded: 1607418537715 would round up to 1607418538.
    EXPECT_EQ(formatWsTimestamp(kEpochMs), QStringLiteral("1607418537"));
    // The socket login signs epoch seconds, not the ISO text used for REST. The message is
    // compared as written bytes, so its key order is checked too, and the space in the passphrase
    // must stay as it is.
    const Json login = buildWsLoginMessage("key-1", "pass phrase", kSecret, formatWsTimestamp(kEpochMs));
    // 1607418537GET/users/self/verify
    EXPECT_EQ(writeJsonBytes(login),
              QByteArray(R"({"op":"login","args":[{"apiKey":"key-1","passphrase":"pass phrase","timestamp":"1607418537",)"
                         R"("sign":"0vjUjLrA6Rxym2CT08KxFZ5U92xuS0FYHMvxJS17GwM="}]})"));
}

TEST(OkxSigning, RestTimestampIsUtcWithMillisecondsAndZeroPadding)
{
    struct Case
    {
        qint64 epochMs;
        const char* text;
    };
    // Milliseconds keep three digits: 7 becomes .007, 90 becomes .090 and 0 becomes .000. Dropping
    // a zero would change the signed text.
    const Case cases[] = {
        {kEpochMs, "2020-12-08T09:08:57.715Z"},
        {1607418537007, "2020-12-08T09:08:57.007Z"},
        {1609556645000, "2021-01-02T03:04:05.000Z"},
        {1609556645090, "2021-01-02T03:04:05.090Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTimestamp(c.epochMs), QString::fromLatin1(c.text));
}

TEST(OkxSigning, SortedQueryIsEncodedAsItIsSigned)
{
    struct Case
    {
        QueryParams params;
        const char* query;
    };
    // The result has no leading "?", and no parameters give an empty string. Sorting goes by key,
    // whatever order the parameters were given in.
    const Case cases[] = {
        {{}, ""},
        {{{"instType", "SWAP"}, {"after", "123"}}, "after=123&instType=SWAP"},
        // Upper case sorts before lower case.
        {{{"b", "1"}, {"Z", "2"}, {"a", "3"}}, "Z=2&a=3&b=1"},
        // A value cannot smuggle in another parameter.
        {{{"instId", "BTC-USDT"}, {"note", "a b&c=d"}}, "instId=BTC-USDT&note=a%20b%26c%3Dd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildSortedQueryString(c.params), QString::fromLatin1(c.query));
}

TEST(OkxSigning, ErrorTextsAndPermissionWording)
{
    Translation::ensureRegistered();
    auto obj = [](const char* t) { return parse(QByteArray(t)).value().get_object(); };
    EXPECT_EQ(resolveApiError(obj(R"({"code":"50113","msg":"Invalid Sign"})")), QStringLiteral("Invalid Sign"));
    // A msg that is present but empty stays empty; the general text at the end appears only when
    // neither msg nor message is there.
    EXPECT_EQ(resolveApiError(obj(R"({"code":"1","msg":""})")), QString());
    EXPECT_EQ(resolveApiError(obj(R"({"message":"gateway"})")), QStringLiteral("gateway"));
    EXPECT_EQ(resolveApiError(obj(R"({"code":"1"})")), QStringLiteral("OKX API error"));

    struct Case
    {
        const char* text;
        bool denied;
    };
    // Letter case is ignored, but the wording counts: "Invalid SIGNATURE" is a denial while
    // "Invalid Sign" is not.
    const Case cases[] = {
        {"", false},
        {"Invalid SIGNATURE", true},
        {"Invalid Sign", false},
        {"API key doesn't exist", true},
        {"Request not authorized", true},
        {"No permission to use this API", true},
        {"Insufficient balance", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPermissionDenied(QString::fromUtf8(c.text)), c.denied) << c.text;
}

TEST(OkxSigning, SocketLoginAnswers)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* frame;
        bool event;
        bool success;
        QString message;
        bool swapTradeSuccess;  // the swap trade socket's own test
    };
    // Looked up after the registration above, as the expected texts come from the same translation
    // table.
    const QString withCode = lookUpTextWithParams(QStringLiteral("okx_ws_login_failed_with_code"), {{"code", "60009"}});
    // The two success checks differ. The general one needs a login event and accepts it without a
    // code; the swap trade one needs code 0, as text or number, also accepts an "op" answer, and
    // takes 60031 as logged in. Error events count as login answers even without a code. For a
    // failure the message is msg if it has text, then the text with the code, then the plain one.
    const Case cases[] = {
        {R"({"event":"login","code":"0","msg":"","connId":"a"})", true, true, {}, true},
        {R"({"event":"login"})", true, true, {}, false},
        {R"({"op":"login","code":"0"})", true, false, lookUpTextWithParams(QStringLiteral("okx_ws_login_failed_with_code"), {{"code", "0"}}), true},
        {R"({"event":"login","code":0})", true, true, {}, true},
        {R"({"event":"error","code":"60031","msg":"WebSocket endpoint does not support multiple logins"})", true, false,
         "WebSocket endpoint does not support multiple logins", true},
        {R"({"event":"error","code":"60009","msg":"Login failed."})", true, false, "Login failed.", false},
        {R"({"event":"error","code":"60009","msg":""})", true, false, withCode, false},
        {R"({"event":"error"})", true, false, lookUpText(QStringLiteral("okx_ws_login_failed")), false},
        {R"({"event":"subscribe","arg":{"channel":"account"}})", false, false, {}, false},
        {"pong", false, false, {}, false},
    };
    for (const Case& c : cases) {
        // "pong" is not JSON and decodes to a plain string, so the three checks below must also
        // cope with a value that is not an object.
        const bj::value v = decodeWsPayload(QByteArray(c.frame), true);
        EXPECT_EQ(isWsLoginEvent(v), c.event) << c.frame;
        EXPECT_EQ(isWsLoginSuccess(v), c.success) << c.frame;
        EXPECT_EQ(isTradeWsLoginSuccess(v), c.swapTradeSuccess) << c.frame;
        // The message matters only for a login answer that failed, so the empty texts in the other
        // rows are not compared.
        if (c.event && !c.success) {
            EXPECT_EQ(resolveWsEventMessage(v), c.message) << c.frame;
        }
    }
    // The plain pong is its own text.
    EXPECT_EQ(decodeWsPayload("pong", true), bj::value("pong"));
}
