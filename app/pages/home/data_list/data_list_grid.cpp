#include "pages/home/data_list/data_list_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include "common/i18n/translation.h"
#include "common/widgets/loading_indicators.h"
#include "pages/home/data_list/thin_sideways_bar_style.h"

namespace morvi {

namespace {

// Where a title may break: at spaces, or between any two characters of text written without them
// (Chinese); a single Latin word never breaks.
std::vector<int> breakPoints(const QString& title)
{
    std::vector<int> out;
    for (int i = 1; i < title.size(); ++i)
        if (title[i] == u' ')
            out.push_back(i);
    if (!out.empty())
        return out;
    bool ideographic = false;
    for (QChar ch : title)
        ideographic = ideographic || ch.unicode() >= 0x2E80;
    if (ideographic)
        for (int i = 1; i < title.size(); ++i)
            if (!title[i].isLowSurrogate())
                out.push_back(i);
    return out;
}

// The two lines of the break that leaves the wider line narrowest.
std::pair<QString, QString> bestSplit(const QString& title, const QFontMetrics& fm)
{
    std::pair<QString, QString> best;
    int bestWidth = std::numeric_limits<int>::max();
    for (int at : breakPoints(title)) {
        const QString first = title.left(at).trimmed();
        const QString second = title.mid(at).trimmed();
        const int w = std::max(fm.horizontalAdvance(first), fm.horizontalAdvance(second));
        if (w < bestWidth) {
            bestWidth = w;
            best = {first, second};
        }
    }
    return best;
}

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
        const QFont font = m_grid->headerFont();
        p.setFont(font);
        p.setPen(QColor::fromRgba(0xFF808080));
        const QFontMetrics fm(font);
        const std::vector<qreal> widths = m_grid->columnWidths();
        qreal x = -offset;
        for (int i = 0; i < m_grid->columns().size() && i < int(widths.size()); ++i) {
            const DataListColumn& c = m_grid->columns()[i];
            const bool right = c.alignment & Qt::AlignRight;
            // Titles keep the cells' padding on their aligned side and a small gap on the other.
            const qreal left = right ? DataListGrid::kTitleGap : DataListGrid::kCellPadding;
            const qreal room = widths[i] - DataListGrid::kCellPadding - DataListGrid::kTitleGap;
            const QStringList lines = m_grid->headerLines(i);
            const int flags = int(c.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine;
            const qreal step = fm.height();
            qreal y = (height() - step * lines.size()) / 2;
            for (const QString& line : lines) {
                p.drawText(QRectF(x + left, y, room, step), flags, line);
                y += step;
            }
            x += widths[i];
        }
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            // A cut title is read in full from its tooltip.
            const auto* help = static_cast<QHelpEvent*>(event);
            const std::vector<qreal> widths = m_grid->columnWidths();
            qreal x = -offset;
            for (int i = 0; i < int(widths.size()); ++i) {
                if (help->pos().x() >= x && help->pos().x() < x + widths[i]) {
                    if (m_grid->headerCut(i)) {
                        QToolTip::showText(help->globalPos(), lookUpText(m_grid->columns()[i].titleKey), this);
                        return true;
                    }
                    break;
                }
                x += widths[i];
            }
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        return QWidget::event(event);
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
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}" MORVI_THIN_SIDEWAYS_BAR_STYLE));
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
            if (previous && previous != cell) {
                // Hidden at once: until its deletion it would paint under the new cell.
                previous->hide();
                previous->deleteLater();
            }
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
        if (rw.host) {
            rw.host->hide();
            rw.host->deleteLater();
        }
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

QStringList DataListGrid::titleLines(const QString& title, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(title) <= width)
        return {title};
    const auto [first, second] = bestSplit(title, metrics);
    if (first.isEmpty())
        return {metrics.elidedText(title, Qt::ElideRight, width)};
    return {metrics.elidedText(first, Qt::ElideRight, width), metrics.elidedText(second, Qt::ElideRight, width)};
}

int DataListGrid::titleWidth(const QString& title, const QFontMetrics& metrics)
{
    const auto [first, second] = bestSplit(title, metrics);
    if (first.isEmpty())
        return metrics.horizontalAdvance(title);
    return std::min(metrics.horizontalAdvance(title),
                    std::max(metrics.horizontalAdvance(first), metrics.horizontalAdvance(second)));
}

QFont DataListGrid::headerFont(bool compact) const
{
    QFont f = font();
    f.setPixelSize(compact ? 11 : 12);
    return f;
}

QFont DataListGrid::headerFont() const
{
    return headerFont(m_compactHeader);
}

QStringList DataListGrid::headerLines(int column) const
{
    const std::vector<qreal>& widths = m_widths;
    if (column < 0 || column >= int(widths.size()))
        return {};
    return titleLines(lookUpText(m_columns[column].titleKey), QFontMetrics(headerFont()),
                      std::max(0, int(std::lround(widths[std::size_t(column)])) - kCellPadding - kTitleGap));
}

bool DataListGrid::headerCut(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return false;
    QString shown = headerLines(column).join(QString());
    QString title = lookUpText(m_columns[column].titleKey);
    shown.remove(u' ');
    title.remove(u' ');
    return shown != title;
}

std::vector<qreal> DataListGrid::columnWidths() const
{
    return m_widths;
}

const DataListGrid::TitleSizes& DataListGrid::titleSizes(const QString& title, const QFontMetrics& regular,
                                                         const QFontMetrics& compact) const
{
    auto it = m_titleSizes.constFind(title);
    if (it == m_titleSizes.constEnd())
        it = m_titleSizes.insert(title, TitleSizes{regular.horizontalAdvance(title), titleWidth(title, compact)});
    return *it;
}

std::vector<qreal> DataListGrid::resolveWidths(qreal available) const
{
    // A column's floor is what its title needs (on one line at the header's size when every title fits
    // so, else on two lines of the compact size) and what its widest cell needs: nothing is cut. Its
    // target is its set width, grown to the floor. When even the floors do not fit, the columns keep
    // them and the body scrolls sideways.
    const QFontMetrics regular(headerFont(false));
    const QFontMetrics compact(headerFont(true));
    std::vector<qreal> oneLine;
    std::vector<qreal> twoLines;
    std::vector<qreal> sets;
    for (int c = 0; c < m_columns.size(); ++c) {
        const DataListColumn& column = m_columns[c];
        const qreal set = std::max(column.width, column.minWidth);
        int cellNeed = 0;
        for (const RowWidgets& rw : m_rowWidgets)
            if (std::size_t(c) < rw.cells.size() && rw.cells[std::size_t(c)])
                cellNeed = std::max(cellNeed, rw.cells[std::size_t(c)]->sizeHint().width());
        const TitleSizes& sizes = titleSizes(lookUpText(column.titleKey), regular, compact);
        // One pixel more than the rounded advance: the ellipsis cuts a text whose exact width is over.
        const qreal cells = std::max<qreal>(column.minWidth, cellNeed > 0 ? cellNeed + 2 * kCellPadding + 1 : 0);
        oneLine.push_back(std::max<qreal>(cells, sizes.oneLine + kCellPadding + kTitleGap + 1));
        twoLines.push_back(std::max<qreal>(cells, sizes.twoLines + kCellPadding + kTitleGap + 1));
        sets.push_back(set);
    }
    const auto sum = [](const std::vector<qreal>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    const std::vector<qreal>& floors = sum(oneLine) <= available ? oneLine : twoLines;
    std::vector<qreal> targets;
    for (std::size_t i = 0; i < sets.size(); ++i)
        targets.push_back(std::max(sets[i], floors[i]));
    std::vector<qreal> out = targets;
    if (const qreal all = sum(targets); all <= available) {
        // Room to spare: every column grows in proportion.
        if (all > 0)
            for (qreal& w : out)
                w *= available / all;
        return out;
    }
    // Too narrow: columns give up what they have above their floors in the same share, and no more.
    const qreal lowerTotal = sum(floors);
    const qreal span = sum(targets) - lowerTotal;
    const qreal keep = span > 0 ? std::clamp((available - lowerTotal) / span, 0.0, 1.0) : 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = floors[i] + (targets[i] - floors[i]) * keep;
    return out;
}

void DataListGrid::relayout()
{
    auto* header = findChild<QWidget*>(QStringLiteral("data_list_grid_header"), Qt::FindDirectChildrenOnly);
    // The columns share the viewport: the scroll area's own viewport is out of date until it is shown.
    const int headerH = kHeaderHeight;
    const int bodyRoom = std::max(0, height() - headerH);
    const bool rowsOverflow = int(m_ids.size()) * kRowHeight > bodyRoom;
    const int viewportW = std::max(0, width() - (rowsOverflow ? m_scroll->verticalScrollBar()->sizeHint().width() : 0));
    m_widths = resolveWidths(viewportW);
    // Every title on one line at the header's size, else the compact size for all, a long title on two lines.
    m_compactHeader = false;
    const QFontMetrics regular(headerFont(false));
    const QFontMetrics compact(headerFont(true));
    for (int i = 0; i < m_columns.size() && i < int(m_widths.size()) && !m_compactHeader; ++i)
        m_compactHeader = titleSizes(lookUpText(m_columns[i].titleKey), regular, compact).oneLine
            > std::lround(m_widths[std::size_t(i)]) - kCellPadding - kTitleGap;
    header->setGeometry(0, 0, width(), headerH);
    header->update();
    m_scroll->setGeometry(0, headerH, width(), bodyRoom);
    const std::vector<qreal>& widths = m_widths;
    qreal total = 0;
    for (qreal w : widths)
        total += w;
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
                const int inner = std::max(0, int(widths[c]) - 2 * kCellPadding);
                const int h = std::min(kRowHeight, std::max(cell->sizeHint().height(), 20));
                cell->setGeometry(int(x) + kCellPadding, (kRowHeight - h) / 2, inner, h);
            }
            x += widths[c];
        }
    }
    m_empty->setText(lookUpText(m_emptyKey));
    m_empty->setGeometry(0, headerH, width(), std::max(0, height() - headerH));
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
    const int headerH = m_scroll->y();
    const int top = headerH - m_scroll->verticalScrollBar()->value();
    for (std::size_t i = 1; i <= m_ids.size(); ++i) {
        const int y = top + int(i) * kRowHeight - 1;
        if (y > headerH && y < height())
            p.drawLine(0, y, width(), y);
    }
}

void DataListGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        m_titleSizes.clear();
        relayout();
    }
}

bool DataListGrid::eventFilter(QObject* watched, QEvent* event)
{
    // A cell asked for another size (an inline editor opened or closed): its column follows.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == m_body && !m_relayoutPosted) {
        m_relayoutPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_relayoutPosted = false;
            relayout();
        });
    }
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
