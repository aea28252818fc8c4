#pragma once

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// The transient measuring box: price change, percent, bars and time between two points.
class MeasureObject : public TwoPointDrawing
{
public:
    static constexpr QRgb riseColor = 0xFF34CE81;
    static constexpr QRgb fallColor = 0xFFE02D2D;
    static constexpr QRgb labelColor = 0xFF2A2E39;

    MeasureObject(double index, double price, MapperPtr mapper = nullptr);

    double change() const { return m_end.price - m_start.price; }
    double percent() const { return m_start.price == 0 ? 0 : change() / m_start.price * 100; }
    double bars() const { return m_end.index - m_start.index; }
    // The two label lines; empty duration parts are dropped ("1d 2h 30m", "0m").
    QString labelText() const;
    static QString formatDuration(qint64 ms);
    // The label box for a measured box R within the main pane M, for a text of the given size.
    static QRectF labelBox(QRectF box, QRectF mainRect, QSizeF text);

    // Its label is kept inside the main pane wherever the box lies.
    bool mayShow(const QRectF&) const override { return true; }
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double, double, double, double) const override { return std::nullopt; }
    void updateHandle(int, double, double) override {}
    QList<DrawingToolbarActionId> toolbarActions() const override { return {}; }
    bool showsToolbar() const override { return false; }
    bool isDraggable() const override { return false; }
    bool isMeasure() const override { return true; }
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

} // namespace qix::drawing
