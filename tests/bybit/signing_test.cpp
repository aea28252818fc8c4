/*
 * Checks the signing and reply-reading functions alone, with no server: fixed inputs go in and
 * literal results are expected. The tests go from the bare HMAC step, through whole request
 * signatures, to the JSON and query writers whose output is the text being signed. Because a
 * signature covers exact bytes, a change in key order or escaping shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_rest.h"
#include "common/services/bybit/bybit_rest.h"
#include "global/json.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::bybit;

namespace {

// Expected signatures were computed with `openssl dgst -sha256 -hmac <secret>` over the texts below.
constexpr const char* kKey = "BYBITKEY123456789A";
constexpr const char* kSecret = "9xFz3TqLmP0bYv7WcR2sNd8KeJh4UaGo5iQp";
constexpr const char* kTimestamp = "1700000000000";
// Serves both as signing input and as the expected output of the JSON writer, so an edit here also
// needs a new expected signature.
constexpr const char* kOrderBody =
    R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"0.01","price":"43000.5","timeInForce":"GTC","orderLinkId":"mdz-1"})";

// Returns the object by value, so it outlives the temporary parse result. The text must hold a
// JSON object.
bj::object obj(const char* text)
{
    return parse(QByteArray(text)).value().get_object();
}

} // namespace

TEST(BybitSigning, HmacStepMatchesRfc4231Case2)
{
    // Holds exactly 64 hex digits with no room for a terminator, which is why the length is passed
    // when the buffer is read.
    char hex[64];
    binance::signQueryUtf8("what do ya want for nothing?", "Jefe", hex);
    EXPECT_EQ(QByteArray(hex, 64), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(BybitSigning, RequestSignaturesMatchIndependentVectors)
{
    struct Case
    {
        const char* payload;
        const char* signature;
    };
    const Case cases[] = {
        // GET: the sorted query as sent.
        {"category=linear&settleCoin=USDT", "b76548bf0fff4fd623be700da89658d251a46503b99e12ad4cd4ad65d6dc4dbd"},
        // POST: the JSON body text as sent.
        {kOrderBody, "cf628bad34d3cd5cba32ac260d16194a16dbada07353b3a45615f2cd15985d8c"},
        // No parameters: timestamp, key and window alone (also the second socket-auth form).
        {"", "3704ec953da99ea50ba313cb7e10c1e35a981ecf08366fbd94778cd23b479f31"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signRequest(kKey, QString::fromUtf8(c.payload), kSecret, kTimestamp), QString::fromLatin1(c.signature))
            << c.payload;
    // The socket form takes a time and the secret but no key; the time here is 10,000 ms after
    // kTimestamp.
    EXPECT_EQ(signWsAuth(QStringLiteral("1700000010000"), kSecret),
              QStringLiteral("84998349b29d109c2007c527483c1ece34065e2faa6e875c3ad4d6665e67d59c"));
}

TEST(BybitSigning, BodyIsSignedAsWrittenInKeyOrder)
{
    // The app's JSON writer gives the exact text that was signed, keys in insertion order.
    bj::object body;
    for (auto [k, v] : {std::pair{"category", "linear"}, {"symbol", "BTCUSDT"}, {"side", "Buy"}, {"orderType", "Limit"},
                        {"qty", "0.01"}, {"price", "43000.5"}, {"timeInForce", "GTC"}, {"orderLinkId", "mdz-1"}})
        body[k] = v;
    const QByteArray text = writeJsonBytes(Json(body));
    EXPECT_EQ(text, QByteArray(kOrderBody));
    // Reordering two keys changes the signature (checked against openssl as well).
    bj::object swapped;
    // Only the first two keys trade places; the loop copies the rest in their old order, so the
    // different signature comes from that swap alone.
    swapped["symbol"] = "BTCUSDT";
    swapped["category"] = "linear";
    for (auto& kv : body)
        if (kv.key() != "symbol" && kv.key() != "category")
            swapped[kv.key()] = kv.value();
    EXPECT_EQ(signRequest(kKey, QString::fromUtf8(writeJsonBytes(Json(swapped))), kSecret, kTimestamp),
              QStringLiteral("0c125ed32ea0b9ac142aeaeaf172e5821ca42fa365244687fba9f68f5e7b7962"));
}

TEST(BybitSigning, SortedQueryEncodesWhatItSigns)
{
    struct Case
    {
        QueryParams params;
        const char* query;
    };
    // Pairs come out sorted by key. The & and = inside a value become %26 and %3D, so
    // symbol=ETHUSDT stays part of orderLinkId. An escape already present in the cursor, such as
    // %3D, is not turned into %253D, while : and / go out plain.
    const Case cases[] = {
        {{}, ""},
        {{{"settleCoin", "USDT"}, {"category", "linear"}}, "category=linear&settleCoin=USDT"},
        // Code-unit order: upper case before lower case.
        {{{"b", "2"}, {"Z", "1"}, {"a", "3"}}, "Z=1&a=3&b=2"},
        // A value cannot smuggle a parameter or change the text between signing and sending.
        {{{"orderLinkId", "a&symbol=ETHUSDT"}}, "orderLinkId=a%26symbol%3DETHUSDT"},
        {{{"cursor", "page 2"}}, "cursor=page%202"},
        {{{"x", "\xc3\xa9"}}, "x=%C3%A9"},
        // A page cursor goes back as Bybit gave it, its own escapes kept.
        {{{"cursor", "page_token%3D123%2C456"}}, "cursor=page_token%3D123%2C456"},
        {{{"symbol", "BTC-USDT:1/2"}}, "symbol=BTC-USDT:1/2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortedQueryText(c.params), QString::fromUtf8(c.query));
}

TEST(BybitSigning, ReplyHelpers)
{
    Translation::ensureRegistered();
    // An absent retMsg gives the fallback text, an empty one is returned as it is, and a null one
    // falls through to msg.
    EXPECT_EQ(resolveApiError(obj("{}")), QStringLiteral("Bybit API error"));
    EXPECT_EQ(resolveApiError(obj(R"({"retMsg":""})")), QString());
    EXPECT_EQ(resolveApiError(obj(R"({"retMsg":null,"msg":"bad"})")), QStringLiteral("bad"));
    EXPECT_EQ(resolveApiError(obj(R"({"retCode":10001,"retMsg":"params error"})")), QStringLiteral("params error"));

    const bj::value mixed = parse(QByteArray(R"(["Order",5,"Position"])")).value();
    // The number 5 is dropped and the strings keep their order.
    EXPECT_EQ(asStringList(&mixed), (QStringList{"Order", "Position"}));
    EXPECT_TRUE(asStringList(nullptr).isEmpty());
    EXPECT_FALSE(hasAnyPermission({}, {"SpotTrade"}));
    EXPECT_TRUE(hasAnyPermission({"Wallet", "SpotTrade"}, {"SpotTrade"}));

    struct Auth
    {
        const char* reply;
        bool success;
        bool params;
    };
    // Success and params error are separate answers: an invalid signature gives false for both.
    // Repeat AUTH counts as success although the reply says false, and the code is read under
    // either spelling, retCode or ret_code.
    const Auth auths[] = {
        {R"({"success":true,"op":"auth"})", true, false},
        {R"({"retCode":0,"op":"auth"})", true, false},
        {R"({"ret_code":0,"op":"auth"})", true, false},
        {R"({"success":false,"ret_msg":"Repeat AUTH","op":"auth"})", true, false},
        {R"({"success":false,"retMsg":"Params Error","op":"auth"})", false, true},
        {R"({"success":false,"ret_msg":"error:invalid signature","op":"auth"})", false, false},
        {R"({"success":false,"ret_code":10004,"op":"auth"})", false, false},
    };
    for (const Auth& a : auths) {
        const bj::object o = obj(a.reply);
        EXPECT_EQ(isWsAuthSuccess(&o), a.success) << a.reply;
        EXPECT_EQ(isWsAuthParamsError(&o), a.params) << a.reply;
    }
    EXPECT_FALSE(isWsAuthSuccess(nullptr));
    EXPECT_FALSE(isWsAuthParamsError(nullptr));

    const bj::value ok = parse(QByteArray(R"({"retCode":"0"})")).value();
    const bj::value refused = parse(QByteArray(R"({"retCode":10002})")).value();
    // The HTTP status and retCode must both be good, and a code sent as the string "0" counts as
    // zero.
    EXPECT_TRUE(isOkResponse(200, &ok));
    EXPECT_FALSE(isOkResponse(500, &ok));
    EXPECT_FALSE(isOkResponse(200, &refused));
}
