/*
 * Closes futures positions, changes their take-profit and stop-loss prices, and keeps the local
 * position and order lists in step before the exchange reports back. A full close goes out as a
 * reduce-only market order, and on success marks the position as recently closed and drops its
 * row. An opening market order takes the other direction: it clears that mark and adds an
 * estimated row, or enlarges the one held. The state lives in the order service and its lists,
 * reached through svc. Positions are matched by normalised symbol and by a side reduced to LONG or
 * SHORT, so both sides of a comparison must go through the same helpers.
 */
#include "common/services/order/order_positions.h"

#include <cmath>
#include <exception>

#include <QRegularExpression>
#include <QStringBuilder>

#include <QDebug>
#include <QMetaObject>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_trade_lines.h"
#include "common/services/bitget/bitget_trade_lines.h"
#include "common/services/bybit/bybit_trade_lines.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/okx/okx_trade_lines.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/fifo_limiter.h"
#include "global/service_registry.h"

#include "common/services/order_service.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// The platform stays empty because it is read from the account record, and there is none.
OrderResult accountNotFoundResult()
{
    return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                             QString::fromLatin1(OrderReason::accountNotFound));
}

// A TP/SL command that names neither price.
OrderResult missingTpSlResult(const QString& platform, const char* reason)
{
    return OrderResult::fail(lookUpText(QStringLiteral("missing_take_profit_stop_loss_params")), platform,
                             QString::fromLatin1(reason));
}

QString normalizedSymbol(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol.trimmed()).toUpper();
}

} // namespace

// Falls back to rawSymbol when symbol is missing or blank. The result is normalised and in upper
// case, so compare it with text that went through normalizedSymbol, not with a raw symbol.
QString OrderPositions::symbolOf(const JsonObject& row)
{
    QString s = R::text(row, "symbol");
    if (s.trimmed().isEmpty())
        s = R::text(row, "rawSymbol");
    return normalizedSymbol(s);
}

QCoro::Task<OrderResult> OrderPositions::closeFuturesPositionByAccountKey(QString accountKey, bool closeAll,
                                                                        std::optional<QString> mode,
                                                                        std::optional<QString> positionSide,
                                                                        bool quantityInContracts, double quantity,
                                                                        QString side, QString symbol,
                                                                        std::optional<QString> clientOrderId,
                                                                        JsonObject extra)
{
    // The closing order takes the opposite side of the one passed in: a position opened with BUY
    // is closed by a sell.
    const OrderSide orderSide = side.trimmed().toUpper() == QLatin1String("BUY") ? OrderSide::sell : OrderSide::buy;
    const std::optional<Json> record = svc.findAccount(accountKey);
    const QString platform = record ? JsonRead::str(*record, "platform").trimmed() : QString();
    const QString key = platform.toUpper();
    JsonObject options = extra;
    options["closeAll"] = closeAll;
    // A blank position side is not written, so a positionSide the caller already put in extra
    // stays as it was.
    if (positionSide && !positionSide->trimmed().isEmpty())
        options["positionSide"] = toStd(*positionSide);
    TradeLineExchange* lines = svc.tradeLineExchange(key);
    // Runs after the common options are set, so the exchange's rules can add to them or replace
    // them before they move into the request.
    if (lines)
        lines->addClosePositionOptions(options, closeAll, quantityInContracts);

    OrderRequest request;
    request.platform = platform;
    request.symbol = symbol;
    request.marketType = OrderMarketType::futures;
    request.side = orderSide;
    request.type = OrderTypeKind::market;
    request.quantity = quantity;
    request.quantityUnit = OrderQuantityUnit::base;
    // Reduce-only keeps the order from opening a position the other way when the quantity exceeds
    // what is held. It also makes isOpeningFuturesOrder reject this request, so no estimated
    // position is added for it.
    request.reduceOnly = true;
    request.clientOrderId = clientOrderId;
    request.mode = mode;
    request.extra = std::move(options);
    OrderResult result = co_await svc.submitOrderByAccountKey(accountKey, std::move(request));
    // Only a successful full close touches the local list. After a partial close a position
    // remains, so its row stays until newer data changes it.
    if (result.success && closeAll) {
        markRecentFuturesPositionClose(accountKey, positionSide, side, symbol);
        removeClosedFuturesPositionLocally(accountKey, positionSide, side, symbol);
        if (lines)
            lines->afterPositionClosed(accountKey, positionSide, side, symbol);
    }
    co_return result;
}

