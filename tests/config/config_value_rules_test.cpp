/*
 * Writes small config.toml files, starts the configuration service on them and reads the rewritten
 * file back, to pin how each key's value is cleaned up: clamped, read out of a text, or replaced
 * by the key's default. The rules live in one table that a single fixture test walks, so a further
 * rule needs only a further row. Two more tests leave the service out and call ConfigToml
 * directly, one for the text form of colours and one for a write followed by a parse that must
 * keep value kinds, key names and order.
 */
#include <cmath>

#include "config_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The kind of `expected` matters as well as its number: a row holding 1.0 asks for a floating
// value in the file, a row holding 8 for an integer, and the test compares the two in different
// ways.
struct RuleCase
{
    const char* table;
    const char* key;
    const char* literal;  // the value as written in config.toml
    Json expected;        // the value the rewritten file holds
};

// Three outcomes recur. A number out of range is clamped (12 gives 8), a text holding a fitting
// number is read as that number (" 5 " gives 5), and what cannot be read gives the key's default.
// The two forms of 3.9 differ: the bare number is truncated to 3, the quoted one does not pass as
// an integer text and falls back to 2.
const RuleCase kRuleCases[] = {
    // integer rule, clamped to 0..8
    {"chart", "price_precision", "12", 8},
    {"chart", "price_precision", "-3", 0},
    {"chart", "price_precision", "\"4\"", 4},
    {"chart", "price_precision", "\" 5 \"", 5},
    {"chart", "price_precision", "3.9", 3},
    {"chart", "price_precision", "-0.5", 0},
    {"chart", "price_precision", "\"3.9\"", 2},
    {"chart", "price_precision", "nan", 2},
    {"chart", "price_precision", "true", 2},
    // float rule, opacity clamped to 0..1
    {"chart", "chart_background_image_opacity", "1.5", 1.0},
    {"chart", "chart_background_image_opacity", "\"0.5\"", 0.5},
    {"chart", "chart_background_image_opacity", "-2", 0.0},
    {"chart", "chart_background_image_opacity", "1", 1.0},
    {"chart", "chart_background_image_opacity", "nan", 0.2},
    {"chart", "chart_background_image_opacity", "\"half\"", 0.2},
    // quick-trade amounts: finite and above 0, else the key's default
    {"trading", "spot_quick_trade_default_amount", "0", 0.15},
    {"trading", "spot_quick_trade_default_amount", "-1.5", 0.15},
    {"trading", "spot_quick_trade_default_amount", "inf", 0.15},
    {"trading", "spot_quick_trade_default_amount", "nan", 0.15},
    {"trading", "spot_quick_trade_default_amount", "\"abc\"", 0.15},
    {"trading", "spot_quick_trade_default_amount", "\"2.5\"", 2.5},
    {"trading", "spot_quick_trade_default_amount", "7", 7.0},
    {"trading", "futures_quick_trade_default_amount", "0", 300.0},
    {"trading", "futures_quick_trade_default_amount", "50.5", 50.5},
    // boolean rule
    {"chart", "show_trade_lines", "\"TRUE\"", true},
    {"chart", "show_trade_lines", "true", true},
    {"chart", "show_grid", "\" false \"", false},
    {"chart", "show_grid", "1", true},
    {"chart", "show_grid", "\"yes\"", true},
    {"trading", "auto_trading_enabled", "false", false},
    // colour rule
    {"chart", "base_color", "\"ff5714\"", "#FFFF5714"},
    {"chart", "up_color", "\"0X80123456\"", "#80123456"},
    {"chart", "up_color", "\"0x12ab34\"", "#FF12AB34"},
    {"chart", "up_color", "\" #6affffff \"", "#6AFFFFFF"},
    {"chart", "up_color", "12345678", "#12345678"},
    {"chart", "up_color", "\"12345\"", "#FF34CE81"},
    {"chart", "up_color", "1234567890", "#FF34CE81"},
    {"chart", "up_color", "\"#0x12345678\"", "#FF34CE81"},
    {"chart", "up_color", "\"zz123456\"", "#FF34CE81"},
    {"chart", "up_color", "\"\"", "#FF34CE81"},
    {"chart", "up_color", "1.5", "#FF34CE81"},
    {"chart", "background_color", "\"#00000000\"", "#00000000"},
    // enumerations: exact member names after trimming
    {"chart", "chart_style", "\"HollowCandles\"", "hollowCandles"},
    {"chart", "chart_style", "\"Candles\"", "hollowCandles"},
    {"chart", "chart_style", "\" renko \"", "renko"},
    {"chart", "chart_style", "\"lineWithMarkers\"", "lineWithMarkers"},
    {"chart", "pointer_mode", "\"mouse\"", "mouse"},
    {"chart", "price_axis_alignment", "\"none\"", "none"},
    {"chart", "chart_background_image_mode", "\"TILE\"", "stretch"},
    {"chart", "chart_background_image_position", "\"bottomRight\"", "bottomRight"},
    // text
    {"chart", "chart_background_image_path", "\"  /img/a.png  \"", "/img/a.png"},
    // general
    {"general", "time_zone", "\" UTC \"", "UTC"},
    {"general", "time_zone", "\"Europe/Berlin\"", "Europe/Berlin"},
    {"general", "time_zone", "\"Mars/Base\"", "Asia/Shanghai"},
    {"general", "time_format", "\" english_date \"", "english_date"},
    {"general", "time_format", "\"iso\"", "yyyy_mm_dd"},
    {"general", "default_data_source", "\" OKX \"", "OKX"},
    {"general", "default_data_source", "\"Kraken\"", "Binance"},
    {"general", "default_data_source", "\"okx\"", "Binance"},
    {"general", "app_locale", "\"zh-Hant-HK\"", "zh_TW"},
    {"general", "app_locale", "\"pt-BR\"", "pt_PT"},
};

} // namespace

