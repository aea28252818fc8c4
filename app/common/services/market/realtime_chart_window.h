#pragma once

#include <QList>
#include <QString>

#include "core/kline_entity.h"

namespace morvi {

// What the market data hub reads and writes of a chart window besides its presentation: the chart
// window model implements it next to ChartWindowPresentationModel.
class RealtimeChartWindow
{
public:
    virtual ~RealtimeChartWindow() = default;

    virtual QString interval() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isHistoryLoaded() const = 0;
    // Ascending by open time.
    virtual QList<qix::KLineEntity>& candles() = 0;
    virtual void notifyCandlesChanged() = 0;
    // Held back while the history loads; a later candle of the same open time replaces the earlier.
    virtual void putPendingRealtimeKline(const qix::KLineEntity& candle) = 0;
    // Oldest open time first; empties the pending candles.
    virtual QList<qix::KLineEntity> takePendingRealtimeKlines() = 0;
    virtual bool isLoading() const = 0;
    virtual void setLoading(bool loading) = 0;
    virtual double lastPrice() const = 0;
    virtual void setLastPrice(double price) = 0;

    // The window's chart controller.
    virtual void setDataRefreshMinInterval(qint64 ms) = 0;
    virtual void requestDataRefresh(bool force) = 0;
    virtual bool isNearEnd(int candleCount) const = 0;
    virtual void setInitialDataLength(int candleCount) = 0;
};

} // namespace morvi
