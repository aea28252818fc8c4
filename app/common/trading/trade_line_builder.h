/*
 * Declares the way from a chart's query to its trade lines and back. A query is first resolved to
 * a context of account, symbol and mode; the builder turns that context and a snapshot into lines,
 * and the resolver goes the other way, from a line to the order or position row behind it. The use
 * case and the resolver read through a snapshot gateway that they hold by reference, and the use
 * case also keeps finished builds so that charts can share them.
 */
#pragma once

#include <QHash>

#include <optional>

#include <QList>
#include <QString>

#include "common/trading/trade_line_types.h"
#include "common/trading/trading_snapshot.h"

namespace morvi {

// A chart's query resolved to the account whose rows it draws.
struct TradeLineRuntimeContext
{
    TradeLineQuery query;
    QString accountKey;
    QString symbol;  // normalised
    QString mode;    // trimmed, upper-cased, "" without one
    bool isFutures() const { return query.isFutures(); }

    // Both the account key and the result are optional, so a caller has to test the result before
    // it reads a field of it.
    static std::optional<TradeLineRuntimeContext> resolve(const std::optional<QString>& accountKey,
                                                          const TradeLineQuery& query);
};

enum class TradeLineResolvedTargetKind { openOrder, position };

// What a TP or SL line stands for: an open order's legs or a position's.
class TradeLineResolvedTarget
{
public:
    // The constructor is private and there is no setter, so kind and row are fixed together by
    // these two factories.
    static TradeLineResolvedTarget openOrder(TradeLineEntity row) { return {TradeLineResolvedTargetKind::openOrder, std::move(row)}; }
    static TradeLineResolvedTarget position(TradeLineEntity row) { return {TradeLineResolvedTargetKind::position, std::move(row)}; }

    TradeLineResolvedTargetKind kind() const { return m_kind; }
    bool isPosition() const { return m_kind == TradeLineResolvedTargetKind::position; }
    // Points into this target, which has to outlive each use of the reference.
    const TradeLineEntity& row() const { return m_row; }
    QString accountKey() const { return m_row.accountKey(); }
    // Upper-cased here, so callers can compare with literals such as "OKX" without folding case
    // themselves.
    QString platform() const { return m_row.platform().toUpper(); }
    QString orderId() const { return m_row.orderId(); }
    QString clientOrderId() const { return m_row.clientOrderId(); }
    QString takeProfitPriceText() const;
    QString stopLossPriceText() const;
    QString debugType() const { return isPosition() ? QStringLiteral("position") : QStringLiteral("order"); }
    Json toMutableRow() const { return m_row.toMutableMap(); }

private:
    TradeLineResolvedTarget(TradeLineResolvedTargetKind kind, TradeLineEntity row)
        : m_kind(kind)
        , m_row(std::move(row))
    {
    }
    TradeLineResolvedTargetKind m_kind;
    TradeLineEntity m_row;
};

// Turns a snapshot into the lines of one chart.
class TradeLineBuilder final
{
public:
    TradeLineBuilder() = delete;
    static QList<qix::QixTradeLine> build(const TradeLineRuntimeContext& context, const TradingSnapshot& snapshot);
};

class BuildTradeLinesUseCase
{
public:
    // The gateway is not owned and has to outlive this object.
    explicit BuildTradeLinesUseCase(const TradingSnapshotGateway& gateway)
        : m_gateway(gateway)
    {
    }
    // Charts of the same account and symbol share one build until a row of that slice changes.
    QList<qix::QixTradeLine> execute(const TradeLineQuery& query) const;
    static bool equals(const QList<qix::QixTradeLine>& a, const QList<qix::QixTradeLine>& b);

private:
    struct Built
    {
        quint64 version = 0;
        QString stamp;
        QList<qix::QixTradeLine> lines;
    };
    const TradingSnapshotGateway& m_gateway;
    // Mutable so that the const execute() can write to it.
    mutable QHash<QString, Built> m_built;
};

// Finds the order or position behind a line again.
class TradeLineTargetResolver
{
public:
    explicit TradeLineTargetResolver(const TradingSnapshotGateway& gateway)
        : m_gateway(gateway)
    {
    }
    std::optional<TradeLineEntity> resolveOpenOrder(const qix::QixTradeLine& line, const TradeLineQuery& query) const;
    std::optional<TradeLineResolvedTarget> resolveTpSlTarget(const qix::QixTradeLine& line,
                                                             const TradeLineQuery& query) const;

    // The static forms take context and snapshot from the caller, so several lookups can run
    // against one and the same snapshot.
    static std::optional<TradeLineEntity> resolveOpenOrderWithRuntime(const qix::QixTradeLine& line,
                                                                      const TradeLineRuntimeContext& context,
                                                                      const TradingSnapshot& snapshot);
    static std::optional<TradeLineEntity> resolvePositionWithRuntime(const qix::QixTradeLine& line,
                                                                     const TradeLineRuntimeContext& context,
                                                                     const TradingSnapshot& snapshot);

private:
    const TradingSnapshotGateway& m_gateway;
};

} // namespace morvi
