/*
 * Stands in for the trading operations service so that tests can check which orders a use case
 * sends and in what order. A method that acts turns its arguments into one line of text, appends
 * it to a shared list and then takes its result from a queue kept under that call's name, or
 * reports success when the queue is empty. Tests load prices, open orders and failures before
 * running a use case and read the recorded lists afterwards. A scope object puts the double into
 * the global service registry on construction and takes it out on destruction.
 */
#pragma once

#include <deque>
#include <map>

#include <QStringList>

#include "common/services/order/order_row_rules.h"
#include "common/trading/trading_order_operations.h"
#include "global/service_registry.h"

namespace morvi::test {

// Twelve significant digits keep quantities readable in expected strings: 96.0 gives "96" and
// 0.015 gives "0.015". An absent value gives "-", which keeps it apart from a real 0.
inline QString num(std::optional<double> v)
{
    return v ? QString::number(*v, 'g', 12) : QStringLiteral("-");
}

// Records every call a use case makes, in order; answers success unless a failure is queued for the call.
class RecordingTradingOperations final : public TradingOrderOperations
{
public:
    // Only actions are listed here. Reading open orders, prices or the quantity check leaves no
    // entry, so a test can demand an empty list even when the use case has consulted them.
    QStringList calls;
    // Full copies of the requests, for checks on fields the text line leaves out, such as side or
    // the extra map. Futures and spot submits share this list.
    std::vector<OrderRequest> submitted;
    std::vector<JsonObject> cancelled;
    std::vector<JsonObject> openOrders;
    // Keys must be upper case without outer spaces, because the lookup normalises the symbol
    // before searching.
    std::map<QString, double> prices;
    // Results waiting per call name, the part of the recorded line before its first colon, such as
    // "submit" or "cancel". Each matching call uses up one, oldest first, and an unused one stays
    // for later calls.
    std::map<QString, std::deque<OrderResult>> answers;
    // While set, each quantity check returns this text as its refusal. Empty means that quantities
    // are accepted.
    std::optional<QString> quantityRefusal;

    static OrderResult failure(const QString& message)
    {
        return OrderResult::fail(message, QStringLiteral("TEST"), QStringLiteral("refused"));
    }
    // Affects one call only: after the failure is used up, the next call of that name succeeds
    // again unless more is queued.
    void fail(const QString& call, const QString& message) { answers[call].push_back(failure(message)); }