// Notes the time at which a position was closed, under a key built from account, side and symbol.
// removeClosedFuturesPositionLocally and clearRecentFuturesPositionClose build the same key, so a
// change to what goes into it must reach them all.
void OrderPositions::markRecentFuturesPositionClose(const QString& accountKey,
                                                  const std::optional<QString>& positionSide,
                                                  const std::optional<QString>& side, const QString& symbol)
{
    const QString key = OrderRowRules::resolveRecentFuturesPositionCloseKey(accountKey, positionSide.value_or(QString()),
                                                             side.value_or(QString()), symbol);
    // An empty key means the arguments do not name a position, so nothing is marked.
    if (key.isEmpty())
        return;
    svc.lists().cleanupExpiredRecentFuturesPositionCloseMarks();
    svc.lists().markRecentPositionClose(key, svc.epochNowMs());
    // The side key is the part of the key after its last bar, which is why the log line cuts it
    // from there.
    const QString line = u"[OrderService][futures-close][mark-recent] accountKey=" % accountKey % u" symbol=" % symbol
                         % u" sideKey=" % QStringView(key).mid(key.lastIndexOf(u'|') + 1);
    qDebug("%ls", qUtf16Printable(line));
}

void OrderPositions::clearRecentFuturesPositionClose(const QString& accountKey,
                                                   const std::optional<QString>& positionSide, const QString& side,
                                                   const QString& symbol)
{
    const QString key =
        OrderRowRules::resolveRecentFuturesPositionCloseKey(accountKey, positionSide.value_or(QString()), side, symbol);
    if (!key.isEmpty())
        svc.lists().forgetRecentPositionClose(key);
}

// Removes the account's rows whose own key equals the key of the closed position, and tells
// whether there were any. Rows and arguments pass through the same key function, so differences in
// spelling that it evens out do not prevent a match.
bool OrderPositions::removeClosedFuturesPositionLocally(const QString& accountKey,
                                                      const std::optional<QString>& positionSide,
                                                      const QString& side, const QString& symbol)
{
    const QString key =
        OrderRowRules::resolveRecentFuturesPositionCloseKey(accountKey, positionSide.value_or(QString()), side, symbol);
    if (key.isEmpty())
        return false;
    // Row ids are gathered first and removed together after the walk, so the list does not change
    // under the iterator.
    std::vector<OrderRowList::RowId> closed;
    const auto held = svc.futuresPositions().accountRows(accountKey);
    for (auto it = held.begin(); it != held.end(); ++it) {
        QString rowSym = R::text(*it, "symbol");
        if (rowSym.isEmpty())
            rowSym = R::text(*it, "rawSymbol");
        if (OrderRowRules::resolveRecentFuturesPositionCloseKey(accountKey, R::text(*it, "positionSide"), R::text(*it, "side"), rowSym) == key)
            closed.push_back(it.id());
    }
    if (closed.empty())
        return false;
    svc.mutableFuturesPositions().remove(accountKey, closed);
    qDebug().noquote() << "[OrderService][futures-close][remove-local] accountKey=" + accountKey + " symbol=" + symbol
                              + " sideKey=" + key.section(u'|', -1);
    return true;
}

