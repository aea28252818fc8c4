#pragma once

#include <QPointF>
#include <Qt>

class QWidget;

namespace morvi {

// Moving, maximising and minimising a top-level window. With a window manager these are its work (system
// move, window states); without one (a bare X server) the app does them itself: it follows the pointer,
// fills the screen's available area and puts the window back, and unmaps a minimised window until it is
// activated again.
namespace WindowManagerFallback {

// Whether a window manager runs for this app's windows; true on platforms that always have one.
bool windowManagerRuns();

bool isMaximized(const QWidget* window);
void maximize(QWidget* window);
void restore(QWidget* window);
void minimize(QWidget* window);
// Shows a window minimised or hidden by minimize() again.
void showAgain(QWidget* window);
// Moves the window with the pointer from a press at `globalPress` until the button is released.
void startMove(QWidget* window, QPointF globalPress);
// Resizes the window at `edges` with the pointer from a press at `globalPress` until the button is released, never
// below its minimum size.
void startResize(QWidget* window, Qt::Edges edges, QPointF globalPress);

} // namespace WindowManagerFallback

} // namespace morvi
