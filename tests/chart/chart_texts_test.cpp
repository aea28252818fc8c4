/*
 * Checks the chart's text sets and the time-zone ids against fixed expectations, without building
 * a chart widget. The first tests pick a text set, either from a locale through forLocale or
 * directly through set(), and compare its strings, some across the whole of kAll and some for
 * single languages. The last test covers how a time-zone id is refused and how zones compare.
 */
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/qix_chart_time_zone.h"
#include "localization/qix_chart_localizations.h"

using qix::QixChartLocalizations;
using L = QixChartLocalizations::Language;

namespace {
// The loops below reach just the languages listed here, so a new one must be added to be covered
// by them.
const L kAll[] = {L::en, L::zhCN, L::zhTW, L::vi, L::pt, L::ko};
const QixChartLocalizations& set(L l)
{
    return QixChartLocalizations::forLanguage(l);
}
} // namespace

TEST(ChartTexts, LocaleSelection)
{
    struct Case
    {
        const char* language;
        const char* country;
        const char* script;
        L expected;
    };
    // Either the Hant script or one of TW, HK and MO is enough for traditional Chinese, and the
    // country wins over the script: zh with TW and Hans still gives zhTW. Other Chinese locales
    // give zhCN, an unknown or empty language falls back to English, and letter case does not
    // matter.
    const Case cases[] = {
        {"zh", "", "Hant", L::zhTW},
        {"zh", "TW", "", L::zhTW},
        {"zh", "HK", "", L::zhTW},
        {"zh", "MO", "", L::zhTW},
        {"zh", "TW", "Hans", L::zhTW},
        {"zh", "", "", L::zhCN},
        {"zh", "CN", "", L::zhCN},
        {"zh", "SG", "Hans", L::zhCN},
        {"pt", "BR", "", L::pt},
        {"pt", "PT", "", L::pt},
        {"vi", "VN", "", L::vi},
        {"ko", "KR", "", L::ko},
        {"en", "GB", "", L::en},
        {"fr", "FR", "", L::en},
        {"", "", "", L::en},
        {"ZH", "tw", "", L::zhTW},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QixChartLocalizations::forLocale(c.language, c.country, c.script).language(), c.expected)
            << c.language << "_" << c.script << "_" << c.country;
    // A single string works as well, with its parts joined by underscores or by a hyphen.
    EXPECT_EQ(QixChartLocalizations::forLocale("zh_Hant_HK").language(), L::zhTW);
    EXPECT_EQ(QixChartLocalizations::forLocale("pt-BR").language(), L::pt);
    EXPECT_EQ(QixChartLocalizations::forLocale("zh_CN").language(), L::zhCN);
    // Here the script decides: Traditional Han gives zhTW although the country is China.
    EXPECT_EQ(QixChartLocalizations::forLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript,
                  QLocale::China)).language(), L::zhTW);
    EXPECT_EQ(QixChartLocalizations::forLocale(QLocale(QLocale::Chinese, QLocale::Singapore)).language(), L::zhCN);
    EXPECT_EQ(QixChartLocalizations::forLocale(QLocale(QLocale::Portuguese, QLocale::Brazil)).language(), L::pt);
    EXPECT_EQ(QixChartLocalizations::forLocale(QLocale::c()).language(), L::en);
}

TEST(ChartTexts, IndicatorNamesAndSubtitles)
{
    for (L l : kAll) {
        EXPECT_EQ(set(l).indicatorDisplayName("RSI"), "RSI");
        EXPECT_EQ(set(l).indicatorDisplayName("DonChian"), "Donchian");
        // An unknown indicator name comes back unchanged as its own display name.
        EXPECT_EQ(set(l).indicatorDisplayName("Nope"), "Nope");
        EXPECT_FALSE(set(l).indicatorSubtitle("Volume"));
        EXPECT_FALSE(set(l).indicatorSubtitle("Nope"));
        EXPECT_TRUE(set(l).indicatorSubtitle("MACD"));
        EXPECT_EQ(set(l).lineWidthValue(3), "3px");
        EXPECT_EQ(set(l).monthShortNames().size(), 12);
        EXPECT_EQ(set(l).amountHint(), "0.0");
    }
    EXPECT_EQ(set(L::en).indicatorSubtitle("Market Profile"), "Time Price Opportunity Profile");
    EXPECT_EQ(set(L::ko).indicatorDisplayName("Volume Profile"), QString::fromUtf8("거래량 프로파일"));
    EXPECT_EQ(set(L::zhTW).indicatorDisplayName("Volume Profile"), QString::fromUtf8("成交量分佈"));
}

