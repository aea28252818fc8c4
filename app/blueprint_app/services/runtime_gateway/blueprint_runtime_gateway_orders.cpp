/*
 * Carries out a strategy's live order operations (submit, cancel, cancel all, close a position,
 * set take-profit and stop-loss) through OrderService and turns each reply into a
 * BlueprintRuntimeLiveOrderResult. An operation passes commonChecks first, then resolves what it
 * needs from the held positions, the account and the symbol data, and only then hands its request
 * over. Submit and close write a LIVE_PENDING record before sending and write it again under the
 * same client order id once the reply is known; the cancels record only afterwards. A submit or
 * close with an unknown outcome enters the shared pendingIntents map, which holds back further
 * opening orders of that mount and symbol until OrderService no longer lists the id as unsettled.
 */
#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"

#include <algorithm>
#include <cmath>

#include <QHash>

#include "blueprint_app/services/runtime_gateway/gateway_support.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/http_service.h"
#include "common/services/order_service.h"
#include "common/utils/account_key_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace gateway;

namespace {

} // namespace

// Orders whose outcome is unknown, keyed by client order id, with the mount key and symbol they
// block. notePendingOutcome adds entries and pendingOutcomeOf removes the settled ones.
QHash<QString, BlueprintRuntimeGatewayService::PendingIntent>& BlueprintRuntimeGatewayService::pendingIntents()
{
    // A function-local static: all gateway instances share this one map, and it starts empty with
    // the process, so an entry does not outlive a restart.
    static QHash<QString, PendingIntent> pending;
    return pending;
}

namespace {

// Common builder behind acceptance and rejection, so that the accepted flag and the status text
// are set together.
BlueprintRuntimeLiveOrderResult outcome(bool accepted, const QString& status, const QString& reason,
                                        const QString& requestId, Json raw)
{
    BlueprintRuntimeLiveOrderResult r;
    r.accepted = accepted;
    r.status = status;
    r.reason = reason;
    r.requestId = requestId;
    r.raw = std::move(raw);
    return r;
}

// The caller names the status because success differs by operation: LIVE_ACCEPTED for submit and
// close, LIVE_CANCELLED for the cancels, LIVE_TPSL_UPDATED for take-profit and stop-loss.
BlueprintRuntimeLiveOrderResult acceptance(const QString& status, const QString& reason, const QString& requestId, Json raw)
{
    return outcome(true, status, reason, requestId, std::move(raw));
}

// A refusal with the fixed status LIVE_REJECTED. The request id and raw reply stay empty when the
// operation was refused before anything was sent.
BlueprintRuntimeLiveOrderResult rejection(const QString& reason, const QString& requestId = {}, Json raw = nullptr)
{
    return outcome(false, QStringLiteral("LIVE_REJECTED"), reason, requestId, std::move(raw));
}

// For an operation that sent nothing because there was nothing to do or it has to wait. accepted
// defaults to false; cancelAllLiveOrders passes true, since having no order left to cancel already
// is the wanted state.
BlueprintRuntimeLiveOrderResult skipped(const QString& reason, bool accepted = false)
{
    BlueprintRuntimeLiveOrderResult r;
    r.accepted = accepted;
    r.status = QStringLiteral("LIVE_SKIPPED");
    r.reason = reason;
    return r;
}

// An empty result means "go on". Without a registered ConfigService the switch cannot be read and
// the operation is let through.
std::optional<BlueprintRuntimeLiveOrderResult> rejectIfAutoTradingDisabled()
{
    if (auto* config = tryFind<ConfigService>(); config && !config->autoTradingEnabled().value())
        return rejection(tr("runtime_gateway_auto_trading_disabled"));
    return std::nullopt;
}

// The three checks every live operation starts with.
std::optional<BlueprintRuntimeLiveOrderResult> commonChecks(const BlueprintRuntimeGatewayContext& context,
                                                           const char* noServiceKey, const char* noAccountKey)
{
    // The first failing check decides the reason the caller sees, so a disabled switch is reported
    // even when the service or the account is missing too.
    if (auto r = rejectIfAutoTradingDisabled())
        return r;
    // cancelAllLiveOrders and updateLivePositionTpSl use the OrderService pointer without testing
    // it again; they rely on this check and on not suspending between it and that use.
    if (!tryFind<OrderService>())
        return rejection(tr(noServiceKey));
    if (!context.hasAccount())
        return rejection(tr(noAccountKey));
    return std::nullopt;
}

// The reply's own message wins when it is more than blanks; otherwise the text for success or
// refusal is used. A caller that passes an empty accepted text has already ruled success out.
QString replyReason(const OrderResult& reply, const QString& accepted, const QString& refused)
{
    const QString m = reply.message.value_or(QString()).trimmed();
    return !m.isEmpty() ? m : (reply.success ? accepted : refused);
}

// Tells "may have been placed" from "was refused". A failed reply is of unknown outcome when its
// delivery says so or when its requestId holds the outcomeUnknown marker, so that field can carry
// a reason code instead of a real id.
bool outcomeUnknown(const OrderResult& reply)
{
    return !reply.success
        && (reply.delivery == OrderDelivery::unknown
            || reply.requestId.value_or(QString()) == QLatin1String(OrderReason::outcomeUnknown));
}

} // namespace

// Two look-ups rather than one list: the general "id" is read only when none of the specific order
// id names gives a text, so an unrelated "id" cannot win over a real order id.
QString BlueprintRuntimeGatewayService::extractOrderIdFromRaw(const Json& raw)
{
    const QString named = BlueprintRuntimeGatewayService::extractTextByKeys(
        raw, {QStringLiteral("orderid"), QStringLiteral("ordid"), QStringLiteral("algoid")});
    return !named.isEmpty() ? named : BlueprintRuntimeGatewayService::extractTextByKeys(raw, {QStringLiteral("id")});
}

namespace {

// The origin marks that the cancel and close requests carry in "extra". A blank mount id is left
// out rather than sent as an empty text.
JsonObject operationExtra(const BlueprintRuntimeGatewayContext& context, const QString& intentId)
{
    JsonObject e{{"source", "blueprint"}, {"intentId", jstr(intentId)}};
    if (!context.mountId.trimmed().isEmpty())
        e["mountId"] = jstr(context.mountId);
    e["runtimeMode"] = jstr(context.runtimeMode);
    return e;
}

// A reply without a raw part gives a null Json, which persistRecord stores as an empty text.
Json rawOf(const OrderResult& reply)
{
    return reply.raw.value_or(Json());
}

} // namespace

