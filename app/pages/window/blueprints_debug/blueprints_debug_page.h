#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "common/i18n/translation.h"
#include "pages/window/blueprints_debug/blueprints_debug_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

class QStackedWidget;
class QVBoxLayout;

namespace qix {
class QixChartWidget;
}

namespace morvi {

class ButtonWidget;
class DebugPanelData;
class BluePrintsDebugTimelineRuler;
class WindowChartStyleBar;

// The ruler under the debug chart: the cursor's place in the replay, seeks by tap and drag, ten time labels.
class BluePrintsDebugTimelineRuler final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 52;
    explicit BluePrintsDebugTimelineRuler(BluePrintsDebugController* controller, QWidget* parent = nullptr);

    double trackLeft() const;
    double trackWidth() const;
    double positionOfRatio(double ratio) const;
    double ratioOfX(double x) const;
    // The x of bar offset i on the track (what a tap there seeks to).
    double positionOfIndex(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int barCount() const;
    void seekByLocalX(double x);
    struct Label
    {
        QRectF rect;
        int index = 0;
    };
    QList<Label> layoutLabels() const;

    QPointer<BluePrintsDebugController> m_controller;
    bool m_pressedOnTrack = false;
};

// The debug replay window's body: window bar, toolbar, parameters column, chart with ruler, tabs.
class BluePrintsDebugPage final : public QWidget
{
    Q_OBJECT
public:
    BluePrintsDebugPage(BluePrintsDebugController* controller, std::function<void()> onClose, QWidget* parent = nullptr);
    ~BluePrintsDebugPage() override;

    BluePrintsDebugController* controller() const { return m_controller; }
    WindowChartStyleBar* windowBar() const { return m_bar; }
    QWidget* toolbar() const { return m_toolbar; }
    QWidget* parametersPanel() const { return m_parameters; }
    BluePrintsDebugTimelineRuler* ruler() const { return m_ruler; }
    QWidget* tabBar() const { return m_tabBar; }
    QWidget* tabContent() const { return m_tabHost; }
    qix::QixChartWidget* chart() const { return m_chart; }
    // Shown width of the parameters column for a workspace width.
    static double shownPanelWidth(double stored, double workspaceWidth);
    // The drag of the divider: the width stored after it, or nothing when it leaves the width unchanged.
    static std::optional<double> resizedPanelWidth(double stored, double delta, double workspaceWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildToolbar();
    void rebuildParameters();
    void rebuildChartArea();
    void rebuildTabBar();
    void rebuildTabContent();
    void rebuildTabData();
    void placeWorkspace();

    QPointer<BluePrintsDebugController> m_controller;
    std::function<void()> m_onClose;
    WindowChartStyleBar* m_bar = nullptr;
    QWidget* m_toolbar = nullptr;
    QWidget* m_workspace = nullptr;
    QWidget* m_parameters = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_handle = nullptr;
    QWidget* m_content = nullptr;
    QStackedWidget* m_chartStack = nullptr;
    QWidget* m_chartLoading = nullptr;
    QWidget* m_chartEmpty = nullptr;
    qix::QixChartWidget* m_chart = nullptr;
    BluePrintsDebugTimelineRuler* m_ruler = nullptr;
    QWidget* m_tabBar = nullptr;
    QWidget* m_tabHost = nullptr;
    QVBoxLayout* m_tabHostLayout = nullptr;
    QWidget* m_tabPanel = nullptr;
    DebugPanelData* m_tabData = nullptr;
    QWidget* m_searchField = nullptr;
    QLabel* m_nodeCount = nullptr;
    bool m_tabDataQueued = false;
    bool m_logsChanged = false;
    // What the toolbar's buttons were built for; the figures are updated in place while it holds.
    struct ToolbarShape
    {
        int chartStyle = -1;
        bool running = false, playing = false, canStart = false, canStop = false;
        std::optional<AppLocale> locale;
        bool operator==(const ToolbarShape&) const = default;
    };
    std::optional<ToolbarShape> m_toolbarShape;
    QPointer<QLabel> m_metricStatus;
    QPointer<QLabel> m_metricBar;
    QPointer<QLabel> m_metricTime;
};

// The scene of a "debug" window: its arguments, the controller bound under the window's tag, the page.
class BluePrintsDebugStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit BluePrintsDebugStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    ~BluePrintsDebugStandalonePage() override;

    static BluePrintsDebugStandalonePage* fromEntry(const AppWindowEntry& entry)
    {
        return new BluePrintsDebugStandalonePage(entry);
    }
    static QString controllerTag(const QString& windowId) { return QStringLiteral("blueprints_debug_") + windowId; }
    // Reads a window entry's arguments as the page keeps them.
    static BluePrintsDebugSeeds seedsFromArguments(const QVariantMap& arguments, bool* autoStart = nullptr);
    static AppWindowOpenRequest buildOpenRequest(const BlueprintQuickLaunchArgs& args);
    // Closes every debug window, then opens one for the launch that starts its replay at once.
    static QCoro::Task<void> openWindow(BlueprintQuickLaunchArgs args);

    const BluePrintsDebugSeeds& seeds() const { return m_seeds; }
    bool autoStart() const { return m_autoStart; }
    BluePrintsDebugPage* page() const { return m_page; }
    BluePrintsDebugController* controller() const { return m_controller; }

private:
    BluePrintsDebugSeeds m_seeds;
    bool m_autoStart = false;
    QString m_tag;
    QPointer<BluePrintsDebugController> m_controller;
    BluePrintsDebugPage* m_page = nullptr;
};

// The opener the editor's debug launches go through; registered at start-up.
class BluePrintsDebugWindowOpener final : public BlueprintDebugWindowOpener
{
public:
    QCoro::Task<void> openDebugWindow(BlueprintQuickLaunchArgs args) override;
};

} // namespace morvi
