#pragma once

#include <functional>

#include <QListView>

namespace morvi {

class MarketRowsModel;

// A list of painted market rows with the row gestures of the market views.
class MarketRowListView final : public QListView
{
    Q_OBJECT
public:
    explicit MarketRowListView(QWidget* parent = nullptr);

    // Primary press on a row; the star test runs first and takes the press when it answers true.
    std::function<void(int row)> onPrimaryPress;
    std::function<void(int row, QPoint globalPos)> onSecondaryPress;
    std::function<void(int row)> onDoubleClick;
    std::function<bool(const QRect& rowRect, const QPoint& pos)> hitsStar;
    std::function<void(int row)> onStarTap;
    std::function<void()> onResized;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace morvi
