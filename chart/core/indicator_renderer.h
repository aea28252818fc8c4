#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include "core/qix_bounds.h"

class QPainter;

namespace qix {

// Renderer kinds the chart engine tells apart.
enum class IndicatorRendererType {
    generic,
    volume,
    volumeProfile,
    marketProfile,
    ma,
    ema,
    wma,
    boll,
    donchian,
    vwap,
    sar,
    superTrend,
    marketStructure,
    rsi,
    obv,
    mfi,
    macd,
    kdj,
    cci,
    atr
};

// The kind's name as an instance name: "MA", "Boll", "DonChian", ...
QString indicatorKindName(IndicatorRendererType type);

// One entry of a legend row or pane header; no colour means the legend's default colour.
struct IndicatorBadgeValue
{
    QString text;
    std::optional<QColor> color;
    bool operator==(const IndicatorBadgeValue&) const = default;
};

struct IndicatorCrosshairValue
{
    QString text;
};

// Hash of the count and the last and first candles' timestamp, open, high, low and close; 0 for no candles.
quint64 indicatorDataSignature(const KLineList& candles);
// The same, then the last candle's volume.
quint64 indicatorVolumeSignature(const KLineList& candles);

// Base of every indicator renderer. A renderer computes from the whole candle series handed to it and draws the
// visible part; caching renderers recompute only when the data signature, the length or a parameter changed.
class IndicatorRenderer
{
public:
    explicit IndicatorRenderer(bool isMainChart = false, std::optional<QString> name = std::nullopt,
        std::optional<QString> fullName = std::nullopt);
    virtual ~IndicatorRenderer() = default;
    IndicatorRenderer(const IndicatorRenderer&) = delete;
    IndicatorRenderer& operator=(const IndicatorRenderer&) = delete;

    virtual IndicatorRendererType type() const { return IndicatorRendererType::generic; }
    // True for indicators drawn over the candles.
    virtual bool isMainChart() const { return m_isMainChart; }
    // Requested pane height: 0 for overlays, 80 for panes.
    virtual double paneHeight() const { return m_paneHeight; }
    const std::optional<QString>& name() const { return m_name; }
    const std::optional<QString>& fullName() const { return m_fullName; }

    // Stores the whole series and brings the cache up to date.
    virtual void updateData(const KLineList& candles) { Q_UNUSED(candles); }
    // Makes the next cache check recompute.
    virtual void markDirty() {}
    // Value range of the pane for the visible candles.
    virtual std::optional<QixBounds> computeBounds(KLineSpan visible)
    {
        Q_UNUSED(visible);
        return std::nullopt;
    }
    // Value range over the cached series at absolute indices [start, start + count).
    virtual std::optional<QixBounds> boundsForRange(int start, int count)
    {
        Q_UNUSED(start);
        Q_UNUSED(count);
        return std::nullopt;
    }
    // Paints the visible candles [start, start + visible.size()). Bar i's centre x is
    // rect.left + (i - scrollOffset) * candleWidth + candleWidth / 2; value v maps to rect.top + (max - v) * h / span.
    virtual void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) = 0;
    // Legend row badges (main-chart overlays) and pane header badges (panes); decimals is the chart's price precision.
    virtual QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals);
    virtual QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals);
    // The value at pixel height y of the pane's inner area.
    virtual std::optional<IndicatorCrosshairValue> crosshairValue(int decimals, const QixBounds& bounds,
        const QRectF& rect, double y);

    // The value at height y of rect with `decimals` fraction digits; none for a rect without height.
    static std::optional<IndicatorCrosshairValue> valueAtHeight(int decimals, const QixBounds& bounds,
        const QRectF& rect, double y);
    // Badge colour: the line colour at alpha 1.0 when visible, 0.45 when hidden.
    static QColor badgeColor(QColor line, bool visible);
    // "LABEL value" or "LABEL --".
    static QString badgeText(const QString& label, std::optional<double> value, int decimals);

protected:
    bool m_isMainChart;
    double m_paneHeight;
    std::optional<QString> m_name;
    std::optional<QString> m_fullName;
};

using IndicatorRendererPtr = std::shared_ptr<IndicatorRenderer>;

// One indicator on a chart: the renderer plus what belongs to its place on this chart.
struct IndicatorInstance
{
    QString id;
    QString name;
    std::optional<QString> badge;
    IndicatorRendererPtr renderer;
    bool mainChart = false;
    bool visible = true;
    bool maximized = false;
    double paneHeight = 80;

    bool isMainChart() const { return mainChart; }
    bool isVolume() const { return renderer && renderer->type() == IndicatorRendererType::volume; }
    // Name: the given one, else the renderer's name, else its kind's name. Id: name, "_" and a unique
    // microsecond timestamp.
    static IndicatorInstance fromRenderer(IndicatorRendererPtr renderer, std::optional<QString> name = std::nullopt,
        std::optional<QString> badge = std::nullopt);
};

// The ordered indicator instances of one chart. Main-chart and pane instances share the list; pane order is
// top-to-bottom. Every change emits changed() synchronously.
class IndicatorController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IndicatorController)

public:
    explicit IndicatorController(QList<IndicatorInstance> instances = {}, QObject* parent = nullptr);
    static std::unique_ptr<IndicatorController> fromRenderers(const QList<IndicatorRendererPtr>& renderers);

    QList<IndicatorInstance> items() const { return m_items; }
    QList<IndicatorInstance> mainIndicators() const;
    QList<IndicatorInstance> paneIndicators() const;
    // The listed instance with this id, if any.
    std::optional<IndicatorInstance> find(const QString& id) const;

    // Each operation takes an instance by reference: the listed instance with the same id and the given one both
    // change. An instance not in the list only changes itself.
    void toggleVisible(IndicatorInstance& instance);
    void toggleMaximized(IndicatorInstance& instance);
    void moveUp(const IndicatorInstance& instance);
    void remove(const IndicatorInstance& instance);
    void adjustPaneHeight(IndicatorInstance& instance, double change);

    // Stops notifying; used when the chart replaces or drops the controller.
    void dispose() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

    // Pane heights: every pane stays within min..max; a drag of a pane boundary stops at the lower
    // kMaxDraggedPaneHeight.
    static constexpr double kMinPaneHeight = 30;
    static constexpr double kMaxPaneHeight = 600;
    static constexpr double kMaxDraggedPaneHeight = 400;

signals:
    void changed();

private:
    int indexOf(const QString& id) const;
    void notify();

    QList<IndicatorInstance> m_items;
    bool m_disposed = false;
};

} // namespace qix
