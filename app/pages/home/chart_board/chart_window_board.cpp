/*
 * Keeps one child panel for each chart window model of the home controller and turns the model's
 * position, size, minimised and maximised state into panel geometry, stacking and animation.
 * Control runs in a loop: controller signals and mouse gestures change the models, the models'
 * notifiers call placePanel(), and that hides the panel, animates it or sets it in place. Sets of
 * window ids (arranging, minimising, restoring, docked) tell placePanel() which transition a
 * window is in, so an id has to enter its set before the panel is placed, and the panel has to be
 * placed again once the id leaves. Resize and show events go through layoutPass(), which records
 * the board size that arranging, scaling and maximising depend on. Work that must see settled
 * models is put off to a later turn of the event loop.
 */
#include "pages/home/chart_board/chart_window_board.h"

#include <cmath>

#include <QDebug>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/widgets/context_menu_host.h"
#include "global/clock.h"
#include "common/components/chart_tool_bar_options.h"
#include "common/components/chart_tools_bar.h"
#include "pages/home/chart_board/chart_panel.h"
#include "pages/home/chart_board/chart_widget.h"
#include "pages/home/home_controller.h"

namespace morvi {

using namespace chart_board;

namespace {

// Position and size are rounded apart, so a panel's width does not change with where it lies. x
// 10.4 with width 100.4 gives 10 and 100; rounding the two edges instead would give 10 and 111, a
// width of 101.
QRect toRect(QPointF pos, QSizeF size)
{
    return QRect(qRound(pos.x()), qRound(pos.y()), qRound(size.width()), qRound(size.height()));
}

// A picture of a panel that shrinks into (or grows out of) its navigation tab.
class DockGhost final : public QWidget
{
public:
    // The parent is the widget the ghost flies over. It owns the ghost, so a window closed in
    // mid-flight takes the ghost with it.
    DockGhost(QPixmap pixmap, QWidget* parent)
        : QWidget(parent)
        , m_pixmap(std::move(pixmap))
    {
        setObjectName(QStringLiteral("chart_board_dock_ghost"));
        // The ghost lies above everything else in the window while it flies; clicks go through it
        // to the widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setOpacity(double o)
    {
        m_opacity = o;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is stretched to the widget's present size, so an animation has to change no
        // more than geometry and opacity.
        p.drawPixmap(rect(), m_pixmap);
    }

private:
    QPixmap m_pixmap;
    double m_opacity = 1;
};

} // namespace

ChartWindowBoard::ChartWindowBoard(HomeController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("chart_window_board"));
    // Qt does not clear the background of such a widget, so paintEvent() has to fill every exposed
    // part itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // Without a controller nothing is watched and no panel is made, hence the tests of
    // m_controller in the methods below.
    if (!controller)
        return;
    // An empty key stands for no active window and is held as an empty optional, here and in the
    // watcher of the key.
    if (!controller->activeChartWindowKey.value().isEmpty())
        m_activeWindowId = controller->activeChartWindowKey.value();

