/*
 * Carries a user's drag or removal of a chart line through to the order or position behind it. A
 * drag enters at commitTradeLine(), which picks the limit path or the TP/SL path; a removal enters
 * at removeTradeLine(), which clears one leg, cancels an order or drops just the local line.
 * Before a request is awaited, the row behind the line is found and its identities are locked;
 * afterwards the line keeps its new state, or it is put back with an error. The locks live in one
 * static set that all coordinators share. The chart is reached through optional callbacks, each
 * tested before use.
 */
#include "common/trading/trade_line_interaction_coordinator.h"

#include <exception>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;
using RS = TradeLineRuleSupport;
using Kind = qix::QixTradeLineType;

// ---- locks ----

QSet<QString>& TradeLineOrderLocks::held()
{
    // One set for the whole process, made at the first call. It has no mutex, so lock calls have
    // to stay on one thread.
    static QSet<QString> s;
    return s;
}

// Gives one key per id the row has, made of account, kind and id. For account "a1" with order id
// "77" and client id "x9" the result is "a1|order|77" and "a1|client|x9", so equal ids of
// different accounts or kinds do not collide. The list is empty when the row has no id and no
// position key either.
QStringList TradeLineOrderLocks::identitiesOf(const TradeLineEntity& row)
{
    QStringList out;
    const QString account = row.accountKey();
    // Empty ids are left out: a key such as "a1|algo|" would be shared by all rows without an algo
    // id, and they would block one another.
    const auto add = [&](const QString& kind, const QString& id) {
        if (!id.isEmpty())
            out << account + u'|' + kind + u'|' + id;
    };
    add(QStringLiteral("order"), row.orderId());
    add(QStringLiteral("client"), row.clientOrderId());
    add(QStringLiteral("algo"), row.algoId());
    add(QStringLiteral("clientAlgo"), row.clientAlgoId());
    if (row.row().is_object() && out.isEmpty()) {
        // A position has no ids of its own: its symbol and side name it.
        const JsonObject& r = row.row().as_object();
        add(QStringLiteral("position"), RS::resolvePositionTradeLineConstraintGroupKey(r));
    }
    return out;
}

// All or nothing. The first loop checks every key before the second inserts one, so a refused call
// leaves no key behind that nobody would release. An empty list is granted and holds nothing.
bool TradeLineOrderLocks::tryAcquire(const QStringList& identities)
{
    for (const QString& id : identities)
        if (held().contains(id))
            return false;
    for (const QString& id : identities)
        held().insert(id);
    return true;
}

// Removes the keys without asking who took them, so only the holder may call it; LockGuard does so
// only when its own tryAcquire() succeeded. A key that is not in the set is ignored.
void TradeLineOrderLocks::release(const QStringList& identities)
{
    for (const QString& id : identities)
        held().remove(id);
}

// One held key is enough, so a row that shows just some of its ids still counts as busy. A row
// without keys is not held.
bool TradeLineOrderLocks::isHeld(const TradeLineEntity& row)
{
    const QStringList ids = identitiesOf(row);
    return std::any_of(ids.begin(), ids.end(), [](const QString& id) { return held().contains(id); });
}

