/*
 * Declares the regression channel drawing and the plain result its fit returns. The drawing takes
 * its two movable points from TwoPointDrawing and replaces the painting and hit testing to work
 * from the fitted line.
 */
#pragma once

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// Price is slope times bar index plus intercept, so the intercept is the price at bar 0. A zero
// deviation means no bands.
struct RegressionResult
{
    double slope = 0;
    double intercept = 0;
    double standardDeviation = 0;
    double priceAt(double index) const { return slope * index + intercept; }
};

// A least-squares line through the closes between two bars, with bands two deviations away.
class RegressionTrendObject : public TwoPointDrawing
{
public:
    static constexpr QRgb upperBandColor = 0xFF2E8BFF;
    static constexpr QRgb lowerBandColor = 0xFFE35A5A;

    RegressionTrendObject(double index, double price, MapperPtr mapper = nullptr);

    // Ignored while start and end coincide, when paint draws the guides regardless.
    bool showGuides = true;

    RegressionResult computeRegression() const;

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

private:
    void drawGuides(QPainter& canvas);
};

} // namespace qix::drawing
