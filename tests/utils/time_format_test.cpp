#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "common/i18n/translation.h"
#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

using namespace morvi;

namespace {

TEST(AppTimeFormat, NormalizeTimeFormatId)
{
    EXPECT_EQ(AppTimeFormatUtils::normalizeTimeFormatId(std::nullopt), "yyyy_mm_dd");
    EXPECT_EQ(AppTimeFormatUtils::normalizeTimeFormatId(QStringLiteral("  mm_dd_yyyy ")), "mm_dd_yyyy");
    EXPECT_EQ(AppTimeFormatUtils::normalizeTimeFormatId(QStringLiteral("MM_DD_YYYY")), "yyyy_mm_dd");
    EXPECT_EQ(AppTimeFormatUtils::normalizeTimeFormatId(QStringLiteral("english_date")), "english_date");
}

TEST(AppTimeFormat, ResolvePattern)
{
    struct Case
    {
        QString base;
        QString id;
        QString out;
    };
    const Case cases[] = {
        {"HH:mm:ss", "dd_mm_yyyy", "HH:mm:ss"},
        {"yyyy-MM-dd HH:mm:ss", "dd_mm_yyyy", "dd/MM/yyyy HH:mm:ss"},
        {"yyyy-MM-dd", "english_date", "MMM dd, yyyy"},
        {"MM-dd HH:mm", "mm_dd_yyyy", "MM/dd/yyyy HH:mm"},
        {"MM-dd HH:mm:ss", "yyyy_mm_dd", "yyyy-MM-dd HH:mm:ss"},
        {"MM-dd HH:mm:ss", "english_date", "MMM dd, yyyy HH:mm:ss"},
        {"yyyy-MM-dd HH:ss", "yyyy_mm_dd", "yyyy-MM-dd HH:00:ss"},
        {"yyyy-MM-dd hh:mm a", "yyyy_mm_dd", "yyyy-MM-dd hh:mm"},
        {"dd mm", "yyyy_mm_dd", "yyyy-MM-dd 00:mm"},
        {"dd ss", "yyyy_mm_dd", "yyyy-MM-dd 00:00:ss"},
        {"", "bogus", "yyyy-MM-dd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppTimeFormatUtils::resolvePattern(c.base, c.id), c.out) << c.base.toStdString();
    EXPECT_EQ(AppTimeFormatUtils::resolveCrosshairPattern(QStringLiteral("mm_dd_yyyy")), "MM/dd/yyyy HH:mm:ss");
    EXPECT_EQ(AppTimeFormatUtils::resolveAxisPattern(QStringLiteral("english_date")), "MMM dd");
    EXPECT_EQ(AppTimeFormatUtils::resolveAxisPattern(std::nullopt), "MM-dd");
}

TEST(AppTimeFormat, FormatTimestampExact)
{
    struct Case
    {
        qint64 ts;
        QString pattern;
        QString zone;
        QString out;
    };
    const Case cases[] = {
        {0, "yyyy-MM-dd HH:mm:ss", "UTC", "1970-01-01 00:00:00"},
        {0, "yyyy-MM-dd HH:mm:ss", "Asia/Shanghai", "1970-01-01 08:00:00"},
        {0, "yyyy-MM-dd HH:mm:ss", " UTC ", "1970-01-01 00:00:00"},
        {0, "yyyy-MM-dd HH:mm:ss", "", "1970-01-01 08:00:00"},
        {0, "yyyy-MM-dd HH:mm:ss", "Mars/Olympus", "1970-01-01 08:00:00"},
        {0, "MMM dd, yyyy", "UTC", "Jan 01, 1970"},
        {0, "hh:mm a", "UTC", "12:00 AM"},
        {13 * 3600 * 1000LL, "hh a", "UTC", "01 PM"},
        {0, "ZZ ZZZ", "UTC", "+00:00 UTC"},
        {0, "ZZ", "Asia/Shanghai", "+08:00"},
        {1'700'000'000'000LL, "ZZ", "America/St_Johns", "-03:30"},
        // Replacement output is not scanned again: "Mar" and "May" stay as they are.
        {5'097'600'000LL, "MMM", "UTC", "Mar"},
        {10'540'800'000LL, "MMM yyyy", "UTC", "May 1970"},
        {0, "'x' yyyy", "UTC", "'x' 1970"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppTimeFormatUtils::formatTimestampExact(c.ts, c.pattern, c.zone), c.out)
            << c.pattern.toStdString() << " " << c.zone.toStdString();
}

TEST(AppTimeFormat, OutOfRangeGivesEmptyText)
{
    EXPECT_EQ(AppTimeFormatUtils::formatTimestampExact(8'640'000'000'000'001LL, "yyyy", "UTC"), "");
    EXPECT_EQ(AppTimeFormatUtils::formatTimestampExact(-8'640'000'000'000'001LL, "yyyy", "UTC"), "");
    EXPECT_EQ(AppTimeFormatUtils::formatTimestampExact(INT64_MAX, "yyyy", "Asia/Shanghai"), "");
}

TEST(AppTimeFormat, ContainsTimeToken)
{
    EXPECT_TRUE(AppTimeFormatUtils::containsTimeToken("yyyy HH"));
    EXPECT_FALSE(AppTimeFormatUtils::containsTimeToken("yyyy-MM-dd"));
    EXPECT_FALSE(AppTimeFormatUtils::containsTimeToken("yyyy 'hms'"));
    EXPECT_TRUE(AppTimeFormatUtils::containsTimeToken("yyyy 'x' ss"));
}

TEST(AppTimeFormat, ChartLabels)
{
    const qint64 ts = 90'061'000;  // 1970-01-02 01:01:01 UTC
    EXPECT_EQ(AppTimeFormatUtils::formatChartCrosshairTimestamp(60'000, "yyyy-MM-dd", "UTC", ts), "1970-01-02 01:01");
    EXPECT_EQ(AppTimeFormatUtils::formatChartCrosshairTimestamp(30'000, "yyyy-MM-dd", "UTC", ts),
              "1970-01-02 01:01:01");
    EXPECT_EQ(AppTimeFormatUtils::formatChartCrosshairTimestamp(86'400'000, "yyyy-MM-dd", "UTC", ts), "1970-01-02");
    EXPECT_EQ(AppTimeFormatUtils::formatChartCrosshairTimestamp(60'000, "yyyy-MM-dd HH:mm:ss", "UTC", ts),
              "1970-01-02 01:01:01");
    EXPECT_EQ(AppTimeFormatUtils::formatChartAxisTimestamp(true, false, "MM-dd", "UTC", ts), "01:01");
    EXPECT_EQ(AppTimeFormatUtils::formatChartAxisTimestamp(true, true, "MM-dd", "UTC", ts), "01-02");
    EXPECT_EQ(AppTimeFormatUtils::formatChartAxisTimestamp(false, false, "MM-dd", "UTC", ts), "01-02");
}

TEST(AppTimeZone, NormalizeAndResolve)
{
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(std::nullopt), "Asia/Shanghai");
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QString()), "Asia/Shanghai");
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QStringLiteral("Nowhere/City")), "Asia/Shanghai");
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QStringLiteral("  UTC ")), "UTC");
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QStringLiteral("Europe/Berlin")), "Europe/Berlin");
    EXPECT_EQ(AppTimeZoneUtils::resolveTimeZone(QStringLiteral(" UTC ")), QixChartTimeZone::utc());
    EXPECT_EQ(AppTimeZoneUtils::resolveTimeZone(QString()).id, "Asia/Shanghai");
    EXPECT_EQ(AppTimeZoneUtils::resolveTimeZone(QStringLiteral("x")).id, "Asia/Shanghai");
    EXPECT_EQ(AppTimeZoneUtils::resolveTimeZone(QStringLiteral("Europe/Berlin")).kind, QixChartTimeZone::Kind::iana);
}

TEST(AppTimeZone, LabelHelpers)
{
    struct Offset
    {
        int seconds;
        QString out;
    };
    const Offset offsets[] = {{8 * 3600, "+8"},         {5 * 3600 + 1800, "+5:30"}, {-(3 * 3600 + 1800), "-3:30"},
                              {0, "+0"},                {5 * 3600 + 45 * 60, "+5:45"}, {-(9 * 3600 + 1800), "-9:30"}};
    for (const auto& o : offsets)
        EXPECT_EQ(AppTimeZoneUtils::formatUtcOffset(o.seconds), o.out);
    EXPECT_EQ(AppTimeZoneUtils::humanizeTimeZoneId("America/New_York"), "America / New York");
    EXPECT_EQ(AppTimeZoneUtils::humanizeTimeZoneId("America/Argentina/Buenos_Aires"),
              "America / Argentina / Buenos Aires");
    EXPECT_EQ(AppTimeZoneUtils::humanizeTimeZoneId("Etc/GMT+5"), "Etc / Gmt+5");
    EXPECT_EQ(AppTimeZoneUtils::formatTimeZoneLabel({QixChartTimeZone::Kind::iana, "Asia/Kolkata"}, "Asia/Kolkata", 0),
              "(UTC+5:30) Asia / Kolkata");
}

// The label is the same text in every language: the offset and the humanised id.
TEST(AppTimeZone, LabelsAreTheSameInEveryLanguage)
{
    Translation::ensureRegistered();
    const auto restore = TranslationHost::current().locale();
    for (const char* locale : {"en_US", "zh_CN", "zh_TW", "ko_KR", "pt_PT", "vi_VN"}) {
        const QStringList parts = QString::fromLatin1(locale).split(u'_');
        TranslationHost::current().setLocale(AppLocale{parts[0], parts[1]});
        EXPECT_EQ(AppTimeZoneUtils::timeZoneLabel(QStringLiteral("Asia/Shanghai"), 0),
                  QStringLiteral("(UTC+8) Asia / Shanghai")) << locale;
        EXPECT_EQ(AppTimeZoneUtils::timeZoneLabel(QStringLiteral("UTC"), 0), QStringLiteral("(UTC+0) UTC"));
        EXPECT_EQ(AppTimeZoneUtils::timeZoneLabel(QStringLiteral("Mars/Olympus"), 0), QStringLiteral("Mars/Olympus"));
    }
    TranslationHost::current().setLocale(restore);
}

TEST(AppTimeZone, SupportedOptionsOrder)
{
    const auto& options = AppTimeZoneUtils::supportedOptions();
    ASSERT_GT(options.size(), 10u);
    EXPECT_EQ(options.front().id, "UTC");
    EXPECT_EQ(options.front().label, "(UTC+0) UTC");
    std::set<QString> ids;
    int utcCount = 0;
    for (const auto& o : options) {
        utcCount += o.id == QLatin1String("UTC");
        ids.insert(o.id);
    }
    EXPECT_EQ(utcCount, 1);
    EXPECT_EQ(ids.size(), options.size());
    // Only zones of the time-zone database, none of the toolkit's fixed-offset ids.
    EXPECT_TRUE(ids.count(QStringLiteral("Europe/Paris")));
    for (const QString& id : ids)
        EXPECT_FALSE(id.startsWith(QLatin1String("UTC+")) || id.startsWith(QLatin1String("UTC-"))) << id.toStdString();
    const qint64 now = Clock::instance().epochMs();
    for (std::size_t i = 2; i < options.size(); ++i) {
        const int a = TimeZoneSupport::instant(now, options[i - 1].timeZone)->offsetSeconds / 60;
        const int b = TimeZoneSupport::instant(now, options[i].timeZone)->offsetSeconds / 60;
        ASSERT_LE(a, b) << options[i].id.toStdString();
        if (a == b) {
            ASSERT_LT(options[i - 1].label, options[i].label);
        }
    }
}

TEST(GeneralUtilsTimestamp, Inputs)
{
    GeneralUtils::setHooks({});
    struct Case
    {
        Json value;
        QString out;
    };
    const Case cases[] = {
        {Json(), ""},
        {Json(0), ""},
        {Json(-5), ""},
        {Json("abc"), ""},
        {JsonArray(), ""},
        {Json(1'700'000'000), "2023-11-15 06:13:20"},      // 10 digits: seconds
        {Json(1'700'000'000'000LL), "2023-11-15 06:13:20"},  // milliseconds
        {Json(123'456'789), "1970-01-02 18:17:36"},        // 9 digits: milliseconds
        {Json(" 1700000000 "), "2023-11-15 06:13:20"},
        {Json(1'700'000'000'999.9), "2023-11-15 06:13:20"},
        {Json(std::numeric_limits<double>::infinity()), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralUtils::formatTimestamp(c.value), c.out) << c.value;
}

TEST(GeneralUtilsTimestamp, ReadsSettingsWhenPresent)
{
    GeneralUtils::setHooks({.timeZoneId = [] { return QStringLiteral("UTC"); },
                            .timeFormatId = [] { return QStringLiteral("english_date"); }});
    EXPECT_EQ(GeneralUtils::formatTimestamp(Json(1'700'000'000)), "Nov 14, 2023 22:13:20");
    EXPECT_EQ(GeneralUtils::formatTimestamp(Json(1'700'000'000), "HH:mm"), "22:13");
    GeneralUtils::setHooks({});
}

} // namespace
