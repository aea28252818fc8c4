#pragma once

#include <QPainter>

#include "core/indicator_renderer.h"

namespace qix::test {

// A pane or overlay indicator whose bounds and look are fixed by the test.
class FakeIndicator : public IndicatorRenderer
{
public:
    FakeIndicator(bool mainChart, IndicatorRendererType type = IndicatorRendererType::generic,
        std::optional<QixBounds> bounds = QixBounds{100, 0})
        : m_main(mainChart)
        , m_type(type)
        , m_bounds(bounds)
    {
    }
    IndicatorRendererType type() const override { return m_type; }
    bool isMainChart() const override { return m_main; }
    std::optional<QixBounds> computeBounds(KLineSpan) override { return m_bounds; }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override
    {
        // Counted before the type check, so a renderer that paints nothing still shows that it was
        // asked to draw.
        ++drawCount;
        if (m_type != IndicatorRendererType::volume)
            return;
        // Volume bars that fill their pane.
        double maxVolume = 0;
        for (const auto& c : visible)
            maxVolume = std::max(maxVolume, c.volume);
        Q_UNUSED(bounds);
        // Guards the division below when the span is empty or has no volume.
        if (maxVolume <= 0)
            return;
        for (size_t i = 0; i < visible.size(); ++i) {
            const auto& c = visible[i];
            // Centre of the candle's slot: with start 60, scrollOffset 60 and candleWidth 6 the
            // first bar is centred on x = 3 and covers 1.2 to 4.8.
            const double x = (start + double(i) - scrollOffset + 0.5) * candleWidth;
            const double h = c.volume / maxVolume * rect.height();
            canvas.fillRect(QRectF(x - candleWidth * 0.3, rect.bottom() - h, candleWidth * 0.6, h),
                QColor(c.close >= c.open ? 0x8034CE81 : 0x80E02D2D));
        }
    }
    int drawCount = 0;

private:
    bool m_main;
    IndicatorRendererType m_type;
    std::optional<QixBounds> m_bounds;
};

inline IndicatorInstance paneIndicator(double height = 80, bool visible = true, bool maximized = false,
    IndicatorRendererType type = IndicatorRendererType::generic)
{
    auto inst = IndicatorInstance::fromRenderer(std::make_shared<FakeIndicator>(false, type));
    // Set after fromRenderer, so the arguments replace whatever the instance received there.
    inst.paneHeight = height;
    inst.visible = visible;
    inst.maximized = maximized;
    return inst;
}

inline IndicatorInstance volumeIndicator(double height = 80)
{
    return paneIndicator(height, true, false, IndicatorRendererType::volume);
}

} // namespace qix::test
