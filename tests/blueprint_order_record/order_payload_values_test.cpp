/*
 * Checks that two ways of reading an order payload give the same values: a scan over the raw text,
 * and a walk over the parsed JSON document. One helper reads a text both ways and reports the
 * first key set that differs; another tells whether the scan managed without the document. A table
 * of texts goes through both helpers, then a long tail of cut and altered payloads through the
 * first. One test compares against written-out values, since two readings can agree and both be
 * wrong.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>

#include "pages/window/blueprints_order_record/order_payload_values.h"

namespace morvi::test {
namespace {

// The scan gives what the document walk gives: the same key sets found, each with the same value.
::testing::AssertionResult sameValues(const std::string& text)
{
    boost::json::monotonic_resource resource;
    // This pointer doesn't own the resource, so the resource is declared first and outlives both
    // value objects that use it.
    const boost::json::storage_ptr arena(&resource);
    const OrderPayloadValues scanned(text, arena);
    const OrderPayloadValues walked(text, arena, OrderPayloadValues::Reading::Document);
    for (int k = 0; k < kPayloadKeyCount; ++k) {
        const OrderPayloadValue& a = scanned[OrderPayloadKey(k)];
        const OrderPayloadValue& b = walked[OrderPayloadKey(k)];
        // Being found is compared before the value. Past this point both sides have the set or
        // neither has.
        if (bool(a) != bool(b))
            return ::testing::AssertionFailure() << "set " << k << (a ? " found" : " not found") << " by the scan in "
                                                 << text;
        // Neither side found the set, so there is no value to look at below.
        if (!a)
            continue;
        // The kinds must match first: the text "7" and the number 7 are different values. Only
        // when both are not strings are the json pointers followed.
        if (a.isString != b.isString || (a.isString && a.string != b.string)
            || (!a.isString && *a.json != *b.json))
            return ::testing::AssertionFailure() << "set " << k << " differs in " << text;
    }
    return ::testing::AssertionSuccess();
}

// Reads with the default mode, which may still turn to the document for texts the scan leaves to
// it.
bool scannedWithoutDocument(const std::string& text)
{
    boost::json::monotonic_resource resource;
    return !OrderPayloadValues(text, boost::json::storage_ptr(&resource)).builtDocument();
}

// nested(2, "1") gives [[1]]. Inside a payload the root map adds a level, so 999 lists reach depth
// 1000 and 1000 lists reach 1001. The count must not be negative, as it is cast to an unsigned
// size.
std::string nested(int levels, const std::string& inner)
{
    return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
}

struct PayloadCase
{
    const char* name;
    std::string text;
    // Read by the scan alone, without the document.
    bool scanned = true;
};

TEST(OrderRecordPayload, ScanGivesTheDocumentWalksValues)
{
    // A case name says what should win, but the loop below checks only that both readings agree
    // and which of them did the work. Malformed texts keep the default flag, so the scan must turn
    // them down by itself.
    const std::vector<PayloadCase> cases = {
        {"exchange update",
         R"({"eventKind":"orderUpdate","symbol":"BTCUSDT","side":"SELL","status":"FILLED","executedQty":"0.5",)"
         R"("avgPrice":"30012.5","commission":"6.0","commissionAsset":"USDT","data":{"orderId":"1","reduceOnly":true}})"},
        {"blank around tokens", "\n{ \"price\" : \"1\" ,\r\n\t\"side\":\"BUY\" , \"x\" : [ 1 , { } , [ ] ] }\n"},
        // Nesting: a map's own keys before anything below them, maps in the order they open.
        {"outer key after a nested map", R"({"data":{"price":"1"},"price":"2"})"},
        {"first map opened wins", R"({"a":{"b":{"price":"1"}},"c":{"price":"2"}})"},
        {"maps in lists", R"({"list":[{"side":"BUY"},{"side":"SELL"}],"x":{"side":"LONG"}})"},
        {"depth 4 searched", R"({"a":{"b":{"c":{"d":{"price":"4"}}}}})"},
        {"depth 5 not searched", R"({"a":{"b":{"c":{"d":{"e":{"price":"5"}}}}},"q":"1"})"},
        {"lists count as depth", R"({"a":[[{"price":"3"}]],"b":[[[[{"qty":"5"}]]]]})"},
        {"duplicate keys beyond the searched depth", R"({"a":{"b":{"c":{"d":{"e":{"k":1,"k":2}}}}},"fee":"1"})"},
        // A key found ends its set's search, also with null.
        {"null at the root", R"({"price":null,"data":{"price":"5"}})"},
        {"null below", R"({"data":{"price":null},"more":{"price":"3"}})"},
        {"every kind of value", R"({"price":true,"qty":false,"fee":null,"status":7,"side":[1],"x":{}})", false},
        // Key spellings.
        {"case and underscores", R"({"AVG_PRICE":"5","Reduce_Only":"1","cum_exec_fee":"0.1","FEE_CCY":"BTC"})"},
        {"16 letters match, 17 do not", R"({"executed_quantity":"2","executedquantityx":"9","commission_assets":"x"})"},
        {"keys near the end of the text", R"({"q":"1","s":"B","p":"9"})"},
        {"non-ASCII key and values", "{\"pr\xC3\xAF" "ce\":\"1\",\"symbol\":\"\xE5\xB8\x81USDT\",\"side\":\"\xF0\x9F\x98\x80\"}"},
        {"empty key and strings", R"({"":"","symbol":"","price":""})"},
        // Escapes: outside searched values the scan reads them; in a searched key or value the document does.
        {"escapes in other values", R"({"note":"a\\b\"c\/\n\u00e9\ud83d\ude00","price":"1"})"},
        {"escaped searched value", R"({"symbol":"BTC\u0055SDT","side":"B\"UY"})", false},
        {"escaped key", R"({"pr\u0069ce":"3"})", false},
        // Numbers, as text and as numbers.
        {"numbers as text", R"({"price":" 7 ","qty":"1e3","fee":"-0.5","amount":"abc","cumQuote":"+2"})"},
        {"numbers", R"({"price":30000.5,"qty":-0,"fee":1e400,"amount":0.1,"cumQuote":1E+2,"sz":-12})"},
        {"integers at the edges", R"({"qty":18446744073709551615,"sz":18446744073709551616,)"
                                  R"("q":-9223372036854775808,"size":-9223372036854775809})"},
        // Left to the document.
        {"repeated key", R"({"price":"1","price":"2"})", false},
        {"repeated map", R"({"data":{"price":"1"},"x":{"price":"0"},"data":{"price":"2"}})", false},
        {"map under a searched key", R"({"side":{"a":1},"x":{"side":"BUY"}})", false},
        // Not JSON, or no map: no values.
        {"truncated", R"({"price":"1","side":"BU)"},
        {"trailing comma", R"({"price":"1",})"},
        {"bad literal", R"({"price":tru})"},
        {"control byte in a string", "{\"price\":\"1\x01\"}"},
        {"bad UTF-8", "{\"price\":\"1\",\"x\":\"\xC3\x28\"}"},
        {"overlong UTF-8", "{\"price\":\"1\",\"x\":\"\xC0\xAF\"}"},
        {"UTF-8 surrogate", "{\"price\":\"1\",\"x\":\"\xED\xA0\x80\"}"},
        {"UTF-8 past the last code point", "{\"price\":\"1\",\"x\":\"\xF4\x90\x80\x80\"}"},
        {"lone leading surrogate", R"({"price":"1","x":"\ud800"})"},
        {"lone trailing surrogate", R"({"price":"1","x":"\udc00"})"},
        {"bad hex", R"({"price":"1","x":"\u12G4"})"},
        {"unknown escape", R"({"price":"1","x":"\q"})"},
        {"text after the map", R"({"price":"1"}x)"},
        {"two maps", R"({"price":"1"}{})"},
        {"leading zero", R"({"price":01})"},
        {"point without digits", R"({"price":1.})"},
        {"bare minus", R"({"price":-})"},
        {"exponent without digits", R"({"price":1e})"},
        {"plus sign", R"({"price":+1})"},
        {"NaN", R"({"price":NaN})"},
        {"unquoted key", R"({price:"1"})"},
        {"single quotes", R"({'price':'1'})"},
        {"comment", R"({"price":"1"/**/})"},
        {"list at the root", R"([{"price":"1"}])"},
        {"string at the root", R"("price")"},
        {"empty", ""},
        {"blank", " \n\t "},
        {"deepest nesting parses", "{\"price\":\"1\",\"x\":" + nested(999, "1") + "}"},
        {"nesting too deep", "{\"price\":\"1\",\"x\":" + nested(1000, "1") + "}"},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameValues(c.text));
        // Fails in both directions: when the scan needs the document for a text it should handle,
        // and when it handles one marked as the document's.
        EXPECT_EQ(scannedWithoutDocument(c.text), c.scanned);
    }
    // Many keys in the maps open at once are left to the document too.
    std::string wide = "{";
    // Adds k0 to k119, each with a comma after it, so price follows as key 121 and closes the map.
    for (int i = 0; i < 120; ++i)
        wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide += "\"price\":\"1\"}";
    EXPECT_TRUE(sameValues(wide));
}

