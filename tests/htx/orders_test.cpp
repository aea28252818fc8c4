/*
 * Checks HTX swap orders from the rules that shape a request to what the fake exchange holds
 * afterwards. The table cases run the pure helpers on literal requests, replies and records. The
 * fixture cases submit through the service, which writes to the trade socket and turns to REST
 * when the socket is known to have placed nothing, and then compare the fake's ledger, its request
 * log and the rows fetched back. Faults are queued on the fake just before the call they are meant
 * for, so their order matters. A write of unknown outcome is settled by looking up its client id,
 * not by sending it again.
 */
#include "htx_fixture.h"

#include "common/services/config_service.h"
#include "common/services/htx/htx_order_adapters.h"
#include "common/services/htx/htx_position_hints.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/htx/htx_swap_trading.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "support/fake_venue_support.h"

#include <QRandomGenerator>

using namespace morvi;
using namespace morvi::test;
using namespace morvi::htx;

namespace {

// A BTCUSDT buy that the cases vary. The default client id is a number of 18 digits, which the id
// rule passes on unchanged, so the ledger can be compared with the same text. A case that places a
// second order has to pass another id, or the two could not be told apart.
OrderRequest swapRequest(OrderTypeKind type, double quantity, std::optional<double> price = std::nullopt,
                         const QString& clientId = QStringLiteral("176758224500012345"))
{
    OrderRequest r;
    r.platform = QStringLiteral("HTX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::buy;
    r.type = type;
    r.quantity = quantity;
    r.price = price;
    r.clientOrderId = clientId;
    return r;
}

class HtxOrders : public HtxFixture
{
protected:
    OrderAccount account() const
    {
        OrderAccount a;
        a.platform = QStringLiteral("HTX");
        a.apiKey = key();
        a.apiSecret = secret();
        // The trade socket's key is built from this account key, so the orders of one case share
        // one signed-in socket. It has to stay the same between a warm-up or a disconnect check
        // and the submission that follows.
        a.accountKey = QStringLiteral("HTX:id:1");
        return a;
    }
    // Calls the service directly. The cases that concern the adapters, for their market check or
    // the local rows they add, make an adapter themselves.
    OrderResult submit(const OrderRequest& r) { return await(service().submitFuturesOrder(account(), r)); }
    // Counts posts to the plain cross order path. Trigger and TP/SL orders have REST paths of
    // their own, so a case about those must look at their paths as well.
    int restOrderPosts() const { return int(fake.requestsTo("/linear-swap-api/v1/swap_cross_order").size()); }
};

} // namespace

TEST(HtxOrderRules, VolumesOnTheDecimalGrid)
{
    // The expected messages are looked up through the same translations as the real ones, so these
    // have to be registered before a table is built or checked.
    Translation::ensureRegistered();
    const ContractMeta btc{0.001, 0.1};
    // The first row takes 0.3 with this size. In binary 0.3 / 0.1 is 2.9999999999999996, and a
    // bare floor would order 2 contracts instead of 3.
    const ContractMeta tenth{0.1, 0.01};
    struct Case
    {
        std::optional<ContractMeta> meta;
        double quantity;
        JsonObject extra;
        bool reduceOnly;
        qint64 volume;  // 0: refused
        const char* message;
    };
    // With this flag the quantity is a count of contracts already and is not divided by the
    // contract size: 2.5 is cut to 2.
    JsonObject inContracts;
    inContracts["quantityInContract"] = true;
    JsonObject closeAll;
    closeAll["closeAll"] = true;
    // A percent-sized strategy order that comes to less than one contract may be raised to one if
    // the money covers it. Half a contract is asked here: a capital of 100 covers the one
    // contract, a risk limit of 30 or a capital of 30 does not. The capital may be given as text.
    // With a fixed quantity mode nothing is raised.
    JsonObject strategy;
    strategy["source"] = "Blueprint";
    strategy["qtyMode"] = "PERCENT";
    strategy["submitQuantityUnit"] = "quote";
    strategy["availableCapital"] = 100;
    JsonObject strategyOverRisk = strategy;
    strategyOverRisk["riskMaxOrderValue"] = 30;
    JsonObject strategyOverCapital = strategy;
    strategyOverCapital["availableCapital"] = "30";
    JsonObject strategyNotPercent = strategy;
    strategyNotPercent["qtyMode"] = "fixed";
    // Half a contract given in contracts is refused even for a close-all, while half a contract
    // given as a base amount, 0.0005, is raised to one by the same flag. The two rows below keep
    // these apart.
    JsonObject closeAllInContracts = closeAll;
    closeAllInContracts["htxQuantityInContract"] = true;
    const Case cases[] = {
        {tenth, 0.3, {}, false, 3, ""},
        // One contract of 0.001 at 40000 is worth 40.
        {btc, 0.0005, strategy, false, 1, ""},
        {btc, 0.0005, strategyOverRisk, false, 0, "order_quantity_too_small_approx_less_than_one_contract"},
        {btc, 0.0005, strategyOverCapital, false, 0, "order_quantity_too_small_approx_less_than_one_contract"},
        {btc, 0.0005, strategyNotPercent, false, 0, "order_quantity_too_small_approx_less_than_one_contract"},
        {btc, 0.5, closeAllInContracts, true, 0, "order_quantity_too_small_approx_less_than_one_contract"},
        {btc, 0.003, {}, false, 3, ""},
        {btc, 0.0035, {}, false, 3, ""},
        {btc, 2.5, inContracts, false, 2, ""},
        {btc, 0.0005, closeAll, true, 1, ""},
        {btc, 0.0005, {}, true, 0, "order_quantity_too_small_approx_less_than_one_contract"},
        {btc, 0, {}, false, 0, "order_quantity_invalid"},
        {std::nullopt, 1, {}, false, 0, "contract_face_value_fetch_failed"},
    };
    for (const Case& c : cases) {
        OrderRequest r = swapRequest(OrderTypeKind::market, c.quantity);
        r.extra = c.extra;
        r.reduceOnly = c.reduceOnly;
        // A market request carries no price of its own. This one values the contract for the
        // strategy rows; the other rows do not depend on it.
        r.referencePrice = 40000;
        const VolumeCheck v = checkOrderVolume(c.meta, r);
        // Raised to the minimum means a volume of 1 out of less than one contract's worth, so the
        // expectation is derived from the row and needs no column of its own.
        EXPECT_EQ(v.promotedToMinVolume, c.volume == 1 && c.quantity < 0.001) << c.quantity;
        EXPECT_EQ(v.volume, c.volume) << c.quantity;
        EXPECT_EQ(v.valid, c.volume > 0) << c.quantity;
        if (c.volume == 0) {
            // The refused small rows all come to the same half contract, 0.0005 / 0.001 or a plain
            // 0.5, so one parameter value fits them. The other messages take no parameter.
            const QString expected = QString::fromLatin1(c.message) == u"order_quantity_too_small_approx_less_than_one_contract"
                ? lookUpTextWithParams(c.message, {{"raw", "0.5"}})
                : lookUpText(c.message);
            EXPECT_EQ(v.message, expected) << c.quantity;
        }
    }
    // The volume alone does not tell that something was cut off. This flag does: 0.0035 is 3.5
    // contracts and 3 are ordered.
    EXPECT_TRUE(checkOrderVolume(btc, swapRequest(OrderTypeKind::market, 0.0035)).adjusted);
    // Just under one contract floors to none: refused even for a close-all.
    OrderRequest nearlyOne = swapRequest(OrderTypeKind::market, 0.999999995);
    // The count is 5e-9 short of one. The allowance that repairs 0.3 / 0.1, which is off by about
    // 4e-16, must not stretch this far, or a bit less than a contract would be sent as a whole
    // one.
    nearlyOne.extra = closeAll;
    nearlyOne.extra["htxQuantityInContract"] = true;
    nearlyOne.reduceOnly = true;
    const VolumeCheck nearly = checkOrderVolume(btc, nearlyOne);
    EXPECT_FALSE(nearly.valid);
    EXPECT_EQ(nearly.volume, 0);
    EXPECT_FALSE(nearly.message.isEmpty());
    nearlyOne.extra.erase("htxQuantityInContract");
    // The same count reached from a base amount, 0.000999999995 / 0.001. With the contract flag
    // gone the quantity is divided by the size first, so this covers the other way into the floor.
    nearlyOne.quantity = 0.000999999995;
    EXPECT_FALSE(checkOrderVolume(btc, nearlyOne).valid);
    EXPECT_TRUE(checkOrderVolume(btc, swapRequest(OrderTypeKind::market, 0.0005, {}, {})).message.contains("0.5"));
}

TEST(HtxOrderRules, PricesIdsAndWords)
{
    Translation::ensureRegistered();
    // Prices go to the nearest tick, not down: 100.3 / 0.5 is 200.6, which rounds to 201 ticks or
    // 100.5. The 0.29 must come back as exactly 0.29, neither a tick lower nor with a binary tail.
    // Without contract data the price passes unchanged, and a negative one becomes 0.
    EXPECT_EQ(normalizePrice(ContractMeta{1, 0.5}, 100.3), 100.5);
    EXPECT_EQ(normalizePrice(ContractMeta{1, 0.01}, 0.29), 0.29);
    EXPECT_EQ(normalizePrice(ContractMeta{1, 0.01}, 100.123), 100.12);
    EXPECT_EQ(normalizePrice(std::nullopt, 100.123), 100.123);
    EXPECT_EQ(normalizePrice(ContractMeta{1, 0.1}, -1), 0);
    // A tick of 0 carries no precision, so 8 decimals are used for it.
    for (auto [tick, decimals] : {std::pair{1.0, 0}, {0.5, 1}, {0.01, 2}, {0.0001, 4}, {0.0, 8}})
        EXPECT_EQ(tickDecimals(tick), decimals) << tick;

    EXPECT_EQ(normalizeClientOrderId("176758224500012345"), "176758224500012345");
    EXPECT_EQ(normalizeClientOrderId(" 42 "), "42");
    EXPECT_EQ(normalizeClientOrderId(""), "");
    // None of these can be sent as they are: the first has 19 digits, one more than is kept, and
    // the others are not numbers. They are mapped to a positive number of 18 digits. The mapping
    // must not depend on time or chance, because a later look-up has only the caller's id to start
    // from.
    for (const char* other : {"1767582245000123456", "abc", "qv_1"}) {
        const QString id = normalizeClientOrderId(other);
        EXPECT_EQ(id.size(), 18) << other;
        EXPECT_TRUE(id.toLongLong() > 0) << other;
        // The same id always gives the same exchange id, so its look-up finds it.
        EXPECT_EQ(normalizeClientOrderId(other), id);
    }
    EXPECT_NE(normalizeClientOrderId("abc"), normalizeClientOrderId("abd"));

    OrderRequest r = swapRequest(OrderTypeKind::limit, 1, 100);
    // One request is changed step by step, so the order of these lines matters. Without a hint the
    // offset is open, and tradeSide turns it to close. An offset that is present but empty hides
    // tradeSide and gives open again. Last, reduceOnly beats an explicit open, since a reducing
    // order sent as an opening one would add a position.
    EXPECT_EQ(resolveOffset(r), "open");
    r.extra["tradeSide"] = "CLOSE";
    EXPECT_EQ(resolveOffset(r), "close");
    r.extra["offset"] = "";
    EXPECT_EQ(resolveOffset(r), "open");
    r.extra["offset"] = "open";
    r.reduceOnly = true;
    EXPECT_EQ(resolveOffset(r), "close");
    r.extra["lever"] = "0";
    // A leverage of "0" is lifted to 1, while "20.5" is not a whole number and gives way to the
    // fallback of 10. A readable but too small value is thus corrected, an unusable one replaced.
    EXPECT_EQ(resolveLeverage(r, 10), 1);
    r.extra["lever"] = "20.5";
    EXPECT_EQ(resolveLeverage(r, 10), 10);
    r.timeInForce = "fok";
    // The time in force is sent in the place of the price type, so a fok limit order has the type
    // "fok". A market order without one goes out as "opponent".
    EXPECT_EQ(resolveOrderPriceType(r), "fok");
    EXPECT_EQ(resolveOrderPriceType(swapRequest(OrderTypeKind::market, 1)), "opponent");
}

TEST(HtxOrderRules, TradeSocketRepliesAndStatuses)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* reply;
        bool success;
        bool invalidOp;
    };
    // An error code decides before the status: "ok" with 1032 is a failure. Codes may be text or
    // numbers, at the top or inside data. The status is matched in either case but not trimmed, so
    // " ok" does not count as success. A refused operation name needs both the code 2001 and its
    // message; 2001 with another text is an ordinary refusal, and it must not lead to a second
    // attempt.
    const Case cases[] = {
        {R"({"op":"create_cross_order","cid":"a","err-code":"200"})", true, false},
        {R"({"data":{"code":0}})", true, false},
        {R"({"status":"OK"})", true, false},
        {R"({"status":" ok"})", false, false},
        {R"({"status":"ok","err-code":1032})", false, false},
        {R"({"err-code":"2001","err-msg":"INVALID.OP/CH"})", false, true},
        {R"({"err-code":2001,"err-msg":"other"})", false, false},
    };
    for (const Case& c : cases) {
        const bj::value v = *parse(QByteArray(c.reply));
        EXPECT_EQ(isOrderWsSuccess(v), c.success) << c.reply;
        EXPECT_EQ(isInvalidWsOp(v), c.invalidOp) << c.reply;
    }
    // The code is added to the exchange's own words. Without words a translated text carries the
    // code, and a reply that is not even an object gives the general text, so the trader is shown
    // something in each case.
    EXPECT_EQ(orderWsMessage(*parse(QByteArray(R"({"err-msg":"Insufficient margin","err-code":1047})"))),
              "Insufficient margin (code=1047)");
    EXPECT_EQ(orderWsMessage(*parse(QByteArray(R"({"err-code":1047})"))),
              lookUpTextWithParams("htx_ws_order_failed_with_code", {{"code", "1047"}}));
    EXPECT_EQ(orderWsMessage(*parse(QByteArray("[1]"))), lookUpText("htx_ws_order_failed"));
    // The request id may sit inside data instead of at the top. It is what matches an answer to
    // the request that waits for it.
    EXPECT_EQ(wsCid(*parse(QByteArray(R"({"data":{"cid":"x"}})"))), std::optional<QString>("x"));
    // Being signed in already counts as a successful sign-in, told by code 2005 or by the words of
    // the message in either case. A status of ok also passes here with an error code beside it,
    // unlike for orders.
    for (auto [frame, ok] : {std::pair{R"({"op":"auth","err-code":2005})", true},
                             {R"({"op":"auth","status":"ok","err-code":9})", true},
                             {R"({"op":"auth","err-msg":"Connection has been AUTHENTICATED"})", true},
                             {R"({"op":"auth","err-code":2003})", false}})
        EXPECT_EQ(tradeWsAuthAnswer(*parse(QByteArray(frame))), std::optional<bool>(ok)) << frame;
    // No value means that the frame is not about signing in at all, which is different from false,
    // a refused sign-in.
    EXPECT_EQ(tradeWsAuthAnswer(*parse(QByteArray(R"({"op":"notify"})"))), std::nullopt);

    // Status 4 is a partly filled order, whose rest is still open. Status 6 is filled and has
    // nothing left to cancel.
    EXPECT_TRUE(isLiveSwapStatus(4));
    EXPECT_FALSE(isLiveSwapStatus(6));
}

