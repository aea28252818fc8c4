#pragma once

// Where the strategy editor page puts its columns in a main window of a given size.
#include <algorithm>

#include <QRect>

namespace morvi::e2e {

// The editor page's columns, by the page's layout rules (the shell's left bar 48 + 1, app bar 42 + 1, footer 28 + 1).
struct PanelGeometry
{
    QRect page;
    QRect left;
    QRect canvas;
    QRect right;
    // The top of "My blueprints" below the node panel.
    int listTop = 0;
};

inline PanelGeometry panelGeometry(const QRect& window)
{
    PanelGeometry g;
    g.page = QRect(49, 43, window.width() - 49, window.height() - 43 - 29);
    const int w = g.page.width();
    const int left = std::clamp(300, 250, std::max(w - 320 - 2 - 420, 250));
    const int right = std::clamp(320, 220, std::max(w - left - 2 - 420, 220));
    const int centre = std::clamp(w - left - right - 2, 0, w);
    g.left = QRect(g.page.left(), g.page.top(), left, g.page.height());
    g.canvas = QRect(g.page.left() + left + 1, g.page.top() + 72, centre, g.page.height() - 72);
    g.right = QRect(g.page.left() + left + centre + 2, g.page.top(), right, g.page.height());
    const int h = g.page.height();
    g.listTop = g.page.top() + h - std::clamp(320, std::min(h - 1, 300), std::max(std::min(h - 1, 300), h - 1 - 180));
    return g;
}

} // namespace morvi::e2e
