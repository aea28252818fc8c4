#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include "common/trading/trade_line_types.h"

namespace morvi {

class ChartTradeLineSource;

// The lines a chart is dragging: per line index the line as the drag started and at its drag price.
class TradeLineDragOverlayStore
{
public:
    // False for a negative index, or when the line is back at its start price (the index is forgotten).
    bool remember(int index, const qix::QixTradeLine& current, const qix::QixTradeLine& start);
    void clear(int index);
    void clearAll();
    bool isEmpty() const { return m_current.isEmpty(); }
    // The lines with every dragged line put in place of the line with its key.
    QList<qix::QixTradeLine> apply(const QList<qix::QixTradeLine>& lines) const;

private:
    QMap<int, qix::QixTradeLine> m_start;
    QMap<int, qix::QixTradeLine> m_current;
    // The indices of m_current in the order they were first remembered.
    QList<int> m_order;
};

// Lines shown instead of the built ones while the exchange confirms a change, by line key.
class TradeLinePendingOverrideStore
{
public:
    static constexpr qint64 kTimeToLiveMs = 12'000;
    static constexpr qint64 kAgreementMs = 5'000;

    explicit TradeLinePendingOverrideStore(QString scope);

    const QString& scope() const { return m_scope; }
    void remember(const std::optional<qix::QixTradeLine>& previousLine, const qix::QixTradeLine& nextLine);
    void clear(const qix::QixTradeLine& line);
    void dispose();
    bool isEmpty() const { return m_entries.isEmpty(); }
    std::optional<qix::QixTradeLine> overrideFor(const QString& key) const;

    // Drops expired overrides, then puts the remembered lines into the built ones.
    QList<qix::QixTradeLine> apply(const QList<qix::QixTradeLine>& built, const TradeLineQuery& query,
                                   ChartTradeLineSource* source);

    // A spot open order's take-profit / stop-loss change shown on its lines until confirmed.
    void syncPendingSpotOpenOrderTradeLineOverrides(const QList<qix::QixTradeLine>& currentLines,
                                                    const TradeLineQuery& query, const TradeLineEntity& row,
                                                    std::optional<double> stopLoss, std::optional<double> takeProfit,
                                                    ChartTradeLineSource* source);

private:
    struct Entry
    {
        qix::QixTradeLine line;
        qint64 expiresAtMs = 0;
        std::optional<qint64> agreedAtMs;
    };

    QString m_scope;
    QList<QString> m_order;
    QHash<QString, Entry> m_entries;
};

} // namespace morvi
