/*
 * Draws a table as a painted header over a scroll area whose body paints row stripes beneath real
 * cell widgets. setColumns() defines the columns and drops the old cells, then setRows() builds or
 * reuses cells per row identity; both end in relayout(), which resolves the column widths and
 * places everything by hand. The header reads those same widths and follows the horizontal scroll
 * bar, and dragging a title edge changes the shared width state and lays out again. Presses on
 * cells reach the grid through an event filter, which turns them into a row selection or a call to
 * the owner's menu callback.
 */
#include "pages/home/data_list/data_list_grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "common/i18n/translation.h"
#include "common/widgets/loading_indicators.h"
#include "pages/home/data_list/overlay_scroll_bars.h"
#include "pages/home/data_list/thin_sideways_bar_style.h"

namespace morvi {

namespace {

// The header band: one-line titles over the columns, following the body's horizontal scroll, with the
// resize handles along the right edges of the titles.
class GridHeader final : public QWidget
{
public:
    explicit GridHeader(DataListGrid* grid)
        : QWidget(grid)
        , m_grid(grid)
    {
        // Without tracking, move events arrive only while a button is held, and the resize cursor
        // could not appear on hover.
        setMouseTracking(true);
    }
    // The body's horizontal scroll value, set from the grid's constructor. Adding it to a pointer
    // x gives a place in the full content: x 40 with offset 100 is content x 140.
    int offset = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF222222));
        p.setFont(m_grid->headerFont());
        p.setPen(QColor::fromRgba(0xFF808080));
        const std::vector<qreal> widths = m_grid->columnWidths();
        const int bandHeight = DataListGrid::kHeaderHeight;
        qreal x = -offset;
        // Both counts are checked because the widths are refreshed by relayout() and not at the
        // moment the columns change.
        for (int i = 0; i < m_grid->columns().size() && i < int(widths.size()); ++i) {
            const DataListColumn& c = m_grid->columns()[i];
            const QRectF inner(x + DataListGrid::kCellPadding, 0, widths[i] - 2 * DataListGrid::kCellPadding, bandHeight);
            const int flags = int(c.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine;
            p.setPen(QColor::fromRgba(0xFF808080));
            p.drawText(inner, flags, m_grid->headerText(i));
            x += widths[i];
            if (i + 1 < int(widths.size()))
                m_grid->widthState().paintHandle(p, i, x, bandHeight);
        }
        // The divider under the band.
        p.fillRect(QRect(0, bandHeight, width(), 1), QColor::fromRgba(0xFF121212));
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        TableColumnWidths& state = m_grid->widthState();
        const qreal x = event->position().x() + offset;
        if (const std::optional<int> column = state.resizing()) {
            // m_dragX advances only on an accepted step, so a refused distance stays in the next
            // delta: pressed at 200 and refused at 150, a move to 210 asks for 10, not 60.
            if (state.resize(*column, x - m_dragX)) {
                m_dragX = x;
                m_grid->relayout();
            }
            return;
        }
        const std::optional<int> handle = state.handleAt(m_grid->columnWidths(), x);
        setCursor(handle ? Qt::SplitHCursor : Qt::ArrowCursor);
        if (state.setHovered(handle))
            update();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        TableColumnWidths& state = m_grid->widthState();
        const qreal x = event->position().x() + offset;
        const std::optional<int> handle = state.handleAt(m_grid->columnWidths(), x);
        if (event->button() != Qt::LeftButton || !handle)
            return;
        state.setHovered(handle);
        // The drag starts from the widths now on screen, which may be stretched beyond the ones
        // set for the columns.
        state.beginResize(*handle, m_grid->columnWidths());
        m_dragX = x;
        update();
    }

    void mouseReleaseEvent(QMouseEvent*) override
    {
        TableColumnWidths& state = m_grid->widthState();
        if (const std::optional<int> column = state.resizing()) {
            state.finishResize(*column);
            update();
        }
    }

    void leaveEvent(QEvent*) override
    {
        if (m_grid->widthState().setHovered(std::nullopt))
            update();
    }

private:
    DataListGrid* m_grid;
    qreal m_dragX = 0;
};

} // namespace