// ---- shared order steps ----

QString BlueprintRuntimeGatewayService::resolveEffectiveOrderPlatform(const BlueprintRuntimeGatewayContext& context) const
{
    // The account's own platform takes precedence over the one in the context; the context's is
    // used when the account is not found, is no map or names no platform.
    if (const std::optional<Json> a = findAccountByKey(context.accountKey, context.platform); a && a->is_object()) {
        const QString p = text(a->get_object(), "platform");
        if (!p.isEmpty())
            return p;
    }
    return context.platform.trimmed();
}

// Finds the held position that an order of closeSide would reduce. Returns a copy of the row, so
// the result stays usable after the order service changes its list.
std::optional<JsonObject> BlueprintRuntimeGatewayService::findFuturesPosition(const QString& accountKey,
                                                                              const QString& symbol,
                                                                              const QString& closeSide) const
{
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return std::nullopt;
    const QString s = normalizeSymbolPair(symbol);
    std::vector<JsonObject> candidates;
    for (const OrderRow& row : orders->futuresPositions()) {
        // Accounts are compared through keysReferToSameAccount instead of plain equality, with the
        // row's platform as a further argument, because one account's key may be written in more
        // than one way.
        if (!AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), accountKey, text(row, "platform")))
            continue;
        // Rows with quantity zero are not open positions and must not be offered for closing. The
        // sign does not matter here; a negative quantity counts as held.
        if (normalizeSymbolPair(text(row, "symbol")) != s || toDouble(at(row, "qty")) == 0)
            continue;
        candidates.push_back(row);
    }
    if (candidates.empty())
        return std::nullopt;
    // Closing runs against the position: SELL looks for a LONG row and BUY for a SHORT one. Other
    // texts give no target and leave the choice to the order of the rows.
    const QString cs = closeSide.trimmed().toUpper();
    const QString target = cs == u"SELL" ? QStringLiteral("LONG") : cs == u"BUY" ? QStringLiteral("SHORT") : QString();
    if (!target.isEmpty())
        for (const JsonObject& row : candidates)
            if (positionSideOf(row) == target)
                return row;
    // The side is a preference among the candidates and not a filter: without a row of the target
    // side the first candidate is returned.
    return candidates.front();
}

// Writes the current state of an order to the database. It is called several times for one order
// with the same client order id, and each call passes the full set of values. The arguments are
// taken by value because the coroutine may outlive the caller's temporaries.
QCoro::Task<void> BlueprintRuntimeGatewayService::persistRecord(QString clientOrderId,
                                                                BlueprintRuntimeGatewayContext context,
                                                                QString intentId, QString orderType, QString status,
                                                                QString symbol, QString exchangeOrderId, double price,
                                                                double quantity, Json raw, QString reason,
                                                                QString requestId, QString side)
{
    // The client order id identifies the record, so an operation without one leaves no record and
    // goes on normally.
    if (clientOrderId.trimmed().isEmpty())
        co_return;
    auto* db = tryFind<DatabaseService>();
    if (!db)
        co_return;
    BlueprintLiveOrderRecord r;
    r.clientOrderId = clientOrderId;
    r.exchangeOrderId = exchangeOrderId;
    r.requestId = requestId;
    r.mountId = context.mountId;
    r.accountKey = context.accountKey;
    r.platform = context.platform;
    r.marketType = context.marketType;
    r.runtimeMode = context.runtimeMode;
    r.symbol = symbol;
    r.side = side;
    r.orderType = orderType;
    r.quantity = quantity;
    r.price = price;
    r.intentId = intentId;
    r.status = status;
    r.reason = reason;
    r.rawJson = raw.is_null() ? QString() : QString::fromStdString(writeJson(raw));
    // The time of this write, so a later status update of the same order carries a later time than
    // its first LIVE_PENDING write.
    r.timeMs = Clock::instance().epochMs();
    // A failed write is only logged. If it threw, submitLiveOrder would land in its catch block
    // after the exchange had already answered and would report an accepted order as pending.
    try {
        co_await db->upsertBlueprintLiveOrder(std::move(r));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("写入蓝图 live 订单记录失败: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("写入蓝图 live 订单记录失败: unknown error");
    }
}

// Returns the client order id of an unsettled order that blocks this mount and symbol, or nothing
// when the way is free. It also clears settled entries of all mounts, so the map is tidied on each
// check.
std::optional<QString> BlueprintRuntimeGatewayService::pendingOutcomeOf(const BlueprintRuntimeGatewayContext& context,
                                                                        const QString& symbol) const
{
    auto& pending = pendingIntents();
    if (pending.isEmpty())
        return std::nullopt;
    auto* orders = tryFind<OrderService>();
    const QStringList open = orders ? orders->pendingOutcomeClientIds() : QStringList();
    // Settled (an order event, a snapshot row or a look-up by client id) when the order service no
    // longer holds it as unknown.
    for (auto it = pending.begin(); it != pending.end();) {
        // erase returns the iterator after the removed entry, so the loop must advance by hand
        // only when the entry is kept.
        if (!open.contains(it.key()))
            it = pending.erase(it);
        else
            ++it;
    }
    // Both sides of the comparison went through mountKeyOf, here and in notePendingOutcome. The
    // symbol is compared as text, so callers must pass it normalised in both places.
    const QString key = mountKeyOf(context.mountId);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        if (it->mountKey == key && it->symbol == symbol)
            return it.key();
    return std::nullopt;
}

// Registers an order that may have been placed. An empty id is not stored, since it could not be
// matched against the ids OrderService reports and would say nothing about when to release the
// mount.
void BlueprintRuntimeGatewayService::notePendingOutcome(const QString& clientOrderId,
                                                        const BlueprintRuntimeGatewayContext& context,
                                                        const QString& symbol)
{
    if (!clientOrderId.isEmpty())
        pendingIntents().insert(clientOrderId, {mountKeyOf(context.mountId), symbol});
}

// Reads one swap instrument from the public OKX endpoint and reshapes it like a symbol catalogue
// row. Each failure, from a missing service to an unexpected body, ends in an empty result, so
// callers can go on with what the catalogue holds.
QCoro::Task<std::optional<JsonObject>> BlueprintRuntimeGatewayService::fetchOkxPublicFuturesSymbolMeta(QString symbol)
{
    const QString instId = okxSwapInstId(symbol);
    if (instId.isEmpty())
        co_return std::nullopt;
    try {
        auto* http = tryFind<HttpService>();
        if (!http)
            co_return std::nullopt;
        const QString base = TradePlatform::getPlatformValue(QStringLiteral("spot_http"), QStringLiteral("OKX"));
        HttpRequestOptions options;
        options.query = {{QStringLiteral("instType"), QStringLiteral("SWAP")}, {QStringLiteral("instId"), instId}};
        const HttpServiceResponse r = co_await http->get(base + QStringLiteral("/api/v5/public/instruments"), options);
        if (r.statusCode != 200 || !r.data || !r.data->is_object())
            co_return std::nullopt;
        const JsonObject& body = r.data->get_object();
        // OKX reports errors in the body as well: HTTP status 200 alone is not success, "code"
        // must be "0" too.
        if (textOf(at(body, "code")) != u"0")
            co_return std::nullopt;
        const Json& data = at(body, "data");
        // The query names a single instId, so only the first element of "data" is read.
        if (!data.is_array() || data.get_array().empty() || !data.get_array().front().is_object())
            co_return std::nullopt;
        const JsonObject& inst = data.get_array().front().get_object();
        // Splits the pair by its quote suffix: "BTCUSDT" gives quote USDT and base BTC. Without a
        // known suffix both stay empty, and a symbol that is nothing but the suffix gets an empty
        // base.
        const QString s = normalizeSymbolPair(symbol).trimmed().toUpper();
        QString quote;
        for (const char* q : {"USDT", "USDC", "USD"})
            if (quote.isEmpty() && s.endsWith(QLatin1String(q)))
                quote = QString::fromLatin1(q);
        const QString base36 = quote.isEmpty() || s.size() <= quote.size() ? QString() : s.left(s.size() - quote.size());
        JsonObject extra;
        for (const char* k : {"ctVal", "ctValCcy", "lotSz", "minSz", "tickSz", "settleCcy", "instIdCode"})
            extra[k] = at(inst, k);
        // The mode follows from the quote: a pair quoted in USD is coin-margined and gets "COIN",
        // while USDT and USDC are used as the mode themselves. "BTCUSD" therefore gives mode COIN,
        // base BTC and quote USD.
        co_return JsonObject{{"platform", "OKX"},
                             {"type", "Futures"},
                             {"mode", jstr(quote == u"USD" ? QStringLiteral("COIN") : quote)},
                             {"symbol", jstr(s)},
                             {"prefix", jstr(base36)},
                             {"base_asset", jstr(base36)},
                             {"suffix", jstr(quote)},
                             {"quote_asset", jstr(quote)},
                             {"extra", std::move(extra)}};
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintGateway] fetch OKX futures symbol meta failed: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[BlueprintGateway] fetch OKX futures symbol meta failed: unknown error";
    }
    co_return std::nullopt;
}

