// The trade-mount window's rules without a screen: symbol and interval forms, which stored mount is "the one on this
// target", the chart badge's pick, the leverage limits, and the texts of parameter values.
#include <gtest/gtest.h>

#include "common/i18n/translation.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_page.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_shape_glyphs.h"

namespace morvi::test {
namespace {

using namespace trade_mount;

// Feeds small hand-made inputs to the trade-mount window's rule functions and compares their plain
// results, with no window shown. Mounts are built in memory by one helper, so the matching and
// badge tests differ only in account, symbol, market, status and time. The later tests cover
// leverage limits, parameter and risk texts, the first tab and the marker glyphs. The glyph test
// paints into images and compares their pixels, and can also write a picture sheet when an
// environment variable names a folder.
BlueprintTradeMount mount(const QString& id, const QString& accountKey, const QString& symbol, const QString& market,
                          BlueprintTradeMountStatus status = BlueprintTradeMountStatus::stopped, qint64 updated = 1)
{
    BlueprintTradeMount::Fields f;
    f.id = id;
    f.accountKey = accountKey;
    // The platform is the part before the first colon: "Binance:id:1" gives "Binance", and an
    // empty key gives an empty platform.
    f.accountPlatform = accountKey.section(u':', 0, 0);
    f.symbol = symbol;
    f.marketType = resolveBlueprintTradeMountMarketType(Json(market.toStdString()));
    f.status = status;
    f.updatedAtMs = updated;
    return BlueprintTradeMount(std::move(f));
}

TEST(TradeMountRules, SymbolsAndIntervalsCompareInOneForm)
{
    // Spaces, case and separators must not matter, because the same symbol may be written
    // "eth-usdt" in one place and "ETHUSDT" in another.
    EXPECT_EQ(normalizeMountSymbol(QStringLiteral(" eth-usdt ")), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(normalizeMountSymbol(QStringLiteral("BTC/USDT_PERP")), QStringLiteral("BTCUSDTPERP"));
    EXPECT_EQ(normalizeMarketName(QStringLiteral(" SPOT ")), QStringLiteral("spot"));
    // A missing market name reads as futures, so such a value matches futures mounts and not spot
    // ones.
    EXPECT_EQ(normalizeMarketName(QString()), QStringLiteral("futures"));
    EXPECT_TRUE(isSameInterval(QStringLiteral(" 4H "), QStringLiteral("4h")));
    // Case is ignored for "4H" but not here: "1M" is a month and "1m" a minute, so lowering every
    // interval would merge the two.
    EXPECT_FALSE(isSameInterval(QStringLiteral("1M"), QStringLiteral("1m")));
    // Two missing intervals are not a match, which keeps "unknown" from being equal to "unknown".
    EXPECT_FALSE(isSameInterval(QString(), QString()));
    // The interval is taken from the "execution" object and comes back trimmed and lowered, " 4H "
    // as "4h".
    const BlueprintDocument withExecution(QStringLiteral("b"), QStringLiteral("n"), QStringLiteral("1"), 0, {}, {},
                                          JsonObject{{"execution", JsonObject{{"interval", " 4H "}}}});
    EXPECT_EQ(blueprintMountInterval(withExecution), QStringLiteral("4h"));
    // Without an "execution" object the top-level interval is used, and the month keeps its
    // capital letter.
    const BlueprintDocument month(QStringLiteral("b"), QStringLiteral("n"), QStringLiteral("1"), 0, {}, {},
                                  JsonObject{{"interval", "1M"}});
    EXPECT_EQ(blueprintMountInterval(month), QStringLiteral("1M"));
}

TEST(TradeMountRules, OneMountPerAccountSymbolAndMarket)
{
    const QString me = QStringLiteral("Binance:id:1");
    // Each stored mount is compared with one target: account Binance:id:1, futures, BTCUSDT. The
    // rows change one part of the match at a time, so a failure points at the part that broke.
    const struct
    {
        const char* name;
        BlueprintTradeMount stored;
        QString exclude;
        bool found;
    } cases[] = {
        {"same account, symbol written otherwise", mount("a", me, "btc-usdt", "futures"), {}, true},
        {"the other market", mount("a", me, "BTCUSDT", "spot"), {}, false},
        {"another account of the exchange", mount("a", "Binance:id:2", "BTCUSDT", "futures"), {}, false},
        {"another exchange", mount("a", "ByBit:id:1", "BTCUSDT", "futures"), {}, false},
        {"a mount without an account key is on the current account", mount("a", QString(), "BTCUSDT", "futures"), {},
         true},
        {"its own id is skipped", mount("a", me, "BTCUSDT", "futures"), QStringLiteral("a"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findExistingTradeMountForTarget(me, QStringLiteral("futures"), {c.stored}, QStringLiteral("BTCUSDT"),
                                                  c.exclude)
                      .has_value(),
                  c.found);
    }
    // The reverse of the keyless mount above: here the target has no account key while the stored
    // mount has one.
    EXPECT_TRUE(findExistingTradeMountForTarget(QString(), QStringLiteral("futures"),
                                                {mount("a", me, "BTCUSDT", "futures")}, QStringLiteral("BTCUSDT")))
        << "a blank key compares with every account";
}

TEST(TradeMountRules, TheBadgeShowsTheRunningThenTheNewestMount)
{
    const QString me = QStringLiteral("Binance:id:1");
    using S = BlueprintTradeMountStatus;
    // The ids say why a mount should win or lose. The paused mount has time 1 and stopped_new has
    // time 9, so picking by time alone would give the wrong answer.
    const std::vector<BlueprintTradeMount> mounts = {
        mount("stopped_new", me, "BTCUSDT", "futures", S::stopped, 9),
        mount("stopped_old", me, "BTCUSDT", "futures", S::stopped, 3),
        mount("error", me, "BTCUSDT", "futures", S::error, 1),
        mount("paused", me, "BTCUSDT", "futures", S::paused, 1),
        mount("other_account_running", "Binance:id:2", "BTCUSDT", "futures", S::running, 1),
        mount("spot_running", me, "BTCUSDT", "spot", S::running, 1),
    };
    // Market and symbol are written differently from the stored form on purpose. Both running
    // mounts drop out, one by account and one by market; paused then beats the stopped mounts and
    // the error mount, which has the same time.
    EXPECT_EQ(resolveChartMount(mounts, me, QStringLiteral("Futures"), QStringLiteral("BTC-USDT"))->id(), QStringLiteral("paused"));
    EXPECT_EQ(resolveChartMount(mounts, me, QStringLiteral(" spot "), QStringLiteral("BTCUSDT"))->id(),
              QStringLiteral("spot_running"));
    // With equal status the update time decides: 9 beats 3.
    EXPECT_EQ(resolveChartMount({mounts[0], mounts[1]}, me, QStringLiteral("futures"), QStringLiteral("BTCUSDT"))->id(),
              QStringLiteral("stopped_new"));
    // With no current account a mount that has an account key is not shown, unlike the search for
    // an existing mount, where a blank key matches every account.
    EXPECT_FALSE(resolveChartMount(mounts, QString(), QStringLiteral("futures"), QStringLiteral("BTCUSDT")));
    EXPECT_FALSE(resolveChartMount(mounts, me, QStringLiteral("futures"), QStringLiteral("ETHUSDT")));
    // A blank market falls back to futures here as well, so the spot mount is not picked.
    EXPECT_EQ(resolveChartMount(mounts, me, QStringLiteral(""), QStringLiteral("BTCUSDT"))->id(), QStringLiteral("paused"));
    EXPECT_FALSE(resolveChartMount(mounts, QStringLiteral("ByBit:id:1"), QStringLiteral("futures"), QStringLiteral("BTCUSDT")));
    // A mount without an account shows whatever account is current, and with none.
    const std::vector<BlueprintTradeMount> anyAccount = {mount("keyless", QString(), "BTCUSDT", "futures", S::stopped, 1)};
    for (const QString& account : {me, QStringLiteral("ByBit:id:1"), QString()})
        EXPECT_EQ(resolveChartMount(anyAccount, account, QStringLiteral("futures"), QStringLiteral("BTCUSDT"))->id(),
                  QStringLiteral("keyless"))
            << account.toStdString();
}

TEST(TradeMountRules, LeverageIsHeldToTheSymbolsLimit)
{
    // The quote at the end of the symbol gives the first mode to try, and the empty mode comes
    // last as the general fallback. BTCEUR has no known quote, so only the fallback is left.
    EXPECT_EQ(modeCandidates(QStringLiteral("BTCUSDT")), (QStringList{"USDT", ""}));
    EXPECT_EQ(modeCandidates(QStringLiteral("BTCUSD")), (QStringList{"COIN", ""}));
    EXPECT_EQ(modeCandidates(QStringLiteral("BTCEUR")), (QStringList{""}));
    // OKX is listed without a limit, so a lookup that finds the exchange can still find no number.
    const std::vector<Json> catalogue = {Json(JsonObject{{"name", "Binance"}, {"futures_max_lever", 50}}),
                                         Json(JsonObject{{"name", "OKX"}})};
    // Builds a lookup that answers for the USDT mode alone and gives null for other modes, so the
    // limit is found only if that mode is asked for.
    auto row = [](Json value) {
        return [value](const QString&, const QString&, const QString& mode) {
            return mode == u"USDT" ? Json(JsonObject{{"max_lever", value}}) : Json();
        };
    };
    // The rows walk down the order of sources: spot is 1, then the symbol's limit, then the
    // exchange's, then 125. A symbol limit of 0 counts as none and gives Binance's 50, while 200
    // is cut to 125.
    const struct
    {
        const char* name;
        QString market;
        QString platform;
        // May be empty: the last case passes no lookup at all, and the limit must still resolve.
        SymbolRowLookup lookup;
        int max;
    } cases[] = {
        {"spot", "spot", "Binance", row(Json("75")), 1},
        {"the symbol's limit as text", "futures", "Binance", row(Json("75")), 75},
        {"a fraction is floored", "futures", "Binance", row(Json("12.9")), 12},
        {"no symbol limit: the exchange's", "futures", "Binance", row(Json(0)), 50},
        {"above 125 is 125", "futures", "Binance", row(Json(200)), 125},
        {"nothing known: 125", "futures", "OKX", {}, 125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveMaxLeverage(c.market, c.platform, QStringLiteral("BTCUSDT"), c.lookup, catalogue), c.max);
    }
    // Text and number differ: the text "7.5" is not a whole number and falls back to 10, while the
    // number 7.5 on the next line is rounded to 8.
    EXPECT_EQ(normalizeLeverage(Json("7.5"), 50), 10);
    EXPECT_EQ(normalizeLeverage(Json(7.5), 50), 8);
    // Zero is raised to 1, the lowest leverage, and "80" on the next line is lowered to the
    // maximum of 50.
    EXPECT_EQ(normalizeLeverage(Json(0), 50), 1);
    EXPECT_EQ(normalizeLeverage(Json("80"), 50), 50);
    // A missing value is held to the maximum too, so a symbol limited to 5 does not get the usual
    // 10.
    EXPECT_EQ(normalizeLeverage(Json(), 5), 5);
    // Half of the slider on a maximum of 125 is 63, the whole number nearest above 62.5; the two
    // ends give 125 and 1.
    EXPECT_EQ(leverageFromSliderPercent(50, 125), 63);
    EXPECT_EQ(leverageFromSliderPercent(100, 125), 125);
    EXPECT_EQ(leverageFromSliderPercent(0, 125), 1);
    EXPECT_EQ(leverageFromSliderPercent(70, 1), 1);
    // A maximum of 1 leaves no range to slide over, so the position is 0 even for a leverage of
    // 10.
    EXPECT_EQ(sliderPercentForLeverage(10, 1), 0);
}

TEST(TradeMountRules, ParameterValuesAndRiskTexts)
{
    EXPECT_EQ(trimTrailingZeros(QStringLiteral("1.500")), QStringLiteral("1.5"));
    EXPECT_EQ(trimTrailingZeros(QStringLiteral("2.000")), QStringLiteral("2"));
    // Zeros are dropped only after a decimal point; "100" must not become "1".
    EXPECT_EQ(trimTrailingZeros(QStringLiteral("100")), QStringLiteral("100"));
    // In exponent form the text stays as it is, since cutting zeros there could change the number.
    EXPECT_EQ(trimTrailingZeros(QStringLiteral("1.0e-7")), QStringLiteral("1.0e-7"));
    BlueprintParamSchema number;
    number.type = BlueprintParamType::number;
    EXPECT_EQ(formatParamDisplayText(number, Json(2.5)), QStringLiteral("2.5"));
    EXPECT_EQ(formatParamDisplayText(number, Json(3.0)), QStringLiteral("3"));
    // A missing value shows as empty text rather than as 0.
    EXPECT_EQ(formatParamDisplayText(number, Json()), QString());
    BlueprintParamSchema color;
    color.type = BlueprintParamType::text;
    // The parameter's type is plain text in both checks, so it is the key that makes it a colour.
    color.key = QStringLiteral("lineColor");
    EXPECT_TRUE(isColorParam(color));
    color.key = QStringLiteral("name");
    EXPECT_FALSE(isColorParam(color));
    // Text that is no colour falls back to the accent colour instead of failing.
    EXPECT_EQ(resolveColorParamValue(color, Json("nope")).rgba(), kAccent);
    EXPECT_EQ(formatColorValue(QColor::fromRgba(0xFFFFFFFF)), QStringLiteral("#FFFFFFFF"));
    // Fully transparent is a valid colour and must not be mistaken for a missing one and replaced
    // by the accent.
    EXPECT_EQ(resolveColorParamValue(color, Json("#00000000")).alpha(), 0);
    // "0X" and then "#" are dropped; six digits are opaque; only hexadecimal digits read.
    const struct
    {
        const char* text;
        std::optional<QRgb> want;
    } colours[] = {{"0X#FF0000", 0xFFFF0000}, {" #80ff0000 ", 0x80FF0000}, {"0xFF00FF00", 0xFF00FF00},
                   {"+FFFFFFF", std::nullopt}, {"#FF00", std::nullopt}, {"#GG000000", std::nullopt}};
    for (const auto& c : colours) {
        // Eight digits are read with alpha first, so "#80ff0000" is half-transparent red.
        // "+FFFFFFF" also has eight characters and checks that a sign is not taken for a digit.
        const auto got = parseColorText(Json(c.text));
        EXPECT_EQ(got ? std::optional(got->rgba()) : std::nullopt, c.want) << c.text;
    }
    // A blank risk field reads as 0, which differs from text that cannot be read and gives no
    // value.
    EXPECT_EQ(parseRiskDouble(QStringLiteral(" ")), std::optional<double>(0));
    EXPECT_EQ(parseRiskDouble(QStringLiteral("12.5")), std::optional<double>(12.5));
    EXPECT_EQ(parseRiskDouble(QStringLiteral("-1")), std::optional<double>(-1));
    EXPECT_EQ(parseRiskInt(QStringLiteral("-2")), std::optional<int>(-2));
    // "inf" and "nan" are words a number parser may accept, and "1e999" is too large for a double;
    // none of them may become a limit.
    for (const char* bad : {"abc", "inf", "nan", "1e999"})
        EXPECT_FALSE(parseRiskDouble(QString::fromLatin1(bad))) << bad;
    // A fraction is refused for a whole number, not cut to 2.
    EXPECT_FALSE(parseRiskInt(QStringLiteral("2.5")));
    EXPECT_EQ(parseRiskInt(QStringLiteral("3")), std::optional<int>(3));
}

TEST(TradeMountRules, TypedValuesAreRefusedWithTheirFieldsLimit)
{
    // The reasons are compared as English sentences, so the translations and the locale must be
    // set before the first one is built.
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    BlueprintParamSchema period;
    // Limits sit just beside the tested values: with 2 to 500, "1" and "501" are refused and "500"
    // is still accepted. The ratio has no limits, so only its form is checked.
    period.type = BlueprintParamType::integer;
    period.min = Json(2);
    period.max = Json(500);
    BlueprintParamSchema ratio;
    ratio.type = BlueprintParamType::number;
    BlueprintParamSchema text;
    text.type = BlueprintParamType::text;
    const struct
    {
        const BlueprintParamSchema* param;
        const char* raw;
        const char* reason;
    } cases[] = {
        {&period, "abc", "P must be a whole number"},
        {&period, "2.5", "P must be a whole number"},
        {&period, "1", "P must be at least 2"},
        {&period, "501", "P must be at most 500"},
        {&period, "500", ""},
        {&ratio, "abc", "P must be a number"},
        {&ratio, "0.25", ""},
        {&text, "abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // An empty reason means the value is accepted. The last argument is the label that opens
        // the message.
        EXPECT_EQ(parameterRefusal(*c.param, QString::fromLatin1(c.raw), QStringLiteral("P")), QString::fromLatin1(c.reason));
    }
}

TEST(TradeMountRules, TheWindowsFirstTabReadsLeniently)
{
    // Numeric text is read as a number, other text gives the first tab, and numbers out of range
    // are held to 0 and 3, so 9 opens the last tab.
    EXPECT_EQ(BlueprintTradeMountStandalonePage::parseTabIndex(QVariant(QStringLiteral("2"))), 2);
    EXPECT_EQ(BlueprintTradeMountStandalonePage::parseTabIndex(QVariant(QStringLiteral("x"))), 0);
    EXPECT_EQ(BlueprintTradeMountStandalonePage::parseTabIndex(QVariant(9)), 3);
    EXPECT_EQ(BlueprintTradeMountStandalonePage::parseTabIndex(QVariant(-1)), 0);
    EXPECT_EQ(BlueprintTradeMountStandalonePage::parseTabIndex(QVariant()), 0);
}

// Every marker shape of the strategies has a glyph of its own; other names, other letter cases and other keys none.
TEST(TradeMountRules, ShapeOptionsOfAShapeParameterShowTheirGlyph)
{
    // The sheet further down has 13 columns and 2 rows, which is exactly room for these 26 names;
    // a longer list needs a larger sheet.
    const QStringList names{
        "close_sharp", "add_sharp", "flag_sharp", "arrow_drop_down_sharp", "arrow_drop_up_sharp", "arrow_left_sharp",
        "arrow_right_sharp", "circle_sharp", "square_sharp", "favorite_sharp", "grade_sharp",
        "thumb_up_off_alt_sharp", "label_sharp", "alarm_sharp", "south_sharp", "north_sharp",
        "notifications_active_sharp", "sentiment_very_satisfied_sharp", "workspace_premium_sharp",
        "sentiment_dissatisfied_sharp", "chat_bubble_sharp", "place_sharp", "upload_sharp", "download_sharp",
        "vertical_align_bottom_sharp", "vertical_align_top_sharp"};
    QSet<QByteArray> pictures;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(resolveShapeGlyph(name));
        // Spaces around the name are ignored and must lead to the same glyph.
        EXPECT_EQ(resolveShapeGlyph(u' ' + name + u' '), resolveShapeGlyph(name));
        QImage image(24, 24, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. Without the fill, the count and the byte comparison
        // below would depend on leftover memory.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ASSERT_TRUE(paintShapeGlyph(painter, QRectF(0, 0, 24, 24), name, Qt::white));
        // Painting is finished before the pixels are read.
        painter.end();
        // Counts pixels more than half opaque. More than 12 means something visible was drawn, and
        // fewer than 576 means it is not just a filled square of the whole cell.
        int lit = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                lit += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(lit, 12);
        EXPECT_LT(lit, 24 * 24);
        // The byte array copies the pixels, so the set does not point into the image, which is
        // gone after this pass.
        pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    // Identical pictures collapse into one set entry, so two names sharing a glyph would make the
    // set smaller than the list.
    EXPECT_EQ(pictures.size(), names.size());
    // Writes a sheet for viewing by eye only when the variable is set; a normal run leaves no
    // files. Each 32-pixel glyph sits in a 40-pixel cell with a margin of 4, so index 14 is drawn
    // at x 44, y 44.
    if (const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT"); !out.isEmpty()) {
        QImage sheet(13 * 40, 2 * 40, QImage::Format_ARGB32);
        sheet.fill(QColor(0x26, 0x26, 0x26));
        QPainter p(&sheet);
        for (int i = 0; i < names.size(); ++i)
            paintShapeGlyph(p, QRectF((i % 13) * 40 + 4, (i / 13) * 40 + 4, 32, 32), names[i], Qt::white);
        p.end();
        // The folder is made first because saving an image does not create it.
        QDir().mkpath(out + QStringLiteral("/blueprint_trade_mount"));
        sheet.save(out + QStringLiteral("/blueprint_trade_mount/shape_glyphs.png"));
    }

    QImage image(24, 24, QImage::Format_ARGB32);
    QPainter painter(&image);
    // These names are near misses: no suffix, a capital letter, similar names without a glyph, and
    // the empty name. Painting must report false for them instead of drawing a substitute.
    for (const QString name : {"circle", "Circle_sharp", "upgrade_sharp", "straight_sharp", ""}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(resolveShapeGlyph(name));
        EXPECT_FALSE(paintShapeGlyph(painter, QRectF(0, 0, 24, 24), name, Qt::white));
    }
    painter.end();

    BlueprintParamSchema shape;
    // The key is compared without regard to spaces and case, so " Shape " still counts as the
    // shape parameter.
    shape.key = " Shape ";
    shape.type = BlueprintParamType::select;
    // A copy that differs only in its key, so the refusal below can come from nothing but the key.
    BlueprintParamSchema style = shape;
    style.key = "style";
    // The widget is made without a parent, so the test takes ownership and deletes it.
    std::unique_ptr<QWidget> preview(buildShapeGlyphPreview(shape, "flag_sharp"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->objectName(), "mount_shape_glyph");
    EXPECT_EQ(std::unique_ptr<QWidget>(buildShapeGlyphPreview(shape, "flag")), nullptr);
    EXPECT_EQ(std::unique_ptr<QWidget>(buildShapeGlyphPreview(style, "flag_sharp")), nullptr);
}

} // namespace
} // namespace morvi::test
