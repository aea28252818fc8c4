#include <gtest/gtest.h>

#include "common/models/app_chart_settings.h"
#include "common/style/default_chart_style.h"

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
    const Case cases[] = {
        {"zh", "CN", "", L::zhCN}, {"zh", "SG", "", L::zhCN}, {"zh", "TW", "", L::zhTW}, {"zh", "HK", "", L::zhTW},
        {"zh", "", "Hant", L::zhTW}, {"pt", "BR", "", L::pt},  {"vi", "VN", "", L::vi},  {"ko", "KR", "", L::ko},
        {"fr", "FR", "", L::en},     {"en", "US", "", L::en},
    };
    for (const auto& c : cases)
        EXPECT_EQ(&resolveQixChartLocalizations(c.language, c.region, c.script), &QixChartLocalizations::forLanguage(c.expected))
            << c.language << "_" << c.region;
}

TEST(DefaultChartStyle, CarriesTheSettingsAndTheTimeZone)
{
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
    EXPECT_EQ(style.upColor, 0xFF112233u);
    EXPECT_EQ(style.localizations, &QixChartLocalizations::english());

    // 2026-01-01 00:00 UTC: the crosshair time moves with the time zone.
    const qint64 t = 1767225600000;
    const QString utc = buildChartStyle(s, AppLocale{"en", "US"}, "UTC", "yyyy_mm_dd").formatTime(t);
    const QString shanghai = buildChartStyle(s, AppLocale{"en", "US"}, "Asia/Shanghai", "yyyy_mm_dd").formatTime(t);
    EXPECT_NE(utc, shanghai);
    EXPECT_TRUE(utc.contains("00:00")) << utc.toStdString();
    EXPECT_TRUE(shanghai.contains("08:00")) << shanghai.toStdString();
}
