/*
 * Declares the box, ellipse and triangle drawings. The ellipse derives from the box and changes
 * only how the figure is painted and which type a copy has, so corners, handles and hit testing
 * stay those of the box. The triangle builds on the three-click base instead.
 */
#pragma once

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// An axis-parallel box between two opposite corners; handles 2 and 3 are the other two corners.
class RectangleObject : public TwoPointDrawing
{
public:
    RectangleObject(double index, double price, MapperPtr mapper = nullptr);

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    // The four corners in handle order.
    QList<DataPoint> corners() const;
    // Draws fill and outline into a normalized screen box. It runs between the save and restore in
    // paint, so it may change the pen and brush freely.
    virtual void paintShape(QPainter& canvas, QRectF box);
    // T names the class to create, so each subclass needs its own copyWith; with the inherited one
    // an ellipse would be copied as a rectangle.
    template<typename T>
    DrawingObjectPtr copyBox(double endIndex, double endPrice, double startIndex, double startPrice) const
    {
        auto copy = std::make_shared<T>(startIndex, startPrice, mapper());
        copy->setEnd({endIndex, endPrice});
        return copy;
    }
};

// The ellipse inscribed in the box; hit tests use the box.
class CircleObject : public RectangleObject
{
public:
    using RectangleObject::RectangleObject;
    // Creates an ellipse where the inherited version would create a box.
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    void paintShape(QPainter& canvas, QRectF box) override;
};

// A filled triangle through three points.
class TriangleObject : public ThreePointDrawing
{
public:
    TriangleObject(double index, double price, MapperPtr mapper = nullptr);

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

} // namespace qix::drawing
