/*
 * Draws the blueprint graph from a cached body and turns pointer, wheel, trackpad and key input
 * into calls on the canvas and blueprint controllers. State changes come back as notifier signals,
 * which either bump m_stampCounter and queue a rebuild of the body, repaint the widget, or repaint
 * just the moving parts. A press stores an armed or running gesture in m_gesture, a move of more
 * than 2 pixels starts an armed one, and the release commits it, cancels it or treats it as a tap.
 * Hit tests read the same body that is painted, so a press lands on what is drawn there.
 */
#include "pages/blueprint/blueprint_canvas_view.h"

#include "pages/blueprint/blueprint_canvas_toolbar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPalette>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QPainter>
#include <QWheelEvent>

#include "blueprint_core/models/json_text.h"
#include "common/i18n/translation.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/blueprint/blueprint_canvas_board_view.h"

namespace morvi {

using namespace canvas_look;

BlueprintDashFlowTicker& BlueprintDashFlowTicker::instance()
{
    // One per process, never destroyed: every canvas shares the phase.
    static auto* ticker = new BlueprintDashFlowTicker;
    return *ticker;
}

// The more lines flow, the slower the tick, so that the repaint cost stays bounded. The limits are
// exclusive: 23 lines tick every 33 ms (about 30 times a second), 24 lines every 40 ms, and from
// 120 lines on every 66 ms (about 15 times a second).
qint64 BlueprintDashFlowTicker::intervalFor(int animatedLineCount)
{
    if (animatedLineCount < 24)
        return 33;
    if (animatedLineCount < 60)
        return 40;
    if (animatedLineCount < 120)
        return 50;
    return 66;
}

// Called from paintEvent, so it has to be cheap and must not disturb a running timer when nothing
// changed. The elapsed time is the sum of the finished active spans in m_elapsedMs plus the
// running span since m_startedAtMs, which lets the dashes go on from where they stopped after a
// pause.
void BlueprintDashFlowTicker::setActive(bool active, int animatedLineCount)
{
    const qint64 interval = intervalFor(animatedLineCount);
    const bool intervalChanged = interval != m_interval;
    m_interval = interval;
    if (active == m_active && !intervalChanged)
        return;
    const bool wasActive = m_active;
    m_active = active;
    const qint64 now = Clock::instance().nowMs();
    if (active) {
        // The start time is set on the change from stopped to running alone. Setting it again when
        // just the interval changes would drop the running span from the elapsed time and make the
        // dashes jump.
        if (!wasActive)
            m_startedAtMs = now;
        // A timer that runs keeps its old period, and the check below starts a new one just when
        // none is active. It therefore has to be cancelled first for a new interval to take
        // effect.
        if (intervalChanged)
            m_timer.cancel();
        if (!m_timer.isActive())
            m_timer = Clock::periodic(m_interval, this, [this] { emit ticked(); });
        return;
    }
    m_timer.cancel();
    // Adds the finished span to the total. Active from 1000 to 1600 ms adds 600; started again at
    // 5000, elapsedSeconds() gives 0.7 at 5100. The lower bound of 0 keeps the total from
    // shrinking if the clock went back.
    if (wasActive)
        m_elapsedMs += std::max<qint64>(0, now - m_startedAtMs);
}

// Dash patterns follow this time and not a count of ticks, so the flow keeps its speed when the
// interval changes with the number of lines.
double BlueprintDashFlowTicker::elapsedSeconds() const
{
    qint64 ms = m_elapsedMs;
    if (m_active)
        ms += std::max<qint64>(0, Clock::instance().nowMs() - m_startedAtMs);
    return double(ms) / 1000.0;
}

// The count tells the destructor when the last canvas goes, so that it can stop the shared ticker.
// The list beside it lets the static stepZoom() reach each canvas that exists; both are kept in
// step by the constructor and the destructor.
int BlueprintCanvasView::s_liveCanvases = 0;
std::vector<BlueprintCanvasView*> BlueprintCanvasView::s_canvases;

// Wires each piece of editor state to the cheapest update that shows it. State that is part of the
// body goes through `restamp`, state that paintEvent reads for itself goes through `repaint`, and
// what moves at every tick or drag step goes through updateLive(). A new piece of state has to
// join the right group, or the canvas shows an old picture or rebuilds more than it needs.
BlueprintCanvasView::BlueprintCanvasView(QWidget* parent)
    : QWidget(parent)
{
    ++s_liveCanvases;
    s_canvases.push_back(this);
    setObjectName(QStringLiteral("blueprint_canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Moves without a pressed button have to arrive too, since mouseMoveEvent picks the hover
    // cursor for boards, titles and the minimap from them.
    setMouseTracking(true);
    // Qt does not clear the background for a widget with this attribute, so paintEvent has to
    // cover the whole region it is asked for; a part left out would show old or undefined pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 200);
    connect(&BlueprintPanKeyTracker::instance(), &BlueprintPanKeyTracker::changed, this, [this](bool held) {
        // The move cursor shows only while the canvas has the focus and no text field takes the Space; a board
        // being drawn keeps the crosshair.
        if (held && underMouse() && hasFocus() && !editor().state.canvasGroupCreateMode.value())
            setCursor(Qt::SizeAllCursor);
        else if (!held && m_gesture != Gesture::pan)
            unsetCursor();
    });
    // The listeners below use `this` as their context object, so Qt drops the connections when the
    // view is destroyed while the controllers live on.
    BlueprintController& e = editor();
    auto repaint = [this] { update(); };
    // A change of the body repaints only what it changed once the body is rebuilt, on the next turn.
    auto restamp = [this] {
        ++m_stampCounter;
        scheduleBodyUpdate();
    };
    connect(e.documentRevision.notifier(), &RxNotifier::changed, this, [this] { scheduleBodyUpdate(); });
    connect(e.liveCanvasOffset.notifier(), &RxNotifier::changed, this, repaint);
    // The drag offset is handed to the raster at paint time and is no part of the body, so a drag
    // step repaints the moving area without a rebuild. The set of dragged ids, in contrast,
    // decides what the body treats as moving, so a change of it restamps.
    connect(e.nodeDragOffsetNotifier.notifier(), &RxNotifier::changed, this, [this] { updateLive(); });
    connect(e.nodeDragPreviewIdsNotifier.notifier(), &RxNotifier::changed, this, restamp);
    connect(e.draggingCanvasGroupIdNotifier.notifier(), &RxNotifier::changed, this, restamp);
    for (RxNotifier* n : {e.state.activeBlueprintId.notifier(), e.state.selectedNodeIds.notifier(),
                          e.state.selectedNodeId.notifier(), e.state.selectedCanvasGroupId.notifier(),
                          e.state.selectedConnectionId.notifier(), e.state.compositeScopeGroupIds.notifier(),
                          e.state.compileErrorNodeIds.notifier(), e.state.compileErrorConnectionIds.notifier(),
                          e.state.connectionDisplayMode.notifier(), e.state.resizingCanvasGroupId.notifier(),
                          e.state.canvasGroupResizePreview.notifier()})
        connect(n, &RxNotifier::changed, this, restamp);
    // Cards fade while a wire is drawn that they cannot take.
    connect(e.state.pendingConnection.notifier(), &RxNotifier::changed, this, restamp);
    // These values are applied while painting, over or around the cached body, so a plain repaint
    // shows them and the stamp stays as it is.
    for (RxNotifier* n : {e.state.canvasZoom.notifier(),
                          e.state.pendingConnectionPointer.notifier(), e.state.selectionRect.notifier(),
                          e.state.canvasGroupCreatePreview.notifier(), e.state.canvasGroupCreateMode.notifier()})
        connect(n, &RxNotifier::changed, this, repaint);
    for (RxNotifier* n : {e.state.pendingRewirePointer.notifier(), e.state.canvasViewportSize.notifier()})
        connect(n, &RxNotifier::changed, this, repaint);
    // The wire being re-attached leaves the body while it moves; error wires blink.
    for (RxNotifier* n : {e.state.pendingRewire.notifier(), e.state.compileErrorPulseOn.notifier()})
        connect(n, &RxNotifier::changed, this, restamp);
    connect(&BlueprintDashFlowTicker::instance(), &BlueprintDashFlowTicker::ticked, this, [this] { updateLive(); });
    // The constant field belongs to its document: it closes before another becomes active, and what was typed
    // without being confirmed is dropped.
    connect(&e, &BlueprintController::activeBlueprintAboutToChange, this, [this] {
        if (m_inlineEditor)
            closeInlineField();
    });
    connect(e.state.activeBlueprintId.notifier(), &RxNotifier::changed, this, [this] {
        // Checks once more after the change. A field still open whose document is no longer the
        // active one closes here, so its node id cannot be applied to another document; a field
        // whose document is still active stays open.
        if (m_inlineEditor && !inlineFieldDocumentActive())
            closeInlineField();
    });
}

// Gives the part of the widget covered by what moves: the flowing wires, the wires tied to dragged
// items, and the dragged items at `dragOffset`. An unusable zoom or offset gives an empty region,
// because the conversion to whole pixels has no meaning for such numbers.
QRegion BlueprintCanvasView::liveRegion(const BlueprintCanvasBodyCache& cache, QPointF dragOffset) const
{
    const double zoom = editor().state.canvasZoom.value();
    const QPointF offset = editor().liveCanvasOffset.value();
    QRegion area;
    if (!(zoom > 0) || !finitePoint(offset) || !finitePoint(dragOffset))
        return area;
    // Pens are at most 3 units wide and card outlines 2 pixels; whole 64-pixel tiles keep the region a few
    // rectangles.
    const int margin = int(std::ceil(3 * zoom)) + 3;
    // Takes bounds in canvas units and adds their place on the screen, widened by the margin and
    // cut to the widget. At zoom 1 the margin is 6 pixels, at zoom 2 it is 9.
    auto add = [&](const QRectF& bounds) {
        constexpr int tile = 64;
        const QRect v = QRectF(bounds.topLeft() * zoom + offset, bounds.size() * zoom).toAlignedRect().adjusted(-margin, -margin, margin, margin)
                            .intersected(rect());
        if (v.isEmpty())
            return;
        // Widens the rectangle to whole tiles, then cuts it to the widget again. Pixels 70 to 130
        // become 64 to 191: 70 / 64 * 64 is 64, and (130 / 64 + 1) * 64 - 1 is 191. The
        // whole-number division rounds down as wanted because the cut above leaves no negative
        // coordinates.
        area += QRect(QPoint(v.left() / tile * tile, v.top() / tile * tile), QPoint((v.right() / tile + 1) * tile - 1, (v.bottom() / tile + 1) * tile - 1))
                    .intersected(rect());
    };
    for (const auto& line : cache.animated)
        add(line.path.controlPointRect());
    for (const auto& line : cache.moving) {
        // An end moves just when its own card is dragged, so a wire between a dragged and a
        // resting card is stretched and its path has to be computed anew. With a zero offset the
        // stored path still fits and is used as it is.
        const QPointF from = line.from + (cache.dragging.contains(line.fromNodeId) ? dragOffset : QPointF());
        const QPointF to = line.to + (cache.dragging.contains(line.toNodeId) ? dragOffset : QPointF());
        add(dragOffset.isNull() ? line.path.controlPointRect() : buildBlueprintConnectionPath(from, to).controlPointRect());
    }
    // Dragged items with their drawn margin (a board's shadow) and the rounding to device pixels.
    for (const auto& item : cache.dragged)
        add(item->bounds().translated(dragOffset).adjusted(-10, -10, 10, 10));
    return area;
}

// Gathers the changes made during one turn of the event loop into one rebuild. If five notifiers
// fire for one edit, the first queues the call and the other four return at the flag. The view is
// the context of the queued call, so Qt drops it if the view is destroyed first.
void BlueprintCanvasView::scheduleBodyUpdate()
{
    if (m_bodyUpdateQueued)
        return;
    m_bodyUpdateQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before any work, so that a change that arrives during the rebuild queues another
        // call and is not lost. A hidden view stops right after; its next paintEvent asks for the
        // body by itself.
        m_bodyUpdateQueued = false;
        if (!isVisible())
            return;
        BlueprintController& e = editor();
        const QPointF dragOffset = e.isNodeDragging() ? e.nodeDragOffsetNotifier.value() : QPointF();
        const BlueprintCanvasBodyCache& cache = bodyCache();
        if (!m_raster.takesPartialUpdate(cache)) {
            update();
            return;
        }
        // The area of the last paint is needed as well as the new one: the first wipes the moving
        // parts from where they were, the second draws them where they are now. The minimap is
        // added because it shows the nodes and their selection too.
        QRegion area = m_liveShown + liveRegion(cache, dragOffset) + miniMapRect().toAlignedRect();
        // The raster still holds pixels of an earlier build, so the parts that differ between the
        // two builds have to be repainted on top of the moving ones.
        if (m_raster.builds() != cache.builds)
            area += m_raster.changedArea(cache, e.state.canvasZoom.value(), e.liveCanvasOffset.value());
        update(area);
    }, Qt::QueuedConnection);
}

// Runs at each dash tick and drag step, so it takes the body as it stands and never builds one.
// The small region is right just when the raster already matches that body; when there is no body,
// a rebuild is queued or the raster is behind, the whole widget is repainted.
void BlueprintCanvasView::updateLive()
{
    BlueprintController& e = editor();
    const BlueprintCanvasBodyCache* cache = m_body.current();
    if (!cache || m_bodyUpdateQueued || !m_raster.takesPartialUpdate(*cache) || m_raster.builds() != cache->builds) {
        update();
        return;
    }
    const QPointF dragOffset = e.isNodeDragging() ? e.nodeDragOffsetNotifier.value() : QPointF();
    update(m_liveShown + liveRegion(*cache, dragOffset));
}

BlueprintCanvasView::~BlueprintCanvasView()
{
    // Has to go before the view does, as stepZoom() walks this list and calls into each entry.
    std::erase(s_canvases, this);
    // The ticker is shared: the last canvas stops it; another keeps it as its next build says.
    if (--s_liveCanvases == 0)
        BlueprintDashFlowTicker::instance().setActive(false);
}

BlueprintCanvasController& BlueprintCanvasView::canvas() const
{
    return morvi::find<BlueprintCanvasController>();
}

BlueprintController& BlueprintCanvasView::editor() const
{
    return morvi::find<BlueprintController>();
}

// Computes a card's frame from the node itself, in canvas units. Inputs and outputs share their
// rows side by side, so the longer list sets the height: 3 inputs and 1 output take 3 rows. A
// missing schema gives no rows, and a note of blanks counts as no note. startArmedGesture() relies
// on it to tell which members lie inside a board.
QRectF BlueprintCanvasView::cardRect(const BlueprintNodeInstance& node, const BlueprintNodeSchema* schema)
{
    const int rows = schema ? int(std::max(schema->inputs.size(), schema->outputs.size())) : 0;
    const double title = node.note().trimmed().isEmpty() ? kTitle : kTitleWithNote;
    return QRectF(node.position().dx, node.position().dy, kCardWidth, title + kRow * rows + 10);
}

QColor BlueprintCanvasView::flowColor(BlueprintFlowKind kind)
{
    switch (kind) {
    case BlueprintFlowKind::data: return QColor::fromRgba(0xFF32A5E4);
    case BlueprintFlowKind::event: return QColor::fromRgba(0xFFFF5714);
    case BlueprintFlowKind::ui: return QColor::fromRgba(0xFF00C2A8);
    }
    return Qt::gray;
}

quint64 BlueprintCanvasView::stateStamp() const
{
    return m_stampCounter;
}

// The way in for painting and hit tests alike: it hands over the stamp, the device pixel ratio and
// the open constant field, and may rebuild the body on the way. Changing state that the body shows
// without bumping m_stampCounter risks getting the old body back here.
const BlueprintCanvasBodyCache& BlueprintCanvasView::bodyCache()
{
    const int before = m_body.builds();
    // The body is told which field has the live text box over it; this is why opening and closing
    // the box bump the stamp.
    std::optional<BlueprintCanvasBodyBuilder::OpenField> open;
    if (m_inlineEditor)
        open = BlueprintCanvasBodyBuilder::OpenField{m_inlineNode, m_inlineInput};
    const BlueprintCanvasBodyCache& cache = m_body.body(stateStamp(), devicePixelRatioF(), open);
    // A drag that ended leaves no pixels behind.
    if (cache.builds != before && cache.dragged.empty())
        m_raster.dropDragSprites();
    return cache;
}

BlueprintPanKeyTracker& BlueprintPanKeyTracker::instance()
{
    // One per process, never destroyed: it watches every key event of the application.
    static auto* tracker = new BlueprintPanKeyTracker;
    return *tracker;
}

// The filter is installed on the application object here and nowhere else, so the first call of
// instance() has to come after that object was created; otherwise no key is seen.
BlueprintPanKeyTracker::BlueprintPanKeyTracker()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

// Reports changes alone. One key press can pass the filter several times on its way through the
// widgets, and without this test each pass would emit the signal again.
void BlueprintPanKeyTracker::setHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    emit changed(held);
}

