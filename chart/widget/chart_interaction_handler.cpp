/*
 * Converts pointer and gesture events from screen points to index and price through the current
 * mapper, then applies them to the drawing controller or the chart controller. A press picks or
 * starts a drawing, and a drag then runs through scale start, updates and end, sharing the
 * creating, moving and handle state that the press may already have set. That state decides what
 * an update does: while a drawing is being made or dragged it takes the movement, otherwise the
 * chart zooms or pans. A pan also checks whether older candles should be requested.
 */
#include "widget/chart_interaction_handler.h"

#include <cmath>

#include <QTimer>

#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"

namespace qix {

// The two controller pointers are read from m_in, not from the parameter, which has been moved
// from by then. This relies on m_in being declared before them.
ChartInteractionHandler::ChartInteractionHandler(Inputs inputs)
    : m_in(std::move(inputs))
    , m_controller(m_in.controller)
    , m_drawings(m_in.drawingController)
    , m_alive(std::make_shared<bool>(true))
{
}

// The handler is no QObject, so Qt cannot drop its pending callbacks. Those hold a weak reference
// to this flag and return once it is false or gone.
ChartInteractionHandler::~ChartInteractionHandler()
{
    *m_alive = false;
}

void ChartInteractionHandler::update(QSizeF constraints, KLineList data, bool crosshairFollows, bool snapToCandle,
    std::shared_ptr<const ChartCoordinateMapper> mapper, QixChartStylePtr style)
{
    m_size = constraints;
    m_in.data = std::move(data);
    m_in.crosshairFollows = crosshairFollows;
    m_in.snapToCandle = snapToCandle;
    m_mapper = std::move(mapper);
    // A null style keeps the previous one, while the other inputs are replaced as given, including
    // a null mapper.
    if (style)
        m_in.style = std::move(style);
    // Must follow the mapper assignment, or the drawings would be handed the previous mapper.
    syncDrawingMappers();
}

void ChartInteractionHandler::syncDrawingMappers()
{
    if (!m_drawings)
        return;
    QList<DrawingObjectPtr> all = m_drawings->objects();
    // An object being created or dragged may be held here without being in the controller's list.
    // It is added so that it gets the new mapper too, and the contains check avoids setting an
    // object twice.
    for (const auto& extra : {m_creatingObject, m_movedObject, m_handleObject})
        if (extra && !all.contains(extra))
            all << extra;
    for (const auto& o : all)
        o->setMapper(m_mapper);
}

QPointF ChartInteractionHandler::localToData(QPointF p) const
{
    return m_mapper ? m_mapper->localToData(p) : QPointF();
}

// Gives 5 % of the visible price span, so the grab distance follows the zoom: a range of 100 to
// 300 gives 10. Without a mapper, or with a zero span, it falls back to 0.1 so that the tolerance
// never becomes zero.
double ChartInteractionHandler::priceTolerance() const
{
    if (!m_mapper)
        return 0.1;
    const QixBounds b = m_mapper->getVisiblePriceBounds();
    const double span = std::fabs(b.max - b.min);
    return span == 0 ? 0.1 : span * 0.05;
}

std::optional<ChartInteractionHandler::Hit> ChartInteractionHandler::hitHandleAt(QPointF p) const
{
    if (!m_drawings || !m_mapper)
        return std::nullopt;
    const QPointF d = localToData(p);
    const double tol = priceTolerance();
    const QList<DrawingObjectPtr> all = m_drawings->objects();
    // Walks from the last object to the first, so the most recently listed one wins where drawings
    // overlap. Handles are tried before the body of the same object, but the body of a later
    // object still beats a handle of an earlier one.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        const DrawingObjectPtr& o = *it;
        if (!o->isDraggable())
            continue;
        if (auto h = o->hitTestHandles(d.x(), d.y(), 3, tol))
            return Hit{o, *h};
        if (o->hitTest(d.x(), d.y()))
            return Hit{o, 99};
    }
    return std::nullopt;
}