// Drops the take-profit and stop-loss orders that protected a position now closed, and returns how
// many there were. Which exchanges this applies to is decided for each row by its exchange rules,
// not by the method's name. Without an account, a symbol or a recognisable side it does nothing,
// since a looser match could take orders of another position.
int OrderPositions::removeClosedBitgetPositionTpSlLocally(const QString& accountKey,
                                                        const std::optional<QString>& positionSide,
                                                        const QString& side, const QString& symbol)
{
    const QString s = normalizedSymbol(symbol);
    const QString sideKey = OrderRowRules::resolveRecentFuturesPositionSideKey(positionSide.value_or(QString()), side);
    if (accountKey.trimmed().isEmpty() || s.isEmpty() || sideKey.isEmpty())
        return 0;
    // Matches are copied out before anything is removed, because the removal below changes the
    // list this loop walks.
    OrderRows targets;
    for (const OrderRow& row : svc.futuresOpenOrders()) {
        if (R::text(row, "accountKey").trimmed() != accountKey.trimmed())
            continue;
        const OrderRowExchange* rules = orderRowExchangeOf(row);
        if (!rules || !rules->dropsTpSlOrdersOfClosedPosition() || symbolOf(row) != s)
            continue;
        if (R::text(row, "strategyType").trimmed().toLower() != QLatin1String("tpsl"))
            continue;
        QString clientId = R::text(row, "clientOrderId");
        if (clientId.trimmed().isEmpty())
            clientId = R::text(row, "clientOid");
        // A tpsl order belongs to the position when it covers the whole of it (mode full) or when
        // its client id starts with the qvtpsl prefix. Other partial tpsl orders are left alone.
        const bool full = R::text(row, "tpslMode").trimmed().toLower() == QLatin1String("full");
        if (!full && !clientId.trimmed().toLower().startsWith(QLatin1String("qvtpsl")))
            continue;
        // The side is read from positionSide, then holdSide, then posSide, taking the first that
        // is not blank.
        QString ps = R::text(row, "positionSide");
        if (ps.trimmed().isEmpty())
            ps = R::text(row, "holdSide");
        if (ps.trimmed().isEmpty())
            ps = R::text(row, "posSide");
        QString protective = OrderRowRules::resolveRecentFuturesPositionSideKey(ps);
        // Without a usable position side, the order's own side tells what it protects: a SELL
        // closes a long, so it counts as LONG, and a BUY counts as SHORT. Anything else gives an
        // empty side, which cannot equal sideKey, so the row is kept.
        if (protective.isEmpty()) {
            const QString rs = R::text(row, "side").trimmed().toUpper();
            protective = rs == QLatin1String("SELL") ? QStringLiteral("LONG")
                : rs == QLatin1String("BUY")         ? QStringLiteral("SHORT")
                                                     : QString();
        }
        if (protective == sideKey)
            targets.push_back(row);
    }
    for (const OrderRow& row : targets) {
        // The overrides and cues are settled from the row's own fields before the row itself
        // leaves the list.
        svc.lists().rememberRecentCanceledTradeLineOverrides(accountKey, true, row);
        svc.lists().clearPendingOrderTpSlCue(accountKey, true, row);
        svc.lists().clearPendingOrderTpSlCue(accountKey, false, row);
        svc.wsRemoveOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, row);
    }
    // This row is not stored anywhere; it carries just the fields from which the position's cue
    // keys are derived.
    OrderRow position;
    position["symbol"] = toStd(symbol);
    if (positionSide)
        position["positionSide"] = toStd(*positionSide);
    position["side"] = toStd(side);
    // Runs once for take-profit and once for stop-loss, and before the check for an empty result,
    // so the position's pending cues go even when no order matched.
    for (bool tp : {true, false}) {
        const QString cueKey = OrderRowRules::resolvePendingPositionTpSlCueKey(accountKey, tp, position);
        if (cueKey.isEmpty())
            continue;
        svc.lists().forgetPositionTpSlCue(cueKey);
    }
    if (targets.empty())
        return 0;
    // Reached only when orders were removed: the positions' shown prices are brought in line with
    // the shortened list, and a refresh is scheduled to fetch the exchange's own view.
    svc.lists().syncPositionsTpSl(accountKey, false);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    qDebug().noquote() << "[Bitget][close-position][clear-tpsl-local] accountKey=" + accountKey + " symbol=" + s
                              + " positionSide=" + sideKey + " removed=" + QString::number(targets.size());
    return int(targets.size());
}

// Turns the reply to a price change into a failed result, or none when it was accepted. An empty
// reply is a refusal, and so is a success field holding boolean false; a reply with other content
// but no success field counts as accepted. The message names shownPlatform, while the result
// carries platform, and the two can differ.
std::optional<OrderResult> OrderPositions::refusedTpSlChange(const JsonObject& reply, const QString& platform,
                                                            const QString& shownPlatform, const char* reason)
{
    const bool accepted = !reply.empty() && !(reply.contains("success") && reply.at("success").is_bool()
                                              && !reply.at("success").get_bool());
    if (accepted)
        return std::nullopt;
    QString message = R::text(reply, "message");
    if (message.isEmpty())
        message = lookUpTextWithParams(QStringLiteral("platform_modify_take_profit_stop_loss_failed"),
                                       {{QStringLiteral("platform"), shownPlatform}});
    return OrderResult::fail(message, platform, QString::fromLatin1(reason), Json(reply));
}

// The checks shared by price changes: the account must exist with its credentials, and at least
// one price must be named. A caller must look at refusal first, because record is empty when the
// account was not found. The platform is filled in before the price check so that the second
// refusal can carry it.
QCoro::Task<OrderPositions::TpSlChangeStart> OrderPositions::startTpSlChange(QString accountKey, bool anyPrice,
                                                                             const char* emptyReason)
{
    TpSlChangeStart start;
    start.record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!start.record) {
        start.refusal = accountNotFoundResult();
        co_return start;
    }
    start.platform = JsonRead::str(*start.record, "platform").trimmed();
    if (!anyPrice)
        start.refusal = missingTpSlResult(start.platform, emptyReason);
    co_return start;
}