bool BlueprintPanKeyTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Seen once for each widget the key walks through; the state is the same each time.
        auto* key = static_cast<QKeyEvent*>(event);
        // A held key may repeat as pairs of release and press, which would make the state flicker,
        // so repeats are skipped. The test for a widget leaves out the delivery of the same key to
        // the window object.
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat() && watched->isWidgetType())
            setHeld(event->type() == QEvent::KeyPress);
        break;
    }
    // Once the program is in the background the release of Space goes elsewhere, and the key would
    // seem held on return.
    case QEvent::ApplicationDeactivate: setHeld(false); break;
    default: break;
    }
    // The filter just watches: the key goes on to the focused widget, so a text field still
    // receives its space.
    return false;
}

// Paints from the bottom up: the raster with the body, the marks on ports that accept the current
// wire, the selection band and then the minimap, which lies over the graph. At the end it moves
// the constant field's text box to its place and notes which area the moving parts took, for the
// next partial update.
void BlueprintCanvasView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    BlueprintController& e = editor();
    if (!e.activeBlueprint()) {
        // Nothing to edit: only the hint, nothing flows.
        BlueprintDashFlowTicker::instance().setActive(false);
        p.fillRect(rect(), QColor::fromRgba(kBackground));
        QFont f = p.font();
        f.setPixelSize(11);
        f.setWeight(QFont::Normal);
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFFB2B2B2));
        p.setClipRect(rect());
        p.drawText(rect(), Qt::AlignCenter, lookUpText(QStringLiteral("create_blueprint_first")));
        return;
    }
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const double zoom = e.state.canvasZoom.value();
    const QPointF offset = e.liveCanvasOffset.value();
    const bool pulseOn = e.state.compileErrorPulseOn.value();
    // Shown again after a hide: the dashes resume.
    BlueprintDashFlowTicker::instance().setActive(cache.flowing > 0, cache.flowing);
    // The body from its pixels (scaled while a zoom gesture runs), with the dragged items at the drag offset.
    const QPointF dragOffset = e.isNodeDragging() ? e.nodeDragOffsetNotifier.value() : QPointF();
    // Over the static wires and under the flowing and dragged ones: the wire being drawn or re-attached, which runs
    // from its fixed port to the pointer, solid. Over the boards and under the wires: the board being drawn.
    auto anchorOf = [&](const QString& node, const QString& key, bool output) -> std::optional<QPointF> {
        if (const auto* c = cache.card(node))
            for (const auto& port : output ? c->outputs : c->inputs)
                if (port.key == key)
                    return port.anchor;
        return std::nullopt;
    };
    std::optional<std::pair<QPainterPath, BlueprintFlowKind>> transient;
    // Computes the path just for finite points, so a broken pointer or anchor position leaves the
    // wire undrawn for this frame.
    auto transientOf = [&](QPointF from, QPointF to, BlueprintFlowKind kind) {
        if (finitePoint(from) && finitePoint(to))
            transient = std::pair{buildBlueprintConnectionPath(from, to), kind};
    };
    // The port that stays is the opposite of the end that moves. When the `to` end moves, the
    // fixed port is the output of the source node, which is why movingTo also serves as the output
    // flag of anchorOf().
    if (const auto& rewire = e.state.pendingRewire.value()) {
        const auto pointer = e.state.pendingRewirePointer.value();
        const bool movingTo = rewire->endpoint == BlueprintConnectionEndpoint::to;
        const auto fixed = anchorOf(rewire->fixedNodeId, rewire->fixedPortKey, movingTo);
        // The path is built from the output side to the input side whichever end the pointer
        // holds, so the curve bends the same way as it will once connected. The pointer is
        // therefore the second point when the `to` end moves, and the first otherwise.
        if (fixed && pointer)
            movingTo ? transientOf(*fixed, *pointer, rewire->flowKind) : transientOf(*pointer, *fixed, rewire->flowKind);
    } else if (const auto& pending = e.state.pendingConnection.value()) {
        const auto pointer = e.state.pendingConnectionPointer.value();
        // A pending connection carries either its source or its target, depending on the side
        // where the drag began. If neither is complete there is no start point and nothing is
        // drawn.
        const bool fromOutput = pending->fromNodeId && pending->fromPortKey;
        std::optional<QPointF> start;
        if (fromOutput)
            start = anchorOf(*pending->fromNodeId, *pending->fromPortKey, true);
        else if (pending->toNodeId && pending->toPortKey)
            start = anchorOf(*pending->toNodeId, *pending->toPortKey, false);
        if (start && pointer)
            fromOutput ? transientOf(*start, *pointer, pending->flowKind) : transientOf(*pointer, *start, pending->flowKind);
    }
    const auto boardDrawn = e.state.canvasGroupCreatePreview.value();
    // Both callbacks capture local variables by reference, so they may run just during the call of
    // m_raster.paint() below and must not be kept. They stay empty when there is nothing to draw
    // between the layers.
    std::function<void(QPainter&)> underWires;
    if (boardDrawn)
        underWires = [&](QPainter& q) {
            // The accent at 8 % with a border at 90 %, in canvas units like the boards.
            q.setPen(QPen(withAlpha(QColor::fromRgba(kAccent), 0.9), 1.2));
            q.setBrush(withAlpha(QColor::fromRgba(kAccent), 0.08));
            q.drawRoundedRect(boardDrawn->normalized(), 14, 14);
        };
    std::function<void(QPainter&)> underCards;
    if (transient)
        underCards = [&](QPainter& q) {
            q.setPen(QPen(withAlpha(flowColor(transient->second), 0.9), 1.8));
            q.setBrush(Qt::NoBrush);
            q.drawPath(transient->first);
        };
    m_raster.paint(p, cache, zoom, offset, dragOffset, pulseOn, event->region(), underCards, underWires);
    // From here to the matching restore the painter works in canvas units, so port anchors and the
    // band are drawn with their own coordinates. The minimap comes after the restore because it is
    // laid out in widget pixels.
    p.save();
    p.translate(offset);
    p.scale(zoom, zoom);
    p.setRenderHint(QPainter::Antialiasing);
    // The inputs (or outputs) that would take the wire or the wire end being drawn, filled; green unless an input
    // has a colour of its own (the red risk accent, the grey of a constant standing in for its wire).
    const auto& pendingWire = e.state.pendingConnection.value();
    const auto& pendingEnd = e.state.pendingRewire.value();
    const bool toInputs = (pendingWire && pendingWire->fromNodeId) || (!pendingWire && pendingEnd && pendingEnd->endpoint == BlueprintConnectionEndpoint::to);
    const bool toOutputs = pendingWire && !pendingWire->fromNodeId;
    if (toInputs || toOutputs) {
        // Collects the connected inputs as "node|port" keys once, so that the loop below looks
        // each port up directly instead of walking all connections for each of them.
        QSet<QString> connected;
        if (toInputs)
            if (const auto document = e.activeBlueprint())
                for (const BlueprintConnection& c : document->connections())
                    connected.insert(c.toNodeId() + u'|' + c.toPortKey());
        for (const auto& c : cache.cards) {
            const auto schema = toInputs ? e.schemaByNodeId(c.id) : nullptr;
            const bool orderLike = schema && (schema->category == BlueprintNodeCategory::order || schema->category == BlueprintNodeCategory::function);
            for (const auto& port : toInputs ? c.inputs : c.outputs) {
                // Asks the controller the same questions as dropPortAt(), so a port marked here is
                // one that a release can hit.
                const bool ok = toOutputs ? e.canConnectToOutput(c.id, port.key)
                                : pendingWire ? e.canConnectToInput(c.id, port.key)
                                              : e.canReconnectToInput(c.id, port.key);
                if (!ok)
                    continue;
                QRgb color = kAccept;
                if (toInputs) {
                    // A constant counts as standing in for the wire when the input has a field
                    // with text that is not blank and a wire ends there as well. The risk input of
                    // an order or function node is tested first, so it keeps its own colour even
                    // then.
                    const auto field = std::find_if(c.fields.begin(), c.fields.end(),
                                                    [&](const BlueprintCanvasBodyCache::Field& f) { return f.inputKey == port.key; });
                    if (orderLike && port.key == QLatin1String("riskInputs") && port.flowKind == BlueprintFlowKind::data)
                        color = kError;
                    else if (field != c.fields.end() && !field->text.trimmed().isEmpty() && connected.contains(c.id + u'|' + port.key))
                        color = 0xFF808080;
                }
                p.setPen(QPen(QColor::fromRgba(color), 1.4));
                p.setBrush(QColor::fromRgba(color));
                p.drawEllipse(port.anchor, 4.3, 4.3);
            }
        }
    }
    if (const auto& band = e.state.selectionRect.value()) {
        // White at 10 % with a white border of one screen pixel.
        p.setPen(QPen(Qt::white, 1 / zoom));
        p.setBrush(QColor(255, 255, 255, 26));
        p.drawRect(band->normalized());
    }
    p.restore();
    paintMiniMap(p);
    // Done at each paint so that the text box, a real child widget, follows pan, zoom and moved
    // cards.
    if (m_inlineEditor)
        placeInlineEditor();
    // Kept until the next partial update, which adds this area to wipe the moving parts from their
    // old place.
    m_liveShown = liveRegion(cache, dragOffset);
}

