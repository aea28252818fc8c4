/*
 * Gathers one frame's layout, visible range, bounds and signatures in a struct that owns its
 * visual renderer and so cannot be copied.
 */
#pragma once

#include <memory>
#include <optional>

#include "core/chart_coordinate_mapper.h"
#include "renderer/painter.h"
#include "visuals/qix_visual_renderer.h"

namespace qix {

// What one frame computes before it draws.
struct Painter::Frame
{
    QixPaneLayout layout;
    QList<IndicatorInstance> paneIndicators;
    bool maximized = false;
    QixVisibleRange range;
    KLineSpan visible;
    QixBounds mainBounds;
    int axisDecimals = 2;
    QList<std::optional<QixBounds>> paneBounds;
    std::optional<QRectF> volumeRect;
    std::optional<double> volumeMax;
    std::unique_ptr<QixVisualRenderer> visual;
    double axisWidth = 60;
    size_t dataSig = 0;
    size_t tradeSig = 0;
    // Borrowed, not deleted with the frame: what it points to must outlive each use.
    const ChartCoordinateMapper* mapper = nullptr;
};

} // namespace qix
