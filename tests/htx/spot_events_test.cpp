/*
 * Feeds JSON records and frames in HTX's spot formats to the code that reads them and checks the
 * rows that come out. The event tests hand whole frames to the service and then read the open
 * orders, order history and trades of an OrderService under the same account key. Those lists
 * build up from push to push, so the order of the pushes within a test is part of what it checks.
 * The row tests need neither fixture nor order service: they parse one record, call a mapper on it
 * and compare the row's fields, mostly from tables of cases.
 */
#include "htx_fixture.h"

#include "common/services/htx/htx_spot_rows.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Pushes of the spot private socket handed to the service as the user-data session does.
class HtxSpotEvents : public HtxFixture
{
protected:
    // The base set-up runs first and the order service is registered on top of it. The registry is
    // handed the unique_ptr, so the test keeps a plain pointer and must not delete it.
    void SetUp() override
    {
        HtxFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    }
    // The frame goes in under kAccount, the key the helpers below read the lists with. With
    // another key here the checks would look at the wrong account's rows.
    void push(const QByteArray& frame) { service().handleUserWsEvent(kAccount, frame, true, false); }
    // Builds one order item. An empty status leaves the "orderStatus" field out altogether instead
    // of sending it empty. The extra text is pasted in as raw JSON just before the closing braces,
    // so it has to begin with its own comma. The id is used twice: 27163533 also gives the client
    // order id "c27163533".
    static QByteArray orderPush(const char* status, const char* extra = "", const char* id = "27163533")
    {
        return QStringLiteral(R"({"action":"push","ch":"orders#btcusdt","data":{"symbol":"btcusdt","orderId":%1,)"
                              R"("clientOrderId":"c%1","orderPrice":"100","orderSize":"2","type":"buy-limit",)"
                              R"("orderSide":"buy","orderCreateTime":1700000000000%2%3}})")
            .arg(QString::fromLatin1(id),
                 *status ? QStringLiteral(R"(,"orderStatus":"%1")").arg(QString::fromLatin1(status)) : QString(),
                 QString::fromLatin1(extra))
            .toUtf8();
    }
    // The same order as seen by the clearing channel. The default id matches that of orderPush, so
    // both speak of one order unless a test says otherwise. The trade id is written as a bare
    // number and the volume as a string, and the price is fixed at 100, so a volume of 0.5 is
    // worth 50.
    static QByteArray clearingPush(const char* tradeId, const char* volume, const char* id = "27163533")
    {
        return QStringLiteral(R"({"action":"push","ch":"trade.clearing#btcusdt#1","data":{"symbol":"btcusdt","orderId":%1,)"
                              R"("tradeId":%2,"tradePrice":"100","tradeVolume":"%3","orderSide":"buy","orderType":"buy-limit",)"
                              R"("tradeTime":1700000000500,"transactFee":"0.001","feeCurrency":"btc"}})")
            .arg(QString::fromLatin1(id), QString::fromLatin1(tradeId), QString::fromLatin1(volume))
            .toUtf8();
    }
    // Status texts in list order. Comparing the result with a one-element list checks the number
    // of rows as well as the status.
    QStringList statuses(const OrderRowList& list) const
    {
        QStringList out;
        for (const OrderRow& r : list.accountRows(kAccount))
            out << OrderRowRules::text(r, "status");
        return out;
    }
    // One entry per trade row of the account, so a fill recorded twice shows up as an extra
    // element.
    QList<double> tradeQtys() const
    {
        QList<double> out;
        for (const OrderRow& r : orders->spotTradeHistory().accountRows(kAccount))
            out << OrderRowRules::num(r, "qty");
        return out;
    }

    const QString kAccount = QStringLiteral("HTX:id:2");
    OrderService* orders = nullptr;
};

} // namespace