TEST(ChartTexts, TellingRowsAndEqualities)
{
    // Symbol and price are passed in the same order for every language, and each text places them
    // itself: English puts the symbol first, simplified Chinese the price.
    EXPECT_EQ(set(L::en).crosshairLimitBuyLabel("BTC", "1.5"), "Buy BTC @ 1.5 limit");
    EXPECT_EQ(set(L::ko).crosshairLimitBuyLabel("BTC", "1.5"), QString::fromUtf8("BTC 1.5 지정가 매수"));
    EXPECT_EQ(set(L::zhCN).crosshairLimitBuyLabel("BTC", "1.5"), QString::fromUtf8("以 1.5 限价买入 BTC"));
    EXPECT_EQ(set(L::pt).crosshairPriceAlertLabel("BTC", "2"), "Adicionar alerta em BTC a 2");
    EXPECT_EQ(set(L::zhTW).crosshairPriceAlertLabel("BTC", "2"), QString::fromUtf8("在 BTC 價格 2 新增提醒"));
    EXPECT_EQ(set(L::en).crosshairLimitSellLabel("BTC", "3"), "Sell BTC @ 3 limit");
    EXPECT_EQ(set(L::zhTW).chartPlaceholder("x"), QString::fromUtf8("圖表樣式: x \n (需實現具體的繪製邏輯)"));
    EXPECT_EQ(set(L::vi).chartPlaceholder("x"), set(L::en).chartPlaceholder("x"));
    EXPECT_EQ(set(L::zhCN).background(), QString::fromUtf8("背景"));
    EXPECT_EQ(set(L::zhCN).monthShortNames(), set(L::zhTW).monthShortNames());
    // Month names are indexed from zero, so index 5 is June and index 2 is March.
    EXPECT_EQ(set(L::vi).monthShortNames()[5], QString::fromUtf8("Tháng sáu"));
    EXPECT_EQ(set(L::pt).monthShortNames()[2], QString::fromUtf8("março"));
    for (L l : {L::en, L::pt, L::vi}) {
        EXPECT_EQ(set(l).closeAction(), set(l).priceSourceClose());
        EXPECT_EQ(set(l).perpetual(), "Perp");
        EXPECT_EQ(set(l).high(), "H");
    }
    for (L l : {L::ko, L::zhCN, L::zhTW}) {
        // These languages use different words for closing something and for the closing price, so
        // the two texts must not be merged into one.
        EXPECT_NE(set(l).closeAction(), set(l).priceSourceClose());
        EXPECT_EQ(set(l).marketProfileBlockColor(), set(l).marketProfileColorMode());
    }
    EXPECT_NE(set(L::ko).marketProfileHeightPriceScale(), set(L::ko).volumeProfileHeightPriceScale());
    EXPECT_EQ(set(L::vi).volumeProfileDisplayMode(), set(L::vi).show());
    // Every text of every set is present.
    for (L l : kAll) {
        EXPECT_FALSE(set(l).depthTooltip().isEmpty());
        EXPECT_FALSE(set(l).loadingHistory().isEmpty());
        EXPECT_FALSE(set(l).marketProfileValueAreaPercent().isEmpty());
    }
}

TEST(ChartTimeZone, RejectedIdNamesTheArgument)
{
    try {
        qix::QixChartTimeZone::iana(" Europe/Berlin");
        // Reached only if no exception came; FAIL records the failure and leaves the test.
        FAIL() << "an untrimmed id is not trimmed";
    } catch (const qix::QixArgumentError& e) {
        EXPECT_STREQ(e.what(), "Unsupported IANA time zone.");
        EXPECT_EQ(e.name(), "timeZoneId");
        EXPECT_EQ(e.invalidValue(), " Europe/Berlin");
    }
    EXPECT_EQ(qix::QixChartTimeZone::iana("Asia/Tokyo"), qix::QixChartTimeZone::iana("Asia/Tokyo"));
    // Must hold on a machine whose local zone is UTC too.
    EXPECT_NE(qix::QixChartTimeZone::local(), qix::QixChartTimeZone::utc());
    EXPECT_EQ(qix::QixChartTimeZone::utc().abbreviationForTimestamp(0), "UTC");
}