void ChartInteractionHandler::handleSelectAt(QPointF p)
{
    if (!m_drawings || !m_mapper)
        return;
    const QPointF d = localToData(p);
    // The returned object is ignored here; the call is made for its effect on the drawing
    // controller. onDoubleTapDown uses the result instead.
    m_drawings->hitTestData(d.x(), d.y());
}

void ChartInteractionHandler::notifyDrawings()
{
    if (m_drawings)
        m_drawings->notifyListeners();
}

void ChartInteractionHandler::interacted()
{
    if (m_in.onViewportInteraction) {
        // Calling a local copy keeps the callable alive even if the callback replaces or destroys
        // the stored one.
        auto cb = m_in.onViewportInteraction;
        cb();
    }
}

// A null tool gives false. Tools that pass this test stay active after a drawing is finished, so
// the next stroke can start at once, while the others are cleared.
bool ChartInteractionHandler::isStrokeTool(const BaseTool* tool) const
{
    return tool && (dynamic_cast<const BrushTool*>(tool) || dynamic_cast<const HighlighterTool*>(tool));
}

void ChartInteractionHandler::styleNew(DrawingObject& object, const BaseTool* tool) const
{
    if (!m_drawings)
        return;
    const QixChartStyle& style = m_in.style ? *m_in.style : QixChartStyle();
    // The tool's own default colour comes first and the style's base colour is the fallback.
    // Without a tool the stroke width is 1.
    std::optional<QRgb> color = tool ? tool->resolveDefaultColor(style) : std::nullopt;
    m_drawings->applyStyleToObject(object, color.value_or(style.baseColor), tool ? tool->defaultStrokeWidth() : 1.0);
}

void ChartInteractionHandler::onPointerDown(const ChartPointerEvent& event)
{
    if (!m_mapper || !m_controller)
        return;
    const QPointF p = event.localPosition;
    const std::shared_ptr<BaseTool> tool = m_controller->tool();
    const bool primary = event.buttons & Qt::LeftButton;
    const bool secondary = event.buttons & Qt::RightButton;
    if (primary)
        interacted();

    // A secondary press during a stroke tool cancels the stroke in progress but leaves the tool
    // selected.
    if (isStrokeTool(tool.get()) && secondary) {
        m_suppressScaleStart = true;
        std::weak_ptr<bool> alive = m_alive;
        // The same press may also start a scale gesture, which would begin a new stroke. The flag
        // blocks one that arrives before the event loop gets to this timer; after that, later
        // gestures work normally.
        QTimer::singleShot(0, [this, alive] {
            if (auto a = alive.lock(); a && *a)
                m_suppressScaleStart = false;
        });
        if (m_creatingObject && m_drawings)
            m_drawings->removeObject(m_creatingObject);
        m_creatingObject.reset();
        m_creating = false;
        if (m_drawings)
            m_drawings->setSelectedObject(nullptr);
        return;
    }
    if (!tool)
        handleSelectAt(p);

    const QixChartStyle& style = m_in.style ? *m_in.style : QixChartStyle();
    const double axisLeft = style.priceAxisOnLeft() ? style.priceAxisWidth : 0;
    const bool inMain = p.x() >= axisLeft && p.y() >= 0 && p.y() <= m_mapper->mainRect().bottom();
    // A measurement already under way may be finished outside the main plot; any other press there
    // ends at the next check.
    const bool measuring = m_creating && dynamic_cast<const MeasureTool*>(tool.get());
    if (!inMain && !measuring)
        return;

    if (!tool) {
        if (m_drawings) {
            // A finished measurement lasts until the next press without a tool. The loop stops
            // right after the removal, so it does not go on through a list that has just changed,
            // and one press removes at most one.
            for (const auto& o : m_drawings->objects())
                if (o->isMeasure()) {
                    m_drawings->removeObject(o);
                    break;
                }
        }
        const std::optional<Hit> hit = hitHandleAt(p);
        if (!hit) {
            handleSelectAt(p);
            return;
        }
        // Any number but 99 is a handle. A locked drawing can still be selected by its handle or
        // body, but no drag state is set for it.
        if (hit->number != 99) {
            if (!hit->object->locked()) {
                m_handleObject = hit->object;
                m_handleDragging = true;
                m_handleNumber = hit->number;
            }
            m_drawings->setSelectedObject(hit->object);
        } else if (hit->object->locked()) {
            m_drawings->setSelectedObject(hit->object);
        } else {
            m_movedObject = hit->object;
            m_moving = true;
            m_moveStartData = localToData(p);
            m_moveStartPosition = event.position;
            m_drawings->startMoving(hit->object, m_moveStartData.x(), m_moveStartData.y());
        }
        notifyDrawings();
        return;
    }

    if (dynamic_cast<const RemoveObjectsTool*>(tool.get())) {
        if (m_drawings)
            m_drawings->clear();
        m_controller->setTool(nullptr);
        return;
    }
    if (!m_creating) {
        // The first press creates the object. A tool that finishes on the first click is completed
        // in the same press, with force set because start and end are the same point and would
        // fail the minimum distance.
        onTapDownForLine(p);
        if (!tool->finishesOnFirstClick())
            return;
        finishTempLine(p, tool->minIndexDelta(), true);
        return;
    }
    if (tool->requiredClicks() == 2) {
        finishTempLine(p, tool->minIndexDelta());
        return;
    }
    const QPointF d = localToData(p);
    if (m_creatingObject) {
        // Tools that need neither a first-click finish nor exactly two clicks fix one point per
        // press. The object is complete once its step reaches requiredClicks, and until then the
        // creating state is kept for the next press.
        m_creatingObject->update(d.x(), d.y());
        m_creatingObject->nextStep();
    }
    notifyDrawings();
    if (m_creatingObject && m_creatingObject->step() < tool->requiredClicks())
        return;
    m_creatingObject.reset();
    m_creating = false;
    if (m_drawings)
        m_drawings->setSelectedObject(nullptr);
    if (isStrokeTool(tool.get()))
        return;
    m_controller->setTool(nullptr);
}

