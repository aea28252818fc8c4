/*
 * Checks the notice made from an order intent: whether there is one, its level, title and texts,
 * and how names and numbers are written. The function under test takes the mount, the intent, a
 * time and the binding and hands back an optional request, which the tests inspect without sending
 * it. Titles are compared with their English wording, so the tests that build a notice register
 * the translations and set the locale first. The name and number formatters are also tested by
 * themselves.
 */
#include <gtest/gtest.h>

#include "blueprint_app/services/blueprint_order_notifications.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"

using namespace morvi;

namespace {

// The default symbol differs from the mount's BTCUSDT on purpose of the checks: the text then
// shows which of the two was used.
BlueprintRuntimeOrderIntent intent(const char* type, const char* status, const char* reason = "", double qty = 0.015,
                                   const char* symbol = "ETHUSDT")
{
    BlueprintRuntimeOrderIntent i;
    i.intentId = QStringLiteral("i1");
    i.orderType = QString::fromLatin1(type);
    i.status = QString::fromLatin1(status);
    i.reason = QString::fromLatin1(reason);
    i.qty = qty;
    i.requestedPrice = 2500.5;
    i.side = QStringLiteral("BUY");
    i.symbol = QString::fromLatin1(symbol);
    return i;
}

// Name and id both show up in the notice's source line. No account key is set, so the one in a
// notice has to come from the binding.
BlueprintTradeMount mount(BlueprintTradeMountRuntimeMode mode = BlueprintTradeMountRuntimeMode::live)
{
    BlueprintTradeMount::Fields f;
    f.runtimeMode = mode;
    f.id = QStringLiteral("m1");
    f.blueprintId = QStringLiteral("bp1");
    f.blueprintName = QStringLiteral("Trend");
    f.symbol = QStringLiteral("BTCUSDT");
    return BlueprintTradeMount(f);
}

} // namespace

TEST(BlueprintOrderNotifications, WhatIsSaidOfEachIntent)
{
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    const BlueprintMountRuntimeBinding binding{QStringLiteral("Binance:id:1"), QStringLiteral("Binance"),
                                               QStringLiteral("15m"), BlueprintTradeMountMarketType::futures};
    struct Case
    {
        const char* name;
        BlueprintRuntimeOrderIntent intent;
        std::optional<AppNotificationLevel> level;  // none: nothing is said
        QString title;
        QString summaryEnd;
        // Last and with a default, so that only the paper rows need to spell it out.
        BlueprintTradeMountRuntimeMode mode = BlueprintTradeMountRuntimeMode::live;
    };
    const auto paper = BlueprintTradeMountRuntimeMode::paper;
    // The first two rows differ in the reason alone: a skipped close says nothing when there was
    // no position, and warns for any other reason given here. LIVE_PENDING is a warning and not an
    // error because the order may have gone through, while UNFILLED is a plain failure. The case
    // of the letters does not matter: PLACE_MARKET with live_accepted reads as an open that
    // succeeded. Cancels and TP/SL stay silent even when they went well.
    const Case cases[] = {
        {"a close while flat is silent", intent("close_position", "LIVE_SKIPPED", "No open position to close."), std::nullopt, {}, {}},
        {"a skipped close with another reason", intent("close_position", "LIVE_SKIPPED", "risk limit"),
         AppNotificationLevel::warning, "Blueprint close order failed", "LIVE_SKIPPED"},
        {"a filled live limit", intent("place_limit", "FILLED_LIMIT"), AppNotificationLevel::success,
         "Blueprint open order succeeded", "OK"},
        {"a paper fill reads as any other", intent("place_limit", "FILLED_LIMIT"), AppNotificationLevel::success,
         "Blueprint open order succeeded", "OK", paper},
        {"a paper close", intent("close_position", "FILLED"), AppNotificationLevel::success,
         "Blueprint close order succeeded", "OK", paper},
        {"accepted live", intent("PLACE_MARKET", "live_accepted"), AppNotificationLevel::success,
         "Blueprint open order succeeded", "OK"},
        {"a paper limit left unfilled", intent("place_limit", "UNFILLED"), AppNotificationLevel::error,
         "Blueprint open order failed", "UNFILLED", paper},
        {"an open sent without a verdict may stand", intent("place_market", "LIVE_PENDING"), AppNotificationLevel::warning,
         "Blueprint open order outcome unknown", "LIVE_PENDING"},
        {"a close sent without a verdict may stand", intent("close_position", "LIVE_PENDING"), AppNotificationLevel::warning,
         "Blueprint close order outcome unknown", "LIVE_PENDING"},
        {"a cancel", intent("cancel_order", "FILLED"), std::nullopt, {}, {}},
        {"TP/SL", intent("set_tpsl", "LIVE_ACCEPTED"), std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = blueprintOrderNotificationRequest(mount(c.mode), c.intent, 42, binding);
        // Checked before the level is read: a request that is present then means the case has a
        // level to compare with.
        ASSERT_EQ(r.has_value(), c.level.has_value());
        if (!r)
            continue;
        EXPECT_EQ(r->level, *c.level);
        EXPECT_EQ(r->title, c.title);
        // The summary ends in OK for a success and in the raw status otherwise, so the reader sees
        // what was reported.
        EXPECT_TRUE(r->summary.endsWith(c.summaryEnd)) << r->summary.toStdString();
        EXPECT_EQ(r->createdAtMs, 42);
        EXPECT_EQ(r->accountKey, "Binance:id:1");
        EXPECT_EQ(JsonRead::str(r->metadata, "type"), "blueprint_order");
        EXPECT_EQ(r->source, "Blueprint: Trend · Mount: m1");
    }
    // Picks the skipped close by its place in the table; a row put in before it would change what
    // is tested here.
    const auto skipped = blueprintOrderNotificationRequest(mount(), cases[1].intent, 0, binding);
    EXPECT_EQ(skipped->body, "ETHUSDT · BUY · Qty 0.015 · Price 2500.5 · Status LIVE_SKIPPED\nReason: risk limit");

    // A blank symbol shows the mount's, and the order keeps its own.
    const auto blank = blueprintOrderNotificationRequest(mount(), intent("place_market", "FILLED", "", 1234.567, "  "), 0, binding);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->symbol, "BTCUSDT");
    EXPECT_TRUE(blank->body.startsWith("BTCUSDT · BUY · Qty 1234.57 ·")) << blank->body.toStdString();
    EXPECT_EQ(JsonRead::str(blank->metadata, "symbol"), "BTCUSDT");
    EXPECT_EQ(JsonRead::str(JsonRead::field(blank->metadata, "order"), "symbol"), "  ");
}

