#pragma once

#include <array>

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

inline constexpr std::array<double, 11> kFibRatios{0.0, 0.236, 0.382, 0.5, 0.618, 0.786, 1.0, 1.618, 2.618, 3.618,
    4.236};
// Level colours of the extension and the channel, level i taking entry i.
inline constexpr std::array<QRgb, 11> kFibLevelColors{0xFF9E9E9E, 0xFFF44336, 0xFFFF9800, 0xFFFFEB3B, 0xFF4CAF50,
    0xFF2196F3, 0xFF9E9E9E, 0xFF9C27B0, 0xFF009688, 0xFFE91E63, 0xFF3F51B5};
inline constexpr std::array<int, 11> kFibTimeZones{0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89};

// Levels from the second point back through the first and beyond it.
class FibRetracementObject : public TwoPointDrawing
{
public:
    FibRetracementObject(double index, double price, MapperPtr mapper = nullptr);

    double levelPrice(double ratio) const { return m_end.price + ratio * (m_start.price - m_end.price); }
    static QString levelLabel(double ratio, const QString& price);

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

// A trend leg and a third point from which the leg's height is projected at each ratio.
class TrendBasedFibExtensionObject : public ThreePointDrawing
{
public:
    TrendBasedFibExtensionObject(double index, double price, MapperPtr mapper = nullptr);

    // Only meaningful once the third point exists.
    double levelPrice(double ratio) const
    {
        return (m_third ? m_third->price : m_end.price) + ratio * (m_end.price - m_start.price);
    }
    static QString levelLabel(double ratio, const QString& price);

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

// Vertical lines at 0, 1, 2, 3, 5, ... 89 units right of the first point; the unit is the points' bar distance.
class FibTimeZoneObject : public TwoPointDrawing
{
public:
    FibTimeZoneObject(double index, double price, MapperPtr mapper = nullptr);

    double unit() const { return std::abs(m_end.index - m_start.index); }
    double zoneIndex(int k) const { return m_start.index + k * unit(); }

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    // Only the bar indexes move.
    void applyMove(double dIndex, double dPrice) override;
};

// The base line copied at each ratio of the offset from the first to the third point.
class FibChannelObject : public ThreePointDrawing
{
public:
    FibChannelObject(double index, double price, MapperPtr mapper = nullptr);

    double levelPrice(double ratio) const
    {
        return m_start.price + ratio * ((m_third ? m_third->price : m_start.price) - m_start.price);
    }

    void nextStep() override;
    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    QList<DrawingToolbarActionId> toolbarActions() const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;
};

} // namespace qix::drawing