// The body: row backgrounds under the rows' cell widgets.
class DataListGridBody final : public QWidget
{
public:
    explicit DataListGridBody(DataListGrid* grid)
        : m_grid(grid)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        // An empty optional equals no index, so without a selection no row gets the selected
        // background.
        const std::optional<int> selected = m_grid->selectedRow();
        // Paints just the rows touching the exposed area: for a rectangle from y 80 to 150, 80 /
        // 36 = 2 and 150 / 36 = 4, so rows 2 to 4. The upper bound stops at the last row.
        const int first = std::max(0, event->rect().top() / DataListGrid::kRowHeight);
        const int last = std::min(int(m_grid->m_ids.size()) - 1, event->rect().bottom() / DataListGrid::kRowHeight);
        for (int i = first; i <= last; ++i)
            p.fillRect(QRect(0, i * DataListGrid::kRowHeight, width(), DataListGrid::kRowHeight),
                       TableColumnWidths::rowBackground(i, selected == i));
    }

private:
    DataListGrid* m_grid;
};

DataListCellText::DataListCellText(const QString& text, QRgb color, int pixelSize, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
    , m_pixelSize(pixelSize)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize DataListCellText::sizeHint() const
{
    // The font is built the same way as in paintEvent(), otherwise the hint would not match the
    // drawn text.
    QFont f = font();
    f.setPixelSize(m_pixelSize);
    const QFontMetrics fm(f);
    return {fm.horizontalAdvance(m_text), fm.height()};
}

void DataListCellText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(m_pixelSize);
    p.setFont(f);
    p.setPen(QColor::fromRgba(m_color));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
}

DataListGrid::DataListGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("data_list_grid"));
    auto* header = new GridHeader(this);
    header->setObjectName(QStringLiteral("data_list_grid_header"));
    m_header = header;
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // relayout() sizes the body itself; a resizable scroll area would override that size.
    m_scroll->setWidgetResizable(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}" MORVI_THIN_SIDEWAYS_BAR_STYLE));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body = new DataListGridBody(this);
    m_body->setObjectName(QStringLiteral("data_list_grid_body"));
    m_body->setAutoFillBackground(false);
    m_scroll->setWidget(m_body);
    new OverlayScrollBars(m_scroll);
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("data_list_grid_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color:#808080;font-size:12px;background:transparent;"));
    m_loading = new LoadingBar(false, 100, 2, 2000, this);
    m_loading->attachTo(header);
    // The captured pointer keeps the concrete header type, since m_header is a plain QWidget
    // pointer with no offset member.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, header](int v) {
        header->offset = v;
        header->update();
    });
    // Comes last because relayout() touches the header, scroll area, body and empty label, which
    // must all exist by then.
    relayout();
}

void DataListGrid::setColumns(QList<DataListColumn> columns)
{
    m_columns = std::move(columns);
    std::vector<TableColumnWidths::Column> widths;
    for (const DataListColumn& c : m_columns)
        widths.push_back({c.key, c.width, c.minWidth});
    m_widthState.setColumns(std::move(widths));
    // Deleting a host deletes its cells at once, so this must not be called from inside an event
    // handler of a cell. The row ids stay, and relayout() skips their missing hosts until
    // setRows() builds new ones.
    for (auto& rw : m_rowWidgets)
        delete rw.host;
    m_rowWidgets.clear();
    relayout();
}