// An order's pushes move it between the open orders and the history; each reported fill is a trade
// row, once, whether it came on the order channel, the clearing channel or both.
TEST_F(HtxSpotEvents, OrderAndClearingPushesChangeTheSpotRowsAtOnce)
{
    push(orderPush("submitted"));
    // An assertion that stops the test, because the next line dereferences begin() and needs a row
    // to be there.
    ASSERT_EQ(statuses(orders->spotOpenOrders()), QStringList{"SUBMITTED"});
    // The row is read before the next push, which may change the list it came from.
    const OrderRow& open = *orders->spotOpenOrders().accountRows(kAccount).begin();
    EXPECT_EQ(OrderRowRules::text(open, "type"), "BUY-LIMIT");
    EXPECT_EQ(OrderRowRules::text(open, "side"), "BUY");
    EXPECT_EQ(OrderRowRules::text(open, "statusLabel"), lookUpText("unfilled_label"));
    EXPECT_EQ(OrderRowRules::text(open, "platform"), "HTX");
    // The submitted push carries no trade id, price or volume, so there is no fill to record.
    EXPECT_TRUE(tradeQtys().isEmpty());

    // A fill on the order channel, then the same fill on the clearing channel: one trade row.
    push(orderPush("partial-filled", R"(,"tradeId":901,"tradePrice":"100","tradeVolume":"0.5","filledAmount":"0.5")"));
    // Trade id 901 is what this push shares with the fill above. The client order id, which
    // orderPush sends, is not in a clearing item.
    push(clearingPush("901", "0.5"));
    EXPECT_EQ(statuses(orders->spotOpenOrders()), QStringList{"PARTIAL_FILLED"});
    EXPECT_EQ(tradeQtys(), QList<double>{0.5});
    // Neither push states a quote amount. It follows from the fill: 100 * 0.5 = 50.
    EXPECT_DOUBLE_EQ(OrderRowRules::num(*orders->spotTradeHistory().accountRows(kAccount).begin(), "quoteQty"), 50);
    EXPECT_TRUE(statuses(orders->spotOrderHistory()).isEmpty()) << "a clearing push changes only the trades";

    // An item without a status ends nothing.
    push(orderPush("", R"(,"filledAmount":"0.5")"));
    // The push had a filled amount but no status, so the order keeps the status it had before.
    EXPECT_EQ(statuses(orders->spotOpenOrders()), QStringList{"PARTIAL_FILLED"});
    // Another order id, again without a status. The list stays at the one row for 27163533, since
    // an item that names no status is not enough to open a row.
    push(orderPush("", "", "27169999"));
    EXPECT_EQ(orders->spotOpenOrders().accountSize(kAccount), 1u) << "nor shows an order that was not shown";

    // The last fill: 0.5 from before and 1.5 now make up the order size of 2. The row has to leave
    // the open orders and appear in the history on this one push.
    push(orderPush("filled", R"(,"tradeId":902,"tradePrice":"100","tradeVolume":"1.5","filledAmount":"2")"));
    EXPECT_TRUE(statuses(orders->spotOpenOrders()).isEmpty());
    EXPECT_EQ(statuses(orders->spotOrderHistory()), QStringList{"FILLED"});
    EXPECT_EQ(OrderRowRules::text(*orders->spotOrderHistory().accountRows(kAccount).begin(), "statusLabel"),
              lookUpText("filled_label"));
    // The filled push again, and a late copy of the live one: the order stays ended.
    push(orderPush("filled", R"(,"tradeId":902,"tradePrice":"100","tradeVolume":"1.5","filledAmount":"2")"));
    push(orderPush("submitted"));
    EXPECT_TRUE(statuses(orders->spotOpenOrders()).isEmpty());
    // A single FILLED entry shows both that the repeated push added no second history row and that
    // the late one did not replace the status.
    EXPECT_EQ(statuses(orders->spotOrderHistory()), QStringList{"FILLED"});
}

