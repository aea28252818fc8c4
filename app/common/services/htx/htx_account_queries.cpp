// Account lists of HTX: open orders, histories and positions.
#include "common/services/htx/htx_account_queries.h"

#include <algorithm>
#include <stdexcept>

#include <QDebug>

#include <QHash>
#include <QPointer>
#include <QSet>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_position_hints.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_spot_rows.h"
#include "common/services/htx/htx_tpsl_poll.h"
#include "common/services/htx/htx_user_data.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

// With 50 rows to a page, this lets one futures list give at most 1000 rows per read; pages past
// the twentieth are not requested even if the reply announces more.
constexpr int kMaxOpenOrderPages = 20;
// 30 days of 86400000 ms each, which is 2592000000. That is more than a signed 32-bit integer
// holds, so the type has to stay 64-bit.
constexpr qint64 kHistoryWindowMs = 2592000000;
constexpr int kSpotOpenOrdersLimit = 100;
constexpr qint64 kPositionHistoryWindowMs = 48LL * 3600 * 1000;
constexpr qsizetype kPositionHistoryMaxRows = 200;
constexpr int kSpotHistoryLimit = 50;
// Bounds the per-symbol loops below, which await their requests one after another. The spot order
// history alone asks four times per symbol, once for normal orders and once for each of three
// statuses, so 40 symbols already mean 160 requests.
constexpr int kSpotTradeSymbolsMax = 40;

using exchange_kit::jsonText;

// A failed query is an error, never "no rows": the caller keeps what it shows.
[[noreturn]] void failed(const char* what, const HtxReply& r)
{
    // The message is appended after arg() has run, so a "%1" inside an exchange message is printed
    // as it stands and is not taken for a placeholder.
    qDebug().noquote() << QStringLiteral("HTX fetch %1 error: ").arg(QLatin1String(what)) + r.message();
    throw std::runtime_error(std::string("HTX ") + what + ": " + r.message().toStdString());
}

} // namespace

// Without the cached answers, the next open-order read asks the relation query again for every row
// that is flagged as having a TP/SL but carries no price.
void HtxAccountQueries::clearCache()
{
    m_relationTpSlCache.clear();
}

namespace {

// The raw rows of one spot list query, and whether it failed (a silenced refusal is no failure).
struct SpotRowsReply
{
    // Left empty in three cases: an empty answer, a silenced refusal and a failure. Callers that
    // must tell "nothing there" from "not read" have to look at the flag as well.
    QList<bj::object> rows;
    bool failed = false;
};

// Takes the three forms "data" can have: an array of orders, an object that holds the array under
// one of several keys, or a single order object. Elements that are not objects are dropped, and
// any other form gives no rows.
QList<bj::object> spotRowsOfPayload(const bj::object& reply)
{
    QList<bj::object> out;
    const bj::value* data = field(reply, "data");
    auto maps = [&out](const bj::array& list) {
        for (const bj::value& e : list)
            if (e.is_object())
                out.append(e.get_object());
    };
    if (data && data->is_array()) {
        maps(data->get_array());
        return out;
    }
    if (!data || !data->is_object())
        return out;
    const bj::object& d = data->get_object();
    // A key counts only if its array holds at least one object, so the search goes on past an
    // empty list. With {"orders": [], "list": [{...}]} the rows come from "list".
    for (const char* k : {"orders", "order", "list", "rows", "data", "result"})
        if (const bj::value* v = field(d, k); v && v->is_array()
            && std::any_of(v->get_array().begin(), v->get_array().end(), [](const bj::value& e) { return e.is_object(); })) {
            maps(v->get_array());
            return out;
        }
    // Without a usable list, the object itself is taken as one order, provided it has an id or a
    // symbol. This test keeps a wrapper such as {"orders": []} from turning into a bogus row.
    if (!d.empty() && (field(d, "order-id") || field(d, "orderId") || field(d, "id") || field(d, "symbol")))
        out.append(d);
    return out;
}

// A substring match that ignores case on both sides. An empty error matches nothing, so an
// unexplained refusal still counts as a failure.
bool containsKeyword(const QString& error, const QStringList& keywords)
{
    const QString e = error.trimmed().toLower();
    if (e.isEmpty())
        return false;
    // Blank keywords are skipped because every text contains the empty string; a single one in the
    // list would silence every error.
    for (const QString& k : keywords)
        if (const QString t = k.trimmed().toLower(); !t.isEmpty() && e.contains(t))
            return true;
    return false;
}

// The texts and lists are taken by value because this is a coroutine: they live in its frame and
// stay valid across the await even when the caller passed temporaries. The service is held by
// reference and must outlive the call.
QCoro::Task<SpotRowsReply> fetchSpotRows(HtxService& service, QString apiKey, QString apiSecret, QString label, Params params,
                                         QString path, QStringList silentKeywords, QList<int> silentStatuses)
{
    SpotRowsReply out;
    const HtxReply r = co_await service.signedGet(apiKey, apiSecret, params, path);
    if (r.status == 200 && r.body) {
        if (isOkResponse(*r.body)) {
            out.rows = spotRowsOfPayload(*r.body);
            co_return out;
        }
        // An error inside a 200 reply is judged by its text. One that holds a silent keyword comes
        // back as an empty, successful read without a log line; any other is logged and marked as
        // failed.
        const QString error = resolveApiError(*r.body);
        if (containsKeyword(error, silentKeywords))
            co_return out;
        qDebug().noquote() << "HTX " + label + " api error: " + error;
        out.failed = true;
        co_return out;
    }
    // Reached for every status but 200, and for a 200 without a body. With 404 in the silent list,
    // a 404 reads as "no rows". The 200 without a body fails for the lists used here, since none
    // of them names 200.
    out.failed = !silentStatuses.contains(r.status);
    // No answer at all (status 0) writes no line.
    if (out.failed && r.status != 200 && r.status != 0)
        qDebug().noquote() << "HTX " + label + " error: " + r.message();
    co_return out;
}

// The user's spot chart symbols as HTX catalogue symbols (BTCUSDT), at most 40, first seen first.
QStringList spotQuerySymbols()
{
    // Without a config service the list is empty, which the callers handle by asking for the whole
    // account or by leaving out their per-symbol requests.
    QStringList out;
    auto* config = tryFind<ConfigService>();
    if (!config)
        return out;
    // Keeps only A to Z and 0 to 9 after upper-casing, so "btc/usdt" and "BTC-USDT" both become
    // "BTCUSDT". The duplicate test further down relies on this common form.
    auto normalized = [](const QString& t) {
        QString o;
        for (const QChar c : t.trimmed().toUpper())
            if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
                o += c;
        return o;
    };
    for (const QString& raw : config->chartSymbols().value()) {
        const QString chart = raw.trimmed();
        if (chart.isEmpty())
            continue;
        QString symbol;
        // The candidates are tried in order and the first one with a catalogue row wins. If none
        // has a row, or the row's symbol normalizes to nothing, the chart text itself is used, so
        // a symbol the catalogue doesn't know is still queried.
        for (const QString& candidate : ConfigService::buildSymbolLookupCandidates(chart)) {
            const Json row = config->findSymbolCatalogItem(false, QStringLiteral("HTX"), candidate);
            if (row.is_object()) {
                symbol = normalized(JsonRead::str(row, "symbol"));
                break;
            }
        }
        if (symbol.isEmpty())
            symbol = normalized(chart);
        if (!symbol.isEmpty() && !out.contains(symbol))
            out << symbol;
        // Tested after the append, so the list stops at exactly 40. Duplicates and blanks don't
        // use up the allowance.
        if (out.size() >= kSpotTradeSymbolsMax)
            break;
    }
    return out;
}

// Refusals that mean the endpoint wants a symbol. They are expected on the account-wide
// conditional query, so they are neither logged nor counted as failures, and the caller goes on to
// ask per symbol.
const QStringList kAlgoRequireSymbol{QStringLiteral("require-symbol"), QStringLiteral("required symbol"),
                                     QStringLiteral("invalid constraints required symbol")};
const QStringList kNone;
const QList<int> kNoStatus;
const QList<int> kNotFoundStatuses{404, 405};
const QStringList kRequireSymbol{QStringLiteral("require-symbol")};
const QStringList kAlgoRequireStatus{QStringLiteral("invalid constraints required orderstatus"),
                                     QStringLiteral("required orderstatus"),
                                     QStringLiteral("base argument unsupported: orderstatus")};
// Built from the two lists above, so it must stay below them: objects of one source file are
// initialized in the order of their definitions, and an earlier place would join lists that are
// not constructed yet.
const QStringList kAlgoRequireSymbolOrStatus = kAlgoRequireSymbol + kAlgoRequireStatus;

// Raw orders for which the mapper returns nothing are left out, so the result can be shorter than
// the input. The history tab is worked out for conditional orders only; normal ones get 0.
QList<Json> mappedOrders(const QList<bj::object>& raws, bool algo, bool preferCreateTime)
{
    QList<Json> out;
    for (const bj::object& raw : raws)
        if (auto row = mapSpotOrderRow(raw, algo ? spotHistoryTypeTab(raw) : 0, algo, preferCreateTime))
            out.append(std::move(*row));
    return out;
}

} // namespace