    std::vector<JsonObject> futuresOpenOrders(const QString&) override { return openOrders; }
    std::optional<double> freshReferencePrice(const QString& symbol) override
    {
        const auto it = prices.find(symbol.trimmed().toUpper());
        return it == prices.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<QString> checkFuturesQuantity(const OrderRequest&) override { return quantityRefusal; }

    QCoro::Task<OrderResult> submitOrderByAccountKey(QString, OrderRequest r) override
    {
        // Falls back to the algo id in the extra map when the request has no client order id. With
        // neither, the id part is empty and the line reads like "submit::0.02:96:-".
        const QString id = r.clientOrderId.value_or(
            r.extra.contains("clientAlgoId") ? JsonRead::asStr(r.extra.at("clientAlgoId")) : QString());
        // Stored before the answer is chosen, so a refused request is listed too.
        submitted.push_back(r);
        co_return answer(QStringLiteral("submit:") + id + u':' + QString::number(r.quantity, 'g', 12) + u':'
                         + num(r.price) + u':' + num(r.triggerPrice));
    }
    QCoro::Task<OrderResult> submitOrder(OrderAccount, OrderRequest r) override
    {
        submitted.push_back(r);
        co_return answer(QStringLiteral("submitSpot:") + QString::number(r.quantity, 'g', 12) + u':' + num(r.price));
    }
    QCoro::Task<OrderResult> cancelFuturesOrderByAccountKey(QString, JsonObject row) override
    {
        cancelled.push_back(row);
        co_return answer(QStringLiteral("cancel:") + idOf(row));
    }
    QCoro::Task<OrderResult> cancelSpotOrderByAccountKey(QString, JsonObject row) override
    {
        cancelled.push_back(row);
        co_return answer(QStringLiteral("cancelSpot:") + idOf(row));
    }
    QCoro::Task<OrderResult> updateFuturesPositionTpSlByAccountKey(QString, JsonObject, QString, std::optional<double> sl,
                                                                   QString, std::optional<double> tp,
                                                                   std::optional<QString> category) override
    {
        // The result shows "-" for a side that was not passed, so a test can tell an untouched
        // side from one sent as 0.
        co_return answer(QStringLiteral("positionTpSl:sl=%1,tp=%2,cat=%3").arg(num(sl), num(tp), category.value_or("-")));
    }
    QCoro::Task<OrderResult> amendOkxFuturesAlgoOrderByAccountKey(QString, std::optional<QString> algoId,
                                                                  std::optional<QString> clientAlgoId,
                                                                  std::optional<double> sl, QString,
                                                                  std::optional<double> tp) override
    {
        co_return answer(QStringLiteral("okxAmend:%1/%2:sl=%3,tp=%4")
                             .arg(algoId.value_or("-"), clientAlgoId.value_or("-"), num(sl), num(tp)));
    }
    QCoro::Task<OrderResult> updateOkxOpenOrderTpSlByAccountKey(QString, JsonObject, std::optional<double> sl, QString,
                                                                std::optional<double> tp) override
    {
        co_return answer(QStringLiteral("okxTpSl:sl=%1,tp=%2").arg(num(sl), num(tp)));
    }
    QCoro::Task<OrderResult> updateBitgetOpenOrderTpSlByAccountKey(QString, JsonObject, QString, bool slChanged,
                                                                   bool tpChanged, double sl, double tp) override
    {
        // A star marks a side flagged as changed: "sl*=121,tp=0" means that only the SL was
        // changed. The flags need showing because both prices are plain numbers and 0 alone would
        // not tell.
        co_return answer(QStringLiteral("bitgetTpSl:sl%1=%2,tp%3=%4").arg(slChanged ? "*" : "").arg(sl).arg(tpChanged ? "*" : "").arg(tp));
    }
    QCoro::Task<OrderResult> updateSpotOpenOrderTpSlByAccountKey(QString platform, QString, JsonObject, QString,
                                                                 std::optional<double> sl,
                                                                 std::optional<double> tp) override
    {
        co_return answer(QStringLiteral("spotTpSl:%1:sl=%2,tp=%3").arg(platform.toUpper(), num(sl), num(tp)));
    }
    void registerPendingFuturesPositionTpSlProtection(const QString&, const JsonObject&, std::optional<double> sl,
                                                      std::optional<double> tp) override
    {
        // Recorded directly, without passing through the answer queue, since this method returns
        // nothing that could fail.
        calls << QStringLiteral("protect:sl=%1,tp=%2").arg(num(sl), num(tp));
    }
    void scheduleFuturesOpenOrdersRefresh(const QString&) override { calls << QStringLiteral("refresh"); }
    void scheduleSpotOrdersRefresh(const QString&) override { calls << QStringLiteral("refreshSpot"); }
    QCoro::Task<OrderResult> modifyLimitOrderPrice(QString, bool, JsonObject row, double price) override
    {
        co_return answer(QStringLiteral("modifyLimit:%1:%2").arg(idOf(row)).arg(price));
    }
    QCoro::Task<OrderResult> modifyTpSlPrice(bool, bool position, bool tp, JsonObject row, double price) override
    {
        co_return answer(QStringLiteral("modifyTpSl:%1:%2:%3:%4")
                             .arg(position ? "position" : "order", tp ? "tp" : "sl", idOf(row))
                             .arg(price));
    }
    QCoro::Task<OrderResult> clearTpSlPrice(bool, bool position, bool tp, JsonObject row) override
    {
        co_return answer(QStringLiteral("clearTpSl:%1:%2:%3").arg(position ? "position" : "order", tp ? "tp" : "sl", idOf(row)));
    }
    void showProgressMask() override { calls << QStringLiteral("mask"); }
    void hideProgressMask() override { calls << QStringLiteral("unmask"); }
    void playOpenPosition() override { calls << QStringLiteral("cue:open"); }
    void playError() override { calls << QStringLiteral("cue:error"); }

    // The calls that reach an exchange (no mask, cue or refresh).
    QStringList orderCalls() const
    {
        // The prefix tests also drop "refreshSpot" and the "protect:" lines. The order of the
        // remaining calls is kept, so tests can compare whole sequences.
        QStringList out;
        for (const QString& c : calls)
            if (c != QLatin1String("mask") && c != QLatin1String("unmask") && !c.startsWith(QLatin1String("cue:"))
                && !c.startsWith(QLatin1String("refresh")) && !c.startsWith(QLatin1String("protect")))
                out << c;
        return out;
    }

private:
    static QString idOf(const JsonObject& row)
    {
        // The first id that is not blank wins, so client ids come before exchange ids: a row with
        // clientOrderId "c901" and orderId "901" is recorded as "c901".
        for (std::string_view k : {"clientAlgoId", "clientOrderId", "algoId", "orderId"})
            if (const QString v = OrderRowRules::trimmed(row, k); !v.isEmpty())
                return v;
        return QStringLiteral("?");
    }
    OrderResult answer(const QString& call)
    {
        // Recording comes first, so a call that is answered with a failure still appears in the
        // list.
        calls << call;
        // The name must not contain a colon itself. "cancel:c901" looks up "cancel", while
        // "cancelSpot:..." has a queue of its own.
        const QString name = call.section(u':', 0, 0);
        auto it = answers.find(name);
        // A name never queued and a queue already emptied are treated alike: the call succeeds,
        // with no data in the reply.
        if (it == answers.end() || it->second.empty())
            return OrderResult::ok(QStringLiteral("TEST"), std::nullopt, QStringLiteral("ok"));
        OrderResult r = it->second.front();
        it->second.pop_front();
        return r;
    }
};

// Puts a recording double in the registry for one test.
class RecordingOperationsScope
{
public:
    // The registry takes ownership of the double and this object keeps only a reference to it.
    RecordingOperationsScope()
        : ops(ServiceRegistry::instance().put<TradingOrderOperations>(std::make_unique<RecordingTradingOperations>()))
    {
    }
    ~RecordingOperationsScope() { ServiceRegistry::instance().remove<TradingOrderOperations>({}, true); }
    // The downcast holds because the constructor itself registered an object of this exact type.
    RecordingTradingOperations& operator*() { return static_cast<RecordingTradingOperations&>(ops); }
    RecordingTradingOperations* operator->() { return &static_cast<RecordingTradingOperations&>(ops); }

private:
    TradingOrderOperations& ops;
};

} // namespace morvi::test
