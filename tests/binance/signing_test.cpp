/*
 * Checks the pure helpers behind Binance requests and replies: building and signing a query,
 * reading loosely typed JSON fields, turning error replies into text and recognising timestamp
 * rejections. The tests call free or static functions with literal input and compare the results,
 * so they need neither a server nor a clock. JSON literals go through js(), and the table tests
 * run one loop over their cases. Where a helper returns a pointer or an optional, emptiness is
 * part of the expected result.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "common/services/binance/binance_rest.h"
#include "common/services/binance/binance_time_sync.h"
#include "support/binance_fixture.h"

using namespace morvi;
using namespace morvi::binance;

namespace {

// value() throws when the text does not parse, so a mistyped literal fails its test instead of
// being compared as an empty value.
bj::value js(const char* text)
{
    return parse(QByteArray(text)).value();
}

} // namespace

TEST(BinanceSigning, PublishedExampleSignatureMatches)
{
    const QString query = QStringLiteral(
        "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559");
    const QString secret = QStringLiteral("NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v");
    EXPECT_EQ(signQuery(query, secret), QStringLiteral("c8d5b171fc74832aac054fd25e2d78483328272bae31ca5f241efa34d8213d75"));
    // The cached key schedule follows a change of secret, and a long secret is hashed first.
    EXPECT_NE(signQuery(query, secret + u'x'), signQuery(query, secret));
    // The first digest has to come back after another secret was used in between; key state left
    // over from that secret would change it.
    EXPECT_EQ(signQuery(query, secret), QStringLiteral("c8d5b171fc74832aac054fd25e2d78483328272bae31ca5f241efa34d8213d75"));
    // 100 bytes exceed the 64-byte block of SHA-256, which is the case where HMAC hashes the key
    // first. The 32-byte digest is written as 64 hex digits; just the length is checked here.
    EXPECT_EQ(signQuery(QStringLiteral("a=1"), QString(100, u'k')).size(), 64);
}

TEST(BinanceSigning, SortedQueryDropsBlanksAndKeepsValues)
{
    struct Case
    {
        SignedParams params;
        const char* query;
    };
    // The first case lists timestamp, symbol, recvWindow and expects them ordered by name. In the
    // encoded cases & becomes %26 and = becomes %3D, and the two UTF-8 bytes of one accented
    // letter are escaped separately as %C3%A9.
    const Case cases[] = {
        {{{"timestamp", "1"}, {"symbol", "BTCUSDT"}, {"recvWindow", "60000"}},
         "recvWindow=60000&symbol=BTCUSDT&timestamp=1"},
        // Upper case sorts before lower case; blank values are neither signed nor sent.
        {{{"b", "2"}, {"B", "1"}, {"c", "   "}, {"d", ""}}, "B=1&b=2"},
        // A value with a leading blank keeps it (encoded, so the signed text is what is sent).
        {{{"a", " x"}}, "a=%20x"},
        // Characters outside the unreserved set cannot smuggle extra parameters.
        {{{"newClientOrderId", "a&symbol=ETHUSDT"}}, "newClientOrderId=a%26symbol%3DETHUSDT"},
        {{{"x", "\xc3\xa9"}}, "x=%C3%A9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildSortedQuery(c.params), QString::fromUtf8(c.query));
}

TEST(BinanceSigning, ErrorText)
{
    Translation::ensureRegistered();
    EXPECT_EQ(resolveApiError(js(R"({"code":-2011,"msg":"Unknown order sent."})")),
              QStringLiteral("Binance error: -2011 Unknown order sent."));
    // Without a msg the text ends right after the code, with no trailing blank. Without a code, or
    // when the reply is not an object, the general text is used.
    EXPECT_EQ(resolveApiError(js(R"({"code":-1013})")), QStringLiteral("Binance error: -1013"));
    EXPECT_EQ(resolveApiError(js(R"({"status":"x"})")), QStringLiteral("Binance API request failed"));
    EXPECT_EQ(resolveApiError(bj::value("oops")), QStringLiteral("Binance API request failed"));
}

TEST(BinanceSigning, LenientReaders)
{
    const bj::value n = js(R"({"i":12,"d":12.9,"t":"12","f":"1.5","bad":"abc","nan":"NaN","iso":"2024-01-02T03:04:05Z","none":null})");
    // The reference points into n, so n has to stay alive for all the reads below.
    const auto& o = n.get_object();
    EXPECT_EQ(parseTimeToInt(field(o, "i")), 12);
    // The fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(parseTimeToInt(field(o, "d")), 12);
    EXPECT_EQ(parseTimeToInt(field(o, "t")), 12);
    // Unreadable and null times both give 0, so a caller cannot tell them from a real 0.
    // parseDouble below differs: it returns an empty optional.
    EXPECT_EQ(parseTimeToInt(field(o, "bad")), 0);
    EXPECT_EQ(parseTimeToInt(field(o, "none")), 0);
    // ISO text becomes milliseconds since the epoch, the same unit as numeric times.
    EXPECT_EQ(parseTimeToInt(field(o, "iso")), QDateTime::fromString("2024-01-02T03:04:05Z", Qt::ISODate).toMSecsSinceEpoch());
    EXPECT_EQ(parseDouble(field(o, "f")), 1.5);
    EXPECT_EQ(parseDouble(field(o, "bad")), std::nullopt);
    EXPECT_EQ(parseDouble(field(o, "none")), std::nullopt);
    // A "NaN" text is never taken as an amount.
    EXPECT_EQ(finiteNumber(field(o, "nan")), std::nullopt);
    // Blanks and case are ignored, but the word must be "true"; "yes" reads as false. The
    // temporary object lives until the end of the full expression, long enough for the field to be
    // read.
    EXPECT_TRUE(resolveBool(field(js(R"({"b":" TRUE "})").get_object(), "b")));
    EXPECT_FALSE(resolveBool(field(js(R"({"b":"yes"})").get_object(), "b")));
}

// Texts read as amounts give what the text-to-number conversion of the toolkit gives for the trimmed text,
// whichever way they are read.
TEST(BinanceSigning, AmountTextsReadAsTheToolkitReadsThem)
{
    // The list mixes plain decimals, exponents, subnormal and overflowing values, malformed signs,
    // and at the end digits that are not ASCII.
    for (const char* t : {"0", "-0", "40000.1", "0.00000001", "+1.5", "1e-7", "-2.5E+3", ".5", "5.", "  7.25 ",
                          "123456789012345678901234567890", "1e-310", "4.9e-324", "1e400", "-1e400", "1e-400", "+-1", "1-2", "1e", "-",
                          ".", "", "+", "0x10", "1,000", "inf", "-inf", "NaN", "1.2.3", "١٢"}) {
        SCOPED_TRACE(t);
        bool ok = false;
        const double expected = QString::fromUtf8(t).trimmed().toDouble(&ok);
        const bj::value text(t);
        const std::optional<double> read = toDouble(text);
        if (!ok || !std::isfinite(expected)) {
            EXPECT_TRUE(!read || !std::isfinite(*read) || *read == expected) << read.value_or(0);
            EXPECT_EQ(finiteNumber(&text), std::nullopt);
            continue;
        }
        // An assertion, because the next checks dereference the optional.
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
        // 0.0 == -0.0 holds, so the equality above would accept "-0" read as plus zero; the sign
        // is compared separately.
        EXPECT_EQ(std::signbit(*read), std::signbit(expected));
    }
}

TEST(BinanceSigning, UserEventPayloadUnwrapsEvent)
{
    EXPECT_EQ(text(*userEventPayload(js(R"({"event":{"e":"X"}})")), "e"), QStringLiteral("X"));
    // Without an "event" wrapper the object itself is the payload. An array, as in the next check,
    // has none.
    EXPECT_EQ(text(*userEventPayload(js(R"({"e":"Y"})")), "e"), QStringLiteral("Y"));
    EXPECT_FALSE(userEventPayload(js("[1]")));
    // A frame that cannot be parsed comes back as a JSON string rather than an error. The byte
    // 0xff in the second frame cannot occur in valid UTF-8.
    EXPECT_TRUE(decodeWsPayload("not json", true).is_string());
    EXPECT_TRUE(decodeWsPayload("\xff{}", false).is_string());
}

TEST(BinanceSigning, SymbolAndIdAlphabets)
{
    EXPECT_TRUE(isValidSymbol(QStringLiteral("BTCUSDT")));
    EXPECT_TRUE(isValidSymbol(QStringLiteral("BTCUSD_PERP")));
    // Letters outside ASCII are accepted; the list below shows that blanks, separators, path
    // characters and line breaks are not.
    EXPECT_TRUE(isValidSymbol(QString::fromUtf8("\xe5\xb8\x81\xe5\xae\x89USDT")));
    for (const char* bad : {"", "BTC USDT", "BTC&x=1", "btc/usdt", "../x", "BTC\nUSDT"})
        EXPECT_FALSE(isValidSymbol(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(isValidClientId(QStringLiteral("x-abc_12:3/4.5")));
    EXPECT_FALSE(isValidClientId(QStringLiteral("a&b")));
    // Each character is allowed by itself, so the refusal comes from the length of 37.
    EXPECT_FALSE(isValidClientId(QString(37, u'a')));
}

TEST(BinanceTimestampErrors, Recognised)
{
    struct Case
    {
        const char* json;
        bool timestamp;
    };
    // Either the code or the wording is enough: -1022 counts because of its message, and a reply
    // with just a message counts too. The code may be a number, a string under "status", nested
    // under "error", or part of a bare text.
    const Case cases[] = {
        {R"({"code":-1021,"msg":"x"})", true},
        {R"({"status":"-1021"})", true},
        {R"({"error":{"code":-1021,"msg":"x"}})", true},
        {R"({"code":-1022,"msg":"Timestamp for this request is outside of the recvWindow."})", true},
        {R"({"message":"Timestamp for this request was 1000ms ahead of the server's time."})", true},
        {R"("error -1021 happened")", true},
        {R"({"code":-2011,"msg":"Unknown order sent."})", false},
        {R"("Unknown order")", false},
        {"null", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BinanceTimeSync::isTimestampError(js(c.json)), c.timestamp) << c.json;
}