// Accepts plain decimals such as "12", "12.", ".5" and "-3.25", with blanks around them. An
// exponent ("1e5"), a leading plus, a lone "-" or ".", and "1.2.3" give nothing, as does a number
// too large for a double. The caller uses the result as a test and stores the text itself.
std::optional<double> BlueprintCanvasView::parseInlineConstInput(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral("^-?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString t = text.trimmed();
    if (t.isEmpty() || !decimal.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Walks the cards from last to first, as the later ones lie on top. The first card under the point
// ends the search even if none of its fields is hit, so a field covered by another card cannot be
// opened. The hit box is 2 units shorter than the field at the top and at the bottom.
std::optional<std::pair<QString, QString>> BlueprintCanvasView::inlineFieldAt(QPointF viewPoint)
{
    const QPointF point = editor().viewToCanvas(viewPoint);
    const auto& cache = bodyCache();
    for (auto it = cache.cards.rbegin(); it != cache.cards.rend(); ++it) {
        if (!it->rect.contains(point))
            continue;
        for (const auto& f : it->fields)
            if (f.rect.adjusted(0, 2, 0, -2).contains(point))
                return std::pair{it->id, f.inputKey};
        return std::nullopt;
    }
    return std::nullopt;
}

// Puts a line edit over the field of one input and remembers document, node, input and parameter,
// which commitInlineField() needs later. Nothing happens when the current body has no such card or
// field.
void BlueprintCanvasView::openInlineField(const QString& nodeId, const QString& inputKey)
{
    const auto* card = bodyCache().card(nodeId);
    if (!card)
        return;
    const auto field = std::find_if(card->fields.begin(), card->fields.end(),
                                    [&](const BlueprintCanvasBodyCache::Field& f) { return f.inputKey == inputKey; });
    if (field == card->fields.end())
        return;
    // Drops a field that is still open without writing it; a caller that wants its text commits
    // first. The rebuild that closing asks for is queued, so `field` still points into the current
    // body in the lines below.
    closeInlineField();
    m_inlineDocument = editor().state.activeBlueprintId.value().value_or(QString());
    m_inlineNode = nodeId;
    m_inlineInput = inputKey;
    m_inlineParam = field->paramKey;
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("blueprint_inline_const_input"));
    // Limits the characters while typing and lets unfinished input such as "-" or "1." stand.
    // Whether the text is a number is decided by parseInlineConstInput() when it is committed.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9.]*")), edit));
    edit->setAlignment(Qt::AlignCenter);
    edit->setFrame(false);
    edit->setText(field->text);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(0, 0, 0, 64); color: white; border: 0.9px solid #FF5714; "
                                       "border-radius: 3px; padding: 0px; }"));
    m_inlineEditor = edit;
    // Emptied while typing: the constant goes at once and the wire applies again.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes from typing and not from setText(), so filling the box with the present
        // constant does not write anything.
        if (text.trimmed().isEmpty())
            commitInlineField(QString());
    });
    // Enter writes the value but leaves the box open and focused, so typing can go on.
    connect(edit, &QLineEdit::returnPressed, this, [this] {
        if (m_inlineEditor)
            commitInlineField(m_inlineEditor->text());
    });
    // The filter on the box itself handles undo keys and the loss of focus. The one on the
    // application is what sees presses on other widgets. Events of the box can therefore reach
    // eventFilter() by both ways, and closeInlineField() has to remove both.
    edit->installEventFilter(this);
    // A press anywhere outside the field, in any window of the program, ends it with what was typed.
    qApp->installEventFilter(this);
    // Placed before it is shown, so that it does not appear in the widget's corner for a moment.
    placeInlineEditor();
    edit->show();
    edit->setFocus(Qt::MouseFocusReason);
    edit->selectAll();
    ++m_stampCounter;
    scheduleBodyUpdate();
}

// Guards the remembered node id, which has a meaning just in the document where the field was
// opened. With no active document or no remembered one the answer is no.
bool BlueprintCanvasView::inlineFieldDocumentActive() const
{
    const auto active = editor().state.activeBlueprintId.value();
    return active && !m_inlineDocument.isEmpty() && *active == m_inlineDocument;
}

// Puts the text box over its field at the present zoom and offset, and closes it when the card or
// the field is gone from the body. It runs inside paintEvent, so geometry, font and margins are
// compared first and set just when they differ; setting them each time could ask for another paint
// from within this one.
void BlueprintCanvasView::placeInlineEditor()
{
    const auto* card = bodyCache().card(m_inlineNode);
    const auto field = card ? std::find_if(card->fields.begin(), card->fields.end(),
                                           [&](const BlueprintCanvasBodyCache::Field& f) { return f.inputKey == m_inlineInput; })
                            : std::vector<BlueprintCanvasBodyCache::Field>::const_iterator();
    if (!card || field == card->fields.end()) {
        closeInlineField();
        return;
    }
    const double zoom = editor().state.canvasZoom.value();
    const QRectF box = field->rect;
    const QRect at = QRectF(editor().canvasToView(box.topLeft()), editor().canvasToView(box.bottomRight())).toAlignedRect();
    if (m_inlineEditor->geometry() != at)
        m_inlineEditor->setGeometry(at);
    QFont f = m_inlineEditor->font();
    // The text scales with the canvas from 10 pixels at zoom 1, but not below 6: at zoom 0.5 the 5
    // pixels become 6.
    const int px = std::max(6, int(std::round(10 * zoom)));
    if (f.pixelSize() != px) {
        f.setPixelSize(px);
        m_inlineEditor->setFont(f);
    }
    // 4 of padding at the sides and 6 above and below, as far as the row leaves room for the digits.
    const int side = int(std::round(4 * zoom));
    // A box 20 pixels high with text 12 pixels high has room for (20 - 12) / 2 = 4 above and
    // below, so the 6 wanted at zoom 1 are cut to 4. When the text is higher than the box the
    // margin is 0.
    const int upDown = std::clamp(int(std::round(6 * zoom)), 0, std::max(0, (at.height() - QFontMetrics(f).height()) / 2));
    if (m_inlineEditor->textMargins() != QMargins(side, upDown, side, upDown))
        m_inlineEditor->setTextMargins(side, upDown, side, upDown);
}

void BlueprintCanvasView::commitInlineField(const QString& text)
{
    // The document may have changed or the node may have been deleted while the field was open; in
    // both cases nothing is written. This also covers a call when no field is open.
    if (m_inlineNode.isEmpty() || m_inlineParam.isEmpty() || !inlineFieldDocumentActive() || !editor().nodeById(m_inlineNode))
        return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        // Empty text writes an empty Json value in place of the constant, which is how clearing
        // the field differs from typing something invalid: that leaves the stored value alone.
        editor().updateNodeParamValue(m_inlineParam, m_inlineNode, Json());
        return;
    }
    // A text that is no number changes nothing; the parameter keeps the text as typed.
    if (parseInlineConstInput(trimmed))
        editor().updateNodeParamValue(m_inlineParam, m_inlineNode, jsonText(trimmed));
}

// Ends the field without writing its text, so a caller that wants to keep it calls
// commitInlineField() first; afterwards the remembered ids are gone. A call with nothing open
// changes nothing and queues no rebuild.
void BlueprintCanvasView::closeInlineField()
{
    if (QLineEdit* edit = m_inlineEditor) {
        // The pointer is cleared and the filters are removed before the box is hidden. Hiding a
        // focused widget sends it a focus-out, which eventFilter() would otherwise take as the
        // user leaving the field and come back here.
        m_inlineEditor.clear();
        edit->removeEventFilter(this);
        qApp->removeEventFilter(this);
        edit->hide();
        // Deleted later because this can run inside an event or a signal of the box itself, which
        // has to return into a living object.
        edit->deleteLater();
    }
    const bool wasOpen = !m_inlineNode.isEmpty();
    m_inlineDocument.clear();
    m_inlineNode.clear();
    m_inlineInput.clear();
    m_inlineParam.clear();
    if (wasOpen) {
        ++m_stampCounter;
        scheduleBodyUpdate();
    }
}

// Turns the mapping view = canvas * zoom + offset around for the whole widget. With zoom 2, offset
// (-100, 40) and a widget of 800 by 600, the visible part starts at (50, -20) and measures 400 by
// 300.
QRectF BlueprintCanvasView::visibleCanvasRect() const
{
    const double zoom = editor().state.canvasZoom.value();
    const QPointF offset = editor().liveCanvasOffset.value();
    return QRectF(-offset.x() / zoom, -offset.y() / zoom, width() / zoom, height() / zoom);
}

QRectF BlueprintCanvasView::miniMapRect() const
{
    return QRectF(width() - kMiniMapMargin - kMiniMapSize.width(), kMiniMapMargin, kMiniMapSize.width(), kMiniMapSize.height());
}

