/*
 * Changes the take-profit and stop-loss of an open futures position. The typed texts become an
 * intent, the use case checks it and keeps only legs that differ from the row, and a sender passes
 * these to the order service. New values are shown as pending before the send and withdrawn if it
 * fails. Binance legs are handled one after the other as separate orders, while other platforms
 * get both in a single call.
 */
#include "common/services/home_data_list/position_tp_sl_modify.h"

#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

double numOf(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v ? R::toDouble(*v) : 0;
}

// The raw key goes along with its translated text, so the result also carries a form that does not
// depend on the language.
OrderResult refused(const char* key, const QString& platform)
{
    return OrderResult::fail(lookUpText(QString::fromLatin1(key)), platform, QString::fromLatin1(key));
}

// One Binance close-position leg: its conditional order placed, then the old one cancelled.
QCoro::Task<OrderResult> setBinanceLeg(OrderService& orders, JsonObject row, bool takeProfit, double price)
{
    const QString accountKey = R::trimmed(row, "accountKey");
    const QString platform = R::trimmed(row, "platform");
    // Closing a position trades against it, so a long is closed by a sell. Any side other than
    // SELL, even an empty one, counts as long.
    const bool longSide = R::upperTrimmed(row, "side") != QLatin1String("SELL");
    OrderRequest request;
    request.platform = platform;
    request.symbol = R::trimmed(row, "symbol").toUpper();
    request.marketType = OrderMarketType::futures;
    request.side = longSide ? OrderSide::sell : OrderSide::buy;
    request.type = OrderTypeKind::marketStopLoss;
    request.quantity = std::abs(numOf(row, "qty"));
    request.triggerPrice = price;
    request.extra["algoOrderType"] = takeProfit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    request.extra["closePosition"] = true;
    // Sent only when the row names a real side such as LONG or SHORT; BOTH, Binance's one-way mode
    // value, is left out.
    const QString positionSide = R::upperTrimmed(row, "positionSide");
    if (!positionSide.isEmpty() && positionSide != QLatin1String("BOTH"))
        request.extra["positionSide"] = toStd(positionSide);
    // A failed placement returns before the old leg is touched, so the earlier protection stays in
    // force.
    const OrderResult placed = co_await orders.submitOrderByAccountKey(accountKey, request);
    if (!placed.success)
        co_return placed;
    const QString algoId = R::trimmed(row, takeProfit ? "tpAlgoId" : "slAlgoId");
    const QString clientAlgoId = R::trimmed(row, takeProfit ? "tpClientAlgoId" : "slClientAlgoId");
    // Either id is enough to find the old leg. With neither there is nothing to replace, and
    // placing the new leg was the whole job.
    if (!algoId.isEmpty() || !clientAlgoId.isEmpty()) {
        OrderRow old{{"platform", toStd(platform)}, {"symbol", toStd(request.symbol)}, {"algoId", toStd(algoId)},
                     {"clientAlgoId", toStd(clientAlgoId)}, {"isAlgo", true}, {"disableGroupedCancel", true}};
        const OrderResult cancelled = co_await orders.cancelFuturesOrderByAccountKey(accountKey, std::move(old));
        // A failed cancel is only logged; the returned result is that of the new leg, which is
        // already placed.
        if (!cancelled.success)
            qDebug().noquote() << "[PositionTpSl][old-leg-cancel-failed] accountKey=" + accountKey + " algoId=" + algoId
                    + " message=" + cancelled.message.value_or(QString());
    }
    co_return placed;
}