// Sets a position's take-profit and stop-loss on the exchange, then shows them locally ahead of
// the refresh. Each early exit returns before any cue or row is touched, so a refused change
// leaves the lists as they were.
QCoro::Task<OrderResult> OrderPositions::updateFuturesPositionTpSlByAccountKey(QString accountKey, OrderRow positionRow,
                                                                             QString positionSide,
                                                                             std::optional<double> stopLossPrice,
                                                                             QString symbol,
                                                                             std::optional<double> takeProfitPrice,
                                                                             std::optional<QString> category)
{
    // The test is whether a price was given, not its value: an optional holding 0 counts as named
    // and passes.
    auto starting = startTpSlChange(accountKey, stopLossPrice || takeProfitPrice, OrderReason::tpslEmpty);
    const TpSlChangeStart start = co_await std::move(starting);
    if (start.refusal)
        co_return *start.refusal;
    // The names bind to the members of TpSlChangeStart in the order they are declared, so
    // reordering that struct changes what they mean here.
    const auto& [record, platform, refusal] = start;
    TradePlatformService& exchange = TradePlatformRouter::getService(platform);
    std::optional<double> tp = takeProfitPrice;
    std::optional<double> sl = stopLossPrice;
    const OrderRowExchange* rules = orderRowExchange(OrderService::normalizePlatformKey(platform));
    const bool tradingStop = rules && rules->setsPositionTpSlAsTradingStop();
    // Fills in the price the caller left out with the one the row shows, so that the direction
    // check and the exchange call get both. Changing just the stop-loss of a position with a
    // take-profit of 65000 thus sends 65000 along with the new stop.
    if (tradingStop) {
        // The first key that is present and not null decides alone. A takeProfitPrice of 0 ends
        // the search with none, even if tpTriggerPx further on holds 65000; a null takeProfitPrice
        // lets the search go on.
        auto firstPositive = [&positionRow](std::initializer_list<std::string_view> keys) -> std::optional<double> {
            for (std::string_view k : keys) {
                if (const Json* v = positionRow.if_contains(k); v && !v->is_null()) {
                    const double d = OrderRowRules::toDouble(*v);
                    return d > 0 ? std::optional<double>(d) : std::nullopt;
                }
            }
            return std::nullopt;
        };
        if (!tp)
            tp = firstPositive({"takeProfitPrice", "tpOrdPx", "tpTriggerPx"});
        if (!sl)
            sl = firstPositive({"stopLossPrice", "slTriggerPx", "slOrdPx"});
        // Checked before the call, so prices on the wrong side of the position are refused with a
        // readable text and no request leaves.
        if (svc.positionTpSlOps().checkDirection) {
            if (const std::optional<QString> problem = svc.positionTpSlOps().checkDirection(positionRow, tp, sl)) {
                co_return OrderResult::fail(*problem, platform, QString::fromLatin1(OrderReason::tpslDirectionInvalid));
            }
        }
    }
    // A refusal without the exchange's own text names the exchange that sets the trading stop.
    QString tradingStopPlatform = svc.positionTpSlOps().tradingStopPlatform;
    if (tradingStopPlatform.isEmpty())
        tradingStopPlatform = platform;
    // Stays empty when no setter is installed, and refusedTpSlChange reads an empty reply as a
    // refusal, so that case ends as a failure too.
    JsonObject reply;
    if (svc.positionTpSlOps().setTradingStop) {
        reply = co_await svc.positionTpSlOps().setTradingStop(*record, category, positionSide, &exchange, sl, symbol, tp);
    }
    if (std::optional<OrderResult> refused =
            refusedTpSlChange(reply, platform, tradingStopPlatform, OrderReason::tpslUpdateFailed))
        co_return *refused;
    // The cues and the row get the prices the caller passed, not the ones filled in from the row,
    // so a side that was not changed is not marked as pending. A price of 0 is noted as well; a
    // negative one is not.
    if (tradingStop) {
        if (takeProfitPrice && *takeProfitPrice >= 0)
            svc.lists().rememberPendingPositionTpSlCue(accountKey, true, positionRow, *takeProfitPrice);
        if (stopLossPrice && *stopLossPrice >= 0)
            svc.lists().rememberPendingPositionTpSlCue(accountKey, false, positionRow, *stopLossPrice);
        svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, positionRow, stopLossPrice, takeProfitPrice);
    }
    // The position may have changed on the exchange whether or not the local row was updated, so
    // the refreshes run in both cases.
    svc.startRefreshAfterOrderAction(OrderService::toOrderAccount(*record, accountKey), true, true);
    svc.refresh().wsScheduleFuturesSnapshotRefresh(accountKey);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    // An accepted reply without a request id still gets a fixed one, so the result does not carry
    // an empty id.
    QString requestId = R::text(reply, "requestId");
    if (requestId.isEmpty())
        requestId = QString::fromLatin1(OrderReason::bybitPositionTradingStop);
    co_return OrderResult::ok(platform, Json(reply), requestId);
}

