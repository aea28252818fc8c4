/*
 * Checks the rules by which settings are normalised, changed, announced and stored. Plain tests
 * run the static locale, time zone and time format functions through tables of inputs, while
 * fixture tests start a service, update it and look at its values, its signals and the file.
 * Several of them delete config.toml after the start, so that its presence afterwards shows
 * whether an update wrote anything.
 */
#include <QEvent>
#include <QSignalSpy>

#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "config_fixture.h"

using namespace morvi;
using namespace morvi::test;

TEST(ConfigLocale, NormalizeAppLocaleId)
{
    // Case does not matter, nor does a dash in place of an underscore. Chinese becomes zh_TW with
    // the script Hant or the region TW, HK or MO, and zh_CN otherwise; "zh_HK_x" has an extra
    // part, misses the region match and ends as zh_CN. A language without a translation, such as
    // "fr", becomes en_US, and blank text becomes "system".
    const std::pair<const char*, const char*> cases[] = {
        {"zh-Hant-CN", "zh_TW"}, {"ZH_HK", "zh_TW"}, {"zh_mo", "zh_TW"}, {"zh-TW", "zh_TW"},
        {"zh", "zh_CN"},         {"zh-SG", "zh_CN"}, {"zh_hans", "zh_CN"}, {"zh_HK_x", "zh_CN"},
        {"en-GB", "en_US"},      {"pt-BR", "pt_PT"}, {"vi", "vi_VN"},    {"ko-KR", "ko_KR"},
        {"fr", "en_US"},         {"   ", "system"},  {"", "system"},     {" System ", "system"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(ConfigService::normalizeAppLocaleId(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    // A null QString is not the same as the empty one in the table, so it is tried separately.
    EXPECT_EQ(ConfigService::normalizeAppLocaleId(QString()), QStringLiteral("system"));
}

TEST(ConfigLocale, ResolveConfiguredAndDeviceLocales)
{
    EXPECT_EQ(ConfigService::resolveConfiguredLocale(QStringLiteral("zh_TW")).id(), QStringLiteral("zh_TW"));
    EXPECT_EQ(ConfigService::resolveConfiguredLocale(QStringLiteral("ko")).id(), QStringLiteral("ko_KR"));
    EXPECT_EQ(ConfigService::resolveConfiguredLocale(QStringLiteral("de")).id(), QStringLiteral("en_US"));
    // The result depends on the machine running the test, so it is compared with the device lookup
    // and not with a fixed id.
    EXPECT_EQ(ConfigService::resolveConfiguredLocale(QStringLiteral("system")),
              ConfigService::resolveSystemLocale(QLocale::system()));

    struct Device { const char* language; const char* script; const char* region; const char* expected; };
    // A given script outranks the region: zh with hans and tw is zh_CN, and zh with hant and cn is
    // zh_TW. The region decides only where the script is empty, as in zh with hk.
    const Device codes[] = {
        {"zh", "hant", "cn", "zh_TW"}, {"zh", "", "hk", "zh_TW"}, {"zh", "", "sg", "zh_CN"},
        {"zh", "hans", "tw", "zh_CN"}, {"zh", "", "mo", "zh_TW"}, {"pt", "", "br", "pt_PT"},
        {"fr", "", "fr", "en_US"},     {"en", "", "gb", "en_US"}, {"vi", "", "", "vi_VN"},
    };
    for (const Device& d : codes) {
        EXPECT_EQ(ConfigService::resolveSystemLocaleCodes(QString::fromLatin1(d.language), QString::fromLatin1(d.script),
                                                          QString::fromLatin1(d.region))
                      .id(),
                  QString::fromLatin1(d.expected))
            << d.language << "-" << d.script << "-" << d.region;
    }
    // Through QLocale, which fills in scripts and replaces deprecated codes.
    EXPECT_EQ(ConfigService::resolveSystemLocale(QLocale(QStringLiteral("zh_HK"))).id(), QStringLiteral("zh_TW"));
    EXPECT_EQ(ConfigService::resolveSystemLocale(QLocale(QStringLiteral("zh_SG"))).id(), QStringLiteral("zh_CN"));
    EXPECT_EQ(ConfigService::resolveSystemLocale(QLocale(QStringLiteral("pt_BR"))).id(), QStringLiteral("pt_PT"));
    EXPECT_EQ(ConfigService::resolveSystemLocale(QLocale(QStringLiteral("fr_FR"))).id(), QStringLiteral("en_US"));
}

TEST_F(ConfigFixture, LanguageChangeRebuildsOnlyWhenTheLocaleDiffers)
{
    // Starting from an existing file applies en_US as the current locale. Without that, even the
    // first update below would count as a change.
    auto service = startWith("[general]\napp_locale = \"en_US\"\n");
    QSignalSpy rebuilds(service.get(), &ConfigService::uiLocaleChanged);
    int chartChanges = 0;
    QObject ctx;
    service->chartSettings().listen(&ctx, [&](const AppChartSettings&) { ++chartChanges; });

    // Same locale: no rebuild, but the chart settings are renewed and the file rewritten.
    ASSERT_TRUE(QFile::remove(configPath()));
    await(service->updateAppLocaleId(QStringLiteral("en-US")));
    EXPECT_EQ(rebuilds.count(), 0);
    EXPECT_EQ(chartChanges, 1);
    EXPECT_TRUE(QFileInfo::exists(configPath()));

    await(service->updateAppLocaleId(QStringLiteral("zh-Hant")));
    EXPECT_EQ(rebuilds.count(), 1);
    EXPECT_EQ(service->appLocaleId().value(), QStringLiteral("zh_TW"));
    EXPECT_EQ(TranslationHost::current().locale()->id(), QStringLiteral("zh_TW"));
    EXPECT_EQ(parsedFile(configPath()).at("general").at("app_locale"), "zh_TW");
}

TEST_F(ConfigFixture, LanguageChangeWithNoLocaleSetRebuilds)
{
    auto service = startService();  // first start: no locale applied
    ASSERT_FALSE(TranslationHost::current().locale().has_value());
    QSignalSpy rebuilds(service.get(), &ConfigService::uiLocaleChanged);
    // The comparison is made with the locale in use, not with the device language. None is in use
    // here, so en_US counts as different on every machine.
    await(service->updateAppLocaleId(QStringLiteral("en_US")));
    EXPECT_EQ(rebuilds.count(), 1);
}

TEST_F(ConfigFixture, QuickTradeAmounts)
{
    auto service = startService();
    // Unchanged values write nothing.
    ASSERT_TRUE(QFile::remove(configPath()));
    // These are the default amounts, so nothing differs from the state after the start and the
    // deleted file must not come back.
    await(service->updateQuickTradeDefaultAmounts({.futures = 300.0, .spot = 0.15}));
    EXPECT_FALSE(QFileInfo::exists(configPath()));

    // Infinity is greater than 0, and every ordering comparison with NaN is false, so a plain test
    // for "not above 0" would let both through. They must be refused with the same message as 0
    // and -1.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        try {
            // The futures amount is valid and only the spot amount is bad. The pair is taken as a
            // whole or not at all: futures must still be 300 after the loop, not 10.
            await(service->updateQuickTradeDefaultAmounts({.futures = 10.0, .spot = bad}));
            // Reached only when no exception was thrown; without it the loop would pass silently
            // for an accepted value.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Quick trade default amount must be greater than 0.");
        }
    }
    EXPECT_DOUBLE_EQ(service->futuresQuickTradeDefaultAmount().value(), 300.0);
    EXPECT_DOUBLE_EQ(service->spotQuickTradeDefaultAmount().value(), 0.15);

    await(service->updateQuickTradeDefaultAmounts({.futures = 80.0, .spot = 2.0}));
    EXPECT_EQ(parsedFile(configPath()).at("trading").at("futures_quick_trade_default_amount"), 80.0);
    // Blanks around the name are ignored. Other names, the empty one included, give the spot
    // amount, as the loop below shows with "swap".
    EXPECT_DOUBLE_EQ(service->resolveQuickTradeDefaultAmount(QStringLiteral("  futures ")), 80.0);
    for (const char* other : {"Spot", "", "swap"})
        EXPECT_DOUBLE_EQ(service->resolveQuickTradeDefaultAmount(QString::fromLatin1(other)), 2.0) << other;
}

TEST_F(ConfigFixture, AutoTradingWritesOnlyOnChange)
{
    auto service = startService();
    ASSERT_TRUE(QFile::remove(configPath()));
    // Automatic trading is on by default, so this call changes nothing and writes nothing; the
    // next one does both.
    await(service->updateAutoTradingEnabled(true));
    EXPECT_FALSE(QFileInfo::exists(configPath()));
    await(service->updateAutoTradingEnabled(false));
    EXPECT_EQ(parsedFile(configPath()).at("trading").at("auto_trading_enabled"), false);
}

TEST_F(ConfigFixture, TimeZoneAndFormatUpdatesNormaliseAndRenewChartSettings)
{
    auto service = startService();
    int chartChanges = 0;
    QObject ctx;
    service->chartSettings().listen(&ctx, [&](const AppChartSettings&) { ++chartChanges; });
    await(service->updateTimeZoneId(QStringLiteral(" America/New_York ")));
    EXPECT_EQ(service->timeZoneId().value(), QStringLiteral("America/New_York"));
    // An unknown zone does not keep the previous choice: New York is replaced by the default
    // Asia/Shanghai. The unknown time format below falls back in the same way.
    await(service->updateTimeZoneId(QStringLiteral("Nowhere/City")));
    EXPECT_EQ(service->timeZoneId().value(), QStringLiteral("Asia/Shanghai"));
    await(service->updateTimeFormatId(QStringLiteral("nope")));
    EXPECT_EQ(service->timeFormatId().value(), QStringLiteral("yyyy_mm_dd"));
    // One notification for each of the three updates, although none of them touches a chart
    // setting itself.
    EXPECT_EQ(chartChanges, 3);
}

TEST_F(ConfigFixture, ActiveExchangeFollowsTheAccount)
{
    auto service = startService();
    EXPECT_EQ(service->resolveActiveExchangePlatform(), QStringLiteral("Binance"));  // no account service

    std::optional<QString> platform;
    // The source refers to the local variable and is asked at each call, so assigning a new
    // platform is enough to change the next answer.
    service->setAccountPlatformSource([&] { return platform; });
    // Names are trimmed but compared with their exact case: " HTX " is found, while "okx" is
    // unknown and gives Binance, just like a blank or absent platform.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {QStringLiteral("OKX"), "OKX"},      {QStringLiteral(" HTX "), "HTX"},     {QStringLiteral("okx"), "Binance"},
        {QStringLiteral("  "), "Binance"},   {std::nullopt, "Binance"},            {QStringLiteral("ByBit"), "ByBit"},
    };
    for (const auto& [given, expected] : cases) {
        platform = given;
        EXPECT_EQ(service->resolveActiveExchangePlatform(), QString::fromLatin1(expected));
    }

    platform = QStringLiteral("Bitget");
    ASSERT_TRUE(QFile::remove(configPath()));
    QSignalSpy changed(service->defaultDataSource().notifier(), &RxNotifier::changed);
    await(service->syncExchangePlatformWithAccount());
    // The second sync finds Bitget already set, so the spy still counts a single change.
    await(service->syncExchangePlatformWithAccount());
    EXPECT_EQ(service->defaultDataSource().value(), QStringLiteral("Bitget"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(configPath()));  // not stored by the sync
}

TEST_F(ConfigFixture, ChartSettingsRoundTripAndAlwaysNotify)
{
    auto service = startService();
    // Starts from the current settings, so fields not set below keep their values and take part in
    // the comparisons too.
    AppChartSettings s = service->chartSettings().value();
    s.chartStyle = ChartStyle::kagi;
    s.pointerMode = ChartPointerMode::mouse;
    s.showTradeLines = true;
    s.priceAxisAlignment = PriceAxisAlignment::left;
    s.pricePrecision = 6;
    s.baseColor = QColor::fromRgba(0x80abcdef);
    s.chartBackgroundImagePath = QStringLiteral("/tmp/bg.png");
    s.chartBackgroundImageOpacity = 0.75;
    s.chartBackgroundImageMode = ChartBackgroundImageMode::original;
    s.chartBackgroundImagePosition = ChartBackgroundImagePosition::topCenter;
    // Each byte of this colour has a leading zero, so a text form that dropped the padding would
    // not survive the round trip.
    s.limitOrderTradeLineColor = QColor::fromRgba(0x01020304);

    EXPECT_EQ(AppChartSettings::fromTomlMap(s.toTomlMap()), s);
    // The text form puts alpha first and uses capitals: 0x80abcdef has alpha 80 and the colour
    // ABCDEF.
    EXPECT_EQ(s.toTomlMap().at("base_color"), "#80ABCDEF");

    int notified = 0;
    QObject ctx;
    service->chartSettings().listen(&ctx, [&](const AppChartSettings&) { ++notified; });
    await(service->updateChartSettings(s));
    // Unlike the amounts and the trading switch, chart settings notify even when nothing differs,
    // hence two calls and two notifications.
    await(service->updateChartSettings(service->chartSettings().value()));  // equal copy
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(service->defaultShowOhlc());

    auto again = startService();
    // The second service has only the file to go by, so equality here covers writing and reading
    // every field on disk, not just the map conversion above.
    EXPECT_EQ(again->chartSettings().value(), s);
}

TEST_F(ConfigFixture, ImportChartBackgroundImage)
{
    auto service = startService();
    const QString folder = QDir(programDir).filePath(QStringLiteral("chart_background"));
    // The copy keeps only the part after the last dot, in lower case: "my.back.ground.WebP" gives
    // .webp. A name without a dot, such as README, gets .png.
    const struct { const char* source; const char* suffix; } cases[] = {
        {"Photo.JPG", ".jpg"}, {"README", ".png"}, {"my.back.ground.WebP", ".webp"}};
    for (const auto& c : cases) {
        const QString source = QDir(currentDir).filePath(QString::fromLatin1(c.source));
        writeFile(source, QByteArray("image ") + c.source);
        // The blanks in front must be trimmed, or the path would not lead to the source file.
        const QString copy = await(service->importChartBackgroundImage(QStringLiteral("  ") + source));
        EXPECT_EQ(copy, QDir::toNativeSeparators(folder) + QDir::separator()
                            + QStringLiteral("background_%1%2").arg(clock.epochMs()).arg(QString::fromLatin1(c.suffix)));
        EXPECT_EQ(readFile(copy), QByteArray("image ") + c.source);
        EXPECT_TRUE(QFileInfo::exists(source));
        // The name of a copy holds only the time and the suffix. Moving the clock by one
        // millisecond gives each copy its own number, from 1718000000000 to 1718000000002.
        clock.advance(1);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
    // An import only copies the picture and returns its path. It takes a separate
    // updateChartSettings() call with that path to put it in the settings.
    EXPECT_TRUE(service->chartSettings().value().chartBackgroundImagePath.isEmpty());

    // A blank path is a wrong argument, while a path to a missing file is a ConfigFileError that
    // also carries the path, so callers can tell the two apart.
    EXPECT_THROW(await(service->importChartBackgroundImage(QStringLiteral("   "))), std::invalid_argument);
    try {
        await(service->importChartBackgroundImage(QDir(currentDir).filePath(QStringLiteral("missing.png"))));
        ADD_FAILURE() << "missing file imported";
    } catch (const ConfigFileError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Chart background image not found")));
        EXPECT_TRUE(e.path().endsWith(QStringLiteral("missing.png")));
    }
}

TEST(ConfigNormalisers, TimeZoneAndTimeFormat)
{
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QStringLiteral(" Asia/Tokyo ")), QStringLiteral("Asia/Tokyo"));
    // Unlike locale ids, zone ids must match in case: "utc" is not "UTC" and falls back to
    // Asia/Shanghai. Time format ids follow the same rule, so "DD_MM_YYYY" gives the default
    // yyyy_mm_dd.
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QStringLiteral("utc")), QStringLiteral("Asia/Shanghai"));
    EXPECT_EQ(AppTimeZoneUtils::normalizeTimeZoneId(QString()), QStringLiteral("Asia/Shanghai"));
    EXPECT_EQ(AppTimeFormatUtils::normalizeTimeFormatId(QStringLiteral("dd_mm_yyyy ")), QStringLiteral("dd_mm_yyyy"));
    EXPECT_EQ(AppTimeFormatUtils::normalizeTimeFormatId(QStringLiteral("DD_MM_YYYY")), QStringLiteral("yyyy_mm_dd"));
}