namespace {

// Accepts a nested map either as a real object or as JSON text of one, and gives an empty map for
// everything else, so callers can read and merge without checking.
JsonObject dynamicMap(const Json& v)
{
    if (v.is_object())
        return v.get_object();
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed();
        if (!t.isEmpty())
            if (const std::optional<Json> d = parseJson(t.toUtf8()); d && d->is_object())
                return d->get_object();
    }
    return {};
}

// A containment test, so longer platform names that include OKX or the older OKEX match as well.
bool isOkxPlatformName(const QString& platform)
{
    const QString p = platform.trimmed().toUpper();
    return !p.isEmpty() && (p.contains(u"OKX") || p.contains(u"OKEX"));
}

// Combines a catalogue row with fetched data under two opposite rules. At the top level the row
// wins and fetched values only fill blank or missing fields; inside "extra" the fetched values
// win. A row with lotSz 1 in "extra" and a fetched lotSz of 0.1 ends with 0.1, while its filled
// "symbol" stays as it was.
JsonObject mergeOkxMeta(const JsonObject& row, const JsonObject& fetched)
{
    JsonObject out = row;
    for (const auto& kv : fetched) {
        // "extra" is left to the second step; handled here, a row that already has one would keep
        // it whole and the fetched contract sizes would be lost.
        if (kv.key() == "extra")
            continue;
        const Json* held = out.if_contains(kv.key());
        const QString heldText = held ? textOf(*held).trimmed() : QString();
        if (heldText.isEmpty() && !kv.value().is_null())
            out[kv.key()] = kv.value();
    }
    JsonObject extra = dynamicMap(at(row, "extra"));
    for (const auto& kv : dynamicMap(at(fetched, "extra")))
        extra[kv.key()] = kv.value();
    out["extra"] = std::move(extra);
    return out;
}

} // namespace

// Finds the contract data of a futures symbol: the local catalogue first, then, for OKX only, a
// public request that supplements or replaces the row. An empty result is possible, and
// submitLiveOrder then sends the order without "symbolMeta".
QCoro::Task<std::optional<JsonObject>> BlueprintRuntimeGatewayService::resolveFuturesSymbolMeta(
    BlueprintRuntimeGatewayContext context, QString platform, QString symbol)
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        co_return std::nullopt;
    const QString p = (platform.trimmed().isEmpty() ? context.platform : platform).trimmed();
    const QString s = normalizeSymbolPair(symbol);
    if (p.isEmpty() || s.isEmpty())
        co_return std::nullopt;
    std::optional<JsonObject> row;
    // The candidates are tried in the order given, and the first catalogue hit ends the search, so
    // that order is the order of preference.
    for (const QString& mode : futuresModeCandidates(context.contractMode, s)) {
        const Json found = config->findSymbolCatalogItem(true, p, s, mode);
        if (found.is_object()) {
            row = found.get_object();
            break;
        }
    }
    // The request is made even when the catalogue had a row, because the fetched contract sizes
    // take precedence. If it fails, the row found above is returned unchanged.
    if (isOkxPlatformName(p)) {
        const std::optional<JsonObject> fetched = co_await fetchOkxPublicFuturesSymbolMeta(s);
        if (fetched && !fetched->empty())
            co_return row ? mergeOkxMeta(*row, *fetched) : *fetched;
    }
    co_return row;
}