// The frames are passed over for different reasons: a channel that is neither orders nor clearing,
// an action of "sub" instead of "push", a ping without a channel, and a clearing item whose volume
// is zero.
TEST_F(HtxSpotEvents, EventsOfOtherChannelsOrWithoutItemsChangeNothing)
{
    const QByteArray frames[] = {
        R"({"action":"push","ch":"accounts.update#2","data":{"currency":"usdt","accountId":1,"balance":"10"}})",
        R"({"action":"sub","code":200,"ch":"orders#btcusdt","data":{}})",
        R"({"action":"ping","data":{"ts":1700000000000}})",
        // A fill of no quantity adds no trade row.
        R"({"action":"push","ch":"trade.clearing#btcusdt#1","data":{"symbol":"btcusdt","orderId":1,"tradeId":3,"tradePrice":"100","tradeVolume":"0"}})",
    };
    // All the frames go in before anything is checked, so a failure below does not say which of
    // them left a row.
    for (const QByteArray& f : frames)
        push(f);
    // Sizes cannot be negative, so a sum of zero means that each of the three lists is empty. The
    // whole lists are counted here, not just the rows of kAccount.
    EXPECT_EQ(orders->spotOpenOrders().size() + orders->spotOrderHistory().size() + orders->spotTradeHistory().size(), 0u);

    // Two items of one event's list; a partly cancelled order is ended, labelled by its status.
    push(R"({"action":"push","ch":"orders#btcusdt","data":{"list":[{"symbol":"btcusdt","orderId":11,"orderStatus":"partial-canceled","orderSide":"sell","orderPrice":"0"},{"symbol":"btcusdt","orderId":12,"orderStatus":"submitted","orderSide":"sell","orderPrice":"0"}]}})");
    // One frame feeds two lists: order 11 goes straight to the history without having been open,
    // and order 12 goes to the open orders.
    EXPECT_EQ(statuses(orders->spotOrderHistory()), QStringList{"PARTIAL_CANCELED"});
    // On this path the label is the status text itself. The REST mapper gives the same state the
    // text of "canceled_label", as the status cases further down expect.
    EXPECT_EQ(OrderRowRules::text(*orders->spotOrderHistory().accountRows(kAccount).begin(), "statusLabel"), "PARTIAL_CANCELED");
    ASSERT_EQ(statuses(orders->spotOpenOrders()), QStringList{"SUBMITTED"});
    const OrderRow& open = *orders->spotOpenOrders().accountRows(kAccount).begin();
    // The item has no "type" field, so the type is put together from the side and the price: a
    // sell with a price of 0 reads as SELL_MARKET. The underscore marks such a built type, where a
    // type sent by the exchange keeps its hyphen, as in BUY-LIMIT above.
    EXPECT_EQ(OrderRowRules::text(open, "type"), "SELL_MARKET");
    EXPECT_EQ(OrderRowRules::text(open, "typeLabel"), lookUpText("market_label"));
}

// A market buy is sized in the quote currency: its rows, from the REST lists and from the socket, show
// the base quantity it filled and the amount as the quote quantity; a trade push's "execAmt" is the
// executed quantity so far.
TEST(HtxSpotRows, QuoteSizedBuysAndExecutedQuantitiesAreReadInTheirUnits)
{
    // There is no fixture in this test to prepare anything, so the translations are registered
    // here before rows are mapped.
    Translation::ensureRegistered();
    // The same "amount" means different things by type. A buy-market amount of 100 is quote money,
    // so the quantity is the filled 0.0025 and is left out while nothing is filled. A sell-market
    // amount of 0.5 is base currency. A limit order works out its quote values from the price:
    // 0.01 * 40000 = 400 ordered and 0.004 * 40000 = 160 executed.
    struct Case
    {
        // Chooses the mapper: true for a socket item, false for a REST record. For a socket item
        // the executed quantity comes from "execAmt", not from the last fill. With a size of 2, a
        // "tradeVolume" of 0.5 and an "execAmt" of 1.5, the row has to say 1.5.
        bool socket;
        const char* record;
        const char* qty;  // "--": not in the row
        double executed, quoteQty, quoteExecuted;
    } cases[] = {
        {false, R"({"id":1,"type":"buy-market","state":"filled","price":"0","amount":"100","filled-amount":"0.0025","filled-cash-amount":"99.99"})",
         "0.0025", 0.0025, 100, 99.99},
        {false, R"({"id":2,"type":"buy-market","state":"canceled","price":"0","amount":"100","filled-amount":"0"})", "--", 0, 100, 0},
        {false, R"({"id":3,"type":"sell-market","state":"filled","price":"0","amount":"0.5","filled-amount":"0.5","filled-cash-amount":"20000"})",
         "0.5", 0.5, 0, 20000},
        {false, R"({"id":4,"type":"buy-limit","state":"partial-filled","price":"40000","amount":"0.01","filled-amount":"0.004"})",
         "0.01", 0.004, 400, 160},
        {true, R"({"orderId":5,"type":"buy-market","orderValue":"100","orderStatus":"submitted","orderCreateTime":1700000000000})", "--", 0,
         100, 0},
        {true, R"({"orderId":5,"type":"buy-market","orderValue":"100","orderStatus":"filled","tradePrice":"40000","tradeVolume":"0.0025","execAmt":"0.0025","remainAmt":"0"})",
         "0.0025", 0.0025, 100, 0},
        {true, R"({"orderId":6,"type":"buy-limit","orderPrice":"100","orderSize":"2","orderStatus":"partial-filled","tradeVolume":"0.5","execAmt":"1.5","remainAmt":"0.5"})",
         "2", 1.5, 0, 0},
    };
    for (const Case& c : cases) {
        const htx::bj::object raw = htx::parse(QByteArray(c.record)).value().get_object();
        // The REST mapper may return no row. That becomes a null Json here, so the object check on
        // the next line catches it for both mappers and prints the record.
        const Json row = c.socket ? htx::mapSpotOrderFromWs(raw) : htx::mapSpotOrderRow(raw).value_or(Json());
        ASSERT_TRUE(row.is_object()) << c.record;
        // The key's presence is tested apart from its value, so a missing quantity reads "--" and
        // cannot pass for a zero. Twelve digits keep binary rounding noise out of the text.
        EXPECT_EQ(row.as_object().contains("qty") ? QString::number(JsonRead::num(row, "qty"), 'g', 12) : QStringLiteral("--"),
                  QString::fromLatin1(c.qty))
            << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "executedQty"), c.executed) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "quoteQty"), c.quoteQty) << c.record;
        EXPECT_DOUBLE_EQ(JsonRead::num(row, "quoteExecutedQty"), c.quoteExecuted) << c.record;
    }
}