// Which raw swap orders are TP/SL orders.
TEST(HtxOrderRules, RawTpSlOrdersAreToldFromOthers)
{
    struct Case
    {
        const char* raw;
        // What the caller already knows about the relation id. Without a value the record's own
        // relation_order_id decides; an explicit false overrules it, as the second and third rows
        // show with the same record.
        std::optional<bool> related;
        bool tpsl;
    };
    // A trigger price alone does not make a TP/SL order: an opening order may carry one for its
    // future position. It counts together with a closing offset or a reduce-only flag, which may
    // be a word or a number, and a price of 0 counts as none. The order type counts when it is a
    // stop or profit word; the plain number 1 says nothing.
    const Case cases[] = {
        {R"({"tpsl_order_type":" TP "})", std::nullopt, true},
        {R"({"relation_order_id":"77"})", std::nullopt, true},
        {R"({"relation_order_id":"77"})", false, false},
        {R"({"order_type":"STOP_LOSS_MARKET"})", std::nullopt, true},
        {R"({"order_type":1})", std::nullopt, false},
        {R"({"take_profit_price":45000,"offset":"open"})", std::nullopt, false},
        {R"({"take_profit_price":45000,"offset":"close"})", std::nullopt, true},
        {R"({"sl_trigger_price":"41000","reduce_only":"yes"})", std::nullopt, true},
        {R"({"sl_trigger_price":0,"reduce_only":1})", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isRawTpSlOrderLike(parse(QByteArray(c.raw))->get_object(), c.related), c.tpsl) << c.raw;
    // The last argument states that the row came from a TP/SL list. That settles it even for an
    // empty record.
    EXPECT_TRUE(isRawTpSlOrderLike(parse(QByteArray("{}"))->get_object(), std::nullopt, std::nullopt, true)) << "from a TP/SL list";
}

// The rows of a reply of any shape; the preferred keys decide between two lists.
TEST(HtxOrderRules, ListsComeOutOfAnyReplyShape)
{
    struct Case
    {
        const char* reply;
        std::initializer_list<const char*> preferred;
        QStringList ids;  // the "id" of each row found
    };
    // An object under data is taken as a row itself when it looks like an order, as with id 4, but
    // paging fields around an empty list must not become a row. Entries that are not objects are
    // dropped. Of nested lists the first one with rows is taken, so 8 and 9 come out and 10 does
    // not. A reply without any data wrapper can be a row as well, as with id 11.
    const Case cases[] = {
        {R"({"data":[{"id":1},{"id":2}]})", {"orders"}, {"1", "2"}},
        {R"({"data":{"orders":[{"id":3}],"total_page":1}})", {"orders"}, {"3"}},
        {R"({"data":{"contract_code":"BTC-USDT","id":4}})", {"orders"}, {"4"}},
        {R"({"data":{"orders":[],"total_page":0,"current_page":1}})", {"orders"}, {}},
        {R"({"status":"ok","ts":1})", {"orders"}, {}},
        {R"({"data":{"orders":[{"id":5}],"positions":[{"id":6}]}})", {"positions"}, {"6"}},
        {R"({"data":[{"id":7},1,"x"]})", {}, {"7"}},
        {R"({"data":[[],[{"id":8},{"id":9}],[{"id":10}]]})", {}, {"8", "9"}},
        {R"({"contract_code":"BTC-USDT","id":11,"volume":1})", {"orders"}, {"11"}},
    };
    for (const Case& c : cases) {
        QStringList ids;
        for (const bj::object& row : extractHtxList(parse(QByteArray(c.reply))->get_object(), c.preferred))
            ids << text(row, "id");
        EXPECT_EQ(ids, c.ids) << c.reply;
    }
    // Merged by order id, else by client id; rows with neither are all kept.
    QList<Json> rows;
    // The set is kept by the caller across calls, so rows from several replies are merged against
    // each other. The first row of an id stays: 1 is kept over 2, and 3 over 4 by the client id
    // because its order id is empty.
    QSet<QString> seen;
    for (const char* row : {R"({"orderId":"1","n":1})", R"({"orderId":"1","n":2})", R"({"orderId":"","clientOrderId":"7","n":3})",
                            R"({"clientOrderId":"7","n":4})", R"({"n":5})", R"({"n":6})"})
        mergeOrderById(rows, seen, Json(*parse(QByteArray(row))));
    QStringList kept;
    for (const Json& r : rows)
        kept << QString::number(JsonRead::integer(r, "n"));
    EXPECT_EQ(kept, (QStringList{"1", "3", "5", "6"}));
}

// The creation time of an order-info reply, whatever shape its rows come in.
TEST(HtxOrderRules, OrderInfoRepliesGiveTheCreationTime)
{
    // The time is read from the first row, under any of the three names seen here, as a number or
    // as text. A reply without a usable row gives 0, which a caller has to take as unknown and not
    // as a date.
    const std::pair<const char*, qint64> cases[] = {
        {R"({"status":"ok","data":[{"order_id":1,"created_at":1700000000001},{"order_id":2,"created_at":5}]})", 1700000000001},
        {R"({"status":"ok","data":{"order_info":{"createTime":"1700000000002"}}})", 1700000000002},
        {R"({"status":"ok","data":{"cTime":1700000000003}})", 1700000000003},
        {R"({"status":"ok","data":[]})", 0},
        {R"({"status":"ok","data":"x"})", 0},
    };
    for (const auto& [reply, createdAt] : cases)
        EXPECT_EQ(HtxPositionHints::orderCreatedAtOf(parse(QByteArray(reply))->get_object()), createdAt) << reply;
}

// The status of a swap order row by its kind, open or in the history, and its label. HTX's own
// meanings of a normal order's codes: 6 is a fill, never a cancellation.
TEST(HtxOrderRules, SwapStatusesByKindAndList)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* status;
        SwapOrderKind kind;
        bool history;
        const char* want;
        const char* label;
    };
    // The same code means different things by kind and list. 6 is a fill for a normal order and a
    // cancellation for a trigger order; 11 on a TP/SL order is a partial fill while open and a
    // cancellation in the history; 3 reads NEW in the open list and SUBMITTED in the history.
    // Passing the wrong kind or list flag therefore shows a wrong state without any error.
    const Case cases[] = {
        {"3", SwapOrderKind::normal, false, "NEW", "pending_fill_label"},
        {"3", SwapOrderKind::normal, true, "SUBMITTED", "submitted_label"},
        {"1", SwapOrderKind::normal, true, "PREPARING", "preparing_submit_label"},
        {"4", SwapOrderKind::normal, false, "PARTIALLY_FILLED", "partially_filled_label"},
        {"5", SwapOrderKind::normal, true, "PARTIALLY_CANCELED", "partially_filled_canceled_label"},
        {"6", SwapOrderKind::normal, false, "FILLED", "filled_label"},
        {"6", SwapOrderKind::normal, true, "FILLED", "filled_label"},
        {"7", SwapOrderKind::normal, false, "CANCELED", "canceled_label"},
        {"11", SwapOrderKind::normal, false, "CANCELING", "canceling_label"},
        {"2", SwapOrderKind::trigger, false, "TRIGGERED", "triggered_label"},
        {"4", SwapOrderKind::trigger, true, "TRIGGERED", "triggered_label"},
        {"6", SwapOrderKind::trigger, true, "CANCELED", "canceled_label"},
        {"11", SwapOrderKind::tpsl, false, "PARTIALLY_FILLED", "partially_filled_label"},
        {"11", SwapOrderKind::tpsl, true, "CANCELED", "canceled_label"},
        {"7", SwapOrderKind::tpsl, false, "TRIGGERED", "triggered_label"},
        {" cancelled ", SwapOrderKind::trigger, true, "CANCELED", "canceled_label"},
        {" rejected", SwapOrderKind::normal, false, "FAILED", "failed_status_label"},
        {"waiting", SwapOrderKind::normal, false, "WAITING", nullptr},
        {"42", SwapOrderKind::normal, false, "42", nullptr},
    };
    for (const Case& c : cases) {
        const QString status = resolveSwapOrderStatus(QString::fromLatin1(c.status), c.kind, c.history);
        EXPECT_EQ(status, QString::fromLatin1(c.want)) << c.status << ' ' << int(c.kind) << c.history;
        // A status without a label of its own is shown as it stands. Words are trimmed and raised
        // to capitals first, so "waiting" reads WAITING, and an unknown code such as 42 passes
        // through.
        EXPECT_EQ(swapStatusLabel(status), c.label ? lookUpText(QString::fromLatin1(c.label)) : status) << c.status;
    }
    // A cancel time ends an order cancelled whatever its code.
    const auto row = mapSwapOrderRow(
        parse(QByteArray(R"({"contract_code":"BTC-USDT","volume":1,"direction":"buy","offset":"open","order_id_str":"1","status":6,"canceled_at":1700000000000})"))->get_object(),
        std::nullopt, true);
    EXPECT_EQ(JsonRead::str(*row, "status"), "CANCELED");
}