void ChartInteractionHandler::onTapDownForLine(QPointF p)
{
    // A press and the scale start that follows it can both arrive here for a one-click tool. The
    // m_creating test makes the second call do nothing, so only one object is added.
    if (m_creating || !m_controller || !m_drawings)
        return;
    const std::shared_ptr<BaseTool> tool = m_controller->tool();
    if (!tool)
        return;
    const QPointF d = localToData(p);
    DrawingObjectPtr object = ToolManager::createObject(m_mapper, *tool, d.x(), d.y());
    if (!object)
        return;
    styleNew(*object, tool.get());
    object->setSelected(true);
    m_drawings->addObject(object);
    if (tool->requiredClicks() == 1)
        m_drawings->setSelectedObject(object);
    m_creatingObject = object;
    m_creating = true;
    notifyDrawings();
    if (m_in.crosshairFollows && !m_controller->crosshairBlocked() && m_mapper) {
        // The crosshair sits on a whole index: a press at 12.8 shows it at 12, while the price
        // stays as pressed.
        const double index = std::trunc(d.x());
        m_controller->showCrosshair(m_mapper->dataToScreen(index, d.y()), int(index), int(m_in.data.size()));
    }
}

// Replaces the temporary object with a final copy running from its start point to p. Unless
// forced, it works only for two-click tools and needs minIndexDelta between the ends: with a
// minimum of 1 and a start at 10, a click at 10.4 removes the temporary object and adds nothing,
// while one at 12 keeps the line. In both cases creation ends and a tool that is not a stroke tool
// is cleared.
void ChartInteractionHandler::finishTempLine(QPointF p, double minIndexDelta, bool force)
{
    if (!m_creatingObject || !m_drawings || !m_controller)
        return;
    const std::shared_ptr<BaseTool> tool = m_controller->tool();
    if (!force && !(tool && tool->requiredClicks() == 2))
        return;
    const DrawingObjectPtr temp = m_creatingObject;
    m_drawings->removeObject(temp);
    const QPointF d = localToData(p);
    if (force || std::fabs(d.x() - temp->startIndex()) >= minIndexDelta) {
        DrawingObjectPtr done = temp->copyWith(d.x(), d.y(), temp->startIndex(), temp->startPrice());
        if (done) {
            done->setMapper(m_mapper);
            styleNew(*done, tool.get());
            done->setSelected(true);
            m_drawings->addObject(done);
            m_drawings->setSelectedObject(done);
            // Editing starts only after the copy has been added and selected, so the callback
            // receives an object the controller already holds.
            if (auto* text = dynamic_cast<EditableTextObject*>(done.get()); text && !done->isPriceNote()
                && m_in.beginTextEdit)
                m_in.beginTextEdit(*text);
        }
    }
    m_creatingObject.reset();
    m_creating = false;
    notifyDrawings();
    if (!isStrokeTool(tool.get()))
        m_controller->setTool(nullptr);
}

