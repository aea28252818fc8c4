#pragma once

#include <QPainterPath>

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// A line from the tail to the tip with an open head at the tip.
class ArrowMarkerObject : public TwoPointDrawing
{
public:
    ArrowMarkerObject(double index, double price, MapperPtr mapper = nullptr);

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    // The tail wins when both handles are hit.
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    // The head is at most 24 px long.
    double showReach() const override { return 24 + strokeWidth() + 8; }
};

enum class ArrowMarkDirection { up, down };

struct ArrowGeometry
{
    QPainterPath path;
    QRectF bounds;
};

// A solid block arrow whose tip is at the anchor.
class ArrowMarkObject : public TwoPointDrawing
{
public:
    ArrowMarkObject(ArrowMarkDirection direction, double index, double price, MapperPtr mapper);

    ArrowMarkDirection direction() const { return m_direction; }
    // The arrow's outline for a tip at `tip` on screen.
    ArrowGeometry buildArrowGeometry(QPointF tip) const;

    void update(double index, double price) override { m_start = m_end = {index, price}; }
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    QList<DrawingToolbarActionId> toolbarActions() const override;

protected:
    // The arrow is at most 30 px wide and 33 px long.
    double showReach() const override { return 48; }

private:
    ArrowMarkDirection m_direction;
};

class ArrowMarkUpObject : public ArrowMarkObject
{
public:
    ArrowMarkUpObject(double index, double price, MapperPtr mapper = nullptr)
        : ArrowMarkObject(ArrowMarkDirection::up, index, price, std::move(mapper))
    {
    }
    DrawingObjectPtr copyWith(double, double, double startIndex, double startPrice) const override
    {
        return std::make_shared<ArrowMarkUpObject>(startIndex, startPrice, mapper());
    }
};

class ArrowMarkDownObject : public ArrowMarkObject
{
public:
    ArrowMarkDownObject(double index, double price, MapperPtr mapper = nullptr)
        : ArrowMarkObject(ArrowMarkDirection::down, index, price, std::move(mapper))
    {
    }
    DrawingObjectPtr copyWith(double, double, double startIndex, double startPrice) const override
    {
        return std::make_shared<ArrowMarkDownObject>(startIndex, startPrice, mapper());
    }
};

} // namespace qix::drawing