TEST(HtxOrderRules, CancelRepliesAndCatalogueContractSizes)
{
    struct Case
    {
        const char* reply;
        QStringList ids;
        qint64 errorCode;  // -1: no error entry
        const char* errorMessage;
    };
    // The accepted ids come as a comma list or an array, with blanks and the word null left out.
    // Ids at the top are joined with those inside data, and an order_id repeated as order_id_str
    // counts once. A reply refused as a whole has no entry for a single order, so it gives neither
    // an id nor an error here.
    const Case cases[] = {
        {R"({"status":"ok","data":{"errors":[],"successes":"1001,1002"}})", {"1001", "1002"}, -1, ""},
        {R"({"status":"ok","data":{"errors":[],"successes":"1001 , null, 1002"}})", {"1001", "1002"}, -1, ""},
        {R"({"status":"ok","data":{"successes":[1003,"1004"]}})", {"1003", "1004"}, -1, ""},
        {R"({"status":"ok","successes":"7","data":{"order_id":8,"order_id_str":"8"}})", {"7", "8"}, -1, ""},
        {R"({"status":"ok","data":{"errors":[{"order_id":"9","err_code":1061,"err_msg":"This order doesnt exist."}],"successes":""}})",
         {}, 1061, "This order doesnt exist."},
        {R"({"status":"ok","data":{"errors":[{"err-code":"1071","err-msg":" Repeated cancellation "}]}})", {}, 1071,
         "Repeated cancellation"},
        {R"({"status":"error","err_code":1032,"err_msg":"busy"})", {}, -1, ""},
        {R"({"status":"ok","data":{"error":"refused by risk"}})", {}, 0, "refused by risk"},
        {R"({"status":"ok","data":[]})", {}, -1, ""},
    };
    for (const Case& c : cases) {
        const bj::object reply = parse(QByteArray(c.reply))->get_object();
        EXPECT_EQ(cancelSuccessIds(reply), c.ids) << c.reply;
        const auto error = firstCancelError(reply);
        // 0 cannot stand for "no error", because an error given as bare text has no code and is
        // reported with 0. Hence -1 for none.
        EXPECT_EQ(error ? error->code : -1, c.errorCode) << c.reply;
        if (error) {
            EXPECT_EQ(error->message, QString::fromUtf8(c.errorMessage)) << c.reply;
        }
    }

    // A catalogue row without a usable contract size gives nothing (the exchange's list is asked),
    // never one base unit per contract.
    struct Meta
    {
        const char* row;
        double size;  // 0: none
        double tick;
    };
    // The extra field may be JSON text or an object, and the size has three possible names. A
    // missing tick is derived from the price places: 2 gives 0.01, and the unusable -1 falls back
    // to 0.0001. There is no such fallback for the size, since a guessed one would multiply the
    // amount of an order.
    const Meta metas[] = {
        {R"({"extra":"{\"contract_size\":0.001,\"price_tick\":0.1}"})", 0.001, 0.1},
        {R"({"price_place":2,"extra":"{\"contractSize\":\"0.01\"}"})", 0.01, 0.01},
        {R"({"price_place":-1,"extra":{"ctVal":"5"}})", 5, 0.0001},
        {R"({"price_place":2,"extra":"{\"price_tick\":0.1}"})", 0, 0},
        {R"({"extra":"{\"contract_size\":0}"})", 0, 0},
        {R"({"extra":"{\"contract_size\":\"abc\"}"})", 0, 0},
    };
    for (const Meta& m : metas) {
        const auto meta = contractMetaFromCatalogueRow(Json(*parse(QByteArray(m.row))));
        // An ASSERT, because the values below are read from a result that has to be there exactly
        // when a size is expected.
        ASSERT_EQ(meta.has_value(), m.size > 0) << m.row;
        if (meta) {
            EXPECT_DOUBLE_EQ(meta->contractSize, m.size) << m.row;
            EXPECT_DOUBLE_EQ(meta->priceTick, m.tick) << m.row;
        }
    }
}

// Order rows of HTX's order lists (contracts of 0.01 BTC): the base amount and the filled value come
// from the contracts times their size, never the contracts as coins.
TEST(HtxOrderRules, SwapOrderRowsCountContractsByTheirSize)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        const char* record;
        std::optional<ContractMeta> meta;
        std::vector<std::pair<const char*, const char*>> want;  // "--": not in the row
    };
    const ContractMeta size{0.01, 0.1};
    // A turnover that can be read is used as it is, 2150. Otherwise the filled value is computed:
    // 2 contracts * 0.01 * 42000 = 840, and 1 * 0.01 * 42000 = 420 where the turnover is
    // malformed. With nothing filled, or without a contract size, the key is left out instead of
    // being set to 0, so an unknown amount is not shown as a real zero.
    const Case cases[] = {
        {"filled market buy with its turnover",
         R"({"contract_code":"BTC-USDT","volume":5,"price":43000,"order_price_type":"opponent","direction":"buy","offset":"open","order_id":8101,"order_id_str":"8101","trade_volume":5,"trade_avg_price":43000,"trade_turnover":2150,"status":6})",
         size, {{"qty", "5"}, {"baseQty", "0.05"}, {"executedQty", "5"}, {"quoteExecutedQty", "2150"}, {"avgPrice", "43000"}}},
        {"partly filled limit without a turnover",
         R"({"contract_code":"BTC-USDT","volume":5,"price":42000,"order_price_type":"limit","direction":"buy","offset":"open","order_id_str":"8102","trade_volume":2,"trade_avg_price":42000,"status":4})",
         size, {{"baseQty", "0.05"}, {"quoteExecutedQty", "840"}}},
        {"nothing filled",
         R"({"contract_code":"BTC-USDT","volume":5,"price":42000,"order_price_type":"limit","direction":"sell","offset":"open","order_id_str":"8103","trade_volume":0,"trade_avg_price":null,"status":3})",
         size, {{"baseQty", "0.05"}, {"quoteExecutedQty", "--"}}},
        {"contract size unknown",
         R"({"contract_code":"BTC-USDT","volume":5,"price":42000,"order_price_type":"limit","direction":"buy","offset":"open","order_id_str":"8104","trade_volume":1,"trade_avg_price":42000,"status":4})",
         std::nullopt, {{"qty", "5"}, {"baseQty", "--"}, {"quoteExecutedQty", "--"}}},
        {"malformed turnover",
         R"({"contract_code":"BTC-USDT","volume":5,"price":42000,"order_price_type":"limit","direction":"buy","offset":"open","order_id_str":"8105","trade_volume":1,"trade_avg_price":42000,"trade_turnover":"abc","status":4})",
         size, {{"quoteExecutedQty", "420"}}},
    };
    for (const Case& c : cases) {
        const auto row = mapSwapOrderRow(parse(QByteArray(c.record))->get_object(), c.meta);
        ASSERT_TRUE(row) << c.name;
        const bj::object& o = row->as_object();
        // Presence is tested before the number is read, since reading alone would not tell a
        // missing key from a 0. Twelve digits are enough to hide binary tails, so 5 * 0.01 prints
        // as 0.05.
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(o.contains(key) ? QString::number(toDouble(&o.at(key)), 'g', 12) : QStringLiteral("--"),
                      QString::fromLatin1(want))
                << c.name << ' ' << key;
    }
    EXPECT_FALSE(mapSwapOrderRow(parse(QByteArray(R"({"contract_code":"BTC-USDT","volume":5})"))->get_object(), size))
        << "no row without any id";
    const auto byClientId = mapSwapOrderRow(parse(QByteArray(R"({"contract_code":"BTC-USDT","volume":5,"client_order_id":77})"))->get_object(), size);
    ASSERT_TRUE(byClientId) << "a row known by its client id alone is shown";
    // The client id came as a number and leaves as text. The order id key is there but empty, so
    // code that looks for it finds no false id.
    EXPECT_EQ(JsonRead::str(*byClientId, "clientOrderId"), "77");
    EXPECT_EQ(JsonRead::str(*byClientId, "orderId"), "");
}

namespace {

// A row key as text: numbers as they read, texts as they are, "--" when the row has no such key.
QString rowValue(const bj::object& o, const char* key)
{
    // An absent key has to differ from an empty text: several rows below expect "" for a key that
    // is present.
    if (!o.contains(key))
        return QStringLiteral("--");
    const bj::value& v = o.at(key);
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number())
        return QString::number(toDouble(&v), 'g', 15);
    return text(&v);
}

} // namespace