// The local half of a price change, for prices that reach the exchange by another way: it notes
// the cues and updates the row without sending anything. The rules for 0 and negative prices are
// those of updateFuturesPositionTpSlByAccountKey.
void OrderPositions::registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const OrderRow& positionRow,
                                                                std::optional<double> stopLossPrice,
                                                                std::optional<double> takeProfitPrice)
{
    if (accountKey.trimmed().isEmpty() || (!stopLossPrice && !takeProfitPrice))
        return;
    if (takeProfitPrice && *takeProfitPrice >= 0)
        svc.lists().rememberPendingPositionTpSlCue(accountKey, true, positionRow, *takeProfitPrice);
    if (stopLossPrice && *stopLossPrice >= 0)
        svc.lists().rememberPendingPositionTpSlCue(accountKey, false, positionRow, *stopLossPrice);
    svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, positionRow, stopLossPrice, takeProfitPrice);
}

// Gives the position side a closing order acts on: a SELL closes a long, a BUY closes a short.
// Other text gives an empty string, which callers must take as unknown.
QString OrderPositions::resolveWsFuturesCloseTargetSideFromOrderSide(const QString& orderSide)
{
    const QString side = orderSide.trimmed().toUpper();
    if (side == QLatin1String("SELL"))
        return QStringLiteral("LONG");
    if (side == QLatin1String("BUY"))
        return QStringLiteral("SHORT");
    return {};
}

// --- Optimistic futures position after an opening order ---

bool isOrderQuantityInContracts(const OrderRequest& request)
{
    // One set flag among the three is enough. The flag may be a bool, a number or text, so 1 and
    // "yes" count as well as true.
    for (const char* k : {"quantityInContract", "okxQuantityInContract", "htxQuantityInContract"})
        if (const Json* v = request.extra.if_contains(k); v && OrderPositions::isTruthyOrderExtraFlag(*v))
            return true;
    return false;
}

// Finds how much of the base coin one contract stands for. The row's own value comes first, so
// later additions use the value its size was built with; then the request's symbol metadata, and
// last the extra block inside that metadata. It returns 0 when none is positive, and callers must
// take 0 as unknown rather than multiply by it.
double contractValueOf(const OrderRow& row, const OrderRequest& request)
{
    if (const double held = R::num(row, "contractValue"); held > 0)
        return held;
    const Json* meta = request.extra.if_contains("symbolMeta");
    if (!meta || !meta->is_object())
        return 0;
    static constexpr std::string_view keys[] = {"contractValue", "ctVal", "contract_size", "contractSize"};
    for (std::string_view k : keys)
        if (const double v = R::num(meta->get_object(), k); v > 0)
            return v;
    const Json* extra = meta->get_object().if_contains("extra");
    if (!extra)
        return 0;
    // The extra block goes through the configuration's parser before its keys are read, and a
    // result that is not an object gives up the search.
    const Json parsed = ConfigService::parseSymbolExtra(*extra);
    if (!parsed.is_object())
        return 0;
    for (std::string_view k : keys)
        if (const double v = R::num(parsed.get_object(), k); v > 0)
            return v;
    return 0;
}

// Converts the order's quantity into the unit the row is kept in, so the two can be added. With a
// contract value of 0.01, 5 contracts sent onto a row in the base coin add 0.05, and 0.05 coins
// sent onto a row in contracts add 5. It returns none when a conversion is needed but the contract
// value is unknown, since the raw numbers would mix units.
std::optional<double> openedQuantityInRowUnits(OrderRow& row, bool found, const OrderRequest& request, double quantity)
{
    const bool sentInContracts = isOrderQuantityInContracts(request);
    // A new row has no unit of its own and takes the order's, so the conversion below does not
    // arise for it.
    const bool rowInContracts =
        found ? R::trimmed(row, "qtyUnit").toLower() == QLatin1String("contract") : sentInContracts;
    const double contractValue = contractValueOf(row, request);
    double added = quantity;
    if (rowInContracts != sentInContracts) {
        if (!(contractValue > 0))
            return std::nullopt;
        added = sentInContracts ? quantity * contractValue : quantity / contractValue;
    }
    if (!found && sentInContracts)
        R::setText(row, "qtyUnit", QStringLiteral("contract"));
    // The contract value is stored where the row lacks one, so a later call finds it there even if
    // its request carries no metadata.
    if (rowInContracts && contractValue > 0 && !(R::num(row, "contractValue") > 0))
        row["contractValue"] = contractValue;
    return added;
}


// Sides are compared after reduction, so a row with position side BOTH and side BUY matches a
// request for LONG.
bool OrderPositions::isSameFuturesPositionRow(const OrderRow& row, const QString& positionSide, const QString& side,
                                            const QString& symbol)
{
    if (symbolOf(row) != normalizedSymbol(symbol))
        return false;
    return resolveComparablePositionSide(R::text(row, "positionSide"), R::text(row, "side"))
        == resolveComparablePositionSide(positionSide, side);
}

