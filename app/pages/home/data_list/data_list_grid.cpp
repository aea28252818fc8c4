#include "pages/home/data_list/data_list_grid.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "common/i18n/translation.h"
#include "common/widgets/app_table.h"
#include "common/widgets/loading_indicators.h"

namespace morvi {

namespace {

// The header band: titles over the columns, following the body's horizontal scroll.
class GridHeader final : public QWidget
{
public:
    explicit GridHeader(DataListGrid* grid)
        : QWidget(grid)
        , m_grid(grid)
    {
    }
    int offset = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF222222));
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF808080));
        const std::vector<qreal> widths = m_grid->columnWidths();
        qreal x = -offset;
        for (int i = 0; i < m_grid->columns().size() && i < int(widths.size()); ++i) {
            const DataListColumn& c = m_grid->columns()[i];
            const QRectF cell(x + 12, 0, widths[i] - 24, height());
            const QString title = p.fontMetrics().elidedText(lookUpText(c.titleKey), Qt::ElideRight, int(cell.width()));
            p.drawText(cell, int(c.alignment), title);
            x += widths[i];
        }
    }

private:
    DataListGrid* m_grid;
};

} // namespace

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
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("data_list_grid_body"));
    m_body->setAutoFillBackground(false);
    m_scroll->setWidget(m_body);
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("data_list_grid_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color:#808080;font-size:12px;background:transparent;"));
    m_loading = new LoadingBar(false, 100, 2, 2000, this);
    m_loading->attachTo(header);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, header](int v) {
        header->offset = v;
        header->update();
    });
    relayout();
}

void DataListGrid::setColumns(QList<DataListColumn> columns)
{
    m_columns = std::move(columns);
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
        QString id = identity ? identity(m_rows[i]) : QString::number(i);
        // Two rows of one identity keep apart.
        const int n = seen[id]++;
        if (n > 0)
            id += u'#' + QString::number(n);
        m_ids.push_back(id);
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
            if (previous && previous != cell)
                previous->deleteLater();
            if (cell) {
                if (cell->parent() != rw.host)
                    cell->setParent(rw.host);
                cell->installEventFilter(this);
                cell->show();
            }
            rw.cells[std::size_t(c)] = cell;
        }
        rw.host->show();
        next.insert(id, rw);
    }
    for (auto& rw : m_rowWidgets)
        if (rw.host)
            rw.host->deleteLater();
    m_rowWidgets = std::move(next);
    relayout();
}

void DataListGrid::setEmptyText(const QString& key)
{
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
    m_scroll->ensureWidgetVisible(host, 0, 0);
    return QRect(host->mapTo(this, QPoint(0, 0)), host->size());
}

std::vector<qreal> DataListGrid::columnWidths() const
{
    QList<AppTableColumn> cols;
    qreal total = 0;
    qreal mins = 0;
    for (const DataListColumn& c : m_columns) {
        AppTableColumn a;
        a.width = c.width;
        a.minWidth = c.minWidth;
        cols.append(a);
        total += std::max(c.width, c.minWidth);
        mins += c.minWidth;
    }
    const qreal available = std::max(0, width());
    if (total <= available || total <= mins)
        return AppTable::resolveColumnWidths(cols, available, std::nullopt);
    // Too narrow: every column gives up the same share of what it has above its minimum.
    const qreal keep = std::max<qreal>(0, available - mins) / (total - mins);
    std::vector<qreal> out;
    for (const DataListColumn& c : m_columns)
        out.push_back(c.minWidth + (std::max(c.width, c.minWidth) - c.minWidth) * keep);
    return out;
}

void DataListGrid::relayout()
{
    auto* header = findChild<QWidget*>(QStringLiteral("data_list_grid_header"), Qt::FindDirectChildrenOnly);
    header->setGeometry(0, 0, width(), kHeaderHeight);
    m_scroll->setGeometry(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
    const std::vector<qreal> widths = columnWidths();
    qreal total = 0;
    for (qreal w : widths)
        total += w;
    const int viewportW = m_scroll->viewport()->width();
    const int bodyW = total <= viewportW + 1 ? viewportW : int(std::ceil(total));
    m_body->resize(bodyW, int(m_ids.size()) * kRowHeight);
    for (std::size_t i = 0; i < m_ids.size(); ++i) {
        const RowWidgets rw = m_rowWidgets.value(m_ids[i]);
        if (!rw.host)
            continue;
        rw.host->setGeometry(0, int(i) * kRowHeight, bodyW, kRowHeight);
        qreal x = 0;
        for (std::size_t c = 0; c < rw.cells.size() && c < widths.size(); ++c) {
            if (QWidget* cell = rw.cells[c]) {
                const int inner = std::max(0, int(widths[c]) - 24);
                const int h = std::min(kRowHeight, std::max(cell->sizeHint().height(), 20));
                cell->setGeometry(int(x) + 12, (kRowHeight - h) / 2, inner, h);
            }
            x += widths[c];
        }
    }
    m_empty->setText(lookUpText(m_emptyKey));
    m_empty->setGeometry(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
    m_empty->setVisible(m_ids.empty());
    m_empty->raise();
    update();
}

void DataListGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DataListGrid::paintEvent(QPaintEvent*)
{
    // Row separators.
    QPainter p(this);
    p.setPen(QColor::fromRgba(0xFF222222));
    const int top = kHeaderHeight - m_scroll->verticalScrollBar()->value();
    for (std::size_t i = 1; i <= m_ids.size(); ++i) {
        const int y = top + int(i) * kRowHeight - 1;
        if (y > kHeaderHeight && y < height())
            p.drawLine(0, y, width(), y);
    }
}

void DataListGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        relayout();
}

bool DataListGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton
        && onRowSecondaryTap) {
        auto* w = qobject_cast<QWidget*>(watched);
        while (w && w->parentWidget() != m_body)
            w = w->parentWidget();
        for (std::size_t i = 0; w && i < m_ids.size(); ++i) {
            if (m_rowWidgets.value(m_ids[i]).host == w) {
                onRowSecondaryTap(m_rows[i], static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace morvi