namespace {

// Holds the identities of one change until the coroutine ends.
class LockGuard
{
public:
    explicit LockGuard(QStringList ids)
        : m_ids(std::move(ids))
        , m_taken(TradeLineOrderLocks::tryAcquire(m_ids))
    {
    }
    ~LockGuard()
    {
        // A refused guard must leave the set alone, because at least one of its keys belongs to
        // the change that came first.
        if (m_taken)
            TradeLineOrderLocks::release(m_ids);
    }
    // A copy would release the same keys a second time, perhaps while a later change already holds
    // them.
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    bool taken() const { return m_taken; }

private:
    // Has to stay declared before m_taken: members are initialised in declaration order, and the
    // initialiser of m_taken reads m_ids.
    QStringList m_ids;
    bool m_taken;
};

// Runs the given step when the coroutine leaves its scope, also on an exception.
template <class Fn>
class Finally
{
public:
    explicit Finally(Fn fn)
        : m_fn(std::move(fn))
    {
    }
    // Destructors are noexcept by default, so an exception thrown by the step would end the
    // program.
    ~Finally() { m_fn(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    Fn m_fn;
};

// Gives a shared empty object when the row is not a JSON object, so callers can look up keys
// without a test. Otherwise the reference points into the entity, which has to outlive it.
const JsonObject& rowOf(const TradeLineEntity& e)
{
    static const JsonObject empty;
    return e.row().is_object() ? e.row().as_object() : empty;
}

// Prefix for the log lines of one action: action "commit" and source "chart" give
// "[TradeLine][commit][chart]".
QString tag(const TradeLineInteractionContext& c, const char* action)
{
    return QStringLiteral("[TradeLine][") + QString::fromLatin1(action) + QStringLiteral("][") + c.source
        + QStringLiteral("]");
}

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Up to 12 significant digits without trailing zeros, so 0.1 + 0.2 reads "0.3". Used for log text
// only; prices go to the use case as doubles.
QString num(double v)
{
    return QString::number(v, 'g', 12);
}

void playOpenPosition()
{
    // Without a registered audio service the sound is skipped and the change goes on.
    if (auto* audio = tryFind<AudioService>())
        audio->playOpenPosition();
}

void playError()
{
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
}

// Decides more than the sound: it also picks the platforms whose pending spot TP/SL is tracked and
// those whose TP/SL lines are pinned during a limit drag. A platform added here changes all three.
bool cuePlatform(const QString& platform)
{
    const QString p = platform.toUpper();
    return p == QLatin1String("OKX") || p == QLatin1String("BINANCE") || p == QLatin1String("BYBIT")
        || p == QLatin1String("BITGET");
}

// The text is taken by value, since a coroutine keeps its own copy of such a parameter across
// suspensions. The callbacks stay a reference, so the caller has to await this task while they are
// alive.
QCoro::Task<void> showError(const TradeLineInteractionCallbacks& c, QString text)
{
    if (c.showError)
        co_await c.showError(TradeLineInteractionCoordinator::displayError(text));
}

QCoro::Task<void> showWarning(const TradeLineInteractionCallbacks& c, QString text)
{
    if (c.showWarning)
        co_await c.showWarning(std::move(text));
}

void sync(const TradeLineInteractionCallbacks& c)
{
    if (c.syncLines)
        c.syncLines();
}

void remember(const TradeLineInteractionCallbacks& c, const qix::QixTradeLine& previous, const qix::QixTradeLine& next)
{
    if (c.rememberPendingOverride)
        c.rememberPendingOverride(previous, next);
}

void forget(const TradeLineInteractionCallbacks& c, const qix::QixTradeLine& line)
{
    if (c.clearPendingOverride)
        c.clearPendingOverride(line);
}

// The line goes back to the exchange's price at once, with the reason said.
QCoro::Task<void> snapBack(const TradeLineInteractionCallbacks& c, const qix::QixTradeLine& lookup, QString textKey)
{
    // The override goes first, so the redraw that follows no longer finds it, and the warning
    // comes last because awaiting it may suspend for long. The warning gets the bare text key,
    // whereas fallback error texts are looked up before they are shown.
    forget(c, lookup);
    sync(c);
    co_await showWarning(c, std::move(textKey));
}

// The result's own message wins when something is left after trimming. A missing or blank one
// gives the translated fallback key.
QString messageOr(const OrderResult& r, const char* fallbackKey)
{
    const QString m = r.message.value_or(QString()).trimmed();
    return m.isEmpty() ? lookUpText(QString::fromLatin1(fallbackKey)) : m;
}

// The row is itself the take-profit (stop-loss) order, not an entry order that carries one.
bool isOwnTpSlOrder(const JsonObject& row, bool takeProfit)
{
    // Any one of these marks settles the question for both legs; takeProfit is not looked at yet.
    if (R::isTrue(row, "isTpSl") || RS::isHtxInternalTpSlRow(row) || RS::isOkxFuturesProtectiveTpSlOrder(row))
        return true;
    // The type text has to fit the leg asked for. "TAKE_PROFIT_LIMIT" fits only the take-profit
    // and "STOP_LOSS_LIMIT" only the stop-loss; a text holding both words counts as take-profit,
    // hence the second test in the stop branch.
    if (RS::isCloseLikeOrder(row)) {
        const QString type = RS::resolveSpotOrderTypeText(row);
        if (takeProfit ? type.contains(QLatin1String("TAKE_PROFIT"))
                       : (type.contains(QLatin1String("STOP")) && !type.contains(QLatin1String("TAKE_PROFIT"))))
            return true;
    }
    // Last resort is the suffix of the first id present, in this order; later ids are not tried.
    // "abc_TP" is lower-cased to "abc_tp", which answers yes for the take-profit and no for the
    // stop-loss.
    const QString id = R::firstPresentText(row, {"clientAlgoId", "clientOrderId", "algoClOrdId", "clOrdId", "orderLinkId"})
                           .trimmed()
                           .toLower();
    return id.endsWith(takeProfit ? QLatin1String("_tp") : QLatin1String("_sl"));
}

// Two rows are the same order when their group keys match or when one id of the same kind matches.
// Different kinds are not compared with each other, so an order id equal to the other row's client
// id means nothing.
bool sameOrder(const TradeLineEntity& a, const TradeLineEntity& b)
{
    const std::pair<QString, QString> ids[] = {{a.groupKey(), b.groupKey()},
                                               {a.orderId(), b.orderId()},
                                               {a.clientOrderId(), b.clientOrderId()},
                                               {a.algoId(), b.algoId()},
                                               {a.clientAlgoId(), b.clientAlgoId()}};
    if (!ids[0].first.isEmpty() && !ids[0].second.isEmpty() && ids[0].first == ids[0].second)
        return true;
    // Starts at 1 because the group key was handled above. An empty id matches nothing, otherwise
    // two orders that both lack an algo id would pass for one.
    for (int i = 1; i < 5; ++i)
        if (!ids[i].first.isEmpty() && ids[i].first == ids[i].second)
            return true;
    return false;
}

} // namespace

// ---- source ----

QList<qix::QixTradeLine> TradeLineInteractionCoordinator::buildLines(const TradeLineQuery& query)
{
    return TradeLineFacade::buildLines(query);
}

std::optional<TradeLineEntity> TradeLineInteractionCoordinator::resolveOpenOrder(const qix::QixTradeLine& line,
                                                                                 const TradeLineQuery& query)
{
    return TradeLineFacade::resolveOpenOrder(line, query);
}

bool TradeLineInteractionCoordinator::shouldSuppressPendingOverride(const qix::QixTradeLine& line,
                                                                    const TradeLineQuery& query)
{
    // A query without a mode is passed on as an empty string.
    return OrderServiceTradeLineOrderGateway::instance().shouldSuppressPendingOverride(
        line, query.mode.value_or(QString()), query.symbol, query.marketType);
}

TradeLineMutationUseCase& TradeLineInteractionCoordinator::useCase()
{
    // A use case set on the coordinator itself wins, and the registry is then not asked at all.
    if (m_useCase)
        return *m_useCase;
    // Made at first use over the registered gateway; made again only when the registry was rebuilt.
    TradeLineMutationGateway& gateway = find<TradeLineMutationGateway>();
    // The gateway is compared by address. On a change emplace() destroys the old use case before
    // it makes the new one, so callers should ask useCase() again for each request and not keep
    // the reference.
    if (!m_registered || m_registeredGateway != &gateway) {
        m_registered.emplace(gateway);
        m_registeredGateway = &gateway;
    }
    return *m_registered;
}

// Price the line takes after an accepted change. A "__localNewPrice" of 100.5, as a number or as
// text, gives 100.5; a missing one, "abc", 0 or a negative value gives the fallback, which is the
// price the user dropped the line at.
double TradeLineInteractionCoordinator::resolveCommittedTradeLinePrice(const OrderResult& result, double fallback)
{
    if (!result.raw || !result.raw->is_object())
        return fallback;
    const Json* v = result.raw->as_object().if_contains("__localNewPrice");
    if (!v)
        return fallback;
    if (v->is_number()) {
        const double d = v->to_number<double>();
        return std::isfinite(d) && d > 0 ? d : fallback;
    }
    bool ok = false;
    // The finite test is needed besides ok, because text such as "inf" parses with ok set.
    const double d = JsonRead::asStr(*v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) && d > 0 ? d : fallback;
}

bool TradeLineInteractionCoordinator::shouldTrackPendingSpotOpenOrderTpSl(bool isFutures, bool isOpenOrderTarget,
                                                                          const QString& platform)
{
    // Callers keep this answer in a local, so the rollback after a failure touches the pending
    // state exactly when the change had set it.
    return !isFutures && isOpenOrderTarget && cuePlatform(platform);
}

// Strips nested prefixes too: "Exception: Exception: no funds" becomes "no funds". The 11 is the
// length of "Exception: ", and as each pass shortens the text, the loop ends.
QString TradeLineInteractionCoordinator::displayError(const QString& text)
{
    QString t = text.trimmed();
    while (t.startsWith(QLatin1String("Exception: ")))
        t = t.mid(11).trimmed();
    return t;
}

// The arguments are taken by value because the coroutine suspends while the exchange works, and
// the caller's objects may be gone by then.
QCoro::Task<void> TradeLineInteractionCoordinator::commitTradeLine(TradeLineInteractionContext context,
                                                                   QList<qix::QixTradeLine> lines,
                                                                   qix::QixTradeLineChangeDetails details,
                                                                   std::optional<qix::QixTradeLine> previousLine,
                                                                   TradeLineInteractionCallbacks callbacks)
{
    // The line as it stood before the drag, since the order behind it has not moved yet. A
    // previousLine given by the caller wins over the one in the details.
    const qix::QixTradeLine lookup = previousLine.value_or(details.previousLine);
    switch (details.line.kind) {
    case Kind::limitOrder:
        co_await commitLimit(std::move(context), std::move(lines), std::move(details), lookup, std::move(callbacks));
        break;
    case Kind::takeProfit:
    case Kind::stopLoss:
        co_await commitTpSl(std::move(context), std::move(details), lookup, std::move(callbacks));
        break;
    // Dragging an entry line changes no order and calls no callback.
    case Kind::entry:
        break;
    }
}

// Moves the main line of an open order. All refusals come before the override, the loading sign
// and the request, so an early exit only has to put the dragged line back. Once the request is
// out, the end is either a new override at the committed price or a rollback with an error.
QCoro::Task<void> TradeLineInteractionCoordinator::commitLimit(TradeLineInteractionContext context,
                                                               QList<qix::QixTradeLine> lines,
                                                               qix::QixTradeLineChangeDetails details,
                                                               qix::QixTradeLine lookup,
                                                               TradeLineInteractionCallbacks callbacks)
{
    const qix::QixTradeLine next = details.line;
    const double newPrice = next.price;
    const QString t = tag(context, "commit");
    qDebug().noquote() << t + QStringLiteral("[resolve-start] lineIndex=") + QString::number(details.index)
            + QStringLiteral(" lookupPrice=") + num(lookup.price) + QStringLiteral(" submitPrice=") + num(newPrice)
            + QStringLiteral(" lookupLabel=") + lookup.label;
    // A price that is not above 0 goes on: the order service refuses it with its own text.
    const std::optional<TradeLineEntity> order = TradeLineFacade::resolveOpenOrder(lookup, context.query());
    if (!order) {
        qDebug().noquote() << t + QStringLiteral("[resolve-miss] lineIndex=") + QString::number(details.index)
                + QStringLiteral(" lookupPrice=") + num(lookup.price);
        co_await snapBack(callbacks, lookup, QStringLiteral("trade_line_target_not_found"));
        co_return;
    }
    // Refers into the local order, which lives in the coroutine frame, so it stays valid across
    // the awaits below.
    const JsonObject& row = rowOf(*order);
    qDebug().noquote() << t + QStringLiteral("[resolve-hit] lineIndex=") + QString::number(details.index)
            + QStringLiteral(" orderId=") + order->orderId() + QStringLiteral(" clOrdId=") + order->clientOrderId()
            + QStringLiteral(" orderPrice=") + R::firstNonEmptyTrimmed(row, {"price", "orderPrice", "orderPx", "ordPx", "px"});
    const QString accountKey = order->accountKey();
    // Without an account the request could not be addressed, so the user gets the same answer as
    // for a missing order.
    if (accountKey.isEmpty()) {
        co_await snapBack(callbacks, lookup, QStringLiteral("trade_line_target_not_found"));
        co_return;
    }
    // Tested ahead of the check that warns: when both rules match, the line goes back silently.
    if (context.isFutures() && RS::shouldDisableFuturesTriggerMainLineDrag(row)) {
        // Put back without a word.
        forget(callbacks, lookup);
        sync(callbacks);
        co_return;
    }
    if (context.isFutures() && RS::shouldPromptOkxFuturesTriggerMainLineDrag(row)) {
        co_await snapBack(callbacks, lookup, QStringLiteral("okx_futures_tpsl_trigger_price_drag_modify_unsupported"));
        co_return;
    }
    // No await lies between finding the order and this lock on the path that gets here, so no
    // other change on this thread can slip in between.
    LockGuard lock(TradeLineOrderLocks::identitiesOf(*order));
    if (!lock.taken()) {
        co_await snapBack(callbacks, lookup, QStringLiteral("trade_line_order_busy"));
        co_return;
    }
    // Set before the request, so the line can stay where the user dropped it while the answer is
    // pending.
    remember(callbacks, lookup, next);
    // The order's TP/SL lines keep their place while the exchange works on the main order.
    const QString platform = order->platform().toUpper();
    if (cuePlatform(platform) && (RS::resolveTakeProfitPrice(row) > 0 || RS::resolveStopLossPrice(row) > 0)) {
        // The list also holds legs of other orders, so each TP or SL line is resolved and compared
        // with this order. A match is remembered with itself as the next line, which pins it at
        // its present price.
        for (const qix::QixTradeLine& l : lines) {
            if (l.kind != Kind::takeProfit && l.kind != Kind::stopLoss)
                continue;
            const auto sibling = TradeLineFacade::resolveOpenOrder(l, context.query());
            if (sibling && sameOrder(*order, *sibling))
                remember(callbacks, l, l);
        }
    }
    if (callbacks.showLoading)
        callbacks.showLoading(QStringLiteral("modifying_order"));
    // Runs when the coroutine ends, so after a failure the loading sign goes only once the error
    // message has been awaited. As a later local than the lock, it also runs before the lock is
    // released.
    const Finally hide([&callbacks] {
        if (callbacks.hideLoading)
            callbacks.hideLoading();
    });
    qDebug().noquote() << t + QStringLiteral("[send] accountKey=") + accountKey + QStringLiteral(" newPrice=") + num(newPrice);
    OrderResult result;
    // An exception becomes a failed result, so both kinds of failure share the rollback below.
    // That rollback cannot sit in the handler, as C++ forbids co_await there. Other exception
    // types leave the coroutine, and the guards still unlock and hide the loading sign.
    try {
        result = co_await useCase().modifyLimitOrderPrice(accountKey, context.isFutures(), *order, newPrice);
    } catch (const std::exception& e) {
        result = OrderResult::fail(QString::fromUtf8(e.what()), platform, QStringLiteral("trade-line-exception"));
    }
    qDebug().noquote() << t + QStringLiteral("[result] success=") + boolText(result.success)
            + QStringLiteral(" message=") + result.message.value_or(QString()) + QStringLiteral(" requestId=")
            + result.requestId.value_or(QString());
    if (result.success) {
        // Replaces the override by one at the price the result reports. A line dropped at 100.037
        // moves to 100.04 if the result says so, and stays at 100.037 if it names none.
        remember(callbacks, lookup, next.copyWith(resolveCommittedTradeLinePrice(result, newPrice)));
        if (cuePlatform(platform))
            playOpenPosition();
        co_return;
    }
    // The override is dropped at once, but the redraw waits until the error message has been
    // awaited, the other way round from snapBack().
    forget(callbacks, lookup);
    playError();
    co_await showError(callbacks, messageOr(result, "modify_order_failed"));
    sync(callbacks);
}

// Moves one TP or SL leg of an open order or a position. Unlike commitLimit() it sets no line
// override itself; for tracked spot orders it publishes the expected pair of legs through the
// callbacks instead, and takes it back on failure.
QCoro::Task<void> TradeLineInteractionCoordinator::commitTpSl(TradeLineInteractionContext context,
                                                              qix::QixTradeLineChangeDetails details,
                                                              qix::QixTradeLine lookup,
                                                              TradeLineInteractionCallbacks callbacks)
{
    const qix::QixTradeLine next = details.line;
    const double newPrice = next.price;
    const bool isTakeProfit = next.kind == Kind::takeProfit;
    const QString t = tag(context, "commit");
    const std::optional<TradeLineResolvedTarget> target = TradeLineFacade::resolveTpSlTarget(lookup, context.query());
    qDebug().noquote() << t + QStringLiteral("[resolve-start] lineIndex=") + QString::number(details.index)
            + QStringLiteral(" lookupPrice=") + num(lookup.price) + QStringLiteral(" submitPrice=") + num(newPrice)
            + QStringLiteral(" lookupLabel=") + lookup.label + QStringLiteral(" target=")
            + (target ? target->debugType() : QStringLiteral("unknown"));
    if (!target || target->accountKey().isEmpty()) {
        qDebug().noquote() << t + QStringLiteral("[resolve-miss] lineIndex=") + QString::number(details.index)
                + QStringLiteral(" lookupPrice=") + num(lookup.price) + QStringLiteral(" target=unknown");
        co_await snapBack(callbacks, lookup, QStringLiteral("trade_line_target_not_found"));
        co_return;
    }
    qDebug().noquote() << t + QStringLiteral("[resolve-hit] lineIndex=") + QString::number(details.index)
            + QStringLiteral(" target=") + target->debugType() + QStringLiteral(" orderId=") + target->orderId()
            + QStringLiteral(" clOrdId=") + target->clientOrderId() + QStringLiteral(" tp=")
            + target->takeProfitPriceText() + QStringLiteral(" sl=") + target->stopLossPriceText();
    // A position row without ids is locked by its account, symbol and side, so a second change to
    // either of its legs is refused as busy.
    LockGuard lock(TradeLineOrderLocks::identitiesOf(target->row()));
    if (!lock.taken()) {
        co_await snapBack(callbacks, lookup, QStringLiteral("trade_line_order_busy"));
        co_return;
    }
    const JsonObject& row = rowOf(target->row());
    const QString platform = target->platform();
    const bool tracked = shouldTrackPendingSpotOpenOrderTpSl(context.isFutures(), !target->isPosition(), platform);
    // The old legs are read before the request because the rollback shows them again.
    const double tp = RS::resolveTakeProfitPrice(row);
    const double sl = RS::resolveStopLossPrice(row);
    // Only the dragged leg changes. With a TP of 110 and an SL of 90, dragging the TP to 120 gives
    // 120 and 90, and a failure restores 110 and 90.
    const double newTp = isTakeProfit ? newPrice : tp;
    const double newSl = isTakeProfit ? sl : newPrice;
    if (tracked) {
        // A leg that is not above 0 is handed over as nullopt, so no pending value is set for a
        // leg the order lacks.
        if (callbacks.setPendingSpotTpSl)
            callbacks.setPendingSpotTpSl(target->row(), newTp > 0 ? std::optional(newTp) : std::nullopt,
                                         newSl > 0 ? std::optional(newSl) : std::nullopt);
        if (callbacks.syncSpotOpenOrderLineOverrides)
            callbacks.syncSpotOpenOrderLineOverrides(target->row(), newTp, newSl);
    }
    if (callbacks.showLoading)
        callbacks.showLoading(QStringLiteral("modifying_take_profit_stop_loss"));
    const Finally hide([&callbacks] {
        if (callbacks.hideLoading)
            callbacks.hideLoading();
    });
    qDebug().noquote() << t + QStringLiteral("[send] accountKey=") + target->accountKey() + QStringLiteral(" newPrice=")
            + num(newPrice) + QStringLiteral(" target=") + target->debugType() + QStringLiteral(" isTakeProfit=")
            + boolText(isTakeProfit);
    OrderResult result;
    try {
        result = co_await useCase().modifyTpSlPrice(context.isFutures(), isTakeProfit, *target, newPrice);
    } catch (const std::exception& e) {
        result = OrderResult::fail(QString::fromUtf8(e.what()), platform, QStringLiteral("trade-line-exception"));
    }
    qDebug().noquote() << t + QStringLiteral("[result] success=") + boolText(result.success)
            + QStringLiteral(" message=") + result.message.value_or(QString()) + QStringLiteral(" requestId=")
            + result.requestId.value_or(QString());
    // Nothing is cleared here: the pending legs set above stay in place after success.
    if (result.success) {
        if (cuePlatform(platform))
            playOpenPosition();
        co_return;
    }
    forget(callbacks, lookup);
    if (tracked) {
        // Only the flag of the dragged leg is true, so a take-profit passes true, false and the
        // other leg's pending value is not named.
        if (callbacks.clearPendingSpotTpSl)
            callbacks.clearPendingSpotTpSl(target->row(), isTakeProfit, !isTakeProfit);
        if (callbacks.syncSpotOpenOrderLineOverrides)
            callbacks.syncSpotOpenOrderLineOverrides(target->row(), tp, sl);
    }
    playError();
    co_await showError(callbacks, messageOr(result, "modify_take_profit_stop_loss_failed"));
    sync(callbacks);
}

// Tries in turn: clear the leg through clearTpSlTradeLine(), drop a local line that has no order
// behind it, clear a leg of a spot order, and at last cancel the order. The order of the tries
// matters, because a cancel would take an entry order along with its legs.
QCoro::Task<void> TradeLineInteractionCoordinator::removeTradeLine(TradeLineInteractionContext context,
                                                                   QList<qix::QixTradeLine> lines,
                                                                   qix::QixTradeLineRemoveDetails details,
                                                                   TradeLineInteractionCallbacks callbacks)
{
    const QString t = tag(context, "remove");
    const qix::QixTradeLine line = details.line;
    // The index is handed back to the chart later, so one that no longer fits the list ends the
    // removal with a log entry and no request.
    if (details.index < 0 || details.index >= lines.size()) {
        qDebug().noquote() << t + QStringLiteral("[invalid-index] lineIndex=") + QString::number(details.index)
                + QStringLiteral(" lineCount=") + QString::number(lines.size()) + QStringLiteral(" symbol=")
                + context.symbol + QStringLiteral(" marketType=") + context.marketType;
        co_return;
    }
    qDebug().noquote() << t + QStringLiteral("[tap-x] lineIndex=") + QString::number(details.index)
            + QStringLiteral(" symbol=") + context.symbol + QStringLiteral(" marketType=") + context.marketType
            + QStringLiteral(" mode=") + context.mode.value_or(QString()) + QStringLiteral(" type=")
            + TradeLineFacade::kindName(line.kind) + QStringLiteral(" price=") + num(line.price)
            + QStringLiteral(" label=") + line.label + QStringLiteral(" groupKey=") + line.groupKey;
    const bool tpSlLine = line.kind == Kind::takeProfit || line.kind == Kind::stopLoss;
    const bool isTakeProfit = line.kind == Kind::takeProfit;
    if (tpSlLine) {
        const std::optional<TradeLineResolvedTarget> target = TradeLineFacade::resolveTpSlTarget(line, context.query());
        const QString platform = target ? target->platform() : QString();
        // Without a target both flags are false and the platform is empty; the rule is still
        // asked, so the log below has an answer in each case.
        const bool single = RS::shouldClearSingleTpSlLine(context.isFutures(), target && !target->isPosition(),
                                                           target && target->isPosition(), platform);
        qDebug().noquote() << t + QStringLiteral("[tpsl-resolve] resolved=") + boolText(target.has_value())
                + QStringLiteral(" platform=") + platform + QStringLiteral(" targetKind=")
                + (!target ? QStringLiteral("missing")
                           : target->isPosition() ? QStringLiteral("position") : QStringLiteral("open-order"))
                + QStringLiteral(" accountKey=") + (target ? target->accountKey() : QString())
                + QStringLiteral(" orderId=") + (target ? target->orderId() : QString())
                + QStringLiteral(" clientOrderId=") + (target ? target->clientOrderId() : QString())
                + QStringLiteral(" side=") + (target ? target->row().text({QStringLiteral("side")}).toUpper() : QString())
                + QStringLiteral(" shouldClearSingle=") + boolText(single);
        // Both are tested because the rule also runs without a target, and *target needs one.
        if (single && target) {
            // Context, details and callbacks are moved out here, so nothing below may run
            // afterwards. The call also has to come before this function takes its lock: the
            // callee locks the row itself and would find its own caller in the way.
            co_await clearTpSlTradeLine(std::move(context), std::move(details), *target, std::move(callbacks));
            co_return;
        }
    }
    const std::optional<TradeLineEntity> order = TradeLineFacade::resolveOpenOrder(line, context.query());
    if (!order) {
        qDebug().noquote() << t + QStringLiteral("[fallback-order-miss] symbol=") + context.symbol
                + QStringLiteral(" type=") + context.marketType + QStringLiteral(" price=") + num(line.price)
                + QStringLiteral(" groupKey=") + line.groupKey + QStringLiteral(" action=remove-local-only");
        // With no order behind the line there is nothing to cancel at the exchange, so just the
        // drawn line goes.
        if (callbacks.removeLocalLine)
            callbacks.removeLocalLine(details.index);
        co_return;
    }
    const QString accountKey = order->accountKey();
    const QString platform = order->platform().toUpper();
    const JsonObject& row = rowOf(*order);
    if (accountKey.isEmpty()) {
        qDebug().noquote() << t + QStringLiteral("[fallback-account-missing] platform=") + platform
                + QStringLiteral(" orderId=") + order->orderId();
        co_return;
    }
    const QString symbol = GeneralUtils::normalizeSymbolPair(order->symbol());
    qDebug().noquote() << t + QStringLiteral("[fallback-order-hit] platform=") + platform + QStringLiteral(" accountKey=")
            + accountKey + QStringLiteral(" symbol=") + symbol + QStringLiteral(" orderId=") + order->orderId()
            + QStringLiteral(" clientOrderId=") + order->clientOrderId() + QStringLiteral(" type=")
            + R::trimmed(row, "type") + QStringLiteral(" action=cancel-open-order");
    // On a spot chart a TP or SL of an OKX, Binance or Bybit order is cleared as a leg; a Bybit leg that
    // is an order of its own is cancelled alone.
    const bool spotLegClear = tpSlLine && !context.isFutures()
        && (platform == QLatin1String("OKX") || platform == QLatin1String("BINANCE")
            || (platform == QLatin1String("BYBIT") && !isOwnTpSlOrder(row, isTakeProfit)));
    // The remove button of a TP or SL line never cancels the entry order that merely carries that leg.
    if (tpSlLine && !spotLegClear && !isOwnTpSlOrder(row, isTakeProfit)) {
        // A Bitget spot leg carried by an entry order ends here, for instance, if it was not
        // cleared above: spotLegClear is false for that platform, and cancelling the row would
        // cancel the entry.
        playError();
        co_await showError(callbacks, lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order")));
        sync(callbacks);
        co_return;
    }
    // Taken after the last refusal, and held for both the leg clear and the cancel below.
    LockGuard lock(TradeLineOrderLocks::identitiesOf(*order));
    // Shows an error without snapBack(), since a tap on the remove button has moved no line.
    if (!lock.taken()) {
        co_await showError(callbacks, lookUpText(QStringLiteral("trade_line_order_busy")));
        co_return;
    }
    // The index is copied into the closure, while the callbacks are taken by reference from the
    // coroutine frame. Both steps run after success and failure alike.
    const Finally done([&callbacks, index = details.index] {
        if (callbacks.clearDragStartLine)
            callbacks.clearDragStartLine(index);
        if (callbacks.hideLoading)
            callbacks.hideLoading();
    });
    if (spotLegClear) {
        // The present legs are kept for the rollback. With a TP of 110 and an SL of 90, removing
        // the TP gives 0 and 90 as the expected state, and a failure puts 110 and 90 back.
        const double tp = RS::resolveTakeProfitPrice(row);
        const double sl = RS::resolveStopLossPrice(row);
        const double afterTp = isTakeProfit ? 0 : tp;
        const double afterSl = isTakeProfit ? sl : 0;
        // Here 0 is handed over as a present value, unlike in commitTpSl(), where it becomes
        // nullopt. The removed leg is thus named as 0 and not left open.
        if (callbacks.setPendingSpotTpSl)
            callbacks.setPendingSpotTpSl(*order, afterTp >= 0 ? std::optional(afterTp) : std::nullopt,
                                         afterSl >= 0 ? std::optional(afterSl) : std::nullopt);
        if (callbacks.syncSpotOpenOrderLineOverrides)
            callbacks.syncSpotOpenOrderLineOverrides(*order, afterTp, afterSl);
        if (callbacks.showLoading)
            callbacks.showLoading(QStringLiteral("modifying_take_profit_stop_loss"));
        OrderResult result;
        try {
            // One co_await per branch: GCC evaluates both co_awaits of a conditional expression.
            if (platform == QLatin1String("BINANCE"))
                result = co_await useCase().clearBinanceSpotOpenOrderTpSl(accountKey, isTakeProfit, *order,
                                                                          context.symbol);
            else
                result = co_await useCase().clearSpotOpenOrderTpSl(accountKey, isTakeProfit, *order, context.symbol);
        } catch (const std::exception& e) {
            result = OrderResult::fail(QString::fromUtf8(e.what()), platform, QStringLiteral("trade-line-exception"));
        }
        if (result.success) {
            // The override with price 0 is set only after success here, while clearTpSlTradeLine()
            // sets it ahead of the request.
            remember(callbacks, line, line.copyWith(0.0, false));
            sync(callbacks);
            playOpenPosition();
            co_return;
        }
        // Undoes the two steps taken before the request: the flag of the removed leg is true, and
        // the lines get the old prices again.
        if (callbacks.clearPendingSpotTpSl)
            callbacks.clearPendingSpotTpSl(*order, isTakeProfit, !isTakeProfit);
        if (callbacks.syncSpotOpenOrderLineOverrides)
            callbacks.syncSpotOpenOrderLineOverrides(*order, tp, sl);
        playError();
        co_await showError(callbacks, messageOr(result, "modify_take_profit_stop_loss_failed"));
        sync(callbacks);
        co_return;
    }
    // A TP or SL line gets here only when its row is that leg's own order, so the cancel leaves
    // the entry order standing.
    if (callbacks.showLoading)
        callbacks.showLoading(QStringLiteral("cancelling_order"));
    OrderResult result;
    // Keeps the result from being logged twice, as the handler has already logged the error with
    // the same ids.
    bool threw = false;
    try {
        result = co_await useCase().cancelOpenOrder(accountKey, context.isFutures(), *order);
    } catch (const std::exception& e) {
        threw = true;
        qDebug().noquote() << t + QStringLiteral("[cancel-error] platform=") + platform + QStringLiteral(" accountKey=")
                + accountKey + QStringLiteral(" orderId=") + order->orderId() + QStringLiteral(" error=") + e.what();
        result = OrderResult::fail(QString::fromUtf8(e.what()), platform, QStringLiteral("trade-line-exception"));
    }
    if (!threw)
        qDebug().noquote() << t + QStringLiteral("[cancel-result] platform=") + platform + QStringLiteral(" accountKey=")
                + accountKey + QStringLiteral(" orderId=") + order->orderId() + QStringLiteral(" success=")
                + boolText(result.success) + QStringLiteral(" requestId=")
                + result.requestId.value_or(QString()) + QStringLiteral(" message=") + result.message.value_or(QString());
    if (result.success) {
        // The override has to go before the redraw, or it could keep the cancelled line on the
        // chart.
        forget(callbacks, line);
        sync(callbacks);
        // OKX futures cancels are announced for each kind of line, the others only for a limit
        // line. A cancelled stop-loss order on a Bybit chart gives no notice.
        if ((context.isFutures() && platform == QLatin1String("OKX")) || line.kind == Kind::limitOrder) {
            // Works on a copy, so the row inside order stays as it was. The four fields set below
            // overwrite the row's own values with the resolved account, the normalised symbol, and
            // platform and side in upper case.
            JsonObject published = row;
            published["accountKey"] = toStd(accountKey);
            published["platform"] = toStd(platform);
            published["symbol"] = toStd(symbol);
            published["side"] = toStd(order->text({QStringLiteral("side")}).toUpper());
            JsonObject meta;
            meta["entry"] = "trade_line_cancel";
            TradingNotificationPublisher::notifyOpenOrderCanceled(accountKey, Json(std::move(meta)),
                                                                  Json(std::move(published)),
                                                                  lookUpText(QStringLiteral("cancel_order")));
        }
        co_return;
    }
    // The cancel path set no override and no pending legs before the request, so a failure needs
    // only the message and a redraw.
    playError();
    co_await showError(callbacks, messageOr(result, "cancel_order_failed"));
    sync(callbacks);
}

// Clears one leg of an order or a position through the use case. The line is hidden before the
// request is sent and comes back if it fails. The caller must not hold the row's lock, since this
// function takes it itself.
QCoro::Task<void> TradeLineInteractionCoordinator::clearTpSlTradeLine(TradeLineInteractionContext context,
                                                                      qix::QixTradeLineRemoveDetails details,
                                                                      TradeLineResolvedTarget target,
                                                                      TradeLineInteractionCallbacks callbacks)
{
    const QString t = tag(context, "clear-tpsl");
    const qix::QixTradeLine line = details.line;
    const QString platform = target.platform();
    const QString accountKey = target.accountKey();
    // Leaves before the lock, the override and the loading sign, so there is nothing to undo.
    if (accountKey.isEmpty()) {
        qDebug().noquote() << t + QStringLiteral("[account-missing] platform=") + platform + QStringLiteral(" type=")
                + TradeLineFacade::kindName(line.kind) + QStringLiteral(" price=") + num(line.price);
        co_return;
    }
    const bool isTakeProfit = line.kind == Kind::takeProfit;
    const QString leg = isTakeProfit ? QStringLiteral("TP") : QStringLiteral("SL");
    qDebug().noquote() << t + QStringLiteral("[request] platform=") + platform + QStringLiteral(" accountKey=") + accountKey
            + QStringLiteral(" symbol=") + GeneralUtils::normalizeSymbolPair(target.row().symbol())
            + QStringLiteral(" target=")
            + (target.isPosition() ? QStringLiteral("position") : QStringLiteral("open-order")) + QStringLiteral(" leg=")
            + leg + QStringLiteral(" price=") + num(line.price) + QStringLiteral(" orderId=") + target.orderId()
            + QStringLiteral(" clientOrderId=") + target.clientOrderId();
    LockGuard lock(TradeLineOrderLocks::identitiesOf(target.row()));
    if (!lock.taken()) {
        co_await showError(callbacks, lookUpText(QStringLiteral("trade_line_order_busy")));
        co_return;
    }
    const JsonObject& row = rowOf(target.row());
    const bool tracked = shouldTrackPendingSpotOpenOrderTpSl(context.isFutures(), !target.isPosition(), platform);
    const double tp = RS::resolveTakeProfitPrice(row);
    const double sl = RS::resolveStopLossPrice(row);
    // Only the removed leg becomes 0: taking the SL from a pair of 110 and 90 leaves 110 and 0.
    const double afterTp = isTakeProfit ? 0 : tp;
    const double afterSl = isTakeProfit ? sl : 0;
    if (tracked) {
        // Both legs are passed as present values, so the 0 of the removed leg reaches the callback
        // as a value and not as nullopt.
        if (callbacks.setPendingSpotTpSl)
            callbacks.setPendingSpotTpSl(target.row(), afterTp, afterSl);
        if (callbacks.syncSpotOpenOrderLineOverrides)
            callbacks.syncSpotOpenOrderLineOverrides(target.row(), afterTp, afterSl);
    }
    // A copy with price 0 stands in for the line. Remembering it and redrawing at once hides the
    // line before the exchange has answered.
    const qix::QixTradeLine hidden = line.copyWith(0.0, false);
    remember(callbacks, line, hidden);
    sync(callbacks);
    if (callbacks.showLoading)
        callbacks.showLoading(QStringLiteral("modifying_take_profit_stop_loss"));
    // Declared after the lock, so the drag start and the loading sign are cleared before the row
    // can be locked again.
    const Finally done([&callbacks, index = details.index] {
        if (callbacks.clearDragStartLine)
            callbacks.clearDragStartLine(index);
        if (callbacks.hideLoading)
            callbacks.hideLoading();
    });
    OrderResult result;
    // As in the other paths, a throw turns into a failed result, and the rollback stays outside
    // the handler, where awaiting is allowed.
    try {
        result = co_await useCase().clearTpSlPrice(context.isFutures(), isTakeProfit, target);
    } catch (const std::exception& e) {
        qDebug().noquote() << t + QStringLiteral("[error] platform=") + platform + QStringLiteral(" accountKey=")
                + accountKey + QStringLiteral(" leg=") + leg + QStringLiteral(" error=") + e.what();
        result = OrderResult::fail(QString::fromUtf8(e.what()), platform, QStringLiteral("trade-line-exception"));
    }
    qDebug().noquote() << t + QStringLiteral("[result] platform=") + platform + QStringLiteral(" accountKey=") + accountKey
            + QStringLiteral(" leg=") + leg + QStringLiteral(" success=") + boolText(result.success)
            + QStringLiteral(" requestId=") + result.requestId.value_or(QString()) + QStringLiteral(" message=")
            + result.message.value_or(QString());
    if (result.success) {
        // Set a second time, so the line stays hidden even if the override was dropped while the
        // request was pending.
        remember(callbacks, line, hidden);
        playOpenPosition();
        co_return;
    }
    // Rollback in order: the hiding override goes, tracked spot legs return to the prices read
    // before the request, the message is awaited, and the redraw comes last.
    forget(callbacks, line);
    if (tracked) {
        if (callbacks.clearPendingSpotTpSl)
            callbacks.clearPendingSpotTpSl(target.row(), isTakeProfit, !isTakeProfit);
        if (callbacks.syncSpotOpenOrderLineOverrides)
            callbacks.syncSpotOpenOrderLineOverrides(target.row(), tp, sl);
    }
    playError();
    co_await showError(callbacks, messageOr(result, "modify_take_profit_stop_loss_failed"));
    sync(callbacks);
}

} // namespace morvi