QCoro::Task<OrderResult> clearBinanceLeg(OrderService& orders, JsonObject row, bool takeProfit)
{
    const QString accountKey = R::trimmed(row, "accountKey");
    const QString platform = R::trimmed(row, "platform");
    const QString algoId = R::trimmed(row, takeProfit ? "tpAlgoId" : "slAlgoId");
    const QString clientAlgoId = R::trimmed(row, takeProfit ? "tpClientAlgoId" : "slClientAlgoId");
    // Without an id the leg cannot be addressed, so the request is refused before anything is
    // sent.
    if (algoId.isEmpty() && clientAlgoId.isEmpty())
        co_return refused("not_found_modifiable_tp_sl_order", platform);
    OrderRow leg{{"platform", toStd(platform)}, {"symbol", toStd(R::trimmed(row, "symbol").toUpper())},
                 {"algoId", toStd(algoId)}, {"clientAlgoId", toStd(clientAlgoId)}, {"isAlgo", true},
                 {"disableGroupedCancel", true}};
    co_return co_await orders.cancelFuturesOrderByAccountKey(accountKey, std::move(leg));
}

} // namespace

// A text that parses to 0 but is not blank, such as "0", neither sets nor clears its leg. With a
// row tp of 65000, a blank text sets clearTp; with a row tp of 0 it changes nothing.
FuturesPositionTpSlModifyIntent FuturesPositionTpSlModifyIntent::fromPositionInput(
    const std::function<double(const QString&)>& parse, const JsonObject& row, const QString& tpText,
    const QString& slText)
{
    FuturesPositionTpSlModifyIntent i;
    i.row = row;
    const double tp = parse(tpText);
    const double sl = parse(slText);
    if (tp > 0)
        i.tp = tp;
    if (sl > 0)
        i.sl = sl;
    i.clearTp = tpText.trimmed().isEmpty() && numOf(row, "tp") > 0;
    i.clearSl = slText.trimmed().isEmpty() && numOf(row, "sl") > 0;
    return i;
}

QCoro::Task<OrderResult> OrderServicePositionTpSlSender::send(JsonObject row, std::optional<double> tp,
                                                              std::optional<double> sl, bool clearTp, bool clearSl)
{
    auto* orders = tryFind<OrderService>();
    const QString platform = R::trimmed(row, "platform");
    if (!orders)
        co_return refused("please_retry_later", platform);
    if (R::platformOf(row) == QLatin1String("BINANCE")) {
        OrderResult last = OrderResult::ok(platform, std::nullopt, std::nullopt);
        // Take-profit goes first and the first failure ends the loop, so a failed stop-loss does
        // not undo a take-profit already changed. A clear flag wins over a price for the same leg,
        // and if neither leg has work the initial ok is returned.
        for (const bool takeProfit : {true, false}) {
            const bool clear = takeProfit ? clearTp : clearSl;
            const std::optional<double> price = takeProfit ? tp : sl;
            if (clear)
                last = co_await clearBinanceLeg(*orders, row, takeProfit);
            else if (price)
                last = co_await setBinanceLeg(*orders, row, takeProfit, *price);
            else
                continue;
            if (!last.success)
                co_return last;
        }
        co_return last;
    }
    // A cleared leg is sent as 0, which the exchanges read as "remove".
    const std::optional<double> sentTp = clearTp ? std::optional<double>(0) : tp;
    const std::optional<double> sentSl = clearSl ? std::optional<double>(0) : sl;
    // Mind the argument order: the stop-loss comes before the symbol and the take-profit after it,
    // and both have the same type, so the compiler would not catch a swap.
    co_return co_await orders->updateFuturesPositionTpSlByAccountKey(
        R::trimmed(row, "accountKey"), row, R::trimmed(row, "positionSide"), sentSl, R::trimmed(row, "symbol"), sentTp);
}

// A null sender selects the order service one, so m_sender is never null after construction.
FuturesPositionTpSlModifyUseCase::FuturesPositionTpSlModifyUseCase(std::shared_ptr<PositionTpSlSender> sender)
    : m_sender(sender ? std::move(sender) : std::make_shared<OrderServicePositionTpSlSender>())
{
}