// Normal orders, then conditional ones (without a symbol, else per chart symbol), one row per order,
// the live ones. A failed normal-order list fails the whole list: the rows shown stay.
QCoro::Task<QList<Json>> HtxAccountQueries::fetchSpotOpenOrders(QString apiKey, QString, QString apiSecret)
{
    // A missing account id is thrown as an error. Returning an empty list here would read as "no
    // open orders" and clear the rows on screen.
    const std::optional<QString> accountId = co_await m_user.fetchSpotOrderAccountId(apiKey, apiSecret);
    if (!accountId)
        throw std::runtime_error("HTX spot open orders: no spot account");
    Params params;
    params[QStringLiteral("account-id")] = *accountId;
    params[QStringLiteral("size")] = QString::number(kSpotOpenOrdersLimit);
    const QString openLabel = QStringLiteral("fetch spot openOrders");
    const QString openPath = QStringLiteral("/v1/order/openOrders");
    const SpotRowsReply normal = co_await fetchSpotRows(m_service, apiKey, apiSecret, openLabel,
                                                        params, openPath, kNone, kNoStatus);
    if (normal.failed)
        throw std::runtime_error("HTX spot open orders: the list could not be read");
    const QString algoPath = QStringLiteral("/v2/algo-orders/opening");
    Params algoParams;
    // The v2 conditional paths take the id as "accountId", while the v1 paths take it as
    // "account-id". The parameter sets are therefore built separately and can't be shared.
    algoParams[QStringLiteral("accountId")] = *accountId;
    algoParams[QStringLiteral("size")] = QStringLiteral("100");
    const QString algoLabel = QStringLiteral("fetch spot algo openOrders");
    // The failed flag of the conditional queries is not read here: one that can't be answered adds
    // no rows, and the normal orders are still returned.
    SpotRowsReply algo = co_await fetchSpotRows(m_service, apiKey, apiSecret, algoLabel, algoParams, algoPath,
                                                kAlgoRequireSymbol, kNotFoundStatuses);
    // Runs after a refusal, after a failure, and also when the account simply has no conditional
    // orders. In that last case each read costs one further request per chart symbol.
    if (algo.rows.isEmpty()) {
        for (const QString& symbol : spotQuerySymbols()) {
            Params bySymbol;
            bySymbol[QStringLiteral("accountId")] = *accountId;
            bySymbol[QStringLiteral("symbol")] = symbol.toLower();
            bySymbol[QStringLiteral("size")] = QStringLiteral("50");
            const QString label = QStringLiteral("fetch spot algo openOrders by symbol(") + symbol + u')';
            const SpotRowsReply one = co_await fetchSpotRows(m_service, apiKey, apiSecret, label, bySymbol, algoPath, kNone,
                                                             kNotFoundStatuses);
            algo.rows.append(one.rows);
        }
    }
    QList<Json> rows = mappedOrders(normal.rows, false, false);
    rows.append(mappedOrders(algo.rows, true, false));
    QList<Json> out;
    // The status is tested on the mapped rows that are left after merging. The history below uses
    // the opposite test on the same status, so a given status belongs to one of the two lists and
    // not to both.
    for (const Json& row : dedupeSpotOrders(rows))
        if (isActiveSpotStatus(JsonRead::str(row, "status")))
            out.append(row);
    co_return out;
}

