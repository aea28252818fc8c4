/*
 * Declares a free-hand stroke base class and its two concrete pens. The base owns the points, the
 * caches and the dragging, and asks the subclass for colour, painted width and hit distance. Those
 * answers steer painting too: a colour that is not fully opaque sends the stroke through the layer
 * in strokeTranslucent.
 */
#pragma once

#include <array>

#include <QList>
#include <QPolygonF>

#include "drawing/tools/tool_geometry.h"

namespace qix::drawing {

// A free-hand stroke kept as data points in drawing order.
class StrokeObject : public DrawingObject
{
public:
    StrokeObject(double index, double price, MapperPtr mapper);

    const QList<DataPoint>& points() const { return m_points; }
    // An empty stroke reports 0 here and in startPrice.
    double startIndex() const override { return m_points.isEmpty() ? 0 : m_points.first().index; }
    double startPrice() const override { return m_points.isEmpty() ? 0 : m_points.first().price; }

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    // Each update extends the stroke, where a two-point drawing would move its end.
    void update(double index, double price) override { addPoint(index, price); }
    // Drops a point within half a bar and 0.001 in price of the last one.
    void addPoint(double index, double price) override;
    void startMoving(double index, double price) override;
    void updateMoving(double index, double price) override;
    void finishMoving() override;
    bool isDraggable() const override { return false; }

protected:
    // Largest distance in pixels from the line that still counts as a hit; it also widens the
    // visibility margin.
    virtual double hitReach() const = 0;
    static void strokeTranslucent(QPainter& canvas, const QPolygonF& line, const QPen& pen);
    std::pair<double, double> indexRange() const;
    // The points' lowest and highest bar and price, kept until the points change.
    const std::array<DataPoint, 2>& dataBounds() const;
    // The points in data coordinates, kept until they change.
    const QPolygonF& dataLine() const;
    virtual QColor strokeColor() const = 0;
    virtual double paintedWidth() const = 0;
    template<typename T>
    DrawingObjectPtr copyStroke() const
    {
        // The constructor inserts a point at (0, 0), which the assignment below replaces. The
        // caches are then cleared so that they cannot describe that placeholder.
        auto copy = std::make_shared<T>(0, 0, mapper());
        copy->m_points = m_points;
        copy->m_bounds.reset();
        copy->m_dataLine.clear();
        return copy;
    }

    QList<DataPoint> m_points;
    // Mutable because const methods fill it on demand, without a lock. Code that changes m_points
    // must reset this and clear m_dataLine, or painting and hit testing would use the old shape.
    mutable std::optional<std::array<DataPoint, 2>> m_bounds;
    mutable QPolygonF m_dataLine;
    bool m_moving = false;
    // Set from startMoving to finishMoving; updateMoving does nothing without it.
    std::optional<DataPoint> m_grab;
    QList<DataPoint> m_grabPoints;
};

// Paints in the object's own colour and width, while the hit distance stays at 8 px even for a
// thin line.
class BrushObject : public StrokeObject
{
public:
    BrushObject(double index, double price, MapperPtr mapper = nullptr)
        : StrokeObject(index, price, std::move(mapper))
    {
    }
    QList<DrawingToolbarActionId> toolbarActions() const override;
    // The coordinates are ignored, as a stroke cannot be rebuilt from two points; the copy takes
    // over all its points.
    DrawingObjectPtr copyWith(double, double, double, double) const override { return copyStroke<BrushObject>(); }

protected:
    double hitReach() const override { return 8; }
    QColor strokeColor() const override { return QColor::fromRgba(color()); }
    double paintedWidth() const override { return strokeWidth(); }
};

// A broad translucent stroke, 8 px whatever its width says.
class HighlighterObject : public StrokeObject
{
public:
    HighlighterObject(double index, double price, MapperPtr mapper = nullptr)
        : StrokeObject(index, price, std::move(mapper))
    {
    }
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double, double, double, double) const override
    {
        return copyStroke<HighlighterObject>();
    }

protected:
    double hitReach() const override { return 12; }
    // Below full opacity, so painting takes the layer route and crossings do not darken.
    QColor strokeColor() const override { return withOpacity(color(), 0.3); }
    double paintedWidth() const override { return 8; }
};

} // namespace qix::drawing