// A REST spot order is labelled by its raw type as the trade rows of its fills are: a market order is never
// a "Limit order" in the history while its fills say "Market".
TEST(HtxSpotRows, OrderRowsAreLabelledByTheirRawType)
{
    Translation::ensureRegistered();
    // The raw type gives the base label and other fields refine it. A stop-limit with a stop price
    // and an operator is a conditional limit order, while one with neither is a stop-loss limit. A
    // "tpTriggerPrice" on a limit order or an "sl-price" on a market order makes it a
    // take-profit/stop-loss order.
    struct Case
    {
        const char* record;
        const char* key;
    } cases[] = {
        {R"({"id":1,"type":"buy-market","state":"filled","price":"0","amount":"43"})", "market_label"},
        {R"({"id":2,"type":"sell-limit","state":"submitted","price":"43000","amount":"0.1"})", "limit_label"},
        {R"({"id":3,"type":"buy-stop-limit","state":"submitted","price":"43000","stop-price":"42900","operator":"lte","amount":"0.1"})",
         "conditional_limit_order_label"},
        {R"({"id":4,"type":"buy-stop-limit","state":"submitted","price":"43000","amount":"0.1"})", "stop_loss_limit_label"},
        {R"({"id":5,"type":"buy-limit","state":"submitted","price":"43000","amount":"0.1","tpTriggerPrice":"45000"})",
         "limit_take_profit_stop_loss_label"},
        {R"({"id":6,"type":"sell-market","state":"filled","amount":"0.1","sl-price":"41000"})", "market_take_profit_stop_loss_label"},
    };
    for (const Case& c : cases) {
        const auto row = htx::mapSpotOrderRow(htx::parse(QByteArray(c.record)).value().get_object());
        // The mapper returns an optional, so the row has to be there before it is dereferenced.
        ASSERT_TRUE(row) << c.record;
        EXPECT_EQ(JsonRead::str(*row, "typeLabel"), lookUpText(c.key)) << c.record;
    }
    // Picks the "tpTriggerPrice" record by its position, so a case added before it shifts this
    // index. The loop has already asserted that the record gives a row.
    const auto withTpSl = htx::mapSpotOrderRow(htx::parse(QByteArray(cases[4].record)).value().get_object());
    EXPECT_EQ(JsonRead::num(*withTpSl, "takeProfitPrice"), 45000);
    // Only the take-profit side was sent, so the stop-loss price reads as 0.
    EXPECT_EQ(JsonRead::num(*withTpSl, "stopLossPrice"), 0);
}

