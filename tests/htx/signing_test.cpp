/*
 * Pins down the exact bytes that HTX request signing and reply decoding must produce. On the
 * signing side a timestamp and key become a sorted parameter set, which is joined with method,
 * host and path into one text, keyed with the secret and compared with fixed Base64 vectors.
 * Socket login messages and the complete signed query are checked against the same kind of
 * vectors, so a changed separator, sort order or escape shows up in several tests. On the reply
 * side, error texts, gzip or plain socket frames and loosely typed fields are decoded. The
 * translation locale is shared by the tests, so the one that switches it must switch it back.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/htx/htx_rest.h"
#include "global/json.h"
#include "support/fake_exchange.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::htx;

namespace {

// Expected signatures were computed with
//   printf '%s' "$text" | openssl dgst -sha256 -hmac "$secret" -binary | base64
// over the texts written next to them (line feeds between the four parts).
constexpr qint64 kEpochMs = 1767582245000;  // 2026-01-05T03:04:05Z

// Builds the caller's parameters from UTF-8 literals. Assignment through operator[] means a
// repeated name keeps its last value, and the order of the list does not matter to the result.
Params extra(std::initializer_list<std::pair<const char*, const char*>> items)
{
    Params p;
    for (auto [k, v] : items)
        p[QString::fromUtf8(k)] = QString::fromUtf8(v);
    return p;
}

} // namespace

// HTX's "Signing API Requests" example, built from its own inputs.
TEST(HtxSigning, DocumentedTextToSignIsBuiltExactly)
{
    Translation::ensureRegistered();
    const QString timestamp = formatTimestampUtc(1494515970000);  // 2017-05-11T15:19:30Z
    EXPECT_EQ(timestamp, QStringLiteral("2017-05-11T15:19:30"));
    // "order-id" ends up after "Timestamp" in the text below because names sort by byte value,
    // where uppercase letters come before lowercase ones.
    const Params p = signedParams(QStringLiteral("e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx"), timestamp,
                                  extra({{"order-id", "1234567890"}}));
    // The four parts are joined by single line feeds with none at the end; an extra one would
    // change the hash. The colons of the timestamp appear as %3A here, although formatTimestampUtc
    // returns them plain.
    EXPECT_EQ(textToSign("GET", hostOf(QStringLiteral("https://api.huobi.pro")), QStringLiteral("/v1/order/orders"), p),
              QByteArray("GET\napi.huobi.pro\n/v1/order/orders\nAccessKeyId=e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx&"
                         "SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2017-05-11T15%3A19%3A30&"
                         "order-id=1234567890"));
}

TEST(HtxSigning, SignaturesMatchIndependentVectors)
{
    Translation::ensureRegistered();
    // The pointers own nothing. Most point to literals, but the long secret points into a local
    // string that must outlive the table.
    struct Case
    {
        const char* method;
        const char* base;
        const char* path;
        Params params;
        const char* secret;
        const char* signature;
    };
    const QString ts = formatTimestampUtc(kEpochMs);
    // HMAC-SHA256 has a 64-byte block, so 100 bytes is enough to reach the path for oversized
    // keys. Keep this string alive and unchanged while kLongSecret is in use.
    const std::string longSecret(100, 'k');
    const char* kLongSecret = longSecret.c_str();
    const Case cases[] = {
        // GET\nh\n/v1/account/accounts\nAccessKeyId=AK&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2026-01-05T03%3A04%3A05
        {"GET", "https://h", "/v1/account/accounts", signedParams("AK", ts, {}), "SK",
         "4dbZb3K7qMvAwrmlGTgnZaPrGfjDB4Jjw3L0bDUe0uk="},
        // The scheme and the port never enter the text (same as above).
        {"GET", "http://h:8443/", "/v1/account/accounts", signedParams("AK", ts, {}), "SK",
         "4dbZb3K7qMvAwrmlGTgnZaPrGfjDB4Jjw3L0bDUe0uk="},
        // POST\napi.hbdm.com\n/linear-swap-api/v1/swap_balance_valuation\n<the four>
        {"POST", "https://api.hbdm.com", "/linear-swap-api/v1/swap_balance_valuation", authParams("AK", ts), "SK",
         "WM8PcTg3LiPKEFZAIor2qhUZEKEqJ7VVHtngUOSUELo="},
        // ...&Timestamp=2026-01-05T03%3A04%3A05&access-key=AK&note=a+b%2Fc&uid=42
        {"GET", "https://api.huobi.pro", "/v2/user/api-key",
         signedParams("AK", ts, extra({{"uid", "42"}, {"access-key", "AK"}, {"note", "a b/c"}})), "SK",
         "etoE+gpvmAlhKQo2aXT7sJHH7Amy7iFrLhHpTBt05iA="},
        // The documented request under the documented-looking secret b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx.
        {"GET", "https://api.huobi.pro", "/v1/order/orders",
         signedParams("e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx", "2017-05-11T15:19:30", extra({{"order-id", "1234567890"}})),
         "b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx", "Nmd8AU8uAe0mkFpxNbiava0aeZzBEtYjCdie1ZYZjoM="},
        // Swap notification socket: GET\napi.hbdm.com\n/linear-swap-notification\n<the four>
        {"GET", "wss://api.hbdm.com/linear-swap-notification", "/linear-swap-notification", authParams("AK", ts), "SK",
         "DeEr+AJGVN1Pb31TNaOH5qtv+p4Ohog7H2ocjP5c4hw="},
        // A secret longer than the HMAC block is hashed first (100 times "k").
        {"GET", "https://h", "/v1/account/accounts", signedParams("AK", ts, {}), kLongSecret,
         "jFVDjF/xGGn//S+jqyMFgyRA9dRcPgYggD6rh91v1FM="},
        // Non-ASCII path (raw UTF-8), value (%C3%A9+%E2%82%AC%F0%9F%98%80 for "é €😀") and secret.
        {"GET", "https://api.huobi.pro", "/v1/é", signedParams("AK", ts, extra({{"note", "é €😀"}})), "SK-é",
         "15+3Zyy1ZUX/sJFZ2ENns1vmnAOcENsd90RmgMgzzmA="},
        // Back to a short secret after a long one.
        {"GET", "https://h", "/v1/account/accounts", signedParams("AK", ts, {}), "SK",
         "4dbZb3K7qMvAwrmlGTgnZaPrGfjDB4Jjw3L0bDUe0uk="},
    };
    for (const Case& c : cases) {
        // buildSignature takes the host before the method, the reverse of textToSign. Path and
        // secret are read as UTF-8 because one case has "é" in both; the base URLs are plain
        // ASCII.
        const QString sig = buildSignature(hostOf(QString::fromLatin1(c.base)), c.method, c.params,
                                           QString::fromUtf8(c.path), QString::fromUtf8(c.secret));
        EXPECT_EQ(sig, QString::fromLatin1(c.signature)) << c.path << " " << c.base;
        // A SHA-256 digest has 32 bytes, and Base64 turns each started group of 3 into 4
        // characters: 11 groups give 44, the last one padded with a single "=".
        EXPECT_EQ(sig.size(), 44);
    }
}

// The spot login signs lowercase-initial names and version 2.1, while the swap login keeps the
// capitalised names and version 2.
TEST(HtxSigning, SpotSocketAuthIsVersionTwoPointOneOverTheSocketPath)
{
    Translation::ensureRegistered();
    // GET\napi.huobi.pro\n/ws/v2\naccessKey=AK&signatureMethod=HmacSHA256&signatureVersion=2.1&timestamp=2026-01-05T03%3A04%3A05
    const Json m = spotWsAuthMessage("AK", "SK", "api.huobi.pro", formatTimestampUtc(kEpochMs));
    // Compares the whole serialised text, so member order counts too. The timestamp stays
    // unescaped in the JSON although its colons are escaped in the signed text.
    EXPECT_EQ(writeJson(m), std::string(R"({"action":"req","ch":"auth","params":{"authType":"api","accessKey":"AK",)"
                                        R"("signatureMethod":"HmacSHA256","signatureVersion":"2.1",)"
                                        R"("timestamp":"2026-01-05T03:04:05",)"
                                        R"("signature":"6dOUdQppfFTU5r5fBcu1o4elQ8Pwe4SExme36n/iDUk="}})"));
    // Same key, secret, host, path and time as the swap socket case in the vector table, so the
    // signature must be identical to that one.
    const Json s = swapWsAuthMessage("AK", "SK", "api.hbdm.com", "/linear-swap-notification", formatTimestampUtc(kEpochMs));
    EXPECT_EQ(JsonRead::str(s, "op"), QStringLiteral("auth"));
    EXPECT_EQ(JsonRead::str(s, "SignatureVersion"), QStringLiteral("2"));
    EXPECT_EQ(JsonRead::str(s, "Signature"), QStringLiteral("DeEr+AJGVN1Pb31TNaOH5qtv+p4Ohog7H2ocjP5c4hw="));
}

// Caller values are merged over the authentication defaults, and a caller's "Signature" is
// dropped. A signature left in the set would become part of the text being signed.
TEST(HtxSigning, CallerParametersReplaceAuthenticationValuesButNotTheSignature)
{
    Translation::ensureRegistered();
    const Params p = signedParams("AK", "2026-01-05T03:04:05",
                                  extra({{"AccessKeyId", "other"}, {"Timestamp", "1999-01-01T00:00:00"},
                                         {"SignatureVersion", "1"}, {"Signature", "forged"}, {"symbol", "btcusdt"}}));
    EXPECT_EQ(p.value("AccessKeyId"), QStringLiteral("other"));
    EXPECT_EQ(p.value("Timestamp"), QStringLiteral("1999-01-01T00:00:00"));
    EXPECT_EQ(p.value("SignatureVersion"), QStringLiteral("1"));
    // Not supplied by the caller, so the default survives next to the replaced values.
    EXPECT_EQ(p.value("SignatureMethod"), QStringLiteral("HmacSHA256"));
    EXPECT_FALSE(p.contains("Signature"));
    EXPECT_EQ(p.value("symbol"), QStringLiteral("btcusdt"));
}

TEST(HtxSigning, TimestampAndComponentEncoding)
{
    Translation::ensureRegistered();
    struct Ts
    {
        qint64 ms;
        const char* text;
    };
    // Milliseconds are cut off, not rounded: 999 ms past 03:04:05 still prints 05. The last entry
    // is the final second of 2024, where an error of one second or of a time zone would change the
    // year.
    for (const Ts& t : {Ts{kEpochMs + 999, "2026-01-05T03:04:05"}, Ts{1262304000000, "2010-01-01T00:00:00"},
                        Ts{1735689599000, "2024-12-31T23:59:59"}})
        EXPECT_EQ(formatTimestampUtc(t.ms), QString::fromLatin1(t.text));
    struct Enc
    {
        const char* in;
        const char* out;
    };
    // Form-style escaping: a blank becomes "+", so a literal "+" must become %2B to stay distinct.
    // Letters, digits and "-._~" pass through, while "*", "(", ")", "!" and "'" are escaped. Other
    // characters are escaped per UTF-8 byte with uppercase hex, so "é" gives two escapes and "😀"
    // four.
    for (const Enc& e : {Enc{"Az09-._~", "Az09-._~"}, Enc{"a b", "a+b"}, Enc{"12:30", "12%3A30"},
                         Enc{"x/y+z=", "x%2Fy%2Bz%3D"}, Enc{"é", "%C3%A9"}, Enc{"a&b=c", "a%26b%3Dc"},
                         Enc{"100% (a*b)!'", "100%25+%28a%2Ab%29%21%27"}, Enc{"\t\x7f", "%09%7F"},
                         Enc{"€😀", "%E2%82%AC%F0%9F%98%80"}})
        EXPECT_EQ(encodeComponent(QString::fromUtf8(e.in)), QByteArray(e.out)) << e.in;
}

// The error text and the success test are judged separately: a successful body still yields an
// error text, so callers need isOkResponse to tell the two apart.
TEST(HtxReplies, ErrorTextAndSuccessTest)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* body;
        const char* error;
        bool ok;
    };
    // Success needs the exact string "ok" in status or the number 200 in code; "OK", the string
    // "200" and code 0 all fail. For the text, code wins over err-code, as 1047 does over "x". A
    // message without a code keeps the blank of the empty code, hence two blanks after the colon.
    const Case cases[] = {
        {"{}", "HTX API request failed", false},
        {R"({"status":"error","err-code":"api-signature-not-valid","err-msg":"Signature not valid"})",
         "HTX error: api-signature-not-valid Signature not valid", false},
        {R"({"code":0})", "HTX error: 0", false},
        {R"({"code":1047,"err-code":"x","message":"Insufficient margin"})", "HTX error: 1047 Insufficient margin", false},
        {R"({"err_msg":"only a message"})", "HTX error:  only a message", false},
        {R"({"status":"ok","data":[]})", "HTX API request failed", true},
        {R"({"code":200,"data":1})", "HTX error: 200", true},
        {R"({"status":"OK"})", "HTX API request failed", false},
        {R"({"code":"200"})", "HTX error: 200", false},
        {R"({"status":"error","code":500})", "HTX error: 500", false},
    };
    for (const Case& c : cases) {
        // The object is copied out, because the parse result is a temporary that ends with this
        // statement. The result is dereferenced unchecked, so each body in the table must be valid
        // JSON.
        const bj::object o = parse(QByteArray(c.body))->as_object();
        EXPECT_EQ(resolveApiError(o), QString::fromUtf8(c.error)) << c.body;
        EXPECT_EQ(isOkResponse(o), c.ok) << c.body;
    }
    // The Chinese text as HTX's own: an ASCII colon and one blank between code and message.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    EXPECT_EQ(resolveApiError(parse(QByteArray(R"({"err-code":"x","err-msg":"bad"})"))->as_object()),
              QString::fromUtf8("HTX 错误: x bad"));
    // The missing code leaves two blanks here as well, matching the English layout.
    EXPECT_EQ(resolveApiError(parse(QByteArray(R"({"err-msg":"bad"})"))->as_object()), QString::fromUtf8("HTX 错误:  bad"));
    // Puts English back; later tests in the same process that compare English texts would
    // otherwise get Chinese ones. The checks above are EXPECT, which do not return early, so a
    // mismatch still reaches this line.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
}

// Input that cannot be turned into JSON comes back as a string value, so callers can tell it from
// a message by asking is_object().
TEST(HtxReplies, SocketFramesDecodeFromGzipOrPlainBytes)
{
    Translation::ensureRegistered();
    const bj::value ping = decodeWsPayload(morvi::test::FakeFrames::gzip(R"({"ping":1767582245000})"), false);
    // ASSERT ends the test here on failure, since at("ping") below would throw on a value that is
    // not an object.
    ASSERT_TRUE(ping.is_object());
    EXPECT_EQ(ping.at("ping").as_int64(), 1767582245000);
    EXPECT_TRUE(decodeWsPayload(R"({"op":"ping","ts":"1"})", false).is_object());
    EXPECT_EQ(decodeWsPayload("not json", true), bj::value("not json"));
    // A gzip frame that inflates past the cap is not inflated.
    EXPECT_TRUE(decodeWsPayload(morvi::test::FakeFrames::gzipBomb(kFrameCap + 1024), false).is_string());
}

TEST(HtxReplies, LenientReaders)
{
    Translation::ensureRegistered();
    const bj::value v = *parse(QByteArray(R"({"a":"x","b":-12.9,"c":"7","d":"12.5","e":true,"f":[1]})"));
    // A reference into v, so v has to stay alive for all the reads below.
    const bj::object& o = v.as_object();
    EXPECT_EQ(toDouble(field(o, "a")), 0.0);
    // The fraction is dropped toward zero: -12.9 gives -12, where rounding down would give -13.
    EXPECT_EQ(toInt(field(o, "b")), -12);
    EXPECT_EQ(toInt(field(o, "c")), 7);
    EXPECT_EQ(toInt(field(o, "d")), 0);
    EXPECT_EQ(toDouble(field(o, "d")), 12.5);
    // A boolean is not taken as 1; like the array below and the text "x" above, it falls back to
    // 0.
    EXPECT_EQ(toDouble(field(o, "e")), 0.0);
    EXPECT_EQ(toDouble(field(o, "f")), 0.0);
}

// The query a signed call sends carries exactly the signed pairs plus the signature.
TEST(HtxSigning, SignedQueryIsTheSignedTextPlusItsSignature)
{
    Translation::ensureRegistered();
    const QString ts = formatTimestampUtc(kEpochMs);
    QString sig;
    const QByteArray q = signedQuery("AK", ts, extra({{"uid", "42"}, {"access-key", "AK"}, {"note", "a b/c"}}),
                                     "GET", "api.huobi.pro", "/v2/user/api-key", "SK", &sig);
    // The signature comes after the sorted pairs instead of being sorted in among them, where it
    // would stand before "SignatureMethod". It is escaped like other values, so its "+" becomes
    // %2B and its "=" %3D.
    EXPECT_EQ(q, QByteArray("AccessKeyId=AK&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2026-01-05T03%3A04%3A05"
                            "&access-key=AK&note=a+b%2Fc&uid=42&Signature=etoE%2BgpvmAlhKQo2aXT7sJHH7Amy7iFrLhHpTBt05iA%3D"));
    // The out parameter receives the raw Base64 form, equal to the vector for the same request in
    // the table. The call below leaves that argument out.
    EXPECT_EQ(sig, QStringLiteral("etoE+gpvmAlhKQo2aXT7sJHH7Amy7iFrLhHpTBt05iA="));
    // A parameter sorting before the authentication names ("A" < "AccessKeyId").
    const QByteArray early = signedQuery("AK", ts, extra({{"A", "1"}}), "GET", "h", "/p", "SK");
    // Sorting covers caller and authentication names together, so the query need not begin with
    // AccessKeyId.
    EXPECT_TRUE(early.startsWith("A=1&AccessKeyId=AK&"));
}
