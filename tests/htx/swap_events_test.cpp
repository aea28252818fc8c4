// Swap order pushes of HTX's notification socket, applied to the order service's rows at once.
#include "htx_fixture.h"

#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The same key goes in with each push and is used to read the rows back, so a push filed under
// another account would show up as missing rows.
constexpr const char* kAccountKey = "HTX:id:1";

// No socket is involved: push() hands a finished frame to the HTX service's event handler, and the
// tests then read the order service's lists. What they check is therefore the whole path from the
// exchange's text to the rows shown.
class HtxSwapEvents : public HtxFixture
{
protected:
    void SetUp() override
    {
        HtxFixture::SetUp();
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    }
    OrderService& orders() { return *m_orders; }
    QString accountKey() const { return QString::fromLatin1(kAccountKey); }
    void push(const char* topic, const QString& fields)
    {
        // The fields are pasted in after the timestamp as raw JSON members without outer braces,
        // so they must not be empty and must not end in a comma.
        const QString frame = QStringLiteral(R"({"op":"notify","topic":"%1","ts":1767000000000,%2})").arg(QString::fromLatin1(topic), fields);
        service().handleUserWsEvent(accountKey(), frame.toUtf8(), true, true);
    }
    // A normal order's push: BTC-USDT, 3 contracts at 43000.
    void pushOrder(const char* id, const char* direction, const char* offset, std::optional<int> status, int filled)
    {
        // The status placeholder stands for a whole member, name and comma included, so an empty
        // status leaves the member out instead of sending null. The fill is inserted by a second
        // arg() call, which takes the lowest placeholder still left, %5. It is the order's
        // cumulative fill, not the size of the latest trade.
        push("orders_cross.btc-usdt",
             QStringLiteral(R"("contract_code":"BTC-USDT","volume":3,"price":43000,"order_price_type":"limit","direction":"%1","offset":"%2",%3"lever_rate":10,"order_id":%4,"order_id_str":"%4","created_at":1767000000000,"trade_volume":%5,"trade_avg_price":43000,"margin_mode":"cross")")
                 .arg(QString::fromLatin1(direction), QString::fromLatin1(offset),
                      status ? QStringLiteral("\"status\":%1,").arg(*status) : QString(), QString::fromLatin1(id))
                 .arg(filled));
    }
    // Returns a count rather than a yes or no, so that a row added twice shows as 2 and fails a
    // check for 1.
    int countIn(const OrderRowList& list, const char* id)
    {
        int n = 0;
        for (const OrderRow& r : list.accountRows(accountKey()))
            n += OrderRowRules::trimmed(r, "orderId") == QLatin1String(id);
        return n;
    }
    // Returns a copy of the account's first long, or nothing when there is none. Each call reads
    // the list anew, so a result kept across a push is out of date.
    std::optional<OrderRow> longPosition()
    {
        for (const OrderRow& r : orders().futuresPositions().accountRows(accountKey()))
            if (OrderRowRules::upperTrimmed(r, "positionSide") == QLatin1String("LONG"))
                return r;
        return std::nullopt;
    }

private:
    OrderService* m_orders = nullptr;
};

} // namespace