// Every field of a swap order row from the exchange's fields, in the order they are read, as HTX's
// lists and pushes name them.
TEST(HtxOrderRules, SwapOrderRowsReadTheFieldsTheExchangeSends)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        const char* record;
        bool trigger;
        std::vector<std::pair<const char*, const char*>> want;
    };
    const ContractMeta size{0.001, 0.1};
    // The position side follows from direction and offset together: a closing sell belongs to a
    // LONG, an opening sell to a SHORT. A position_side named by the exchange wins over both. The
    // order id 917361498829398016 is above 2^53, so it must be carried as text and never pass
    // through a double. Trigger prices on an opening order set htxHasTpSl; on a closing order they
    // make the row a TP/SL order itself.
    const Case cases[] = {
        {"open order as listed",
         R"({"symbol":"BTC","contract_code":"BTC-USDT","volume":3,"price":43000,"order_price_type":"limit","direction":"buy","offset":"open","lever_rate":10,"order_id":917361498829398016,"order_id_str":"917361498829398016","client_order_id":57012021024,"created_at":1700000000000,"update_time":1700000005000,"trade_volume":1,"trade_avg_price":43000,"status":4,"margin_mode":"cross","is_tpsl":0})",
         false,
         {{"symbol", "BTC-USDT"}, {"side", "BUY"}, {"positionSide", "LONG"}, {"type", "LIMIT"}, {"price", "43000"}, {"qty", "3"},
          {"baseQty", "0.003"}, {"executedQty", "1"}, {"stopPrice", "0"}, {"orderId", "917361498829398016"},
          {"clientOrderId", "57012021024"}, {"time", "1700000000000"}, {"updateTime", "1700000005000"}, {"reduceOnly", "false"},
          {"algoId", ""}, {"algoSubType", ""}, {"htxHasTpSl", "false"}, {"takeProfitPrice", "0"}, {"leverage", "10"},
          {"marginType", "CROSS"}}},
        {"closing sell pushed with other names",
         R"({"contractCode":"ETH-USDT","order_volume":"4","order_price":"2300","orderPriceType":"optimal_5","side":"sell","offset":"close","orderId":"88","clientOrderId":"7","createdAt":1700000000001,"updateTime":1700000000009,"tradeVolume":"2","status":3})",
         false,
         {{"symbol", "ETH-USDT"}, {"side", "SELL"}, {"positionSide", "LONG"}, {"type", "OPTIMAL_5"}, {"price", "2300"}, {"qty", "4"},
          {"executedQty", "2"}, {"orderId", "88"}, {"clientOrderId", "7"}, {"time", "1700000000001"},
          {"updateTime", "1700000000009"}, {"reduceOnly", "true"}}},
        {"carries its TP/SL",
         R"({"contract_code":"BTC-USDT","volume":1,"price":43000,"order_price_type":"limit","direction":"sell","offset":"open","order_id_str":"90","tp_trigger_price":"41000","sl_trigger_price":"45000","status":3})",
         false,
         {{"positionSide", "SHORT"}, {"takeProfitPrice", "41000"}, {"stopLossPrice", "45000"}, {"htxHasTpSl", "true"}, {"is_tpsl", "1"}}},
        {"placed with a TP/SL",
         R"({"contract_code":"BTC-USDT","volume":1,"direction":"buy","offset":"open","order_id_str":"91","is_tpsl":"yes","status":3})",
         false, {{"htxHasTpSl", "true"}, {"takeProfitPrice", "0"}, {"type", ""}}},
        // A relation id makes it a TP/SL order row.
        {"its own position side and a close flag",
         R"({"contract_code":"BTC-USDT","volume":1,"direction":"buy","offset":"both","position_side":"short","close_position":"1","order_id_str":"92","relation_order_id":"77","source_client_order_id":"5","status":3})",
         false,
         {{"positionSide", "SHORT"}, {"reduceOnly", "true"}, {"relatedOrderId", "77"}, {"relatedClientOrderId", "5"},
          {"isTpSl", "true"}, {"algoSubType", "TPSL"}, {"isAlgo", "true"}, {"htxHasTpSl", "false"}}},
        {"a priced closing order is a TP/SL order",
         R"({"contract_code":"BTC-USDT","volume":1,"direction":"sell","offset":"close","order_id_str":"94","tp_trigger_price":"46000","order_price_type":"post_only","status":3})",
         false, {{"isTpSl", "true"}, {"algoSubType", "TPSL"}, {"takeProfitPrice", "46000"}, {"type", "POST_ONLY"}}},
        {"malformed numbers read as none",
         R"({"contract_code":"BTC-USDT","volume":"x","price":"n/a","direction":"buy","offset":"open","order_id_str":"93","trade_volume":null,"status":3})",
         false, {{"qty", "0"}, {"price", "0"}, {"executedQty", "0"}, {"quoteExecutedQty", "--"}}},
        {"trigger order",
         R"({"contract_code":"BTC-USDT","trigger_type":" GE ","volume":2,"order_type":1,"direction":"buy","offset":"open","order_id":5,"order_id_str":"5","order_price":"0","order_price_type":"optimal_5","trigger_price":"44000","status":2,"created_at":1700000000002})",
         true,
         {{"price", "0"}, {"stopPrice", "44000"}, {"triggerPrice", "44000"}, {"triggerType", "ge"}, {"algoId", "5"},
          {"clientAlgoId", ""}, {"isAlgo", "true"}, {"algoSubType", "TRIGGER"}, {"baseQty", "0.002"}}},
        {"a TP/SL history row takes its leg's price from its trigger",
         R"({"contract_code":"BTC-USDT","volume":1,"direction":"sell","tpsl_order_type":"sl","order_id_str":"95","trigger_price":"41000","order_price_type":"optimal_5","status":6})",
         true, {{"isTpSl", "true"}, {"stopLossPrice", "41000"}, {"takeProfitPrice", "0"}, {"status", "CANCELED"}}},
    };
    for (const Case& c : cases) {
        const bj::object raw = parse(QByteArray(c.record))->get_object();
        // The case's name picks the mapper: with the word "history" in it the record goes through
        // the history mapping and the trigger flag is not looked at. Renaming a case can therefore
        // change what it tests.
        const bool history = QByteArray(c.name).contains("history");
        const auto row = history ? mapSwapTriggerHistoryRow(raw, size, true) : c.trigger ? mapSwapTriggerRow(raw, size) : mapSwapOrderRow(raw, size);
        ASSERT_TRUE(row) << c.name;
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(rowValue(row->as_object(), key), QString::fromLatin1(want)) << c.name << ' ' << key;
    }
}

TEST_F(HtxOrders, LimitOrderIsPlacedOnTheSocketFoundOpenAndCancelled)
{
    // With contracts of 0.001 and a tick of 0.1 this must arrive as 2 contracts at 43000.0. The
    // extra 0.04 shows that the price is rounded before it is sent.
    const OrderResult placed = submit(swapRequest(OrderTypeKind::limit, 0.002, 43000.04));
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    ASSERT_EQ(fake.ledger().size(), 1);
    const FakeHtx::Order o = fake.ledger().first();
    EXPECT_EQ(o.via, "ws");
    EXPECT_EQ(o.clientOrderId, "176758224500012345");
    EXPECT_EQ(o.volume, 2);
    EXPECT_EQ(o.price, 43000.0);
    EXPECT_EQ(o.offset, "open");
    EXPECT_TRUE(placed.requestId.value_or("").startsWith("htx-")) << "the request id, not the exchange's";
    // The exchange's id is found in the raw reply. It is needed to match the order with its later
    // row and to cancel it.
    EXPECT_EQ(extractOrderId(placed.raw->as_object()).value_or(""), o.orderId);
    EXPECT_EQ(JsonRead::integer(*placed.raw, "htxSubmittedVolume"), 2);
    // The count shows that the order was not also posted over REST after the socket had taken it,
    // which would have placed it twice.
    EXPECT_EQ(restOrderPosts(), 0);

    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), {}, secret()));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::str(open[0], "orderId"), o.orderId);
    EXPECT_EQ(JsonRead::str(open[0], "clientOrderId"), o.clientOrderId);
    EXPECT_EQ(JsonRead::str(open[0], "symbol"), "BTC-USDT");
    EXPECT_EQ(JsonRead::num(open[0], "qty"), 2);
    EXPECT_EQ(JsonRead::str(open[0], "statusLabel"), lookUpText("pending_fill_label"));

    // The row goes back into the cancel just as the list gave it, so this also checks that a
    // fetched row carries the fields a cancel needs.
    const JsonObject cancelled = await(service().cancelFuturesOrder(account(), open[0].as_object()));
    EXPECT_TRUE(JsonRead::boolean(Json(cancelled), "success")) << JsonRead::str(Json(cancelled), "message").toStdString();
    EXPECT_EQ(fake.ledger().first().status, 7);
    EXPECT_TRUE(await(service().fetchFuturesOpenOrders(key(), {}, secret())).isEmpty());
    // The cancelled order is in the history with HTX's meaning of its status.
    const QList<Json> history = await(service().fetchFuturesOrderHistory(key(), {}, secret()));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(JsonRead::str(history[0], "statusLabel"), lookUpText("canceled_label"));
    EXPECT_EQ(JsonRead::integer(history[0], "htxHistoryTypeTab"), 0);
    const auto body = parseJsonBytes(fake.requestsTo("/linear-swap-api/v3/swap_cross_hisorders").last().body);
    // The history window is 30 days: 30 * 24 * 3600 * 1000 = 2592000000 ms. Both bounds come from
    // the request itself, so the test does not depend on the time of day.
    EXPECT_EQ(body->at("end_time").as_int64() - body->at("start_time").as_int64(), 2592000000);
    EXPECT_TRUE(fake.requestsTo("/linear-swap-api/v1/swap_cross_cancel").isEmpty()) << "cancelled on the socket";
    // Cancelling again: the socket says already cancelled, so do the REST paths; no longer open, it counts as cancelled.
    const JsonObject again = await(service().cancelFuturesOrder(account(), open[0].as_object()));
    EXPECT_TRUE(JsonRead::boolean(Json(again), "success"));
    EXPECT_EQ(JsonRead::str(Json(again), "message"), lookUpText("order_no_longer_exists_treat_cancel_success"));
    // This single post belongs to the second cancel. The first one needed none, as checked above.
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_cross_cancel").size(), 1);
}

