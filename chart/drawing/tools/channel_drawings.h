#pragma once

#include <array>

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// A base line and a parallel copy set by the third click, with a dashed middle line.
class ParallelChannelObject : public ThreePointDrawing
{
public:
    ParallelChannelObject(double index, double price, MapperPtr mapper = nullptr);

    // The end of the parallel line: third + (end - start). Only meaningful with a third point.
    DataPoint fourth() const;

    void update(double index, double price) override;
    void nextStep() override;
    bool mayShow(const QRectF& area) const override
    {
        return boxMeets(mapper(), area, {m_start, m_end, m_third.value_or(m_start), fourth()}, showReach());
    }
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

// Andrews pitchfork: a median ray from the pivot through the middle of the other two points and four parallels.
class PitchforkObject : public ThreePointDrawing
{
public:
    static constexpr std::array<double, 5> levels{-1.0, -0.5, 0.0, 0.5, 1.0};

    PitchforkObject(double index, double price, MapperPtr mapper = nullptr);

    bool mayShow(const QRectF& area) const override;

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

    struct Segment
    {
        QPointF from;
        QPointF to;
    };
    // The ray from origin along direction, cut at the chart's right, top or bottom edge (1000 lengths otherwise).
    std::optional<Segment> segmentInBounds(QPointF origin, QPointF direction) const;
};

} // namespace qix::drawing