// Without nodes the visible area takes the place of their bounds, so the minimap shows the view
// frame over its whole content and still answers to clicks.
QRectF BlueprintCanvasView::miniMapWorldBounds()
{
    const auto& bounds = bodyCache().nodeBounds;
    return bounds ? *bounds : visibleCanvasRect();
}

namespace {

// The uniform scale and centring that fit the world bounds into the minimap's area.
struct MiniMapFit
{
    double scale = 0;
    QPointF origin;
    QRectF content;
};

// A world of 2000 by 1000 in an area of 200 by 150 gets the smaller scale, 0.1, and is centred:
// origin (0, 25), content 200 by 100. The tests are written as !(x > 0) so that NaN is turned away
// along with zero and negative sizes. Painting and navigating both use this fit, which keeps a
// click in line with the picture.
std::optional<MiniMapFit> fitMiniMap(const QRectF& world, QSizeF area)
{
    if (area.width() <= 0 || area.height() <= 0 || !(world.width() > 0) || !(world.height() > 0))
        return std::nullopt;
    MiniMapFit f;
    f.scale = std::min(area.width() / world.width(), area.height() / world.height());
    if (!(f.scale > 0) || !std::isfinite(f.scale))
        return std::nullopt;
    f.origin = QPointF((area.width() - world.width() * f.scale) / 2, (area.height() - world.height() * f.scale) / 2);
    f.content = QRectF(f.origin, QSizeF(world.width() * f.scale, world.height() * f.scale));
    return f;
}

} // namespace

void BlueprintCanvasView::paintMiniMap(QPainter& p)
{
    const QRectF box = miniMapRect();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(0xFF303030), 1));
    p.setBrush(withAlpha(QColor::fromRgba(0xFF303030), 0.92));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QRectF area = miniMapArea();
    const QRectF world = miniMapWorldBounds();
    const auto fit = fitMiniMap(world, area.size());
    // With no usable fit just the empty frame is left. The painter's state is restored on this way
    // out as well, since the caller goes on with it.
    if (!fit) {
        p.restore();
        return;
    }
    p.translate(area.topLeft());
    p.setClipRect(QRectF(QPointF(), area.size()));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(QPointF(), area.size()), QColor::fromRgba(0xFF1C1C1C));
    auto map = [&](const QRectF& r) {
        return QRectF(QPointF((r.left() - world.left()) * fit->scale, (r.top() - world.top()) * fit->scale) + fit->origin,
                      QSizeF(r.width() * fit->scale, r.height() * fit->scale));
    };
    for (const auto& n : bodyCache().miniNodes)
        p.fillRect(map(n.rect), QColor::fromRgba(n.selected ? kAccent : 0xFF5C5C5C));
    // Cut to the drawn world, as the view can reach far beyond the nodes. When the two do not meet
    // there is nothing to outline, which the next line tests.
    const QRectF view = map(visibleCanvasRect()).intersected(fit->content);
    if (view.left() < view.right() && view.top() < view.bottom()) {
        p.fillRect(view, withAlpha(QColor::fromRgba(kAccent), 0.14));
        p.setPen(QPen(QColor::fromRgba(kAccent), 1.1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(view);
    }
    p.restore();
}

// Centres the canvas on the spot under `at`, given relative to the minimap's inner area. For a
// world of 2000 by 1000 from (0, 0) in an area of 200 by 150, the point (50, 75) stands for (500,
// 500); at zoom 1 in a widget of 800 by 600 the offset becomes (-100, -200). The clamp keeps a
// drag past the edge at the edge of the world.
void BlueprintCanvasView::navigateByMiniMap(QPointF at)
{
    const QRectF world = miniMapWorldBounds();
    const auto fit = fitMiniMap(world, miniMapArea().size());
    if (!fit)
        return;
    const double x = std::clamp(at.x(), fit->content.left(), fit->content.right());
    const double y = std::clamp(at.y(), fit->content.top(), fit->content.bottom());
    const QPointF point(world.left() + (x - fit->origin.x()) / fit->scale, world.top() + (y - fit->origin.y()) / fit->scale);
    const double zoom = editor().state.canvasZoom.value();
    editor().setCanvasOffset(QPointF(width() / 2.0 - point.x() * zoom, height() / 2.0 - point.y() * zoom));
}

void BlueprintCanvasView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The canvas takes the keys once shown, unless a text field of its window is being edited.
    if (!isBlueprintTextEditingFocused())
        setFocus(Qt::OtherFocusReason);
}

void BlueprintCanvasView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing shown, nothing flows.
    BlueprintDashFlowTicker::instance().setActive(false);
}

void BlueprintCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    canvas().updateViewportSize(QSizeF(width(), height()));
}

// Finds the nearest port within kPortHitPixels on the screen, whatever the zoom, as the reach is
// converted to canvas units. An empty `output` searches both sides. The search starts with the
// reach as the best distance, so <= is needed for a port exactly at the limit to count.
std::optional<BlueprintCanvasPortHit> BlueprintCanvasView::portAt(QPointF view, std::optional<bool> output)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const QPointF point = editor().viewToCanvas(view);
    const double reach = kPortHitPixels / editor().state.canvasZoom.value();
    std::optional<BlueprintCanvasPortHit> best;
    double bestDistance = reach;
    for (auto it = cache.cards.rbegin(); it != cache.cards.rend(); ++it)
        for (int side = 0; side < 2; ++side) {
            const bool isOutput = side == 1;
            if (output && *output != isOutput)
                continue;
            for (const auto& port : isOutput ? it->outputs : it->inputs) {
                const double d = std::hypot(port.anchor.x() - point.x(), port.anchor.y() - point.y());
                if (d <= bestDistance) {
                    bestDistance = d;
                    best = BlueprintCanvasPortHit{it->id, port.key, isOutput, port.flowKind};
                }
            }
        }
    return best;
}

// Finds the port that takes the wire being dropped; `output` names the side that is searched.
// Ports that would refuse the wire are skipped before the distance is compared, so a nearer but
// unsuitable port does not hide a suitable one. Call it while the pending connection or rewire is
// still set, since the checks depend on it.
std::optional<BlueprintCanvasPortHit> BlueprintCanvasView::dropPortAt(QPointF view, bool output)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    BlueprintController& e = editor();
    const QPointF point = e.viewToCanvas(view);
    const double reach = kPortHitPixels / e.state.canvasZoom.value();
    const auto pending = e.state.pendingConnection.value();
    const auto rewire = e.state.pendingRewire.value();
    const bool fromInput = pending && pending->toNodeId && pending->toPortKey;
    const bool rewireTo = rewire && rewire->endpoint == BlueprintConnectionEndpoint::to;
    std::optional<BlueprintCanvasPortHit> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& card : cache.cards)
        for (const auto& port : output ? card.outputs : card.inputs) {
            const bool eligible = output ? (fromInput ? e.canConnectToOutput(card.id, port.key) : e.canReconnectToOutput(card.id, port.key))
                                         : (rewireTo ? e.canReconnectToInput(card.id, port.key) : e.canConnectToInput(card.id, port.key));
            if (!eligible)
                continue;
            const double d = std::hypot(port.anchor.x() - point.x(), port.anchor.y() - point.y());
            if (d > reach || d >= bestDistance)
                continue;
            bestDistance = d;
            best = BlueprintCanvasPortHit{card.id, port.key, output, port.flowKind};
        }
    return best;
}

std::optional<QString> BlueprintCanvasView::boardAt(QPointF view)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const QPointF point = editor().viewToCanvas(view);
    for (auto it = cache.boards.rbegin(); it != cache.boards.rend(); ++it)
        if (holdsPoint(it->rect, point))
            return it->id;
    return std::nullopt;
}

std::optional<QString> BlueprintCanvasView::boardTitleAt(QPointF view)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const QPointF point = editor().viewToCanvas(view);
    for (auto it = cache.boards.rbegin(); it != cache.boards.rend(); ++it) {
        // The title is the top strip of 32 units across the board, or the whole board when that is
        // lower than 32.
        const QRectF title(it->rect.left(), it->rect.top(), it->rect.width(), std::min(it->rect.height(), 32.0));
        if (title.contains(point))
            return it->id;
    }
    return std::nullopt;
}

std::optional<std::pair<QString, BlueprintCanvasGroupResizeHandle>> BlueprintCanvasView::boardHotzoneAt(QPointF view,
                                                                                                    Qt::CursorShape* cursor)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const QPointF point = editor().viewToCanvas(view);
    for (auto it = cache.boards.rbegin(); it != cache.boards.rend(); ++it) {
        const QRectF& r = it->rect;
        // The topmost board that holds the point decides. If it has no resize zone there, the
        // boards beneath it are not asked, so an edge hidden under another board cannot be
        // grabbed.
        if (!holdsPoint(r, point))
            continue;
        BlueprintCanvasGroup group(it->id, {}, {}, {});
        group.collapsed = it->collapsed;
        const auto zone = board_view::hotzoneAt(point, {group, r});
        if (!zone)
            return std::nullopt;
        if (cursor)
            *cursor = zone->cursor;
        return std::pair{it->id, zone->handle};
    }
    return std::nullopt;
}

// Projects p onto the line through a and b and clamps the foot to the segment. For a = (0, 0) and
// b = (10, 0), the point (3, 4) has its foot at (3, 0) and distance 4; (13, 4) is clamped to the
// end b and has distance 5. A segment shorter than 0.01 is treated as the point a, which avoids
// dividing by almost zero.
double BlueprintCanvasView::distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF v = b - a;
    const double length = QPointF::dotProduct(v, v);
    QPointF q = a;
    if (length > 0.0001)
        q = a + std::clamp(QPointF::dotProduct(p - a, v) / length, 0.0, 1.0) * v;
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}

double BlueprintCanvasView::distanceToConnectionLine(const QPainterPath& path, QPointF point)
{
    // 33 points evenly along the curve's length and the 32 chords between them.
    if (path.isEmpty())
        return std::numeric_limits<double>::infinity();
    QPointF prev = path.pointAtPercent(0);
    double best = std::numeric_limits<double>::infinity();
    for (int i = 1; i <= 32; ++i) {
        const QPointF cur = path.pointAtPercent(i / 32.0);
        best = std::min(best, distanceToSegment(point, prev, cur));
        prev = cur;
    }
    return best;
}

std::optional<QString> BlueprintCanvasView::connectionAt(QPointF view)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const double zoom = editor().state.canvasZoom.value();
    if (!(zoom > 0))
        return std::nullopt;
    // 8 screen pixels, measured in canvas units.
    const double reach = 8 / zoom;
    const QPointF point = editor().viewToCanvas(view);
    std::optional<QString> best;
    double bestDistance = reach;
    for (const auto& w : cache.wires) {
        // The curve lies inside the rectangle of its control points, so a point outside that
        // rectangle widened by the reach cannot be close enough. This saves the costly walk along
        // the curve for most wires on a large canvas.
        if (!w.path.controlPointRect().adjusted(-reach, -reach, reach, reach).contains(point))
            continue;
        const double d = distanceToConnectionLine(w.path, point);
        // A nearer wire replaces the best one so far, and between equals the first stays. The
        // second condition lets a wire at exactly the reach count while none has been found.
        if (d < bestDistance || (!best && d <= reach)) {
            bestDistance = d;
            best = w.id;
        }
    }
    return best;
}