TEST_F(HtxOrders, MarketOrderOpensThePositionTheFakeHolds)
{
    const OrderResult placed = submit(swapRequest(OrderTypeKind::market, 0.003));
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    const QList<Json> positions = await(service().fetchFuturesPositions(key(), {}, secret()));
    ASSERT_EQ(positions.size(), 1);
    // qty counts contracts while baseQty counts coins: 3 contracts of 0.001 are 0.003 BTC. Mixing
    // the two would be wrong by a factor of a thousand.
    EXPECT_EQ(JsonRead::num(positions[0], "qty"), 3);
    EXPECT_EQ(JsonRead::str(positions[0], "positionSide"), "LONG");
    EXPECT_NEAR(JsonRead::num(positions[0], "baseQty"), 0.003, 1e-12);
    EXPECT_EQ(fake.ledger().first().status, 6);
    const QList<Json> history = await(service().fetchFuturesOrderHistory(key(), {}, secret()));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(JsonRead::str(history[0], "statusLabel"), lookUpText("filled_label"));
    EXPECT_EQ(JsonRead::str(history[0], "typeLabel"), lookUpText("market_label"));
    // Closing the position: a closing fill in the position history.
    OrderRequest close = swapRequest(OrderTypeKind::market, 0.003, {}, "176758224500099999");
    // Closing a long takes a sell marked reduce-only. Without the mark it would resolve to an
    // opening offset and build a short instead of emptying the list of positions.
    close.side = OrderSide::sell;
    close.reduceOnly = true;
    ASSERT_TRUE(submit(close).success);
    EXPECT_TRUE(await(service().fetchFuturesPositions(key(), {}, secret())).isEmpty());
    // The history is read for the contracts of the swap charts: none open, nothing asked.
    auto& config = ServiceRegistry::instance().put(std::make_unique<ConfigService>());
    EXPECT_TRUE(await(service().fetchFuturesPositionHistory(key(), {}, secret())).isEmpty());
    EXPECT_TRUE(fake.requestsTo("/linear-swap-api/v3/swap_cross_matchresults").isEmpty());
    config.futuresChartSymbols().set({{{QStringLiteral("symbol"), QStringLiteral("BTCUSDT")}, {QStringLiteral("mode"), QStringLiteral("USDT")}}});
    const QList<Json> closed = await(service().fetchFuturesPositionHistory(key(), {}, secret()));
    ASSERT_EQ(closed.size(), 1);
    const auto asked = parseJsonBytes(fake.requestsTo("/linear-swap-api/v3/swap_cross_matchresults").last().body);
    EXPECT_EQ(asked->at("contract").as_string(), "BTC-USDT");
    EXPECT_EQ(asked->at("direct").as_string(), "prev");
    // The fill was a sell, but the row describes the position that it closed, so the side is LONG.
    EXPECT_EQ(JsonRead::str(closed[0], "positionSide"), "LONG");
    EXPECT_EQ(JsonRead::num(closed[0], "realizedPnl"), 1.5);
    // The closed size (3 contracts of 0.001 BTC), with its open price and quote value.
    EXPECT_NEAR(JsonRead::num(closed[0], "baseQty"), 0.003, 1e-12);
    EXPECT_EQ(JsonRead::num(closed[0], "contractQty"), 3);
    EXPECT_GT(JsonRead::num(closed[0], "openAvgPrice"), 0);
    EXPECT_NEAR(JsonRead::num(closed[0], "notional"), 0.003 * JsonRead::num(closed[0], "closePrice"), 1e-9);
    EXPECT_GT(JsonRead::integer(closed[0], "closeTime"), 0);
    // The fill names no leverage: the cross account's for the contract, and the margin and return from it.
    EXPECT_EQ(JsonRead::num(closed[0], "leverage"), 20);
    EXPECT_NEAR(JsonRead::num(closed[0], "margin"), JsonRead::num(closed[0], "notional") / 20, 1e-9);
    EXPECT_NEAR(JsonRead::num(closed[0], "pnlRatio"), 1.5 / JsonRead::num(closed[0], "margin") * 100, 1e-9);
    EXPECT_EQ(JsonRead::str(closed[0], "status"), "CLOSED");
    // The account is asked once for the history as a whole, not once for each fill.
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_cross_account_info").size(), 1);
    // Without a leverage from the account (a refused read, then one per contract that names none):
    // the order setting's leverage.
    fake.failWithStatus("/linear-swap-api/v1/swap_cross_account_info", 500);
    fake.crossAccountInfo = "[]";
    auto& orderConfig = ServiceRegistry::instance().put(std::make_unique<OrderConfigService>());
    orderConfig.lever().set(7);
    // value(0) gives a default element on an empty list, so a lost row fails the comparison
    // instead of reading past the end.
    EXPECT_EQ(JsonRead::num(await(service().fetchFuturesPositionHistory(key(), {}, secret())).value(0), "leverage"), 7);
    const auto window = parseJsonBytes(fake.requestsTo("/linear-swap-api/v3/swap_cross_matchresults").last().body);
    // The window is 48 hours less one millisecond, 172799999 ms, so a change that makes it a full
    // 48 hours fails here.
    EXPECT_EQ(window->at("end_time").as_int64() - window->at("start_time").as_int64(), 48LL * 3600 * 1000 - 1);
    // A failing query is a failure, never "no positions" or "no orders".
    fake.failWithStatus("/linear-swap-api/v1/swap_cross_position_info", 502);
    // An empty list and a failed read must stay different for the caller: taken as empty, a
    // failure would make open positions vanish from view.
    EXPECT_ANY_THROW(await(service().fetchFuturesPositions(key(), {}, secret())));
    fake.rest.enqueue("/linear-swap-api/v1/swap_cross_openorders",
                      FakeHttpServer::Reply::json(R"({"status":"error","err_code":1004,"err_msg":"busy"})"));
    EXPECT_ANY_THROW(await(service().fetchFuturesOpenOrders(key(), {}, secret())));
}

TEST_F(HtxOrders, RefusedBeforeAnythingIsSent)
{
    struct Case
    {
        OrderRequest request;
        QString message;
    };
    // Neither the fixture's catalogue nor the fake's list has this contract, so its size cannot be
    // found, and without a size no volume can be computed.
    OrderRequest unknown = swapRequest(OrderTypeKind::market, 1);
    unknown.symbol = "DOGEUSDT";
    // A limit price of 0 counts as missing. The third row is 0.0004 / 0.001 = 0.4 of a contract,
    // and the message carries that count.
    const Case cases[] = {
        {swapRequest(OrderTypeKind::market, 0), lookUpText("order_quantity_invalid")},
        {swapRequest(OrderTypeKind::limit, 0.002, 0), lookUpText("limit_order_missing_valid_price")},
        {swapRequest(OrderTypeKind::market, 0.0004),
         lookUpTextWithParams("order_quantity_too_small_approx_less_than_one_contract", {{"raw", "0.4"}})},
        {unknown, lookUpText("contract_face_value_fetch_failed")},
    };
    for (const Case& c : cases) {
        const OrderResult r = submit(c.request);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, c.message);
        // notSent is a firm answer: nothing reached the exchange and no look-up is needed. It has
        // to be kept apart from unknown, after which the order may be live.
        EXPECT_EQ(r.delivery, OrderDelivery::notSent);
    }
    OrderAccount blank = account();
    // A secret of blanks counts as none. It is refused before a signature is made from it.
    blank.apiSecret = " ";
    EXPECT_EQ(await(service().submitFuturesOrder(blank, swapRequest(OrderTypeKind::market, 1))).message,
              lookUpText("htx_api_key_secret_required"));
    EXPECT_TRUE(fake.ledger().isEmpty());
    EXPECT_EQ(restOrderPosts(), 0);
    // The adapters refuse the other market's requests.
    HtxFuturesAdapter futures;
    HtxSpotAdapter spot;
    OrderRequest spotRequest = swapRequest(OrderTypeKind::market, 1);
    spotRequest.marketType = OrderMarketType::spot;
    // The adapter answers a request of the wrong market itself, and the fixed request id tells
    // which one refused.
    EXPECT_EQ(await(futures.submitOrder(account(), spotRequest)).requestId, "htx-futures-market-mismatch");
    EXPECT_EQ(await(spot.submitOrder(account(), swapRequest(OrderTypeKind::market, 1))).requestId, "htx-spot-market-mismatch");
}

TEST_F(HtxOrders, AWriteWithoutAnAnswerIsNeverSentAgain)
{
    struct Case
    {
        const char* name;
        FakeHtx::TradeFault fault;
        OrderDelivery delivery;
        int ledger;
        OrderLookupResult::State lookup;
    };
    // The sender sees the same thing in both rows, a socket that closed without an answer. In the
    // first the order exists, in the second it does not, so sending again would be wrong in one of
    // them. Only the look-up tells them apart.
    const Case cases[] = {
        {"closed-after-placing", FakeHtx::TradeFault::closeBeforeAck, OrderDelivery::unknown, 1,
         OrderLookupResult::State::found},
        {"closed-before-placing", FakeHtx::TradeFault::dropUnplaced, OrderDelivery::unknown, 0,
         OrderLookupResult::State::notFound},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 17 digits and the counter make 18, the length that passes the id rule unchanged, so the
        // fake can be asked for the same id.
        const QString clientId = QStringLiteral("17675822450001234") + QString::number(n++);
        // The ledger keeps the orders of earlier rows, so the growth is compared and not the size.
        const int before = int(fake.ledger().size());
        fake.queueTradeFault(c.fault);
        const OrderResult r = submit(swapRequest(OrderTypeKind::limit, 0.001, 43000, clientId));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.delivery, c.delivery);
        EXPECT_EQ(int(fake.ledger().size()) - before, c.ledger);
        EXPECT_LE(fake.submissionsOf(clientId), 1);
        EXPECT_EQ(restOrderPosts(), 0) << "never placed again over REST";
        const OrderLookupResult found = await(service().lookupFuturesOrderByClientId(account(), "BTCUSDT", clientId));
        EXPECT_EQ(found.state, c.lookup);
        if (found.state == OrderLookupResult::State::found) {
            EXPECT_EQ(JsonRead::str(Json(found.order), "clientOrderId"), clientId);
        }
    }
}

TEST_F(HtxOrders, SlowAckIsAnUnknownOutcomeAfterEightSeconds)
{
    ManualClock& clock = manualClock();
    // Authenticated first, so only the order's own wait runs on the clock.
    ASSERT_TRUE(await(service().warmupFuturesOrderWs(account())));
    fake.queueTradeFault(FakeHtx::TradeFault::silent);
    // The task is driven by hand, because awaiting it would block here and the clock could not be
    // moved. The task writes into this state through a plain pointer, so the state must outlive
    // it.
    auto state = std::make_shared<test::detail::AwaitState<OrderResult>>();
    test::detail::drive(service().submitFuturesOrder(account(), swapRequest(OrderTypeKind::limit, 0.001, 43000)), state.get());
    // The fake has placed the order before the clock moves and merely keeps quiet about it. That
    // is why the outcome below has to be unknown and not a failure.
    ASSERT_TRUE(spinUntil([&] { return fake.ledger().size() == 1; }));
    clock.advance(7999);
    // The event loop gets a turn at 7999 ms, so a timeout that comes too early would show. The
    // single ms after it completes the 8000.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->done);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return state->done; }));
    ASSERT_TRUE(state->result);
    EXPECT_EQ(state->result->delivery, OrderDelivery::unknown);
    EXPECT_EQ(state->result->message, lookUpText("htx_ws_order_ack_timeout"));
    EXPECT_EQ(restOrderPosts(), 0);
}

TEST_F(HtxOrders, SocketAnswersThatDecideTheRoute)
{
    // The exchange's own refusal is final.
    fake.queueTradeFault(FakeHtx::TradeFault::refuse);
    OrderResult r = submit(swapRequest(OrderTypeKind::limit, 0.001, 43000, "1"));
    EXPECT_FALSE(r.success);
    // The exchange's words are passed on with the code added. Trying again over REST could place
    // an order that was just refused, so the count below stays at 0.
    EXPECT_EQ(r.message, "Insufficient margin available. (code=1047)");
    EXPECT_EQ(restOrderPosts(), 0);
    // A refused operation name placed nothing: REST carries the same client id.
    fake.queueTradeFault(FakeHtx::TradeFault::invalidOp);
    r = submit(swapRequest(OrderTypeKind::limit, 0.001, 43000, "2"));
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    // One post in all, and it belongs to the second order: the refusal before it led to none, and
    // an operation name that is not known is proof that nothing was placed.
    EXPECT_EQ(restOrderPosts(), 1);
    ASSERT_EQ(fake.ledger().size(), 1);
    EXPECT_EQ(fake.ledger().last().via, "rest");
    EXPECT_EQ(fake.ledger().last().clientOrderId, "2");
    // A reply without cid acks the one request waiting.
    fake.queueTradeFault(FakeHtx::TradeFault::noCid);
    r = submit(swapRequest(OrderTypeKind::limit, 0.001, 43000, "3"));
    // Without a cid the answer can be matched only because a single request is waiting. Ignoring
    // it would end in a timeout and an unknown outcome for an order that is live.
    EXPECT_TRUE(r.success);
    EXPECT_EQ(fake.submissionsOf("3"), 1);
}