// Leaves out the price axis strip on its side and 20 px at the bottom for the time axis, when
// these are shown. In a chart 800 wide with a 60 px axis on the right, x = 741 is outside and x =
// 740 is still inside.
bool ChartInteractionHandler::isOutsideChart(QPointF p) const
{
    const QixChartStyle& style = m_in.style ? *m_in.style : QixChartStyle();
    const double w = style.showPriceAxis ? style.priceAxisWidth : 0;
    const bool left = style.showPriceAxis && style.priceAxisAlignment == PriceAxisAlignment::left;
    const bool right = style.showPriceAxis && style.priceAxisAlignment == PriceAxisAlignment::right;
    return p.x() < (left ? w : 0) || p.x() > m_size.width() - (right ? w : 0) || p.y() < 0
        || p.y() > m_size.height() - (style.showTimeAxis ? 20 : 0);
}

void ChartInteractionHandler::updateCrosshair(QPointF p)
{
    if (!m_in.crosshairFollows || !m_controller || m_controller->crosshairBlocked() || !m_mapper)
        return;
    if (isOutsideChart(p)) {
        // Forgetting the last target makes the crosshair show again when the pointer returns to
        // the same spot; otherwise the unchanged-target test below would skip it.
        m_lastCrosshairPoint.reset();
        m_lastCrosshairIndex = -1;
        m_controller->hideCrosshair();
        return;
    }
    const QixCrosshairTarget t = m_mapper->resolveCrosshairTarget(p, m_in.snapToCandle);
    // Pointer moves that resolve to the same candle and practically the same position are dropped,
    // which spares the controller repeated updates while snapping.
    if (m_lastCrosshairPoint && t.index == m_lastCrosshairIndex
        && std::fabs(t.position.x() - m_lastCrosshairPoint->x()) < 0.01
        && std::fabs(t.position.y() - m_lastCrosshairPoint->y()) < 0.01)
        return;
    m_lastCrosshairPoint = t.position;
    m_lastCrosshairIndex = t.index;
    m_controller->showCrosshair(t.position, t.index, int(m_in.data.size()));
}

void ChartInteractionHandler::onHover(const ChartPointerEvent& event)
{
    const QPointF p = event.localPosition;
    updateCrosshair(p);
    if (!m_drawings || (m_drawings->objects().isEmpty() && !m_creatingObject))
        return;
    if (const std::optional<Hit> hit = hitHandleAt(p)) {
        for (const auto& o : m_drawings->objects())
            o->setHovered(o == hit->object);
        m_drawings->setHoveredObject(hit->object);
    } else if (m_drawings->hoveredObject()) {
        for (const auto& o : m_drawings->objects())
            o->setHovered(false);
        m_drawings->setHoveredObject(nullptr);
    }
    // Between clicks the unfinished drawing follows the pointer as a preview, whether or not it is
    // over another drawing.
    if (m_creatingObject) {
        const QPointF d = localToData(p);
        m_creatingObject->update(d.x(), d.y());
        notifyDrawings();
    }
}

void ChartInteractionHandler::onExit()
{
    if (m_controller)
        m_controller->hideCrosshair();
    m_lastCrosshairPoint.reset();
    m_lastCrosshairIndex = -1;
    if (!m_drawings)
        return;
    for (const auto& o : m_drawings->objects())
        o->setHovered(false);
    m_drawings->setHoveredObject(nullptr);
}