// Removes a closed position from the local list at once instead of waiting for the exchange's next
// update. Called by closeLivePosition after success, or when the reply says there was no open
// position.
void BlueprintRuntimeGatewayService::optimisticallyClearClosedFuturesPosition(const QString& accountKey,
                                                                              const JsonObject& position,
                                                                              const QString& symbol)
{
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return;
    const QString target = normalizeSymbolPair(symbol);
    const QString targetSide = positionSideOf(position);
    const QString rawSide = text(position, "side");
    // The mark in the row's own terms, as the order service keys its snapshots.
    QString markSide = text(position, "positionSide").toUpper();
    // Only a row without the "positionSide" field falls back to its order side; a field that is
    // present but empty stays empty. BUY and SELL are then turned into LONG and SHORT, so a row
    // with just side "buy" is marked as LONG.
    if (!position.contains("positionSide"))
        markSide = rawSide.toUpper();
    if (markSide == u"BUY")
        markSide = QStringLiteral("LONG");
    else if (markSide == u"SELL")
        markSide = QStringLiteral("SHORT");
    // The mark gets both the derived side and the row's raw side, and is set before the rows are
    // dropped below.
    orders->markRecentFuturesPositionClose(accountKey, markSide, rawSide, target);
    // Matching row ids are collected first and removed after the loop, since removing while
    // iterating would disturb the iteration. They are grouped by the row's own account key, which
    // may be written differently from the accountKey argument.
    std::map<QString, std::vector<OrderRowList::RowId>> drop;
    for (auto it = orders->futuresPositions().begin(); it != orders->futuresPositions().end(); ++it) {
        const OrderRow& row = *it;
        if (!AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), accountKey, text(row, "platform")))
            continue;
        if (normalizeSymbolPair(text(row, "symbol")) != target)
            continue;
        const QString own = positionSideOf(row);
        // With both sides known, the side decides, so closing a LONG leaves a SHORT of the same
        // symbol in the list. If either is unknown, only a row equal to the closed position in all
        // fields is dropped.
        const bool same = !targetSide.isEmpty() && !own.isEmpty() ? own == targetSide : row == position;
        if (same)
            drop[text(row, "accountKey")].push_back(it.id());
    }
    for (const auto& [key, ids] : drop)
        orders->mutableFuturesPositions().remove(key, ids);
}