TEST_F(HtxOrders, RestWhenTheSocketCannotBeUsedAndUnknownWhenRestIsNotAnswered)
{
    // The trade socket refuses the sign-in (on connecting and when asked again): nothing was written to it.
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    // Two refusals, since the sign-in is tried twice. With one queued the second attempt would
    // pass, and the order would go out on the socket instead of over REST.
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    OrderResult r = submit(swapRequest(OrderTypeKind::limit, 0.001, 43000, "11"));
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    ASSERT_EQ(fake.ledger().size(), 1);
    EXPECT_EQ(fake.ledger().first().via, "rest");
    // A server error on REST: the order may be live; never sent again.
    fake.dropPrivateSockets();
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    // The client has to notice the disconnect first. Until then the next order could still be
    // written to the old, signed-in socket, and the refusals queued above would not be met.
    ASSERT_TRUE(spinUntil([&] { return !WebSocketService::to().isConnected(HtxService::buildOrderWsKey(account())); }));
    fake.failWithStatus("/linear-swap-api/v1/swap_cross_order", 503);
    r = submit(swapRequest(OrderTypeKind::limit, 0.001, 43000, "12"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    // Here the fake recorded no order, but the sender cannot know that from a 503, so the delivery
    // stays unknown. The two posts are one for each order of this case, which shows that the
    // second was not repeated.
    EXPECT_EQ(fake.submissionsOf("12"), 0);
    EXPECT_EQ(restOrderPosts(), 2);
}

// An order every cancel path calls gone and the open orders do not list counts as cancelled; a
// client id alone is sent as "client_order_id"; a row without either id sends nothing.
TEST_F(HtxOrders, CancelOfAnOrderGoneEverywhereAndByClientIdAlone)
{
    // This order stays open while another id is cancelled. The open list is therefore not empty,
    // and the missing id has to be looked for in it.
    ASSERT_TRUE(submit(swapRequest(OrderTypeKind::limit, 0.001, 43000)).success);
    JsonObject row;
    row["symbol"] = "BTC-USDT";
    row["orderId"] = "424242";  // not an order of the fake: every path says 1061
    // The order query fails as well, so it cannot settle whether the order still exists; the list
    // of open orders has to.
    fake.failWithStatus("/linear-swap-api/v1/swap_cross_order_info", 500);
    const JsonObject gone = await(service().cancelFuturesOrder(account(), row));
    EXPECT_TRUE(JsonRead::boolean(Json(gone), "success"));
    EXPECT_EQ(JsonRead::str(Json(gone), "message"), lookUpText("order_no_longer_exists_treat_cancel_success"));
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_cross_cancel").size(), 1);
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_cross_trigger_cancel").size(), 1);
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_cross_tpsl_cancel").size(), 1);

    row.erase("orderId");
    row["clientOrderId"] = "176758224500012345";
    const JsonObject byClient = await(service().cancelFuturesOrder(account(), row));
    EXPECT_TRUE(JsonRead::boolean(Json(byClient), "success")) << JsonRead::str(Json(byClient), "message").toStdString();
    EXPECT_EQ(fake.ledger().first().status, 7);
    // The last frame on the trade socket is read to see the wire form: the plain cancel operation
    // and a client id sent as a number without quotes.
    const QByteArray frame = fake.framesReceivedOn("/linear-swap-trade").last();
    EXPECT_TRUE(frame.contains(R"("op":"cancel_cross_order")")) << frame.toStdString();
    EXPECT_TRUE(frame.contains(R"("client_order_id":176758224500012345)")) << frame.toStdString();

    row.erase("clientOrderId");
    // The earlier cancel has left a post in the log, so the count before the call is kept for the
    // comparison. The answer to a row without ids is an empty object, with no success field to
    // read.
    const auto posts = fake.requestsTo("/linear-swap-api/v1/swap_cross_cancel").size();
    EXPECT_TRUE(await(service().cancelFuturesOrder(account(), row)).empty());
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_cross_cancel").size(), posts);
}

// The socket's cancel operation and the REST paths follow the order's kind; a trigger row marked only
// "isAlgo" is a trigger order.
TEST(HtxOrderRules, CancelOperationsAndPathsByKind)
{
    struct Case
    {
        bool tpsl;
        bool trigger;
        const char* op;
        const char* first;
    };
    // For the socket operation TP/SL wins over trigger when both are set. The REST order is
    // different: a TP/SL row not marked as a trigger starts at the plain cancel path, and one with
    // both marks at the TP/SL path.
    const Case cases[] = {
        {false, false, "cancel_cross_order", "/linear-swap-api/v1/swap_cross_cancel"},
        {true, false, "cancel_cross_tpsl_order", "/linear-swap-api/v1/swap_cross_cancel"},
        {false, true, "cancel_cross_trigger_order", "/linear-swap-api/v1/swap_cross_trigger_cancel"},
        {true, true, "cancel_cross_tpsl_order", "/linear-swap-api/v1/swap_cross_tpsl_cancel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtxSwapTrading::cancelWsOp(c.tpsl, c.trigger), c.op);
        const QStringList paths = HtxSwapTrading::buildCancelPaths(c.tpsl, c.trigger, true);
        // Each kind gets all three paths and only their order changes, so an order of a misjudged
        // kind is still reached by a later attempt.
        ASSERT_EQ(paths.size(), 3);
        EXPECT_EQ(paths.first(), c.first);
    }
    EXPECT_EQ(HtxSwapTrading::buildCancelPaths(false, true, true).last(), "/linear-swap-api/v1/swap_cross_cancel");
    // The last argument picks the family; false switches the root from the linear swaps to the
    // coin-margined ones.
    EXPECT_EQ(HtxSwapTrading::buildCancelPaths(false, false, false).first(), "/swap-api/v1/swap_cross_cancel");
    // With both ids given the order id is used and the client id left out. It is trimmed and sent
    // as a number, while a client id that is not a number, such as "abc" below, stays a text.
    const JsonObject both = HtxSwapTrading::buildCancelWsPayload("77", "BTC-USDT", "cancel_cross_order", " 123 ", "htx-1-2");
    EXPECT_EQ(bj::serialize(both), R"({"op":"cancel_cross_order","cid":"htx-1-2","data":{"contract_code":"BTC-USDT","order_id":123}})");
    const JsonObject client = HtxSwapTrading::buildCancelWsPayload("abc", "BTC-USDT", "cancel_cross_order", "", "c");
    EXPECT_EQ(bj::serialize(client), R"({"op":"cancel_cross_order","cid":"c","data":{"contract_code":"BTC-USDT","client_order_id":"abc"}})");
}

TEST_F(HtxOrders, TradeSocketKeysBelongToTheAccount)
{
    OrderAccount a = account();
    EXPECT_EQ(HtxService::buildOrderWsKey(a), "order_ws_HTX_futures_HTX:id:1");
    // Without an account key the socket key comes from the API key, but does not show it. Another
    // API key gives another socket key, so two such accounts do not end up on one signed-in
    // socket, where one would trade for the other.
    a.accountKey = " ";
    const QString k = HtxService::buildOrderWsKey(a);
    EXPECT_FALSE(k.contains("default"));
    EXPECT_FALSE(k.contains(key()));
    a.apiKey = "other";
    EXPECT_NE(HtxService::buildOrderWsKey(a), k);
    // The trade socket's sign-in passed the fake's check (2005, already signed in, counts); its pings are answered.
    fake.queueAuthFault(FakeHtx::AuthFault::alreadyAuthenticated);
    ASSERT_TRUE(await(service().warmupFuturesOrderWs(account())));
    ASSERT_TRUE(submit(swapRequest(OrderTypeKind::limit, 0.001, 43000)).success);
    EXPECT_EQ(fake.ledger().last().via, "ws");
    fake.pingPrivate(1767582245000);
    ASSERT_TRUE(spinUntil([&] {
        // Other private connections may be open too, so the pong is looked for on the trade socket
        // alone. The count has to be exactly 1: one ping, one answer.
        for (const auto& c : fake.privateConnections())
            if (c->path == u"/linear-swap-trade" && c->pongs == 1)
                return true;
        return false;
    }));
}

// Orders under seeded random trade-socket faults, each unknown outcome settled by its look-up: no
// client id is placed twice, every live order is listed once and the positions are the fake's.
TEST_F(HtxOrders, SeededFaultsSettleWithoutDuplicates)
{
    // These faults end a submission without the clock being moved, which is why the case runs in
    // real time. The silent fault is not among them; it needs the eight seconds to pass.
    const FakeHtx::TradeFault faults[] = {FakeHtx::TradeFault::closeBeforeAck, FakeHtx::TradeFault::dropUnplaced,
                                          FakeHtx::TradeFault::noCid, FakeHtx::TradeFault::invalidOp,
                                          FakeHtx::TradeFault::refuse};
    // Fixed seeds repeat the same mix of orders and faults in each run. The seed also starts the
    // client ids, and as neither seed begins with the other, the prefix tells the two rounds
    // apart.
    for (quint32 seed : {7u, 20261228u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator rng(seed);
        QStringList placedIds;
        for (int i = 0; i < 12; ++i) {
            // The counter is padded to four digits: seed 7 and order 3 give "70003". The ids stay
            // plain numbers within 18 digits, so they reach the fake unchanged.
            const QString clientId = QString::number(seed) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            // About one order in three gets a fault, queued right before its own submission so
            // that it does not hit another one.
            if (rng.bounded(3) == 0)
                fake.queueTradeFault(faults[rng.bounded(int(std::size(faults)))]);
            const bool market = rng.bounded(2) == 0;
            OrderRequest r = market ? swapRequest(OrderTypeKind::market, 0.001 * (1 + rng.bounded(3)), {}, clientId)
                                    : swapRequest(OrderTypeKind::limit, 0.001, 40000 + rng.bounded(100), clientId);
            const OrderResult result = submit(r);
            // An unknown outcome is resolved before the next order goes out. Found counts as
            // placed and not found as never placed; a failed look-up would leave it open, so the
            // case stops there.
            if (result.delivery == OrderDelivery::unknown) {
                const OrderLookupResult found = await(service().lookupFuturesOrderByClientId(account(), r.symbol, clientId));
                ASSERT_NE(found.state, OrderLookupResult::State::failed);
                if (found.state == OrderLookupResult::State::found)
                    placedIds << clientId;
            } else if (result.success) {
                placedIds << clientId;
            }
            // The socket closed by a fault comes back for the next order.
            fake.market.clearLogs();
        }
        QStringList ledgerIds;
        QStringList liveIds;
        for (const FakeHtx::Order& o : fake.ledger()) {
            if (!o.clientOrderId.startsWith(QString::number(seed)))
                continue;
            // More than one submission under an id would mean that an order was sent again after
            // its outcome had become unclear.
            EXPECT_EQ(fake.submissionsOf(o.clientOrderId), 1) << o.clientOrderId.toStdString();
            ledgerIds << o.clientOrderId;
            if (o.status == 3)
                liveIds << o.clientOrderId;
        }
        // Both sides are sorted, since the order of arrival is not the point. They stay lists and
        // are not made sets, so an id placed twice would still show as a difference.
        ledgerIds.sort();
        placedIds.sort();
        EXPECT_EQ(ledgerIds, placedIds);
        QStringList shown;
        for (const Json& row : await(service().fetchFuturesOpenOrders(key(), {}, secret())))
            if (JsonRead::str(row, "clientOrderId").startsWith(QString::number(seed)))
                shown << JsonRead::str(row, "clientOrderId");
        shown.sort();
        liveIds.sort();
        EXPECT_EQ(shown, liveIds);
    }
    // The positions are summed over both rounds, because the market orders of the first are still
    // held. Both sums count contracts, so no contract size enters.
    qint64 held = 0;
    for (const auto& [k, volume] : fake.positions)
        held += volume;
    qint64 listed = 0;
    for (const Json& row : await(service().fetchFuturesPositions(key(), {}, secret())))
        listed += qint64(JsonRead::num(row, "qty"));
    EXPECT_EQ(listed, held);
}

// A standalone take-profit or stop-loss order goes on the trade socket as a TP/SL order of its one
// leg (the plain op when the cross op is refused by name); a stop type marked as a trigger stays a
// trigger order.
TEST_F(HtxOrders, TpSlOrdersCarryTheirLeg)
{
    struct Case
    {
        const char* name;
        OrderTypeKind type;
        const char* kind;       // htxOrderKind
        const char* leg;        // tpsl_order_type
        const char* algo;       // algoOrderType
        bool crossOp;
        const char* wantLeg;    // "" for a trigger order
        const char* wantPriceType;
    };
    // The price type depends on the way an order takes, not on its kind alone: a market leg goes
    // out as "market" with the cross TP/SL op, but as "optimal_20" with the plain op and for a
    // trigger order.
    const Case cases[] = {
        {"reduce-only take profit", OrderTypeKind::marketStopLoss, "", "", "TAKE_PROFIT_MARKET", true, "tp", "market"},
        {"marked stop loss at a limit", OrderTypeKind::limitStopLoss, "TPSL", "sl", "", true, "sl", "limit"},
        {"cross op refused: the plain op", OrderTypeKind::marketStopLoss, "TPSL", "sl", "", false, "sl", "optimal_20"},
        {"a trigger stays a trigger", OrderTypeKind::marketStopLoss, "TRIGGER", "", "STOP_MARKET", true, "", "optimal_20"},
    };
    int n = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit price is given to the limit type alone, so the others show that a missing price
        // does not stop a market leg. The counter gives each order its own client id.
        OrderRequest r = swapRequest(c.type, 0.002, c.type == OrderTypeKind::limitStopLoss ? std::optional<double>(40500)
                                                                                          : std::nullopt,
                                     QString::number(++n));
        r.side = OrderSide::sell;
        r.reduceOnly = true;
        r.triggerPrice = 40600.04;
        r.referencePrice = 43000;
        // Empty columns are left out of the request instead of being written as empty texts. An
        // extra that is present but empty can count as an answer, as the offset rule shows.
        if (*c.kind)
            r.extra["htxOrderKind"] = c.kind;
        if (*c.leg)
            r.extra["tpsl_order_type"] = c.leg;
        if (*c.algo)
            r.extra["algoOrderType"] = c.algo;
        fake.crossTpSlOpOnSocket = c.crossOp;
        const OrderResult placed = submit(r);
        // Switched back before the assertions, so the next row does not start with the cross op
        // refused.
        fake.crossTpSlOpOnSocket = true;
        ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
        const FakeHtx::Order o = fake.ledger().last();
        EXPECT_TRUE(o.trigger);
        EXPECT_EQ(o.tpslLeg, QString::fromLatin1(c.wantLeg));
        EXPECT_EQ(o.via, "ws");
        // 40600.04 lies between two ticks of 0.1 and is sent as 40600.0. Trigger prices follow the
        // same grid as limit prices.
        EXPECT_EQ(o.triggerPrice, 40600.0);
        EXPECT_EQ(o.priceType, QString::fromLatin1(c.wantPriceType));
        EXPECT_EQ(o.volume, 2);
        if (c.type == OrderTypeKind::limitStopLoss) {
            EXPECT_EQ(o.price, 40500.0);
        }
        EXPECT_TRUE(placed.requestId.value_or("").startsWith("htx-")) << "the request id, not the exchange's";
    EXPECT_EQ(extractOrderId(placed.raw->as_object()).value_or(""), o.orderId);
    }
    // Two REST paths are checked, the plain one and the one for TP/SL orders, since the counter
    // covers only the first.
    EXPECT_EQ(restOrderPosts(), 0);
    EXPECT_TRUE(fake.requestsTo("/linear-swap-api/v1/swap_cross_tpsl_order").isEmpty());
}

// The history holds the normal orders (tab 0), then the trigger (tab 2) and TP/SL (tab 1) orders of
// the cross and then the isolated-margin histories, all asked per contract, each order once.
TEST_F(HtxOrders, HistoryJoinsTriggerAndTpSlOrdersPerContract)
{
    OrderRequest stop = swapRequest(OrderTypeKind::marketStopLoss, 0.002, {}, "31");
    // The stop is placed and then cancelled so that it leaves the open list and turns up in the
    // trigger history. The filled market order after it supplies the normal history.
    stop.side = OrderSide::sell;
    stop.reduceOnly = true;
    stop.triggerPrice = 41000;
    stop.referencePrice = 43000;
    ASSERT_TRUE(submit(stop).success);
    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), {}, secret()));
    ASSERT_EQ(open.size(), 1);
    ASSERT_TRUE(JsonRead::boolean(Json(await(service().cancelFuturesOrder(account(), open[0].as_object()))), "success"));
    ASSERT_TRUE(submit(swapRequest(OrderTypeKind::market, 0.001, {}, "32")).success);
    // One row for each of the two contracts, so a history that is asked for the first contract
    // alone would lose 880002.
    fake.tpslHistory = {
        R"({"contract_code":"BTC-USDT","order_id":880001,"order_id_str":"880001","direction":"sell","volume":1,"tpsl_order_type":"tp","trigger_price":45000,"order_price":0,"order_price_type":"optimal_5","status":6,"created_at":1767582245000})",
        R"({"contract_code":"ETH-USDT","order_id":880002,"order_id_str":"880002","direction":"sell","volume":1,"tpsl_order_type":"sl","trigger_price":2000,"order_price":0,"status":6,"created_at":1767582245000})",
    };
    const QList<Json> history = await(service().fetchFuturesOrderHistory(key(), {}, secret()));
    QStringList tabs;
    // Tab, order id and label are joined into one text per row. A single comparison then checks
    // the content, the order of the lists and that no order is there twice.
    for (const Json& row : history)
        tabs << QStringLiteral("%1:%2:%3").arg(JsonRead::integer(row, "htxHistoryTypeTab")).arg(JsonRead::str(row, "orderId"),
                                                                                            JsonRead::str(row, "statusLabel"));
    // The ledger is in the order of placing: the trigger order came first, the market order last.
    // The ids are given by the fake, so they are read back here.
    const QString triggerId = fake.ledger().first().orderId;
    const QString marketId = fake.ledger().last().orderId;
    // Without chart windows or account rows the codes are the exchange's contracts (BTC-USDT, ETH-USDT).
    EXPECT_EQ(tabs, (QStringList{"0:" + marketId + ":" + lookUpText("filled_label"),
                                 "2:" + triggerId + ":" + lookUpText("canceled_label"),
                                 "1:880001:" + lookUpText("canceled_label"), "1:880002:" + lookUpText("canceled_label")}));
    const auto asked = fake.requestsTo("/linear-swap-api/v1/swap_cross_trigger_hisorders");
    // One query for each contract. A query that named no contract, or a repeated one, would change
    // the count.
    ASSERT_EQ(asked.size(), 2);
    const auto body = parseJsonBytes(asked.first().body);
    EXPECT_EQ(body->at("contract_code").as_string(), "BTC-USDT");
    EXPECT_EQ(body->at("end_time").as_int64() - body->at("start_time").as_int64(), 2592000000);
    // Then every code again on the isolated-margin trigger and TP/SL histories.
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_trigger_hisorders").size(), 2);
    EXPECT_EQ(fake.requestsTo("/linear-swap-api/v1/swap_tpsl_hisorders").size(), 2);
    const auto normal = parseJsonBytes(fake.requestsTo("/linear-swap-api/v3/swap_cross_hisorders").first().body);
    EXPECT_EQ(normal->at("contract").as_string(), "BTC-USDT");
    EXPECT_EQ(normal->at("type").as_int64(), 1);

    // A TP/SL history that does not answer leaves it out; a normal history that answers for no code
    // fails the whole history.
    fake.rest.enqueue("/linear-swap-api/v1/swap_cross_tpsl_hisorders",
                      FakeHttpServer::Reply::json(R"({"status":"error","err_code":1004,"err_msg":"busy"})"));
    // The one queued error meets the first contract's query, so just its row, 880001, is missing.
    // The other contract still answers, and 4 rows become 3.
    EXPECT_EQ(await(service().fetchFuturesOrderHistory(key(), {}, secret())).size(), 3);
    for (int i = 0; i < 4; ++i)
        fake.failWithStatus("/linear-swap-api/v3/swap_cross_hisorders", 502);
    // The failures queued above cover both contracts, so no part of the normal history is
    // answered. The trigger and TP/SL lists could still answer, but a history without its normal
    // orders would look complete and is thrown away.
    EXPECT_ANY_THROW(await(service().fetchFuturesOrderHistory(key(), {}, secret())));
}