// Maps a point on a card to the port whose half row it lies in, which is a much larger target than
// the port's dot. On a card 226 wide each half measures (226 - 26) / 2 = 100: inputs from 8 to
// 108, outputs from 118 to 218. The lower row limit is exclusive, so neighbouring rows do not
// share a point.
std::optional<BlueprintCanvasPortHit> BlueprintCanvasView::portHalfAt(QPointF view)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const auto id = cardAt(view);
    const auto* card = id ? cache.card(*id) : nullptr;
    if (!card)
        return std::nullopt;
    const QPointF point = editor().viewToCanvas(view);
    const QRectF& r = card->rect;
    // 8 of padding at both sides and a gap of 10 between the halves.
    const double half = (r.width() - 16 - 10) / 2;
    const bool input = point.x() >= r.left() + 8 && point.x() < r.left() + 8 + half;
    const bool output = point.x() >= r.right() - 8 - half && point.x() < r.right() - 8;
    if (!input && !output)
        return std::nullopt;
    for (const auto& port : input ? card->inputs : card->outputs)
        if (point.y() >= port.anchor.y() - kRow / 2 && point.y() < port.anchor.y() + kRow / 2)
            return BlueprintCanvasPortHit{card->id, port.key, output, port.flowKind};
    return std::nullopt;
}

// Tells which end of which wire a press at this point would pull loose. mousePressEvent() asks it
// before it looks for a plain port, so a connected input gives up its wire while a free one starts
// a new wire. While another wire is being drawn or moved there is no answer.
std::optional<std::pair<QString, BlueprintConnectionEndpoint>> BlueprintCanvasView::rewireEndAt(QPointF view)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    BlueprintController& e = editor();
    const auto document = e.activeBlueprint();
    if (!document || e.state.pendingConnection.value() || e.state.pendingRewire.value())
        return std::nullopt;
    // The single wire of a port: the one of the port's own flow kind, when there is exactly one.
    auto singleWire = [&](const BlueprintCanvasPortHit& port) -> std::optional<QString> {
        std::optional<QString> only;
        for (const BlueprintConnection& c : document->connections()) {
            const bool here = port.output ? (c.fromNodeId() == port.nodeId && c.fromPortKey() == port.key)
                                          : (c.toNodeId() == port.nodeId && c.toPortKey() == port.key);
            if (!here || c.flowKind() != port.flowKind)
                continue;
            // A second wire on the port makes the choice ambiguous, so none is given up.
            if (only)
                return std::nullopt;
            only = c.id();
        }
        return only;
    };
    const auto selected = e.state.selectedConnectionId.value();
    // A port half handles its own press: a connected input gives up its wire's end, an output only the end of its
    // single wire when that wire is selected.
    if (const auto port = portHalfAt(view)) {
        const auto wire = singleWire(*port);
        if (wire && !port->output)
            return std::pair{*wire, BlueprintConnectionEndpoint::to};
        if (wire && port->output && selected == wire)
            return std::pair{*wire, BlueprintConnectionEndpoint::from};
        return std::nullopt;
    }
    // Elsewhere on a card, an end of the selected wire on that card within 18 screen pixels, its source end first.
    const auto card = cardAt(view);
    if (!card || !selected)
        return std::nullopt;
    const auto c = e.connectionById(*selected);
    if (!c)
        return std::nullopt;
    auto near = [&](const QString& node, const QString& key, bool output) {
        if (node != *card)
            return false;
        if (const auto* drawn = cache.card(node))
            for (const auto& port : output ? drawn->outputs : drawn->inputs)
                if (port.key == key) {
                    // Compared on the screen and not in canvas units, so that 18 pixels stay 18 at
                    // any zoom.
                    const QPointF p = e.canvasToView(port.anchor);
                    return std::hypot(p.x() - view.x(), p.y() - view.y()) <= 18;
                }
        return false;
    };
    if (near(c->fromNodeId(), c->fromPortKey(), true))
        return std::pair{c->id(), BlueprintConnectionEndpoint::from};
    if (near(c->toNodeId(), c->toPortKey(), false))
        return std::pair{c->id(), BlueprintConnectionEndpoint::to};
    return std::nullopt;
}

// Joins the frames of the dragged cards into one rectangle and looks for the board that takes it.
// The cards in the body stand where they were before the drag, so the rectangle has to be moved by
// the drag's offset. Ids without a drawn card are passed over; with none left there is no board.
std::optional<QString> BlueprintCanvasView::dropBoardFor(const QStringList& nodeIds, QPointF offset)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    std::optional<QRectF> bounds;
    for (const QString& id : nodeIds)
        if (const auto* c = cache.card(id))
            bounds = bounds ? bounds->united(c->rect) : c->rect;
    if (!bounds)
        return std::nullopt;
    std::vector<board_view::Visual> visuals;
    visuals.reserve(cache.boards.size());
    for (const auto& b : cache.boards) {
        BlueprintCanvasGroup group(b.id, {}, {}, {});
        group.collapsed = b.collapsed;
        visuals.push_back({std::move(group), b.rect});
    }
    return board_view::dropBoardFor(visuals, bounds->translated(offset));
}

std::optional<QString> BlueprintCanvasView::cardAt(QPointF view)
{
    const BlueprintCanvasBodyCache& cache = bodyCache();
    const QPointF point = editor().viewToCanvas(view);
    for (auto it = cache.cards.rbegin(); it != cache.cards.rend(); ++it)
        if (holdsPoint(it->rect, point))
            return it->id;
    return std::nullopt;
}

namespace {

// Shift, Ctrl or Meta: a tap toggles the card in the selection.
bool togglesSelection(Qt::KeyboardModifiers modifiers)
{
    return bool(modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier));
}

} // namespace

// Selects at release and not at press, because the press does not yet know whether a drag follows,
// and a drag must find the selection as it was. Without a pressed card, as after a tap on a free
// input, nothing happens.
void BlueprintCanvasView::tapPressedCard()
{
    if (!m_pressedCard)
        return;
    if (m_pressToggles)
        canvas().toggleNodeSelection(*m_pressedCard);
    else
        canvas().selectNode(*m_pressedCard);
}

// Decides what a press means, in a fixed order of precedence: panning with Space, the minimap, the
// constant field, drawing a board, wire ends, ports, board edges, board titles, wires, cards, and
// last the selection band. The order matters, since the targets overlap. Most branches just arm a
// gesture, and mouse moves or the release settle whether it is a drag or a tap.
void BlueprintCanvasView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPointF pos = event->position();
    m_lastPointer = pos;
    m_pressPointer = pos;
    m_dragMoved = false;
    // A second button pressed during a drag ends that drag first, so that two gestures never share
    // the stored press data.
    if (m_gesture != Gesture::none)
        endGesture();
    if (event->button() == Qt::LeftButton && BlueprintPanKeyTracker::instance().isHeld()) {
        m_gesture = Gesture::pan;
        if (!editor().state.canvasGroupCreateMode.value())
            setCursor(Qt::SizeAllCursor);
        return;
    }
    if (event->button() != Qt::LeftButton || m_trackpadActive)
        return;
    if (miniMapRect().contains(pos)) {
        m_gesture = Gesture::miniMap;
        navigateByMiniMap(pos - miniMapArea().topLeft());
        return;
    }
    // A press anywhere on the canvas ends an open constant field with what was typed.
    if (m_inlineEditor) {
        // Written before closing, as closing forgets which node and parameter the text belongs to.
        // The press then goes on and does its usual work.
        commitInlineField(m_inlineEditor->text());
        closeInlineField();
    }
    if (const auto field = inlineFieldAt(pos)) {
        openInlineField(field->first, field->second);
        return;
    }
    BlueprintCanvasController& c = canvas();
    const QPointF point = editor().viewToCanvas(pos);
    // While a board is drawn the boards leave the pointer to the canvas; the cards keep their own gestures.
    const bool drawing = editor().state.canvasGroupCreateMode.value();
    if (drawing && !cardAt(pos)) {
        m_gesture = Gesture::board;
        c.startCanvasGroupCreateDrag(point);
        return;
    }
    m_pressToggles = togglesSelection(event->modifiers());
    if (const auto end = rewireEndAt(pos)) {
        // Nothing comes loose until the pointer moves. A tap on a connected input focuses its wire; elsewhere on
        // the card it is the card's tap.
        m_gesture = Gesture::rewireArmed;
        m_armedRewire = end;
        const auto half = portHalfAt(pos);
        m_armedTapFocuses = half && !half->output;
        m_pressedCard = cardAt(pos);
        return;
    }
    if (const auto port = portHalfAt(pos)) {
        // A connection starts with the drag; a tap on an output is the card's, a tap on a free input does nothing.
        m_gesture = Gesture::wireArmed;
        m_armedPort = port;
        if (port->output)
            m_pressedCard = port->nodeId;
        return;
    }
    if (const auto zone = drawing ? std::nullopt : boardHotzoneAt(pos); zone && !cardAt(pos) && !editor().state.pendingConnection.value()
                                               && !editor().state.pendingRewire.value()) {
        // A drag resizes; a tap is the board's tap.
        m_gesture = Gesture::resizeArmed;
        m_armedZone = zone;
        return;
    }
    if (const auto board = drawing ? std::nullopt : boardTitleAt(pos); board && !cardAt(pos)) {
        m_pressedBoard = board;
        m_gesture = Gesture::boardArmed;
        return;
    }
    if (const auto wire = connectionAt(pos); wire && !cardAt(pos)) {
        c.focusConnection(*wire);
        m_gesture = Gesture::connectionTap;
        return;
    }
    if (const auto card = cardAt(pos)) {
        m_pressedCard = card;
        m_gesture = Gesture::cardArmed;
        return;
    }
    // A press on empty canvas clears the selection; on a board's body the board is selected by the tap's release.
    if (!boardAt(pos)) {
        c.selectConnection();
        c.selectNode(std::nullopt);
    }
    m_gesture = Gesture::band;
    c.startCanvasSelection(point);
}

// Turns an armed press into the running drag. The caller has already checked that the pointer
// moved far enough; the stored card, board, zone or port is read without a test, so it has to
// match the gesture set by the press.
bool BlueprintCanvasView::startArmedGesture(QPointF pos)
{
    BlueprintCanvasController& c = canvas();
    const QPointF point = editor().viewToCanvas(pos);
    // The whole way since the press, in canvas units, so that the first pixels spent on passing
    // the threshold are not lost. Later moves add just their own step to it.
    const QPointF moved = (pos - m_pressPointer) / editor().state.canvasZoom.value();
    switch (m_gesture) {
    case Gesture::cardArmed: {
        // The selection when it holds the card, else the card alone; the selection itself stays as it is.
        const QStringList selected = editor().state.selectedNodeIds.value();
        const QStringList ids = selected.contains(*m_pressedCard) ? selected : QStringList{*m_pressedCard};
        // Notes the open boards that hold any of the dragged cards. At release they tell that the
        // cards may have to leave a board, even when they are dropped on empty canvas.
        m_dragSourceBoards.clear();
        for (const auto& b : bodyCache().boards)
            for (const QString& id : ids)
                if (!b.collapsed && b.nodeIds.contains(id))
                    m_dragSourceBoards.insert(b.id);
        m_gesture = Gesture::drag;
        c.startNodeDrag(ids);
        c.updateNodeDragOffset(moved);
        return true;
    }
    case Gesture::boardArmed: {
        // A board moves with the members inside its frame (all of them when it is collapsed).
        const auto group = editor().canvasGroupById(*m_pressedBoard);
        QStringList members;
        const auto& boards = bodyCache().boards;
        const auto drawn = std::find_if(boards.begin(), boards.end(), [&](const auto& b) { return b.id == *m_pressedBoard; });
        if (group && drawn != boards.end()) {
            const QRectF frame = drawn->rect;
            for (const QString& id : group->nodeIds) {
                const auto node = editor().nodeById(id);
                if (!node)
                    continue;
                const QRectF r = cardRect(*node, BlueprintNodeCatalog::instance().schemaForNode(*node).get());
                if (group->collapsed || board_view::isNodeRectInsideCanvasGroup(frame, r))
                    members << id;
            }
        }
        m_gesture = Gesture::drag;
        c.startNodeDrag(members, *m_pressedBoard);
        c.updateNodeDragOffset(moved);
        return true;
    }
    case Gesture::resizeArmed:
        // Cleared first and set to resize just after the editor has accepted the board. If it
        // refuses, or a wire is in progress, the rest of the drag does nothing.
        m_gesture = Gesture::none;
        if (editor().state.pendingConnection.value() || editor().state.pendingRewire.value())
            return true;
        editor().startCanvasGroupResize(m_armedZone->first, m_armedZone->second);
        if (editor().state.resizingCanvasGroupId.value() == m_armedZone->first) {
            m_gesture = Gesture::resize;
            editor().updateCanvasGroupResize(moved);
        }
        return true;
    case Gesture::wireArmed: {
        const BlueprintCanvasPortHit port = *m_armedPort;
        m_gesture = Gesture::wire;
        qDebug().noquote() << "[BlueprintCanvas][wire] start node=" + port.nodeId + " port=" + port.key
                                  + " output=" + (port.output ? QStringLiteral("1") : QStringLiteral("0"));
        if (port.output)
            c.startConnectionFromOutput(port.nodeId, port.key);
        else
            c.startConnectionFromInput(port.nodeId, port.key);
        c.updatePendingConnectionPreview(point);
        // The controller may decline the start, which shows as no pending connection. Dropping the
        // gesture then keeps the release from trying to complete a wire that does not exist.
        if (!editor().state.pendingConnection.value())
            m_gesture = Gesture::none;
        return true;
    }
    default: return false;
    }
}

