#include "common/trading/home_tables/home_table_edits.h"

#include <cmath>

#include <QLocale>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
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

HomeTableEditGateway*& installed()
{
    static HomeTableEditGateway* gateway = nullptr;
    return gateway;
}

void playError()
{
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
}

void playSuccess()
{
    if (auto* audio = tryFind<AudioService>())
        audio->playOpenPosition();
}

QCoro::Task<void> report(const EditFeedback& feedback, QString title, QString message)
{
    if (feedback.showError)
        co_await feedback.showError(std::move(title), std::move(message));
}

QString messageOf(const OrderResult& result, const char* fallback)
{
    const QString m = result.message.value_or(QString()).trimmed();
    return m.isEmpty() ? textOf(fallback) : m;
}

// Holds the order's identities in the locks every chart and table share: one change per order at a time.
class OrderLock
{
public:
    explicit OrderLock(const Row& row)
        : m_ids(TradeLineOrderLocks::identitiesOf(TradeLineEntity(Json(row))))
        , m_taken(TradeLineOrderLocks::tryAcquire(m_ids))
    {
    }
    ~OrderLock()
    {
        if (m_taken)
            TradeLineOrderLocks::release(m_ids);
    }
    OrderLock(const OrderLock&) = delete;
    OrderLock& operator=(const OrderLock&) = delete;
    bool taken() const { return m_taken; }

private:
    QStringList m_ids;
    bool m_taken;
};

} // namespace

std::optional<double> parseInputDouble(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    for (QLocale locale : {QLocale(), QLocale::c()}) {
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double d = locale.toDouble(t, &ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

// ---- gateway ----

QCoro::Task<OrderResult> HomeTableEditGateway::modifySpotOpenOrderTpSl(QString accountKey, Row row,
                                                                       std::optional<double> tp,
                                                                       std::optional<double> sl, bool clearTp,
                                                                       bool clearSl)
{
    // OKX's editor takes the sides that change; the others take both legs as they are to stand (0: none).
    const QString platform = q(platformOf(row));
    const bool okx = platform == QLatin1String("OKX");
    std::optional<double> sentTp = clearTp ? std::optional(0.0) : tp;
    std::optional<double> sentSl = clearSl ? std::optional(0.0) : sl;
    if (!okx) {
        if (!sentTp)
            sentTp = num(row, "takeProfitPrice");
        if (!sentSl)
            sentSl = num(row, "stopLossPrice");
    }
    const QString symbol = qtext(row, "symbol");
    const OrderResult result = co_await TradingOrderOperations::current().updateSpotOpenOrderTpSlByAccountKey(
        platform, std::move(accountKey), std::move(row), symbol, sentSl, sentTp);
    co_return result;
}

QCoro::Task<bool> HomeTableEditGateway::runFuturesOpenOrderModify(FuturesOpenOrderModifyIntent intent,
                                                                   FuturesOpenOrderModifyCallbacks callbacks)
{
    const FuturesOpenOrderModifyUseCase useCase;
    const bool done = co_await useCase.execute(std::move(intent), std::move(callbacks));
    co_return done;
}

HomeTableEditGateway& HomeTableEditGateway::current()
{
    static HomeTableEditGateway fallback;
    return installed() ? *installed() : fallback;
}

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
        if (!board)
            return;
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
        return !board || board->isClosed() || (isClosed && isClosed());
    };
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
    const Row& row = request.row;
    const std::string platform = platformOf(row);
    if (!equalsAny(platform, {"BITGET", "BYBIT", "OKX", "BINANCE"}) || !canModifySpotTpSl(row)) {
        {
            QString title = QString();
            QString message = resolveSpotTpSlUnsupportedMessage(row);
            co_await report(feedback, std::move(title), std::move(message));
        }
        co_return false;
    }
    for (const std::optional<double>* v : {&request.tp, &request.sl}) {
        if (*v && !(std::isfinite(**v) && **v > 0)) {
            {
                QString title = QString();
                QString message = textOf("invalid_price_or_quantity");
                co_await report(feedback, std::move(title), std::move(message));
            }
            co_return false;
        }
    }
    const double oldTp = num(row, "takeProfitPrice");
    const double oldSl = num(row, "stopLossPrice");
    const bool tpChanged = (request.clearTp && oldTp > 0) || (request.tp && !nearlyEqual(*request.tp, oldTp));
    const bool slChanged = (request.clearSl && oldSl > 0) || (request.sl && !nearlyEqual(*request.sl, oldSl));
    if (!tpChanged && !slChanged)
        co_return true;
    const QString accountKey = qtext(row, "accountKey");
    const QString side = normalizeSpotSide(row);
    if (accountKey.isEmpty() || qtext(row, "symbol").isEmpty()
        || (side != QLatin1String("BUY") && side != QLatin1String("SELL"))) {
        {
            QString title = QString();
            QString message = textOf("missing_account_symbol_or_side_cannot_modify_tpsl");
            co_await report(feedback, std::move(title), std::move(message));
        }
        co_return false;
    }
    if (!(resolveSpotOpenOrderRemainingQty(row) > 0)) {
        {
            QString title = QString();
            QString message = textOf("invalid_remaining_qty_cannot_modify_tpsl");
            co_await report(feedback, std::move(title), std::move(message));
        }
        co_return false;
    }
    const OrderLock lock(row);
    if (!lock.taken()) {
        QString title;
        QString message = textOf("trade_line_order_busy");
        co_await report(feedback, std::move(title), std::move(message));
        co_return false;
    }
    const std::optional<double> newTp = tpChanged ? std::optional(request.clearTp ? 0.0 : *request.tp) : std::nullopt;
    const std::optional<double> newSl = slChanged ? std::optional(request.clearSl ? 0.0 : *request.sl) : std::nullopt;
    if (board)
        board->setPendingTpSl(row, newTp, newSl);
    // Only the changed legs go out; the other stays as the exchange holds it.
    const std::optional<double> sentTp = tpChanged && !request.clearTp ? request.tp : std::nullopt;
    const std::optional<double> sentSl = slChanged && !request.clearSl ? request.sl : std::nullopt;
    const bool sentClearTp = request.clearTp && tpChanged;
    const bool sentClearSl = request.clearSl && slChanged;
    OrderResult result;
    try {
        result = co_await HomeTableEditGateway::current().modifySpotOpenOrderTpSl(accountKey, row, sentTp, sentSl,
                                                                                  sentClearTp, sentClearSl);
    } catch (...) {
        if (board)
            board->clearPendingTpSl(row, tpChanged, slChanged);
        throw;
    }
    if (feedback.isClosed && feedback.isClosed())
        co_return result.success;
    if (!result.success) {
        if (board)
            board->clearPendingTpSl(row, tpChanged, slChanged);
        playError();
        {
            QString title = textOf("modify_failed");
            QString message = messageOf(result, "modify_spot_open_order_tpsl_failed");
            co_await report(feedback, std::move(title), std::move(message));
        }
        co_return false;
    }
    playSuccess();
    co_return true;
}

} // namespace morvi::home_tables