// Drops the mark a full close left behind, because an opening order puts a position back under the
// same key. A JSON null for positionSide is treated as absent, so the order's side decides alone.
void OrderPositions::clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                            const OrderRequest& request)
{
    if (!isOpeningFuturesOrder(request) || account.accountKey.trimmed().isEmpty())
        return;
    std::optional<QString> positionSide;
    if (const Json* ps = request.extra.if_contains("positionSide"); ps && !ps->is_null())
        positionSide = JsonRead::asStr(*ps);
    clearRecentFuturesPositionClose(account.accountKey, positionSide, orderSideWire(request.side), request.symbol);
}

// Estimates the position an opening market order leaves, and returns true only when a row was
// written. A sentAtMs of 0 or less skips the check against the exchange's last report. Otherwise a
// report at the very millisecond of sending already counts as newer: sent at 1000 and reported at
// 1000 gives no estimate.
bool OrderPositions::upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                            const OrderRequest& request,
                                                                            qint64 sentAtMs)
{
    if (!isOpeningFuturesOrder(request))
        return false;
    const QString k = OrderService::normalizePlatformKey(account.platform);
    const TradeLineExchange* lines = svc.tradeLineExchange(k);
    if (lines && !lines->estimatesOpenedPositions())
        return false;
    const QString accountKey = account.accountKey.trimmed();
    const QString symbol = request.symbol.trimmed().toUpper();
    if (accountKey.isEmpty() || symbol.isEmpty())
        return false;
    // The exchange reported the account's positions after the order left: they hold its fill, and an
    // estimate on top would count it twice.
    if (sentAtMs > 0 && svc.lists().lastExchangePositionWriteAtMs(accountKey) >= sentAtMs) {
        qDebug().noquote() << "[OrderService][futures-position][optimistic-skip-reported] accountKey=" + accountKey
                                  + " symbol=" + symbol;
        return false;
    }
    const QString sideText = orderSideWire(request.side);
    // The side comes from the request, then from the exchange's default, and last from the order:
    // a buy opens a long, a sell a short.
    QString positionSide = R::text(request.extra, "positionSide").trimmed().toUpper();
    if (positionSide.isEmpty() && lines)
        positionSide = lines->openedPositionSideDefault();
    if (positionSide.isEmpty())
        positionSide = request.side == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    const double q = std::abs(request.quantity);
    // The negated comparison together with isfinite rejects zero, NaN and infinity, which would
    // otherwise spread into the average price and the margin.
    if (!std::isfinite(q) || !(q > 0))
        return false;
    // A quantity left in the quote coin (an inverse contract the adapter converts) is no position size.
    if (request.quantityUnit == OrderQuantityUnit::quote)
        return false;

    // This is the account's whole list, not just the matching row, because the write at the end
    // replaces all of the account's rows.
    OrderRows rows = svc.lists().currentAccountOrders(svc.futuresPositions(), accountKey);
    int target = -1;
    bool sameSymbol = false;
    for (int i = 0; i < int(rows.size()); ++i) {
        if (isSameFuturesPositionRow(rows[std::size_t(i)], positionSide, sideText, symbol)) {
            target = i;
            break;
        }
        if (symbolOf(rows[std::size_t(i)]) == normalizedSymbol(symbol))
            sameSymbol = true;
    }
    // The symbol is held on another side, so the order may reduce or flip that position instead of
    // opening a second one. No row is guessed for that case.
    if (target < 0 && sameSymbol)
        return false;

    const std::optional<double> lastClose = svc.lastKlineClose(symbol);
    std::vector<Json> priceCandidates;
    // The order of the candidates sets the fill price: the reference price first, the last close
    // as the last resort. A missing one becomes a JSON null, which firstPositiveOrderNumber passes
    // over.
    for (const std::optional<double>& p : {request.referencePrice, request.price, request.triggerPrice, lastClose})
        priceCandidates.push_back(p ? Json(*p) : Json());
    const double orderPrice = firstPositiveOrderNumber(priceCandidates);
    // The current price prefers the last close, while the entry prefers the order's own prices.
    // With a reference of 100 and a close of 101, the fill counts at 100 and the position is
    // valued at 101.
    double currentPrice = lastClose && *lastClose > 0 ? *lastClose : orderPrice;
    auto extraValue = [&request](const char* key) {
        const Json* v = request.extra.if_contains(key);
        return v ? *v : Json();
    };
    // The closing 1 guarantees a positive result, so the margin division further down has no zero
    // divisor.
    const double leverageValue = firstPositiveOrderNumber({extraValue("leverage"), extraValue("lever"),
                                                           extraValue("runtimeLeverage"), extraValue("mountLeverage"),
                                                           extraValue("contextLeverage"), Json(1)});
    const double tp = firstPositiveOrderNumber(
        {extraValue("tp_trigger_price"), extraValue("tpTriggerPrice"), extraValue("takeProfitPrice")});
    const double sl = firstPositiveOrderNumber(
        {extraValue("sl_trigger_price"), extraValue("slTriggerPrice"), extraValue("stopLossPrice")});

    // Works on a copy of the held row, so fields not set below survive, and a return before the
    // write leaves the list untouched.
    OrderRow row = target >= 0 ? rows[std::size_t(target)] : OrderRow();
    double added = q;
    if (lines) {
        // The exchange's rules turn the quantity into the row's unit. None means they cannot, and
        // the estimate is given up before anything is written.
        const std::optional<double> onRow = lines->openedQuantityOnRow(row, target >= 0, request, q);
        if (!onRow)
            return false;
        added = *onRow;
    }
    const double q0 = std::abs(R::num(row, "qty"));
    const double a0 = R::num(row, "openAvgPrice");
    double entry = a0;
    // Average weighted by size: 2 held at 100 plus 1 added at 130 gives (200 + 130) / 3 = 110.
    // Without a held size or average the order price stands alone, and without an order price the
    // old average is kept.
    if (q0 > 0 && a0 > 0 && orderPrice > 0)
        entry = (a0 * q0 + added * orderPrice) / (q0 + added);
    else if (orderPrice > 0)
        entry = orderPrice;
    // Without a close or an order price, the held average is the last value left to show.
    if (!(currentPrice > 0))
        currentPrice = entry > 0 ? entry : orderPrice;
    const double newQty = q0 + added;
    const qint64 now = svc.epochNowMs();

    row["symbol"] = toStd(symbol);
    row["side"] = toStd(sideText);
    row["positionSide"] = toStd(positionSide);
    row["qty"] = newQty;
    if (entry > 0)
        row["openAvgPrice"] = entry;
    if (currentPrice > 0)
        row["currentPrice"] = currentPrice;
    // A row in contracts keeps its size in the base coin beside them; contracts of an unknown value
    // give no notional or margin (never the price times the contracts).
    double baseQty = newQty;
    if (R::trimmed(row, "qtyUnit").toLower() == QLatin1String("contract")) {
        const double contractValue = contractValueOf(row, request);
        if (contractValue > 0)
            row["contractValue"] = contractValue;
        // For example, 5 contracts of 0.01 are 0.05 in the base coin; at a price of 60000 that is
        // a notional of 3000, and with leverage 10 a margin of 300.
        baseQty = contractValue > 0 ? newQty * contractValue : 0;
        if (baseQty > 0)
            row["baseQty"] = baseQty;
        else
            eraseKey(row, "baseQty");
    }
    const double notional = currentPrice * baseQty;
    if (notional > 0)
        row["notional"] = notional;
    const double margin = notional / leverageValue;
    if (margin > 0)
        row["margin"] = margin;
    row["leverage"] = std::max(1.0, leverageValue);
    // Rewrites the three as numbers, so that a new row has these fields from the start.
    for (const char* key : {"unrealizedPnl", "pnlRatio", "marginRatio"})
        row[key] = R::num(row, key);
    QString marginType;
    // The request's settings come before the row's own. The first candidate that spells cross or
    // isolated wins, CROSSED becoming CROSS; other text is passed over, so an unrelated tdMode
    // does not hide a mode the row already has.
    for (const Json& candidate : {extraValue("marginType"), extraValue("marginMode"), extraValue("tdMode"),
                                  row.contains("marginType") ? row.at("marginType") : Json()}) {
        const QString t = JsonRead::asStr(candidate).trimmed().toUpper();
        if (t == QLatin1String("CROSS") || t == QLatin1String("CROSSED")) {
            marginType = QStringLiteral("CROSS");
            break;
        }
        if (t == QLatin1String("ISOLATED")) {
            marginType = QStringLiteral("ISOLATED");
            break;
        }
    }
    if (!marginType.isEmpty())
        row["marginType"] = toStd(marginType);
    const bool wasPerpetual = row.contains("isPerpetual") && row.at("isPerpetual").is_bool()
        && row.at("isPerpetual").get_bool();
    // A row already known as perpetual stays so, even when its symbol alone does not show it.
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol) || wasPerpetual;
    // An order without these prices leaves the ones on the row in place, so adding to a position
    // does not clear its protection.
    if (tp > 0)
        row["takeProfitPrice"] = tp;
    if (sl > 0)
        row["stopLossPrice"] = sl;
    // Adding to a position keeps its original opening time; time below moves with each estimate.
    if (!(R::num(row, "openTime") > 0))
        row["openTime"] = now;
    row["time"] = now;
    // These two fields mark the row as an estimate and say when it was made, so it can be told
    // from one the exchange reported.
    row["__optimisticPosition"] = true;
    row["__optimisticPositionAt"] = now;

    svc.ensurePositionKlineSubscribed(account.platform, symbol);
    if (currentPrice > 0)
        svc.applyPriceToPosition(row, currentPrice);
    svc.applyEquityMarginRatio(row, accountKey);

    if (target >= 0)
        rows[std::size_t(target)] = row;
    else
        rows.push_back(row);
    // The flag is raised for this one write and lowered right after it, so the lists can tell an
    // estimate from positions the exchange reported. Keep the two calls paired: a return between
    // them would leave later writes counted as estimates.
    svc.lists().setWritingOptimisticPosition(true);
    svc.wsReplaceByAccount(svc.mutableFuturesPositions(), accountKey,
                       svc.lists().decorateOrders(rows, accountKey, svc.lists().resolveAccountLabel(accountKey), account.platform));
    svc.lists().setWritingOptimisticPosition(false);
    qDebug().noquote() << "[OrderService][futures-position][optimistic-open] platform=" + k + " accountKey="
                              + accountKey + " symbol=" + symbol + " side=" + sideText + " positionSide="
                              + positionSide + " qty=" + QString::number(newQty) + " avg="
                              + (row.contains("openAvgPrice") ? QString::number(R::num(row, "openAvgPrice"))
                                                              : QString());
    return true;
}