// ---- submit ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::submitLiveOrder(
    BlueprintRuntimeGatewayContext context, JsonObject extraIn, QString intentId, QString orderType,
    QString quantityUnit, double referencePrice, double quantity, bool close, QString sideText, QString symbolText)
{
    // Submits an opening or closing order. Its possible ends are LIVE_SKIPPED (nothing sent),
    // LIVE_REJECTED (refused), LIVE_ACCEPTED, and LIVE_PENDING when the order may have been placed
    // without a clear answer.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_submit_live_order",
                              "runtime_gateway_no_available_account_submit_live_order"))
        co_return *r;
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // quantities.
    if (!(quantity > 0))
        co_return rejection(tr("runtime_gateway_order_quantity_must_be_greater_than_zero"));
    const QString symbol = normalizeSymbolPair(symbolText);
    // Lenient reading of the texts: only "place_limit" makes a limit order, only "SELL" sells and
    // only "quote" changes the unit. Other values mean market, buy and base.
    const bool limit = orderType.trimmed().toLower() == u"place_limit";
    const OrderSide side = sideText.trimmed().toUpper() == u"SELL" ? OrderSide::sell : OrderSide::buy;
    const bool quote = quantityUnit.trimmed().toLower() == u"quote";
    const bool futures = context.marketType == u"futures";

    // An opening order waits while an earlier order of the mount and symbol has an unknown outcome:
    // it may have been placed.
    if (!close)
        if (const std::optional<QString> waiting = pendingOutcomeOf(context, symbol))
            co_return skipped(trParams("runtime_gateway_order_outcome_pending",
                                       {{QStringLiteral("symbol"), symbol}, {QStringLiteral("clientOrderId"), *waiting}}));

    std::optional<JsonObject> position;
    bool closeAll = false;
    if (close && futures) {
        // A closing futures order needs a held position. Checking it here turns a close without
        // one into a skip instead of an order the exchange has to refuse.
        position = findFuturesPosition(context.accountKey, symbol, sideText);
        const double held = position ? std::abs(toDouble(at(*position, "qty"))) : 0;
        if (held == 0)
            co_return skipped(QStringLiteral("No open position to close."));
        // The tolerance of 0.00000001 absorbs rounding in the quantity: with 0.5 held, a close of
        // 0.499999995 still counts as the whole position, while 0.4 is a partial close.
        closeAll = quantity >= held - 0.00000001;
    }
    const QString positionSide = position ? text(*position, "positionSide") : QString();
    // Built once and used for the request, the records and the pending map, which is what ties
    // them together. If it comes back empty, the order is sent without a client id and is neither
    // recorded nor tracked as pending.
    const QString clientOrderId = buildBlueprintClientOrderId(intentId, context.mountId);
    const QString platform = resolveEffectiveOrderPlatform(context);
    std::optional<JsonObject> meta;
    if (futures)
        meta = co_await resolveFuturesSymbolMeta(context, platform, symbol);
    if (futures && isOkxPlatformName(platform)) {
        const JsonObject m = meta.value_or(JsonObject());
        const JsonObject mx = dynamicMap(at(m, "extra"));
        // The nested "extra" is read first because mergeOkxMeta puts the fetched contract sizes
        // there; the top level is the fallback.
        auto metaText = [&](const char* k) {
            const QString v = text(mx, k);
            return v.isEmpty() ? text(m, k) : v;
        };
        qDebug().noquote() << "[BlueprintGateway][live-order][prepare] contextPlatform=" + context.platform
                                  + " accountPlatform=" + platform + " symbol=" + symbol
                                  + " qty=" + QString::number(quantity) + " unit=" + (quote ? "quote" : "base")
                                  + " ctVal=" + metaText("ctVal") + " ctValCcy=" + metaText("ctValCcy")
                                  + " lotSz=" + metaText("lotSz") + " minSz=" + metaText("minSz")
                                  + " tickSz=" + metaText("tickSz");
    }

    // The caller's entries come first and the gateway's own are written over them, so a caller
    // cannot replace fields such as the source, intent or quantity unit.
    JsonObject extra = extraIn;
    QString dataSource = context.platform;
    if (auto* config = tryFind<ConfigService>())
        dataSource = config->defaultDataSource().value();
    extra["dataSource"] = jstr(dataSource);
    extra["source"] = "blueprint";
    extra["intentId"] = jstr(intentId);
    if (!context.platform.trimmed().isEmpty())
        extra["contextPlatform"] = jstr(context.platform.trimmed());
    if (!platform.isEmpty())
        extra["accountPlatform"] = jstr(platform);
    extra["inputQuantity"] = quantity;
    extra["inputQuantityUnit"] = quote ? "quote" : "base";
    extra["quantityUnit"] = quote ? "quote" : "base";
    if (!context.mountId.trimmed().isEmpty())
        extra["mountId"] = jstr(context.mountId);
    extra["runtimeMode"] = jstr(context.runtimeMode);
    if (closeAll)
        extra["closeAll"] = true;
    if (futures) {
        // "lever" is a whole number, rounded half away from zero, so 2.5 becomes 3; the four keys
        // below carry the exact leverage.
        extra["lever"] = std::int64_t(std::llround(context.leverage));
        for (const char* k : {"leverage", "runtimeLeverage", "mountLeverage", "contextLeverage"})
            extra[k] = context.leverage;
        if (meta && !meta->empty())
            extra["symbolMeta"] = *meta;
        // The source is read from extraIn on purpose: extra["source"] was set to "blueprint"
        // above, so testing that one would hold for each order. The validation is skipped only for
        // quantities given in the quote currency.
        if (quote
            && (textOf(at(extraIn, "source")).trimmed().toLower() == u"blueprint" || context.runtimeMode == u"live"))
            extra["skipFuturesQuantityValidation"] = true;
    }
    if (!positionSide.isEmpty())
        extra["positionSide"] = jstr(positionSide);

    OrderRequest request;
    request.platform = platform;
    request.symbol = symbol;
    request.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
    request.side = side;
    request.type = limit ? OrderTypeKind::limit : OrderTypeKind::market;
    request.quantity = quantity;
    request.quantityUnit = quote ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    // A reference price of zero or below means "unknown" and leaves the field unset rather than
    // sending a false price.
    if (referencePrice > 0)
        request.referencePrice = referencePrice;
    // A limit order is placed at referencePrice itself; for a market order the price remains
    // information only.
    if (limit)
        request.price = referencePrice;
    // Set for closing orders so that one larger than the position cannot open a position on the
    // other side.
    if (close)
        request.reduceOnly = true;
    if (!clientOrderId.isEmpty())
        request.clientOrderId = clientOrderId;
    request.mode = context.contractMode;
    request.extra = std::move(extra);

    const QString kind = limit ? QStringLiteral("limit") : QStringLiteral("market");
    const QString sideName = orderEnumName(side);
    // Recorded before sending, so that the order has a record even if the process ends before the
    // reply arrives.
    co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_PENDING"), symbol, {},
                           referencePrice, quantity, nullptr, {}, {}, sideName);
    // The error text is carried out of the catch block because C++ does not allow co_await inside
    // a handler, and the failure path has to write a record.
    std::optional<QString> failure;
    // From here the request may have left: a failure is no rejection, its outcome is unknown.
    bool mayHaveLeft = false;
    try {
        // Looked up again because the coroutine has suspended since commonChecks and the registry
        // may have changed. At this point nothing has left yet, so a throw here is a plain
        // rejection.
        auto* orders = tryFind<OrderService>();
        if (!orders)
            throw std::runtime_error("OrderService is not registered");
        mayHaveLeft = true;
        const OrderResult reply = co_await orders->submitOrderByAccountKey(context.accountKey, request);
        const QString requestId = reply.requestId.value_or(QString());
        // Tested before success and refusal: such a reply has success false and would otherwise be
        // stored as LIVE_REJECTED, letting the strategy place the same order a second time.
        if (outcomeUnknown(reply)) {
            // Perhaps placed: the record stays pending and the mount's next opening orders of the
            // symbol wait until the order service settles it.
            notePendingOutcome(clientOrderId, context, symbol);
            const QString reason = replyReason(reply, {}, QStringLiteral("Trade gateway rejected the request."));
            co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_PENDING"), symbol, {},
                                   referencePrice, quantity, rawOf(reply), reason, requestId, sideName);
            BlueprintRuntimeLiveOrderResult r;
            r.accepted = false;
            // accepted is false together with LIVE_PENDING, so callers must look at the status to
            // tell an open outcome from a refusal.
            r.status = QStringLiteral("LIVE_PENDING");
            r.reason = reason;
            r.requestId = requestId;
            r.raw = rawOf(reply);
            co_return r;
        }
        const QString reason = replyReason(reply, QStringLiteral("Trade gateway accepted the request."),
                                           QStringLiteral("Trade gateway rejected the request."));
        // Plain arguments only: GCC miscompiles conditional temporaries inside co_await calls.
        const QString status = reply.success ? QStringLiteral("LIVE_ACCEPTED") : QStringLiteral("LIVE_REJECTED");
        // The exchange's order id is taken from the raw reply; when the reply has none, the record
        // is stored with an empty one.
        const QString exchangeId = extractOrderIdFromRaw(rawOf(reply));
        co_await persistRecord(clientOrderId, context, intentId, kind, status, symbol, exchangeId, referencePrice,
                               quantity, rawOf(reply), reason, requestId, sideName);
        if (!reply.success)
            co_return rejection(reason, requestId, rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_ACCEPTED"), reason, requestId, rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    {
        // Reached only through the catch block, since the paths through the try block all return;
        // failure therefore holds a value here.
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] submitLiveOrder failed: " + error
                                  + " mayHaveLeft=" + (mayHaveLeft ? "true" : "false");
        const QString reason = trParams("runtime_gateway_submit_exception", {{QStringLiteral("error"), error}});
        if (mayHaveLeft) {
            // Perhaps placed: pending, and the mount's next opening orders of the symbol wait for it.
            notePendingOutcome(clientOrderId, context, symbol);
            co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_PENDING"), symbol, {},
                                   referencePrice, quantity, nullptr, reason, {}, sideName);
            BlueprintRuntimeLiveOrderResult r;
            r.accepted = false;
            r.status = QStringLiteral("LIVE_PENDING");
            r.reason = reason;
            co_return r;
        }
        // Nothing was handed to the order service, so the first record can be settled as rejected
        // and later orders of the mount are not held back.
        co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_REJECTED"), symbol, {},
                               referencePrice, quantity, nullptr, reason, {}, sideName);
        co_return rejection(reason);
    }
}