QCoro::Task<QList<Json>> HtxAccountQueries::fetchSpotOrderHistory(QString apiKey, QString, QString apiSecret)
{
    const std::optional<QString> accountId = co_await m_user.fetchSpotOrderAccountId(apiKey, apiSecret);
    if (!accountId)
        throw std::runtime_error("HTX spot order history: no spot account");
    const QString path = QStringLiteral("/v1/order/orders");
    const QString states = QStringLiteral("filled,partial-canceled,canceled");
    const QStringList symbols = spotQuerySymbols();
    QList<bj::object> normal;
    bool anyRead = false;
    // Without chart symbols there is one request for the whole account. If the exchange refuses it
    // for want of a symbol, that counts as read, so the user gets an empty history and not an
    // error. The loop below then has nothing to go through.
    if (symbols.isEmpty()) {
        Params params;
        params[QStringLiteral("account-id")] = *accountId;
        params[QStringLiteral("states")] = states;
        params[QStringLiteral("size")] = QStringLiteral("100");
        const QString label = QStringLiteral("fetch spot history orders");
        const SpotRowsReply r = co_await fetchSpotRows(m_service, apiKey, apiSecret, label, params, path, kRequireSymbol, kNoStatus);
        anyRead = !r.failed;
        normal = r.rows;
    }
    for (const QString& symbol : symbols) {
        Params params;
        params[QStringLiteral("account-id")] = *accountId;
        params[QStringLiteral("symbol")] = symbol.toLower();
        params[QStringLiteral("states")] = states;
        params[QStringLiteral("size")] = QString::number(kSpotHistoryLimit);
        const QString label = QStringLiteral("fetch spot history orders by symbol(") + symbol + u')';
        const SpotRowsReply r = co_await fetchSpotRows(m_service, apiKey, apiSecret, label, params, path, kNone, kNoStatus);
        // One readable symbol is enough. If two of three symbols fail, the orders of the third are
        // returned; the call throws only when no request at all was answered.
        anyRead = anyRead || !r.failed;
        normal.append(r.rows);
    }
    if (!anyRead)
        throw std::runtime_error("HTX spot order history: the list could not be read");
    // Conditional orders by status (and per symbol when there are chart symbols).
    const QString algoPath = QStringLiteral("/v2/algo-orders/history");
    const QStringList statuses{QStringLiteral("canceled"), QStringLiteral("rejected"), QStringLiteral("triggered")};
    QList<bj::object> algo;
    if (!symbols.isEmpty()) {
        // One request for each pair of symbol and status, up to 40 times 3, or 120. Their failures
        // don't touch anyRead, which was settled by the normal orders above.
        for (const QString& symbol : symbols)
            for (const QString& status : statuses) {
                Params params;
                params[QStringLiteral("accountId")] = *accountId;
                params[QStringLiteral("symbol")] = symbol.toLower();
                params[QStringLiteral("orderStatus")] = status;
                params[QStringLiteral("size")] = QStringLiteral("50");
                const QString label =
                    QStringLiteral("fetch spot algo history by symbol(") + symbol + QStringLiteral("), orderStatus(") + status + u')';
                const SpotRowsReply r = co_await fetchSpotRows(m_service, apiKey, apiSecret, label, params, algoPath,
                                                               kAlgoRequireStatus, kNoStatus);
                algo.append(r.rows);
            }
    } else {
        for (const QString& status : statuses) {
            Params params;
            params[QStringLiteral("accountId")] = *accountId;
            params[QStringLiteral("orderStatus")] = status;
            params[QStringLiteral("size")] = QStringLiteral("100");
            const QString label = QStringLiteral("fetch spot algo history by orderStatus(") + status + u')';
            const SpotRowsReply r = co_await fetchSpotRows(m_service, apiKey, apiSecret, label, params, algoPath,
                                                           kAlgoRequireSymbolOrStatus, kNoStatus);
            algo.append(r.rows);
        }
    }
    // The last argument asks the mapper to prefer the creation time, for both kinds of order. The
    // open-order list passes false there.
    QList<Json> rows = mappedOrders(normal, false, true);
    rows.append(mappedOrders(algo, true, true));
    QList<Json> out;
    for (const Json& row : dedupeSpotOrders(rows))
        if (!isActiveSpotStatus(JsonRead::str(row, "status")))
            out.append(row);
    co_return out;
}

