/*
 * Checks the chart's value and formatting helpers by comparing results with fixed expectations:
 * numbers as text, style copies, translated labels, time zones and the layout of trade line
 * labels. Nothing is painted and no test hands state to another. Several tests run a table of
 * cases through one function, with the value or a case name in the failure message. Others change
 * one field through copyWith and check that the remaining ones survive.
 */
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/qix_chart_style.h"
#include "core/qix_chart_time_zone.h"
#include "core/qix_trade_line.h"
#include "localization/qix_chart_localizations.h"
#include "utils/math_utils.h"

using namespace qix;

namespace {

TEST(MathUtils, FormatPrice)
{
    // The first number is a minimum of decimals, not a fixed count: 65000 is padded to 65,000.00,
    // while 999999.999 keeps its third decimal. A value without a short decimal form, such as 1/3,
    // ends after ten places.
    struct Case
    {
        int minDecimals;
        double value;
        const char* expected;
    } cases[] = {{2, 0.000123, "0.000123"}, {2, 1.0 / 3, "0.3333333333"}, {2, 65000, "65,000.00"}, {2, -2.5, "-2.50"},
        {2, 0.5, "0.50"}, {8, 1, "1.00000000"}, {0, 1234567.5, "1,234,567.5"}, {2, 999999.999, "999,999.999"},
        {0, 100, "100"}};
    for (const Case& k : cases)
        EXPECT_EQ(MathUtils::formatPrice(k.minDecimals, k.value), QString::fromLatin1(k.expected)) << k.value;
}

TEST(MathUtils, GroupedDecimalAndDecimals)
{
    // Here the count is exact, so digits are rounded away or zeros added: 1234.567 with 2 gives
    // 1,234.57, and 12 with 3 gives 12.000.
    EXPECT_EQ(MathUtils::groupedDecimal(2, 1234.567), "1,234.57");
    EXPECT_EQ(MathUtils::groupedDecimal(0, -1234567), "-1,234,567");
    EXPECT_EQ(MathUtils::groupedDecimal(3, 12), "12.000");
    EXPECT_EQ(MathUtils::groupedDecimal(2, std::nan("")), "NaN");
    // Counts the decimals a value needs, up to ten. The sum 0.1 + 0.2 is stored as roughly
    // 0.30000000000000004, yet counts as one decimal because the error lies past the tenth place.
    // NaN and infinity count as zero.
    struct Case
    {
        double value;
        int expected;
    } cases[] = {{0.1, 1}, {100, 0}, {0.1 + 0.2, 1}, {0.000123, 6}, {1.0 / 3, 10}, {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0}};
    for (const Case& k : cases)
        EXPECT_EQ(MathUtils::decimalPlacesForValue(k.value), k.expected) << k.value;
    EXPECT_EQ(MathUtils::formatPercent(3), "3.00");
}

TEST(Style, CopyWithKeepsEverythingElse)
{
    QixChartStyle s;
    // These fields are given values of their own so that one lost in copying would show up.
    s.upColor = 0xFF010203;
    s.timeFormatter = [](qint64) { return QStringLiteral("x"); };
    s.localizations = &QixChartLocalizations::forLanguage(QixChartLocalizations::Language::ko);
    const QixChartStyle c = s.copyWith({.showGrid = false});
    EXPECT_FALSE(c.showGrid);
    EXPECT_EQ(c.upColor, 0xFF010203u);
    EXPECT_EQ(c.formatTime(0), "x");
    // Compares pointers: the copy refers to the same localizations object instead of having its
    // own.
    EXPECT_EQ(c.localizations, s.localizations);
    EXPECT_EQ(c.chartStyle, ChartStyle::candles);
    // Starts from s again, not from c. Designated initializers must follow the order in which the
    // fields are declared.
    const QixChartStyle d = s.copyWith({.chartStyle = ChartStyle::area, .pricePrecision = 5});
    EXPECT_EQ(d.chartStyle, ChartStyle::area);
    EXPECT_EQ(d.pricePrecision, 5);
}

TEST(Style, LabelsAndPrices)
{
    QixChartStyle s;
    EXPECT_EQ(s.translatedLabel("Volume"), "Volume");
    EXPECT_EQ(s.translatedLabel("close"), "C");
    EXPECT_EQ(s.translatedLabel("volume"), "Volume");
    EXPECT_EQ(s.priceSourceLabel("high"), "High");
    // An unknown source name falls back to the label for close instead of being echoed.
    EXPECT_EQ(s.priceSourceLabel("anything"), "Close");
    EXPECT_EQ(s.formatPrice(1.5), "1.50");
    // With 2 and true, the five decimals of 1.23456 are cut to two.
    EXPECT_EQ(s.formatPrice(1.23456, 2, true), "1.23");
    EXPECT_FALSE(s.hasCustomTimeFormatter());
}

TEST(Style, EnumNamesRoundTrip)
{
    // Walks the enum by number, which relies on the values being consecutive from 0 and on kagi
    // being the last; a style added after it would not be visited.
    for (int i = 0; i <= int(ChartStyle::kagi); ++i)
        EXPECT_EQ(chartStyleFromName(chartStyleName(ChartStyle(i))), ChartStyle(i));
    EXPECT_EQ(priceAxisAlignmentFromName("none"), PriceAxisAlignment::none);
    EXPECT_EQ(backgroundImagePositionFromName("bottomCenter"), ChartBackgroundImagePosition::bottomCenter);
    // An unknown name gives an empty result rather than a default style.
    EXPECT_FALSE(chartStyleFromName("Candles"));
    EXPECT_EQ(QixTimeFormat({"yyyy-MM-dd", "yyyy-MM-dd"}), QixTimeFormat({"yyyy-MM-dd", "yyyy-MM-dd"}));
}

TEST(Localizations, PlaceholderAndErrorTexts)
{
    using L = QixChartLocalizations::Language;
    EXPECT_EQ(QixChartLocalizations::english().chartPlaceholder("renko"),
        "Chart style: renko\n(Concrete painting logic is required)");
    // Portuguese shares the English placeholder text but, as the loop below requires, has its own
    // error texts.
    EXPECT_EQ(QixChartLocalizations::forLanguage(L::pt).chartPlaceholder("x"),
        QixChartLocalizations::english().chartPlaceholder("x"));
    EXPECT_NE(QixChartLocalizations::forLanguage(L::ko).chartPlaceholder("x"),
        QixChartLocalizations::english().chartPlaceholder("x"));
    for (L l : {L::zhCN, L::zhTW, L::vi, L::pt, L::ko}) {
        EXPECT_NE(QixChartLocalizations::forLanguage(l).styleNotImplemented(), "Style Not Implemented");
        EXPECT_NE(QixChartLocalizations::forLanguage(l).renderError(), "Render Error");
    }
    EXPECT_EQ(QixChartLocalizations::forLocale("zh_TW").language(), L::zhTW);
    EXPECT_EQ(QixChartLocalizations::forLocale("vi_VN").language(), L::vi);
    EXPECT_EQ(QixChartLocalizations::english().monthShortNames().size(), 12);
}

TEST(TimeZone, SupportAndAbbreviations)
{
    const QStringList& ids = QixChartTimeZoneSupport::supportedTimeZoneIds();
    // Comparing addresses checks that both calls return the same list object, not equal copies.
    EXPECT_EQ(&ids, &QixChartTimeZoneSupport::supportedTimeZoneIds());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // indexOf() returns -1 for an absent id, so these two comparisons also fail if New York or
    // Berlin is not in the list.
    EXPECT_LT(ids.indexOf("Africa/Abidjan"), ids.indexOf("America/New_York"));
    EXPECT_LT(ids.indexOf("America/New_York"), ids.indexOf("Europe/Berlin"));
    EXPECT_FALSE(QixChartTimeZoneSupport::isSupportedTimeZone("Mars/Olympus"));
    EXPECT_THROW(QixChartTimeZone::iana("Mars/Olympus"), std::invalid_argument);

    // Noon UTC in winter and in summer, one on each side of Berlin's clock change: the offsets are
    // in seconds, 3600 for CET and 7200 for CEST.
    const qint64 jan = QDateTime(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 jul = QDateTime(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const auto berlin = QixChartTimeZone::iana("Europe/Berlin");
    EXPECT_EQ(berlin.abbreviationForTimestamp(jan), "CET");
    EXPECT_EQ(berlin.abbreviationForTimestamp(jul), "CEST");
    EXPECT_EQ(QixChartTimeZoneSupport::offsetForTimestamp(jan, berlin), 3600);
    EXPECT_EQ(QixChartTimeZoneSupport::offsetForTimestamp(jul, berlin), 7200);
    EXPECT_EQ(QixChartTimeZone::utc().abbreviationForTimestamp(jul), "UTC");
    // This many milliseconds lie about 285,000 years after 1970, and the result is empty instead
    // of a date.
    EXPECT_FALSE(QixChartTimeZoneSupport::resolveDateTime(9'000'000'000'000'000LL, berlin));
}

TEST(TradeLine, LabelLayout)
{
    const QRectF main(0, 0, 800, 500);
    // In "take_profit" the box starts at 50: 10 of padding, the 12 wide handle at 60, a gap of 6,
    // the text from 78 to 138, another 6, the remove icon at 144 and 10 more make 116. "top" and
    // "below" are pushed back inside the 500 high area, to 0 and 480. "narrow" has 100 for a box
    // of 116, so its left edge moves from 50 to 4 and no further. "short_text" gets a height of
    // 18, although 8 plus 3 on each side would be 14.
    struct Case
    {
        const char* name;
        bool removable;
        bool draggable;
        QSizeF text;
        double lineY;
        QRectF area;
        QRectF box;
        QRectF handle;
        QRectF textRect;
        QRectF remove;
    } cases[] = {
        {"entry", false, false, {60, 14}, 200, main, QRectF(50, 190, 80, 20), {}, QRectF(60, 193, 60, 14), {}},
        {"take_profit", true, true, {60, 14}, 200, main, QRectF(50, 190, 116, 20), QRectF(60, 194, 12, 12),
            QRectF(78, 193, 60, 14), QRectF(144, 194, 12, 12)},
        {"top", true, true, {60, 14}, 2, main, QRectF(50, 0, 116, 20), QRectF(60, 4, 12, 12), QRectF(78, 3, 60, 14),
            QRectF(144, 4, 12, 12)},
        {"below", false, false, {60, 14}, 900, main, QRectF(50, 480, 80, 20), {}, QRectF(60, 483, 60, 14), {}},
        {"narrow", true, true, {60, 14}, 200, QRectF(0, 0, 100, 500), QRectF(4, 190, 116, 20), QRectF(14, 194, 12, 12),
            QRectF(32, 193, 60, 14), QRectF(98, 194, 12, 12)},
        {"short_text", false, false, {30, 8}, 100, main, QRectF(50, 91, 50, 18), {}, QRectF(60, 96, 30, 8), {}},
    };
    for (const Case& k : cases) {
        const auto l = buildQixTradeLineLabelLayout(main, k.area, k.removable, k.draggable, k.text, k.lineY);
        EXPECT_EQ(l.boxRect, k.box) << k.name;
        EXPECT_EQ(l.handleRect, k.handle) << k.name;
        EXPECT_EQ(l.textRect, k.textRect) << k.name;
        EXPECT_EQ(l.removeRect, k.remove) << k.name;
    }
}

TEST(TradeLine, CopiesKeepIdentity)
{
    QixTradeLine line{1, QixTradeLineType::limitOrder, "Buy", "g1", 0xFF112233, QixTradeLineStrokeStyle::dashed, true};
    const auto moved = line.copyWith(2.5);
    EXPECT_EQ(moved.price, 2.5);
    EXPECT_EQ(moved.groupKey, "g1");
    EXPECT_EQ(moved.label, "Buy");
    EXPECT_EQ(moved.strokeStyle, QixTradeLineStrokeStyle::dashed);
    EXPECT_TRUE(moved.draggable);
    // The prefix comes from the line type, so the line's own label "Buy" has no say in it.
    EXPECT_EQ(line.displayLabelPrefixWith(QixChartLocalizations::english()), "Trigger") << "every limit-order line";

    QixCrosshairActionDetails d{QixCrosshairActionType::priceAlert, 1.5, 2, "1.50", 7, 123, {3, 4}};
    const auto sell = d.copyWith(QixCrosshairActionType::limitSell);
    EXPECT_EQ(sell.action, QixCrosshairActionType::limitSell);
    EXPECT_EQ(sell.priceText, "1.50");
    EXPECT_EQ(sell.timestamp, 123);
    EXPECT_EQ(sell.position, QPointF(3, 4));
    // The parentheses around the braced value are needed: the preprocessor would otherwise take
    // its comma as separating macro arguments.
    EXPECT_EQ(QixPriceAlertLine({"a", 1}).copyWith(3), (QixPriceAlertLine{"a", 3}));
}

} // namespace