// Each step is a push as the exchange sends it, duplicated and out of order too; after each, the
// order's row and the long position are as the exchange holds them.
TEST_F(HtxSwapEvents, OrderPushesMoveRowsAndFillsChangeThePositionOnce)
{
    struct Step
    {
        const char* name;
        const char* id;
        const char* direction;
        const char* offset;
        // Empty sends a push with no status at all, which must neither end the order nor keep it
        // from being shown.
        std::optional<int> status;
        int filled;
        int open;        // rows of the order among the open orders
        int history;     // and in the history
        double position; // contracts of the long, 0 for none
    };
    // The steps build on one another. The first fill creates the long at 1 contract, and a repeat
    // of the same cumulative fill adds nothing. When the order completes with 3 filled, the long
    // is still expected at 1. The late partial push must not reopen the ended order, and the last
    // step's closing fill of 1 brings the long to 0.
    const Step steps[] = {
        {"an opening buy fills one contract: the long shows at once", "1001", "buy", "open", 4, 1, 1, 0, 1},
        {"the same push again changes nothing", "1001", "buy", "open", 4, 1, 1, 0, 1},
        {"filled: the order leaves the open orders for the history", "1001", "buy", "open", 6, 3, 0, 1, 1},
        {"a late partial push of the filled order keeps it ended", "1001", "buy", "open", 4, 1, 0, 1, 1},
        {"a second order without a status is shown, not ended", "1002", "sell", "close", std::nullopt, 0, 1, 0, 1},
        {"it closes the long: the position goes", "1002", "sell", "close", 6, 1, 0, 1, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        pushOrder(s.id, s.direction, s.offset, s.status, s.filled);
        EXPECT_EQ(countIn(orders().futuresOpenOrders(), s.id), s.open);
        EXPECT_EQ(countIn(orders().futuresOrderHistory(), s.id), s.history);
        const auto p = longPosition();
        // A position that has gone counts as 0, so a missing row and the table's 0 compare as
        // equal.
        EXPECT_EQ(p ? OrderRowRules::num(*p, "qty") : 0.0, s.position);
    }
}

TEST_F(HtxSwapEvents, ClosingFillsReduceAHeldPositionByWhatIsNew)
{
    // The long as the last read showed it: 3 contracts.
    const auto raw = parseJsonBytes(R"({"contract_code":"BTC-USDT","volume":3,"direction":"buy","cost_open":43000,"last_price":43000})");
    // The row is made by the same mapping that position records go through, with a contract size
    // of 0.001, so the long starts with a quantity in contracts as well as one in base units.
    OrderRows positions{htx::mapSwapPositionRow(raw->get_object(), true, htx::ContractMeta{0.001, 0.1}).as_object()};
    // Replacing the account's rows puts the long in place as a full read would, before any push
    // arrives. The decoration step gives the rows the account and platform that the list works
    // with.
    orders().lists().replaceByAccount(orders().mutableFuturesPositions(), accountKey(),
                              orders().lists().decorateOrders(positions, accountKey(), {}, QStringLiteral("HTX")));
    struct Step
    {
        std::optional<int> status;
        int filled;
        double left;
    };
    // Cumulative fills 1, 1 (again), 2, then an older push of 1: the long keeps 3 - 2.
    for (const Step& s : {Step{4, 1, 2}, Step{4, 1, 2}, Step{4, 2, 1}, Step{4, 1, 1}}) {
        SCOPED_TRACE(s.filled);
        // All four pushes carry the same order id, because the part that is new can only be worked
        // out against that order's earlier fill. With a fresh id each time, every push would count
        // in full.
        pushOrder("2001", "sell", "close", s.status, s.filled);
        ASSERT_TRUE(longPosition());
        EXPECT_EQ(OrderRowRules::num(*longPosition(), "qty"), s.left);
        // Both quantities have to shrink together: 2 contracts left are 0.002 in base units.
        // Updating only one would leave the row contradicting itself.
        EXPECT_NEAR(OrderRowRules::num(*longPosition(), "baseQty"), s.left * 0.001, 1e-12);
    }
    // A trigger order that failed leaves the open orders; a TP/SL order waiting stays.
    push("trigger_order_cross.btc-usdt",
         R"("data":[{"contract_code":"BTC-USDT","volume":1,"direction":"sell","offset":"close","order_id":3001,"order_id_str":"3001","trigger_price":41000,"trigger_type":"le","status":4}])");
    EXPECT_EQ(countIn(orders().futuresOpenOrders(), "3001"), 0);
    // Status 2 keeps this order open because tpsl_order_type marks it as a TP/SL order; for a
    // plain trigger order on the same topic, 2 means it has triggered and leaves. The push names
    // no offset, and its sell side is what ties the stop to the long.
    push("trigger_order_cross.btc-usdt",
         R"("data":[{"contract_code":"BTC-USDT","volume":1,"direction":"sell","tpsl_order_type":"sl","order_id":3002,"order_id_str":"3002","trigger_price":41000,"status":2}])");
    EXPECT_EQ(countIn(orders().futuresOpenOrders(), "3002"), 1);
    EXPECT_EQ(OrderRowRules::num(*longPosition(), "stopLossPrice"), 41000) << "the position takes the SL at once";
    // Cancelled, it leaves the open orders and the position shows no SL at once (not after the next poll).
    push("trigger_order_cross.btc-usdt",
         R"("data":[{"contract_code":"BTC-USDT","volume":1,"direction":"sell","tpsl_order_type":"sl","order_id":3002,"order_id_str":"3002","trigger_price":41000,"status":5}])");
    EXPECT_EQ(countIn(orders().futuresOpenOrders(), "3002"), 0);
    // A stop that has been removed reads as 0, which is how the row says that it has none.
    EXPECT_EQ(OrderRowRules::num(*longPosition(), "stopLossPrice"), 0);
}

TEST_F(HtxSwapEvents, WrongAndStaleOrderPushesChangeNoRow)
{
    pushOrder("9001", "buy", "open", 3, 0);
    ASSERT_EQ(countIn(orders().futuresOpenOrders(), "9001"), 1);
    // A status HTX does not use, an id that is not digits, a price that is no number: refused.
    pushOrder("9001", "buy", "open", 42, 0);
    push("orders_cross.btc-usdt", QStringLiteral(R"("contract_code":"BTC-USDT","volume":3,"price":43000,"direction":"buy","offset":"open","status":7,"order_id_str":"9001x","trade_volume":0)"));
    // This push and the one before it carry status 7, which would end the order if accepted. The
    // row still being open therefore shows that they were refused as a whole, not partly applied.
    push("orders_cross.btc-usdt", QStringLiteral(R"("contract_code":"BTC-USDT","volume":3,"price":"NaN","direction":"buy","offset":"open","status":7,"order_id_str":"9001","trade_volume":0)"));
    EXPECT_EQ(countIn(orders().futuresOpenOrders(), "9001"), 1);
    // One refusal for each of the three: the unknown status 42, the id "9001x" and the price
    // "NaN". A push dropped without being counted would also leave the row alone, and only this
    // number would show it.
    EXPECT_EQ(orders().wsOrderEvents().refusedCount(), 3);
    // Cancelled; a late "submitted" of it does not bring it back.
    pushOrder("9001", "buy", "open", 7, 0);
    pushOrder("9001", "buy", "open", 3, 0);
    EXPECT_EQ(countIn(orders().futuresOpenOrders(), "9001"), 0);
    // The ended order sits in the history once, so the late push neither brought it back nor added
    // a second entry.
    EXPECT_EQ(countIn(orders().futuresOrderHistory(), "9001"), 1);
}

TEST_F(HtxSwapEvents, PositionPushesChangeThePositionsTheyNameInPlace)
{
    // The contract sizes have to be loaded before the first push, because the base quantities are
    // worked out from them. The sizes differ: 5 BTC contracts become 0.005 and 2 ETH contracts
    // 0.02.
    for (const char* code : {"BTC-USDT", "ETH-USDT"})
        ASSERT_TRUE(await(service().resolveContractMeta(QString::fromLatin1(code), true)));
    // The volume fills both volume and available. Extra members are appended at the very end, so
    // the text passed for them has to begin with a comma.
    auto position = [](const char* code, const char* direction, int volume, const char* extra = "") {
        return QStringLiteral(R"({"contract_code":"%1","direction":"%2","volume":%3,"available":%3,"cost_open":43000,)"
                              R"("last_price":43100,"profit_unreal":0.5,"profit_rate":0.01,"position_margin":4.3,)"
                              R"("lever_rate":10,"margin_mode":"cross","margin_asset":"USDT"%4})")
            .arg(QString::fromLatin1(code), QString::fromLatin1(direction))
            .arg(volume)
            .arg(QString::fromLatin1(extra));
    };
    // Gives one line for each position: symbol, side, contracts and base quantity. The lines are
    // sorted, so the checks do not depend on the order in which the list holds its rows.
    auto held = [this] {
        QStringList out;
        for (const OrderRow& r : orders().futuresPositions().accountRows(accountKey()))
            out << OrderRowRules::text(r, "symbol") + u' ' + OrderRowRules::text(r, "positionSide") + u' '
                    + QString::number(OrderRowRules::num(r, "qty")) + u' ' + QString::number(OrderRowRules::num(r, "baseQty"));
        out.sort();
        return out;
    };
    // The topic names BTC only, yet the data also carries an ETH position, and both are stored.
    // The contract code of each entry decides which position it is, not the topic.
    push("positions_cross.btc-usdt",
         QStringLiteral(R"("event":"snapshot","data":[%1,%2])")
             .arg(position("BTC-USDT", "buy", 5, R"(,"liquidation_price":30000,"tp_trigger_price":50000,"create_date":1767000000000)"),
                  position("ETH-USDT", "sell", 2)));
    ASSERT_EQ(held(), (QStringList{"BTC-USDT LONG 5 0.005", "ETH-USDT SHORT 2 0.02"}));
    // Returns an empty row when BTC is not held, and its fields then read as 0. The held() check
    // that comes before each use is what proves the row is there.
    auto btc = [this] {
        for (const OrderRow& r : orders().futuresPositions().accountRows(accountKey()))
            if (OrderRowRules::text(r, "symbol") == QLatin1String("BTC-USDT"))
                return r;
        return OrderRow();
    };
    EXPECT_EQ(OrderRowRules::num(btc(), "closePrice"), 30000);
    // The notional and the profit of the base quantity, not of the contracts.
    EXPECT_NEAR(OrderRowRules::num(btc(), "notional"), 0.005 * 43100, 1e-9);
    // A push naming only BTC leaves ETH; the BTC row is the pushed one.
    push("positions_cross.btc-usdt", QStringLiteral(R"("event":"order.match","data":[%1])").arg(position("BTC-USDT", "buy", 7)));
    EXPECT_EQ(held(), (QStringList{"BTC-USDT LONG 7 0.007", "ETH-USDT SHORT 2 0.02"}));
    // The second push has no liquidation price, so the 30000 from the first is gone. The pushed
    // entry replaces the row as a whole; its fields are not merged into the old ones.
    EXPECT_EQ(OrderRowRules::num(btc(), "closePrice"), 0);
    // A volume of 0 closes BTC only.
    push("positions_cross.btc-usdt", QStringLiteral(R"("event":"order.match","data":[%1])").arg(position("BTC-USDT", "buy", 0)));
    EXPECT_EQ(held(), QStringList{"ETH-USDT SHORT 2 0.02"});
}

// A push that repeats what is shown rewrites nothing; one naming a TP/SL or a closed position still acts.
TEST_F(HtxSwapEvents, RepeatedPositionPushesLeaveTheListAlone)
{
    ASSERT_TRUE(await(service().resolveContractMeta(QStringLiteral("BTC-USDT"), true)));
    const QString btc = QStringLiteral(
        R"("data":[{"contract_code":"BTC-USDT","direction":"buy","volume":%1,"cost_open":43000,"last_price":43100,"profit_unreal":0.5,"position_margin":4.3,"margin_mode":"cross"}])");
    push("positions_cross.btc-usdt", btc.arg(2));
    ASSERT_TRUE(longPosition());
    int changes = 0;
    QObject context;
    // Listening starts after the first push, so the counter sees only what the repeat and the
    // closing push cause. It must be 0 for the repeat, since every notification makes the list's
    // listeners work again for nothing.
    orders().futuresPositions().listen(&context, [&changes](const OrderRowList&) { ++changes; });
    push("positions_cross.btc-usdt", btc.arg(2));
    EXPECT_EQ(changes, 0) << "the same values again";
    push("positions_cross.btc-usdt", btc.arg(0));
    // Only that listeners were told is checked; how many times is left open.
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(longPosition()) << "a volume of 0 closes it";
}

// Which pushes end an order, and what a fill given in contracts or in base units closes.
TEST_F(HtxSwapEvents, OrderVerdictsAndFillSizesFollowTheOrdersKind)
{
    struct Verdict
    {
        const char* name;
        const char* topic;
        const char* fields;
        bool open;
    };
    // The same status number means different things by kind, so the kind has to be settled first.
    // Status 4 is a partial fill for a normal order, which stays, and a failure for trigger and
    // TP/SL orders, which leave. Status 2 ends a trigger order but leaves a TP/SL order waiting.
    // Status 5 ends a normal order and leaves a trigger order in place.
    const Verdict verdicts[] = {
        {"a cancelling normal order leaves", "orders_cross.btc-usdt", R"("direction":"buy","offset":"open","status":11)", false},
        {"a normal order submitted stays", "orders_cross.btc-usdt", R"("direction":"buy","offset":"open","status":3)", true},
        {"a TP/SL order waiting stays", "trigger_order_cross.btc-usdt", R"("direction":"sell","tpsl_order_type":"tp","trigger_price":50000,"status":2)", true},
        {"a TP/SL order cancelled leaves", "trigger_order_cross.btc-usdt", R"("direction":"sell","tpsl_order_type":"tp","trigger_price":50000,"status":9)", false},
        {"a trigger order triggered leaves", "trigger_order_cross.btc-usdt", R"("direction":"buy","offset":"open","trigger_price":44000,"status":2)", false},
        {"a trigger order waiting stays", "trigger_order_cross.btc-usdt", R"("direction":"buy","offset":"open","trigger_price":44000,"status":1)", true},
        {"a trigger order failed leaves", "trigger_order_cross.btc-usdt", R"("direction":"buy","offset":"open","trigger_price":44000,"status":4)", false},
        {"a trigger order with code 5 stays", "trigger_order_cross.btc-usdt", R"("direction":"buy","offset":"open","trigger_price":44000,"status":5)", true},
        {"a TP/SL order failed leaves", "trigger_order_cross.btc-usdt", R"("direction":"sell","tpsl_order_type":"sl","trigger_price":40000,"status":4)", false},
        {"a normal order filled leaves", "orders_cross.btc-usdt", R"("direction":"buy","offset":"open","status":6)", false},
        {"a normal order partly filled then cancelled leaves", "orders_cross.btc-usdt", R"("direction":"buy","offset":"open","status":5)", false},
        {"a normal order partly filled stays", "orders_cross.btc-usdt", R"("direction":"buy","offset":"open","status":4)", true},
    };
    // The number runs on through both tables, so each push is a new order. A reused id would carry
    // over an ended state or an earlier fill, and the result would depend on the row before.
    int id = 5000;
    for (const Verdict& v : verdicts) {
        SCOPED_TRACE(v.name);
        const QByteArray orderId = QByteArray::number(++id);
        // Here the fields of all kinds sit in a data array, while pushOrder() sends a normal
        // order's fields at the top level of the frame. Both forms have to be read.
        push(v.topic, QStringLiteral(R"("data":[{"contract_code":"BTC-USDT","volume":1,"order_id":%1,"order_id_str":"%1",%2}])")
                          .arg(QString::fromLatin1(orderId), QString::fromLatin1(v.fields)));
        EXPECT_EQ(countIn(orders().futuresOpenOrders(), orderId.constData()), v.open ? 1 : 0);
        // The two checks together say that the order is in exactly one of the lists, neither lost
        // between them nor shown in both.
        EXPECT_EQ(countIn(orders().futuresOrderHistory(), orderId.constData()), v.open ? 0 : 1);
    }

    struct Fill
    {
        const char* name;
        // The size is loaded during the first row that asks for it and may stay cached, so the
        // rows that need it to be unknown have to come before those that need it known.
        bool sizeKnown;  // the contract size 0.001 is cached
        const char* offset;
        const char* filled;
        double left;  // of a 10-contract long
    };
    // Each row starts from 10 contracts. A fill of 1 leaves 9. With no size known, a fraction such
    // as 0.0004 or 0.001 can only be told to be in base units, and closes one contract. With the
    // size known, 0.005 / 0.001 is 5 contracts, which leaves 5. The offset "both" leaves all 10.
    const Fill fills[] = {
        {"one contract", false, "close", "1", 9},
        {"a base amount below one contract's worth, no size known: one contract", false, "close", "0.0004", 9},
        {"a base amount of one contract, no size known", false, "close", "0.001", 9},
        {"a base amount of five contracts", true, "close", "0.005", 5},
        {"an offset that neither opens nor closes changes nothing", true, "both", "2", 10},
    };
    for (const Fill& f : fills) {
        SCOPED_TRACE(f.name);
        if (f.sizeKnown) {
            ASSERT_TRUE(await(service().resolveContractMeta(QStringLiteral("BTC-USDT"), true)));
        }
        const auto raw = parseJsonBytes(R"({"contract_code":"BTC-USDT","volume":10,"direction":"buy","cost_open":43000})");
        // No contract size is passed in, so the row itself cannot supply one and give away what
        // the first three rows need to be unknown.
        OrderRows positions{htx::mapSwapPositionRow(raw->get_object(), true, std::nullopt).as_object()};
        // Puts back a full long of 10 in each round, so the closes of earlier rows do not add up.
        orders().lists().replaceByAccount(orders().mutableFuturesPositions(), accountKey(),
                                          orders().lists().decorateOrders(positions, accountKey(), {}, QStringLiteral("HTX")));
        push("orders_cross.btc-usdt",
             QStringLiteral(R"("contract_code":"BTC-USDT","volume":10,"price":43000,"direction":"sell","offset":"%1","order_id":%2,"order_id_str":"%2","trade_volume":%3,"status":4)")
                 .arg(QString::fromLatin1(f.offset), QString::number(++id), QString::fromLatin1(f.filled)));
        ASSERT_TRUE(longPosition());
        EXPECT_EQ(OrderRowRules::num(*longPosition(), "qty"), f.left);
    }
}

// The return of a position: a rate up to 1 in size is a fraction, a larger one a percentage as given;
// without a rate, the PnL on the margin.
TEST(HtxSwapPositionRows, TheReturnIsTheRateAsAPercentElseThePnlOnTheMargin)
{
    // A rate of 0.15 becomes 15, and -1 becomes -100 because the limit itself still counts as a
    // fraction. 1.5 stays 1.5 even though 30 on a margin of 20 would be 150. A rate of 0 is
    // treated as missing, so 5 on 50 gives 10. With neither a rate nor a margin the return is 0,
    // not a division by zero.
    struct Case
    {
        const char* record;
        double pnlRatio;
    } cases[] = {
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"buy","profit_rate":"0.15","profit_unreal":"3","position_margin":"20"})", 15},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"buy","profit_rate":1.5,"profit_unreal":"30","position_margin":"20"})", 1.5},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"buy","profit_rate":0.0123})", 1.23},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"buy","profit_rate":-1})", -100},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"buy","profit_rate":"12.3"})", 12.3},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"sell","profit_unreal":"-4","position_margin":"20"})", -20},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"sell","profit_unreal":"-4"})", 0},
        {R"({"contract_code":"BTC-USDT","volume":2,"direction":"buy","profit_rate":0,"profit_unreal":"5","position_margin":"50"})", 10},
    };
    for (const Case& c : cases) {
        const auto raw = parseJsonBytes(c.record);
        const Json row = htx::mapSwapPositionRow(raw->get_object(), true, htx::ContractMeta{0.001, 0.1});
        EXPECT_NEAR(JsonRead::num(row, "pnlRatio"), c.pnlRatio, 1e-9) << c.record;
    }
}

