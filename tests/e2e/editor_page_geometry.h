#pragma once

// Where the strategy editor page puts its columns in a main window of a given size.
#include <algorithm>

#include <QImage>
#include <QPoint>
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

// The canvas column from the page's top (a 6 px gap and the 30 px tab strip, then the 36 px tool bar), its tool bar,
// the canvas below that and the empty canvas's create button.
struct EditorGeometry
{
    QRect page;
    QRect centre;
    QRect toolbar;
    QRect canvas;
    QPoint blankCreate;
};

inline EditorGeometry editorGeometry(const QRect& window)
{
    const PanelGeometry p = panelGeometry(window);
    EditorGeometry g;
    g.page = p.page;
    g.centre = QRect(p.canvas.left(), p.page.top(), p.canvas.width(), p.page.height());
    g.toolbar = QRect(g.centre.left(), g.centre.top() + 36, g.centre.width(), 36);
    g.canvas = p.canvas;
    g.blankCreate = QPoint(g.centre.left() + g.centre.width() / 2, g.centre.top() + 36 + (g.centre.height() - 36) / 2 + 66);
    return g;
}

// Whether the area holds pixels of the accent colour (the empty canvas's create button, a selected card).
inline bool hasAccent(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80;
        }
    return n >= 8;
}

} // namespace morvi::e2e