// Takes the absolute size, since a short may be held as a negative quantity. Rows with a size of 0
// do not count as positions.
bool OrderPositions::hasPositiveFuturesPositionRows(const OrderRows& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const OrderRow& r) { return std::abs(R::num(r, "qty")) > 0; });
}

// Reduces the ways a side is written to LONG or SHORT. The position side decides when it names a
// direction; otherwise the order side does, so BOTH with SELL gives SHORT. When neither does, the
// trimmed position side comes back in upper case, and two such rows match only if that text is
// equal.
QString OrderPositions::resolveComparablePositionSide(const QString& positionSide, const QString& side)
{
    const QString ps = positionSide.trimmed().toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (ps == QLatin1String("SHORT") || ps == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY") || s == QLatin1String("LONG"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SELL") || s == QLatin1String("SHORT"))
        return QStringLiteral("SHORT");
    return ps;
}

// Tells whether an order is taken to open or enlarge a position at once. Only market orders
// qualify, because a limit order may rest unfilled and would leave an estimate of a position that
// does not exist.
bool OrderPositions::isOpeningFuturesOrder(const OrderRequest& request)
{
    if (!request.isFutures() || request.type != OrderTypeKind::market || request.isReduceOnly())
        return false;
    if (const Json* cp = request.extra.if_contains("closePosition"); cp && isTruthyOrderExtraFlag(*cp))
        return false;
    // A request without tradeSide passes, so leaving the field out counts as opening.
    if (const Json* ts = request.extra.if_contains("tradeSide");
        ts && JsonRead::asStr(*ts).trimmed().toUpper() == QLatin1String("CLOSE"))
        return false;
    return true;
}

