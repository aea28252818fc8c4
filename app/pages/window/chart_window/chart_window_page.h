#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "core/indicator_renderer.h"
#include "common/widgets/loading_indicators.h"
#include "core/qix_trade_line.h"
#include "widget/qix_chart_widget.h"
#include "windowing/models/app_window_entry.h"

class QLabel;
class QStackedLayout;

namespace morvi {

class ChartWindowController;
class ContextMenuHost;

// What opens a chart window.
struct ChartWindowOpenArgs
{
    std::optional<QList<qix::IndicatorRendererPtr>> initialIndicators;
    QString interval;
    std::optional<QString> mode;
    QString parentWindowId;
    QString prefix;
    QString suffix;
    QString symbol;
    QString type;
};

// The view of a standalone chart window: title bar, tool bar, divider and the chart area,
// bound to the window's controller through its registry tag.
class ChartWindowPage final : public QWidget
{
    Q_OBJECT
public:
    ChartWindowPage(QString title, QString controllerTag, std::function<void()> onClose, QWidget* parent = nullptr);
    ~ChartWindowPage() override;

    // Opens the chart in a window of its own, or focuses the window that already shows it.
    // Throws std::logic_error without a window manager, std::invalid_argument for missing fields.
    static QCoro::Task<void> openWindow(ChartWindowOpenArgs args);
    // The parent is the window around `context`, else the main window.
    static QCoro::Task<void> openWindowFromContext(QWidget* context, ChartWindowOpenArgs args);
    // The first pending or attached chart window showing this chart, oldest first.
    static std::optional<AppWindowEntry> findOpenChartWindow(const std::vector<AppWindowEntry>& entries,
                                                             const QString& interval,
                                                             const std::optional<QString>& mode, const QString& prefix,
                                                             const QString& suffix, const QString& symbol,
                                                             const QString& type);
    static QString buildWindowTitle(const QString& interval, const QString& prefix, const QString& suffix);
    // "symbol|prefix|suffix|type|mode|interval": the identity of one chart.
    static QString descriptorKey(const QString& interval, const std::optional<QString>& mode, const QString& prefix,
                                 const QString& suffix, const QString& symbol, const QString& type);

    ChartWindowController* controller() const;
    qix::QixChartWidget* chartWidget() const { return m_chart; }
    ContextMenuHost* contextMenuHost() const { return m_menuHost; }
    ChartHistoryLoadingBadge* historyBadge() const { return m_historyBadge; }
    QWidget* titleBar() const { return m_titleBar; }
    QWidget* toolsBar() const { return m_toolsBar; }
    // Which of the three contents shows: "chart", "loading" or "empty".
    QString contentState() const;

    void showChartContextMenu(QPoint globalPosition);
    bool isIntervalOpen(const QString& interval) const;
    void openIntervalInNewWindow(const QString& interval);
    void changeIntervalFromPage(const QString& interval);
    void saveImage();
    void openIndicators();
    void openCreateOrder(double price);
    void openDepth();
    void handlePriceAction(const qix::QixCrosshairActionDetails& details);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildBody();
    QWidget* buildToolsBar();
    void rebuildChartContent();
    void scheduleChartRebuild();
    void syncHistoryBadge(bool loadingMore);
    void syncCurrentWindowInterval();
    QString windowId() const;

    QString m_title;
    QString m_tag;
    std::function<void()> m_onClose;
    QWidget* m_titleBar = nullptr;
    QWidget* m_toolsBar = nullptr;
    ContextMenuHost* m_menuHost = nullptr;
    QWidget* m_area = nullptr;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_loadingName = nullptr;
    QWidget* m_empty = nullptr;
    QPointer<qix::QixChartWidget> m_chart;
    QPointer<QWidget> m_mountOverlay;
    QPointer<ChartHistoryLoadingBadge> m_historyBadge;
    bool m_rebuildScheduled = false;
};

// The scene of a chart window, built from its entry; holds the window's controller while it lives.
class ChartWindowStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit ChartWindowStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    ~ChartWindowStandalonePage() override;

    bool hasValidArgs() const;
    ChartWindowPage* page() const { return m_page; }
    const QString& controllerTag() const { return m_tag; }
    // How many scene pages hold the controller of a tag.
    static int controllerRefCount(const QString& tag);

private:
    void ensureControllerReady();

    QString m_windowId;
    QString m_symbol;
    QString m_prefix;
    QString m_suffix;
    QString m_type;
    QString m_interval;
    std::optional<QString> m_mode;
    std::optional<QList<qix::IndicatorRendererPtr>> m_initialIndicators;
    QString m_title;
    QString m_tag;
    bool m_holdsController = false;
    ChartWindowPage* m_page = nullptr;
};

// Chart window controllers as targets of the chart keyboard commands.
void installChartWindowCommandTargets();

} // namespace morvi

Q_DECLARE_METATYPE(QList<qix::IndicatorRendererPtr>)