TEST_F(HtxOrders, TriggerOrdersCarryTheirDirectionAndReduceOnlyAndFallBackOnRefusedOps)
{
    OrderRequest stop = swapRequest(OrderTypeKind::marketStopLoss, 0.002, {}, "21");
    stop.side = OrderSide::sell;
    stop.reduceOnly = true;
    stop.triggerPrice = 41000.04;
    // The direction comes from the trigger price against this reference, not from the side: 41000
    // is below 43000 and gives "le", while 43900 for the buy further down is above it and gives
    // "ge". The wrong one would fire at once.
    stop.referencePrice = 43000;
    OrderResult r = submit(stop);
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    ASSERT_EQ(fake.ledger().size(), 1);
    FakeHtx::Order o = fake.ledger().last();
    EXPECT_TRUE(o.trigger);
    EXPECT_EQ(o.via, "ws");
    EXPECT_EQ(o.triggerType, "le");
    EXPECT_EQ(o.triggerPrice, 41000.0);
    EXPECT_TRUE(o.reduceOnly) << "the socket trigger order carries reduce_only";
    // The offset is derived from the reduce-only mark, as no offset was given. The order carries
    // both, so a stop cannot open a position in the other direction.
    EXPECT_EQ(o.offset, "close");
    EXPECT_EQ(o.priceType, "optimal_20");
    // Listed in the open orders (tab 2) and cancelled through its own path.
    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), {}, secret()));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::integer(open[0], "htxHistoryTypeTab"), 2);
    EXPECT_EQ(JsonRead::num(open[0], "triggerPrice"), 41000.0);
    EXPECT_EQ(JsonRead::str(open[0], "typeLabel"), lookUpText("conditional_market_order_label"));
    // The row's own marks lead the cancel to the operation for trigger orders; the status 7 below
    // shows that it reached the order.
    EXPECT_TRUE(JsonRead::boolean(Json(await(service().cancelFuturesOrder(account(), open[0].as_object()))), "success"));
    EXPECT_EQ(fake.ledger().last().status, 7);

    // The cross op refused by name: the plain op, then REST when that is refused too.
    fake.crossTriggerOpOnSocket = false;
    OrderRequest limit = swapRequest(OrderTypeKind::limitStopLoss, 0.001, 44000, "22");
    limit.triggerPrice = 43900;
    limit.referencePrice = 43000;
    r = submit(limit);
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    // Still the socket: with the cross op refused the plain op took the order, and REST was not
    // needed.
    EXPECT_EQ(fake.ledger().last().via, "ws");
    EXPECT_EQ(fake.ledger().last().triggerType, "ge");
    EXPECT_EQ(fake.ledger().last().price, 44000.0);
    // The log is emptied so that the last check of this case speaks of the bad requests alone.
    fake.rest.clearRequests();

    // Nothing sent without a direction, a trigger or a limit price.
    struct Bad
    {
        OrderRequest request;
        QString message;
    };
    // This one has a trigger price but nothing to compare it with, so the direction cannot be
    // told. Guessing it from the side would be wrong for half of the uses.
    OrderRequest noDirection = swapRequest(OrderTypeKind::marketStopLoss, 0.001, {}, "23");
    noDirection.triggerPrice = 43000;
    // Trigger and reference are both missing here, yet the message names the trigger. That check
    // comes before the one for the direction.
    OrderRequest noTrigger = swapRequest(OrderTypeKind::marketStopLoss, 0.001, {}, "24");
    OrderRequest noPrice = swapRequest(OrderTypeKind::limitStopLoss, 0.001, {}, "25");
    // Trigger and reference are both given, so the limit price is the one thing left to complain
    // about.
    noPrice.triggerPrice = 43000;
    noPrice.referencePrice = 42000;
    const int before = int(fake.ledger().size());
    for (const Bad& b : {Bad{noDirection, lookUpText("htx_futures_trigger_missing_valid_trigger_direction")},
                         Bad{noTrigger, lookUpText("tp_sl_order_missing_valid_trigger_price")},
                         Bad{noPrice, lookUpText("limit_tp_sl_order_missing_valid_price")}}) {
        const OrderResult bad = submit(b.request);
        EXPECT_FALSE(bad.success);
        EXPECT_EQ(bad.message, b.message);
        EXPECT_EQ(bad.delivery, OrderDelivery::notSent);
    }
    EXPECT_EQ(int(fake.ledger().size()), before);
    EXPECT_TRUE(fake.requestsTo("/linear-swap-api/v1/swap_cross_trigger_order").isEmpty());
}