// Reads a flag that may arrive as a bool, a number or text. Any number other than 0 is true; of
// texts, only true, 1 and yes are, in any case and with spaces around them. Null, arrays and
// objects are false.
bool OrderPositions::isTruthyOrderExtraFlag(const Json& value)
{
    if (value.is_bool())
        return value.get_bool();
    if (value.is_int64())
        return value.get_int64() != 0;
    if (value.is_uint64())
        return value.get_uint64() != 0;
    if (value.is_double())
        return value.get_double() != 0;
    if (value.is_string()) {
        const QString t = fromJsonString(value.get_string()).trimmed().toUpper();
        return t == QLatin1String("TRUE") || t == QLatin1String("1") || t == QLatin1String("YES");
    }
    return false;
}

// Returns the first candidate that is a finite number above 0, also when written as text: null,
// "0", "12.5", 7 gives 12.5. A result of 0 means there was none.
double OrderPositions::firstPositiveOrderNumber(const std::vector<Json>& values)
{
    for (const Json& v : values) {
        // After this only numbers and strings remain, which the get_string call below relies on.
        // Skipping bools also keeps true from being taken as a price or leverage.
        if (v.is_null() || v.is_bool() || v.is_object() || v.is_array())
            continue;
        std::optional<double> n;
        if (v.is_number()) {
            n = v.to_number<double>();
        } else {
            const std::optional<double> d = numberFromText(view(v.get_string()));
            if (d)
                n = *d;
        }
        if (n && std::isfinite(*n) && *n > 0)
            return *n;
    }
    return 0;
}

} // namespace morvi
