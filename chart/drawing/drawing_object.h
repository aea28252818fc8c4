#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace qix {

class ChartCoordinateMapper;

enum class LineStyle { solid, dashed, dotted };
enum class MoveMode { none, moveStart, moveEnd, moveAll };
// Controls of the selected drawing's floating toolbar.
enum class DrawingToolbarActionId { color, width, dashed, fontSize, lock, deleteObject };

// Maps a data point (bar index as a double, price) to a canvas point.
using DrawingPointMapping = std::function<QPointF(double index, double price)>;

// A user's annotation on a chart, placed in data coordinates.
class DrawingObject
{
public:
    virtual ~DrawingObject() = default;

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered) { m_hovered = hovered; }
    QRgb color() const { return m_color; }
    void setColor(QRgb color) { m_color = color; }
    virtual double strokeWidth() const { return m_strokeWidth; }
    virtual void setStrokeWidth(double width) { m_strokeWidth = width; }
    LineStyle lineStyle() const { return m_lineStyle; }
    void setLineStyle(LineStyle style) { m_lineStyle = style; }
    void setDashed(bool dashed) { m_lineStyle = dashed ? LineStyle::dashed : LineStyle::solid; }
    bool locked() const { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }

    const std::shared_ptr<const ChartCoordinateMapper>& mapper() const { return m_mapper; }
    // False when the drawing keeps its own mapper.
    virtual bool setMapper(std::shared_ptr<const ChartCoordinateMapper> mapper)
    {
        m_mapper = std::move(mapper);
        return true;
    }

    // False when nothing of the drawing (its extensions, labels and handles included) can show in `area`, canvas
    // pixels; the painter skips such a drawing. A drawing that cannot tell answers true. The painter asks on its own
    // thread before painting, and may then paint the drawing in bands on several threads at once: whatever paint
    // and paintSelection build lazily must be settled here, so that they only read.
    virtual bool mayShow(const QRectF& area) const
    {
        Q_UNUSED(area);
        return true;
    }
    virtual void paint(QPainter& canvas, const DrawingPointMapping& toScreen) = 0;
    virtual void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
    {
        Q_UNUSED(canvas);
        Q_UNUSED(toScreen);
    }
    virtual bool hitTest(double index, double price) const
    {
        Q_UNUSED(index);
        Q_UNUSED(price);
        return false;
    }
    virtual std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const
    {
        Q_UNUSED(index);
        Q_UNUSED(price);
        Q_UNUSED(indexTolerance);
        Q_UNUSED(priceTolerance);
        return std::nullopt;
    }
    virtual void startMoving(double index, double price) { Q_UNUSED(index); Q_UNUSED(price); }
    virtual void updateMoving(double index, double price) { Q_UNUSED(index); Q_UNUSED(price); }
    virtual void finishMoving() {}
    virtual void updateHandle(int handle, double index, double price)
    {
        Q_UNUSED(handle);
        Q_UNUSED(index);
        Q_UNUSED(price);
    }
    virtual void update(double index, double price) { Q_UNUSED(index); Q_UNUSED(price); }
    virtual void nextStep() {}
    virtual void addPoint(double index, double price) { Q_UNUSED(index); Q_UNUSED(price); }
    virtual std::shared_ptr<DrawingObject> copyWith(double endIndex, double endPrice, double startIndex,
        double startPrice) const = 0;
    virtual QList<DrawingToolbarActionId> toolbarActions() const
    {
        using A = DrawingToolbarActionId;
        return {A::color, A::width, A::dashed, A::lock, A::deleteObject};
    }
    virtual double startIndex() const = 0;
    virtual double startPrice() const = 0;
    virtual bool showsToolbar() const { return true; }
    virtual bool isDraggable() const { return true; }
    virtual int step() const { return 1; }
    // The measurement drawing (removed at the next press) and the price note (never edited in place).
    virtual bool isMeasure() const { return false; }
    virtual bool isPriceNote() const { return false; }

private:
    bool m_selected = false;
    bool m_hovered = false;
    QRgb m_color = 0xFF2196F3;
    double m_strokeWidth = 1.0;
    LineStyle m_lineStyle = LineStyle::solid;
    bool m_locked = false;
    std::shared_ptr<const ChartCoordinateMapper> m_mapper;
};

using DrawingObjectPtr = std::shared_ptr<DrawingObject>;

// A drawing that holds text edited in place.
class EditableTextObject : public DrawingObject
{
public:
    QString text;
    double fontSize = 14;
    bool isEditing = false;
    bool caretVisible = false;

    QList<DrawingToolbarActionId> toolbarActions() const override
    {
        using A = DrawingToolbarActionId;
        return {A::color, A::fontSize, A::lock, A::deleteObject};
    }
};

// Remembered style of one kind of drawing.
struct DrawingToolStyle
{
    QRgb color = 0xFF2196F3;
    double strokeWidth = 1;
    LineStyle lineStyle = LineStyle::solid;
    static DrawingToolStyle fromObject(const DrawingObject& object)
    {
        return {object.color(), object.strokeWidth(), object.lineStyle()};
    }
};

} // namespace qix
