#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "visuals/qix_visual_scene.h"

namespace qix {

class ChartCoordinateMapper;
class QixVisualController;

// Geometry of one table panel, relative to the overlay's top-left corner.
struct QixVisualTableLayout
{
    QRectF panel;
    QRectF title; // empty without a title
    struct Cell
    {
        QRectF rect;
        const QixVisualTableCell* cell = nullptr;
    };
    QList<Cell> cells;
};

// Shows the scene's tables as panels over the chart; takes no pointer input.
class QixVisualTableOverlay final : public QWidget
{
    Q_OBJECT

public:
    QixVisualTableOverlay(QixVisualController* controller, std::shared_ptr<const ChartCoordinateMapper> mapper,
        double leftInset, double rightInset, double maxHeight, double topOverlayHeight, QWidget* parent = nullptr);

    static double resolveMaxTableWidth(const QixVisualTableNode& table, double contentWidth);
    // Lays one table out inside an overlay of the given size.
    QixVisualTableLayout layoutTable(const QixVisualTableNode& table, QSizeF overlaySize) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QixVisualController> m_controller;
    std::shared_ptr<const ChartCoordinateMapper> m_mapper;
    double m_leftInset;
    double m_rightInset;
    double m_maxHeight;
    double m_topOverlayHeight;
};

} // namespace qix
