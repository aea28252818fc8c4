#pragma once

#include <algorithm>
#include <optional>

#include "drawing/tools/tool_geometry.h"

namespace qix::drawing {

// A drawing defined by a start and an end point that a move drag translates as a whole.
class TwoPointDrawing : public DrawingObject
{
public:
    TwoPointDrawing(double index, double price, MapperPtr mapper);

    double startIndex() const override { return m_start.index; }
    double startPrice() const override { return m_start.price; }
    double endIndex() const { return m_end.index; }
    double endPrice() const { return m_end.price; }
    DataPoint start() const { return m_start; }
    DataPoint end() const { return m_end; }
    void setStart(DataPoint p) { m_start = p; }
    void setEnd(DataPoint p) { m_end = p; }

    void update(double index, double price) override { m_end = {index, price}; }
    bool mayShow(const QRectF& area) const override { return boxMeets(mapper(), area, {m_start, m_end}, showReach()); }
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    void startMoving(double index, double price) override;
    void updateMoving(double index, double price) override;
    void finishMoving() override;
    bool isMoving() const { return m_moving; }

protected:
    QPointF screen(DataPoint p, const DrawingPointMapping* fallback = nullptr) const
    {
        return toScreen(mapper(), p, fallback);
    }
    // Pixels that the drawing reaches beyond the screen box of its points: stroke, handles, heads and labels.
    virtual double showReach() const { return std::max(strokeWidth(), 2.0) + 8; }
    // Called with the change since the move began; the default translates start and end.
    virtual void applyMove(double dIndex, double dPrice);
    virtual void recordMove();

    DataPoint m_start;
    DataPoint m_end;
    bool m_moving = false;
    std::optional<DataPoint> m_grab;
    DataPoint m_grabStart;
    DataPoint m_grabEnd;
};

// A drawing placed in three clicks: start, end, then an optional third point; `step` counts 1 to 3.
class ThreePointDrawing : public TwoPointDrawing
{
public:
    using TwoPointDrawing::TwoPointDrawing;

    std::optional<DataPoint> third() const { return m_third; }
    void setThird(std::optional<DataPoint> p) { m_third = p; }
    int step() const override { return m_step; }
    void setStep(int step) { m_step = step; }

    void update(double index, double price) override;
    void nextStep() override;
    bool mayShow(const QRectF& area) const override
    {
        return boxMeets(mapper(), area, {m_start, m_end, m_third.value_or(m_start)}, showReach());
    }
    // The third handle wins outright, then the nearer of start and end.
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;

protected:
    void applyMove(double dIndex, double dPrice) override;
    void recordMove() override;
    // Third, then start, then end, with no distance comparison.
    std::optional<int> handlesInOrder(DataPoint pointer, double priceTolerance) const;
    template<typename T>
    std::shared_ptr<T> copyPoints(std::shared_ptr<T> copy) const
    {
        copy->m_third = m_third;
        copy->m_step = m_step;
        return copy;
    }

    std::optional<DataPoint> m_third;
    int m_step = 1;
    std::optional<DataPoint> m_grabThird;
};

} // namespace qix::drawing
