#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "core/indicator_renderer.h"
#include "core/kline_entity.h"
#include "core/qix_chart_style.h"

namespace qix {

class ChartButtonWidget;
class ChartCoordinateMapper;
class QixChartController;
class LegendRowWidget;
class PaneHeaderWidget;
class PaneButtonGroup;
class PaneResizeHandle;

class ChartOverlayDialog;

// Opens the settings dialog of an indicator and returns it (null when none opened); `changed` makes the chart's
// indicator list notify.
using IndicatorSettingsOpener = std::function<ChartOverlayDialog*(QWidget* context, const IndicatorInstance& instance,
    std::function<void()> changed, QixChartStylePtr style)>;

// Legends of the main-chart overlays, pane headers with their buttons, and the pane resize handles, as children of
// the chart widget placed over its plot.
class IndicatorOverlay final : public QObject
{
    Q_OBJECT
public:
    explicit IndicatorOverlay(QWidget* chart);
    ~IndicatorOverlay() override;

    void setInputs(IndicatorController* indicators, QixChartController* controller, QixChartStylePtr style,
        std::shared_ptr<const ChartCoordinateMapper> mapper, double leftInset, double plotWidth, KLineList candles,
        double topOverlayHeight);
    // Values follow the crosshair.
    void refreshValues();
    // Pointer position over the chart (none when it left), for the pane button groups.
    void pointerMoved(std::optional<QPointF> local);
    // Unblocks the crosshair if the overlay blocked it and forgets the list.
    void release();
    // Hides the overlay and deletes it and its widgets from the event loop: one of its buttons may be the caller.
    void discard();
    // Closes the settings dialogs opened from `chart` whose indicator is no longer in `list` (all of them for a null
    // list).
    static void closeStaleSettings(QWidget* chart, const IndicatorController* list);

    // The indicator settings dialog by default; replaceable where another opener is wanted.
    static void setSettingsOpener(IndicatorSettingsOpener opener);

    int activeIndex() const;
    QList<QWidget*> legendRows() const;
    QList<QWidget*> paneHeaders() const;
    QList<QWidget*> paneButtonGroups() const;
    QList<QWidget*> resizeHandles() const;
    // The value texts a legend row or pane header shows, as laid out.
    static QStringList shownValueTexts(const QWidget* rowOrHeader);
    // Its widgets in the order they lie over the chart.
    QList<QWidget*> stackedWidgets() const;
    std::optional<QString> hoveredPane() const { return m_hoveredPane; }
    const QSet<QString>& collapsed() const { return m_collapsed; }
    QWidget* chart() const { return m_chart; }

    // Applies one drag step of handle i (between pane i-1 and i, or the main chart and pane 0).
    void dragHandle(int i, double dy);

private:
    friend class LegendRowWidget;
    friend class PaneHeaderWidget;
    friend class PaneButtonGroup;
    friend class PaneResizeHandle;

    void rebuild();
    template<typename W>
    void retire(W* w);
    void openSettings(const QString& id);
    std::optional<IndicatorInstance> instance(const QString& id) const;
    void setCrosshairBlocked(bool blocked);
    QString displayName(const IndicatorInstance& i) const;
    QList<IndicatorBadgeValue> badges(const IndicatorInstance& i, bool pane) const;

    QPointer<QWidget> m_chart;
    QPointer<IndicatorController> m_indicators;
    QPointer<QixChartController> m_controller;
    QixChartStylePtr m_style;
    std::shared_ptr<const ChartCoordinateMapper> m_mapper;
    double m_leftInset = 0;
    double m_plotWidth = 0;
    KLineList m_candles;
    double m_topOverlay = 0;

    std::optional<QString> m_hoveredRow;
    std::optional<QString> m_hoveredPane;
    std::optional<QString> m_hoveredHeader;
    QSet<QString> m_collapsed;
    int m_blocks = 0;

    QHash<QString, LegendRowWidget*> m_rows;
    QHash<QString, PaneHeaderWidget*> m_headers;
    QHash<QString, PaneButtonGroup*> m_groups;
    QList<PaneResizeHandle*> m_handles;
    QList<QPointer<QWidget>> m_retired;
    QList<QRectF> m_paneAreas;
    QStringList m_paneIds;
};

} // namespace qix