TEST_F(ConfigFixture, ValueRulesNormaliseEachKeyOnRewrite)
{
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.key + " = " + c.literal);
        auto service = startWith(QByteArray("[") + c.table + "]\n" + c.key + " = " + c.literal + "\n");
        // Read from disk after the start, so a row covers the rule and the rewrite together, not
        // just the value held in memory.
        const Json value = parsedFile(configPath()).at(c.table).at(c.key);
        // The kind is checked first: an opacity written as 1 instead of 1.0 would parse as an
        // integer, equal in number but not what the row asks for.
        if (c.expected.is_double()) {
            ASSERT_TRUE(value.is_double()) << value;
            EXPECT_DOUBLE_EQ(value.to_number<double>(), c.expected.to_number<double>());
        } else {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(ConfigToml, ColourTextIsAlphaFirstUpperCase)
{
    // fromRgba keeps the alpha byte, which fromRgb would drop. The last sample has small channels
    // and shows that each keeps its two digits: 00, 00, AB, 01.
    EXPECT_EQ(ConfigToml::colourText(QColor::fromRgba(0x6affffff)), QStringLiteral("#6AFFFFFF"));
    EXPECT_EQ(ConfigToml::colourText(QColor::fromRgba(0x00000000)), QStringLiteral("#00000000"));
    EXPECT_EQ(ConfigToml::colourText(QColor::fromRgba(0x0000ab01)), QStringLiteral("#0000AB01"));
}

TEST(ConfigToml, WriterOutputReadsBackWithKindsAndOrder)
{
    // Table b goes in before a, and text before count, so output sorted by name would fail the two
    // order checks below.
    JsonObject tables;
    tables["b"] = JsonObject{{"text", "quote \" back\\slash\nline\ttab"}, {"flag", false}, {"count", -7}};
    // 300.0 has no fraction that would mark it as floating, so the writer has to show its kind by
    // other means. In the non-ASCII key the escape \xaf ends at the v, which is no hex digit.
    tables["a"] = JsonObject{{"whole", 300.0}, {"small", 1e-7}, {"big", 1e21}, {"nan", std::nan("")},
                             {"key\n", "after a line break"}, {"a b", 1}, {"na\xc3\xafve", 2}, {"", 3},
                             {"Bare_key-9", 4}};
    const QByteArray text = ConfigToml::write(tables);
    EXPECT_LT(text.indexOf("[b]"), text.indexOf("[a]"));
    EXPECT_LT(text.indexOf("text"), text.indexOf("count"));
    const auto back = ConfigToml::parse(text);
    ASSERT_TRUE(back.tables) << back.error.toStdString();
    const Json& t = *back.tables;
    EXPECT_EQ(t.at("b").at("text"), "quote \" back\\slash\nline\ttab");
    EXPECT_EQ(t.at("b").at("flag"), false);
    EXPECT_TRUE(t.at("b").at("count").is_int64());
    EXPECT_TRUE(t.at("a").at("whole").is_double());
    EXPECT_DOUBLE_EQ(t.at("a").at("whole").to_number<double>(), 300.0);
    EXPECT_DOUBLE_EQ(t.at("a").at("small").to_number<double>(), 1e-7);
    EXPECT_DOUBLE_EQ(t.at("a").at("big").to_number<double>(), 1e21);
    // NaN is unequal to itself, so only isnan can confirm it.
    EXPECT_TRUE(std::isnan(t.at("a").at("nan").to_number<double>()));
    EXPECT_EQ(t.at("a").at("key\n"), "after a line break");  // quoted, not written bare
    EXPECT_EQ(t.at("a").at("a b"), 1);
    EXPECT_EQ(t.at("a").at("na\xc3\xafve"), 2);
    EXPECT_EQ(t.at("a").at(""), 3);
    // Bare only where every letter is an ASCII letter, digit, '_' or '-'.
    EXPECT_TRUE(text.contains("\n\"na\xc3\xafve\" = 2\n"));
    EXPECT_TRUE(text.contains("\n\"\" = 3\n"));
    EXPECT_TRUE(text.contains("\nBare_key-9 = 4\n"));
}