// ---- cancel ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::cancelLiveOrder(
    QString algoId, QString clientAlgoId, QString clientOrderId, BlueprintRuntimeGatewayContext context,
    QString intentId, QString orderId, QString symbolText)
{
    // Cancels one order named by at least one of four ids. The request goes to the spot or futures
    // side by market type, with everything other than "spot" treated as futures.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_cancel_order",
                              "runtime_gateway_no_available_account_cancel_order"))
        co_return *r;
    const QString symbol = normalizeSymbolPair(symbolText);
    // Trimmed before the test below, so an id of blanks counts as missing and is not sent.
    algoId = algoId.trimmed();
    clientAlgoId = clientAlgoId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    orderId = orderId.trimmed();
    if (algoId.isEmpty() && clientAlgoId.isEmpty() && clientOrderId.isEmpty() && orderId.isEmpty())
        co_return rejection(tr("runtime_gateway_missing_cancel_order_identifier"));
    JsonObject request{{"platform", jstr(context.platform)},
                       {"accountKey", jstr(context.accountKey)},
                       {"symbol", jstr(symbol)},
                       {"rawSymbol", jstr(symbol)}};
    if (!orderId.isEmpty())
        request["orderId"] = jstr(orderId);
    if (!clientOrderId.isEmpty())
        request["clientOrderId"] = jstr(clientOrderId);
    if (!algoId.isEmpty())
        request["algoId"] = jstr(algoId);
    if (!clientAlgoId.isEmpty())
        request["clientAlgoId"] = jstr(clientAlgoId);
    if (!context.mountId.trimmed().isEmpty())
        request["mountId"] = jstr(context.mountId);
    request["disableGroupedCancel"] = true;
    request["extra"] = operationExtra(context, intentId);
    std::optional<QString> failure;
    try {
        auto* orders = tryFind<OrderService>();
        if (!orders)
            throw std::runtime_error("OrderService is not registered");
        // The branches assign to a plain variable instead of using a conditional expression around
        // co_await, in keeping with the compiler note in submitLiveOrder.
        OrderResult reply;
        if (context.marketType == u"spot")
            reply = co_await orders->cancelSpotOrderByAccountKey(context.accountKey, request);
        else
            reply = co_await orders->cancelFuturesOrderByAccountKey(context.accountKey, request);
        const QString reason = replyReason(reply, tr("runtime_gateway_cancel_request_accepted"),
                                           tr("runtime_gateway_cancel_request_rejected"));
        // The id the caller gave is kept; the reply is searched only when the cancel was made by
        // one of the other ids.
        const QString exchangeId = !orderId.isEmpty() ? orderId : extractOrderIdFromRaw(rawOf(reply));
        const QString requestId = reply.requestId.value_or(QString());
        const QString status = reply.success ? QStringLiteral("LIVE_CANCELLED") : QStringLiteral("LIVE_REJECTED");
        // Stored under the client order id, so a cancel that names only an order id or algo id
        // leaves no record. Quantity and price are passed as 0 because a cancel has none of its
        // own.
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("cancel_order"), status, symbol,
                               exchangeId, 0, 0, rawOf(reply), reason, requestId);
        if (!reply.success)
            co_return rejection(reason, requestId, rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_CANCELLED"), reason, requestId, rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // Only the text is kept here; the record is written after the handler, where co_await is
        // allowed.
        failure = QString::fromUtf8(e.what());
    }
    {
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] cancelLiveOrder failed: " + error;
        const QString reason = trParams("runtime_gateway_cancel_exception", {{QStringLiteral("error"), error}});
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("cancel_order"),
                               QStringLiteral("LIVE_REJECTED"), symbol, orderId, 0, 0, nullptr, reason);
        co_return rejection(reason);
    }
}

