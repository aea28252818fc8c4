#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "core/qix_trade_line.h"
#include "global/json.h"

namespace morvi {

// Which trade lines a chart shows: its symbol, market type text and optional contract mode.
struct TradeLineQuery
{
    QString symbol;
    QString marketType;
    std::optional<QString> mode;

    bool isFutures() const { return marketType.trimmed().toUpper() == QLatin1String("FUTURES"); }
    bool operator==(const TradeLineQuery&) const = default;
};

// The chart a trade-line action comes from; source is "home" for a board chart, "window" for a chart window.
struct TradeLineInteractionContext
{
    QString symbol;
    QString marketType;
    std::optional<QString> mode;
    QString source;

    bool isFutures() const { return query().isFutures(); }
    TradeLineQuery query() const { return {symbol, marketType, mode}; }
};

// Read-only view of the order or position row behind a line: a field is the first non-blank value of a key list.
class TradeLineEntity
{
public:
    TradeLineEntity() = default;
    explicit TradeLineEntity(Json row)
        : m_row(std::move(row))
    {
    }

    QString text(const QStringList& keys) const;
    QString accountKey() const { return text({QStringLiteral("accountKey")}); }
    // Upper-cased.
    QString platform() const { return text({QStringLiteral("platform")}).toUpper(); }
    // Normalised ("BTC-USDT" reads "BTCUSDT").
    QString symbol() const;
    // Upper-cased.
    QString side() const { return text({QStringLiteral("side")}).toUpper(); }
    // As the row holds it.
    QString positionSide() const { return text({QStringLiteral("positionSide")}); }
    // Prices as the row holds them; callers parse them.
    QString orderPriceText() const;
    QString takeProfitPriceText() const;
    QString stopLossPriceText() const;
    QString orderId() const { return text({QStringLiteral("orderId"), QStringLiteral("ordId")}); }
    QString clientOrderId() const
    {
        return text({QStringLiteral("clientOrderId"), QStringLiteral("clOrdId"), QStringLiteral("orderLinkId")});
    }
    QString algoId() const { return text({QStringLiteral("algoId")}); }
    QString clientAlgoId() const { return text({QStringLiteral("clientAlgoId"), QStringLiteral("algoClOrdId")}); }
    QString groupKey() const { return text({QStringLiteral("groupKey")}); }
    const Json& row() const { return m_row; }
    Json toMutableMap() const { return m_row; }

    // Same account and symbol, and the same group key or any one id that both rows carry.
    bool isSameOrder(const TradeLineEntity& other) const;

private:
    Json m_row;
};

// What a chart hands to the trading domain with a trade-line action; unset members do nothing.
struct TradeLineInteractionCallbacks
{
    std::function<void(const std::optional<qix::QixTradeLine>& previousLine, const qix::QixTradeLine& nextLine)>
        rememberPendingOverride;
    std::function<void(const qix::QixTradeLine& line)> clearPendingOverride;
    std::function<void()> syncLines;
    std::function<void(const QString& text)> showLoading;
    std::function<void()> hideLoading;
    std::function<QCoro::Task<void>(QString text)> showError;
    std::function<QCoro::Task<void>(QString text)> showWarning;
    std::function<void(int index)> removeLocalLine;
    std::function<void(int index)> clearDragStartLine;
    std::function<void(const TradeLineEntity& row, std::optional<double> tp, std::optional<double> sl)>
        setPendingSpotTpSl;
    std::function<void(const TradeLineEntity& row, bool clearTp, bool clearSl)> clearPendingSpotTpSl;
    std::function<void(const TradeLineEntity& row, std::optional<double> takeProfitPrice,
                       std::optional<double> stopLossPrice)>
        syncSpotOpenOrderLineOverrides;
};

class TradeLineResolvedTarget;

// Stateless helpers over trade-line lists.
class TradeLineFacade final
{
public:
    TradeLineFacade() = delete;

    // The lines of the query's account and symbol from the order service's rows.
    static QList<qix::QixTradeLine> buildLines(const TradeLineQuery& query);
    static std::optional<TradeLineEntity> resolveOpenOrder(const qix::QixTradeLine& line, const TradeLineQuery& query);
    static std::optional<TradeLineResolvedTarget> resolveTpSlTarget(const qix::QixTradeLine& line,
                                                                    const TradeLineQuery& query);

    static QString kindName(qix::QixTradeLineType kind);
    // Whether lineKey(line) is `key`.
    static bool hasLineKey(const qix::QixTradeLine& line, const QString& key);
    // Key of a line across rebuilds: kind, "|", trimmed group key or else trimmed label; empty when both are blank.
    static QString lineKey(const qix::QixTradeLine& line);
    // Trimmed group key, or kind|label|price with 8 decimals.
    static QString resolveFocusGroupKey(const qix::QixTradeLine& line);
    // Pairwise equal price, kind, label, group key, colour, stroke style, draggable and visible (opacity ignored).
    static bool equalsLines(const QList<qix::QixTradeLine>& a, const QList<qix::QixTradeLine>& b);
    // Dims the lines of other groups to 0.4 while the focus key names one of several groups.
    static QList<qix::QixTradeLine> applyFocusOpacity(const QList<qix::QixTradeLine>& lines,
                                                      const std::optional<QString>& focusKey);
};

} // namespace morvi