void DataListGrid::setRows(std::vector<JsonObject> rows, const std::function<QString(const JsonObject&)>& identity)
{
    m_rows = std::move(rows);
    m_ids.clear();
    QHash<QString, int> seen;
    QHash<QString, RowWidgets> next;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Without an identity function the row's index is its id, so cells are then kept by
        // position and not by content.
        QString id = identity ? identity(m_rows[i]) : QString::number(i);
        // Two rows of one identity keep apart.
        const int n = seen[id]++;
        // The first row keeps the bare id and repeats get a count: three rows of identity "7"
        // become "7", "7#1" and "7#2".
        if (n > 0)
            id += u'#' + QString::number(n);
        m_ids.push_back(id);
        // Taking the entry out leaves in m_rowWidgets just the rows that are gone from the new
        // list, which the loop at the end removes.
        RowWidgets rw = m_rowWidgets.take(id);
        if (!rw.host) {
            rw.host = new QWidget(m_body);
            rw.host->setObjectName(QStringLiteral("data_list_grid_row"));
            rw.host->installEventFilter(this);
        }
        rw.cells.resize(std::size_t(m_columns.size()));
        for (int c = 0; c < m_columns.size(); ++c) {
            QWidget* previous = rw.cells[std::size_t(c)];
            QWidget* cell = m_columns[c].cell ? m_columns[c].cell(m_rows[i], previous) : nullptr;
            if (previous && previous != cell) {
                // Hidden at once: until its deletion it would paint under the new cell.
                previous->hide();
                previous->deleteLater();
            }
            if (cell) {
                if (cell->parent() != rw.host)
                    cell->setParent(rw.host);
                // Presses anywhere on the row select it, those on a cell's own controls too.
                cell->installEventFilter(this);
                // Installing the same filter again on a kept cell does not double it. Children
                // that a cell creates after this loop are not watched until the next setRows().
                for (QWidget* child : cell->findChildren<QWidget*>())
                    child->installEventFilter(this);
                // setParent() hides a widget, and a child added to a visible parent stays hidden
                // until it is shown.
                cell->show();
            }
            rw.cells[std::size_t(c)] = cell;
        }
        rw.host->show();
        next.insert(id, rw);
    }
    for (auto& rw : m_rowWidgets)
        if (rw.host) {
            // Deletion waits for the event loop, so the row is hidden now to keep it from painting
            // over the new ones.
            rw.host->hide();
            rw.host->deleteLater();
        }
    m_rowWidgets = std::move(next);
    // The selection is a place in the list: it goes when the list no longer reaches it.
    if (m_selectedRow && *m_selectedRow >= int(m_rows.size()))
        m_selectedRow.reset();
    relayout();
}

void DataListGrid::setEmptyText(const QString& key)
{
    // The key is stored, not the text; relayout() looks it up again, so the label follows a
    // language change.
    m_emptyKey = key;
    relayout();
}

void DataListGrid::setHeaderLoading(bool loading)
{
    m_loading->setLoading(loading);
    m_loading->setVisible(loading);
}

bool DataListGrid::headerLoading() const
{
    return m_loading->isLoading();
}

bool DataListGrid::emptyShown() const
{
    // isHidden() reports the label's own state, so the answer holds even while the grid itself is
    // not on screen.
    return !m_empty->isHidden();
}

QWidget* DataListGrid::cellAt(int row, int column) const
{
    if (row < 0 || row >= int(m_ids.size()))
        return nullptr;
    const auto it = m_rowWidgets.constFind(m_ids[std::size_t(row)]);
    if (it == m_rowWidgets.constEnd() || column < 0 || column >= int(it->cells.size()))
        return nullptr;
    return it->cells[std::size_t(column)];
}

QRect DataListGrid::rowRect(int row)
{
    if (row < 0 || row >= int(m_ids.size()))
        return {};
    QWidget* host = m_rowWidgets.value(m_ids[std::size_t(row)]).host;
    if (!host)
        return {};
    // Scrolling moves the body, so it has to happen before the position is mapped.
    m_scroll->ensureWidgetVisible(host, 0, 0);
    return QRect(host->mapTo(this, QPoint(0, 0)), host->size());
}

QFont DataListGrid::headerFont() const
{
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    return f;
}

QString DataListGrid::headerText(int column) const
{
    if (column < 0 || column >= m_columns.size() || column >= int(m_widths.size()))
        return {};
    // Padding comes off both sides: a 100 px column leaves 100 - 24 = 76 px for the title.
    const int room = std::max(0, int(m_widths[std::size_t(column)]) - 2 * kCellPadding);
    return QFontMetrics(headerFont()).elidedText(lookUpText(m_columns[column].titleKey), Qt::ElideRight, room);
}

std::vector<qreal> DataListGrid::columnWidths() const
{
    return m_widths;
}

std::optional<int> DataListGrid::selectedRow() const
{
    return m_selectedRow;
}