// REST spot rows from every name the exchange's lists give a field (open orders, history, conditional
// orders and match results).
TEST(HtxSpotRows, RestRowsReadTheFieldsByEveryName)
{
    Translation::ensureRegistered();
    // Turns numbers and strings into text so that one table can hold both, with "--" for a key the
    // row lacks. Fifteen digits are needed for the times: with fewer than thirteen, 1700000000000
    // would be printed with an exponent.
    auto value = [](const Json& row, const char* key) {
        const auto& o = row.as_object();
        if (!o.contains(key))
            return QStringLiteral("--");
        const Json& v = o.at(key);
        return v.is_number() ? QString::number(JsonRead::asNum(v), 'g', 15) : JsonRead::asStr(v);
    };
    // Amounts that are sent win over computed ones: an "orderValue" of 4600.5 is kept although
    // 2300 * 2 is 4600. Without one the product is used, as in 43000 * 0.1 = 4300. The trigger
    // condition " LTE " is trimmed and lowered to "lte", and a record without a state reads as
    // NEW.
    struct Case
    {
        const char* record;
        // True sends the record to the trade mapper, false to the order mapper.
        bool trade;
        std::vector<std::pair<const char*, const char*>> want;
    } cases[] = {
        {R"({"id":5,"symbol":"btcusdt","type":"sell-limit","price":"43000","amount":"0.1","filled-amount":"0.04","filled-cash-amount":"1720","state":"partial-filled","client-order-id":"c5","created-at":1700000000000})",
         false,
         {{"symbol", "btcusdt"}, {"side", "SELL"}, {"qty", "0.1"}, {"executedQty", "0.04"}, {"quoteQty", "4300"},
          {"quoteExecutedQty", "1720"}, {"orderId", "5"}, {"clientOrderId", "c5"}, {"time", "1700000000000"}, {"status", "PARTIAL_FILLED"}}},
        {R"({"orderId":"6","symbolCode":"ethusdt","orderType":"buy-limit","order-price":"2300","order-size":"2","orderValue":"4600.5","filledQty":"1","status":"submitted","clientOid":"c6"})",
         false,
         {{"symbol", "ethusdt"}, {"side", "BUY"}, {"price", "2300"}, {"qty", "2"}, {"executedQty", "1"}, {"quoteQty", "4600.5"},
          {"orderId", "6"}, {"clientOrderId", "c6"}, {"status", "SUBMITTED"}}},
        {R"({"algo-order-id":"7","symbol":"btcusdt","type":"buy-stop-limit","price":"43000","orderAmt":"0.1","trigger-price":"42900","trigger-condition":" LTE ","client-algo-id":"a7"})",
         false, {{"status", "NEW"}, {"orderId", "7"}, {"triggerPrice", "42900"}, {"stopPrice", "42900"}, {"operator", "lte"}, {"clientOrderId", "a7"}}},
        {R"({"trade-id":9,"order-id":5,"symbol":"btcusdt","type":"sell-limit","match-price":"43000","match-amount":"0.04","match-cash-amount":"1720","trade-fee":"0.5","symbolQuote":"usdt","trade-time":1700000000009})",
         true,
         {{"price", "43000"}, {"qty", "0.04"}, {"quoteQty", "1720"}, {"fee", "0.5"}, {"feeAsset", "usdt"}, {"time", "1700000000009"},
          {"orderId", "5"}, {"tradeId", "9"}}},
        {R"({"tradeId":10,"orderId":6,"symbol":"ethusdt","type":"buy-market","tradePrice":"2300","tradeVolume":"1","tradeFee":"0.001","feeCurrency":"eth","tradeTime":1700000000010})",
         true, {{"quoteQty", "2300"}, {"fee", "0.001"}, {"feeAsset", "eth"}, {"time", "1700000000010"}, {"side", "BUY"}, {"type", "BUY-MARKET"}}},
    };
    for (const Case& c : cases) {
        const htx::bj::object raw = htx::parse(QByteArray(c.record)).value().get_object();
        const auto row = c.trade ? htx::mapSpotTradeRow(raw) : htx::mapSpotOrderRow(raw);
        ASSERT_TRUE(row) << c.record;
        // Only the listed keys are compared, so other fields of a row may change without failing
        // here.
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(value(*row, key), QString::fromUtf8(want)) << c.record << ' ' << key;
    }
}