// Cancels the open orders of one symbol that belong to the calling mount, leaving alone those
// placed by hand or by other strategies. It goes order by order, and the result sums up the
// individual replies.
QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::cancelAllLiveOrders(
    BlueprintRuntimeGatewayContext context, QString intentId, QString symbolText)
{
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_cancel_order",
                              "runtime_gateway_no_available_account_cancel_order"))
        co_return *r;
    // Without a mount nobody can say which orders are the strategy's: nothing is cancelled.
    const QString mountId = context.mountId.trimmed();
    if (mountId.isEmpty())
        co_return rejection(tr("runtime_gateway_cancel_all_requires_mount"));
    const QString symbol = normalizeSymbolPair(symbolText);
    auto* orders = tryFind<OrderService>();
    const OrderRowList& list = context.marketType == u"spot" ? orders->spotOpenOrders() : orders->futuresOpenOrders();
    // The matching rows are copied first: each cancel below suspends, and the order service may
    // change its list in the meantime, which would invalidate an iteration over it.
    std::vector<JsonObject> mine;
    for (const OrderRow& row : list) {
        if (text(row, "accountKey") != context.accountKey)
            continue;
        // The raw symbol is preferred for the comparison and "symbol" is used only when it is
        // empty; both are normalised, so different spellings of a pair match.
        const QString rs = text(row, "rawSymbol");
        if (normalizeSymbolPair(rs.isEmpty() ? text(row, "symbol") : rs) != symbol)
            continue;
        if (orderBelongsToMount(mountId, row))
            mine.push_back(row);
    }
    if (mine.empty())
        co_return skipped(tr("runtime_gateway_no_cancelable_order"), true);
    int success = 0;
    JsonArray errors;
    QString firstRequestId;
    try {
        for (const JsonObject& row : mine) {
            // Starts from the whole row, so the ids the order came with travel along; the fields
            // below are then set to the values of this call.
            JsonObject request = row;
            request["platform"] = jstr(context.platform);
            request["accountKey"] = jstr(context.accountKey);
            request["symbol"] = jstr(symbol);
            const QString rs = text(row, "rawSymbol");
            request["rawSymbol"] = jstr(!rs.isEmpty() ? rs : !text(row, "symbol").isEmpty() ? text(row, "symbol") : symbol);
            request["mountId"] = jstr(mountId);
            request["disableGroupedCancel"] = true;
            // The row's own "extra" may be a map or JSON text. It is kept, and the origin marks of
            // this operation replace entries of the same name.
            JsonObject extra = dynamicMap(at(row, "extra"));
            for (const auto& kv : operationExtra(context, intentId))
                extra[kv.key()] = kv.value();
            request["extra"] = std::move(extra);
            // Fetched anew in each round, because the service could have been unregistered while
            // the previous cancel was suspended.
            auto* service = tryFind<OrderService>();
            if (!service)
                throw std::runtime_error("OrderService is not registered");
            OrderResult reply;
            if (context.marketType == u"spot")
                reply = co_await service->cancelSpotOrderByAccountKey(context.accountKey, request);
            else
                reply = co_await service->cancelFuturesOrderByAccountKey(context.accountKey, request);
            const QString requestId = reply.requestId.value_or(QString()).trimmed();
            // The summary result can carry one request id only, so it takes the first one that is
            // not empty.
            if (firstRequestId.isEmpty())
                firstRequestId = requestId;
            // Conditional orders carry their client id under other names, so those are searched as
            // well. Without any of them the cancel still happens but leaves no record.
            const QString cid = extractTextByKeys(Json(request), {QStringLiteral("clientorderid"), QStringLiteral("clordid"),
                                                                  QStringLiteral("clientoid"), QStringLiteral("orderlinkid"),
                                                                  QStringLiteral("clientalgoid"), QStringLiteral("algoclordid")});
            QString exchangeId = extractTextByKeys(Json(request), {QStringLiteral("orderid"), QStringLiteral("ordid"),
                                                                   QStringLiteral("id")});
            if (exchangeId.isEmpty())
                exchangeId = extractOrderIdFromRaw(rawOf(reply));
            const QString reason = replyReason(reply, tr("runtime_gateway_cancel_request_accepted"),
                                               tr("runtime_gateway_cancel_request_rejected"));
            const QString status = reply.success ? QStringLiteral("LIVE_CANCELLED") : QStringLiteral("LIVE_REJECTED");
            co_await persistRecord(cid, context, intentId, QStringLiteral("cancel_all_orders"), status, symbol,
                                   exchangeId, 0, 0, rawOf(reply), reason, requestId);
            // A refused cancel does not stop the loop; the remaining orders are still tried. An
            // exception does end it.
            if (reply.success)
                ++success;
            else
                errors.emplace_back(jstr(reason));
        }
    } catch (const std::exception& e) {
        // Orders cancelled before the exception stay cancelled and keep their records; the result
        // is a rejection without the counts.
        const QString error = QString::fromUtf8(e.what());
        qDebug().noquote() << "[BlueprintGateway] cancelAllLiveOrders failed: " + error;
        co_return rejection(trParams("runtime_gateway_cancel_exception", {{QStringLiteral("error"), error}}),
                            firstRequestId);
    }
    const int total = int(mine.size());
    // Success means that each order was cancelled. With 3 orders and 2 successes the result is a
    // rejection whose raw part has total 3, success 2 and one error, and whose text quotes the
    // first error.
    if (success == total) {
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_CANCELLED"), trParams("runtime_gateway_cancel_all_request_accepted", {{QStringLiteral("count"), QString::number(success)}}), firstRequestId, JsonObject{{"total", total}, {"success", success}});
        co_return r;
    }
    const QString message = errors.empty() ? tr("runtime_gateway_cancel_request_rejected") : textOf(errors.front());
    co_return rejection(trParams("runtime_gateway_cancel_all_request_partial_failed",
                                 {{QStringLiteral("success"), QString::number(success)},
                                  {QStringLiteral("total"), QString::number(total)},
                                  {QStringLiteral("message"), message}}),
                        firstRequestId, JsonObject{{"total", total}, {"success", success}, {"errors", errors}});
}

// ---- close ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::closeLivePosition(
    QString closeSide, BlueprintRuntimeGatewayContext context, QString intentId, QString symbolText,
    double referencePrice)
{
    // Closes the whole futures position of a symbol at the quantity held locally. Unlike
    // submitLiveOrder with close set, it takes no quantity from the caller and uses the order
    // service's own close operation.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_close_position",
                              "runtime_gateway_no_available_account_close_position"))
        co_return *r;
    if (context.marketType == u"spot")
        co_return skipped(tr("runtime_gateway_close_position_only_supports_futures"));
    const QString symbol = normalizeSymbolPair(symbolText);
    // closeSide only helps to choose the row; the side that is sent comes from the position found.
    const std::optional<JsonObject> position = findFuturesPosition(context.accountKey, symbol, closeSide);
    const double quantity = position ? std::abs(toDouble(at(*position, "qty"))) : 0;
    if (!position || quantity == 0)
        co_return skipped(QStringLiteral("No open position to close."));
    // The position's own side: a row without one takes it from the sign of its quantity.
    const QString side = positionOrderSideOf(*position);
    const QString positionSide = text(*position, "positionSide");
    const QString qtyUnit = text(*position, "qtyUnit").toLower();
    // Only a real JSON true counts; a number or the text "true" does not mark the quantity as
    // contracts.
    auto isTrue = [&](const char* k) {
        const Json& v = at(*position, k);
        return v.is_bool() && v.get_bool();
    };
    bool inContracts = isTrue("quantityInContract") || isTrue("htxQuantityInContract") || qtyUnit == u"contract";
    const QString platform = resolveEffectiveOrderPlatform(context).toUpper();
    const bool htx = platform == u"HTX" || platform.contains(u"HUOBI");
    // HTX has its own rule: a quantity below 1 is not taken as contracts even if flagged, and a
    // missing unit counts as contracts. So 5 without a unit is contracts, 0.5 with the flag is
    // not, and 5 with another unit and no flag is not.
    if (htx)
        inContracts = quantity >= 1 && (inContracts || qtyUnit.isEmpty());
    const QString clientOrderId = buildBlueprintClientOrderId(intentId, context.mountId);
    // Written before the request leaves, as in submitLiveOrder, with the position's quantity and
    // the derived side.
    co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                           QStringLiteral("LIVE_PENDING"), symbol, {}, referencePrice, quantity, nullptr, {}, {}, side);
    JsonObject extra = operationExtra(context, intentId);
    extra["closeAll"] = true;
    if (inContracts)
        extra["quantityInContract"] = true;
    if (htx && inContracts)
        extra["htxQuantityInContract"] = true;
    std::optional<QString> failure;
    try {
        auto* orders = tryFind<OrderService>();
        if (!orders)
            throw std::runtime_error("OrderService is not registered");
        // Prepared as named variables ahead of the call, so that the co_await below gets plain
        // arguments. Empty texts become unset optionals rather than empty values.
        std::optional<QString> closeSideOf, closeClientId;
        if (!positionSide.isEmpty())
            closeSideOf = positionSide;
        if (!clientOrderId.isEmpty())
            closeClientId = clientOrderId;
        const OrderResult reply = co_await orders->closeFuturesPositionByAccountKey(
            context.accountKey, true, context.contractMode, closeSideOf, inContracts, quantity, side, symbol,
            closeClientId, extra);
        const QString requestId = reply.requestId.value_or(QString());
        if (outcomeUnknown(reply)) {
            // The close may have gone through. It is noted so that the mount opens nothing new in
            // this symbol until it is settled; the position stays in the local list meanwhile.
            notePendingOutcome(clientOrderId, context, symbol);
            const QString reason = replyReason(reply, {}, tr("runtime_gateway_close_request_rejected"));
            co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                                   QStringLiteral("LIVE_PENDING"), symbol, {}, referencePrice, quantity, rawOf(reply),
                                   reason, requestId, side);
            BlueprintRuntimeLiveOrderResult r;
            r.status = QStringLiteral("LIVE_PENDING");
            r.reason = reason;
            r.requestId = requestId;
            r.raw = rawOf(reply);
            co_return r;
        }
        const QString reason = replyReason(reply, tr("runtime_gateway_close_request_accepted"),
                                           tr("runtime_gateway_close_request_rejected"));
        const QString status = reply.success ? QStringLiteral("LIVE_ACCEPTED") : QStringLiteral("LIVE_REJECTED");
        const QString exchangeId = extractOrderIdFromRaw(rawOf(reply));
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"), status, symbol,
                               exchangeId, referencePrice, quantity, rawOf(reply), reason, requestId, side);
        // A refusal because no position exists also clears the row: the local list was behind the
        // exchange, and keeping the row would make the strategy try to close it again. The result
        // is still reported as a rejection.
        if (reply.success || isNoOpenPositionCloseRejection(rawOf(reply), reason))
            optimisticallyClearClosedFuturesPosition(context.accountKey, *position, symbol);
        if (!reply.success)
            co_return rejection(reason, requestId, rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_ACCEPTED"), reason, requestId, rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // Kept for the block below, which writes the record outside the handler.
        failure = QString::fromUtf8(e.what());
    }
    {
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] closeLivePosition failed: " + error;
        const QString reason = trParams("runtime_gateway_close_exception", {{QStringLiteral("error"), error}});
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                               QStringLiteral("LIVE_REJECTED"), symbol, {}, referencePrice, quantity, nullptr, reason, {},
                               side);
        co_return rejection(reason);
    }
}

