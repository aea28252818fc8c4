/*
 * Checks the rules that turn raw exchange rows into chart trade lines and that trace a line back
 * to its order or position. Rule tests hand JSON rows straight to the static helpers, while
 * builder and resolver tests put rows into a FixedGateway and query through it. The gateway is
 * handed over at construction and its rows are edited between calls, so later queries are expected
 * to see the edits. Label checks compare English text, so the fixture sets the shared locale
 * before each test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/trading/trade_line_builder.h"
#include "common/trading/trade_line_rule_support.h"
#include "support/qstring_printer.h"

using namespace morvi;
using RS = TradeLineRuleSupport;
using Kind = qix::QixTradeLineType;

namespace {

// Builds one raw row. Assignment through operator[] means a key listed twice keeps its last value.
JsonObject row(std::initializer_list<std::pair<boost::json::string_view, Json>> fields)
{
    JsonObject o;
    for (const auto& [k, v] : fields)
        o[k] = v;
    return o;
}

class TradeLineRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Label tables must be registered before a lookup; the locale is then pinned because
        // expected labels such as "Entry(Long)" are English.
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
    // The language test leaves the host on whichever locale it visited last, so the reset keeps
    // later tests from inheriting it.
    void TearDown() override { TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")}); }
};

// A gateway over fixed rows and a fixed current account.
class FixedGateway final : public TradingSnapshotGateway
{
public:
    // Public on purpose of use: tests push, erase and clear rows between calls, and each query
    // below reads the vectors afresh.
    std::vector<JsonObject> spot, futures, positions;
    // No value means no account is selected, in which case buildCurrentAccountSnapshot() yields an
    // empty snapshot instead of everyone's rows.
    std::optional<QString> current;

    // The empty key switches off the account filter in orders(), so rows of every account come
    // back.
    std::vector<UnifiedOrder> spotOpenOrders() const override { return orders(spot, OrderMarketType::spot, {}); }
    std::vector<UnifiedOrder> futuresOpenOrders() const override { return orders(futures, OrderMarketType::futures, {}); }
    std::vector<UnifiedPosition> futuresPositions() const override
    {
        std::vector<UnifiedPosition> out;
        for (const auto& r : positions)
            out.push_back(UnifiedPosition::fromRaw(r));
        return out;
    }
    // An empty key selects all accounts; otherwise a row stays when the account key parsed from it
    // equals the argument. Positions repeat here the same test that orders() applies to both order
    // lists.
    TradingSnapshot buildSnapshot(const QString& key) const override
    {
        TradingSnapshot s{orders(spot, OrderMarketType::spot, key), orders(futures, OrderMarketType::futures, key), {}};
        for (const auto& r : positions)
            if (key.isEmpty() || UnifiedPosition::fromRaw(r).accountKey() == key)
                s.futuresPositions.push_back(UnifiedPosition::fromRaw(r));
        return s;
    }
    TradingSnapshot buildCurrentAccountSnapshot() const override { return current ? buildSnapshot(*current) : TradingSnapshot{}; }
    std::optional<QString> resolveCurrentAccountKey() const override { return current; }
    // Satisfies the interface with a default result; the argument is ignored.
    TradingSnapshotComparison compareSnapshot(const std::optional<QString>&) const override { return {}; }

private:
    // Shared filter for spot and futures rows. Row order is preserved, which matters to tests that
    // check line order, and the market type is passed on so the same kind of raw row can be read
    // as either market.
    static std::vector<UnifiedOrder> orders(const std::vector<JsonObject>& rows, OrderMarketType t, const QString& key)
    {
        std::vector<UnifiedOrder> out;
        for (const auto& r : rows)
            if (key.isEmpty() || UnifiedOrder::fromRaw(t, r).accountKey() == key)
                out.push_back(UnifiedOrder::fromRaw(t, r));
        return out;
    }
};

// Same text as the accountKey inside futuresOrder() rows, so setting it as current makes those
// rows belong to the selected account.
const QString kAcc = QStringLiteral("binance:id:1");

// Makes a limit order with its own client id: id "11" gives "c11", from which the tests expect
// group key "group:c11". Position side BOTH names no direction, so the expected tag has to come
// from side and reduceOnly.
JsonObject futuresOrder(const char* id, double price, const char* side = "BUY")
{
    return row({{"accountKey", "binance:id:1"}, {"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"side", side},
                {"positionSide", "BOTH"}, {"type", "LIMIT"}, {"orderId", id}, {"clientOrderId", boost::json::string(std::string("c") + id)},
                {"price", price}, {"origQty", 0.01}});
}

} // namespace

// The entity reads each field from the first non-blank key of its list, in the form its callers compare.
TEST_F(TradeLineRules, EntityGettersReadTheFirstNonBlankKey)
{
    // Blank text does not stop the search: rawSymbol " " falls through to symbol, clientOrderId "
    // " to orderLinkId, and price "" to orderPx. Where several keys are filled, list order
    // decides: takeProfitPrice 0.1 beats tpOrdPx 70000, and slTriggerPx 60000 beats slOrdPx 59000.
    const TradeLineEntity e(Json(row({{"rawSymbol", " "}, {"symbol", "btc-usdt"}, {"platform", "ByBit"}, {"side", "sell"},
                                      {"positionSide", "long"}, {"clientOrderId", " "}, {"orderLinkId", "L9"},
                                      {"price", ""}, {"orderPx", 65000.5}, {"takeProfitPrice", 0.1},
                                      {"tpOrdPx", 70000}, {"slTriggerPx", "60000"}, {"slOrdPx", "59000"}})));
    EXPECT_EQ(e.symbol(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(e.platform(), QStringLiteral("BYBIT"));
    EXPECT_EQ(e.side(), QStringLiteral("SELL"));
    // Unlike side, which is upper-cased for comparison, the position side keeps the row's own
    // case.
    EXPECT_EQ(e.positionSide(), QStringLiteral("long"));
    EXPECT_EQ(e.clientOrderId(), QStringLiteral("L9"));
    EXPECT_EQ(e.orderPriceText(), QStringLiteral("65000.5"));
    EXPECT_EQ(e.takeProfitPriceText(), QStringLiteral("0.1"));
    EXPECT_EQ(e.stopLossPriceText(), QStringLiteral("60000"));
    // The map must be an independent copy, so a caller editing it cannot change the entity.
    Json copy = e.toMutableMap();
    copy.as_object()["side"] = "BUY";
    EXPECT_EQ(e.side(), QStringLiteral("SELL"));
}

TEST_F(TradeLineRules, EntitiesAreOneOrderByAnySharedId)
{
    // Fills in account and symbol when the key is absent. A key given as "" counts as present,
    // which is how the "blank accounts" case keeps its empty account.
    const auto entity = [](std::initializer_list<std::pair<boost::json::string_view, Json>> fields) {
        JsonObject o = row(fields);
        if (!o.contains("accountKey"))
            o["accountKey"] = "Binance:id:1";
        if (!o.contains("symbol"))
            o["symbol"] = "BTCUSDT";
        return TradeLineEntity(Json(o));
    };
    struct Case
    {
        const char* name;
        TradeLineEntity a, b;
        bool same;
    };
    // One shared id is enough even when other ids disagree, but the account has to match too.
    // Order id "1" under two different accounts is two orders, and two blank accounts prove
    // nothing, so equal ids there still give false.
    const std::vector<Case> cases = {
        {"client id shared, order ids differ", entity({{"orderId", "1"}, {"clientOrderId", "c"}}),
         entity({{"orderId", "2"}, {"clientOrderId", "c"}}), true},
        {"order id shared, group keys differ", entity({{"groupKey", "g1"}, {"orderId", "1"}}),
         entity({{"groupKey", "g2"}, {"orderId", "1"}}), true},
        {"same group key", entity({{"groupKey", "g1"}, {"orderId", "1"}}), entity({{"groupKey", "g1"}, {"orderId", "2"}}), true},
        {"symbol forms", entity({{"symbol", "BTC-USDT"}, {"orderId", "1"}}), entity({{"orderId", "1"}}), true},
        {"no shared id", entity({{"orderId", "1"}}), entity({{"orderId", "2"}}), false},
        {"blank accounts", entity({{"accountKey", ""}, {"orderId", "1"}}), entity({{"accountKey", ""}, {"orderId", "1"}}), false},
        {"other account", entity({{"orderId", "1"}}), entity({{"accountKey", "Binance:id:2"}, {"orderId", "1"}}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.isSameOrder(c.b), c.same) << c.name;
}

TEST_F(TradeLineRules, PricesFollowEachExchangesKeys)
{
    // The three numbers are the expected order, take profit and stop loss prices; 0 stands for "no
    // such price".
    struct Case
    {
        const char* name;
        JsonObject row;
        double order, tp, sl;
    };
    // Stop 95 with limit 94 shows how the choice depends on context: alone the row is drawn at 95,
    // inside order list "123" at 94, and list "0" counts as no list, so 95 again. For OKX, a
    // tpOrdPx of -1 is no usable price and the trigger 130 is taken, whereas 129 wins over it.
    const Case cases[] = {
        {"first positive skips -1, 0 and text", row({{"price", "-1"}, {"orderPrice", 0}, {"orderPx", "95.5"}}), 95.5, 0, 0},
        {"binance spot stop-limit drawn at its stop",
         row({{"platform", "BINANCE"}, {"type", "STOP_LOSS_LIMIT"}, {"stopPrice", 95}, {"price", 94}}), 95, 0, 0},
        {"... in an order list at its limit",
         row({{"platform", "BINANCE"}, {"type", "STOP_LOSS_LIMIT"}, {"stopPrice", 95}, {"price", 94}, {"orderListId", "123"}}),
         94, 0, 0},
        {"... with order list 0 at its stop",
         row({{"platform", "BINANCE"}, {"type", "STOP_LOSS_LIMIT"}, {"stopPrice", 95}, {"price", 94}, {"orderListId", "0"}}),
         95, 0, 0},
        {"bybit _TP leg is its own take profit", row({{"platform", "Bybit"}, {"orderLinkId", "abc_TP"}, {"triggerPrice", 120}}),
         0, 120, 0},
        {"okx attached tp trigger when order price is -1",
         row({{"platform", "OKX"}, {"attachAlgoOrds", JsonArray{Json(row({{"tpTriggerPx", 130}, {"tpOrdPx", -1}}))}}}), 0,
         130, 0},
        {"okx attached tp order price first",
         row({{"platform", "OKX"}, {"attachAlgoOrds", JsonArray{Json(row({{"tpTriggerPx", 130}, {"tpOrdPx", 129}}))}}}), 0,
         129, 0},
        {"htx spot plan at its trigger despite a price",
         row({{"platform", "HTX"}, {"isPlan", true}, {"triggerPrice", 50}, {"price", 49}}), 50, 0, 0},
        {"bybit conditional limit without price gives none",
         row({{"platform", "BYBIT"}, {"type", "LIMIT"}, {"triggerPrice", 10}, {"isPlan", true}}), 0, 0, 0},
        {"nothing at all", row({{"platform", "BINANCE"}}), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three resolvers run on each row, so a price that lands in the wrong slot fails as
        // well. The Bybit _TP leg, for example, must give 120 as take profit and 0 as order price.
        EXPECT_DOUBLE_EQ(RS::resolveOrderPrice(c.row), c.order);
        EXPECT_DOUBLE_EQ(RS::resolveTakeProfitPrice(c.row), c.tp);
        EXPECT_DOUBLE_EQ(RS::resolveStopLossPrice(c.row), c.sl);
    }
    // The tolerance grows with the price but does not shrink to nothing: near 100 a gap of 0.00005
    // passes and 0.0002 fails, while near 0 a gap of 5e-9 passes and 2e-8 fails. NaN is near
    // nothing.
    EXPECT_TRUE(RS::isNearPrice(100, 100.00005));
    EXPECT_FALSE(RS::isNearPrice(100, 100.0002));
    EXPECT_TRUE(RS::isNearPrice(0, 5e-9));
    EXPECT_FALSE(RS::isNearPrice(0, 2e-8));
    EXPECT_FALSE(RS::isNearPrice(std::nan(""), 1));
    // A re-placement keeps the first positive trigger, not the first present one.
    EXPECT_DOUBLE_EQ(RS::resolveExplicitTriggerPrice(row({{"stopPrice", "0"}, {"triggerPrice", 88}})), 88);
}

TEST_F(TradeLineRules, SideTagsAndModes)
{
    struct Case
    {
        const char* name;
        JsonObject row;
        const char* tag;
    };
    // For a close, the tag names the position being closed, so a reduce-only SELL on Binance reads
    // "Long". The flag has to be a JSON boolean: the text "true" leaves the SELL as "Short". An
    // unrecognised side gives an empty tag, not a default direction.
    const Case cases[] = {
        {"binance close sell closes a long",
         row({{"platform", "Binance"}, {"reduceOnly", true}, {"side", "SELL"}, {"positionSide", "BOTH"}}), "Long"},
        {"htx is never inverted", row({{"platform", "HTX"}, {"reduceOnly", true}, {"side", "SELL"}}), "Short"},
        {"reduceOnly as text is no close", row({{"platform", "Binance"}, {"reduceOnly", "true"}, {"side", "SELL"}}), "Short"},
        {"position side wins", row({{"platform", "OKX"}, {"positionSide", "LONG"}, {"side", "SELL"}}), "Long"},
        {"unknown side", row({{"platform", "Binance"}, {"side", "X"}}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RS::resolveSideTag(c.row), QString::fromUtf8(c.tag));
    }
    // An empty tag is neither long nor short, so "not long" must not be taken to mean short.
    EXPECT_FALSE(RS::isLongSideTag(QString()));
    EXPECT_FALSE(RS::isShortSideTag(QString()));
    // USDC-margined products share the USDT mode. With no mode or product type in the row, the
    // symbol decides, and BTCUSD gives COIN.
    EXPECT_EQ(RS::resolveFuturesMode(row({{"productType", "USDC-FUTURES"}})), QStringLiteral("USDT"));
    EXPECT_EQ(RS::resolveFuturesMode(row({{"symbol", "BTCUSD"}})), QStringLiteral("COIN"));
    // An empty requested mode means no filter, so even a COIN row passes.
    EXPECT_TRUE(RS::matchesFuturesMode(row({{"mode", "COIN"}}), QString()));
    EXPECT_FALSE(RS::matchesFuturesMode(row({{"mode", "COIN"}}), QStringLiteral("USDT")));
}

TEST_F(TradeLineRules, LabelsOfEveryLanguageKeepTheirSide)
{
    // A line labelled in one language is matched by side after a switch to any other.
    const JsonObject shortRow = row({{"platform", "Binance"}, {"side", "SELL"}});
    const JsonObject longRow = row({{"platform", "Binance"}, {"side", "BUY"}});
    for (const QString& id : Translation::localeIds()) {
        SCOPED_TRACE(id.toStdString());
        // Reads the label from the named language's table directly, without switching the active
        // locale.
        const QString longTag = Translation::table(id)->value(QStringLiteral("long_side_tag_label"));
        qix::QixTradeLine line;
        line.kind = Kind::takeProfit;
        line.label = QStringLiteral("TP(") + longTag + u')';
        // Pairs each label language with each active language, since a line may outlive a language
        // switch.
        for (const QString& now : Translation::localeIds()) {
            // Splits an id of the form "en_US" into language and country. value() returns an empty
            // string if a part is missing, where indexing would be out of range.
            const QStringList parts = now.split(u'_');
            TranslationHost::current().setLocale(AppLocale{parts.value(0), parts.value(1)});
            EXPECT_TRUE(RS::matchesTradeLineSideTag(longRow, line)) << now.toStdString();
            // The opposite side must be refused too; otherwise a matcher that accepted any label
            // would pass.
            EXPECT_FALSE(RS::matchesTradeLineSideTag(shortRow, line)) << now.toStdString();
        }
    }
}

TEST_F(TradeLineRules, GroupKeys)
{
    // Leg suffixes are cut off so that the main order and its protective legs fall into one group:
    // qv7_TP and qv7_main both give group:qv7.
    EXPECT_EQ(RS::resolveTradeLineConstraintGroupKey(row({{"clientOrderId", "qv7_TP"}})), QStringLiteral("group:qv7"));
    EXPECT_EQ(RS::resolveTradeLineConstraintGroupKey(row({{"clientOrderId", "qv7_main"}})), QStringLiteral("group:qv7"));
    // Prefixes, the space and the leg suffix all go: "group:order: g1_sl" becomes "g1" and then
    // gets a single "group:" in front.
    EXPECT_EQ(RS::resolveTradeLineConstraintGroupKey(row({{"groupKey", "group:order: g1_sl"}})), QStringLiteral("group:g1"));
    // A group key that is only a prefix yields an empty key; the order id 5 is not used in its
    // place.
    EXPECT_EQ(RS::resolveTradeLineConstraintGroupKey(row({{"groupKey", "group:"}, {"orderId", "5"}})), QString());
    EXPECT_EQ(RS::resolveTradeLineConstraintGroupKey(row({})), QString());
    // Position keys use the normalised symbol plus the side. When the row has no side, that
    // segment is left out instead of ending in a colon.
    EXPECT_EQ(RS::resolvePositionTradeLineConstraintGroupKey(row({{"symbol", "btc-usdt"}, {"positionSide", "LONG"}})),
              QStringLiteral("position:BTCUSDT:LONG"));
    EXPECT_EQ(RS::resolvePositionTradeLineConstraintGroupKey(row({{"symbol", "BTCUSDT"}})), QStringLiteral("position:BTCUSDT"));
    // A Binance spot trigger keeps its slot when re-placed under another id.
    const JsonObject a = row({{"platform", "BINANCE"}, {"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "STOP_LOSS_LIMIT"},
                              {"origQty", 0.5}, {"price", 94}, {"orderId", "1"}});
    // The copy differs in orderId alone, so equal keys show that this id plays no part in the
    // slot.
    JsonObject b = a;
    b["orderId"] = "2";
    EXPECT_EQ(RS::resolveTradeLineConstraintGroupKey(a), RS::resolveTradeLineConstraintGroupKey(b));
    EXPECT_TRUE(RS::resolveTradeLineConstraintGroupKey(a).startsWith(QStringLiteral("group:binance-spot-trigger-slot:")));
}

TEST_F(TradeLineRules, FuturesLinesPositionsFirstWithKeysAndDrag)
{
    FixedGateway g;
    g.current = kAcc;
    // Yields three lines by itself: entry at 100, take profit at 120 and stop loss at 90.
    g.positions.push_back(row({{"accountKey", "binance:id:1"}, {"platform", "Binance"}, {"symbol", "BTCUSDT"},
                               {"positionSide", "LONG"}, {"entryPrice", 100}, {"tp", 120}, {"sl", 90}}));
    g.futures.push_back(futuresOrder("11", 95));
    g.futures.push_back(futuresOrder("12", 95));  // same price, other group: its own line
    // A real boolean reduceOnly turns this SELL into "Close order(Long)"; the next order carries
    // the text "true" and stays "Limit order(Short)".
    JsonObject close = futuresOrder("13", 130, "SELL");
    close["reduceOnly"] = true;
    g.futures.push_back(close);
    JsonObject textClose = futuresOrder("14", 131, "SELL");
    textClose["reduceOnly"] = "true";
    g.futures.push_back(textClose);
    // Dropped by the query below, which asks for USDT mode.
    JsonObject coin = futuresOrder("15", 96);
    coin["mode"] = "COIN";
    g.futures.push_back(coin);
    JsonObject otherAccount = futuresOrder("16", 97);
    otherAccount["accountKey"] = "binance:id:2";
    g.futures.push_back(otherAccount);
    // A protective close-position stop under a position that shows its SL draws nothing more.
    g.futures.push_back(row({{"accountKey", "binance:id:1"}, {"platform", "Binance"}, {"symbol", "BTCUSDT"},
                             {"side", "SELL"}, {"type", "STOP_MARKET"}, {"closePosition", true}, {"stopPrice", 90},
                             {"stopLossPrice", 90}, {"algoId", "77"}, {"positionSide", "LONG"}}));
    const BuildTradeLinesUseCase build(g);
    const QList<qix::QixTradeLine> lines =
        build.execute({QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), QStringLiteral("USDT")});
    // Three position lines plus orders 11 to 14 make seven. Order 15 fails the mode, 16 the
    // account, and stop 77 repeats the position's SL. ASSERT stops the test here, before the loop
    // indexes the list.
    ASSERT_EQ(lines.size(), 7);
    // Listed in the expected drawing order, so the loop checks sequence as well as content. The
    // entry line is the one that may not be dragged, because it marks a past fill price.
    const struct
    {
        Kind kind;
        double price;
        const char* label;
        const char* group;
        bool draggable;
    } want[] = {
        {Kind::entry, 100, "Entry(Long)", "position:BTCUSDT:LONG", false},
        {Kind::takeProfit, 120, "TP(Long)", "position:BTCUSDT:LONG", true},
        {Kind::stopLoss, 90, "SL(Long)", "position:BTCUSDT:LONG", true},
        {Kind::limitOrder, 95, "Limit order(Long)", "group:c11", true},
        {Kind::limitOrder, 95, "Limit order(Long)", "group:c12", true},
        {Kind::limitOrder, 130, "Close order(Long)", "group:c13", true},
        {Kind::limitOrder, 131, "Limit order(Short)", "group:c14", true},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].kind, want[i].kind);
        EXPECT_DOUBLE_EQ(lines[i].price, want[i].price);
        EXPECT_EQ(lines[i].label, QString::fromLatin1(want[i].label));
        EXPECT_EQ(lines[i].groupKey, QString::fromLatin1(want[i].group));
        EXPECT_EQ(lines[i].draggable, want[i].draggable);
        // Dashes mark resting limit orders; entry, take profit and stop loss lines are solid.
        EXPECT_EQ(lines[i].strokeStyle, want[i].kind == Kind::limitOrder ? qix::QixTradeLineStrokeStyle::dashed
                                                                         : qix::QixTradeLineStrokeStyle::solid);
    }
    // No current account and two accounts with rows: no lines; one account: its lines.
    g.current.reset();
    EXPECT_TRUE(build.execute({QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt}).isEmpty());
    // Order matters: pop_back() removes the protective stop, after which index 5 is order 16, the
    // sole row of the second account. With it gone, one account remains and can be used without a
    // selection.
    g.futures.pop_back();
    g.futures.erase(g.futures.begin() + 5);
    EXPECT_FALSE(build.execute({QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt}).isEmpty());
}

TEST_F(TradeLineRules, SpotLinesOldestFirstAndOkxSlots)
{
    FixedGateway g;
    g.current = kAcc;
    // Inserted out of time order, with prices 30, 10 and 20, so a builder that kept insertion
    // order would fail the checks below.
    for (int t : {300, 100, 200})
        g.spot.push_back(row({{"accountKey", "binance:id:1"}, {"platform", "Binance"}, {"symbol", "ETHUSDT"},
                              {"side", "BUY"}, {"type", "LIMIT"}, {"orderId", boost::json::string(std::to_string(t))}, {"price", t / 10.0},
                              {"time", t}}));
    // Both rows share group g9 and time 400, so they compete for one slot; five rows therefore
    // give four lines. Their dashed symbol also has to match the query's ETHUSDT.
    for (double p : {50.0, 51.0})
        g.spot.push_back(row({{"accountKey", "binance:id:1"}, {"platform", "OKX"}, {"symbol", "ETH-USDT"}, {"side", "BUY"},
                              {"ordType", "limit"}, {"groupKey", "g9"}, {"price", p}, {"time", 400}}));
    const QList<qix::QixTradeLine> lines =
        BuildTradeLinesUseCase(g).execute({QStringLiteral("ETHUSDT"), QStringLiteral("Spot"), std::nullopt});
    ASSERT_EQ(lines.size(), 4);
    EXPECT_DOUBLE_EQ(lines[0].price, 10);
    EXPECT_DOUBLE_EQ(lines[1].price, 20);
    EXPECT_DOUBLE_EQ(lines[2].price, 30);
    EXPECT_DOUBLE_EQ(lines[3].price, 51);  // the OKX slot: the last built wins
}

TEST_F(TradeLineRules, ResolverTakesExactMatchesOrAGroupNamingOneOrder)
{
    FixedGateway g;
    g.current = kAcc;
    g.futures.push_back(futuresOrder("21", 100));
    const BuildTradeLinesUseCase build(g);
    const TradeLineTargetResolver resolver(g);
    const TradeLineQuery q{QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt};
    // value(0) returns a default line if the list is empty, so a failed build shows up in the
    // group key assertion instead of an out-of-range access.
    const qix::QixTradeLine line = build.execute(q).value(0);
    ASSERT_EQ(line.groupKey, QStringLiteral("group:c21"));

    struct Case
    {
        const char* name;
        double price;
        const char* group;
        Kind kind;
        const char* want;  // order id, "" for nothing
    };
    // The order sits at 100, so 104 rules out an exact match and leaves the group to decide.
    // "group:c21_main" loses its suffix and still names order 21. An empty or foreign group finds
    // nothing, even though only one order exists, since a guess could act on the wrong order.
    const Case cases[] = {
        {"exact", 100, "group:c21", Kind::limitOrder, "21"},
        {"group names one order at another price", 104, "group:c21_main", Kind::limitOrder, "21"},
        {"lone order of the symbol is not taken", 104, "", Kind::limitOrder, ""},
        {"lone order with another group is not taken", 104, "group:zz", Kind::limitOrder, ""},
        {"entry line only by exact match", 104, "group:c21", Kind::entry, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the built line so that label and other fields stay valid while price, group
        // and kind vary.
        qix::QixTradeLine l = line;
        l.price = c.price;
        l.groupKey = QString::fromLatin1(c.group);
        l.kind = c.kind;
        const auto found = resolver.resolveOpenOrder(l, q);
        EXPECT_EQ(found ? found->orderId() : QString(), QString::fromLatin1(c.want));
    }
    // Scores: a plain order beats a reduce-only one at the same price, which beats a plan order.
    JsonObject plain = futuresOrder("1", 100), reduce = futuresOrder("2", 100), plan = futuresOrder("3", 100);
    reduce["reduceOnly"] = true;
    plan["isPlan"] = true;
    qix::QixTradeLine limit;
    limit.kind = Kind::limitOrder;
    limit.price = 100;
    // The result is an index into the list passed in, not an order id: plain stands at 2, and once
    // it is left out, reduce wins at 1.
    EXPECT_EQ(RS::pickBestOpenOrderTradeLineMatch({&plan, &reduce, &plain}, limit), 2);
    EXPECT_EQ(RS::pickBestOpenOrderTradeLineMatch({&plan, &reduce}, limit), 1);
    JsonObject older = futuresOrder("4", 100), newer = futuresOrder("5", 100);
    // With equal scores the later time wins, giving index 1; once the times are equal as well, the
    // earlier list entry wins, giving index 0.
    older["time"] = 1000;
    newer["time"] = 2000;
    EXPECT_EQ(RS::pickBestOpenOrderTradeLineMatch({&older, &newer}, limit), 1);
    newer["time"] = 1000;
    EXPECT_EQ(RS::pickBestOpenOrderTradeLineMatch({&older, &newer}, limit), 0);
}

TEST_F(TradeLineRules, TpSlTargets)
{
    FixedGateway g;
    g.current = kAcc;
    g.positions.push_back(row({{"accountKey", "binance:id:1"}, {"platform", "Binance"}, {"symbol", "BTCUSDT"},
                               {"positionSide", "LONG"}, {"entryPrice", 100}, {"tp", 120}}));
    g.positions.push_back(row({{"accountKey", "binance:id:1"}, {"platform", "Binance"}, {"symbol", "BTCUSDT"},
                               {"positionSide", "SHORT"}, {"entryPrice", 100}, {"tp", 80}}));
    JsonObject order = futuresOrder("31", 99);
    // Same price as the long position's take profit, so price alone cannot tell the two targets
    // apart; label and group key have to.
    order["takeProfitPrice"] = 120;
    g.futures.push_back(order);
    const TradeLineTargetResolver resolver(g);
    const TradeLineQuery q{QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt};
    qix::QixTradeLine tp;
    tp.kind = Kind::takeProfit;
    tp.price = 120;
    tp.label = QStringLiteral("TP(Long)");
    tp.groupKey = QStringLiteral("position:BTCUSDT:LONG");
    auto t = resolver.resolveTpSlTarget(tp, q);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isPosition());
    EXPECT_EQ(t->row().text({QStringLiteral("positionSide")}), QStringLiteral("LONG"));
    // An order line never resolves to a position; without its order it resolves to nothing.
    tp.label = QStringLiteral("TP order(Long)");
    tp.groupKey = QStringLiteral("group:c31");
    t = resolver.resolveTpSlTarget(tp, q);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->isPosition());
    // The long position still has its take profit at 120, so an empty result shows that there is
    // no fallback from order to position.
    g.futures.clear();
    EXPECT_FALSE(resolver.resolveTpSlTarget(tp, q));
    // Two positions of the side test and no price match: nothing; limit lines never resolve here.
    qix::QixTradeLine untagged;
    // Without a side in the label both positions remain candidates, and 999 matches neither price,
    // so the choice would be ambiguous.
    untagged.kind = Kind::takeProfit;
    untagged.price = 999;
    untagged.label = QStringLiteral("TP");
    EXPECT_FALSE(resolver.resolveTpSlTarget(untagged, q));
    untagged.kind = Kind::limitOrder;
    EXPECT_FALSE(resolver.resolveTpSlTarget(untagged, q));

    // The flags are the same in both calls, so the exchange alone changes the answer.
    EXPECT_TRUE(RS::shouldClearSingleTpSlLine(false, true, false, QStringLiteral("bitget")));
    EXPECT_FALSE(RS::shouldClearSingleTpSlLine(false, true, false, QStringLiteral("BINANCE")));
    JsonObject pref = futuresOrder("1", 1);
    // The text "true" does not count as reduce-only here either; the boolean pendingAttachTpSl is
    // what tips the preference to the order.
    pref["reduceOnly"] = "true";
    EXPECT_FALSE(RS::shouldPreferOpenOrderForTpSlLine(&pref));
    pref["pendingAttachTpSl"] = true;
    EXPECT_TRUE(RS::shouldPreferOpenOrderForTpSlLine(&pref));
}

TEST_F(TradeLineRules, EqualsIgnoresOpacityAndFocusDims)
{
    qix::QixTradeLine a = RS::buildLine(QStringLiteral("g1"), QStringLiteral("L"), Kind::limitOrder, 1.5);
    qix::QixTradeLine b = a;
    // Opacity reflects focus, not content, so dimming must not make two line sets look different;
    // a colour change must.
    b.opacity = 0.4;
    EXPECT_TRUE(TradeLineFacade::equalsLines({a}, {b}));
    b.color = 0xFF000000;
    EXPECT_FALSE(TradeLineFacade::equalsLines({a}, {b}));
    qix::QixTradeLine c = RS::buildLine(QString(), QStringLiteral("TP"), Kind::takeProfit, 1.5);
    // A line without a group key gets one from kind, label and price to eight decimals, so it can
    // still be focused.
    EXPECT_EQ(TradeLineFacade::resolveFocusGroupKey(c), QStringLiteral("takeProfit|TP|1.50000000"));
    const auto dimmed = TradeLineFacade::applyFocusOpacity({a, c}, QStringLiteral("g1"));
    EXPECT_DOUBLE_EQ(dimmed[0].opacity, 1.0);
    EXPECT_DOUBLE_EQ(dimmed[1].opacity, 0.4);
    // A focus key that matches no line dims nothing; otherwise a stale focus would fade the whole
    // chart.
    EXPECT_DOUBLE_EQ(TradeLineFacade::applyFocusOpacity({a, c}, QStringLiteral("none"))[1].opacity, 1.0);
}