QCoro::Task<bool> FuturesPositionTpSlModifyUseCase::execute(FuturesPositionTpSlModifyIntent intent,
                                                            PositionTpSlCallbacks callbacks) const
{
    // Refers into the by-value intent, which lives in the coroutine frame and so stays valid
    // across each co_await.
    const JsonObject& row = intent.row;
    // This lambda is itself a coroutine that reads its capture through the closure. It is awaited
    // within this function, so the closure outlives each call.
    const auto present = [&callbacks](const char* key) -> QCoro::Task<void> {
        if (callbacks.showError)
            co_await callbacks.showError(lookUpText(QString::fromLatin1(key)));
    };
    // The quantity may be negative, so its size is tested; a NaN fails the test too.
    if (R::trimmed(row, "accountKey").isEmpty() || R::trimmed(row, "symbol").isEmpty()
        || !(std::abs(numOf(row, "qty")) > 0)) {
        co_await present("missing_account_symbol_quantity_cannot_set_tp_sl");
        co_return false;
    }
    if (!intent.tp && !intent.sl && !intent.clearTp && !intent.clearSl) {
        co_await present("please_enter_tp_or_sl");
        co_return false;
    }
    // Compares with a tolerance of 1e-8, so a price that was merely parsed again is not a change.
    // With a row tp of 65000, entering 65000 leaves the leg out and 65000.5 sends it.
    const bool tpChanged = intent.clearTp || (intent.tp && std::abs(*intent.tp - numOf(row, "tp")) > 1e-8);
    const bool slChanged = intent.clearSl || (intent.sl && std::abs(*intent.sl - numOf(row, "sl")) > 1e-8);
    if (!tpChanged && !slChanged) {
        static const QStringList known{QStringLiteral("BINANCE"), QStringLiteral("BITGET"), QStringLiteral("BYBIT"),
                                       QStringLiteral("HTX"), QStringLiteral("OKX")};
        if (known.contains(R::platformOf(row)))
            co_return true;
    }
    // Pending values write a cleared leg as 0, while the sender gets no price and a clear flag.
    // Moving tp from 65000 to 66000 and clearing sl gives pending 66000 and 0, then a send of
    // 66000, no sl price and clearSl true.
    const std::optional<double> newTp = tpChanged ? std::optional<double>(intent.clearTp ? 0 : *intent.tp) : std::nullopt;
    const std::optional<double> newSl = slChanged ? std::optional<double>(intent.clearSl ? 0 : *intent.sl) : std::nullopt;
    if (callbacks.setPending && (newTp || newSl))
        callbacks.setPending(row, newTp, newSl);
    const std::optional<double> sendTp = tpChanged && !intent.clearTp ? intent.tp : std::nullopt;
    const std::optional<double> sendSl = slChanged && !intent.clearSl ? intent.sl : std::nullopt;
    const bool clearTp = tpChanged && intent.clearTp;
    const bool clearSl = slChanged && intent.clearSl;
    OrderResult result;
    // A standard exception becomes a failed result, so it takes the same path as a refusal and the
    // pending values are withdrawn. The error is shown after the handler because co_await is not
    // allowed inside a catch block.
    try {
        result = co_await m_sender->send(row, sendTp, sendSl, clearTp, clearSl);
    } catch (const std::exception& e) {
        result = OrderResult::fail(QString::fromUtf8(e.what()), R::trimmed(row, "platform"), std::nullopt);
    }
    if (!result.success) {
        // Only the legs marked pending by this call are withdrawn; the other leg's pending value
        // is left alone.
        if (callbacks.clearPending)
            callbacks.clearPending(row, tpChanged, slChanged);
        if (auto* audio = tryFind<AudioService>())
            audio->playError();
        const QString message = result.message.value_or(QString()).trimmed();
        if (callbacks.showError)
            co_await callbacks.showError(message.isEmpty() ? lookUpText(QStringLiteral("please_retry_later")) : message);
        co_return false;
    }
    // Pending values are not cleared on success, so the new prices stay on display after this
    // returns.
    if (auto* audio = tryFind<AudioService>())
        audio->playOpenPosition();
    co_return true;
}

} // namespace morvi