TEST(OrderRecordPayload, ScanTakesTheValuesTheRulesName)
{
    boost::json::monotonic_resource resource;
    const boost::json::storage_ptr arena(&resource);
    // The root's own price "2" beats data's "1", although data opens earlier in the text. Side
    // stands only in data and is taken from there.
    const OrderPayloadValues v(R"({"data":{"price":"1","side":"SELL"},"price":"2","x":{"avg_px":null}})", arena);
    ASSERT_TRUE(v[kPayloadPrice].isString);
    EXPECT_EQ(v[kPayloadPrice].string, "2");
    EXPECT_EQ(v[kPayloadSide].string, "SELL");
    // The first price key of the map's own order ends the search, null or not.
    const OrderPayloadValues nulled(R"({"avg_px":null,"price":"2","data":{"px":5}})", arena);
    // A found null still counts as found, unlike a key that is missing.
    ASSERT_TRUE(nulled[kPayloadPrice]);
    EXPECT_TRUE(nulled[kPayloadPrice].json && nulled[kPayloadPrice].json->is_null());
    EXPECT_FALSE(v[kPayloadReduceOnly]);
    // The map is complete before the stray comma, yet the price already read must be given up.
    EXPECT_FALSE(OrderPayloadValues(R"({"price":"1"},)", arena)[kPayloadPrice]);
}