    // The request id carries no data: its change is the request. It is ignored until a layout pass
    // has recorded a board size.
    m_watchers << connect(controller->arrangeRequestId.notifier(), &RxNotifier::changed, this, [this] {
        if (m_boardSize)
            restoreMaximizedThenArrange(*m_boardSize);
    });
    m_watchers << connect(controller->activeChartWindowKey.notifier(), &RxNotifier::changed, this, [this] {
        const QString key = m_controller->activeChartWindowKey.value();
        setActiveWindowId(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
        // When the active chart changes on a maximised board, the old one goes back to its cached
        // place and the new one fills the board.
        if (m_controller->isChartMaximized.value())
            syncMaximizeState();
    });
    m_watchers << connect(controller->minimizeRequestId.notifier(), &RxNotifier::changed, this, [this] {
        const QString id = m_controller->minimizedChartWindowKey.value();
        // The id has to be in m_minimizingIds before placeAll() runs, or the window would drop out
        // of the paint order at once. On a board that is not shown no ghost is made and placeAll()
        // settles the panels directly.
        if (!id.isEmpty() && isShownNow())
            startMinimizeAnimation(id);
        placeAll();
    });
    m_watchers << connect(controller->restoreRequestId.notifier(), &RxNotifier::changed, this, [this] {
        const QString id = m_controller->restoredChartWindowKey.value();
        // Started before placeAll(), which then finds the id docked and keeps the panel hidden
        // while the ghost flies.
        if (!id.isEmpty() && isShownNow())
            startRestoreAnimation(id);
        placeAll();
    });
    m_watchers << connect(controller->isChartMaximized.notifier(), &RxNotifier::changed, this,
                          [this] { syncMaximizeState(); });
    m_watchers << connect(controller->chartWindows.notifier(), &RxNotifier::changed, this, [this] { syncPanels(); });
    // The notifier reports later changes; charts the controller holds already get their panels
    // here.
    syncPanels();
}

ChartWindowBoard::~ChartWindowBoard()
{
    // Cut first, so that no controller change can call into a board that is being taken down.
    for (const auto& c : std::as_const(m_watchers))
        disconnect(c);
    // The panels go while this is still a board: their event filters reach back to it while they close.
    const QList<ChartPanel*> panels = m_panels.values();
    // The map is emptied before the panels are deleted: a lookup by id made while they close finds
    // nothing, not a pointer to a panel half destroyed.
    m_panels.clear();
    qDeleteAll(panels);
}

// Puts fn off until control is back in the event loop, so that it sees the result of all model
// changes made in the present call. If the board is gone or not shown by then, fn is dropped, not
// kept for later.
void ChartWindowBoard::afterFrame(std::function<void()> fn)
{
    QPointer<ChartWindowBoard> self = this;
    Clock::singleShot(0, this, [self, fn = std::move(fn)] {
        if (self && self->isShownNow())
            fn();
    });
}

// As afterFrame(), but after ms milliseconds. Whether the board is shown is tested when the time
// is up, not when the call is made.
void ChartWindowBoard::oneShot(int ms, std::function<void()> fn)
{
    QPointer<ChartWindowBoard> self = this;
    Clock::singleShot(ms, this, [self, fn = std::move(fn)] {
        if (self && self->isShownNow())
            fn();
    });
}

// Gives a null pointer for an id the controller no longer holds. Callers that run from a timer or
// a signal have to test for it.
ChartWindowModelPtr ChartWindowBoard::modelFor(const QString& id) const
{
    if (!m_controller)
        return {};
    for (const auto& m : m_controller->chartWindows)
        if (m && m->id() == id)
            return m;
    return {};
}

// A window being minimised still counts as visible while its id is in m_minimizingIds, although
// its model says minimised already. The order is the controller's, and null entries are dropped,
// so callers can read the result without a test.
std::vector<ChartWindowModelPtr> ChartWindowBoard::filterVisibleWindows() const
{
    std::vector<ChartWindowModelPtr> out;
    if (!m_controller)
        return out;
    for (const auto& m : m_controller->chartWindows)
        if (m && (!m->isMinimizedRx().value() || m_minimizingIds.contains(m->id())))
            out.push_back(m);
    return out;
}

// Moves the active window to the end, which is the top, and keeps the order of the others: A, B, C
// with A active becomes B, C, A. The list is a copy, so the controller's own order stays. Its
// entries must not be null.
std::vector<ChartWindowModelPtr> ChartWindowBoard::reorderWindows(std::vector<ChartWindowModelPtr> list,
                                                                  const std::optional<QString>& activeId)
{
    if (!activeId || list.empty() || list.back()->id() == *activeId)
        return list;
    auto it = std::find_if(list.begin(), list.end(), [&](const ChartWindowModelPtr& m) { return m->id() == *activeId; });
    if (it == list.end())
        return list;
    ChartWindowModelPtr active = *it;
    list.erase(it);
    list.push_back(active);
    return list;
}

// Bottom panel first, active panel last. A model that has no panel yet is skipped.
QList<ChartPanel*> ChartWindowBoard::panelsInPaintOrder() const
{
    QList<ChartPanel*> out;
    for (const auto& m : reorderWindows(filterVisibleWindows(), m_activeWindowId))
        if (ChartPanel* p = m_panels.value(m->id()))
            out.append(p);
    return out;
}

// Brings the panels in line with the controller's list in two passes: the first makes or replaces
// panels and notes each id it meets, the second drops the panels whose id was not met.
void ChartWindowBoard::syncPanels()
{
    if (!m_controller)
        return;
    QSet<QString> ids;
    for (const auto& m : m_controller->chartWindows) {
        if (!m)
            continue;
        ids.insert(m->id());
        if (ChartPanel* existing = m_panels.value(m->id())) {
            if (existing->model() == m)
                continue;
            // An interval change puts a new model under the same id: the old panel's chart
            // controllers are disposed with the old model, so the panel is made anew.
            existing->hide();
            // Deletion waits for the event loop, since this call may have started in code of the
            // panel itself. Hiding it and taking it out of the map make room for the new panel at
            // once.
            existing->deleteLater();
            m_panels.remove(m->id());
        }
        auto* panel = new ChartPanel(this, m, this);
        // Installed before the first placePanel(), so that the first move and show already repaint
        // the shadow on the board.
        panel->installEventFilter(this);
        m_panels.insert(m->id(), panel);
        const QString id = m->id();
        // The panel is the context of these connections: once it is deleted, a model that was
        // replaced no longer places anything. The lambda holds the id and not the model, so
        // placePanel() looks up the current one.
        for (RxNotifier* n : {m->position().notifier(), m->size().notifier(), m->isMinimizedRx().notifier(),
                              m->isMaximized().notifier()})
            connect(n, &RxNotifier::changed, panel, [this, id] { placePanel(id); });
        panel->setActive(m_activeWindowId == id);
        placePanel(id);
    }
    // Panels, caches and animation state of charts that left the board.
    for (auto it = m_panels.begin(); it != m_panels.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // A copy, because erase() below destroys the key while the clean-up still needs it.
        const QString id = it.key();
        it.value()->hide();
        it.value()->deleteLater();
        it = m_panels.erase(it);
        m_restoreOffsetCache.remove(id);
        m_restoreSizeCache.remove(id);
        // An id left in one of these sets would make a chart opened later under the same id start
        // out as arranging, docked or waiting for a fit.
        for (QSet<QString>* set : {&m_arrangingIds, &m_minimizingIds, &m_restoringIds, &m_restoreDockedIds,
                                   &m_pendingRestoreAutoFitIds, &m_pendingMaximizedAutoFitIds,
                                   &m_pendingBoardResizeAutoFitIds})
            set->remove(id);
        // A gesture on a chart that has gone is ended here, as its panel can no longer report the
        // end of it.
        if (m_draggingWindowId == id) {
            m_draggingWindowId.reset();
            m_dragStartPointer.reset();
            m_dragStartOffset.reset();
        }
        if (m_resizingWindowId == id) {
            m_resizingWindowId.reset();
            m_activeResizeHandle.reset();
            m_hoverResizeHandle.reset();
            m_panelCursor = Qt::ArrowCursor;
        }
        if (auto motion = m_motion.take(id))
            motion->stop();
    }
    // A maximised board with no chart left stays maximised: the next chart opened fills it. One whose
    // active key still names a chart that left once the controller has picked the next active chart
    // has nothing to fill the board with: then the flag is cleared.
    if (m_controller->isChartMaximized.value()) {
        if (!filterVisibleWindows().empty()) {
            syncMaximizeState();
            QPointer<ChartWindowBoard> self = this;
            // The list can change before the controller has picked the next active chart, so the
            // check waits one turn and then tests everything again.
            Clock::singleShot(0, this, [self] {
                if (!self || !self->m_controller || !self->m_controller->isChartMaximized.value()
                    || self->filterVisibleWindows().empty())
                    return;
                // One maximised model is enough: the board is filled and the flag is right.
                for (const auto& m : self->m_controller->chartWindows)
                    if (m && m->isMaximized().value())
                        return;
                if (!self->modelFor(self->m_controller->activeChartWindowKey.value()))
                    self->m_controller->restoreAllMaximized();
            });
        }
    }
    // The call during construction comes before any layout pass; arranging then waits for the
    // first one.
    if (m_boardSize && m_autoArrangeEnabled)
        maybeAutoArrange(*m_boardSize);
    // A new child widget lies on top of its siblings, so the active panel has to be raised again.
    restack();
    update();
}

// Starts from where the panel is now, not from where an earlier animation was heading. Setting a
// model's position and then its size calls this twice in a row: the first animation is stopped at
// once and the second runs to the final rectangle.
void ChartWindowBoard::animatePanel(ChartPanel* panel, const QRect& target, int ms, bool easeOut)
{
    const QString id = panel->model()->id();
    // Taken out of the map before it is stopped, since stopping deletes it.
    if (auto old = m_motion.take(id))
        old->stop();
    if (panel->geometry() == target)
        return;
    // A child of the panel, so it cannot outlive the panel it moves.
    auto* anim = new QVariantAnimation(panel);
    anim->setStartValue(panel->geometry());
    anim->setEndValue(target);
    anim->setDuration(ms);
    anim->setEasingCurve(easeOut ? QEasingCurve::OutCubic : QEasingCurve::InOutCubic);
    connect(anim, &QVariantAnimation::valueChanged, panel, [panel](const QVariant& v) { panel->setGeometry(v.toRect()); });
    m_motion.insert(id, anim);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// Brings one panel in line with its model and the id sets. Minimised or docked hides it, arranging
// or restoring animates it, and otherwise it is set in place at once. It can be called at any time
// and as often as needed, as it works from present state alone.
void ChartWindowBoard::placePanel(const QString& id)
{
    ChartPanel* panel = m_panels.value(id);
    ChartWindowModelPtr m = modelFor(id);
    if (!panel || !m)
        return;
    // Docked means that a ghost stands in for the panel, which stays hidden even if the model is
    // not minimised.
    const bool docked = m_minimizingIds.contains(id) || m_restoreDockedIds.contains(id);
    const bool visible = !m->isMinimizedRx().value() && !docked;
    const bool arranging = m_arrangingIds.contains(id);
    const bool restoring = m_restoringIds.contains(id);
    panel->setInputEnabled(!arranging && !restoring && !docked);
    const QRect target = toRect(m->position().value(), m->size().value());
    if (!visible) {
        panel->hide();
        return;
    }
    if (arranging || restoring) {
        panel->show();
        // If an id is in both sets, arranging decides the duration and the easing.
        animatePanel(panel, target, arranging ? kArrangeMs : kDockMs, arranging);
        return;
    }
    // The next step of an animation still running would overwrite the geometry set below.
    if (auto motion = m_motion.take(id))
        motion->stop();
    panel->setGeometry(target);
    panel->show();
}

// Needed after a change of the id sets, which no model notifier reports.
void ChartWindowBoard::placeAll()
{
    if (!m_controller)
        return;
    for (const auto& m : m_controller->chartWindows)
        if (m)
            placePanel(m->id());
    restack();
}

void ChartWindowBoard::restack()
{
    // Each raise puts a panel above those before it, so the last in paint order, the active one,
    // ends on top.
    for (ChartPanel* p : panelsInPaintOrder())
        p->raise();
}

// An empty id clears the active mark on every panel. The raise is skipped when the id stays the
// same.
void ChartWindowBoard::setActiveWindowId(const std::optional<QString>& id)
{
    const bool sameId = m_activeWindowId == id;
    m_activeWindowId = id;
    for (auto it = m_panels.cbegin(); it != m_panels.cend(); ++it)
        it.value()->setActive(id && *id == it.key());
    if (!sameId && id)
        if (ChartPanel* p = m_panels.value(*id))
            p->raise();
}

void ChartWindowBoard::activate(const ChartWindowModelPtr& model)
{
    if (!model)
        return;
    // The tool bar's tool belongs to the chart it acted on (the active one, or the last when none is): a chart
    // clicked into takes it over, before it sees the press, so that the press draws on the chart clicked.
    const ChartWindowModelPtr previous = m_controller ? ChartWidget::resolveActiveWindow(*m_controller) : nullptr;
    const QString toolId = previous ? previous->activeToolId().value() : QString();
    // A chart that has a tool of its own keeps it. The tool moves over when the clicked chart has
    // none, and it is switched off on the previous chart first.
    if (previous && previous != model && !toolId.isEmpty() && model->activeToolId().value().isEmpty()) {
        if (const auto from = ChartToolsBar::resolveHomeContext(previous.get(), {}))
            ChartToolsBarRules::switchToolOff(*from);
        handOverTool(model, toolId);
    }
    setActiveWindowId(model->id());
    // A changed key comes back through the watcher into setActiveWindowId(), which then finds the
    // same id and raises nothing again.
    if (m_controller)
        m_controller->setActiveChartWindowKey(model->id());
    // A tool chosen while the chart had no controller yet is set on it now: the bar shows what the chart does.
    handOverTool(model, model->activeToolId().value());
}

void ChartWindowBoard::handOverTool(const ChartWindowModelPtr& model, const QString& toolId)
{
    qix::QixChartController* chart = model->chartController();
    // The id in the model is not enough to tell that the tool is on: it can be set while the chart
    // has no tool object. Both have to agree before the call is skipped, and this makes repeated
    // clicks cost nothing.
    if (toolId.isEmpty() || !chart || (chart->tool() && model->activeToolId().value() == toolId))
        return;
    if (const auto to = ChartToolsBar::resolveHomeContext(model.get(), {}))
        ChartToolsBarRules::switchToolOn(*to, ChartToolsBarRules::buildDrawingToolMetas(), toolId, std::nullopt);
}

void ChartWindowBoard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A size that came while the board was hidden had its deferred arranging dropped, so the pass
    // is made again when the board is shown.
    layoutPass(QSizeF(size()));
}

void ChartWindowBoard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPass(QSizeF(event->size()));
}

// Settles which size the board counts as having. With a stable size of 1200 by 800 a transient
// size is replaced by 1200 by 800, so the windows are not scaled down and up again. Any other size
// becomes the new stable one.
void ChartWindowBoard::layoutPass(QSizeF requested)
{
    std::optional<QSizeF> reference = m_stableBoardSize ? m_stableBoardSize : m_boardSize;
    QSizeF effective = requested;
    if (isTransientBoardSize(requested, reference)) {
        if (m_stableBoardSize)
            effective = *m_stableBoardSize;
        else if (m_boardSize)
            effective = *m_boardSize;
    } else {
        m_stableBoardSize = requested;
    }
    const std::optional<QSizeF> previous = m_boardSize;
    m_boardSize = effective;
    // The first pass has no earlier size to scale from.
    if (previous && *previous != effective) {
        const QSizeF from = *previous;
        // The old size is captured by value, as m_boardSize holds the new one already. The mode is
        // read when the call runs: a maximised chart is fitted to the board, windows placed by
        // hand are scaled, and auto-arranged ones are left to maybeAutoArrange().
        afterFrame([this, from, effective] {
            if (m_controller && m_controller->isChartMaximized.value())
                syncMaximizeState();
            else if (!m_autoArrangeEnabled)
                scaleWindowsToBoard(from, effective);
        });
    }
    maybeAutoArrange(effective);
}

void ChartWindowBoard::maybeAutoArrange(QSizeF size)
{
    if (!m_autoArrangeEnabled || !m_controller || m_controller->isChartMaximized.value() || size.width() <= 0
        || size.height() <= 0 || m_controller->chartWindows.isEmpty())
        return;
    // Tested here to save a needless timer and again when the timer fires, because two passes in
    // one turn can both get this far.
    if (!needsAutoArrange(size, m_lastArrangedBoardSize))
        return;
    afterFrame([this, size] {
        // Another pass may have arranged for this size already.
        if (m_lastArrangedBoardSize && !needsAutoArrange(size, m_lastArrangedBoardSize))
            return;
        applyArrangeByMode(size);
        // This arrangement is not animated, so the panels have their final size and the charts can
        // be fitted without the arrange delay.
        scheduleArrangeAutoFitForVisibleWindows(false);
        m_lastArrangedBoardSize = size;
    });
}

void ChartWindowBoard::scaleWindowsToBoard(QSizeF oldSize, QSizeF newSize)
{
    // With a side of zero or less there is no ratio to scale by.
    if (oldSize.width() <= 0 || oldSize.height() <= 0 || newSize.width() <= 0 || newSize.height() <= 0
        || !m_controller)
        return;
    for (const auto& m : m_controller->chartWindows) {
        // Minimised windows keep their place, and a maximised one takes its rectangle from the
        // board in maximizeActive().
        if (!m || m->isMinimizedRx().value() || m->isMaximized().value())
            continue;
        const QRectF scaled = scalePanelToBoard(QRectF(m->position().value(), m->size().value()), oldSize, newSize);
        m->size().set(scaled.size());
        m->position().set(scaled.topLeft());
        scheduleAutoFit(m_pendingBoardResizeAutoFitIds, m);
    }
    // Scaling counts as arranging for this size, which a later maybeAutoArrange() compares with.
    m_lastArrangedBoardSize = newSize;
}

void ChartWindowBoard::applyArrangeByMode(QSizeF board, bool animated)
{
    if (!m_controller)
        return;
    // Has to come before the models change: each set() below reaches placePanel() through the
    // notifiers, and that animates just the ids already in m_arrangingIds.
    if (animated)
        startArrangeTransitionForVisibleWindows();
    const std::vector<ChartWindowModelPtr> visible = filterVisibleWindows();
    const int n = int(visible.size());
    const std::vector<QRectF> rects = m_controller->arrangeMode.value() == ChartWindowArrangeMode::columnQueue
        ? arrangeColumnQueue(n, board)
        : arrangeGrid(n, board);
    // The first window in the controller's order gets the first rectangle, so which window is
    // active has no influence on the places.
    for (int i = 0; i < n && i < int(rects.size()); ++i) {
        visible[std::size_t(i)]->position().set(rects[std::size_t(i)].topLeft());
        visible[std::size_t(i)]->size().set(rects[std::size_t(i)].size());
    }
    QStringList placed;
    for (int i = 0; i < n && i < int(rects.size()); ++i) {
        const QRectF& r = rects[std::size_t(i)];
        // A window with symbol X at 0, 0 that is 600 wide and 400 high is logged as X@0,0,600x400.
        placed << QStringLiteral("%1@%2,%3,%4x%5")
                      .arg(visible[std::size_t(i)]->symbol())
                      .arg(qRound(r.x()))
                      .arg(qRound(r.y()))
                      .arg(qRound(r.width()))
                      .arg(qRound(r.height()));
    }
    qDebug().noquote() << QStringLiteral("[ChartBoard][arrange] mode=%1 board=%2x%3 charts=%4 %5")
                              .arg(m_controller->arrangeMode.value() == ChartWindowArrangeMode::columnQueue
                                       ? QStringLiteral("columnQueue")
                                       : QStringLiteral("grid"))
                              .arg(qRound(board.width()))
                              .arg(qRound(board.height()))
                              .arg(n)
                              .arg(placed.join(QLatin1Char(' ')));
}

void ChartWindowBoard::startArrangeTransitionForVisibleWindows()
{
    QSet<QString> ids;
    // Windows still flying to their dock count as visible but are not animated here.
    for (const auto& m : filterVisibleWindows())
        if (!m->isMinimizedRx().value() && !m->isMaximized().value())
            ids.insert(m->id());
    if (ids.isEmpty())
        return;
    // Lets a newer arrangement outlive the timer of an older one. If a second starts while the
    // first runs, the first timer holds 1 against a serial of 2 and leaves the ids alone; the
    // second timer clears them.
    const int serial = ++m_arrangeTransitionSerial;
    m_arrangingIds = ids;
    oneShot(kArrangeMs, [this, serial, ids] {
        if (serial != m_arrangeTransitionSerial)
            return;
        for (const QString& id : ids)
            m_arrangingIds.remove(id);
        // With the ids gone this sets the final geometry and turns the panels' input on again.
        placeAll();
    });
}

// ---- drag and resize ----

void ChartWindowBoard::startDrag(const ChartWindowModelPtr& model, QPointF globalPos)
{
    if (!model || model->isMaximized().value())
        return;
    // Placing a window by hand ends auto-arranging; from then on a change of board size scales the
    // windows instead.
    m_autoArrangeEnabled = false;
    m_dragStartPointer = globalPos;
    // Offset and pointer are kept from the start of the drag, and each move is worked out from
    // them, so errors do not add up.
    m_dragStartOffset = model->position().value();
    m_draggingWindowId = model->id();
    activate(model);
}

// A window that started at 40, 60 with the pointer at 500, 300 goes to 70, 50 when the pointer is
// at 530, 290. Global positions are used because local ones would shift with the moving panel.
void ChartWindowBoard::updateDrag(const ChartWindowModelPtr& model, QPointF globalPos)
{
    if (!model || !m_dragStartPointer || !m_dragStartOffset || m_draggingWindowId != model->id())
        return;
    // Not held to the board: a panel can go partly or wholly outside it, the board clips it.
    model->position().set(*m_dragStartOffset + (globalPos - *m_dragStartPointer));
}

void ChartWindowBoard::endDrag(const ChartWindowModelPtr& model)
{
    // A release reported for another window must not end the drag under way. The window stays
    // where the last move put it.
    if (!model || m_draggingWindowId != model->id())
        return;
    m_draggingWindowId.reset();
    m_dragStartPointer.reset();
    m_dragStartOffset.reset();
}

void ChartWindowBoard::startResize(const ChartWindowModelPtr& model, QPointF globalPos, ResizeHandle handle)
{
    if (!model)
        return;
    m_resizeStartPointer = globalPos;
    m_resizeStartSize = model->size().value();
    m_resizeStartOffset = model->position().value();
    m_resizingWindowId = model->id();
    m_activeResizeHandle = handle;
    // The hover handle is set along with the active one, so the cursor keeps its shape during the
    // resize, while hoverPanel() ignores this window.
    m_hoverResizeHandle = handle;
    m_panelCursor = cursorForHandle(handle);
    m_autoArrangeEnabled = false;
    activate(model);
    if (ChartPanel* p = m_panels.value(model->id()))
        p->refreshCursor();
}

void ChartWindowBoard::updateResize(const ChartWindowModelPtr& model, QPointF globalPos)
{
    if (!model || model->isMaximized().value() || !m_resizeStartPointer || !m_resizeStartSize || !m_resizeStartOffset
        || m_resizingWindowId != model->id())
        return;
    // Worked out from the rectangle at the start and the whole pointer travel, not from the last
    // step. Dragging some handles moves the top left corner too, hence the new position as well as
    // the size.
    const QRectF r = resizePanel(*m_resizeStartOffset, *m_resizeStartSize, globalPos - *m_resizeStartPointer,
                                 m_activeResizeHandle);
    model->size().set(r.size());
    model->position().set(r.topLeft());
}

void ChartWindowBoard::endResize(const ChartWindowModelPtr& model)
{
    if (!model || m_resizingWindowId != model->id())
        return;
    m_resizingWindowId.reset();
    m_resizeStartPointer.reset();
    m_resizeStartSize.reset();
    m_resizeStartOffset.reset();
    m_activeResizeHandle.reset();
    m_hoverResizeHandle.reset();
    m_panelCursor = Qt::ArrowCursor;
    // The cursor shape is one value shared by the panels, and the pointer may be over another
    // panel by now, so each is refreshed.
    for (ChartPanel* p : std::as_const(m_panels))
        p->refreshCursor();
}

void ChartWindowBoard::hoverPanel(const ChartWindowModelPtr& model, QPointF local)
{
    if (!model || m_resizingWindowId == model->id())
        return;
    // The point is in the panel's own coordinates and is tested against the model's size.
    const std::optional<ResizeHandle> handle = hitResizeHandle(local, model->size().value());
    const Qt::CursorShape cursor = cursorForHandle(handle);
    // Most mouse moves change neither handle nor cursor and end here.
    if (handle == m_hoverResizeHandle && cursor == m_panelCursor)
        return;
    m_hoverResizeHandle = handle;
    m_panelCursor = cursor;
    if (ChartPanel* p = m_panels.value(model->id()))
        p->refreshCursor();
}

void ChartWindowBoard::leavePanel(const ChartWindowModelPtr& model)
{
    // During a resize the pointer may run out of the panel; the cursor must not fall back to the
    // arrow then.
    if (!model || !m_hoverResizeHandle || m_resizingWindowId)
        return;
    m_hoverResizeHandle.reset();
    m_panelCursor = Qt::ArrowCursor;
    if (ChartPanel* p = m_panels.value(model->id()))
        p->refreshCursor();
}

// ---- maximise, minimise, restore ----

void ChartWindowBoard::syncMaximizeState()
{
    // Before the first layout pass there is no rectangle to maximise to.
    if (!m_boardSize || !m_controller)
        return;
    if (m_controller->isChartMaximized.value())
        maximizeActive(*m_boardSize);
    else
        restoreAllMaximizedLocal();
    // The chart that fills the board has to lie above the others.
    restack();
}

// Leaves at most the active chart maximised: others that were go back to their cached place.
// Called again after a change of board size, it fits the active chart to the new size.
void ChartWindowBoard::maximizeActive(QSizeF board)
{
    const QString activeKey = m_controller->activeChartWindowKey.value();
    if (activeKey.isEmpty())
        return;
    const QRectF target = maximizedPanelRect(board);
    for (const auto& m : m_controller->chartWindows) {
        if (!m)
            continue;
        if (m->id() != activeKey) {
            if (m->isMaximized().value())
                restoreModelFromCache(m, m->id());
            continue;
        }
        // The place is stored when the window is first maximised. On a second call its model holds
        // the full board rectangle, and storing that would lose the place to go back to.
        if (!m->isMaximized().value()) {
            m_restoreOffsetCache.insert(m->id(), m->position().value());
            m_restoreSizeCache.insert(m->id(), m->size().value());
        }
        m->position().set(target.topLeft());
        m->size().set(target.size());
        m->isMaximized().set(true);
        scheduleAutoFit(m_pendingMaximizedAutoFitIds, m);
    }
}

// Resets the models; the controller's own isChartMaximized flag is not touched here.
void ChartWindowBoard::restoreAllMaximizedLocal()
{
    if (!m_controller)
        return;
    for (const auto& m : m_controller->chartWindows)
        if (m && m->isMaximized().value())
            restoreModelFromCache(m, m->id());
}

void ChartWindowBoard::restoreModelFromCache(const ChartWindowModelPtr& model, const QString& id)
{
    const auto offset = m_restoreOffsetCache.constFind(id);
    const auto size = m_restoreSizeCache.constFind(id);
    // Without both cached values the window keeps its present rectangle and loses just the
    // maximised flag.
    if (offset != m_restoreOffsetCache.cend() && size != m_restoreSizeCache.cend()) {
        model->size().set(*size);
        model->position().set(*offset);
    }
    model->isMaximized().set(false);
    // Dropped after use, as the window may be moved before it is maximised again.
    m_restoreOffsetCache.remove(id);
    m_restoreSizeCache.remove(id);
    scheduleAutoFit(m_pendingRestoreAutoFitIds, model);
}

// Gives the rectangle of the navigation tab in board coordinates, or a fallback place worked out
// from the window's index when no usable tab rectangle is given. An id not found in the list
// counts as index 0.
QRectF ChartWindowBoard::resolveDockRect(const QString& id, QSizeF board) const
{
    if (navItemRect) {
        if (std::optional<QRect> global = navItemRect(id); global && !global->isEmpty() && width() > 0) {
            // The centre is mapped and the tab's own width and height are laid around it again.
            const QPointF centre = mapFromGlobal(QPointF(global->center()));
            return QRectF(centre.x() - global->width() / 2.0, centre.y() - global->height() / 2.0, global->width(),
                          global->height());
        }
    }
    int index = 0;
    if (m_controller) {
        for (std::size_t i = 0; i < m_controller->chartWindows.size(); ++i)
            if (m_controller->chartWindows[i] && m_controller->chartWindows[i]->id() == id)
                index = int(i);
    }
    return fallbackDockRect(index, board);
}

// Hides the panel at once and lets a picture of it fly to the dock. A second request for a window
// already on its way is ignored, as is one on a maximised board.
void ChartWindowBoard::startMinimizeAnimation(const QString& id)
{
    if (!m_controller || m_controller->isChartMaximized.value() || m_minimizingIds.contains(id))
        return;
    m_minimizingIds.insert(id);
    // Calls off a restore that still runs: finishRestore() finds the id in neither set and does
    // nothing.
    m_restoringIds.remove(id);
    m_restoreDockedIds.remove(id);
    ChartPanel* panel = m_panels.value(id);
    ChartWindowModelPtr m = modelFor(id);
    if (panel && m && m_boardSize) {
        // The model's notifier may have hidden the panel before this call; then the model's
        // rectangle is the starting place.
        const QRect from = panel->isVisible() ? panel->geometry() : toRect(m->position().value(), m->size().value());
        const QRectF dock = resolveDockRect(id, *m_boardSize);
        // One factor for both sides keeps the picture's proportions: at 0.1 a panel of 600 by 400
        // shrinks to 60 by 40.
        const double scale = dockScale(from.size(), dock.size());
        // The dock lies in the navigation bar outside the board: the ghost flies over the window, not clipped
        // by the board, so that the whole 320 ms are seen.
        QWidget* over = window();
        // The ghost is a child of the window, so board coordinates have to be moved by the board's
        // place in that window.
        const QPoint shift = mapTo(over, QPoint(0, 0));
        auto* ghost = new DockGhost(panel->grab(), over);
        ghost->setGeometry(from.translated(shift));
        ghost->show();
        ghost->raise();
        auto* anim = new QVariantAnimation(ghost);
        anim->setDuration(kDockMs);
        anim->setEasingCurve(QEasingCurve::InOutCubic);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        const QRectF to(dock.topLeft() + shift, QSizeF(from.width() * scale, from.height() * scale));
        connect(anim, &QVariantAnimation::valueChanged, ghost, [ghost, from = QRectF(from.translated(shift)), to](const QVariant& v) {
            const double t = v.toDouble();
            // Straight-line steps between the two rectangles; the easing is already in t. At t 0.5
            // a ghost going from x 100 to x 20 is at 60 with half its opacity.
            const QRectF r(QPointF(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t),
                           QSizeF(from.width() + (to.width() - from.width()) * t,
                                  from.height() + (to.height() - from.height()) * t));
            ghost->setGeometry(r.toRect());
            ghost->setOpacity(1 - t);
        });
        connect(anim, &QVariantAnimation::finished, ghost, &QObject::deleteLater);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Hides the panel, as its id is in m_minimizingIds by now.
    placePanel(id);
    // Apart from the ghost's animation, so the id is cleared even when there was nothing to fly.
    oneShot(kDockMs, [this, id] {
        m_minimizingIds.remove(id);
        placePanel(id);
    });
}

void ChartWindowBoard::startRestoreAnimation(const QString& id)
{
    if (!m_controller || m_controller->isChartMaximized.value())
        return;
    // The two sets do different work: m_restoreDockedIds keeps the panel hidden behind the ghost,
    // m_restoringIds keeps its input off until the flight is over.
    m_restoringIds.insert(id);
    m_restoreDockedIds.insert(id);
    m_minimizingIds.remove(id);
    ChartPanel* panel = m_panels.value(id);
    ChartWindowModelPtr m = modelFor(id);
    placePanel(id);
    if (panel && m && m_boardSize) {
        const QRect to = toRect(m->position().value(), m->size().value());
        const QRectF dock = resolveDockRect(id, *m_boardSize);
        const double scale = dockScale(to.size(), dock.size());
        // The hidden panel gets its final size before it is grabbed, so that the picture matches
        // the panel that takes its place.
        panel->resize(to.size());
        QWidget* over = window();
        const QPoint shift = mapTo(over, QPoint(0, 0));
        auto* ghost = new DockGhost(panel->grab(), over);
        const QRectF from(dock.topLeft() + shift, QSizeF(to.width() * scale, to.height() * scale));
        ghost->setGeometry(from.toRect());
        ghost->setOpacity(0);
        ghost->show();
        ghost->raise();
        auto* anim = new QVariantAnimation(ghost);
        anim->setDuration(kDockMs);
        anim->setEasingCurve(QEasingCurve::InOutCubic);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        // The panel takes the ghost's place in the frame the ghost ends, never a frame later.
        connect(anim, &QVariantAnimation::finished, this, [this, id] { finishRestore(id); });
        connect(anim, &QVariantAnimation::valueChanged, ghost, [ghost, from, to = QRectF(to.translated(shift))](const QVariant& v) {
            const double t = v.toDouble();
            const QRectF r(QPointF(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t),
                           QSizeF(from.width() + (to.width() - from.width()) * t,
                                  from.height() + (to.height() - from.height()) * t));
            ghost->setGeometry(r.toRect());
            ghost->setOpacity(t);
        });
        connect(anim, &QVariantAnimation::finished, ghost, &QObject::deleteLater);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Places nothing itself. The placeAll() that follows a restore request runs before this and so
    // still finds the panel docked.
    afterFrame([this, id] { m_restoreDockedIds.remove(id); });
    // Ends the restore when no ghost was made. With a ghost, whichever of the two calls comes
    // second finds the ids gone.
    oneShot(kDockMs, [this, id] { finishRestore(id); });
}

void ChartWindowBoard::finishRestore(const QString& id)
{
    // Makes a second call, or one after a new minimise request, do nothing.
    if (!m_restoringIds.contains(id) && !m_restoreDockedIds.contains(id))
        return;
    m_restoreDockedIds.remove(id);
    // Taken out before placePanel(), which then sets the geometry at once instead of starting an
    // animation.
    m_restoringIds.remove(id);
    placePanel(id);
    restack();
}

void ChartWindowBoard::restoreMaximizedThenArrange(QSizeF board)
{
    if (!m_controller)
        return;
    bool anyMaximized = false;
    for (const auto& m : m_controller->chartWindows)
        anyMaximized = anyMaximized || (m && m->isMaximized().value());
    // The controller's flag and the models' flags are both asked, since either may be set without
    // the other.
    if (!m_controller->isChartMaximized.value() && !anyMaximized) {
        applyArrangeByMode(board, true);
        scheduleArrangeAutoFitForVisibleWindows(true);
        return;
    }
    m_controller->restoreAllMaximized();
    restoreAllMaximizedLocal();
    // Arranging waits a turn, so that it starts from the restored rectangles and not from the full
    // board.
    afterFrame([this, board] {
        applyArrangeByMode(board, true);
        scheduleArrangeAutoFitForVisibleWindows(true);
    });
}

// Fits a chart to its new size one turn later, and once for each pending set however often it is
// asked for in between. The set has to be a member of the board: its address is kept until the
// timer fires.
void ChartWindowBoard::scheduleAutoFit(QSet<QString>& pending, const ChartWindowModelPtr& model)
{
    if (!model || pending.contains(model->id()))
        return;
    const QString id = model->id();
    pending.insert(id);
    QSet<QString>* set = &pending;
    // A weak pointer, so that a waiting fit does not keep a closed chart alive.
    std::weak_ptr<ChartWindowModel> weak = model;
    QPointer<ChartWindowBoard> self = this;
    Clock::singleShot(0, this, [self, set, id, weak] {
        if (!self)
            return;
        // Removed before the test for being shown; otherwise a fit skipped on a hidden board would
        // block later ones for this chart.
        set->remove(id);
        if (!self->isShownNow())
            return;
        if (auto m = weak.lock())
            if (m->chartController()) {
                m->chartController()->resetToEnd(kAutoFitRatio);
                ++self->m_autoFitRuns;
            }
    });
}

void ChartWindowBoard::scheduleArrangeAutoFitForVisibleWindows(bool delayed)
{
    // After an animated arrangement the charts reach their final size when the animation ends, so
    // the fit waits that long and then calls this method again.
    if (delayed) {
        oneShot(kArrangeMs, [this] { scheduleArrangeAutoFitForVisibleWindows(false); });
        return;
    }
    if (!m_controller)
        return;
    for (const auto& m : m_controller->chartWindows)
        if (m && !m->isMinimizedRx().value() && !m->isMaximized().value())
            scheduleAutoFit(m_pendingBoardResizeAutoFitIds, m);
}

void ChartWindowBoard::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    // Just the exposed parts are filled, and all of them, as Qt clears nothing here.
    for (const QRect& part : event->region())
        p.fillRect(part, QColor::fromRgba(chart_board::kBoardBackground));
    if (!filterVisibleWindows().empty()) {
        for (ChartPanel* panel : panelsInPaintOrder()) {
            // A hidden panel casts no shadow, and a maximised one gets none.
            if (!panel->isVisible() || panel->model()->isMaximized().value())
                continue;
            // The panel covers its shadow but at its rounded corners.
            const QRect g = panel->geometry();
            // Rounded up to whole pixels so that no part of the corner is missed: 7.5 becomes 8.
            // Taking the two inset rectangles away leaves the ring outside the panel and four
            // corner squares of 8 by 8.
            const int r = int(std::ceil(chartPanelCornerRadius()));
            const QRegion shown = QRegion(chartPanelShadowRect(g)) - QRegion(g.adjusted(r, 0, -r, 0))
                - QRegion(g.adjusted(0, r, 0, -r));
            const QRegion part = event->region() & shown;
            if (part.isEmpty())
                continue;
            // Replaces the clip of the panel before, so each shadow is held to its own visible
            // part. The shadows lie on the board and so beneath all panels.
            p.setClipRegion(part);
            paintChartPanelShadow(p, g);
        }
        return;
    }
    p.setPen(QColor::fromRgba(0xFF808080));
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    // Reached when no window is visible, which includes a board whose charts are all minimised.
    p.drawText(rect(), Qt::AlignCenter, lookUpText(QStringLiteral("no_chart_window")));
}

bool ChartWindowBoard::eventFilter(QObject* watched, QEvent* event)
{
    // A panel's shadow lies on the board around it: repainted where the panel was and where it is.
    if (auto* panel = qobject_cast<ChartPanel*>(watched); panel && panel->parentWidget() == this) {
        switch (event->type()) {
        case QEvent::Move:
            // The panel has moved already when this runs, so its old rectangle is put together
            // from the old position and the present size. For a resize it is the present position
            // and the old size.
            update(chartPanelShadowRect(QRect(static_cast<QMoveEvent*>(event)->oldPos(), panel->size())));
            update(chartPanelShadowRect(panel->geometry()));
            break;
        case QEvent::Resize:
            update(chartPanelShadowRect(QRect(panel->pos(), static_cast<QResizeEvent*>(event)->oldSize())));
            update(chartPanelShadowRect(panel->geometry()));
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            update(chartPanelShadowRect(panel->geometry()));
            break;
        default:
            break;
        }
    }
    // The event goes on to the panel: the filter watches and does not consume it.
    return QWidget::eventFilter(watched, event);
}

} // namespace morvi