// The account's match results, else (none) those of each chart symbol.
QCoro::Task<QList<Json>> HtxAccountQueries::fetchSpotTradeHistory(QString apiKey, QString, QString apiSecret)
{
    const std::optional<QString> accountId = co_await m_user.fetchSpotOrderAccountId(apiKey, apiSecret);
    if (!accountId)
        throw std::runtime_error("HTX spot trade history: no spot account");
    const QString path = QStringLiteral("/v1/order/matchresults");
    Params params;
    params[QStringLiteral("account-id")] = *accountId;
    params[QStringLiteral("size")] = QString::number(kSpotOpenOrdersLimit);
    const QString allLabel = QStringLiteral("fetch spot matchresults");
    SpotRowsReply all = co_await fetchSpotRows(m_service, apiKey, apiSecret, allLabel, params, path, kNone, kNoStatus);
    // Starts from the account-wide query. If that was answered but empty, the result may be empty
    // as well; if it failed, at least one per-symbol query has to succeed, and without chart
    // symbols the call throws.
    bool anyRead = !all.failed;
    if (all.rows.isEmpty()) {
        for (const QString& symbol : spotQuerySymbols()) {
            Params bySymbol;
            bySymbol[QStringLiteral("account-id")] = *accountId;
            bySymbol[QStringLiteral("symbol")] = symbol.toLower();
            bySymbol[QStringLiteral("size")] = QStringLiteral("50");
            const QString label = QStringLiteral("fetch spot matchresults by symbol(") + symbol + u')';
            const SpotRowsReply one = co_await fetchSpotRows(m_service, apiKey, apiSecret, label, bySymbol, path, kNone, kNoStatus);
            anyRead = anyRead || !one.failed;
            all.rows.append(one.rows);
        }
    }
    if (!anyRead)
        throw std::runtime_error("HTX spot trade history: the list could not be read");
    QList<Json> rows;
    for (const bj::object& raw : all.rows)
        if (auto row = mapSpotTradeRow(raw))
            rows.append(std::move(*row));
    co_return dedupeSpotTrades(rows);
}

// One page after another; any failing cross page fails the whole list, so a partial snapshot
// never reads as orders that are gone. Normal, then trigger, then TP/SL orders; an order listed
// twice stays as first read.
QCoro::Task<QList<Json>> HtxAccountQueries::fetchFuturesOpenOrders(QString apiKey, QString, QString apiSecret)
{
    // The usual read: cached relation answers are accepted until they expire, and empty ones get
    // the standard lifetime. A caller that needs fresh TP/SL prices can go to
    // fetchFuturesOpenOrderRows directly and force the query.
    co_return co_await fetchFuturesOpenOrderRows(apiKey, apiSecret, false, HtxService::kRelationTpSlMissTtlMs);
}

// Reads the five lists in table order into one row list, then fills in the TP/SL prices that the
// lists leave out. The table order matters, because the first copy of an order id is the one that
// stays.
QCoro::Task<QList<Json>> HtxAccountQueries::fetchFuturesOpenOrderRows(QString apiKey, QString apiSecret, bool forceRelation,
                                                               qint64 relationMissTtlMs)
{
    enum class Kind { normal, trigger, tpsl };
    struct OpenList
    {
        const char* path;
        const char* what;
        Kind kind;
        // Marks a list that may fail without failing the read. For such a list an unusable reply
        // ends its paging only; for the others it throws.
        bool isolated;
    };
    // The isolated-margin trigger and TP/SL lists are asked after the cross ones; one that fails
    // adds nothing and leaves the read to the cross lists.
    static constexpr OpenList lists[] = {
        {"/linear-swap-api/v1/swap_cross_openorders", "open orders", Kind::normal, false},
        {"/linear-swap-api/v1/swap_cross_trigger_openorders", "trigger orders", Kind::trigger, false},
        {"/linear-swap-api/v1/swap_trigger_openorders", "trigger orders", Kind::trigger, true},
        {"/linear-swap-api/v1/swap_cross_tpsl_openorders", "tpsl orders", Kind::tpsl, false},
        {"/linear-swap-api/v1/swap_tpsl_openorders", "tpsl orders", Kind::tpsl, true},
    };
    QList<Json> rows;
    // Shared by all five lists, not reset per list or page. An order that moves to the next page
    // between two requests, or shows up in both a cross and an isolated list, is therefore added
    // once.
    QSet<QString> seen;
    const QString base = HtxService::restBase(kSwapRestKey);
    for (const OpenList& list : lists) {
        const QString path = QString::fromLatin1(list.path);
        // Starts at 1 so that the first page is always requested, then follows the "total_page" of
        // each reply. A total of 3 reads pages 1 to 3, a total of 0 ends after the first, and a
        // total of 25 stops at page 20.
        int pages = 1;
        for (int page = 1; page <= pages && page <= kMaxOpenOrderPages; ++page) {
            bj::object body;
            if (list.kind == Kind::tpsl)
                body["trade_type"] = 0;
            body["page_index"] = page;
            body["page_size"] = 50;
            const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(std::move(body)), path);
            // The body is dereferenced only when the reply is ok; otherwise data stays null. The
            // checks below depend on this.
            const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
            // This test has to come before the throwing ones, or an account without isolated
            // margin could lose its cross orders as well. Rows merged from earlier pages of the
            // same list stay.
            if (list.isolated && (!data || !data->is_object())) {
                if (!r.ok())
                    qDebug().noquote() << "HTX fetch " + QString::fromLatin1(list.what) + " error: " + r.message();
                break;
            }
            if (!r.ok())
                failed(list.what, r);
            if (!data || !data->is_object())
                throw std::runtime_error(std::string("HTX ") + list.what + ": no data");
            pages = int(toInt(field(data->get_object(), "total_page")));
            const QList<bj::object> listed = list.kind == Kind::normal
                ? extractHtxList(*r.body, {"orders", "list", "data", "rows"})
                : list.kind == Kind::trigger ? extractHtxList(*r.body, {"orders", "trigger_orders", "triggerOrders", "list", "data", "rows"})
                                             : extractHtxList(*r.body, {"orders", "tpsl_orders", "list", "data", "rows"});
            for (const bj::object& o : listed) {
                const auto meta = co_await m_meta.resolveContractMeta(text(o, "contract_code").toUpper(), true);
                std::optional<Json> row = list.kind == Kind::normal ? mapSwapOrderRow(o, meta)
                    : list.kind == Kind::trigger                          ? mapSwapTriggerRow(o, meta)
                                                                          : mapSwapTpSlOpenRow(o, meta);
                if (!row)
                    continue;
                mergeOrderById(rows, seen, std::move(*row));
            }
        }
    }
    // Done once, after all lists are merged, so an order listed twice is looked up once. The rows
    // are passed by reference, which is sound because this frame stays suspended until the call is
    // finished.
    co_await attachRelationTpSl(apiKey, apiSecret, rows, forceRelation, relationMissTtlMs);
    co_return rows;
}