void ChartInteractionHandler::onScaleStart(const ChartScaleStartDetails& details)
{
    interacted();
    m_dragOnLocked = false;
    // Consumed by the first gesture after the cancelling press, so it blocks one start at most.
    if (m_suppressScaleStart) {
        m_suppressScaleStart = false;
        return;
    }
    if (!m_mapper || !m_controller)
        return;
    const QPointF f = details.localFocalPoint;
    const std::optional<Hit> h = hitHandleAt(f);
    const std::shared_ptr<BaseTool> tool = m_controller->tool();
    // With a one-click tool the drag itself draws, so a handle under the pointer must not be
    // grabbed.
    if (tool && tool->requiredClicks() == 1) {
        onTapDownForLine(f);
        m_handleDragging = false;
        m_handleObject.reset();
        return;
    }
    if (h && h->number != 99) {
        if (!h->object->locked()) {
            m_handleObject = h->object;
            m_handleDragging = true;
            m_handleNumber = h->number;
            m_moving = false;
            m_movedObject.reset();
        }
        m_drawings->setSelectedObject(h->object);
        notifyDrawings();
        if (!h->object->locked())
            return;
        m_handleDragging = false;
        m_handleObject.reset();
        // Makes the updates of this gesture do nothing; with only the handle state cleared, they
        // would fall through and pan the chart.
        m_dragOnLocked = true;
        return;
    }
    auto startMove = [&](const DrawingObjectPtr& o) {
        m_movedObject = o;
        m_moving = true;
        m_moveStartData = localToData(f);
        m_moveStartPosition = details.focalPoint;
        m_drawings->startMoving(o, m_moveStartData.x(), m_moveStartData.y());
        notifyDrawings();
    };
    if (h) {
        if (h->object->locked()) {
            m_drawings->setSelectedObject(h->object);
            notifyDrawings();
            m_moving = false;
            m_movedObject.reset();
            m_handleDragging = false;
            m_handleObject.reset();
            m_dragOnLocked = true;
            return;
        }
        startMove(h->object);
        return;
    }
    // A drag that starts on empty space moves the selected drawing, if there is one and no tool is
    // active, rather than panning the chart.
    if (!tool && m_drawings && m_drawings->selectedObject()) {
        // A locked selected drawing is neither moved nor lets the drag pan the chart.
        if (m_drawings->selectedObject()->locked()) {
            m_moving = false;
            m_movedObject.reset();
            m_handleDragging = false;
            m_handleObject.reset();
            m_dragOnLocked = true;
            return;
        }
        startMove(m_drawings->selectedObject());
        return;
    }
    // Nothing was grabbed, so anything the press left behind is cleared and the updates reach zoom
    // and pan.
    m_moving = false;
    m_movedObject.reset();
    m_handleDragging = false;
    m_handleObject.reset();
}

