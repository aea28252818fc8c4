/*
 * Checks the helpers that turn market figures, symbols, interval keys and error bodies into
 * display values, mostly through tables of input and expected output. Many rows pin the exact
 * result at a rounding tie, at a double that lies just beside a decimal tie, or at NaN, infinity
 * and extreme sizes. GeneralUtils keeps a market list source and hooks for the whole process, so
 * the tests that set them also reset them; otherwise later tests would depend on the order of
 * running.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"

using namespace morvi;

namespace {

struct SymbolCase
{
    // Absent and empty are separate inputs that must both give the empty text.
    std::optional<QString> in;
    QString out;
};

TEST(GeneralUtilsSymbols, NormalizeSymbolPair)
{
    // Outer spaces and a final "-SWAP" in any letter case go first, then the remaining dashes.
    // "A-SWAP-" does not end in "-SWAP", so it loses only its dashes and becomes "ASWAP". The
    // underscore of a dated contract stays.
    const SymbolCase cases[] = {
        {std::nullopt, ""},
        {QString(), ""},
        {"btc-usdt-swap", "BTCUSDT"},
        {"BTC-USD-SWAP", "BTCUSD"},
        {"ETH-USDT", "ETHUSDT"},
        {"BTCUSDT_240628", "BTCUSDT_240628"},
        {"  btc-usdt-swap  ", "BTCUSDT"},
        {"ETH-USDT-SwAp", "ETHUSDT"},
        {"SWAP", "SWAP"},
        {"A-SWAP-", "ASWAP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralUtils::normalizeSymbolPair(c.in), c.out) << c.in.value_or("<absent>").toStdString();
}

TEST(GeneralUtilsSymbols, ResolveIsPerpetual)
{
    // An absent symbol counts as perpetual; a date after an underscore marks a contract that is
    // not.
    EXPECT_TRUE(GeneralUtils::resolveIsPerpetual(std::nullopt));
    EXPECT_FALSE(GeneralUtils::resolveIsPerpetual(QStringLiteral("BTCUSD_250328")));
    EXPECT_TRUE(GeneralUtils::resolveIsPerpetual(QStringLiteral("BTCUSDT")));
}

class FormatDecimalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // BTCUSDT is listed twice on purpose for the lookup: the first row, quoted in USDT, must
        // win and give four decimals. The later BTC row would leave 1.23456789 as it is.
        m_list.setRows({{"ETHBTC", "BTC"}, {"BTCUSDT", "USDT"}, {"BTCUSDT", "BTC"}});
        GeneralUtils::setMarketListSource(&m_list);
    }
    // The source is a pointer to a member of this fixture, so it must be withdrawn before the
    // fixture is destroyed.
    void TearDown() override { GeneralUtils::setMarketListSource(nullptr); }
    VectorMarketListSource m_list;
};

TEST_F(FormatDecimalTest, DigitsFromArgumentOrMarketList)
{
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789), 1.23456789);
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("BTCUSDT")), 1.2346);
    // A BTC quote keeps all eight decimals, and so does a symbol that is not in the list.
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("ETHBTC")), 1.23456789);
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("NOPE")), 1.23456789);
}

TEST_F(FormatDecimalTest, IndexFollowsListChanges)
{
    // This first lookup makes the helper use the old rows, so the check after setRows shows that
    // nothing stale is kept: the new USDT quote cuts the same value to four decimals.
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("ETHBTC")), 1.23456789);
    m_list.setRows({{"ETHBTC", "USDT"}});
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("ETHBTC")), 1.2346);
}

TEST(GeneralUtilsDecimal, Rounding)
{
    struct Case
    {
        double v;
        int digits;
        bool round;
        double out;
    };
    // Without rounding the value goes down, not towards zero: -1.234 becomes -123.4, then -124,
    // then -1.24. With rounding, ties go away from zero, so -2.5 gives -3. The double for 1.005
    // lies just below the tie and gives 1.0. Negative digits work left of the point: 1234 at -2
    // becomes 12.34, then 12, then 1200.
    const Case cases[] = {
        {-1.234, 2, false, -1.24}, {1.234, 2, false, 1.23}, {-2.5, 0, true, -3.0},
        {1.005, 2, true, 1.0},     {1234.0, -2, true, 1200.0}, {0.125, 2, true, 0.13},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(c.v, c.digits, c.round), c.out) << c.v << " " << c.digits;
}

TEST(GeneralUtilsDecimal, NeverThrowsOnBadInput)
{
    EXPECT_TRUE(std::isnan(GeneralUtils::formatDecimal(std::numeric_limits<double>::quiet_NaN(), 2)));
    EXPECT_TRUE(std::isinf(GeneralUtils::formatDecimal(std::numeric_limits<double>::infinity(), 2)));
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1e17, 8), 1e17);  // product beyond 64 bits: unchanged
    // A negative value that rounds to zero must lose its sign. Since -0.0 equals 0.0 in a
    // comparison, only signbit can show this.
    EXPECT_FALSE(std::signbit(GeneralUtils::formatDecimal(-0.0001, 2)));
}

TEST(GeneralUtilsDecimal, FormatDecimalText)
{
    struct Case
    {
        Json value;
        std::optional<int> digits;
        bool padZero;
        QString out;
    };
    // Without digits the text has four decimals. Null, an object and text that is no number all
    // count as zero, while NaN gives empty text. Turning padZero off drops the trailing zeros, so
    // 12.5 stays "12.5" instead of "12.5000".
    const Case cases[] = {
        {Json(), std::nullopt, true, "0.0000"},
        {Json("abc"), std::nullopt, true, "0.0000"},
        {Json(" 12.5 "), std::nullopt, true, "12.5000"},
        {Json(1234.567), 2, true, "1,234.57"},
        {Json(12.5), std::nullopt, false, "12.5"},
        {Json(1234.5), 0, true, "1,235"},
        {JsonObject(), std::nullopt, true, "0.0000"},
        {Json(std::numeric_limits<double>::quiet_NaN()), std::nullopt, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralUtils::formatDecimalText(c.value, c.digits, c.padZero), c.out) << c.value;
}

TEST(NumberFormat, FormatThousands)
{
    struct Case
    {
        double v;
        int decimals;
        QString suffix;
        bool trim;
        bool grouping;
        QString out;
    };
    // Exact ties go away from zero: 0.125 gives 0.13 and 2.5 gives 3. The doubles for 2.675 and
    // 9.995 lie just below their ties and go down to 2.67 and 9.99. Grouping follows rounding, so
    // 999.5 becomes "1,000". Trimming touches only zeros after the point, so 100 keeps its own.
    const Case cases[] = {
        {-1234.5, 2, "", false, true, "-1,234.50"},
        {-1234.5, 2, "", true, true, "-1,234.5"},
        {0.0, 4, "", true, true, "0"},
        {12.5, 2, "%", true, true, "12.5%"},
        {0.125, 2, "", false, true, "0.13"},
        {2.675, 2, "", false, true, "2.67"},
        {100.0, 2, "", true, true, "100"},
        {10.5, 2, "", true, true, "10.5"},
        {1234.0, 0, "", true, true, "1,234"},
        {1234567.0, 0, "", true, true, "1,234,567"},
        {123.0, 0, "", true, true, "123"},
        {1234567.0, 0, "", true, false, "1234567"},
        {0.5, 0, "", true, true, "1"},
        {2.5, 0, "", true, true, "3"},
        {9.995, 2, "", false, true, "9.99"},
        {999.5, 0, "", true, true, "1,000"},
        // The sign is taken before rounding.
        {-0.0001, 3, "", true, true, "-0"},
        {-0.0001, 3, "", false, true, "-0.000"},
        {-0.0, 2, "", false, true, "0.00"},
        // Decimals outside 0..20 are clamped rather than failing.
        {0.5, 25, "", true, true, "0.5"},
        {1.5, -3, "", true, true, "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberFormatUtils::formatThousands(c.v, c.decimals, c.suffix, c.trim, c.grouping), c.out)
            << c.v << " d=" << c.decimals;
}

TEST(NumberFormat, NonFiniteGivesEmptyText)
{
    // These three formatters leave the field blank, whereas formatPlain writes "NaN" for the same
    // input.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        EXPECT_EQ(NumberFormatUtils::formatThousands(v, 2), "");
        EXPECT_EQ(NumberFormatUtils::formatCompact(v), "");
        EXPECT_EQ(GeneralUtils::formatNumber(v), "");
    }
}

TEST(NumberFormat, ExtremeMagnitudesStayText)
{
    EXPECT_EQ(NumberFormatUtils::formatThousands(1e21, 0), "1,000,000,000,000,000,000,000");
    // One sign, 301 digits and 100 separators, since (301 - 1) / 3 = 100. The zero decimals are
    // trimmed and add nothing.
    EXPECT_EQ(NumberFormatUtils::formatThousands(-1e300, 2).size(), 1 + 301 + 100);
    // Every magnitude of 1e9 and more is in "B"; from 1e21 on there is no digit text left.
    EXPECT_EQ(NumberFormatUtils::formatCompact(5e15), "5,000,000B");
    EXPECT_EQ(NumberFormatUtils::formatCompact(-1e16), "-10,000,000B");
    // The limit prints as a million "B", which is 1e15. It does not bound formatCompact, as the
    // larger 5e15 above still gives text.
    EXPECT_EQ(NumberFormatUtils::formatCompact(NumberFormatUtils::kMaxFigure), "1,000,000B");
    EXPECT_EQ(NumberFormatUtils::formatCompact(5e300), "");
    EXPECT_EQ(NumberFormatUtils::formatCompact(1e308), "");
    EXPECT_TRUE(NumberFormatUtils::isFigure(-NumberFormatUtils::kMaxFigure));
    // The limit itself is a figure, with either sign; the next double above it is not.
    EXPECT_FALSE(NumberFormatUtils::isFigure(std::nextafter(NumberFormatUtils::kMaxFigure, 1e300)));
    EXPECT_EQ(NumberFormatUtils::formatPlain(1e21), "1000000000000000000000");
    EXPECT_EQ(NumberFormatUtils::formatThousands(5e-324, 20), "0");
    // Ten to the power of 400 is beyond the range of a double and its inverse falls to zero, so
    // such digit counts must leave the value unchanged.
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.5, 400), 1.5);
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.5, -400), 1.5);
}

TEST(NumberFormat, FormatCompact)
{
    struct Case
    {
        std::optional<double> v;
        int small;
        QString out;
    };
    // The unit is chosen before rounding: 999.99999 is below 1000, so it gets no "K" and then
    // rounds to "1,000"; likewise 999999999.9 stays in "M". The small argument sets the decimals
    // of values without a unit, while 1234 becomes 1.234 and is cut to "1.23K". An absent value
    // reads as "0".
    const Case cases[] = {
        {std::nullopt, 4, "0"},    {1234.0, 4, "1.23K"},       {1500000.0, 4, "1.5M"},
        {2e9, 4, "2B"},            {-2500.0, 4, "-2.5K"},      {12.34567, 4, "12.3457"},
        {0.005, 2, "0.01"},        {999.99999, 4, "1,000"},    {999999999.9, 4, "1,000M"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberFormatUtils::formatCompact(c.v, c.small), c.out) << c.v.value_or(-1);
}

TEST(NumberFormat, FormatPlain)
{
    EXPECT_EQ(NumberFormatUtils::formatPlain(1.5), "1.5");
    EXPECT_EQ(NumberFormatUtils::formatPlain(2.0), "2");
    // Small values are written out without an exponent, but 1e-20 below is too small to leave a
    // digit.
    EXPECT_EQ(NumberFormatUtils::formatPlain(0.00000015), "0.00000015");
    EXPECT_EQ(NumberFormatUtils::formatPlain(1e-20), "0");
    EXPECT_EQ(NumberFormatUtils::formatPlain(-2.5e-7), "-0.00000025");
    EXPECT_EQ(NumberFormatUtils::formatPlain(std::numeric_limits<double>::quiet_NaN()), "NaN");
    struct Case
    {
        QString in;
        QString out;
    };
    // The text form trims spaces, expands an exponent and drops zeros after the point only, so
    // "100" stays. Text that is no number comes back trimmed.
    const Case cases[] = {
        {"12.3400", "12.34"}, {"2.0", "2"},       {"", ""},           {"   ", ""},
        {"  1.25  ", "1.25"}, {"1.5E-3", "0.0015"}, {" abc ", "abc"}, {"100", "100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberFormatUtils::formatPlain(c.in), c.out) << c.in.toStdString();
}

TEST(GeneralUtilsMisc, FormatNumber)
{
    EXPECT_EQ(GeneralUtils::formatNumber(1234.56789), "1,234.568");
    // The sign survives here, unlike in formatDecimal, where a rounded zero is unsigned.
    EXPECT_EQ(GeneralUtils::formatNumber(-0.0004), "-0");
}

TEST(GeneralUtilsMisc, DecodeErrorBody)
{
    const auto map = GeneralUtils::decodeErrorBody(std::optional<QByteArray>(QByteArray(R"({"code":-1,"msg":"x"})")));
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->is_object());
    EXPECT_EQ((*map).at("code"), -1);
    EXPECT_FALSE(GeneralUtils::decodeErrorBody(std::optional<QByteArray>()));
    // A JSON null counts as no body, just like an absent byte array.
    EXPECT_FALSE(GeneralUtils::decodeErrorBody(Json()));
    EXPECT_EQ(*GeneralUtils::decodeErrorBody(QStringLiteral("Bad Gateway")), Json("Bad Gateway"));
    // The word "null" stays text, so a body that was received is not mistaken for a missing one;
    // "42" below does become a number.
    EXPECT_EQ(*GeneralUtils::decodeErrorBody(QStringLiteral("null")), Json("null"));
    EXPECT_EQ(*GeneralUtils::decodeErrorBody(QStringLiteral("42")), Json(42));
    const Json obj = {{"a", 1}};
    EXPECT_EQ(*GeneralUtils::decodeErrorBody(obj), obj);
    // Invalid UTF-8 gives the empty text instead of failing.
    EXPECT_EQ(*GeneralUtils::decodeErrorBody(std::optional<QByteArray>(QByteArray("\xff\xfe{", 3))), Json(""));
}

TEST(GeneralUtilsMisc, GetIntervalName)
{
    // The list mixes in an entry without a name, a bare number, an entry without a value and a
    // platform whose interval is text. The lookup must pass over these without failing and fall
    // back to the key it was given.
    const Json catalogue = *parseJson(R"([
        {"name":"Binance","interval":[{"name":"M15","value":"15m"},{"value":"1M"},7,{"name":"H1"}]},
        {"name":"OKX","interval":"none"}])");
    EXPECT_EQ(GeneralUtils::getIntervalName("15m", catalogue, "Binance"), "M15");
    EXPECT_EQ(GeneralUtils::getIntervalName("1M", catalogue, "Binance"), "1M");
    EXPECT_EQ(GeneralUtils::getIntervalName("3d", catalogue, "Binance"), "3d");
    EXPECT_EQ(GeneralUtils::getIntervalName("15m", catalogue, "OKX"), "15m");
    EXPECT_EQ(GeneralUtils::getIntervalName("15m", catalogue, "HTX"), "15m");

    // The form with one argument takes platform and catalogue from these hooks.
    GeneralUtils::setHooks({.defaultDataSource = [] { return QStringLiteral("Binance"); },
                            .platformCatalogue = [catalogue] { return catalogue; }});
    EXPECT_EQ(GeneralUtils::getIntervalName("15m"), "M15");
    // Empty hooks restore the state without a catalogue, in which the key comes back unchanged.
    GeneralUtils::setHooks({});
    EXPECT_EQ(GeneralUtils::getIntervalName("15m"), "15m");
}

TEST(ChartIntervalKeyTest, Normalize)
{
    EXPECT_EQ(ChartIntervalKey::normalize(" 1H "), "1h");
    // The capital is kept here because 1m and 1M are different intervals; "15M" has no such twin
    // and is lowered.
    EXPECT_EQ(ChartIntervalKey::normalize("1M"), "1M");
    EXPECT_EQ(ChartIntervalKey::normalize("15M"), "15m");
    EXPECT_TRUE(ChartIntervalKey::equals("1H", "1h"));
    EXPECT_FALSE(ChartIntervalKey::equals("1M", "1m"));
}

} // namespace

TEST(StepDecimals, FromTheStepsShortestText)
{
    // The count comes from the decimal digits of the step: 0.00025 has five. A whole step such as
    // 5 gives 0, which differs from no value, the answer for zero, negative and infinite steps.
    const std::pair<double, std::optional<int>> cases[] = {
        {0.001, 3}, {0.5, 1}, {5, 0}, {1e-8, 8}, {0.00025, 5}, {0.1 + 0.2, 16}, {0, std::nullopt}, {-1, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& [step, decimals] : cases)
        EXPECT_EQ(NumberFormatUtils::decimalsOfStep(step), decimals) << step;
    // Without a count the binary noise is dropped, so 302.46065999999996 reads "302.46066". With a
    // count the zeros are padded, and a negative value that rounds to zero shows no sign, unlike
    // in formatThousands.
    const std::tuple<double, std::optional<int>, const char*> texts[] = {
        {302.46065999999996, std::nullopt, "302.46066"}, {59618.300000000003, 1, "59618.3"}, {0.1 + 0.2, 4, "0.3000"},
        {59618.300000000003, std::nullopt, "59618.3"}, {-0.0000001, 2, "0.00"}, {1e21, 0, "1000000000000000000000"},
    };
    for (const auto& [value, decimals, text] : texts)
        EXPECT_EQ(NumberFormatUtils::formatAtDecimals(value, decimals), QString::fromLatin1(text)) << value;
}