// Every cut and every one-byte change of a payload read the same both ways.
TEST(OrderRecordPayload, ScanAgreesOnCutAndAlteredPayloads)
{
    // The second payload holds a three-byte character, so cuts and changes also land inside a
    // UTF-8 sequence.
    const std::vector<std::string> payloads = {
        R"({"symbol":"ETHUSDT","side":"BUY","status":"FILLED","executedQty":"1.5","avgPrice":"2000.5",)"
        R"("fee":0.25,"data":{"orderId":"7","reduceOnly":false,"list":[1,-2.5e3,null,"\u00e9"]}})",
        "{\"instId\":\"BTC-USDT\",\"px\":\"\xE2\x82\xAC\",\"fills\":[{\"fillSz\":\"1\",\"fee\":\"-0.1\"}],\"ok\":true}",
    };
    // Sixteen characters are written out; the length 17 takes in the literal's closing zero byte
    // as one more replacement. Without the length the string would end before it.
    const std::string replacements = std::string("\"\\{}[],:x0 e-\x80\x01\xC3", 17);
    for (const std::string& p : payloads) {
        // Runs from the empty text up to and including the whole payload.
        for (std::size_t n = 0; n <= p.size(); ++n)
            EXPECT_TRUE(sameValues(p.substr(0, n)));
        for (std::size_t i = 0; i < p.size(); ++i)
            for (char r : replacements) {
                // A fresh copy for each replacement keeps the change to one byte.
                std::string altered = p;
                altered[i] = r;
                EXPECT_TRUE(sameValues(altered));
            }
    }
}

} // namespace
} // namespace morvi::test