namespace {

// A row key as text: numbers as they read, texts as they are, "--" when the row has no such key.
QString positionValue(const JsonObject& o, const char* key)
{
    // A missing key must look different from an empty text, because the table expects both: "--"
    // for a base quantity that is not set, and "" for a side that is not known.
    if (!o.contains(key))
        return QStringLiteral("--");
    const Json& v = o.at(key);
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    // Fifteen significant digits hide the binary tail of products such as 0.005 x 43090, which
    // then reads 215.45 as in the table.
    if (v.is_number())
        return QString::number(JsonRead::asNum(v), 'g', 15);
    return JsonRead::asStr(v);
}

} // namespace

// Position rows from the fields HTX names them by, a contract size of 0.001.
TEST(HtxSwapPositionRows, FieldsAreReadAsTheExchangeNamesThem)
{
    struct Case
    {
        const char* name;
        const char* record;
        // Only the keys listed are compared, so a row may carry others without failing the case. A
        // key that must be absent has to be listed with "--".
        std::vector<std::pair<const char*, const char*>> want;
    } cases[] = {
        {"cross position as listed",
         R"({"symbol":"BTC","contract_code":"BTC-USDT","volume":5,"available":4,"frozen":1,"cost_open":43000,"cost_hold":43010,"profit_unreal":0.5,"profit_rate":0.01,"profit":0.5,"margin_asset":"USDT","position_margin":21.5,"lever_rate":10,"direction":"sell","last_price":43100,"margin_mode":"cross","liquidation_price":60000,"maintenance_margin":0.2,"mark_price":43090})",
         {{"symbol", "BTC-USDT"}, {"side", "SELL"}, {"positionSide", "SHORT"}, {"qty", "5"}, {"baseQty", "0.005"}, {"available", "4"},
          {"openAvgPrice", "43000"}, {"currentPrice", "43090"}, {"closePrice", "60000"}, {"maintMargin", "0.2"}, {"margin", "21.5"},
          {"notional", "215.45"}, {"leverage", "10"}, {"marginType", "CROSS"}}},
        {"other names of size and side",
         R"({"contract_code":"ETH-USDT","position":-3,"position_side":"long","cost_open":"2300","margin_mode":"isolated"})",
         {{"positionSide", "LONG"}, {"side", "BUY"}, {"qty", "3"}, {"baseQty", "0.003"}, {"notional", "6.9"}, {"marginType", "ISOLATED"},
          {"maintMargin", "0"}, {"closePrice", "0"}}},
        {"malformed maintenance margin and liquidation price",
         R"({"contract_code":"BTC-USDT","volume":"1","direction":"buy","cost_open":"43000","maintenance_margin":"n/a","liquidation_price":"x"})",
         {{"maintMargin", "0"}, {"closePrice", "0"}, {"qty", "1"}}},
        {"the exchange's value, a size below one contract in base units",
         R"({"contract_code":"BTC-USDT","volume":0.5,"direction":"buy","cost_open":"43000","position_value":"21500"})",
         {{"qty", "0.5"}, {"qtyUnit", "base"}, {"quantityInContract", "false"}, {"htxQuantityInContract", "false"},
          {"baseQty", "--"}, {"notional", "21500"}}},
        {"no side", R"({"contract_code":"BTC-USDT","volume":1})", {{"side", ""}, {"positionSide", ""}, {"qty", "1"}}},
        {"no size", R"({"contract_code":"BTC-USDT","volume":0,"direction":"buy"})", {{"qty", "0"}, {"qtyUnit", "base"}}},
        {"the contract code as given, a coin-margined one",
         R"({"contract_code":"btc-usd","volume":1,"direction":"long","margin_mode":"ISOLATED"})",
         {{"symbol", "btc-usd"}, {"mode", "COIN-M"}, {"marginType", "ISOLATED"}}},
    };
    // The notionals show which price is used: 0.005 x 43090 = 215.45 takes the mark price rather
    // than the last price, 0.003 x 2300 = 6.9 falls back to the entry price, and 21500 is the
    // exchange's own value taken as it is. A position of -3 with the side "long" remains a long of
    // 3, so the sign does not choose the side.
    for (const Case& c : cases) {
        const auto raw = parseJsonBytes(c.record);
        ASSERT_TRUE(raw) << c.name;
        // The margin type is read off the record's text, upper-cased first. Only the last record,
        // "btc-usd", has no USDT anywhere in it and is therefore mapped as coin-margined, which
        // gives the mode "COIN-M".
        const bool usdt = QByteArray(c.record).toUpper().contains("USDT");
        const Json row = htx::mapSwapPositionRow(raw->get_object(), usdt, htx::ContractMeta{0.001, 0.1});
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(positionValue(row.as_object(), key), QString::fromLatin1(want)) << c.name << ' ' << key;
    }
}