// A normal order placed with a TP/SL lists neither price; the relation query names them. A found
// answer is kept 60 s, an empty one `missTtlMs`, per account and order.
QCoro::Task<void> HtxAccountQueries::attachRelationTpSl(QString apiKey, QString apiSecret, QList<Json>& rows,
                                                 bool forceRefresh, qint64 missTtlMs)
{
    // This object can be destroyed while a request is awaited. The guard is tested after each
    // reply, before the cache member is touched again.
    const QPointer<HtxAccountQueries> alive(this);
    const QString base = HtxService::restBase(kSwapRestKey);
    for (Json& row : rows) {
        const QString orderId = JsonRead::str(row, "orderId").trimmed();
        const QString symbol = JsonRead::str(row, "symbol").trimmed().toUpper();
        // Leaves only normal orders that are flagged as having a TP/SL, show neither price yet and
        // belong to a USDT or USDC contract. Each remaining row may cost a request, so this filter
        // keeps the number of calls down.
        if (JsonRead::boolean(row, "isAlgo") || JsonRead::boolean(row, "isPlan") || orderId.isEmpty()
            || JsonRead::num(row, "takeProfitPrice") > 0 || JsonRead::num(row, "stopLossPrice") > 0
            || !JsonRead::boolean(row, "htxHasTpSl")
            || (!symbol.contains(QLatin1String("-USDT")) && !symbol.contains(QLatin1String("-USDC"))))
            continue;
        // The API key is part of the key so that two accounts never share an answer.
        const QString cacheKey = apiKey.trimmed() + u'|' + orderId;
        // This iterator is good only until the await below: other calls may change the cache
        // meanwhile. That is why the answer is stored through a new lookup by key and not through
        // the iterator.
        auto it = m_relationTpSlCache.find(cacheKey);
        AttachedTpSl prices;
        if (forceRefresh || it == m_relationTpSlCache.end() || Clock::instance().epochMs() >= it->second.expiresAtMs) {
            bj::object body;
            bool numeric = false;
            // An id made of digits is sent as a JSON number. One that holds other characters or
            // doesn't fit in 64 bits fails the conversion and is sent as text, so no digits are
            // lost.
            const qlonglong asNumber = orderId.toLongLong(&numeric);
            if (numeric)
                body["order_id"] = asNumber;
            else
                body["order_id"] = jsonText(orderId);
            body["contract_code"] = jsonText(symbol);
            const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(std::move(body)),
                                                   QStringLiteral("/linear-swap-api/v1/swap_cross_relation_tpsl_order"));
            if (!alive)
                co_return;
            // A reply that is not ok leaves both prices at 0 and is stored like an empty answer,
            // so the order is not asked for again until missTtlMs has passed.
            if (r.ok())
                prices = relationTpSlFromReply(*r.body);
            const bool found = prices.takeProfit > 0 || prices.stopLoss > 0;
            // The lifetime counts from the arrival of the reply, not from the request. Either
            // price alone makes the answer a found one: a take profit of 70000 with a stop loss of
            // 0 gets the longer lifetime.
            m_relationTpSlCache[cacheKey] = RelationTpSl{prices.takeProfit, prices.stopLoss,
                                                         Clock::instance().epochMs() + (found ? HtxService::kRelationTpSlFoundTtlMs : missTtlMs)};
        } else {
            prices = {it->second.takeProfit, it->second.stopLoss};
        }
        bj::object& o = row.as_object();
        // Only prices above 0 are written, so a row without an answer keeps its fields as the
        // mapper left them.
        if (prices.takeProfit > 0)
            o["takeProfitPrice"] = prices.takeProfit;
        if (prices.stopLoss > 0)
            o["stopLossPrice"] = prices.stopLoss;
    }
}

// Finished normal orders of the last 30 days.
namespace {

// The rows of an answered history reply, wherever its list stands; none for a reply that is not ok.
QList<bj::object> historyRowsOf(const HtxReply& r, std::initializer_list<const char*> keys)
{
    return r.ok() ? extractHtxList(*r.body, keys) : QList<bj::object>();
}

} // namespace

