/*
 * Cancels or amends the take-profit and stop-loss orders that protect a futures position. The
 * coroutines pick rows from the open orders of TradingOrderOperations::current(), filtering by
 * account, platform, symbol and usually side, and the two classifiers decide which leg a row
 * belongs to. Chosen rows are copied before the first co_await, so later changes to the open-order
 * list do not disturb the loops. Binance cancellation also reaches the other leg of a group
 * through its client id, and rechecks the list when a cancel fails. Failures reach the caller as
 * TradingUseCaseError, subject in places to the strict flag.
 */
#include "common/trading/futures_trade_protection_support.h"

#include <QDebug>
#include <QSet>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/trading_order_operations.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// Grouped client ids are this prefix, a group part and then _tp or _sl. extractPrefix and
// resolveBinanceTpSlGroupId both depend on this shape, so they must change together.
constexpr auto kGroupPrefix = "qv_otsl_";

QString tr(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// A message that is missing or only whitespace is replaced by the translated fallback, so the
// error thrown from it does not carry a blank text from the result.
QString messageOr(const OrderResult& r, const char* fallbackKey)
{
    const QString m = r.message.value_or(QString()).trimmed();
    return m.isEmpty() ? tr(fallbackKey) : m;
}

bool reduceOnlyLike(const JsonObject& row)
{
    return R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
}

// Wider than reduceOnlyLike, as being an algo or plan order is enough. The generic cancel and the
// OKX amend use this test; the Binance search uses the narrower one.
bool protectiveLike(const JsonObject& row)
{
    return R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition") || R::isTrue(row, "isAlgo")
        || R::isTrue(row, "isPlan");
}

// qv_otsl_17_tp and qv_otsl_17_sl both give qv_otsl_17; the 3 removed is the length of either
// suffix. Ids of another form give nullopt, meaning the order belongs to no group.
std::optional<QString> extractPrefix(const QString& id)
{
    const QString t = id.trimmed();
    if (t.startsWith(QLatin1String(kGroupPrefix)) && (t.endsWith(QLatin1String("_tp")) || t.endsWith(QLatin1String("_sl"))))
        return t.left(t.size() - 3);
    return std::nullopt;
}

// The first present of the ids (an empty text ends the search), else the joined shape of the order.
QString cancelIdentity(const JsonObject& row)
{
    if (const Json* v = R::firstPresent(row, {"algoId", "orderId", "clientAlgoId", "clientOrderId"})) {
        const QString id = JsonRead::asStr(*v).trimmed();
        if (!id.isEmpty())
            return id;
    }
    // Orders known only by their client ids (an empty "algoId") are told apart by them.
    if (const QString clientId = R::firstNonEmptyTrimmed(row, {"clientAlgoId", "clientOrderId"}); !clientId.isEmpty())
        return QStringLiteral("client:") + clientId;
    auto part = [&row](std::string_view key) {
        return R::present(row, key) ? R::text(row, key) : QStringLiteral("<none>");
    };
    return QStringList{part("symbol"), part("side"), part("type"), part("positionSide")}.join(u'_');
}

// Collects every non-empty id, not just the first, so two rows can be matched when they share only
// one of them. The same text may appear twice, which does no harm to a contains test.
QStringList ownIds(const JsonObject& row)
{
    QStringList ids;
    for (std::string_view key : {"algoId", "orderId", "clientAlgoId", "clientOrderId"}) {
        const QString id = R::trimmed(row, key);
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

// Only the row's symbol is converted, so the caller must pass upperSymbol already trimmed and in
// upper case.
bool sameSymbol(const JsonObject& row, const QString& upperSymbol)
{
    return R::text(row, "symbol").toUpper() == upperSymbol;
}

} // namespace

// Evidence is tried in order: order type, plan type, client id suffix, then trigger prices.
// Despite the name, the generic cancel and the OKX amend use it on rows of other platforms too.
bool FuturesTradeProtectionSupport::isBinanceTpAlgoOrder(const JsonObject& row)
{
    if (R::text(row, "type").toUpper().contains(QLatin1String("TAKE_PROFIT")))
        return true;
    const QString plan = R::text(row, "planType").toUpper();
    // PROFIT_LOSS contains both words tested for by the two classifiers, so without this exit it
    // would count as both legs. Returning here also skips the suffix and price tests.
    if (plan == QLatin1String("PROFIT_LOSS") || plan == QLatin1String("NORMAL_PLAN"))
        return false;
    if (plan.contains(QLatin1String("TAKE")) || plan.contains(QLatin1String("PROFIT")))
        return true;
    if (R::text(row, "clientAlgoId").toLower().endsWith(QLatin1String("_tp")))
        return true;
    // A row with both trigger prices, say 110 and 90, is claimed by neither classifier at this
    // step, so it is not mistaken for a single leg.
    return R::num(row, "takeProfitPrice") > 0 && !(R::num(row, "stopLossPrice") > 0);
}

bool FuturesTradeProtectionSupport::isBinanceSlAlgoOrder(const JsonObject& row)
{
    const QString type = R::text(row, "type").toUpper();
    // STOP and STOP_MARKET match by their start. TRAILING_STOP_MARKET does not match by type and
    // goes on to the later tests.
    if (type.startsWith(QLatin1String("STOP")) || type.contains(QLatin1String("STOP_LOSS")))
        return true;
    const QString plan = R::text(row, "planType").toUpper();
    if (plan == QLatin1String("PROFIT_LOSS") || plan == QLatin1String("NORMAL_PLAN"))
        return false;
    if (plan.contains(QLatin1String("STOP")) || plan.contains(QLatin1String("LOSS")))
        return true;
    if (R::text(row, "clientAlgoId").toLower().endsWith(QLatin1String("_sl")))
        return true;
    return R::num(row, "stopLossPrice") > 0 && !(R::num(row, "takeProfitPrice") > 0);
}

// Reduces a position or an order to one comparable key, BUY for long and SELL for short. An
// explicit LONG or SHORT wins over the side, so a SELL order closing a LONG position still gives
// BUY. Empty or BOTH falls back to the side, and any other position side returns the side as
// given. Compare only values that have both come through here.
QString FuturesTradeProtectionSupport::resolvePositionKeySide(const QString& positionSide, const QString& side)
{
    QString p = positionSide.trimmed().toUpper();
    const QString s = side.trimmed().toUpper();
    if (p.isEmpty() || p == QLatin1String("BOTH")) {
        if (s == QLatin1String("BUY"))
            p = QStringLiteral("LONG");
        else if (s == QLatin1String("SELL"))
            p = QStringLiteral("SHORT");
    }
    if (p == QLatin1String("LONG"))
        return QStringLiteral("BUY");
    if (p == QLatin1String("SHORT"))
        return QStringLiteral("SELL");
    return s;
}

// The prefixes keep equal texts from different id fields apart, so algo id 5 and order id 5 are
// not taken for the same order.
QString FuturesTradeProtectionSupport::resolveAlgoOrderIdentity(const JsonObject& row)
{
    const QString algoId = R::trimmed(row, "algoId");
    if (!algoId.isEmpty())
        return QStringLiteral("algo:") + algoId;
    const QString client = R::firstPresentText(row, {"clientAlgoId", "clientOrderId"}).trimmed();
    if (!client.isEmpty())
        return QStringLiteral("client:") + client;
    const QString orderId = R::trimmed(row, "orderId");
    if (!orderId.isEmpty())
        return QStringLiteral("order:") + orderId;
    // Without ids the row's address stands in, so the row equals only itself. A copy of it gets
    // another identity, and the text means something only while the row stays in place.
    return QString::number(quintptr(&row));
}

// An existing group is reused, the take-profit id being tried first, so a replaced leg keeps the
// prefix it shares with its partner. Only when neither id carries a group is a new one made from
// the clock.
QString FuturesTradeProtectionSupport::resolveBinanceTpSlGroupId(const QString& slClientAlgoId,
                                                                 const QString& tpClientAlgoId)
{
    if (const auto tp = extractPrefix(tpClientAlgoId))
        return *tp;
    if (const auto sl = extractPrefix(slClientAlgoId))
        return *sl;
    return QLatin1String(kGroupPrefix) + QString::number(Clock::instance().epochMs());
}

// Used after a failed cancel to tell whether the order is really still there. It reads the open
// orders anew at the time of the call.
bool FuturesTradeProtectionSupport::isBinanceTargetOrderStillOpen(const QString& accountKey, const QString& sideKey,
                                                                  const QString& symbol, const JsonObject& target)
{
    const QString upperSymbol = symbol.trimmed().toUpper();
    if (upperSymbol.isEmpty())
        return false;
    const QStringList ids = ownIds(target);
    enum class Kind { none, tp, sl };
    const Kind kind = isBinanceTpAlgoOrder(target) ? Kind::tp : isBinanceSlAlgoOrder(target) ? Kind::sl : Kind::none;
    for (const JsonObject& row : TradingOrderOperations::current().futuresOpenOrders(accountKey)) {
        if (R::text(row, "accountKey") != accountKey || R::platformOf(row) != QLatin1String("BINANCE")
            || !sameSymbol(row, upperSymbol))
            continue;
        // A target with ids is matched by ids alone. The continue stops an unrelated order of the
        // same side and leg from being reported as the target.
        if (!ids.isEmpty()) {
            for (const QString& id : ownIds(row))
                if (ids.contains(id))
                    return true;
            continue;
        }
        if (!sideKey.isEmpty()
            && resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side")) != sideKey)
            continue;
        if ((kind == Kind::tp && isBinanceTpAlgoOrder(row)) || (kind == Kind::sl && isBinanceSlAlgoOrder(row)))
            return true;
    }
    return false;
}

// Builds the full target list first, then cancels one by one. A leg with a supplied id is targeted
// directly, and a leg without one is searched for: with tpAlgoId 123 and no stop-loss ids, only
// the stop-loss is looked up. An empty symbol or side key returns quietly, even when strict.
QCoro::Task<void> FuturesTradeProtectionSupport::cancelBinancePositionTpSlOrders(
    QString accountKey, bool cancelSl, bool cancelTp, QString positionSide, QString side, QString slAlgoId,
    QString slClientAlgoId, bool strict, QString symbol, QString tpAlgoId, QString tpClientAlgoId)
{
    if (!cancelSl && !cancelTp)
        co_return;
    const QString upperSymbol = symbol.trimmed().toUpper();
    const QString sideKey = resolvePositionKeySide(positionSide, side);
    if (upperSymbol.isEmpty() || sideKey.isEmpty())
        co_return;
    std::vector<JsonObject> targets;
    QSet<QString> identities;
    QSet<QString> clientIds;
    auto addCancelOrder = [&](JsonObject row) {
        const QString identity = cancelIdentity(row);
        // One order is cancelled once, also when it is reached both as itself and as a group sibling.
        const QString clientId = R::firstNonEmptyTrimmed(row, {"clientAlgoId", "clientOrderId"});
        // Both sets are needed. A listed row with algoId 55 has identity 55, while the same order
        // built as a sibling has identity client:qv_otsl_17_tp; only the shared client id shows
        // they are one order.
        if (identities.contains(identity) || (!clientId.isEmpty() && clientIds.contains(clientId)))
            return;
        identities.insert(identity);
        if (!clientId.isEmpty())
            clientIds.insert(clientId);
        row["disableGroupedCancel"] = true;
        targets.push_back(std::move(row));
    };
    // Each id fills both its algo and its plain order field. A missing id stays as an empty text,
    // which cancelIdentity passes over in favour of the client id and ownIds leaves out.
    auto byIds = [&](const QString& algoId, const QString& clientAlgoId) {
        return JsonObject{{"platform", "Binance"},
                          {"symbol", upperSymbol.toStdString()},
                          {"accountKey", accountKey.toStdString()},
                          {"isAlgo", true},
                          {"algoId", algoId.toStdString()},
                          {"orderId", algoId.toStdString()},
                          {"clientAlgoId", clientAlgoId.toStdString()},
                          {"clientOrderId", clientAlgoId.toStdString()},
                          {"positionSide", positionSide.toStdString()},
                          {"reduceOnly", true}};
    };
    // Trimming must come before the emptiness tests below, so that an id of only spaces counts as
    // missing and its leg is searched for.
    tpAlgoId = tpAlgoId.trimmed();
    tpClientAlgoId = tpClientAlgoId.trimmed();
    slAlgoId = slAlgoId.trimmed();
    slClientAlgoId = slClientAlgoId.trimmed();
    if (cancelTp && (!tpAlgoId.isEmpty() || !tpClientAlgoId.isEmpty()))
        addCancelOrder(byIds(tpAlgoId, tpClientAlgoId));
    if (cancelSl && (!slAlgoId.isEmpty() || !slClientAlgoId.isEmpty()))
        addCancelOrder(byIds(slAlgoId, slClientAlgoId));
    const bool searchTp = cancelTp && tpAlgoId.isEmpty() && tpClientAlgoId.isEmpty();
    const bool searchSl = cancelSl && slAlgoId.isEmpty() && slClientAlgoId.isEmpty();
    if (searchTp || searchSl) {
        const QString ps = positionSide.trimmed().toUpper();
        // With BOTH or no position side, an order's key comes from its own side. A SELL order
        // closing a long would then give SELL against the position's BUY and be dropped, so the
        // side is not compared in that case.
        const bool sideMatters = !ps.isEmpty() && ps != QLatin1String("BOTH");
        for (const JsonObject& row : TradingOrderOperations::current().futuresOpenOrders(accountKey)) {
            if (R::text(row, "accountKey") != accountKey || R::platformOf(row) != QLatin1String("BINANCE")
                || !sameSymbol(row, upperSymbol) || !reduceOnlyLike(row))
                continue;
            if (sideMatters && resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side")) != sideKey)
                continue;
            if ((searchTp && isBinanceTpAlgoOrder(row)) || (searchSl && isBinanceSlAlgoOrder(row)))
                addCancelOrder(row);
            // One grouped row is enough to target each wanted leg: when only take-profit is
            // wanted, finding qv_otsl_17_sl still adds qv_otsl_17_tp. If that leg does not exist,
            // its failed cancel is dropped by the still-open check below.
            if (const auto group = extractPrefix(R::trimmed(row, "clientAlgoId"))) {
                for (const auto& [wanted, suffix] : {std::pair{searchTp, "_tp"}, std::pair{searchSl, "_sl"}}) {
                    if (!wanted)
                        continue;
                    JsonObject sibling = row;
                    const std::string id = (*group + QLatin1String(suffix)).toStdString();
                    sibling["isAlgo"] = true;
                    // These ids belong to the row the sibling was copied from. Left in place, they
                    // would identify that order instead of the other leg.
                    sibling["algoId"] = "";
                    sibling["orderId"] = "";
                    sibling["clientAlgoId"] = id;
                    sibling["clientOrderId"] = id;
                    addCancelOrder(std::move(sibling));
                }
            }
        }
    }
    for (JsonObject& target : targets) {
        const OrderResult r = co_await TradingOrderOperations::current().cancelFuturesOrderByAccountKey(accountKey, target);
        // A failed cancel matters only if the order is still listed; one that has already gone
        // counts as done. When strict, the first real failure throws and later targets are not
        // attempted; otherwise it is logged and the loop goes on.
        if (r.success || !isBinanceTargetOrderStillOpen(accountKey, sideKey, upperSymbol, target))
            continue;
        if (strict)
            throw TradingUseCaseError(messageOr(r, "cancel_original_tpsl_order_failed"));
        qDebug().noquote() << "[FuturesTradeProtection][binance-cancel-failed] accountKey=" + accountKey
                + " symbol=" + upperSymbol + " message=" + r.message.value_or(QStringLiteral("unknown"));
    }
}

// Here a failed cancel throws whether or not strict is set, without a still-open check. strict
// decides only whether finding nothing to cancel is an error. Orders cancelled before a throw stay
// cancelled.
QCoro::Task<void> FuturesTradeProtectionSupport::cancelPositionTpSlOrdersGeneric(QString accountKey, bool cancelSl,
                                                                                 bool cancelTp, QString platform,
                                                                                 QString positionSide, QString side,
                                                                                 QString symbol, bool strict)
{
    if (!cancelSl && !cancelTp)
        co_return;
    const QString upperSymbol = symbol.trimmed().toUpper();
    const QString upperPlatform = platform.trimmed().toUpper();
    const QString sideKey = resolvePositionKeySide(positionSide, side);
    std::vector<JsonObject> candidates;
    // An empty symbol or side key leaves the candidates empty, so strict callers get an error
    // rather than a silent return.
    if (!upperSymbol.isEmpty() && !sideKey.isEmpty()) {
        for (const JsonObject& row : TradingOrderOperations::current().futuresOpenOrders(accountKey))
            if (R::text(row, "accountKey") == accountKey && R::platformOf(row) == upperPlatform
                && sameSymbol(row, upperSymbol) && protectiveLike(row)
                && resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side")) == sideKey)
                candidates.push_back(row);
    }
    if (candidates.empty()) {
        if (strict)
            throw TradingUseCaseError(tr("cancel_original_tpsl_order_failed"));
        co_return;
    }
    int cancelled = 0;
    for (JsonObject& row : candidates) {
        if (!((cancelTp && isBinanceTpAlgoOrder(row)) || (cancelSl && isBinanceSlAlgoOrder(row))))
            continue;
        const OrderResult r = co_await TradingOrderOperations::current().cancelFuturesOrderByAccountKey(accountKey, row);
        if (!r.success)
            throw TradingUseCaseError(messageOr(r, "cancel_original_tpsl_order_failed"));
        ++cancelled;
    }
    // Candidates are not yet split by leg. If only take-profit is wanted and the sole candidate is
    // a stop-loss, the list is not empty but nothing was cancelled, and this check catches that.
    if (strict && cancelled == 0)
        throw TradingUseCaseError(tr("cancel_original_tpsl_order_failed"));
}

// Returns true once an order has been amended and false when the price is unusable or no amendable
// order is found. A rejected amend or duplicate cancel throws instead.
QCoro::Task<bool> FuturesTradeProtectionSupport::amendOkxPositionTpSlOrderIfPossible(
    QString accountKey, QString algoId, QString clientAlgoId, bool takeProfit, QString positionSide, QString side,
    double price, QString symbol)
{
    // Negative, NaN and infinite prices are refused before anything is sent; 0 is let through.
    if (price < 0 || !std::isfinite(price))
        co_return false;
    TradingOrderOperations& ops = TradingOrderOperations::current();
    // The lambda captures locals by reference, which holds because each call is awaited at once
    // while this coroutine's frame is alive. Start it without awaiting and those references could
    // outlive their objects.
    auto amend = [&](QString id, QString clientId) -> QCoro::Task<void> {
        const std::optional<QString> sentAlgoId = id.isEmpty() ? std::nullopt : std::optional(id);
        // The client id is sent only when there is no algo id, so the request names the order in
        // one way. Likewise only one of sl and tp below carries the price, and the other stays
        // unset.
        const std::optional<QString> sentClientId =
            id.isEmpty() && !clientId.isEmpty() ? std::optional(clientId) : std::nullopt;
        const std::optional<double> sl = takeProfit ? std::nullopt : std::optional(price);
        const std::optional<double> tp = takeProfit ? std::optional(price) : std::nullopt;
        const OrderResult r =
            co_await ops.amendOkxFuturesAlgoOrderByAccountKey(accountKey, sentAlgoId, sentClientId, sl, symbol, tp);
        if (!r.success)
            throw TradingUseCaseError(messageOr(r, "modify_take_profit_stop_loss_failed"));
    };
    algoId = algoId.trimmed();
    clientAlgoId = clientAlgoId.trimmed();
    // Supplied ids are used as they are, without looking at the open orders, and no duplicates are
    // cancelled on this path.
    if (!algoId.isEmpty() || !clientAlgoId.isEmpty()) {
        co_await amend(algoId, clientAlgoId);
        co_return true;
    }
    const QString upperSymbol = symbol.trimmed().toUpper();
    const QString sideKey = resolvePositionKeySide(positionSide, side);
    if (upperSymbol.isEmpty() || sideKey.isEmpty())
        co_return false;
    // Only the position's own side: an order protecting the other side is never amended or cancelled.
    std::vector<JsonObject> matches;
    for (const JsonObject& row : ops.futuresOpenOrders(accountKey))
        if (R::text(row, "accountKey") == accountKey && R::platformOf(row) == QLatin1String("OKX")
            && sameSymbol(row, upperSymbol) && protectiveLike(row)
            && resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side")) == sideKey
            && (takeProfit ? isBinanceTpAlgoOrder(row) : isBinanceSlAlgoOrder(row)))
            matches.push_back(row);
    const JsonObject* target = nullptr;
    // Takes the first match that has an algo or client algo id, since amend can address nothing
    // else. target points into matches, so that vector must not change from here on.
    for (const JsonObject& row : matches)
        if (!R::trimmed(row, "algoId").isEmpty() || !R::trimmed(row, "clientAlgoId").isEmpty()) {
            target = &row;
            break;
        }
    if (!target)
        co_return false;
    const QString targetIdentity = resolveAlgoOrderIdentity(*target);
    // The amend comes before any cancel. If it throws, the matching orders have not been cancelled
    // and the position keeps its existing protection.
    co_await amend(R::trimmed(*target, "algoId"), R::trimmed(*target, "clientAlgoId"));
    for (const JsonObject& row : matches) {
        // Skips the amended order and any second row for the same order; cancelling that row would
        // remove the order just amended.
        if (&row == target || resolveAlgoOrderIdentity(row) == targetIdentity)
            continue;
        // The remaining matches are surplus orders for the same leg. A failure here throws
        // although the amend has already taken effect.
        const OrderResult r = co_await ops.cancelFuturesOrderByAccountKey(accountKey, row);
        if (!r.success)
            throw TradingUseCaseError(messageOr(r, "cancel_duplicate_tpsl_order_failed"));
    }
    co_return true;
}

} // namespace morvi