// Exchange names read alike whatever form a row gave them in; an order's notice shows its symbol as the intent
// gave it.
TEST(BlueprintOrderNotifications, ExchangeAndSymbolNamesReadAlike)
{
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    const std::pair<const char*, const char*> platforms[] = {
        {"BINANCE", "Binance"}, {" binance ", "Binance"}, {"BYBIT", "Bybit"}, {"ByBit", "Bybit"}, {"okx", "OKX"},
        {"BITGET", "Bitget"}, {"htx", "HTX"}, {"Kraken", "Kraken"},
    };
    // Outer spaces and letter case are ignored, and a name already in its shown form comes back
    // the same.
    for (const auto& [raw, shown] : platforms)
        EXPECT_EQ(TradePlatform::displayName(QString::fromLatin1(raw)), QString::fromLatin1(shown)) << raw;
    // Separators and the contract endings -SWAP and _UMCBL are dropped, the rest is trimmed and
    // put in capitals. The quote currency is left alone: BTC-USD-SWAP becomes BTCUSD and not
    // BTCUSDT.
    const std::pair<const char*, const char*> symbols[] = {
        {"BTC-USDT-SWAP", "BTCUSDT"}, {"btc-usdt", "BTCUSDT"}, {"BTC-USD-SWAP", "BTCUSD"}, {"BTCUSDT_UMCBL", "BTCUSDT"},
        {" ethusdt ", "ETHUSDT"}, {"BTC/USDT", "BTCUSDT"},
    };
    for (const auto& [raw, shown] : symbols)
        EXPECT_EQ(TradePlatform::displaySymbol(QString::fromLatin1(raw)), QString::fromLatin1(shown)) << raw;

    const BlueprintMountRuntimeBinding binding{QStringLiteral("OKX:id:1"), QStringLiteral("OKX"), QStringLiteral("15m"),
                                               BlueprintTradeMountMarketType::futures};
    const auto r = blueprintOrderNotificationRequest(mount(), intent("place_market", "FILLED", "", 1, "BTC-USDT-SWAP"), 0,
                                                     binding);
    ASSERT_TRUE(r);
    // Had the notice used displaySymbol, this would begin with BTCUSDT.
    EXPECT_TRUE(r->body.startsWith("BTC-USDT-SWAP · BUY")) << r->body.toStdString();
    EXPECT_TRUE(r->summary.startsWith("BTC-USDT-SWAP · ")) << r->summary.toStdString();
}

TEST(BlueprintOrderNotifications, CompactNumbers)
{
    // The decimals kept depend on the size of the number: 0.015 keeps three and 1234.567 is
    // rounded to two. Zeros at the end go only behind the point, so 2.0 is "2" but 1000 stays
    // whole. A tiny negative value rounds to zero and still keeps its sign, "-0".
    const std::pair<double, const char*> cases[] = {
        {0, "0"}, {0.015, "0.015"}, {2.0, "2"}, {0.1, "0.1"}, {1234.567, "1234.57"}, {1000, "1000"}, {0.000000004, "0"},
        {-3.5, "-3.5"}, {-0.000000004, "-0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(blueprintCompactNumber(value), text) << value;
}