void BlueprintCanvasView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const QPointF delta = pos - m_lastPointer;
    // Moved on for every event, also in states that ignore the step. Movement made while a
    // trackpad gesture holds up a resize is therefore not caught up in one jump later.
    m_lastPointer = pos;
    BlueprintCanvasController& c = canvas();
    const QPointF point = editor().viewToCanvas(pos);
    switch (m_gesture) {
    case Gesture::pan:
        if (BlueprintPanKeyTracker::instance().isHeld())
            c.panCanvas(delta);
        break;
    case Gesture::cardArmed:
    case Gesture::boardArmed:
    case Gesture::resizeArmed:
    case Gesture::wireArmed:
        // Horizontal and vertical way are added: a shift by (1, 1) makes 2 and is still a tap, (2,
        // 1) makes 3 and starts the drag.
        if ((pos - m_pressPointer).manhattanLength() > 2 && !m_trackpadActive)
            startArmedGesture(pos);
        break;
    case Gesture::connectionTap:
        m_dragMoved = m_dragMoved || (pos - m_pressPointer).manhattanLength() > 2;
        break;
    case Gesture::wire:
        c.updatePendingConnectionPreview(point);
        break;
    case Gesture::drag:
        // Screen steps become canvas steps: 10 pixels at zoom 2 move the cards by 5 units.
        c.updateNodeDragOffset(delta / editor().state.canvasZoom.value());
        break;
    case Gesture::band: c.updateCanvasSelection(point); break;
    case Gesture::board: c.updateCanvasGroupCreateDrag(point); break;
    case Gesture::miniMap: navigateByMiniMap(pos - miniMapArea().topLeft()); break;
    case Gesture::rewire: c.updateRewireConnectionPreview(point); break;
    case Gesture::rewireArmed: {
        if ((pos - m_pressPointer).manhattanLength() <= 2 || !m_armedRewire)
            break;
        const auto end = *m_armedRewire;
        m_armedRewire.reset();
        m_gesture = Gesture::rewire;
        qDebug().noquote() << "[BlueprintCanvas][rewire] start connection=" + end.first
                                  + " end=" + (end.second == BlueprintConnectionEndpoint::to ? QStringLiteral("to") : QStringLiteral("from"));
        c.startRewireConnection(end.first, end.second);
        c.updateRewireConnectionPreview(point);
        if (!editor().state.pendingRewire.value())
            m_gesture = Gesture::none;
        break;
    }
    case Gesture::resize:
        if (!m_trackpadActive)
            editor().updateCanvasGroupResize(delta / editor().state.canvasZoom.value());
        break;
    // No button is down, so just the cursor changes, in an order that follows the precedence of a
    // press. With Space held the cursor is left as the pan key's handler set it.
    case Gesture::none: {
        Qt::CursorShape zoneCursor = Qt::ArrowCursor;
        if (editor().state.canvasGroupCreateMode.value())
            setCursor(Qt::CrossCursor);
        else if (miniMapRect().contains(pos))
            setCursor(Qt::PointingHandCursor);
        else if (BlueprintPanKeyTracker::instance().isHeld())
            break;
        else if (boardHotzoneAt(pos, &zoneCursor) && !cardAt(pos))
            setCursor(zoneCursor);
        else if (boardTitleAt(pos) && !cardAt(pos))
            setCursor(Qt::SizeAllCursor);
        else
            unsetCursor();
        break;
    }
    }
}

// Finishes whatever m_gesture says and then clears it together with the press data. An armed
// gesture that never started ends as a tap here.
void BlueprintCanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    BlueprintCanvasController& c = canvas();
    switch (m_gesture) {
    case Gesture::pan:
        c.commitCanvasPanOffset();
        unsetCursor();
        break;
    case Gesture::wire: {
        const auto pending = editor().state.pendingConnection.value();
        // Looks on the side opposite to the start: a wire pulled from an output searches the
        // inputs, one pulled from an input searches the outputs.
        const auto port = pending ? dropPortAt(pos, !pending->fromNodeId.has_value()) : std::nullopt;
        qDebug().noquote() << "[BlueprintCanvas][wire] end hit=" + (port ? port->nodeId + u'.' + port->key : QStringLiteral("none"));
        if (port && pending && pending->fromNodeId)
            c.completeConnectionToInput(port->nodeId, port->key);
        else if (port && pending)
            c.completeConnectionFromOutput(port->nodeId, port->key);
        // Still set when no port was hit or the controller did not take the connection; it has to
        // be cancelled, or the loose wire would stay on the canvas.
        if (editor().state.pendingConnection.value())
            c.cancelPendingConnection();
        break;
    }
    case Gesture::drag:
        if (m_pressedBoard) {
            c.commitNodeDrag();
            editor().selectCanvasGroup(*m_pressedBoard);
            qDebug().noquote() << "[BlueprintCanvas][drag] commit board=" + *m_pressedBoard;
        } else {
            // Offset and ids are read before the commit, since they describe the running drag that
            // the commit ends.
            const QPointF offset = editor().syncDraggingNodeOffset();
            const QStringList dragged = editor().currentDraggingNodeIds();
            const auto drop = dropBoardFor(dragged, offset);
            // Taking part in a board, by dropping into one or by coming out of one, needs the
            // commit that updates the membership. Cards that touch no board on either side are
            // simply moved.
            if (drop || !m_dragSourceBoards.isEmpty())
                c.commitNodeDragToCanvasGroup(m_dragSourceBoards, drop);
            else
                c.commitNodeDrag();
            // A card dragged alone is the selection once dropped.
            if (dragged.size() == 1)
                c.selectNode(dragged.front());
            qDebug().noquote() << "[BlueprintCanvas][drag] commit drop=" + drop.value_or(QStringLiteral("none"));
        }
        break;
    case Gesture::cardArmed:
    case Gesture::wireArmed:
        tapPressedCard();
        break;
    case Gesture::boardArmed:
        editor().selectCanvasGroup(*m_pressedBoard);
        break;
    case Gesture::resizeArmed:
        editor().selectCanvasGroup(m_armedZone->first);
        break;
    case Gesture::connectionTap:
        // Over a board's body, the tap ends with the board selected.
        if (!m_dragMoved)
            if (const auto board = boardAt(pos); board && !cardAt(pos))
                editor().selectCanvasGroup(*board);
        break;
    case Gesture::band: {
        // A band has to be small in both directions to count as a click; one of 40 by 1 is still a
        // selection.
        const auto band = editor().state.selectionRect.value();
        if (!band || (band->width() < 2 && band->height() < 2)) {
            c.clearCanvasSelection();
            // A click on a board's body selects the board.
            if (const auto board = boardAt(pos); board && !cardAt(pos))
                editor().selectCanvasGroup(*board);
        } else {
            c.finishCanvasSelection();
        }
        break;
    }
    case Gesture::board: c.finishCanvasGroupCreateDrag(); break;
    case Gesture::rewire: {
        const auto rewire = editor().state.pendingRewire.value();
        const bool toEnd = rewire && rewire->endpoint == BlueprintConnectionEndpoint::to;
        const auto port = rewire ? dropPortAt(pos, !toEnd) : std::nullopt;
        qDebug().noquote() << "[BlueprintCanvas][rewire] end hit=" + (port ? port->nodeId + u'.' + port->key : QStringLiteral("none"));
        if (port && toEnd)
            c.completeRewireToInput(port->nodeId, port->key);
        else if (port)
            c.completeRewireToOutput(port->nodeId, port->key);
        if (editor().state.pendingRewire.value())
            c.cancelRewireConnection();
        break;
    }
    case Gesture::resize:
        // The end of a resize during a trackpad gesture is passed over; the pointer's drag is over all the same.
        if (!m_trackpadActive)
            editor().commitCanvasGroupResize();
        break;
    case Gesture::rewireArmed:
        if (m_armedRewire && m_armedTapFocuses)
            c.focusConnection(m_armedRewire->first);
        else
            tapPressedCard();
        break;
    case Gesture::miniMap:
    case Gesture::none: break;
    }
    m_gesture = Gesture::none;
    clearPress();
}

// Qt sends this in place of the second press, so the branch for boards runs with no gesture set,
// and the release after it finds nothing to finish.
void BlueprintCanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // In board-creation mode the boards leave the pointer to the drawing.
    if (const auto board = boardAt(event->position()); board && event->button() == Qt::LeftButton && !cardAt(event->position())
                                                       && !editor().state.canvasGroupCreateMode.value()) {
        // A composite board is entered; a plain one is only selected.
        const auto group = editor().canvasGroupById(*board);
        if (group && group->composite)
            editor().enterCanvasGroup(*board);
        else if (group)
            editor().selectCanvasGroup(*board);
        return;
    }
    // The base class passes the event on to mousePressEvent(), so the second of two quick clicks
    // on a card or a port still works as an ordinary press.
    QWidget::mouseDoubleClickEvent(event);
}

// Has to run whenever m_gesture returns to none through a release or a cancel. Data left over from
// an old press could otherwise be taken for that of the next one.
void BlueprintCanvasView::clearPress()
{
    m_armedRewire.reset();
    m_armedTapFocuses = false;
    m_armedPort.reset();
    m_armedZone.reset();
    m_pressedCard.reset();
    m_pressedBoard.reset();
    m_pressToggles = false;
}

// Breaks off the current gesture, for a second press, a context menu, Escape or the start of a
// trackpad gesture. Running edits are cancelled and not committed; a pan is the exception, as its
// offset is kept. Armed gestures have changed nothing yet and are just forgotten.
void BlueprintCanvasView::endGesture()
{
    BlueprintCanvasController& c = canvas();
    switch (m_gesture) {
    case Gesture::pan: c.commitCanvasPanOffset(); break;
    case Gesture::wire: c.cancelPendingConnection(); break;
    case Gesture::drag: c.cancelNodeDrag(); break;
    case Gesture::band: c.clearCanvasSelection(); break;
    case Gesture::board: c.clearCanvasGroupCreateDragPreview(); break;
    case Gesture::rewire: c.cancelRewireConnection(); break;
    case Gesture::resize: editor().cancelCanvasGroupResize(); break;
    case Gesture::rewireArmed:
    case Gesture::cardArmed:
    case Gesture::boardArmed:
    case Gesture::resizeArmed:
    case Gesture::wireArmed:
    case Gesture::connectionTap:
    case Gesture::miniMap:
    case Gesture::none: break;
    }
    m_gesture = Gesture::none;
    clearPress();
    unsetCursor();
}