// After an accepted order: a trigger order shows at once as a local row; a limit order is read back
// from the exchange's open orders with the TP/SL it was placed with, which a snapshot without them
// does not take away for two minutes.
TEST_F(HtxOrders, AcceptedOrdersShowAtOnceAndKeepTheirTpSl)
{
    // The adapter adds its local rows to the order service of the registry, so one has to be there
    // before the first submission.
    auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>());
    HtxFuturesAdapter adapter;
    const QString key = account().accountKey;
    // Copies the rows on each call. The table changes as reads come in, so a result kept from
    // before would not show the newer state.
    auto rows = [&] {
        QList<OrderRow> out;
        for (const OrderRow& r : orders.futuresOpenOrders().accountRows(key))
            out << r;
        return out;
    };

    OrderRequest stop = swapRequest(OrderTypeKind::marketStopLoss, 0.002, {}, "61");
    stop.side = OrderSide::sell;
    stop.reduceOnly = true;
    stop.triggerPrice = 41000.04;
    stop.referencePrice = 43000;
    ASSERT_TRUE(await(adapter.submitOrder(account(), stop)).success);
    // There is no waiting before this check on purpose: the row has to be there when the
    // submission returns, not after a later read.
    ASSERT_EQ(rows().size(), 1) << "shown before any read";
    // The local row is read with the contract's own size and tick: 2 contracts of 0.001 BTC.
    EXPECT_DOUBLE_EQ(OrderRowRules::num(rows()[0], "stopPrice"), 41000);
    EXPECT_DOUBLE_EQ(OrderRowRules::num(rows()[0], "baseQty"), 0.002);
    // The unit goes with the row because its qty counts contracts. Without it the 2 could be read
    // as 2 BTC, while the base amount is 0.002.
    EXPECT_EQ(OrderRowRules::text(rows()[0], "qtyUnit"), "contract");
    EXPECT_EQ(OrderRowRules::text(rows()[0], "status"), "NEW");
    EXPECT_EQ(OrderRowRules::text(rows()[0], "algoSubType"), "TRIGGER");
    EXPECT_EQ(OrderRowRules::text(rows()[0], "orderId"), fake.ledger().last().orderId);
    EXPECT_DOUBLE_EQ(OrderRowRules::num(rows()[0], "qty"), 2);
    EXPECT_EQ(OrderRowRules::text(rows()[0], "marginType"), "CROSS");
    // The stop's row is cleared away, so the second half starts from an empty list.
    orders.mutableFuturesOpenOrders().assignAll({});


    OrderRequest limit = swapRequest(OrderTypeKind::limit, 0.002, 43000, "62");
    limit.extra["tp_trigger_price"] = 45000;
    ASSERT_TRUE(await(adapter.submitOrder(account(), limit)).success);
    const QString id = fake.ledger().last().orderId;
    // Looks for the row by the exchange's id and gives nothing while it is missing, so the same
    // lambda serves both the wait and the checks.
    auto limitRow = [&]() -> std::optional<OrderRow> {
        for (const OrderRow& r : rows())
            if (OrderRowRules::text(r, "orderId") == id)
                return r;
        return std::nullopt;
    };
    // Unlike the stop's row this one arrives with a read of the open orders, which runs after the
    // submission has returned, so it is waited for.
    ASSERT_TRUE(spinUntil([&] { return limitRow().has_value(); }));
    EXPECT_DOUBLE_EQ(OrderRowRules::num(*limitRow(), "takeProfitPrice"), 45000);
    // A snapshot of the order without its TP/SL keeps it.
    OrderRow bare = *limitRow();
    eraseKey(bare, "takeProfitPrice");
    // The marker is a local key that the exchange does not send. It is taken out too, so the new
    // row looks like a real snapshot and the price can come only from the row already held.
    eraseKey(bare, "__localHtxPreserveTpUntil");
    // The snapshot goes in through the same replace call that takes a whole account's rows. The
    // price has to be carried over there, from the old row to the new one.
    orders.lists().replaceByAccount(orders.mutableFuturesOpenOrders(), key, {bare});
    ASSERT_TRUE(limitRow());
    EXPECT_DOUBLE_EQ(OrderRowRules::num(*limitRow(), "takeProfitPrice"), 45000);
}

// Position-history rows of closing fills as the match results give them, with a contract size of 0.001
// where one is known.
TEST(HtxOrderRules, ClosingFillsBecomePositionHistoryRows)
{
    Translation::ensureRegistered();
    const ContractMeta size{0.001, 0.1};
    // The map holds the contract under both spellings. ETH-USDT is in neither, so its row falls to
    // the default leverage passed with the case.
    const QHash<QString, double> leverage{{QStringLiteral("BTC-USDT"), 10}, {QStringLiteral("BTCUSDT"), 10}};
    // The text in the record has no time zone and is read as local time, so the expected number is
    // worked out in the zone of the machine. The array is a variable of its own because the table
    // keeps a pointer into it.
    const QByteArray localClose = QByteArray::number(QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20)).toMSecsSinceEpoch());
    struct Case
    {
        const char* name;
        const char* record;
        std::optional<ContractMeta> meta;
        double defaultLeverage;
        std::vector<std::pair<const char*, const char*>> want;
    };
    // First row: 3 * 0.001 = 0.003 BTC, at 50000 worth 150; at leverage 10 the margin is 15 and 12
    // / 15 is 80 percent. Without a size the base is 150 / 50000, again 0.003. The ETH row gives 2
    // * 0.001 * 2000 = 4, a margin of 0.8 and 0.2 / 0.8 = 25 percent. The side is the one that
    // opened the position, so a closing sell shows BUY.
    const Case cases[] = {
        {"three contracts closed, leverage from the account",
         R"({"id":"1-1","contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":3,"trade_price":50000,"trade_turnover":150,"real_profit":12,"trade_fee":-0.03,"create_date":1700000000000,"order_id":77,"order_id_str":"77"})",
         size, 0,
         {{"symbol", "BTC-USDT"}, {"positionSide", "LONG"}, {"side", "BUY"}, {"qty", "150"}, {"quantityUnit", "quote"},
          {"baseQty", "0.003"}, {"contractQty", "3"}, {"baseAsset", "USDT"}, {"notional", "150"}, {"quoteQty", "150"}, {"margin", "15"}, {"leverage", "10"},
          {"realizedPnl", "12"}, {"pnlRatio", "80"}, {"openAvgPrice", "50000"}, {"closePrice", "50000"},
          {"marginCoin", "USDT"}, {"openTime", "1700000000000"}, {"closeTime", "1700000000000"}, {"orderId", "77"},
          {"status", "CLOSED"}, {"takeProfitPrice", "0"}}},
        {"no contract size: the base from the turnover at the close price",
         R"({"contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":3,"trade_price":50000,"trade_turnover":150,"real_profit":12})",
         std::nullopt, 0, {{"baseQty", "0.003"}, {"qty", "150"}, {"contractQty", "3"}}},
        {"a closing buy in seconds, other names, the order setting's leverage",
         R"({"contract":"ETH-USDT","side":"buy","trade_type":4,"tradeVolume":"2","tradePrice":"2000","open_price":"2100","close_price":"2000","profit":"0.2","trade_time":1700000000})",
         size, 5,
         {{"symbol", "ETH-USDT"}, {"positionSide", "SHORT"}, {"side", "SELL"}, {"qty", "4"}, {"baseQty", "0.002"}, {"notional", "4"},
          {"leverage", "5"}, {"margin", "0.8"}, {"pnlRatio", "25"}, {"openAvgPrice", "2100"}, {"closeTime", "1700000000000"},
          {"baseAsset", "USDT"}}},
        {"no value known: the base amount of the base asset",
         R"({"contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":2,"real_profit":1})",
         size, 0, {{"qty", "0.002"}, {"quantityUnit", "base"}, {"baseAsset", "BTC"}, {"notional", "0"}}},
        {"no margin: the exchange's ratio, a fraction",
         R"({"contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":1,"profit_rate":"0.25","real_profit":"1"})",
         std::nullopt, 0, {{"margin", "0"}, {"pnlRatio", "25"}, {"openAvgPrice", "0"}, {"closePrice", "0"}, {"type", "MARKET"}}},
        {"no profit named, or none that is a number: the exchange's rate stays",
         R"({"contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":1,"trade_price":50000,"real_profit":"n/a","profit_rate":"0.1","order_price_type":"optimal_5"})",
         size, 0, {{"realizedPnl", "0"}, {"unrealizedPnl", "0"}, {"pnlRatio", "10"}, {"closePrice", "50000"}, {"type", "OPTIMAL_5"}}},
        {"times as a date text, read as local time",
         R"({"contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":1,"trade_time":"2023-11-14 22:13:20"})",
         size, 0, {{"closeTime", localClose.constData()}}},
        {"a break-even close is a profit of 0",
         R"({"contract_code":"BTC-USDT","direction":"sell","offset":"close","trade_volume":1,"trade_price":50000,"real_profit":0})",
         size, 0, {{"realizedPnl", "0"}, {"pnlRatio", "0"}}},
    };
    for (const Case& c : cases) {
        // The default leverage counts where the map names none. The exchange's own rate, a
        // fraction turned into percent, is used when there is no margin or no readable profit. A
        // profit of 0 is readable, so a break-even close shows 0 and does not fall back to the
        // rate.
        const Json row = mapSwapClosingFill(parse(QByteArray(c.record))->get_object(), c.meta, leverage, c.defaultLeverage);
        for (const auto& [key, want] : c.want)
            EXPECT_EQ(rowValue(row.as_object(), key), QString::fromLatin1(want)) << c.name << ' ' << key;
    }
    struct Offset
    {
        const char* record;
        const char* offset;
    } offsets[] = {
        {R"({"offset":"open"})", "OPEN"}, {R"({"offset":"Close"})", "CLOSE"}, {R"({"trade_type":2})", "OPEN"},
        {R"({"trade_type":"4"})", "CLOSE"}, {R"({"tradeType":"sell_close"})", "CLOSE"}, {R"({"trade_type":9})", ""},
    };
    // The offset is taken from its own field in either case, else from the trade type, as a number
    // or as a word. An unknown type gives an empty text, so a caller can tell it from both opening
    // and closing.
    for (const Offset& c : offsets)
        EXPECT_EQ(swapFillOffset(parse(QByteArray(c.record))->get_object()), QString::fromLatin1(c.offset)) << c.record;
}
