#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QPointF>

class QPainter;

namespace qix {

// A drawing tool kind; the controller only stores the active one.
class BaseTool
{
public:
    virtual ~BaseTool() = default;
};

// Maps a data point (bar index as a double, price) to a canvas point.
using DrawingPointMapping = std::function<QPointF(double index, double price)>;

class DrawingObject
{
public:
    virtual ~DrawingObject() = default;
    virtual void paint(QPainter& canvas, const DrawingPointMapping& map) = 0;
    virtual void paintSelection(QPainter& canvas, const DrawingPointMapping& map) = 0;
    virtual bool isSelected() const = 0;
};

// The drawing objects of one chart in paint order (last is topmost).
class DrawingController
{
public:
    virtual ~DrawingController() = default;
    virtual QList<std::shared_ptr<DrawingObject>> objects() const = 0;
};

} // namespace qix
