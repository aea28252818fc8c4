#pragma once

#include <optional>

#include <QRectF>
#include <QSizeF>

namespace morvi {

// Where a dropdown of the app bar opens, in window coordinates.
struct DropdownPlacement
{
    bool below = true;
    QRectF rect;
};

// Layout rules of the main window's shell, kept apart from the widgets for testing.
class ShellGeometry final
{
public:
    ShellGeometry() = delete;

    // The message panel: at most 350 wide, 220..360 high, on the side with more room.
    static DropdownPlacement messagePanelPlacement(const QSizeF& window, const QRectF& anchor);
    // The user menu: at most 280 wide, centred under the anchor; height is the content's.
    static QPointF userMenuOrigin(const QSizeF& window, const QRectF& anchor, double* width);

    // The constraint size with infinite, not-a-number and negative parts as 0.
    static QSizeF resolveRawContentSize(double maxWidth, double maxHeight);
    static bool isTransientMinimizeSize(const QSizeF& size, const std::optional<QSizeF>& lastGood);
};

// Keeps the last good content size while the window is minimised or briefly tiny.
class StableContentSize final
{
public:
    // The size to lay the content out at (may be empty).
    QSizeF resolve(const QSizeF& raw);
    const std::optional<QSizeF>& lastGood() const { return m_lastGood; }

private:
    std::optional<QSizeF> m_lastGood;
};

} // namespace morvi
