/*
 * Holds the floating chart panels and the state that must outlast a single event. Panels,
 * animations and cached places are keyed by chart id, which ties the maps and sets together.
 * Pointer work arrives as start, update and end calls for a drag or a resize, with the start
 * values kept in members for the calls that follow. Arranging, minimising and restoring run over
 * time, so the charts they concern are tracked in id sets.
 */
#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "common/trading/chart_window_model.h"
#include "common/widgets/context_menu_host.h"
#include "pages/home/chart_board/chart_board_geometry.h"
#include "pages/home/home_controller.h"

class QVariantAnimation;

namespace morvi {

class ChartPanel;
class HomeController;

// The home charts as free-floating panels: dragging by the header, resizing by the edges,
// arrangement, maximise, minimise into the navigation bar, restore and auto-fit.
class ChartWindowBoard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartWindowBoard)
public:
    static constexpr int kArrangeMs = 280;
    static constexpr int kDockMs = 320;
    static constexpr double kAutoFitRatio = 0.8;

    explicit ChartWindowBoard(HomeController* controller, QWidget* parent = nullptr);
    ~ChartWindowBoard() override;

    HomeController* controller() const { return m_controller; }
    // Null for an id without a panel, as QHash::value() returns a default value for an absent key.
    ChartPanel* panelFor(const QString& id) const { return m_panels.value(id); }
    QList<ChartPanel*> panelsInPaintOrder() const;
    // The host through which panel menus open (the chart area wraps the board in it).
    ContextMenuHost* contextMenuHost() const { return m_menuHost; }
    // Stores a guarded pointer and takes no ownership; contextMenuHost() gives null before this
    // call and once the host is destroyed.
    void setContextMenuHost(ContextMenuHost* host) { m_menuHost = host; }
    // Finds the rectangle of a chart's navigation tab, in global coordinates (set by the chart area).
    std::function<std::optional<QRect>(const QString& chartId)> navItemRect;

    // State, for the panels and tests.
    std::optional<QSizeF> boardSize() const { return m_boardSize; }
    std::optional<QSizeF> stableBoardSize() const { return m_stableBoardSize; }
    bool autoArrangeEnabled() const { return m_autoArrangeEnabled; }
    std::optional<QString> activeWindowId() const { return m_activeWindowId; }
    std::optional<QString> draggingWindowId() const { return m_draggingWindowId; }
    std::optional<QString> resizingWindowId() const { return m_resizingWindowId; }
    std::optional<chart_board::ResizeHandle> activeResizeHandle() const { return m_activeResizeHandle; }
    std::optional<chart_board::ResizeHandle> hoverResizeHandle() const { return m_hoverResizeHandle; }
    Qt::CursorShape panelCursor() const { return m_panelCursor; }
    // This getter and the three below return references to the live sets, so a loop whose body can
    // start or end an animation needs its own copy to iterate.
    const QSet<QString>& arrangingIds() const { return m_arrangingIds; }
    const QSet<QString>& minimizingIds() const { return m_minimizingIds; }
    const QSet<QString>& restoringIds() const { return m_restoringIds; }
    const QSet<QString>& restoreDockedIds() const { return m_restoreDockedIds; }
    bool hasRestoreCache(const QString& id) const
    {
        // One cached value is enough for true: a chart with a stored size and no stored offset
        // counts, so callers cannot take both to be there.
        return m_restoreOffsetCache.contains(id) || m_restoreSizeCache.contains(id);
    }
    int autoFitRuns() const { return m_autoFitRuns; }

    // Charts drawn, in list order (minimised ones only while they animate into the dock).
    std::vector<ChartWindowModelPtr> filterVisibleWindows() const;
    // Takes the list by value and returns a list, so the caller's own keeps its order; being
    // static, it gets the active id as an argument.
    static std::vector<ChartWindowModelPtr> reorderWindows(std::vector<ChartWindowModelPtr> list,
                                                           const std::optional<QString>& activeId);

    // Layout pass for a requested size (runs on resize).
    void layoutPass(QSizeF requested);
    void applyArrangeByMode(QSizeF board, bool animated = false);

    // Panel gestures (global pointer positions).
    void startDrag(const ChartWindowModelPtr& model, QPointF globalPos);
    // Global positions stay comparable from one event to the next, whereas a position local to the
    // panel would shift as the panel moves under the pointer.
    void updateDrag(const ChartWindowModelPtr& model, QPointF globalPos);
    void endDrag(const ChartWindowModelPtr& model);
    void startResize(const ChartWindowModelPtr& model, QPointF globalPos, chart_board::ResizeHandle handle);
    void updateResize(const ChartWindowModelPtr& model, QPointF globalPos);
    void endResize(const ChartWindowModelPtr& model);
    void hoverPanel(const ChartWindowModelPtr& model, QPointF local);
    void leavePanel(const ChartWindowModelPtr& model);
    void activate(const ChartWindowModelPtr& model);

    QRectF resolveDockRect(const QString& id, QSizeF board) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the tool bar's tool on the chart's controller unless it is there already.
    void handOverTool(const ChartWindowModelPtr& model, const QString& toolId);
    // isVisible() needs the board's ancestors to be shown too, so a board on a hidden page counts
    // as not shown.
    bool isShownNow() const { return isVisible(); }
    void afterFrame(std::function<void()> fn);
    // Ends a restore: the panel shows at its own place and takes the pointer again.
    void finishRestore(const QString& id);
    void oneShot(int ms, std::function<void()> fn);
    void syncPanels();
    void placePanel(const QString& id);
    void placeAll();
    void restack();
    void setActiveWindowId(const std::optional<QString>& id);
    void maybeAutoArrange(QSizeF size);
    void scaleWindowsToBoard(QSizeF oldSize, QSizeF newSize);
    void startArrangeTransitionForVisibleWindows();
    void syncMaximizeState();
    void maximizeActive(QSizeF board);
    void restoreAllMaximizedLocal();
    void restoreModelFromCache(const ChartWindowModelPtr& model, const QString& id);
    void startMinimizeAnimation(const QString& id);
    void startRestoreAnimation(const QString& id);
    void restoreMaximizedThenArrange(QSizeF board);
    // The pending set comes in by reference, so one routine can work on different sets and change
    // them in place.
    void scheduleAutoFit(QSet<QString>& pending, const ChartWindowModelPtr& model);
    void scheduleArrangeAutoFitForVisibleWindows(bool delayed);
    ChartWindowModelPtr modelFor(const QString& id) const;
    void animatePanel(ChartPanel* panel, const QRect& target, int ms, bool easeOut);

    QPointer<HomeController> m_controller;
    // Plain pointers: unlike those in m_motion, an entry does not turn null when its panel is
    // destroyed, so a panel has to leave this map together with its deletion.
    QHash<QString, ChartPanel*> m_panels;
    // Guarded, so an animation that has been deleted reads as null here even while its key is
    // still in the map.
    QHash<QString, QPointer<QVariantAnimation>> m_motion;
    QPointer<ContextMenuHost> m_menuHost;

    std::optional<QSizeF> m_boardSize;
    std::optional<QSizeF> m_stableBoardSize;
    std::optional<QSizeF> m_lastArrangedBoardSize;
    bool m_autoArrangeEnabled = true;
    std::optional<QString> m_activeWindowId;
    // Optional because (0, 0) is a valid pointer position and could not double as the mark for no
    // recorded start.
    std::optional<QPointF> m_dragStartPointer;
    std::optional<QPointF> m_dragStartOffset;
    std::optional<QString> m_draggingWindowId;
    std::optional<QPointF> m_resizeStartPointer;
    std::optional<QSizeF> m_resizeStartSize;
    std::optional<QPointF> m_resizeStartOffset;
    std::optional<QString> m_resizingWindowId;
    std::optional<chart_board::ResizeHandle> m_activeResizeHandle;
    std::optional<chart_board::ResizeHandle> m_hoverResizeHandle;
    Qt::CursorShape m_panelCursor = Qt::ArrowCursor;
    int m_arrangeTransitionSerial = 0;
    QSet<QString> m_arrangingIds;
    QSet<QString> m_minimizingIds;
    QSet<QString> m_restoringIds;
    QSet<QString> m_restoreDockedIds;
    QHash<QString, QPointF> m_restoreOffsetCache;
    QHash<QString, QSizeF> m_restoreSizeCache;
    QSet<QString> m_pendingRestoreAutoFitIds;
    QSet<QString> m_pendingMaximizedAutoFitIds;
    QSet<QString> m_pendingBoardResizeAutoFitIds;
    int m_autoFitRuns = 0;
    // Dropping a connection handle does not disconnect it; to end the link, the handle has to go
    // through QObject::disconnect() first.
    QList<QMetaObject::Connection> m_watchers;
};

} // namespace morvi
