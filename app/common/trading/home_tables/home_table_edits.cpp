/*
 * Carries price and take-profit or stop-loss edits from the open-order tables to the use cases
 * that execute them. Each submit function copies the request into an intent, wires callbacks to
 * the board and the page, and awaits the run through HomeTableEditGateway, which can be swapped as
 * a whole. The board may be destroyed while a run is suspended, so it is held by QPointer and
 * every callback that uses it checks it first. Page alerts are likewise dropped once the page
 * reports itself closed.
 */
#include "common/trading/home_tables/home_table_edits.h"

#include <cmath>

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "common/trading/trading_order_operations.h"
#include "global/service_registry.h"

namespace morvi::home_tables {

namespace {

QString textOf(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// Returns a reference to the pointer itself so that install() can assign through it. It stays null
// until a gateway is installed.
HomeTableEditGateway*& installed()
{
    static HomeTableEditGateway* gateway = nullptr;
    return gateway;
}

// Takes the feedback by reference, so the object has to stay alive until the awaited alert ends.
// Without a showError function the task ends at once and nothing is shown.
QCoro::Task<void> report(const EditFeedback& feedback, QString title, QString message)
{
    if (feedback.showError)
        co_await feedback.showError(std::move(title), std::move(message));
}

} // namespace

// An empty, malformed or infinite input gives nullopt, which keeps it apart from a typed 0.
std::optional<double> parseInputDouble(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // The form the tables show, whatever the system's locale: a comma is never a decimal mark here.
    QLocale c = QLocale::c();
    // Without this option the C locale reads "1,234" as 1234; with it the text is refused, while
    // "1234.5" still parses.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double d = c.toDouble(t, &ok);
    if (ok && std::isfinite(d))
        return d;
    return std::nullopt;
}

// ---- gateway ----

QCoro::Task<std::optional<OrderAccount>> HomeTableEditGateway::resolveSpotAccount(QString accountKey)
{
    // A missing order service gives nullopt and not an error, so the caller has to handle an edit
    // without an account.
    auto* orders = tryFind<OrderService>();
    if (!orders)
        co_return std::nullopt;
    const std::optional<OrderAccount> account = co_await orders->resolveOrderAccount(std::move(accountKey));
    co_return account;
}

QCoro::Task<bool> HomeTableEditGateway::runSpotOpenOrderTpSlModify(SpotOpenOrderTpSlModifyIntent intent,
                                                                    SpotOpenOrderTpSlModifyCallbacks callbacks)
{
    // The use case is a local of this coroutine and so stays alive in its frame until the awaited
    // run is done. The intent and callbacks come by value and are moved on, leaving no reference
    // to the caller's objects.
    const SpotOpenOrderTpSlModifyUseCase useCase;
    const bool done = co_await useCase.execute(std::move(intent), std::move(callbacks));
    co_return done;
}

QCoro::Task<bool> HomeTableEditGateway::runFuturesOpenOrderModify(FuturesOpenOrderModifyIntent intent,
                                                                   FuturesOpenOrderModifyCallbacks callbacks)
{
    const FuturesOpenOrderModifyUseCase useCase;
    const bool done = co_await useCase.execute(std::move(intent), std::move(callbacks));
    co_return done;
}

// The installed gateway wins over the built-in one. The choice is made on each call, so an install
// takes effect at the next lookup, while a run already started keeps the gateway it has.
HomeTableEditGateway& HomeTableEditGateway::current()
{
    static HomeTableEditGateway fallback;
    return installed() ? *installed() : fallback;
}

// Takes no ownership: the gateway has to outlive every edit that uses it. Installing null brings
// back the built-in one.
void HomeTableEditGateway::install(HomeTableEditGateway* gateway)
{
    installed() = gateway;
}

// ---- futures ----

namespace {

// The table's side of the use case: its sub-tab rule, the board's pending rows and the page's alerts.
QCoro::Task<bool> runModifyUseCase(QPointer<FuturesOpenOrderBoard> board, FuturesOpenOrderEditRequest request,
                                   EditFeedback feedback)
{
    FuturesOpenOrderModifyIntent intent;
    intent.row = std::move(request.row);
    intent.price = request.price;
    intent.tp = request.tp;
    intent.sl = request.sl;
    intent.clearTp = request.clearTp;
    intent.clearSl = request.clearSl;
    FuturesOpenOrderModifyCallbacks callbacks;
    callbacks.resolveOrderType = [](const JsonObject& row) { return resolveFuturesOpenOrderType(row); };
    callbacks.setPendingModify = [board](const JsonObject& row, double price, double qty, double tp, double sl,
                                         bool tpChanged, bool slChanged, bool allowSameIdentityApply) {
        // The edit can outlast its table; with the board gone there is no row left to mark, and
        // the run itself goes on.
        if (!board)
            return;
        // The callback passes four doubles and three flags by position. Keep their order in step
        // with the callback's signature, since the compiler does not notice two swapped values of
        // the same type.
        FuturesOpenOrderBoard::PendingEdit pending;
        pending.price = price;
        pending.qty = qty;
        pending.takeProfitPrice = tp;
        pending.stopLossPrice = sl;
        pending.tpChanged = tpChanged;
        pending.slChanged = slChanged;
        pending.allowSameIdentityApply = allowSameIdentityApply;
        board->setPendingModify(row, pending);
    };
    callbacks.clearPendingModify = [board](const JsonObject& row) {
        if (board)
            board->clearPendingModify(row);
    };
    callbacks.updatePendingModifyIdentity = [board](const JsonObject& row, const JsonObject& nextRow) {
        if (board)
            board->updatePendingModifyIdentity(row, nextRow);
    };
    // Asked again after the delayed clear's wait: the guards, never the page itself.
    callbacks.isHostClosed = [board, isClosed = feedback.isClosed] {
        // A destroyed board counts as closed and is tested first, because the next check calls
        // into it. The page's own guard is optional and asked last.
        return !board || board->isClosed() || (isClosed && isClosed());
    };
    // Returns a task, unlike the spot callback, so the use case can wait until the alert is done.
    // A message without a title is shown with an empty heading.
    callbacks.showError = [feedback](QString message, std::optional<QString> title) -> QCoro::Task<void> {
        if (feedback.isClosed && feedback.isClosed())
            co_return;
        QString heading = title.value_or(QString());
        co_await report(feedback, std::move(heading), std::move(message));
    };
    const bool done =
        co_await HomeTableEditGateway::current().runFuturesOpenOrderModify(std::move(intent), std::move(callbacks));
    co_return done;
}

} // namespace

// The parameters are taken by value because a coroutine's frame keeps its own copies: the caller
// may return, or the table go away, while the edit is still suspended.
QCoro::Task<bool> submitFuturesOpenOrderEdit(QPointer<FuturesOpenOrderBoard> board,
                                             FuturesOpenOrderEditRequest request, EditFeedback feedback)
{
    // Every change, a plain limit price too, takes the use case's refusals, locks and pending identity.
    const bool done = co_await runModifyUseCase(std::move(board), std::move(request), std::move(feedback));
    co_return done;
}

// ---- spot ----

QCoro::Task<bool> submitSpotOpenOrderTpSlEdit(QPointer<SpotOpenOrderBoard> board, SpotOpenOrderTpSlEditRequest request,
                                              EditFeedback feedback)
{
    // Fetched once, so the account lookup and the run use the same gateway even if another is
    // installed in between. The reference is held across both awaits.
    HomeTableEditGateway& gateway = HomeTableEditGateway::current();
    // The account with its credentials, looked up before anything is sent (a rebuild places the order again).
    std::optional<OrderAccount> account;
    const QString accountKey = qtext(request.row, "accountKey");
    // A row without an account key skips the lookup and leaves the account empty; the use case
    // then receives nullopt from resolveAccount.
    if (!accountKey.isEmpty())
        account = co_await gateway.resolveSpotAccount(accountKey);
    SpotOpenOrderTpSlModifyIntent intent;
    intent.row = request.row;
    intent.tp = request.tp;
    intent.sl = request.sl;
    intent.clearTp = request.clearTp;
    intent.clearSl = request.clearSl;
    SpotOpenOrderTpSlModifyCallbacks callbacks;
    callbacks.canModifyTpSl = [](const JsonObject& row) { return canModifySpotTpSl(row); };
    callbacks.resolveUnsupportedMessage = [](const JsonObject& row) { return resolveSpotTpSlUnsupportedMessage(row); };
    // This callback has to answer at once, while the lookup is asynchronous, so it returns the
    // account resolved above. The key it is asked for is ignored, as one edit concerns one row.
    callbacks.resolveAccount = [account](const QString&) { return account; };
    callbacks.resolveRemainingQty = [](const JsonObject& row) { return resolveSpotOpenOrderRemainingQty(row); };
    callbacks.setPendingTpSl = [board](const JsonObject& row, std::optional<double> tp, std::optional<double> sl) {
        if (board)
            board->setPendingTpSl(row, tp, sl);
    };
    callbacks.clearPendingTpSl = [board](const JsonObject& row, bool clearTp, bool clearSl) {
        if (board)
            board->clearPendingTpSl(row, clearTp, clearSl);
    };
    callbacks.syncTradeLineOverrides = [](const TradeLineEntity& row, std::optional<double> tp, std::optional<double> sl) {
        // The bridge is looked up when the callback fires and may be absent; the overrides are
        // then skipped and the edit continues.
        if (auto* bridge = tryFind<HomePresentationBridgeService>())
            bridge->syncPendingSpotOpenOrderTradeLineOverrides(QVariant::fromValue(row.toMutableMap()), tp, sl);
    };
    // The use case does not wait for its alerts.
    callbacks.showError = [feedback](QString message) {
        // Checked when the message arrives, not when the edit starts, since the page may have
        // closed during the run.
        if (feedback.isClosed && feedback.isClosed())
            return;
        // The callback returns nothing and cannot await, so the alert's task is handed to
        // QCoro::connect with the application as its context and an empty continuation.
        if (feedback.showError)
            QCoro::connect(feedback.showError(textOf("modify_failed"), std::move(message)), qApp, [] {});
    };
    const bool done = co_await gateway.runSpotOpenOrderTpSlModify(std::move(intent), std::move(callbacks));
    co_return done;
}

} // namespace morvi::home_tables
