/*
 * Computes where the app bar's dropdowns go and which content size the shell should lay out. The
 * placement functions are stateless, while StableContentSize remembers the last accepted size and
 * uses it in place of the tiny ones seen during minimising.
 */
#include "pages/main/shell_geometry.h"

#include <algorithm>
#include <cmath>

namespace morvi {

namespace {

// std::clamp() is undefined when the upper bound is below the lower: bounds 8 and -8 give 8 here.
double clampLow(double value, double low, double high)
{
    // The upper bound is raised to the lower one when it is smaller.
    return std::clamp(value, low, std::max(low, high));
}

} // namespace

DropdownPlacement ShellGeometry::messagePanelPlacement(const QSizeF& window, const QRectF& anchor)
{
    const double w = window.width();
    const double h = window.height();
    const double width = std::min(std::max(0.0, w - 16), 350.0);
    const double roomAbove = anchor.top() - 6 - 8;
    const double roomBelow = h - anchor.bottom() - 6 - 8;
    const bool below = !(roomAbove > 0 && roomAbove > roomBelow);
    const double room = below ? roomBelow : roomAbove;
    // The 220 minimum holds even with less room. In a window 300 high with the anchor from 100 to
    // 130, 156 is free below, so the top moves from 136 up to 72.
    const double height = room <= 0 ? 220.0 : std::clamp(room, 220.0, 360.0);
    const double left = clampLow(anchor.right() - width, 8, w - width - 8);
    const double top = clampLow(below ? anchor.bottom() + 6 : anchor.top() - height - 6, 8, h - height - 8);
    return {below, QRectF(left, top, width, height)};
}

QPointF ShellGeometry::userMenuOrigin(const QSizeF& window, const QRectF& anchor, double* width)
{
    const double w = window.width();
    const double menuWidth = std::min(std::max(0.0, w - 16), 280.0);
    if (width)
        *width = menuWidth;
    const double left = clampLow(anchor.center().x() - menuWidth / 2, 8, w - menuWidth - 8);
    const double top = clampLow(anchor.bottom() + 6, 8, window.height() - 8);
    return {left, top};
}

QSizeF ShellGeometry::resolveRawContentSize(double maxWidth, double maxHeight)
{
    const auto fix = [](double v) { return !std::isfinite(v) || v < 0 ? 0.0 : v; };
    return {fix(maxWidth), fix(maxHeight)};
}

bool ShellGeometry::isTransientMinimizeSize(const QSizeF& size, const std::optional<QSizeF>& lastGood)
{
    if (size.width() <= 0 || size.height() <= 0)
        return true;
    if (!lastGood)
        return false;
    if (size.width() >= 480 && size.height() >= 220)
        return false;
    // Either side under 45 percent suffices: after 1330 x 748, 160 x 28 is transient.
    return size.width() < lastGood->width() * 0.45 || size.height() < lastGood->height() * 0.45;
}

QSizeF StableContentSize::resolve(const QSizeF& raw)
{
    if (ShellGeometry::isTransientMinimizeSize(raw, m_lastGood))
        return m_lastGood.value_or(raw);
    // Rejected sizes are not stored, so shrinking steps are not compared with each other.
    if (raw.width() > 0 && raw.height() > 0)
        m_lastGood = raw;
    return raw;
}

} // namespace morvi