// Per contract code (the swap charts' and the account's rows', else the exchange's USDT contracts):
// the normal history (asked once more when it gave nothing), then the trigger and the TP/SL
// histories; an order listed twice stays as first read. The normal
// history failing for every code fails the list, so the rows shown stay.
QCoro::Task<QList<Json>> HtxAccountQueries::fetchFuturesOrderHistory(QString apiKey, QString, QString apiSecret)
{
    // Taken once, so that every contract and every path is asked for the same window, however long
    // the whole run takes.
    const qint64 now = Clock::instance().epochMs();
    const qint64 since = now - kHistoryWindowMs;
    const QString base = HtxService::restBase(kSwapRestKey);
    const QList<Json> noRows;
    QStringList codes = historyContractCodes(noRows);
    if (codes.isEmpty())
        codes = co_await contractCodesFromApi(base);
    QList<Json> rows;
    QSet<QString> seen;
    // Merges the three kinds of history into one list. The tab is 0 for normal orders, 1 for TP/SL
    // and 2 for trigger orders. A row without an id can't be compared with others, so it is always
    // kept.
    auto merge = [&rows, &seen](Json row, int tab) {
        row.as_object()["htxHistoryTypeTab"] = tab;
        const QString id = JsonRead::str(row, "orderId").trimmed();
        if (!id.isEmpty() && seen.contains(id))
            return;
        if (!id.isEmpty())
            seen.insert(id);
        rows.append(std::move(row));
    };
    // With no codes there is nothing to ask, and the result is an empty history and not an error.
    // Otherwise one ok reply for any code sets it.
    bool normalRead = codes.isEmpty();
    const QString normalPath = QStringLiteral("/linear-swap-api/v3/swap_cross_hisorders");
    for (const QString& code : codes) {
        const std::optional<ContractMeta> meta = co_await m_meta.resolveContractMeta(code, true);
        QList<bj::object> listed;
        HtxReply r;
        // The second try follows an empty answer as well as a failed one, so a contract without
        // orders costs two requests. The body is built anew each time because it is moved into the
        // call.
        for (int attempt = 0; attempt < 2 && listed.isEmpty(); ++attempt) {
            bj::object body;
            body["contract"] = jsonText(code);
            body["trade_type"] = 0;
            body["type"] = 1;
            body["status"] = 0;
            body["start_time"] = since;
            body["end_time"] = now;
            r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(std::move(body)), normalPath);
            listed = historyRowsOf(r, {"orders", "list", "data", "rows"});
            normalRead = normalRead || r.ok();
            if (!r.ok())
                qDebug().noquote() << "HTX fetch history orders error: " + r.message();
        }
        for (const bj::object& o : listed) {
            if (auto row = mapSwapOrderRow(o, meta, true)) {
                // v3 history writes the creation time as "create_date".
                if (JsonRead::integer(*row, "time") == 0)
                    row->as_object()["time"] = toInt(field(o, "create_date"));
                merge(std::move(*row), 0);
            }
        }
    }
    if (!normalRead)
        throw std::runtime_error("HTX futures order history: the list could not be read");
    struct History
    {
        const char* path;
        const char* what;
        bool tpsl;
    };
    // Path-major: every code on the cross path, then on the isolated one; an order on both stays as
    // the cross path gave it.
    for (const History& h : {History{"/linear-swap-api/v1/swap_cross_trigger_hisorders", "HTX fetch trigger history error: ", false},
                             History{"/linear-swap-api/v1/swap_trigger_hisorders", "HTX fetch trigger history error: ", false},
                             History{"/linear-swap-api/v1/swap_cross_tpsl_hisorders", "HTX fetch tpsl history error: ", true},
                             History{"/linear-swap-api/v1/swap_tpsl_hisorders", "HTX fetch tpsl history error: ", true}}) {
        {
            const QString path = QString::fromLatin1(h.path);
            for (const QString& code : codes) {
                // The bare "-USDC" entry, which can come from the USDC quote tab, is left out of
                // the TP/SL paths only. A full code such as "BTC-USDC" is still asked for.
                if (h.tpsl && code.trimmed().toUpper() == QLatin1String("-USDC"))
                    continue;
                bj::object req;
                req["contract_code"] = jsonText(code);
                if (!h.tpsl)
                    req["trade_type"] = 0;
                req["status"] = 0;
                req["create_date"] = 90;
                req["start_time"] = since;
                req["end_time"] = now;
                const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(std::move(req)), path);
                // A failure here costs only this code on this path. The normal history has been
                // read by now, so the list is still returned.
                if (!r.ok()) {
                    qDebug().noquote() << QString::fromLatin1(h.what) + r.message();
                    continue;
                }
                const QList<bj::object> listed =
                    h.tpsl ? historyRowsOf(r, {"orders", "tpsl_orders", "list", "data", "rows"})
                           : historyRowsOf(r, {"orders", "trigger_orders", "triggerOrders", "list", "data", "rows"});
                // Resolved after the reply has proved ok, so a failed request doesn't also cost a
                // metadata lookup.
                const auto meta = co_await m_meta.resolveContractMeta(code, true);
                for (const bj::object& o : listed) {
                    auto row = mapSwapTriggerHistoryRow(o, meta, h.tpsl);
                    if (!row)
                        continue;
                    merge(std::move(*row), h.tpsl ? 1 : 2);
                }
            }
        }
    }
    co_return rows;
}

// The fallback for an account without charts, tabs or rows to take codes from. It uses the public
// endpoint, so no credentials are needed, and it returns an empty list when the reply is not ok.
QCoro::Task<QStringList> HtxAccountQueries::contractCodesFromApi(QString base)
{
    QStringList codes;
    const QString url = base + QStringLiteral("/linear-swap-api/v1/swap_contract_info");
    const Params none;
    const HtxReply r = co_await m_service.publicGet(url, none);
    if (!r.ok()) {
        // An HTTP error status is the client's error; any other reply gives no codes quietly.
        if (r.status >= 300)
            qDebug().noquote() << "HTX fetch contract codes fallback error: " + r.error;
        co_return codes;
    }
    for (const bj::object& o : historyRowsOf(r, {"list", "rows", "data"})) {
        const QString code = text(firstPresent(o, {"contract_code", "symbol"})).trimmed().toUpper();
        // The quote may stand anywhere in the code here, so one with a further suffix after
        // "-USDT" passes. historyContractCodes is stricter and wants the code to end with the
        // quote.
        if (!code.isEmpty() && (code.contains(QLatin1String("-USDT")) || code.contains(QLatin1String("-USDC")))
            && !codes.contains(code))
            codes << code;
    }
    co_return codes;
}

