#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/binance/binance_order_precision.h"
#include "common/services/binance/binance_service.h"
#include "common/services/order/order_ws_adapter_base.h"

namespace morvi {

// What the Binance futures and spot order adapters share: the trading-socket reply hooks, one
// signed socket call with a repeat after a timestamp rejection, the signed REST order write and the
// look-up of an order by its client id after a write whose outcome is unknown.
class BinanceOrderAdapterBase : public OrderWsAdapterBase
{
public:
    QString platform() const override { return QStringLiteral("Binance"); }
    std::optional<QString> extractResponseId(const Json& message) const override;
    bool isSuccess(const Json& reply) const override;
    QString extractMessage(const std::optional<Json>& reply) const override;
    // Every write carries recvWindow: past it the exchange refuses the write.
    std::optional<qint64> writeExpiryMs(const OrderRequest&) const override
    {
        return QString::fromLatin1(binance::kRecvWindow).toLongLong();
    }

    // The texts of a trading socket that is not configured and of the 8 s reply waits, in the current language.
    static QString wsUrlMissingText(const QString& market);
    static QString replyTimeoutText();
    static QString modifyTimeoutText();
    static QString cancelTimeoutText();
    // A write refused before any byte of it left.
    static OrderResult refused(const QString& message, const QString& requestId);
    // The first finite number among an order's extra fields.
    static std::optional<double> extraNumber(const JsonObject& extra, std::initializer_list<std::string_view> keys);

    // "unknown method", "unsupported", ... in a lower-cased text.
    static bool isWsMethodUnsupported(const QString& lowerText);
    // A fresh client id the exchange accepts ([A-Za-z0-9_-], 24 characters).
    static QString generateClientOrderId();
    // The sorted "k=v&..." text the trading socket signs (values are checked texts).
    static QString sortedQuery(const QMap<QString, QString>& params);

    // Outcome of one signed socket call.
    struct WsCall
    {
        OrderResult result;
        OrderDelivery delivery = OrderDelivery::notSent;
        bool timedOut = false;
        bool transportFailed = false;  // no connection or no message stream
    };
    // params without apiKey, timestamp, recvWindow and signature; they are added here.
    QCoro::Task<WsCall> signedWsCall(OrderAccount account, QString connectionKey, QString url, QString method,
                                     QMap<QString, QString> params, QString baseKey, QString requestId,
                                     QString timeoutText, QString logTag, bool repeatOnTimestamp = true);

    // An order placed over the trading socket ("order.place"); refused with nothing sent when no socket
    // is configured. A success without an order of the exchange leaves the outcome unknown.
    QCoro::Task<OrderResult> placeBySocket(OrderAccount account, OrderMarketType marketType, QString connectionKey,
                                           QMap<QString, QString> params, QString baseKey, QString requestId,
                                           QString logTag);

    // A signed REST order write (POST/DELETE through the Binance service). An answer with an order of
    // the exchange is success; an empty 2xx or one without an order id is not.
    struct RestWrite
    {
        bool answered = false;  // the exchange answered (accepted or refused)
        bool unknown = false;   // no verdict: the order may or may not exist
        int status = 0;
        binance::bj::object body;
        QString error;
        QString plainError;  // an HTTP error whose body is no map: its text
    };
    static QCoro::Task<RestWrite> restWrite(bool post, OrderAccount account, QString baseKey, QString path,
                                            binance::SignedParams params);
    static QString restErrorText(const binance::bj::object& body, int status);
    // The text of a failed write: an error body that is no map as it stands, else restErrorText.
    static QString restFailureText(const RestWrite& w);
    static bool bodyHasOrderId(const binance::bj::object& body);

    // Binance's answers that say nothing about the order: no status (no answer), a 5xx, -1007
    // ("Send status unknown; execution status unknown") and -1006.
    static bool isUnknownAnswer(int httpStatus, const QString& code);
    static bool isUnknownReply(const Json& reply);

    // GET of an order: found, notFound (the exchange does not know it) or failed. By client id, or
    // by order id when one is given; algo orders by their algo ids.
    static QCoro::Task<OrderLookupResult> lookupByClientId(OrderAccount account, QString baseKey, QString path,
                                                           QString symbol, QString clientOrderId);
    static QCoro::Task<OrderLookupResult> queryOrderState(OrderAccount account, QString baseKey, QString path,
                                                          QString symbol, QString orderId, QString clientOrderId,
                                                          bool algo);

    // A cancel whose outcome is unknown, or refused as an unknown order, is settled by the order's
    // state: cancelled or filled as such; still live after an unknown cancel, cancelAgain (when
    // given) is sent once and judged the same way. Never a third cancel.
    QCoro::Task<JsonObject> settleCancelByState(OrderAccount account, QString baseKey, QString queryPath,
                                                QString symbol, QString orderId, QString clientOrderId, bool algo,
                                                JsonObject first, std::function<QCoro::Task<JsonObject>()> cancelAgain);
    // Whether a cancel answer says nothing about the order (no answer, 5xx, -1007, no verdict).
    static bool isCancelOutcomeUnknown(const JsonObject& cancelMap);
    static bool isUnknownOrderRefusal(const JsonObject& cancelMap);
};

} // namespace morvi
