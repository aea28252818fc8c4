/*
 * Checks how app settings, a locale, a time zone and the name of a date pattern become a chart
 * style. The locale picks the text set, the settings decide the look, and zone and pattern decide
 * how times are written. The expected values are either fixed or come from the time utilities
 * called directly with the same pattern, so the last test compares two routes to the same text.
 */
#include <gtest/gtest.h>

#include "common/models/app_chart_settings.h"
#include "common/style/default_chart_style.h"
#include "common/utils/app_time_format_utils.h"

using namespace morvi;
using qix::QixChartLocalizations;

TEST(DefaultChartStyle, TextSetFollowsTheLocale)
{
    using L = QixChartLocalizations::Language;
    struct Case
    {
        const char* language;
        const char* region;
        const char* script;
        L expected;
    };
    // For Chinese the region decides, CN and SG for simplified, TW and HK for traditional, and the
    // script Hant is enough when no region is given. French stands for a language without a text
    // set of its own and gets English.
    const Case cases[] = {
        {"zh", "CN", "", L::zhCN}, {"zh", "SG", "", L::zhCN}, {"zh", "TW", "", L::zhTW}, {"zh", "HK", "", L::zhTW},
        {"zh", "", "Hant", L::zhTW}, {"pt", "BR", "", L::pt},  {"vi", "VN", "", L::vi},  {"ko", "KR", "", L::ko},
        {"fr", "FR", "", L::en},     {"en", "US", "", L::en},
    };
    // The addresses are compared, so a language must resolve to the one shared text set and not to
    // an equal copy.
    for (const auto& c : cases)
        EXPECT_EQ(&resolveQixChartLocalizations(c.language, c.region, c.script), &QixChartLocalizations::forLanguage(c.expected))
            << c.language << "_" << c.region;
}

TEST(DefaultChartStyle, CarriesTheSettingsAndTheTimeZone)
{
    // The app and the chart library have separate enums with like names, so the values set here
    // are checked again after their conversion.
    AppChartSettings s;
    s.chartStyle = ChartStyle::line;
    s.priceAxisAlignment = PriceAxisAlignment::left;
    s.chartBackgroundImageMode = ChartBackgroundImageMode::tile;
    s.chartBackgroundImagePosition = ChartBackgroundImagePosition::bottomRight;
    s.pricePrecision = 5;
    s.showGrid = false;
    s.upColor = QColor::fromRgba(0xFF112233);
    const auto style = buildChartStyle(s, AppLocale{"en", "US"}, "UTC", "yyyy_mm_dd");
    EXPECT_EQ(style.chartStyle, qix::ChartStyle::line);
    EXPECT_EQ(style.priceAxisAlignment, qix::PriceAxisAlignment::left);
    EXPECT_EQ(style.chartBackgroundImageMode, qix::ChartBackgroundImageMode::tile);
    EXPECT_EQ(style.chartBackgroundImagePosition, qix::ChartBackgroundImagePosition::bottomRight);
    EXPECT_EQ(style.pricePrecision, 5);
    EXPECT_FALSE(style.showGrid);
    // The style keeps a colour as an integer with alpha in the top byte, so the opaque colour set
    // above comes back with its leading FF.
    EXPECT_EQ(style.upColor, 0xFF112233u);
    EXPECT_EQ(style.localizations, &QixChartLocalizations::english());

    // 2026-01-01 00:00 UTC: the crosshair time moves with the time zone.
    const qint64 t = 1767225600000;
    const QString utc = buildChartStyle(s, AppLocale{"en", "US"}, "UTC", "yyyy_mm_dd").formatTime(t);
    // Shanghai is eight hours ahead of UTC, so the same instant must read 08:00 there.
    const QString shanghai = buildChartStyle(s, AppLocale{"en", "US"}, "Asia/Shanghai", "yyyy_mm_dd").formatTime(t);
    EXPECT_NE(utc, shanghai);
    EXPECT_TRUE(utc.contains("00:00")) << utc.toStdString();
    EXPECT_TRUE(shanghai.contains("08:00")) << shanghai.toStdString();
}

// A style formats each time as the time utilities do, also when it is asked for the same time again, with another
// bar length, tick kind or unit in between, and in a copy of it.
TEST(DefaultChartStyle, RepeatedTimesFormatAsTheUtilitiesDo)
{
    const auto style = buildChartStyle(AppChartSettings{}, AppLocale{"en", "US"}, "Asia/Shanghai", "yyyy_mm_dd");
    // Copied before the style has formatted anything; both then receive the same calls in the same
    // order.
    const auto copy = style;
    const QString axis = AppTimeFormatUtils::resolveAxisPattern(QStringLiteral("yyyy_mm_dd"));
    const QString crosshair = AppTimeFormatUtils::resolveCrosshairPattern(QStringLiteral("yyyy_mm_dd"));
    const QString zone = QStringLiteral("Asia/Shanghai");
    const qint64 t = 1767225600000;
    // The order of the rows matters. The first context comes again at once, then after another bar
    // length, after another unit with a major tick, and after a time 15 minutes later. A text
    // remembered for the wrong context would show up as a mismatch in one of these rows.
    const struct
    {
        qint64 timestamp;
        qint64 intervalMs;
        qix::QixTimeAxisUnit unit;
        bool major;
    } cases[] = {
        {t, 60'000, qix::QixTimeAxisUnit::minute, false},
        {t, 60'000, qix::QixTimeAxisUnit::minute, false},
        {t, 86'400'000, qix::QixTimeAxisUnit::minute, true},
        {t, 1'000, qix::QixTimeAxisUnit::day, true},
        {t, 60'000, qix::QixTimeAxisUnit::minute, false},
        {t + 900'000, 60'000, qix::QixTimeAxisUnit::hour, false},
        {t, 60'000, qix::QixTimeAxisUnit::minute, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.timestamp << " " << c.intervalMs << " " << int(c.unit) << " " << c.major);
        qix::QixTimeLabelContext context;
        context.timestamp = c.timestamp;
        context.intervalMs = c.intervalMs;
        context.unit = c.unit;
        context.isMajor = c.major;
        // The unit alone decides, not the bar length: the row with one-day bars and a minute unit
        // is intraday, while the row with one-second bars and a day unit is not.
        const bool intraday = c.unit == qix::QixTimeAxisUnit::minute || c.unit == qix::QixTimeAxisUnit::hour;
        const QString wantAxis = AppTimeFormatUtils::formatChartAxisTimestamp(intraday, c.major, axis, zone, c.timestamp);
        // The crosshair text depends on the bar length where the axis text depends on unit and
        // tick kind. The exact format below uses the crosshair pattern with neither.
        const QString wantCrosshair =
            AppTimeFormatUtils::formatChartCrosshairTimestamp(c.intervalMs, crosshair, zone, c.timestamp);
        const QString wantTime = AppTimeFormatUtils::formatTimestampExact(c.timestamp, crosshair, zone);
        for (const qix::QixChartStyle* s : {&style, &copy}) {
            EXPECT_EQ(s->formatTimeAxisLabel(context), wantAxis);
            EXPECT_EQ(s->formatCrosshairTimeLabel(context), wantCrosshair);
            EXPECT_EQ(s->formatTime(c.timestamp), wantTime);
        }
    }
}