QStringList HtxAccountQueries::historyContractCodes(const QList<Json>& historyRows, bool chartsOnly) const
{
    // The swap charts' contracts, the market list's quote tabs, the contracts of the account's rows,
    // then those of the history.
    QStringList codes;
    // Every source goes through this filter: the symbol is resolved to a contract code,
    // upper-cased and kept only if it ends in -USDT or -USDC. Codes stay in the order of first
    // sight, which is the order in which the histories are asked for.
    auto add = [&codes](const QString& symbol) {
        const QString code = resolveContractCode(symbol.trimmed(), true).toUpper();
        if (!code.isEmpty() && (code.endsWith(QLatin1String("-USDT")) || code.endsWith(QLatin1String("-USDC")))
            && !codes.contains(code))
            codes << code;
    };
    if (auto* config = tryFind<ConfigService>())
        for (const auto& entry : config->futuresChartSymbols().value())
            if (!entry.value(QStringLiteral("mode")).toUpper().contains(QLatin1String("COIN")))
                add(entry.value(QStringLiteral("symbol")));
    // The position history stops here: it covers the swap charts alone, without the tabs and the
    // account's rows.
    if (chartsOnly)
        return codes;
    // The market list's quote tabs: "USDT" gives "-USDT".
    if (auto* config = tryFind<ConfigService>())
        for (const QString& tab : config->symbolNavList().value()) {
            // The limit of 40 holds for the navigation tabs only. Chart symbols before it and
            // account rows after it are added in full, so the result can be longer.
            if (codes.size() >= 40)
                break;
            const QString t = tab.trimmed().toUpper();
            if (!t.isEmpty())
                add(t == QLatin1String("USDT") || t == QLatin1String("USDC") ? u'-' + t : t);
        }
    if (auto* orders = tryFind<OrderService>())
        for (const OrderRowList* list : {&orders->futuresPositions(), &orders->futuresOpenOrders()})
            for (const OrderRow& row : *list) {
                // A row without a platform is counted as HTX; rows that name another exchange are
                // left out, since their symbols mean nothing to these queries.
                const QString platform = OrderRowRules::platformOf(row);
                if (platform.isEmpty() || platform == QLatin1String("HTX"))
                    add(OrderRowRules::text(row, "symbol"));
            }
    for (const Json& row : historyRows)
        add(JsonRead::str(row, "symbol"));
    return codes;
}

QCoro::Task<QList<Json>> HtxAccountQueries::fetchFuturesPositions(QString apiKey, QString, QString apiSecret)
{
    const QString base = HtxService::restBase(kSwapRestKey);
    const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(bj::object()),
                                           QStringLiteral("/linear-swap-api/v1/swap_cross_position_info"));
    // A failed read is no news of the positions: it fails, and the shown rows and the TP/SL poll stay.
    if (!r.ok())
        failed("positions", r);
    QList<Json> rows;
    for (const bj::object& o : extractHtxList(*r.body, {"positions", "list", "data", "rows"})) {
        const QString code = firstPresentText(o, {"contract_code", "symbol"});
        const auto meta = co_await m_meta.resolveContractMeta(code.toUpper(), true);
        Json row = mapSwapPositionRow(o, true, meta);
        // Entries with no quantity are dropped, so they count neither as rows nor as held
        // positions for the poll below. The test is "not zero", so a negative quantity would be
        // kept.
        if (toDouble(field(row.as_object(), "qty")) != 0)
            rows.append(std::move(row));
    }
    // Held positions keep the account's TP/SL read every 3 s; none ends it.
    const QPointer<HtxAccountQueries> alive(this);
    const std::optional<QString> accountKey = co_await m_tpsl.findAccountKeyByCredential(apiKey, apiSecret);
    // The await before this may outlast the object, and both m_hints and m_tpsl belong to it. When
    // the credentials match no known account, hints and polling are skipped and the rows are
    // returned all the same.
    if (alive && accountKey) {
        for (Json& row : rows)
            m_hints.applyOpenTimeHint(*accountKey, row.as_object());
        m_tpsl.syncTpSlPollingByHasPosition(*accountKey, !rows.isEmpty());
    }
    co_return rows;
}

namespace {

// Walks the account reply and notes each object that has both a contract code and a leverage above
// 0. If a code turns up twice, the value met last wins.
void collectLeverage(const bj::value& node, QHash<QString, double>& out, int depth = 0)
{
    // Each array or object takes one level. A list of accounts (0), an account (1), its
    // "contract_detail" list (2) and a contract in it (3) fit easily; the limit stops the
    // recursion on a deeper reply.
    if (depth > 6)
        return;
    if (const auto* list = node.if_array()) {
        for (const bj::value& v : *list)
            collectLeverage(v, out, depth + 1);
        return;
    }
    const auto* o = node.if_object();
    if (!o)
        return;
    QString code;
    for (const char* k : {"contract_code", "contractCode", "contract", "symbol"})
        if (const auto* v = field(*o, k); v && !v->is_null()) {
            code = text(v).trimmed().toUpper();
            break;
        }
    double leverage = 0;
    for (const char* k : {"lever_rate", "leverRate", "leverage", "lever"})
        if (const auto* v = field(*o, k); v && !v->is_null()) {
            leverage = toDouble(v);
            break;
        }
    if (!code.isEmpty() && leverage > 0) {
        // Stored under both spellings: 10 for "BTC-USDT" can also be found as "BTCUSDT", so a
        // lookup works with either form.
        out.insert(code, leverage);
        out.insert(QString(code).remove(u'-'), leverage);
    }
    // Only the first of these keys that has a value is followed. The object's own leverage was
    // noted before, so a more detailed entry for the same code replaces it.
    for (const char* k : {"contract_detail", "contractDetail", "details", "contracts"})
        if (const auto* v = field(*o, k); v && !v->is_null()) {
            collectLeverage(*v, out, depth + 1);
            break;
        }
}

} // namespace

