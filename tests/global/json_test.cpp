/*
 * Runs literal documents and computed numbers through the JSON helpers and compares exact text,
 * kinds and values. Lenient readers fall back to defaults while strict ones report a wrong kind,
 * and the writer must give the same bytes for a whole document, a single value or a run of list
 * elements. parseJson returns an optional, dereferenced directly where the text is known to be
 * good. writeJson is also the yardstick for parsing and editing, so a change in its output shows
 * up in those tests too.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "global/ascii_text.h"
#include "global/error_handlers.h"
#include "global/json.h"
#include "global/json_elements.h"
#include "global/json_identity.h"

using namespace morvi;

TEST(JsonRead, LenientFieldsTakeDefaultsAndAcceptStrings)
{
    const Json j = *parseJson(std::string_view(R"({"a":"12.5","b":3,"c":"x","d":true,"e":"TRUE","f":null,"g":{"k":1},"h":[1],
                                   "big":"9007199254740993","neg":"-4.9"})"));
    EXPECT_DOUBLE_EQ(JsonRead::num(j, "a"), 12.5);
    EXPECT_DOUBLE_EQ(JsonRead::num(j, "c", -1), -1);
    EXPECT_DOUBLE_EQ(JsonRead::num(j, "missing", 7), 7);
    EXPECT_EQ(JsonRead::integer(j, "b"), 3);
    // 2^53 + 1 is the first whole number a double cannot hold; read through one, it would come
    // back as 9007199254740992.
    EXPECT_EQ(JsonRead::integer(j, "big"), 9007199254740993LL);  // no precision lost through double
    // The fraction is cut off towards zero; rounding down or to the nearest would give -5.
    EXPECT_EQ(JsonRead::integer(j, "neg"), -4);
    EXPECT_EQ(JsonRead::str(j, "b"), QStringLiteral("3"));
    EXPECT_EQ(JsonRead::str(j, "f", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_TRUE(JsonRead::boolean(j, "d"));
    EXPECT_TRUE(JsonRead::boolean(j, "e"));
    EXPECT_FALSE(JsonRead::boolean(j, "c", true));  // a present text that is not truth-like is false
    EXPECT_TRUE(JsonRead::boolean(j, "c", false, {QStringLiteral("x")}));
    EXPECT_EQ(JsonRead::object(j, "g").size(), 1u);
    EXPECT_TRUE(JsonRead::object(j, "h").empty());
    EXPECT_EQ(JsonRead::array(j, "h").size(), 1u);
    EXPECT_TRUE(JsonRead::array(Json("not an object"), "h").empty());
}

// The strict readers return an empty optional both for an absent field and for one of the wrong
// kind; only the error text tells the two apart.
TEST(JsonStrict, WrongKindIsAnErrorAbsentIsNot)
{
    const Json j = *parseJson(std::string_view(R"({"s":1,"n":"2","i":2.5,"ok":"yes"})"));
    QString err;
    EXPECT_FALSE(JsonStrict::str(j, "absent", &err).has_value());
    EXPECT_TRUE(err.isEmpty());
    EXPECT_FALSE(JsonStrict::str(j, "s", &err).has_value());
    EXPECT_FALSE(err.isEmpty());
    // Without clearing, the message of the previous call would satisfy the next check by itself.
    err.clear();
    EXPECT_FALSE(JsonStrict::num(j, "n", &err).has_value());
    EXPECT_FALSE(err.isEmpty());
    err.clear();
    // 2.5 is a number but not a whole one, so it is refused, where the lenient reader cut "-4.9"
    // to -4.
    EXPECT_FALSE(JsonStrict::integer(j, "i", &err).has_value());
    EXPECT_FALSE(err.isEmpty());
    err.clear();
    EXPECT_FALSE(JsonStrict::boolean(j, "ok", &err).has_value());
    EXPECT_FALSE(err.isEmpty());
}

TEST(JsonWriter, NumbersUseTheShortestEcmaScriptForm)
{
    struct Case
    {
        double value;
        const char* js;
    };
    // The form changes at both ends of a range: 1e20 is spelled out and 1e21 takes an exponent,
    // 0.000001 is spelled out and 1e-7 takes one. Whole values carry no fraction here, whereas
    // writeJson gives 2.0 as "2.0"; negative zero loses its sign in both.
    const Case cases[] = {
        {1e-7, "1e-7"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {123.456, "123.456"},
        {0.000001, "0.000001"},
        {1.5e-10, "1.5e-10"},
        {2.0, "2"},
        {0.0, "0"},
        {-0.0, "0"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatJsNumber(c.value), c.js) << c.value;
    EXPECT_EQ(formatJsNumber(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(JsonWriter, KeepsOrderIntegersAndIntegralDoubles)
{
    JsonObject j;
    j["z"] = 1;
    // Written as 2.0, not 2, so that it reads back as a double and keeps its kind.
    j["a"] = 2.0;
    j["m"] = JsonArray{1e21, "t\"x\n", nullptr, true};
    j["nan"] = std::nan("");
    EXPECT_EQ(writeJson(j), R"({"z":1,"a":2.0,"m":[1e+21,"t\"x\n",null,true],"nan":null})");
    EXPECT_EQ(writeJson(*parseJson(std::string_view(R"({"k":[]})")), 2), "{\n  \"k\": []\n}");
    // What we write reads back to the same value.
    EXPECT_EQ(*parseJson(writeJson(j, 2)), *parseJson(writeJson(j)));
    EXPECT_FALSE(parseJson(std::string_view("{broken")).has_value());
}

TEST(JsonWriter, AValueWrittenAgainAmongOthersKeepsItsOwnText)
{
    // Many values, each written several times in between others, so that they meet in any table of texts kept.
    std::vector<double> values = {0.1, -0.0, 0.0, 1e21, 5e-324, 123.456, -2.5, 1.7976931348623157e308, 1e-7, 42.0};
    for (int i = 0; i < 3000; ++i)
        values.push_back(i * 0.37 - 500);
    // With their neighbours a bit apart.
    for (int i = 0; i < 10; ++i)
        values.push_back(std::nextafter(values[std::size_t(i)], 2.0));
    JsonArray list;
    std::string expected = "[";
    // Three rounds over 3020 values. The middle one runs backwards, so the distance between two
    // writings of a value varies: the last value comes again at once, the first only at the end of
    // that round.
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = values[round == 1 ? values.size() - 1 - i : i];
            list.emplace_back(v);
            if (expected.size() > 1)
                expected += ',';
            appendJsonNumber(expected, v);
        }
    expected += ']';
    EXPECT_EQ(writeJson(list), expected);
}

TEST(JsonWriter, EscapesTextsAndWritesFractionsAlikeAtAnyLengthAndPlace)
{
    struct Case
    {
        Json value;
        std::string text;
    };
    const std::string longPlain(5000, 'a');
    const Case cases[] = {
        {"", R"("")"},
        {"ab", R"("ab")"},
        {"\"", R"("\"")"},
        {"a\nb", R"("a\nb")"},
        {"ab\tcd", R"("ab\tcd")"},
        {"12345678\"", R"("12345678\"")"},          // a quote past the first eight bytes
        {"abcdefghijklmno\\", R"("abcdefghijklmno\\")"},
        {"abcdefgh\x01z", R"("abcdefgh\u0001z")"},
        {"\x1f\b\f\n\r\tabc", R"("\u001f\b\f\n\r\tabc")"},
        {"h\xc3\xa9llo w\xc3\xb6rld", "\"h\xc3\xa9llo w\xc3\xb6rld\""},
        {Json(longPlain), "\"" + longPlain + "\""},
        {Json(longPlain + "\""), "\"" + longPlain + "\\\"\""},
        {0.000001, "0.000001"},
        {9.99e-7, "9.99e-7"},
        {-123.456, "-123.456"},
        {999999999999999.9, "999999999999999.9"},
        {1e15 + 0.5, "1000000000000000.5"},
        {9007199254740994.0, "9007199254740994.0"},
        {1e22, "1e+22"},
        {-0.0, "0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeJson(c.value), c.text);
        EXPECT_EQ(writeJson(c.value, 2), c.text);
        std::string appended = "x";
        if (c.value.is_string())
            appendJsonString(appended, view(c.value.get_string()));
        else
            appendJsonNumber(appended, c.value.get_double());
        EXPECT_EQ(appended, "x" + c.text);
    }
    // A document longer than any buffer: every member where it belongs, as the indented form reads back.
    JsonArray items;
    std::string expected = "[";
    for (int i = 0; i < 2000; ++i) {
        items.emplace_back(JsonObject{{"k\"" + std::to_string(i), i}, {"v", i + 0.25}, {"s", longPlain.substr(0, i % 40)}});
        // For i = 41 the item is {"k\"41":41,"v":41.25,"s":"a"}: the quote in the key is escaped,
        // the integer has no fraction, and 41 % 40 leaves one letter.
        expected += (i ? ",{\"k\\\"" : "{\"k\\\"") + std::to_string(i) + "\":" + std::to_string(i) + ",\"v\":"
                    + std::to_string(i) + ".25,\"s\":\"" + longPlain.substr(0, i % 40) + "\"}";
    }
    expected += "]";
    EXPECT_EQ(writeJson(items), expected);
    // Read back from the indented form and written compactly, the document must match byte for
    // byte, so indenting may add nothing but white space.
    EXPECT_EQ(writeJson(*parseJson(writeJson(items, 2))), expected);
}

// std::to_chars serves as the reference. The generator has a fixed seed, so a value that fails
// comes up again on the next run.
TEST(JsonWriter, AFractionWithoutExponentIsTheShortestFixedTextOfToChars)
{
    // Over the range written without an exponent: random bits; values of few fraction bits, where a value lies
    // halfway between two shortest texts; powers of two, whose neighbour below is nearer, and their neighbours;
    // short decimals and their neighbours. Each also negative.
    std::mt19937_64 rng(7);
    const auto ofBits = [](std::uint64_t exponent, std::uint64_t fraction) {
        // The exponent goes above the 52 fraction bits, and the mask keeps random bits out of it
        // and out of the sign: ofBits(1023, 0) is 1.0 and ofBits(1023, 1 << 51) is 1.5.
        const std::uint64_t bits = (exponent << 52) | (fraction & ((std::uint64_t(1) << 52) - 1));
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    std::vector<double> values;
    // Exponents run from -20 to 49, so the values lie between about 9.5e-7 and 1.1e15 and reach
    // past both ends of the range compared below.
    for (int i = 0; i < 100000; ++i)
        values.push_back(ofBits(1023 - 20 + rng() % 70, rng()));
    // The exponent is chosen so that the last bit is worth 2^-fractionBits: with 3 it stands for
    // 0.125.
    for (int fractionBits = 1; fractionBits <= 12; ++fractionBits)
        for (int i = 0; i < 2000; ++i)
            values.push_back(ofBits(std::uint64_t(1023 + 52 - fractionBits), rng()));
    for (int e = -20; e < 50; ++e)
        for (std::uint64_t top = 0; top < 64; ++top) {
            // The shift puts the six bits of top at the head of the fraction. With e = 0, top = 0
            // gives 1.0 and top = 32 gives 1.5.
            const double d = ofBits(std::uint64_t(1023 + e), top << 46);
            values.insert(values.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)});
        }
    for (int places = 1; places <= 17; ++places)
        for (int i = 0; i < 500; ++i) {
            // The remainder is taken before the shift, so the digits stay below 10^17 and the
            // shift then varies how many there are. 123456 with places = 3 gives 123.456.
            const double d = double(rng() % 100000000000000000ull >> (rng() % 50)) / std::pow(10.0, places);
            values.insert(values.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)});
        }
    for (const double v : values)
        for (const double d : {v, -v}) {
            // Whole values are left out because the JSON writer adds .0 where to_chars does not,
            // and values below 1e-6 because the writer gives them an exponent.
            if (!(std::fabs(d) >= 1e-6 && std::fabs(d) < 1e15) || std::trunc(d) == d)
                continue;
            char buf[64];
            // to_chars adds no terminating zero, so the string is cut at the end pointer it
            // returns.
            const std::string expected(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr);
            std::string written;
            appendJsonNumber(written, d);
            ASSERT_EQ(written, expected) << std::hexfloat << d;
        }
}

TEST(JsonWriter, ElementsOfAListAreWrittenAsTheListWritesThem)
{
    const std::string longText(3000, 'x');
    const JsonArray list{nullptr, true, 7, -2.5, "a\"b", JsonObject{{"k", 1}, {"v", JsonArray{1.5, "s"}}}, JsonArray{},
                         JsonObject{}, Json(longText), 1e22};
    struct Range
    {
        std::size_t from, to;
    };
    // The empty ranges must add nothing, not even a comma; the last range covers just the long
    // text and 1e22.
    const Range ranges[] = {{0, 0}, {3, 3}, {0, 1}, {4, 5}, {2, 7}, {0, list.size()}, {8, list.size()}};
    for (const Range& r : ranges) {
        std::string expected = "x";
        for (std::size_t i = r.from; i < r.to; ++i) {
            if (i > r.from)
                expected += ',';
            appendJson(expected, list[i]);
        }
        std::string written = "x";
        appendJsonElements(written, list.data() + r.from, list.data() + r.to);
        EXPECT_EQ(written, expected) << r.from << ".." << r.to;
    }
    std::string whole = "[";
    appendJsonElements(whole, list.data(), list.data() + list.size());
    EXPECT_EQ(whole + "]", writeJson(list));
}

TEST(JsonParse, ReadsDoublesExactlySoWritingRoundTrips)
{
    // Texts the stock Boost conversion reads one unit off in the last place.
    const char* texts[] = {"6.689921856898562e-217", "3.936162278297495e+69", "2.1829489720880483e+41",
                           "-1.1243411094605805e-26", "0.1", "123.456", "1.7976931348623157e+308", "5e-324"};
    for (const char* t : texts) {
        // The texts are already in the writer's shortest form, so a double read one unit off would
        // come back as another text.
        const std::string doc = std::string("[") + t + "]";
        const auto v = parseJson(std::string_view(doc));
        ASSERT_TRUE(v) << t;
        EXPECT_EQ(writeJson(*v), doc) << t;
    }
    // A number split by a long run of digits is still read whole.
    const std::string longDigits = "[0." + std::string(400, '1') + "]";
    const auto v = parseJson(std::string_view(longDigits));
    ASSERT_TRUE(v);
    // Four hundred ones after the point must round to the same double as this short literal.
    EXPECT_EQ(v->get_array()[0].get_double(), 0.1111111111111111);
}

TEST(JsonParse, KindsDuplicatesDepthAndMalformedInput)
{
    // 18446744073709551615 is 2^64 - 1, too large for a signed integer, so it must come out
    // unsigned; -5 is signed and 1.0 stays a double.
    const auto v = parseJson(std::string_view(R"({"i":-5,"u":18446744073709551615,"d":1.0,"a":1,"b":2,"a":3})"));
    ASSERT_TRUE(v);
    const JsonObject& o = v->get_object();
    EXPECT_TRUE(o.at("i").is_int64());
    EXPECT_TRUE(o.at("u").is_uint64());
    EXPECT_TRUE(o.at("d").is_double());
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(writeJson(*v), R"({"i":-5,"u":18446744073709551615,"d":1.0,"a":3,"b":2})");

    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(parseJson(std::string_view(deep)).has_value());  // stored documents nest deeper than 32
    const std::string hostile = std::string(100000, '[');
    EXPECT_FALSE(parseJson(std::string_view(hostile)).has_value());

    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xff\"", "// c\n1", "NaN"})
        EXPECT_FALSE(parseJson(std::string_view(bad)).has_value()) << bad;
    EXPECT_TRUE(parseJson(std::string_view(" [1] \n")).has_value());
}

TEST(JsonObjectEdit, EraseKeyKeepsTheOrderOfTheRest)
{
    struct Case
    {
        const char* erase;
        bool found;
        const char* after;
    };
    const Case cases[] = {
        {"b", true, R"({"a":1,"c":3,"d":4})"},
        {"a", true, R"({"b":2,"c":3,"d":4})"},
        {"d", true, R"({"a":1,"b":2,"c":3})"},
        {"x", false, R"({"a":1,"b":2,"c":3,"d":4})"},
    };
    for (const auto& c : cases) {
        JsonObject o{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
        // Erasing "a" must leave b, c, d. Filling the gap with the last member would be quicker
        // but would leave d, b, c.
        EXPECT_EQ(eraseKey(o, c.erase), c.found) << c.erase;
        EXPECT_EQ(writeJson(o), c.after) << c.erase;
        // Look-ups still work after the rebuild.
        EXPECT_FALSE(o.contains(c.erase));
        EXPECT_EQ(o.at("c").as_int64(), 3);
    }
}

TEST(JsonAssignInPlace, TheTargetIsWrittenAlikeWithTheSourceWhateverItHeld)
{
    struct Case
    {
        const char* target;
        const char* source;
    };
    const Case cases[] = {
        // Kinds over kinds: unsigned and signed numbers, a double over an integer, null, lists over maps.
        {R"({"a":1,"b":"x","c":true,"d":2.5})", R"({"a":-3,"b":"yz","c":false,"d":-0.0})"},
        {R"({"a":1,"b":2})", R"({"a":18446744073709551615,"b":2.0})"},
        {R"({"a":18446744073709551615})", R"({"a":7})"},
        {R"({"a":null,"b":[1],"c":{"x":1}})", R"({"a":[],"b":{"x":1},"c":null})"},
        // Texts alike are kept, texts of other lengths and bytes written; keys out of order or renamed.
        {R"(["time","nearest","abc"])", R"(["time","nearest!","abd"])"},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})"},
        {R"({"a":1,"b":2})", R"({"a":1,"bb":2})"},
        {R"({"a":1})", R"({"a":1,"b":2})"},
        // Lists that grow and shrink, points a bar moved, deeper maps of the same keys.
        {R"([1.5,2.5,3.5])", R"([2.5,3.5,4.5,5.5])"},
        {R"([1.5,"x",{"k":1},[2]])", R"([1])"},
        {R"([{"anchor":{"type":"time","value":1,"snap":"nearest"},"value":1.0,"color":"#fff"},
             {"anchor":{"type":"time","value":2,"snap":"nearest"},"value":2.0,"color":"#fff"}])",
         R"([{"anchor":{"type":"time","value":2,"snap":"nearest"},"value":2.0,"color":"#fff"},
             {"anchor":{"type":"time","value":3,"snap":"nearest"},"value":3.0,"color":"#000000"}])"},
        {R"("text")", R"({"a":[1,{"b":"c"}]})"},
        {R"({"a":[1,{"b":"c"}]})", R"(12)"},
    };
    for (const Case& c : cases) {
        Json target = *parseJson(c.target);
        const Json source = *parseJson(c.source);
        assignJsonInPlace(target, source);
        // The written text cannot show everything: 7 looks the same whether it is held signed or
        // unsigned, as in the case that puts 7 over 18446744073709551615. kind() compares the
        // outermost values only, so for members that difference rests on identicalJson.
        EXPECT_TRUE(identicalJson(target, source)) << c.target << " <- " << c.source;
        EXPECT_EQ(writeJson(target), writeJson(source)) << c.target << " <- " << c.source;
        EXPECT_EQ(target.kind(), source.kind()) << c.target << " <- " << c.source;
    }
}

TEST(JsonText, TrimmedAsciiTrimsAsQtDoesAndDeclinesOtherTexts)
{
    for (const char* text : {"", "  ", "abc", " \t\n\v\f\ra b\r\n", "\x1f" "x" "\x1f", "x\x7f"}) {
        const auto ascii = trimmedAscii(text);
        ASSERT_TRUE(ascii) << text;
        // Qt's own trimmed() gives the expected text, so the two cannot drift apart over which
        // bytes count as white space.
        EXPECT_EQ(QString::fromLatin1(ascii->data(), qsizetype(ascii->size())), QString::fromLatin1(text).trimmed())
            << text;
    }
    EXPECT_FALSE(trimmedAscii("\xc2\xa0x"));  // a no-break space, which Qt trims
    EXPECT_FALSE(trimmedAscii(" \xe4\xb8\xad "));
}

TEST(ErrorHandlers, OnlyLocalSocketNoiseIsIgnorable)
{
    struct Case
    {
        const char* text;
        bool socket;
        bool ignorable;
    };
    // A refused connection is ignorable on the local machine but not for a remote host. The flag
    // counts as well as the text: "Closed socket" without it is not ignorable, while reading from
    // a closed socket is.
    const Case cases[] = {
        {"SocketException: Connection refused (OS Error), address = 127.0.0.1, port = 7890", true, true},
        {"SocketException: Connection refused, address = localhost, port = 1080", true, true},
        {"SocketException: Connection refused, address = 203.0.113.9, port = 443", true, false},
        {"SocketException: Closed socket", true, true},
        {"Closed socket", false, false},
        {"Bad state: Reading from a closed socket", false, true},
        {"FormatException: unexpected end", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isIgnorableSocketError(QString::fromUtf8(c.text), c.socket), c.ignorable) << c.text;
}
