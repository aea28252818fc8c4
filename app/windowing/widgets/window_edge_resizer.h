#pragma once

#include <QObject>
#include <QPointer>
#include <Qt>

class QWidget;

namespace morvi {

// Lets the edges and corners of a frameless window resize it, without giving up any of its area: a press within
// `kBorder` pixels of the window's edge (on whatever widget lies there) starts a resize at that edge instead of
// reaching the widget. Inactive while the window is maximised or full screen.
class WindowEdgeResizer final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBorder = 4;

    // Watches `window` for as long as it lives.
    static WindowEdgeResizer* attach(QWidget* window);
    // The edges at `global` (none inside the border or when resizing does not apply).
    Qt::Edges edgesAt(QPointF global) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowEdgeResizer(QWidget* window);
    void showCursorFor(Qt::Edges edges);

    QPointer<QWidget> m_window;
    Qt::Edges m_cursorEdges;
    // A press at an edge was taken: its moves and release are the resize's.
    bool m_resizing = false;
};

} // namespace morvi