// HTX's spot order states, conditional kinds and repeated rows as the lists read them.
TEST(HtxSpotRows, StatusesKindsAndRepeatsOfListedOrders)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* record;
        // For a conditional order the tab is worked out from the raw record. For the rest it is 0.
        bool algo;
        const char* status;
        const char* label;
        bool active;
        // 0 is a plain order, 1 take-profit/stop-loss and 2 a trigger order. The last two cases
        // both have a stop price, and the "algoType" of TAKE_PROFIT is what puts the final one in
        // tab 1.
        int tab;
    } cases[] = {
        {R"({"id":1,"type":"buy-limit","state":"partial-filled","price":"1","amount":"1"})", false, "PARTIAL_FILLED",
         "partially_filled_label", true, 0},
        {R"({"id":2,"type":"buy-limit","state":"partial-canceled","price":"1","amount":"1"})", false, "PARTIAL_CANCELED",
         "canceled_label", false, 0},
        {R"({"id":3,"type":"buy-limit","price":"1","amount":"1"})", false, "NEW", "new_label", true, 0},
        {R"({"orderId":"4","orderType":"limit","side":"buy","stopPrice":"42900","orderStatus":"created"})", true, "CREATED",
         "new_label", true, 2},
        {R"({"orderId":"5","orderType":"market","side":"sell","stopPrice":"42900","orderStatus":"triggered"})", true,
         "TRIGGERED", "triggered_label", false, 2},
        {R"({"orderId":"6","orderType":"limit","algoType":"TAKE_PROFIT","side":"sell","stopPrice":"45000","orderStatus":"canceled"})",
         true, "CANCELED", "canceled_label", false, 1},
    };
    for (const Case& c : cases) {
        const htx::bj::object raw = htx::parse(QByteArray(c.record)).value().get_object();
        const Json row = *htx::mapSpotOrderRow(raw, c.algo ? htx::spotHistoryTypeTab(raw) : 0, c.algo);
        EXPECT_EQ(JsonRead::str(row, "status"), c.status) << c.record;
        EXPECT_EQ(JsonRead::str(row, "statusLabel"), lookUpText(c.label)) << c.record;
        // Activity is judged from the status the mapper wrote, not from the raw state. The order
        // sent without a state therefore counts as active through NEW, while TRIGGERED counts as
        // ended.
        EXPECT_EQ(htx::isActiveSpotStatus(JsonRead::str(row, "status")), c.active) << c.record;
        EXPECT_EQ(JsonRead::integer(row, "htxHistoryTypeTab"), c.tab) << c.record;
        EXPECT_EQ(JsonRead::str(row, "algoSubType"), c.tab == 1 ? "TPSL" : c.tab == 2 ? "TRIGGER" : "") << c.record;
        // The key itself must be absent for the other tabs; a false value would fail this check.
        EXPECT_EQ(row.as_object().contains("isTpSl"), c.tab == 1) << c.record;
        EXPECT_EQ(JsonRead::boolean(row, "isAlgo"), c.algo) << c.record;
    }
    // The "created" trigger order, taken by its position in the table and mapped with its tab
    // given outright.
    const Json trigger = *htx::mapSpotOrderRow(htx::parse(QByteArray(cases[3].record)).value().get_object(), 2, true);
    EXPECT_EQ(JsonRead::str(trigger, "typeLabel"), lookUpText("conditional_limit_order_label"));
    EXPECT_EQ(JsonRead::str(trigger, "algoId"), "4");
    EXPECT_EQ(JsonRead::str(trigger, "planType"), "limit");
    // Neither a tab nor the conditional flag is passed. The type "buy-stop-limit" alone has to
    // yield the side, the label and the plan mark.
    const Json stop = *htx::mapSpotOrderRow(htx::parse(QByteArray(R"({"id":7,"type":"buy-stop-limit","price":"1","amount":"1"})")).value().get_object());
    EXPECT_EQ(JsonRead::str(stop, "side"), "BUY");
    EXPECT_EQ(JsonRead::str(stop, "typeLabel"), lookUpText("stop_loss_limit_label"));
    EXPECT_TRUE(JsonRead::boolean(stop, "isPlan"));

    // One row per order: the later of equal times wins, an older one is dropped, a row naming nothing goes.
    auto order = [](const char* id, qint64 time, bool algo) {
        return Json(JsonObject{{"orderId", id}, {"time", time}, {"isAlgo", algo}});
    };
    // Order 1 comes twice at time 5 and the second copy, the conditional one, replaces the first
    // but keeps its place at the front. Order 2 at time 4 loses to its copy at time 5. The row
    // with an empty id is dropped, so five rows become two.
    const QList<Json> orders = htx::dedupeSpotOrders(
        {order("1", 5, false), order("2", 5, false), order("1", 5, true), order("2", 4, true), Json(JsonObject{{"orderId", ""}})});
    ASSERT_EQ(orders.size(), 2);
    EXPECT_TRUE(JsonRead::boolean(orders[0], "isAlgo"));
    EXPECT_FALSE(JsonRead::boolean(orders[1], "isAlgo"));
    // These trades carry no time, so the later of the two is the one kept.
    const QList<Json> trades = htx::dedupeSpotTrades({Json(JsonObject{{"tradeId", "9"}, {"price", 1}}),
                                                      Json(JsonObject{{"tradeId", "9"}, {"price", 2}})});
    ASSERT_EQ(trades.size(), 1);
    EXPECT_EQ(JsonRead::num(trades[0], "price"), 2);
}