bool BlueprintCanvasView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && m_inlineEditor && watched->isWidgetType() && m_inlineEditor->hasFocus()
        && watched != m_inlineEditor && !m_inlineEditor->isAncestorOf(static_cast<QWidget*>(watched))) {
        commitInlineField(m_inlineEditor->text());
        closeInlineField();
        // The event is let through, so the same click that ends the field also presses the button
        // or card under it.
        return false;
    }
    if (watched == m_inlineEditor && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        // Undo and redo belong to the graph even while a constant is typed.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool primary = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (primary && (key->key() == Qt::Key_Z || key->key() == Qt::Key_Y)) {
            // Qt first asks with ShortcutOverride whether the widget wants the key and then sends
            // KeyPress. Accepting the first keeps a shortcut from taking the key; the edit itself
            // runs on the second alone, so that one press does not undo twice. Returning true also
            // keeps the line edit's own undo out of it.
            if (event->type() == QEvent::KeyPress) {
                if (key->key() == Qt::Key_Y || (key->modifiers() & Qt::ShiftModifier))
                    canvas().redoGraphEdit();
                else
                    canvas().undoGraphEdit();
            }
            event->accept();
            return true;
        }
    }
    if (watched == m_inlineEditor && event->type() == QEvent::FocusOut) {
        // A click elsewhere ends the field with its text; any other focus loss drops what was typed.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
            commitInlineField(m_inlineEditor->text());
        closeInlineField();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void BlueprintCanvasView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Losing the focus ends what Space did: the pan offset is kept and the move cursor goes.
    if (BlueprintPanKeyTracker::instance().isHeld())
        editor().commitCanvasPanOffset();
    if (m_gesture != Gesture::pan && BlueprintPanKeyTracker::instance().isHeld() && cursor().shape() == Qt::SizeAllCursor)
        unsetCursor();
}

void BlueprintCanvasView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // A trackpad's two-finger scroll comes in phases with pixel deltas: it pans both ways.
    if (event->phase() != Qt::NoScrollPhase && !event->pixelDelta().isNull()) {
        // Not every device announces the beginning, so the first pixel scroll without a running
        // gesture starts one too.
        if (event->phase() == Qt::ScrollBegin || !m_trackpadActive)
            startTrackpadGesture();
        editor().panCanvas(QPointF(event->pixelDelta()));
        // During momentum the fingers have left the pad. Each such event opens and closes a
        // gesture of its own, so the offset is committed step by step and a press in between is
        // accepted again.
        if (event->phase() == Qt::ScrollEnd || event->phase() == Qt::ScrollMomentum)
            endTrackpadGesture();
        return;
    }
    if (event->phase() == Qt::ScrollEnd) {
        endTrackpadGesture();
        return;
    }
    // Alt may turn the wheel sideways on some systems; either axis counts.
    const QPoint angle = event->angleDelta();
    const double dy = angle.y() != 0 ? angle.y() : angle.x();
    if (dy == 0)
        return;
    if (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) {
        // The exponential makes equal turns up and down cancel out. A full notch of 120 gives 0.5,
        // clamped to 0.35, so the zoom grows by about 1.42; a small step of 24 gives exp(0.1),
        // about 1.11.
        const double factor = std::exp(std::clamp(dy / 240.0, -0.35, 0.35));
        noteZoomGesture();
        canvas().zoomCanvasAt(event->position(), editor().state.canvasZoom.value() * factor);
        return;
    }
    // The plain wheel scrolls the canvas up and down, a notch about 100 px; each notch's offset is kept.
    editor().panCanvas(QPointF(0, angle.y() * 100.0 / 120.0));
    editor().commitCanvasPanOffset();
}

// Shows the existing pixels scaled while the zoom keeps changing, and draws a sharp frame
// kZoomSettleMs later. The timer is set anew at each step, so the costly frame waits for a pause.
// It has to be called before the zoom changes, so that the first repaint already uses the preview.
void BlueprintCanvasView::noteZoomGesture()
{
    m_raster.beginZoomPreview(true);
    m_zoomSettle = Clock::singleShot(kZoomSettleMs, this, [this] { m_raster.startSharpFrame(); });
}

// Wraps a zoom made in one step, such as from a button or a command. The zoom is compared before
// and after, so a step that changes nothing, for example at a limit, starts no preview. The zoom
// belongs to the shared editor, so every canvas is told.
void BlueprintCanvasView::stepZoom(const std::function<void()>& zoom)
{
    const double before = morvi::find<BlueprintController>().state.canvasZoom.value();
    zoom();
    if (morvi::find<BlueprintController>().state.canvasZoom.value() == before)
        return;
    for (BlueprintCanvasView* view : s_canvases)
        view->noteSteppedZoom();
}

void BlueprintCanvasView::noteSteppedZoom()
{
    // Only pixels of the last sharp frame can stand in; without them the next frame is drawn sharp.
    if (!isVisible() || !m_raster.hasSharpPixels())
        return;
    m_raster.beginZoomPreview(false);
    m_zoomSettle.cancel();
    // The scaled frame goes first; the sharp one starts on the turn after the one that shows it.
    QMetaObject::invokeMethod(this, [this] {
        // If a pinch or wheel zoom began in the meantime, its timer is running and will ask for
        // the sharp frame itself; drawing one now would interrupt that gesture.
        if (m_raster.awaitsSharpFrame() && !m_zoomSettle.isActive())
            m_raster.startSharpFrame();
    }, Qt::QueuedConnection);
}

// Entered from pixel scrolling and from native gestures. It clears what a pointer drag may have
// begun, because two fingers on the pad can first look like a press, and raises m_trackpadActive,
// which makes presses and armed drags wait until endTrackpadGesture().
void BlueprintCanvasView::startTrackpadGesture()
{
    m_trackpadActive = true;
    m_lastTrackpadScale = 1.0;
    editor().clearCanvasSelection();
    canvas().clearCanvasGroupCreateDragPreview();
    if (editor().isNodeDragging())
        editor().cancelNodeDrag();
    // A running resize only waits: its pointer events are passed over while the gesture lasts; a wire being drawn
    // or re-attached stays.
    if (m_gesture != Gesture::none && m_gesture != Gesture::resize && m_gesture != Gesture::wire && m_gesture != Gesture::rewire)
        endGesture();
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
}

void BlueprintCanvasView::endTrackpadGesture()
{
    m_trackpadActive = false;
    m_lastTrackpadScale = 1.0;
    editor().commitCanvasPanOffset();
}

bool BlueprintCanvasView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // The note line of a card shows the whole note.
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF point = editor().viewToCanvas(help->pos());
        const auto card = cardAt(help->pos());
        const auto node = card ? editor().nodeById(*card) : std::nullopt;
        const auto* drawn = card ? bodyCache().card(*card) : nullptr;
        // The note occupies a strip 16 units high that starts 29 below the card's top, with 10
        // left free at both sides. For a card at (100, 200) that is 220 wide, it runs from x 110
        // to 310 and y 229 to 245.
        if (node && drawn && !node->note().trimmed().isEmpty()
            && QRectF(drawn->rect.left() + 10, drawn->rect.top() + 29, drawn->rect.width() - 20, 16).contains(point)) {
            QToolTip::showText(help->globalPos(), node->note().trimmed(), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture: startTrackpadGesture(); break;
        case Qt::EndNativeGesture: endTrackpadGesture(); break;
        case Qt::ZoomNativeGesture: {
            if (!m_trackpadActive)
                startTrackpadGesture();
            // Qt hands the change of scale since the last update.
            const double last = m_lastTrackpadScale > 0 ? m_lastTrackpadScale : 1.0;
            const double scale = last * (1.0 + g->value());
            m_lastTrackpadScale = scale;
            // The ratio of the two scales is 1 plus the reported change: 0.05 at zoom 2 leads to
            // 2.1. Changes of 0.1 % or less are passed over, so that trembling fingers do not keep
            // the canvas in its preview state.
            if (std::abs(scale / last - 1) > 0.001 && std::isfinite(scale)) {
                noteZoomGesture();
                canvas().zoomCanvasAt(g->position(), editor().state.canvasZoom.value() * (scale / last));
            }
            break;
        }
        case Qt::PanNativeGesture:
            if (!m_trackpadActive)
                startTrackpadGesture();
            editor().panCanvas(g->delta());
            break;
        default: break;
        }
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void BlueprintCanvasView::keyPressEvent(QKeyEvent* event)
{
    BlueprintCanvasController& c = canvas();
    const bool primary = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_Space) {
        // The tracker keeps the state; the key itself does nothing else here.
        return;
    }
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && !isBlueprintTextEditingFocused()) {
        c.removeCurrentSelection();
        return;
    }
    if (event->key() == Qt::Key_Escape && editor().state.canvasGroupCreateMode.value()) {
        // The half-drawn board is dropped before the mode ends, so that no preview is left behind
        // and the next move finds no gesture.
        endGesture();
        editor().cancelCanvasGroupCreateMode();
        return;
    }
    if (primary) {
        switch (event->key()) {
        case Qt::Key_S:
            // Once per press: a held key's repeats save nothing; a press while a text field types is the field's.
            if (event->isAutoRepeat())
                return;
            // Leaving the switch hands the key to the base class, so it is not consumed here while
            // a text field is in use. The copy, paste and board keys below do the same.
            if (isBlueprintTextEditingFocused())
                break;
            saveActiveBlueprintFromToolbar(this);
            return;
        case Qt::Key_Z:
            if (event->modifiers() & Qt::ShiftModifier)
                c.redoGraphEdit();
            else
                c.undoGraphEdit();
            return;
        case Qt::Key_Y: c.redoGraphEdit(); return;
        case Qt::Key_C:
        case Qt::Key_V:
        case Qt::Key_G:
            if (isBlueprintTextEditingFocused())
                break;
            if (event->key() == Qt::Key_C)
                c.copySelectedNodes();
            else if (event->key() == Qt::Key_V)
                c.pasteClipboardNodes();
            else
                c.toggleCanvasGroupCreateMode();
            return;
        default: break;
        }
    }
    QWidget::keyPressEvent(event);
}

