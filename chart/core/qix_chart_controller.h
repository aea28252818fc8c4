/*
 * Declares the state of one chart's viewport and the operations that change it. Positions are in
 * bars and sizes in pixels, and the candle width converts between them. Listeners can watch
 * changed() or one of three revision objects, which separate view changes, crosshair moves and
 * changes of the crosshair's bar. Callers normally report the viewport width and bar count first,
 * then place the view, then pan, zoom or follow new data.
 */
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointF>

#include "core/qix_revision.h"
#include "core/qix_trade_line.h"

namespace qix {

class BaseTool;

// The viewport of one chart: scroll, zoom, price-axis scale, crosshair, active tool and data refresh throttle.
// It owns no candles; callers pass the number of bars to each operation that needs it.
class QixChartController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QixChartController)

public:
    explicit QixChartController(QObject* parent = nullptr);
    ~QixChartController() override;

    double scrollOffset() const { return m_scrollOffset; }
    double candleWidth() const { return m_candleWidth; }
    double priceAxisScale() const { return m_priceAxisScale; }
    std::optional<int> crosshairIndex() const { return m_crosshairIndex; }
    std::optional<QPointF> crosshairPosition() const { return m_crosshairPosition; }
    const std::optional<QixCrosshairActionDetails>& contextMenuDetails() const { return m_contextMenuDetails; }
    std::optional<QPointF> contextMenuPosition() const { return m_contextMenuPosition; }
    bool crosshairBlocked() const { return m_crosshairBlocked; }
    // The three revision objects are created in the constructor and never replaced, so a listener
    // can connect once.
    QixRevision* viewRevision() const { return m_viewRevision; }
    QixRevision* crosshairRevision() const { return m_crosshairRevision; }
    QixRevision* crosshairIndexRevision() const { return m_crosshairIndexRevision; }
    std::optional<double> viewportWidth() const { return m_viewportWidth; }
    int dataLength() const { return m_dataLength; }
    bool viewportPlaced() const { return m_viewportPlaced; }
    std::chrono::microseconds dataRefreshMinInterval() const { return m_dataRefreshMinInterval; }
    qint64 lastDataRefreshMicros() const { return m_lastDataRefreshMicros; }
    bool isDisposed() const { return m_disposed; }
    std::shared_ptr<BaseTool> tool() const { return m_tool; }

    // The lower limit is above zero, which keeps the divisions by candle width in pan and zoom
    // valid.
    static constexpr double minCandleWidth = 2;
    static constexpr double maxCandleWidth = 50;
    static constexpr double minPriceAxisScale = 0.2;
    static constexpr double maxPriceAxisScale = 8;

    void updateViewport(int dataLength, double width);
    void setInitialDataLength(int length);
    void followLatest(int length);
    // Meant to be asked before new bars are followed: true when the view is at the end, or when
    // there is no width or data to judge by.
    bool isNearEnd(int length) const;
    void resetToEnd(double visibleRatio = 0.8);
    void setInitialScrollOffset(double offset);
    void handleLoadedMore(int count);
    void updatePan(int dataLength, double dx);
    void updateScale(int dataLength, double newCandleWidth, double focalX);
    void setScale(int dataLength, double newCandleWidth, double focalX);
    void zoomBy(int dataLength, double factor, double focalX);
    void zoomIn(double factor = 1.1);
    void zoomOut(double factor = 1 / 1.1);
    void setPriceAxisScale(double scale);
    void resetPriceAxisScale();
    void showCrosshair(QPointF position, int index, int dataLength);
    void hideCrosshair();
    void setCrosshairBlocked(bool blocked);
    // Only stores the pair for the getters; no signal or revision follows.
    void setContextMenuActionDetails(std::optional<QixCrosshairActionDetails> details, std::optional<QPointF> position);
    void setTool(std::shared_ptr<BaseTool> tool);
    // Throttled request to repaint with new data; a dropped request is followed by one trailing refresh.
    void requestDataRefresh(bool force = false);
    // A negative interval is stored as 0, which turns throttling off.
    void setDataRefreshMinInterval(std::chrono::microseconds interval);
    void dispose();

    // Scroll offset that places the viewport on the latest bars (also the chart component's auto-fit).
    double latestBarsOffset(int length, double ratio = 0.8) const;

signals:
    // notifyListeners
    void changed();

private:
    void notifyListeners();
    void bumpView();
    void applyScale(int dataLength, double newCandleWidth, double focalX);
    void reanchorCrosshair();
    // A width of zero counts as unknown, so it has the same effect as never having reported one.
    bool widthKnown() const { return m_viewportWidth && *m_viewportWidth > 0; }
    void acceptRefresh(qint64 nowMicros);
    void scheduleTrailingRefresh(qint64 nowMicros);

    // Bar index at the left edge, with fractions: at 100.5 the edge cuts bar 100 in half. It is
    // never negative.
    double m_scrollOffset = 0;
    double m_candleWidth = 8;
    double m_priceAxisScale = 1;
    // Index and position are separate because the crosshair can be shown where there is no bar;
    // hideCrosshair() clears both.
    std::optional<int> m_crosshairIndex;
    std::optional<QPointF> m_crosshairPosition;
    std::optional<QixCrosshairActionDetails> m_contextMenuDetails;
    std::optional<QPointF> m_contextMenuPosition;
    bool m_crosshairBlocked = false;
    QixRevision* m_viewRevision;
    QixRevision* m_crosshairRevision;
    QixRevision* m_crosshairIndexRevision;
    std::optional<double> m_viewportWidth;
    int m_dataLength = 0;
    // Becomes true once an operation has set the offset deliberately or with a known width.
    bool m_viewportPlaced = false;
    std::chrono::microseconds m_dataRefreshMinInterval{0};
    // Starting at 0 lets the first throttled request through, since the epoch clock is far beyond
    // any ordinary interval.
    qint64 m_lastDataRefreshMicros = 0;
    bool m_disposed = false;
    std::shared_ptr<BaseTool> m_tool;
    bool m_trailingPending = false;
    // Counts accepted refreshes; a trailing timer remembers the value it started with and gives up
    // if it has moved on.
    quint64 m_refreshGeneration = 0;
};

} // namespace qix
