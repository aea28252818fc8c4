/*
 * Paints the controller's tables as rounded panels over the chart. Each paint fetches the table
 * list and lays every table out again from text metrics, the mapper's content size and the insets,
 * so no geometry is kept between paints. layoutTable builds a panel around its own zero point,
 * picks a place for it and shifts all the rectangles there; paintEvent then draws them. Layout
 * cells point into the table they came from, so a layout must not outlive its table.
 */
#include "visuals/qix_visual_table_overlay.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"
#include "renderer/chart_text.h"
#include "visuals/qix_visual_controller.h"

namespace qix {

namespace {
constexpr int kMaxRows = 200; // rows beyond this cannot fit on any screen
// Cells past this column are neither measured nor laid out. resolveMaxTableWidth counts columns
// without this cap.
constexpr int kMaxColumns = 64;
} // namespace

QixVisualTableOverlay::QixVisualTableOverlay(QixVisualController* controller,
    std::shared_ptr<const ChartCoordinateMapper> mapper, double leftInset, double rightInset, double maxHeight,
    double topOverlayHeight, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_mapper(std::move(mapper))
    , m_leftInset(leftInset)
    , m_rightInset(rightInset)
    , m_maxHeight(maxHeight)
    , m_topOverlayHeight(topOverlayHeight)
{
    // The overlay lies over the chart, so mouse events have to pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // update() has several overloads, so qOverload<> picks the one without arguments. Every change
    // repaints, and with it repeats the layout.
    if (m_controller)
        connect(m_controller, &QixVisualController::changed, this, qOverload<>(&QWidget::update));
}

// Allows 108 px per column but at least 180, limited to 82% of the content width or 220, whichever
// is larger. Three columns in 1000 px give min(324, 820) = 324; in 200 px they give min(324, 220)
// = 220, so on a very narrow chart the limit can exceed the content width.
double QixVisualTableOverlay::resolveMaxTableWidth(const QixVisualTableNode& table, double contentWidth)
{
    size_t columns = 1;
    for (const auto& row : table.rows)
        columns = std::max(columns, row.cells.size());
    return std::min(std::max(double(columns) * 108, 180.0), std::max(contentWidth * 0.82, 220.0));
}

// Without a mapper the overlay's own size stands in for the content size, and pane headers cannot
// be resolved.
QixVisualTableLayout QixVisualTableOverlay::layoutTable(const QixVisualTableNode& table, QSizeF overlaySize) const
{
    const QixVisualStyle& vs = QixVisualStyle::instance();
    const double contentWidth = m_mapper ? m_mapper->chartContentWidth() : overlaySize.width();
    const double contentHeight = m_mapper ? m_mapper->chartContentHeight() : overlaySize.height();
    const double maxWidth = resolveMaxTableWidth(table, contentWidth);
    // Starts from 1 so that a table without cells still has a valid divisor for colWidth below.
    const int columns = int(std::min<size_t>(kMaxColumns, [&] {
        size_t c = 1;
        for (const auto& row : table.rows)
            c = std::max(c, row.cells.size());
        return c;
    }()));

    // Natural width: the widest cell of each column.
    const QFontMetricsF& fm = ChartText::metrics(vs.tableFontSize, 700);
    double natural = 0;
    QList<double> colWidths(columns, 0);
    const int rows = std::min<int>(int(table.rows.size()), kMaxRows);
    // All cells are measured with the 700 weight metrics, although cells without emphasis are
    // painted at 400.
    for (int r = 0; r < rows; ++r) {
        const auto& cells = table.rows[size_t(r)].cells;
        for (int c = 0; c < std::min<int>(int(cells.size()), columns); ++c)
            colWidths[c] = std::max(colWidths[c], std::ceil(fm.horizontalAdvance(cells[size_t(c)].text)) + 2 * vs.cellPaddingH + 2);
    }
    // Columns share one width, so the widest column sets the natural width for all: widths of 40,
    // 90 and 60 give 90 * 3 = 270.
    for (double w : colWidths)
        natural = std::max(natural, w);
    natural *= columns;
    double titleWidth = table.title.isEmpty() ? 0 : fm.horizontalAdvance(table.title) + 2 * vs.cellPaddingH;
    // The padding is taken off the limit here and added back for the panel, so the panel never
    // exceeds maxWidth. Cell text that no longer fits is elided in paintEvent.
    const double innerWidth = std::min(maxWidth - 2 * vs.tablePadding, std::max(natural, titleWidth));
    const double panelWidth = innerWidth + 2 * vs.tablePadding;
    const double rowHeight = fm.height() + 2 * vs.cellPaddingV;

    QixVisualTableLayout out;
    double y = vs.tablePadding;
    if (!table.title.isEmpty()) {
        out.title = QRectF(vs.tablePadding, y, innerWidth, rowHeight);
        y += rowHeight + 6;
    }
    const double colWidth = innerWidth / columns;
    for (int r = 0; r < rows; ++r) {
        // Must stay a reference: the layout stores addresses of these cells. A row with fewer
        // cells than the widest one leaves its right side blank.
        const auto& cells = table.rows[size_t(r)].cells;
        for (int c = 0; c < std::min<int>(int(cells.size()), columns); ++c)
            out.cells.push_back({QRectF(vs.tablePadding + c * colWidth, y, colWidth, rowHeight), &cells[size_t(c)]});
        y += rowHeight;
    }
    const double panelHeight = y + vs.tablePadding;

    // Lifts the bottom placements by the height the content leaves unused. With m_maxHeight 600
    // and content height 570, the panel ends 30 + 10 px above the overlay's bottom edge.
    const double bottomSpace = std::max(m_maxHeight - contentHeight, 0.0);
    const double W = overlaySize.width();
    const double H = overlaySize.height();
    // Top left is also the fallback for the two pane header placements when no header rectangle is
    // found.
    QPointF origin(m_leftInset + 10, m_topOverlayHeight + 10);
    std::optional<QRectF> header;
    // The index is range-checked before use, as it may name a pane the mapper has no header for.
    if (table.pane.kind == QixVisualPaneKind::indicator && table.pane.index && m_mapper && *table.pane.index >= 0
        && *table.pane.index < m_mapper->paneHeaderRects().size())
        header = m_mapper->paneHeaderRects()[*table.pane.index];
    switch (table.placement) {
    case QixVisualTablePlacement::topLeft:
        break;
    case QixVisualTablePlacement::topRight:
        origin = QPointF(W - m_rightInset - 10 - panelWidth, m_topOverlayHeight + 10);
        break;
    case QixVisualTablePlacement::bottomLeft:
        origin = QPointF(m_leftInset + 10, H - bottomSpace - 10 - panelHeight);
        break;
    case QixVisualTablePlacement::bottomRight:
        origin = QPointF(W - m_rightInset - 10 - panelWidth, H - bottomSpace - 10 - panelHeight);
        break;
    case QixVisualTablePlacement::paneHeaderStart:
        if (header)
            origin = QPointF(m_leftInset + header->left() + 10, header->top() + 10);
        break;
    case QixVisualTablePlacement::paneHeaderEnd:
        if (header)
            origin = QPointF(W - m_rightInset - 10 - panelWidth, header->top() + 10);
        break;
    }
    // Everything so far was relative to the panel's corner; from here on it is in overlay
    // coordinates. An absent title stays empty after the shift.
    out.panel = QRectF(origin, QSizeF(panelWidth, panelHeight));
    out.title.translate(origin);
    for (auto& c : out.cells)
        c.rect.translate(origin);
    return out;
}

void QixVisualTableOverlay::paintEvent(QPaintEvent*)
{
    if (!m_controller)
        return;
    const auto tables = m_controller->tables();
    if (tables.isEmpty())
        return;
    const QixVisualStyle& vs = QixVisualStyle::instance();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    for (const auto& table : tables) {
        const QixVisualTableLayout l = layoutTable(*table, size());
        QPainterPath panel;
        // Half a pixel inwards centres the 1 px border on whole pixels and keeps it inside the
        // panel.
        panel.addRoundedRect(l.panel.adjusted(0.5, 0.5, -0.5, -0.5), vs.tableRadius, vs.tableRadius);
        p.fillPath(panel, QColor::fromRgba(table->backgroundColor.value_or(vs.tableBackgroundColor)));
        p.setPen(QPen(QColor::fromRgba(table->borderColor.value_or(vs.tableBorderColor)), 1));
        p.drawPath(panel);
        p.save();
        // Cuts off a title or rows that overrun the panel. The surrounding save and restore keep
        // the clip from affecting the next table.
        p.setClipRect(l.panel);
        if (!l.title.isEmpty()) {
            QPainterPath t;
            t.addRoundedRect(l.title, 8, 8);
            p.fillPath(t, QColor::fromRgba(vs.tableHeaderColor));
            p.setFont(ChartText::font(vs.tableFontSize, 700));
            p.setPen(QColor::fromRgba(vs.tableTextColor));
            p.drawText(l.title.adjusted(vs.cellPaddingH, 0, -vs.cellPaddingH, 0), Qt::AlignLeft | Qt::AlignVCenter,
                table->title);
        }
        for (const auto& c : l.cells) {
            // Skips cells wholly outside the widget, such as the lower rows of a long table.
            if (!c.rect.intersects(area))
                continue;
            if (c.cell->backgroundColor) {
                QPainterPath b;
                b.addRoundedRect(c.rect, 6, 6);
                p.fillPath(b, QColor::fromRgba(*c.cell->backgroundColor));
            }
            p.setFont(ChartText::font(vs.tableFontSize, c.cell->emphasize ? 700 : 400));
            p.setPen(QColor::fromRgba(c.cell->textColor.value_or(vs.tableTextColor)));
            const Qt::Alignment h = c.cell->align == QixVisualTextAlign::center ? Qt::AlignHCenter
                : c.cell->align == QixVisualTextAlign::end                      ? Qt::AlignRight
                                                                                : Qt::AlignLeft;
            const QRectF textRect = c.rect.adjusted(vs.cellPaddingH, 0, -vs.cellPaddingH, 0);
            // fontMetrics() reflects the font set just above, so the font must be chosen before
            // the text is elided.
            const QString text = p.fontMetrics().elidedText(c.cell->text, Qt::ElideRight, int(textRect.width()));
            p.drawText(textRect, h | Qt::AlignVCenter, text);
        }
        p.restore();
    }
}

} // namespace qix