void ChartInteractionHandler::onScaleUpdate(const ChartScaleUpdateDetails& details)
{
    if (!m_mapper || !m_controller || m_dragOnLocked)
        return;
    const QPointF f = details.localFocalPoint;
    const std::shared_ptr<BaseTool> tool = m_controller->tool();
    const QPointF d = localToData(f);
    if (m_creatingObject && tool && tool->requiredClicks() == 1) {
        m_creatingObject->update(d.x(), d.y());
        interacted();
        notifyDrawings();
        return;
    }
    if (m_handleDragging && m_handleObject) {
        if (m_handleObject->locked())
            return;
        interacted();
        m_handleObject->updateHandle(m_handleNumber, d.x(), d.y());
        updateCrosshair(f);
        notifyDrawings();
        return;
    }
    if (m_moving && m_movedObject) {
        if (m_movedObject->locked())
            return;
        interacted();
        // The offset is taken from the start of the drag rather than added up step by step, so
        // rounding does not build up. From index 40 and price 100, moving 30 px right at a candle
        // width of 10 gives index 43; moving 50 px down in a 400 px plot showing a span of 80
        // gives price 90.
        const QPointF delta = details.focalPoint - m_moveStartPosition;
        const QixBounds b = m_mapper->getVisiblePriceBounds();
        const double h = m_mapper->mainRect().height();
        const double cw = m_controller->candleWidth();
        const double index = m_moveStartData.x() + (cw > 0 ? delta.x() / cw : 0);
        const double price = m_moveStartData.y() - (h > 0 ? delta.y() / h * (b.max - b.min) : 0);
        if (m_drawings)
            m_drawings->updateMoving(m_movedObject, index, price);
        updateCrosshair(f);
        notifyDrawings();
        return;
    }
    if (m_creatingObject) {
        m_creatingObject->update(d.x(), d.y());
        interacted();
        updateCrosshair(f);
        notifyDrawings();
        return;
    }
    const int n = int(m_in.data.size());
    if (details.scale != 1) {
        const double start = m_in.scaleStartCandleWidth ? m_in.scaleStartCandleWidth() : m_controller->candleWidth();
        const QixChartStyle& style = m_in.style ? *m_in.style : QixChartStyle();
        const double left = style.priceAxisOnLeft() ? style.priceAxisWidth : 0;
        // The scale applies to the width at the start of the gesture: 8 px at a scale of 1.5 gives
        // 12. The focal x is made relative to the plot by taking off a left-hand axis.
        m_controller->updateScale(n, start * details.scale, f.x() - left);
        interacted();
    } else {
        m_controller->updatePan(n, details.focalPointDelta.x());
        // Runs after the pan, so it sees the new scroll offset.
        maybeLoadMore();
        if (details.focalPointDelta.x() != 0)
            interacted();
    }
    updateCrosshair(f);
    notifyDrawings();
}

void ChartInteractionHandler::onScaleEnd()
{
    m_dragOnLocked = false;
    const std::shared_ptr<BaseTool> tool = m_controller ? m_controller->tool() : nullptr;
    if (m_creatingObject && tool && tool->requiredClicks() == 1) {
        // Only the handler's reference is released; the drawing stays in the controller and the
        // tool remains set.
        m_creatingObject.reset();
        m_creating = false;
        notifyDrawings();
    }
    // The controller has to be told before the moved object is released below.
    if (m_moving && m_movedObject && m_drawings)
        m_drawings->finishMoving(m_movedObject);
    m_moving = false;
    m_movedObject.reset();
    m_handleDragging = false;
    m_handleObject.reset();
    m_handleNumber = -1;
}

void ChartInteractionHandler::maybeLoadMore()
{
    if (m_loading || !m_controller)
        return;
    // Moving away from the edge clears the remembered length, so coming back may ask again even
    // with the same number of candles.
    if (m_controller->scrollOffset() > 0.1) {
        m_lastRequestedLength = -1;
        return;
    }
    const int count = int(m_in.data.size());
    if (count == m_lastRequestedLength || !m_in.onLoadMore)
        return;
    // Both fields are set before the callback runs, because it may call done at once; setting them
    // afterwards would leave m_loading stuck at true.
    m_loading = true;
    m_lastRequestedLength = count;
    std::weak_ptr<bool> alive = m_alive;
    auto done = [this, alive, requested = count] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        const int now = int(m_in.data.size());
        // If 500 candles became 800, then 800 is remembered and no further request goes out until
        // the count changes or the view leaves the edge. If nothing was added, -1 lets the next
        // pan at the edge try again.
        m_lastRequestedLength = now > requested ? now : -1;
        m_loading = false;
    };
    auto cb = m_in.onLoadMore;
    cb(done);
}

// Returns true only for an editable text that is not a price note, even when no edit callback is
// set.
bool ChartInteractionHandler::onDoubleTapDown(QPointF localPosition)
{
    if (!m_drawings || !m_mapper)
        return false;
    const QPointF d = localToData(localPosition);
    DrawingObjectPtr hit = m_drawings->hitTestData(d.x(), d.y());
    auto* text = dynamic_cast<EditableTextObject*>(hit.get());
    if (!text || hit->isPriceNote())
        return false;
    m_drawings->setSelectedObject(hit);
    if (m_in.beginTextEdit)
        m_in.beginTextEdit(*text);
    return true;
}

} // namespace qix