// ---- TP/SL ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::updateLivePositionTpSl(
    BlueprintRuntimeGatewayContext context, QString positionSideText, std::optional<double> stopLossPrice,
    QString symbolText, std::optional<double> takeProfitPrice)
{
    // Sets the take-profit and stop-loss prices of a held futures position. This path creates no
    // order of its own: it builds no client order id and writes no record, so the returned result
    // is its only trace.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_tpsl",
                              "runtime_gateway_no_available_account_tpsl"))
        co_return *r;
    if (context.marketType == u"spot")
        co_return skipped(tr("runtime_gateway_tpsl_only_supports_futures"));
    // Treats NaN, infinity, zero and negative prices as "not given". A take-profit of 0 with a
    // stop-loss of 95 thus passes on the stop-loss alone, and the call is refused only when
    // neither price is usable.
    auto positiveOrNull = [](std::optional<double> v) -> std::optional<double> {
        return v && std::isfinite(*v) && *v > 0 ? v : std::nullopt;
    };
    const std::optional<double> tp = positiveOrNull(takeProfitPrice);
    const std::optional<double> sl = positiveOrNull(stopLossPrice);
    if (!tp && !sl)
        co_return rejection(tr("runtime_gateway_missing_tpsl_price"));
    const QString symbol = normalizeSymbolPair(symbolText);
    auto* orders = tryFind<OrderService>();
    // The legs of the symbol the account holds; with both a long and a short only a named side decides.
    std::vector<JsonObject> legs;
    for (const OrderRow& row : orders->futuresPositions())
        if (AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), context.accountKey, text(row, "platform"))
            && normalizeSymbolPair(text(row, "symbol")) == symbol && toDouble(at(row, "qty")) != 0)
            legs.push_back(row);
    if (legs.empty())
        co_return skipped(QStringLiteral("No open position to close."));
    // Only LONG and SHORT name a side; an empty text or any other word goes to the branch that
    // requires the side to be unambiguous.
    const QString wanted = positionSideText.trimmed().toUpper();
    std::optional<JsonObject> position;
    if (wanted == u"LONG" || wanted == u"SHORT") {
        for (const JsonObject& row : legs)
            if (positionSideOf(row) == wanted) {
                position = row;
                break;
            }
        // A named side must match exactly. There is no fallback to another leg as in
        // findFuturesPosition, since prices meant for a long would be wrong for a short.
        if (!position)
            co_return skipped(QStringLiteral("No open position to close."));
    } else {
        // Without a named side, all legs must agree. A LONG and a SHORT of the same symbol lead to
        // a rejection instead of a guess; several legs of one side use the first.
        const QString first = positionSideOf(legs.front());
        for (const JsonObject& row : legs)
            if (positionSideOf(row) != first)
                co_return rejection(tr("runtime_gateway_tpsl_position_side_unclear"));
        position = legs.front();
    }
    // The caller's text is passed on as written apart from the trimming; if it is empty, the row's
    // "positionSide" and then its "posSide" are used. It may remain empty.
    QString positionSide = positionSideText.trimmed();
    if (positionSide.isEmpty())
        positionSide = text(*position, "positionSide");
    if (positionSide.isEmpty())
        positionSide = text(*position, "posSide");
    try {
        // A price that was not usable is passed as an unset optional, not as zero.
        const OrderResult reply = co_await orders->updateFuturesPositionTpSlByAccountKey(context.accountKey, *position,
                                                                                        positionSide, sl, symbol, tp);
        const QString m = reply.message.value_or(QString()).trimmed();
        if (!reply.success)
            co_return rejection(m.isEmpty() ? tr("runtime_gateway_tpsl_request_rejected") : m,
                                reply.requestId.value_or(QString()), rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_TPSL_UPDATED"), m.isEmpty() ? tr("runtime_gateway_tpsl_request_accepted") : m, reply.requestId.value_or(QString()), rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // The handler can return directly because it has nothing to await.
        const QString error = QString::fromUtf8(e.what());
        qDebug().noquote() << "[BlueprintGateway] updateLivePositionTpSl failed: " + error;
        co_return rejection(trParams("runtime_gateway_tpsl_exception", {{QStringLiteral("error"), error}}));
    }
}

} // namespace morvi