void BlueprintCanvasView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        // Letting go of Space ends the pan where it is.
        if (!event->isAutoRepeat())
            editor().commitCanvasPanOffset();
        return;
    }
    // Acts just when the mode is still on at the release, that is when the press did not already
    // end it in keyPressEvent().
    if (event->key() == Qt::Key_Escape && editor().state.canvasGroupCreateMode.value()) {
        editor().cancelCanvasGroupCreateMode();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void BlueprintCanvasView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu takes over the pointer, so the release of a running drag might not arrive here; the
    // drag is broken off first.
    if (m_gesture != Gesture::none)
        endGesture();
    const QPointF pos = event->pos();
    if (const auto card = cardAt(pos)) {
        // Copy, cut and delete in the menu work on the selection. A card outside it becomes the
        // selection, while a card inside it leaves a multiple selection whole.
        if (!editor().state.selectedNodeIds.value().contains(*card))
            canvas().selectNode(*card);
        showCardMenu(event->globalPos(), *card);
        return;
    }
    // Anywhere on a board, its title or its body: the board's own menu. While a board is being drawn the boards
    // leave the pointer to the canvas, which has no menu over them.
    if (const auto board = boardAt(pos)) {
        if (!editor().state.canvasGroupCreateMode.value())
            showBoardMenu(event->globalPos(), *board);
        return;
    }
    if (const auto wire = connectionAt(pos); wire && m_menuHost) {
        canvas().focusConnection(*wire);
        ContextMenuItem remove;
        remove.id = QStringLiteral("disconnect_connection");
        remove.label = QStringLiteral("disconnect_connection");
        remove.icon = QStringLiteral("assets/svg/breakpoint.svg");
        remove.iconSize = 14;
        // The menu stays open after this function has returned, so its action holds a guarded
        // pointer and a copy of the id instead of references to the view's data.
        QPointer<BlueprintCanvasView> self(this);
        const QString id = *wire;
        remove.onTap = [self, id] {
            if (self)
                self->canvas().removeConnection(id);
        };
        m_menuHost->showAt(event->globalPos(), {remove});
        return;
    }
    canvas().selectConnection();
    showCanvasMenu(event->globalPos());
}

namespace {

// A menu entry whose action runs on the view while it still exists; its icon `size` px across.
ContextMenuItem viewMenuEntry(QPointer<BlueprintCanvasView> self, const char* id, const char* label, const char* icon,
                              std::function<void(BlueprintCanvasView&)> run, qreal size = 14)
{
    ContextMenuItem item;
    item.id = QString::fromLatin1(id);
    item.label = QString::fromLatin1(label);
    item.icon = QString::fromLatin1(icon);
    item.iconSize = size;
    // Each entry checks the view when it is tapped, so the callbacks passed in as `run` can take a
    // plain reference and need no test of their own.
    item.onTap = [self, run = std::move(run)] {
        if (self)
            run(*self);
    };
    return item;
}

} // namespace

void BlueprintCanvasView::showCanvasMenu(QPoint globalPos)
{
    if (!m_menuHost)
        return;
    QList<ContextMenuItem> items;
    QPointer<BlueprintCanvasView> self(this);
    auto entry = [&](const char* id, const char* label, const char* icon, std::function<void(BlueprintCanvasView&)> run, qreal size = 14) {
        return viewMenuEntry(self, id, label, icon, std::move(run), size);
    };
    items << entry("copy_node", "copy", "assets/svg/copy.svg", [](BlueprintCanvasView& v) { v.canvas().copySelectedNodes(); })
          << entry("paste_node", "paste", "assets/svg/paste.svg", [](BlueprintCanvasView& v) { v.canvas().pasteClipboardNodes(); })
          << entry("cut_node", "cut", "assets/svg/cut.svg", [](BlueprintCanvasView& v) { v.canvas().cutSelectedNodes(); })
          << ContextMenuItem::divider()
          << entry("create_group", "draw_background_board", "assets/svg/background_panel.svg",
                   [](BlueprintCanvasView& v) { v.canvas().toggleCanvasGroupCreateMode(); }, 16)
          << entry("create_composite_group", "package_as_group_node", "assets/svg/bluePrintsNew.svg",
                   [](BlueprintCanvasView& v) { v.editor().encapsulateSelectionAsComposite(); });
    m_menuHost->showAt(globalPos, items);
}

// Builds the menu from the board's state at the moment it opens. The actions carry the board's id
// and not the group, so they reach the board as it is when they are tapped.
void BlueprintCanvasView::showBoardMenu(QPoint globalPos, const QString& boardId)
{
    if (!m_menuHost)
        return;
    const auto group = editor().canvasGroupById(boardId);
    if (!group)
        return;
    QPointer<BlueprintCanvasView> self(this);
    auto entry = [&](const char* id, const char* label, const char* icon, std::function<void(BlueprintController&)> run) {
        return viewMenuEntry(self, id, label, icon, [run = std::move(run)](BlueprintCanvasView& v) { run(v.editor()); });
    };
    QList<ContextMenuItem> items;
    items << entry("edit_group", "rename_or_recolor", "assets/svg/text.svg", [self, boardId](BlueprintController&) {
        if (self)
            self->editBoard(boardId);
    });
    items << entry("toggle_group_collapsed", group->collapsed ? "expand_background_board" : "collapse_to_summary_block",
                   group->collapsed ? "assets/svg/collapse.svg" : "assets/svg/expand.svg",
                   [boardId](BlueprintController& e) { e.toggleCanvasGroupCollapsed(boardId); });
    // Packing makes the board composite and collapsed without entering it; cancelling makes it neither.
    const bool packed = group->composite;
    items << entry("toggle_group_composite", packed ? "cancel_composite_node" : "package_as_group_node", "assets/svg/sub_node.svg",
                   [boardId, packed](BlueprintController& e) {
                       // `packed` is fixed when the menu opens, so a tap does what the entry's
                       // label said. Other properties are left out of the update.
                       BlueprintCanvasGroupUpdate update;
                       update.composite = !packed;
                       update.collapsed = !packed;
                       e.updateCanvasGroup(boardId, update);
                   });
    if (packed)
        items << entry("enter_group", "enter_subgraph", "assets/svg/enter.svg", [boardId](BlueprintController& e) { e.enterCanvasGroup(boardId); });
    items << ContextMenuItem::divider()
          << entry("delete_group", "delete_background_board", "assets/svg/close.svg",
                   [boardId](BlueprintController& e) { e.removeCanvasGroup(boardId); });
    // These two lines style the entry added last, so the delete entry has to stay at the end of
    // the list.
    items.last().iconColor = 0xFFFF5714;
    items.last().iconSize = 10;
    m_menuHost->showAt(globalPos, items);
}

// Title and colour live in shared values that the form writes and the confirm handler reads. The
// handler thus needs no access to the widgets, and cancelling changes nothing since the board is
// written on confirm alone.
void BlueprintCanvasView::editBoard(const QString& boardId)
{
    const auto group = editor().canvasGroupById(boardId);
    if (!group)
        return;
    // The board's title and colour in one small form; confirming writes both as one undoable step.
    auto title = std::make_shared<QString>(group->title);
    auto color = std::make_shared<QColor>(board_view::parseColor(group->color));
    AppAlertDialogOptions options;
    options.title = QStringLiteral("edit_background_board");
    options.confirmText = QStringLiteral("save");
    options.cancelText = QStringLiteral("cancel");
    options.minHeight = 280;
    options.width = 420;
    options.content = [title, color]() -> QWidget* {
        auto* form = new QWidget;
        auto* column = new QVBoxLayout(form);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        TextStyle labelStyle;
        labelStyle.color = QColor::fromRgba(0xFF808080);
        column->addWidget(new TextWidget(QStringLiteral("name"), labelStyle));
        column->addSpacing(6);
        auto* edit = new QLineEdit(*title);
        edit->setObjectName(QStringLiteral("blueprint_board_title_input"));
        edit->setPlaceholderText(lookUpText(QStringLiteral("enter_background_board_name")));
        QPalette hint = edit->palette();
        hint.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, int(0.35 * 255)));
        edit->setPalette(hint);
        edit->setStyleSheet(QStringLiteral("QLineEdit{background:#222222;color:#FFFFFF;font-size:12px;border:1px solid #303030;"
                                           "border-radius:6px;padding:6px 8px;}QLineEdit:focus{border-color:#FF5714;}"));
        QObject::connect(edit, &QLineEdit::textChanged, edit, [title](const QString& t) { *title = t; });
        column->addWidget(edit);
        // Typing goes to the title at once.
        QTimer::singleShot(0, edit, [edit] {
            edit->setFocus(Qt::PopupFocusReason);
            edit->selectAll();
        });
        column->addSpacing(14);
        column->addWidget(new TextWidget(QStringLiteral("color"), labelStyle));
        column->addSpacing(8);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        TextStyle hexStyle;
        hexStyle.color = QColor::fromRgba(0xFFB2B2B2);
        auto* hex = new TextWidget(board_view::colorToHex(*color), hexStyle);
        hex->setObjectName(QStringLiteral("blueprint_board_color_hex"));
        // The picker's callback can come when the label has already been destroyed with the form,
        // so it is held by a guarded pointer.
        QPointer<TextWidget> hexView(hex);
        row->addWidget(new ColorPickerDropdown(*color, [color, hexView](const QColor& c) {
            *color = c;
            if (hexView)
                hexView->setText(board_view::colorToHex(c));
        }, QStringLiteral("choose_color")));
        row->addSpacing(10);
        row->addWidget(hex);
        row->addStretch(1);
        column->addLayout(row);
        return form;
    };
    options.onConfirm = [boardId, title, color] {
        BlueprintCanvasGroupUpdate u;
        // A blank title is left out of the update, so the board's title is not replaced by an
        // empty one while the colour is still written.
        if (!title->trimmed().isEmpty())
            u.title = title->trimmed();
        u.color = board_view::colorToHex(*color);
        // The controller is looked up at this moment and the view is not captured, so confirming
        // does not depend on this canvas still existing.
        morvi::find<BlueprintController>().updateCanvasGroup(boardId, u);
    };
    AppAlertDialog::open(this, QString(), AppAlertType::caution, options);
}

// Copy, cut and delete act on the selection, which contextMenuEvent() has made sure includes this
// card. Disconnecting acts on the card with `nodeId` alone, even when more are selected.
void BlueprintCanvasView::showCardMenu(QPoint globalPos, const QString& nodeId)
{
    if (!m_menuHost)
        return;
    QPointer<BlueprintCanvasView> self(this);
    auto entry = [&](const char* id, const char* label, const char* icon, std::function<void(BlueprintCanvasController&)> run) {
        return viewMenuEntry(self, id, label, icon, [run = std::move(run)](BlueprintCanvasView& v) { run(v.canvas()); });
    };
    QList<ContextMenuItem> items{
        entry("copy_node", "copy", "assets/svg/copy.svg", [](BlueprintCanvasController& c) { c.copySelectedNodes(); }),
        entry("paste_node", "paste", "assets/svg/paste.svg", [](BlueprintCanvasController& c) { c.pasteClipboardNodes(); }),
        entry("cut_node", "cut", "assets/svg/cut.svg", [](BlueprintCanvasController& c) { c.cutSelectedNodes(); }),
        ContextMenuItem::divider(),
        entry("disconnect_links", "disconnect_connection", "assets/svg/breakpoint.svg",
              [nodeId](BlueprintCanvasController& c) { c.removeConnectionsByNode(nodeId); }),
        entry("delete_node", "delete_node", "assets/svg/close.svg", [](BlueprintCanvasController& c) { c.removeSelectedNodes(); }),
    };
    // Styles the delete entry, which has to remain the last one of the list.
    items.back().iconColor = kAccent;
    items.back().iconSize = 10;
    m_menuHost->showAt(globalPos, items);
}

// ---- drop target ---------------------------------------------------------------------------------------------

void BlueprintCanvasView::dragEnterEvent(QDragEnterEvent* event)
{
    // Any text is welcomed while it is dragged; whether it names a node type is decided in
    // dropEvent(). The move handler has to accept in the same way, or the drop would be refused.
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void BlueprintCanvasView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void BlueprintCanvasView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasText())
        return;
    // The dragged text is the id of a node schema. Unknown text ends here without being accepted,
    // so dropping an ordinary snippet adds nothing.
    const auto schema = BlueprintNodeCatalog::instance().schemaById(event->mimeData()->text().trimmed());
    if (!schema)
        return;
    event->acceptProposedAction();
    // The drop position is in widget pixels and is converted, so the node lands under the pointer
    // at any zoom and offset.
    editor().addNodeFromSchema(*schema, editor().viewToCanvas(event->position()));
}

} // namespace morvi