// The leverage of each contract of the cross account, by code with and without its dashes; empty when
// the account could not be read.
QCoro::Task<QHash<QString, double>> HtxAccountQueries::crossLeverageByContract(QString apiKey, QString apiSecret,
                                                                         QStringList codes)
{
    QHash<QString, double> out;
    // Captures by reference, which holds because each call is awaited before this function
    // returns. Its result is not used: what ends up in the map decides whether more has to be
    // asked.
    auto pull = [&](bj::object body) -> QCoro::Task<bool> {
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, HtxService::restBase(kSwapRestKey), Json(std::move(body)),
                                               QStringLiteral("/linear-swap-api/v1/swap_cross_account_info"));
        if (!r.ok())
            co_return false;
        if (const auto* data = field(*r.body, "data"))
            collectLeverage(*data, out);
        co_return true;
    };
    try {
        // An empty body names no contract and so asks for the whole account. Single codes are
        // asked for only when this gave no leverage at all.
        co_await pull({});
        if (out.isEmpty()) {
            QSet<QString> asked;
            for (const QString& c : codes) {
                const QString code = c.trimmed().toUpper();
                if (code.isEmpty() || asked.contains(code))
                    continue;
                asked.insert(code);
                bj::object body;
                body["contract_code"] = bj::string(code.toStdString());
                co_await pull(std::move(body));
            }
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][position-history] leverage read failed: " + QString::fromUtf8(e.what());
        // Drops whatever was read before the exception, so the caller falls back to the order
        // setting for all contracts and doesn't mix the two sources.
        out.clear();
    }
    co_return out;
}

// Closing fills of the last 48 hours of the swap charts' contracts, as they arrive, at most 200 rows.
QCoro::Task<QList<Json>> HtxAccountQueries::fetchFuturesPositionHistory(QString apiKey, QString, QString apiSecret)
{
    QList<Json> rows;
    QStringList codes;
    for (const QString& code : historyContractCodes({}, true))
        codes << code;
    if (codes.isEmpty())
        co_return rows;
    const QPointer<HtxAccountQueries> alive(this);
    const qint64 now = Clock::instance().epochMs();
    // Used for fills whose leverage is found nowhere else. It stays 0 without an order config
    // service, and a negative setting is raised to 0.
    double defaultLeverage = 0;
    if (auto* config = tryFind<OrderConfigService>())
        defaultLeverage = std::max(0, config->lever().value());
    // Fills rarely carry their leverage: the cross account's, else the order setting's.
    const QHash<QString, double> leverageByCode = co_await crossLeverageByContract(apiKey, apiSecret, codes);
    if (!alive)
        co_return {};
    for (const QString& code : codes) {
        if (rows.size() >= kPositionHistoryMaxRows)
            co_return rows;
        bj::object body;
        body["contract"] = jsonText(code);
        body["trade_type"] = 0;
        // With both ends counted, the 1 added here makes the window exactly 172800000 ms long. For
        // an end of 200000000 the start is 27200001.
        body["start_time"] = now - kPositionHistoryWindowMs + 1;
        body["end_time"] = now;
        body["direct"] = "prev";
        const QString path = QStringLiteral("/linear-swap-api/v3/swap_cross_matchresults");
        // The text for the log has to be made here, because the body is moved into the request on
        // the next statement.
        const QString bodyText = QString::fromStdString(bj::serialize(body));
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, HtxService::restBase(kSwapRestKey),
                                                         Json(std::move(body)), path);
        if (!alive)
            co_return {};
        qDebug().noquote() << "[HTX][position-history][request] path=" + path + " body=" + bodyText;
        const QString status = QString::number(r.status);
        // Separates "no usable reply" from "the exchange refused". The code below dereferences the
        // body, so this test must come first. In both cases only this contract is skipped.
        if (!r.answered()) {
            qDebug().noquote() << "[HTX][position-history][response] status=" + status + " data=" + r.message();
            continue;
        }
        // Replies carry their result under "code" or, failing that, under "status"; this value
        // serves the log lines only.
        const bj::value* codeValue = field(*r.body, "code") ? field(*r.body, "code") : field(*r.body, "status");
        if (!r.ok()) {
            qDebug().noquote() << "[HTX][position-history][response] status=" + status + " code=" + text(codeValue)
                    + " message=" + text(firstPresent(*r.body, {"message", "err_msg", "err-msg"}));
            qDebug().noquote() << "HTX fetch match results error: " + r.message();
            continue;
        }
        const QList<bj::object> fills = extractHtxList(*r.body, {"trades", "list", "data", "rows"});
        qDebug().noquote() << "[HTX][position-history][response] status=" + status + " code=" + text(codeValue)
                + " rows=" + QString::number(fills.size());
        // Only a size known already: nothing is fetched for the history.
        const std::optional<ContractMeta> meta = m_meta.cachedUsdt(code);
        for (const bj::object& o : fills) {
            // Opening fills don't belong in a history of closed positions. They are skipped before
            // the cap is counted, so they don't use up any of the 200 rows.
            if (swapFillOffset(o) != QLatin1String("CLOSE"))
                continue;
            rows.append(mapSwapClosingFill(o, meta, leverageByCode, defaultLeverage));
            // The cap is for all contracts together and ends the whole read. If the first contract
            // fills it, the later ones are not asked.
            if (rows.size() >= kPositionHistoryMaxRows)
                co_return rows;
        }
    }
    co_return rows;
}

} // namespace morvi
