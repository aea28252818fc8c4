/*
 * Declares line drawings in two families. The two-point lines build on TwoPointDrawing and
 * override what their extent changes, with LineObject adding drags of a single end. The anchored
 * lines store one data point and leave the shape to buildSegments, which the shared paint, mayShow
 * and hitTest call with the current chart rectangle and the anchor in pixels. Because segments are
 * rebuilt on each call, scrolling or zooming needs no cache to be refreshed.
 */
#pragma once

#include <QList>
#include <QRectF>

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// A trend line between two points.
class LineObject : public TwoPointDrawing
{
public:
    LineObject(double index, double price, MapperPtr mapper = nullptr);

    MoveMode moveMode() const { return m_moveMode; }
    // The fallback mapping is handed on to screen() together with the point; paint passes the
    // mapping it was given.
    QPointF startToScreen(const DrawingPointMapping* fallback = nullptr) const { return screen(m_start, fallback); }
    QPointF endToScreen(const DrawingPointMapping* fallback = nullptr) const { return screen(m_end, fallback); }

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    void startMoving(double index, double price) override;
    void finishMoving() override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    void applyMove(double dIndex, double dPrice) override;

private:
    // Compares in bars and price, not pixels, so the reach on screen changes with the zoom.
    bool nearPoint(DataPoint pointer, DataPoint point) const;
    // Chosen in startMoving, read by applyMove and put back to none in finishMoving; with none,
    // applyMove changes nothing.
    MoveMode m_moveMode = MoveMode::none;
};

// The segment continued beyond its end to the chart's edge.
class RayLineObject : public TwoPointDrawing
{
public:
    RayLineObject(double index, double price, MapperPtr mapper = nullptr);
    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

// The infinite line through both points.
class ExtendedLineObject : public TwoPointDrawing
{
public:
    ExtendedLineObject(double index, double price, MapperPtr mapper = nullptr);
    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

// One piece of an anchored line in screen pixels. The order of the ends sets the drawing direction
// and need not be left to right.
struct AnchoredLineSegment
{
    QPointF from;
    QPointF to;
};

// A line through one anchor point, spanning the chart as the kind says.
class AnchoredLineObject : public DrawingObject
{
public:
    // The mapper has no default here; the concrete kinds supply nullptr. Until one is set, paint
    // draws nothing and hitTest misses.
    AnchoredLineObject(double index, double price, MapperPtr mapper);

    double startIndex() const override { return m_anchor.index; }
    double startPrice() const override { return m_anchor.price; }
    // Returns the pieces in pixels for the given chart rectangle and anchor. Each must be
    // horizontal or vertical and lie on a line through the anchor, because hitTest first rejects
    // pointers far from both of the anchor's axes; a slanted piece would be painted but mostly
    // impossible to hit.
    virtual QList<AnchoredLineSegment> buildSegments(QRectF chartRect, QPointF anchor) const = 0;
    bool mayShow(const QRectF& area) const override;

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    // Puts the anchor straight at the given position, with no offset and regardless of a running
    // drag.
    void update(double index, double price) override { m_anchor = {index, price}; }
    void startMoving(double index, double price) override;
    void updateMoving(double index, double price) override;
    void finishMoving() override;

protected:
    // Lets each kind's copyWith create its own concrete type at a new anchor. The copy gets the
    // position and the same mapper; nothing else is passed on.
    template<typename T>
    DrawingObjectPtr copyAt(double index, double price) const
    {
        return std::make_shared<T>(index, price, mapper());
    }

    // Kept as bar index and price, so the line stays on its data when the view changes.
    DataPoint m_anchor;
    bool m_moving = false;
    // Pointer position at the grab; empty outside a drag, which makes updateMoving return without
    // effect.
    std::optional<DataPoint> m_grab;
    // Anchor position at the grab. It is not cleared afterwards, so it has meaning only while
    // m_grab is set.
    DataPoint m_grabAnchor;
};

// Spans the full chart width at the anchor's price. The anchor's index does not affect the line
// but still places the handle.
class HorizontalLineObject : public AnchoredLineObject
{
public:
    HorizontalLineObject(double index, double price, MapperPtr mapper = nullptr)
        : AnchoredLineObject(index, price, std::move(mapper))
    {
    }
    QList<AnchoredLineSegment> buildSegments(QRectF chartRect, QPointF anchor) const override;
    // The end point is ignored, as one anchor describes the whole drawing; the same holds for the
    // other anchored kinds.
    DrawingObjectPtr copyWith(double, double, double startIndex, double startPrice) const override
    {
        return copyAt<HorizontalLineObject>(startIndex, startPrice);
    }
};

// Runs from the anchor to the right edge of the chart, so moving the anchor sideways changes its
// length.
class HorizontalRayObject : public AnchoredLineObject
{
public:
    HorizontalRayObject(double index, double price, MapperPtr mapper = nullptr)
        : AnchoredLineObject(index, price, std::move(mapper))
    {
    }
    QList<AnchoredLineSegment> buildSegments(QRectF chartRect, QPointF anchor) const override;
    DrawingObjectPtr copyWith(double, double, double startIndex, double startPrice) const override
    {
        return copyAt<HorizontalRayObject>(startIndex, startPrice);
    }
};

// Spans the full chart height at the anchor's index. The price matters just for where the handle
// sits.
class VerticalLineObject : public AnchoredLineObject
{
public:
    VerticalLineObject(double index, double price, MapperPtr mapper = nullptr)
        : AnchoredLineObject(index, price, std::move(mapper))
    {
    }
    QList<AnchoredLineSegment> buildSegments(QRectF chartRect, QPointF anchor) const override;
    DrawingObjectPtr copyWith(double, double, double startIndex, double startPrice) const override
    {
        return copyAt<VerticalLineObject>(startIndex, startPrice);
    }
};

// Combines the full-width and full-height lines, so a drag in either direction visibly moves one
// of them.
class CrossLineObject : public AnchoredLineObject
{
public:
    CrossLineObject(double index, double price, MapperPtr mapper = nullptr)
        : AnchoredLineObject(index, price, std::move(mapper))
    {
    }
    QList<AnchoredLineSegment> buildSegments(QRectF chartRect, QPointF anchor) const override;
    DrawingObjectPtr copyWith(double, double, double startIndex, double startPrice) const override
    {
        return copyAt<CrossLineObject>(startIndex, startPrice);
    }
};

} // namespace qix::drawing