QRect DataListGrid::resizeHandleRect(int column) const
{
    if (column < 0 || column + 1 >= int(m_widths.size()))
        return {};
    // Adds up widths from the scrolled origin: with widths 130 and 120 and a scroll of 50, column
    // 1 ends at -50 + 130 + 120 = 200, and the handle lies just left of that.
    qreal right = -m_scroll->horizontalScrollBar()->value();
    for (int i = 0; i <= column; ++i)
        right += m_widths[std::size_t(i)];
    return QRect(int(std::lround(right)) - TableColumnWidths::kHandleWidth, 0, TableColumnWidths::kHandleWidth,
                 kHeaderHeight);
}

// The one place where geometry is set; whatever changes columns, rows, size, font or language has
// to end here.
void DataListGrid::relayout()
{
    const int headerH = kHeaderHeight + 1;
    const int bodyRoom = std::max(0, height() - headerH);
    const int viewportW = std::max(0, width());
    // Must precede the rest: the header's paint and the cell placement below both read m_widths.
    m_widths = m_widthState.resolve(viewportW);
    m_header->setGeometry(0, 0, width(), headerH);
    m_header->update();
    m_scroll->setGeometry(0, headerH, width(), bodyRoom);
    const std::vector<qreal>& widths = m_widths;
    // Rounded up so that a fractional total does not cut the last pixel of the content.
    const int bodyW = int(std::ceil(TableColumnWidths::contentWidth(widths, viewportW)));
    m_body->resize(bodyW, int(m_ids.size()) * kRowHeight);
    for (std::size_t i = 0; i < m_ids.size(); ++i) {
        const RowWidgets rw = m_rowWidgets.value(m_ids[i]);
        if (!rw.host)
            continue;
        rw.host->setGeometry(0, int(i) * kRowHeight, bodyW, kRowHeight);
        qreal x = 0;
        for (std::size_t c = 0; c < rw.cells.size() && c < widths.size(); ++c) {
            if (QWidget* cell = rw.cells[c]) {
                const int inner = std::max(0, int(widths[c]) - 2 * kCellPadding);
                // The height is held between 20 and 36 and centred: a hint of 15 becomes 20 at y
                // (36 - 20) / 2 = 8, while a hint of 50 becomes 36 at y 0.
                const int h = std::min(kRowHeight, std::max(cell->sizeHint().height(), 20));
                cell->setGeometry(int(x) + kCellPadding, (kRowHeight - h) / 2, inner, h);
            }
            // Advances for a missing cell too, so the cells after it stay in their own columns.
            x += widths[c];
        }
    }
    m_empty->setText(lookUpText(m_emptyKey));
    m_empty->setGeometry(0, headerH, width(), bodyRoom);
    m_empty->setVisible(m_ids.empty());
    m_empty->raise();
    m_body->update();
}

void DataListGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DataListGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange)
        relayout();
}

void DataListGrid::selectRowOf(QObject* watched)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // Climbs to the direct child of the body, which is the row host. A widget outside the body
    // ends as null, and the selection stays as it is.
    while (w && w->parentWidget() != m_body)
        w = w->parentWidget();
    for (std::size_t i = 0; w && i < m_ids.size(); ++i) {
        if (m_rowWidgets.value(m_ids[i]).host == w) {
            if (m_selectedRow != int(i)) {
                m_selectedRow = int(i);
                m_body->update();
            }
            return;
        }
    }
}

bool DataListGrid::eventFilter(QObject* watched, QEvent* event)
{
    // A cell asked for another size (an inline editor opened or closed): the row is laid out again.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == m_body && !m_relayoutPosted) {
        // The flag folds a burst of layout requests into one relayout on the next event loop turn,
        // outside the delivery of the current event.
        m_relayoutPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_relayoutPosted = false;
            relayout();
        });
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // Any press on a row selects it; a right press then opens the owner's menu.
        selectRowOf(watched);
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && onRowSecondaryTap) {
            auto* w = qobject_cast<QWidget*>(watched);
            while (w && w->parentWidget() != m_body)
                w = w->parentWidget();
            for (std::size_t i = 0; w && i < m_ids.size(); ++i) {
                if (m_rowWidgets.value(m_ids[i]).host == w) {
                    // The row is a reference into m_rows, so a callback that leads to setRows()
                    // has to copy what it still needs first.
                    onRowSecondaryTap(m_rows[i], static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
                    // Ends the press here, so it does not travel on to the parent widgets and open
                    // the menu again. Other presses go on to the cell's own controls.
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace morvi
