#pragma once

#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

#include "global/json.h"

namespace morvi {

// A failing step of a table use case; the message is a user text.
class TradingUseCaseError : public std::runtime_error
{
public:
    explicit TradingUseCaseError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The rules for a futures position's take-profit and stop-loss orders: telling them apart, tying them to
// their position, finding, cancelling and amending them. Failures raise TradingUseCaseError.
class FuturesTradeProtectionSupport final
{
public:
    FuturesTradeProtectionSupport() = delete;

    // Applied to the rows of every exchange despite the names.
    static bool isBinanceTpAlgoOrder(const JsonObject& row);
    static bool isBinanceSlAlgoOrder(const JsonObject& row);
    // "BUY", "SELL" or the upper-cased side: a hedge-mode order keys to its position's direction.
    static QString resolvePositionKeySide(const QString& positionSide, const QString& side);
    static QString resolveAlgoOrderIdentity(const JsonObject& row);
    static QString resolveBinanceTpSlGroupId(const QString& slClientAlgoId, const QString& tpClientAlgoId);
    static bool isBinanceTargetOrderStillOpen(const QString& accountKey, const QString& sideKey, const QString& symbol,
                                              const JsonObject& cancelTarget);

    static QCoro::Task<void> cancelBinancePositionTpSlOrders(QString accountKey, bool cancelSl, bool cancelTp,
                                                             QString positionSide, QString side, QString slAlgoId,
                                                             QString slClientAlgoId, bool strict, QString symbol,
                                                             QString tpAlgoId, QString tpClientAlgoId);
    static QCoro::Task<void> cancelPositionTpSlOrdersGeneric(QString accountKey, bool cancelSl, bool cancelTp,
                                                             QString platform, QString positionSide, QString side,
                                                             QString symbol, bool strict = false);
    // True when an order was amended, false when there was nothing to amend.
    static QCoro::Task<bool> amendOkxPositionTpSlOrderIfPossible(QString accountKey, QString algoId,
                                                                 QString clientAlgoId, bool takeProfit,
                                                                 QString positionSide, QString side, double price,
                                                                 QString symbol);
};

} // namespace morvi
