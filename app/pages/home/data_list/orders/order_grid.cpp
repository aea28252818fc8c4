/*
 * Shows orders in a table that paints its own cells: the model keeps the rows but returns no
 * display data, and the delegate reads rows and columns straight from the grid. Column widths live
 * in m_widthState, which header drags change and applyColumnWidths() turns into pixels. An event
 * filter on the view's viewport reads presses and from them selects a row, opens the context menu,
 * cancels an order or opens an editor. setRows() compares row identities, so a refresh with the
 * same orders repaints just the changed ones, and an open editor follows its order by identity
 * instead of by row number.
 */
#include "pages/home/data_list/orders/order_grid.h"
#include "pages/home/data_list/thin_sideways_bar_style.h"
#include "common/widgets/app_alert_dialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"
#include "pages/home/data_list/overlay_scroll_bars.h"
#include "pages/home/data_list/table_column_widths.h"

namespace morvi {

using home_tables::Row;
using home_tables::Rows;

namespace {

constexpr int kHeaderHeight = 26;
constexpr int kRowHeight = 36;
const QColor kGrey = QColor::fromRgba(0xFF808080);

// Painting, hit tests and tooltips share this rectangle, so the button reacts exactly where it is
// drawn. In a cell 100 px wide starting at 0 the width is min(84, 88) = 84 and the left edge 99 -
// 6 - 84 = 9; a 60 px cell shrinks the button to 48.
QRect cancelRectIn(const QRect& cell)
{
    const int w = std::min(84, cell.width() - 12);
    return QRect(cell.right() - 6 - w, cell.center().y() - 11, w, 22);
}

} // namespace

// The header band: one-line titles in the columns' padding, the resize handles along the titles' right
// edges, and the 1 px divider under the band.
class OrderGridHeader final : public QHeaderView
{
public:
    explicit OrderGridHeader(OrderGrid* grid)
        : QHeaderView(Qt::Horizontal)
        , m_grid(grid)
    {
        // Without tracking, moves arrive only while a button is held, and the handles could not
        // light up on hover.
        setMouseTracking(true);
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int section) const override
    {
        if (section < 0 || section >= m_grid->m_columns.size())
            return;
        p->save();
        // The header is one pixel taller than this band; that last pixel row holds the divider
        // painted below.
        const QRect band(rect.left(), rect.top(), rect.width(), kHeaderHeight);
        p->fillRect(band, QColor::fromRgba(0xFF222222));
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Normal);
        p->setFont(f);
        p->setPen(kGrey);
        const OrderColumn& c = m_grid->m_columns[section];
        const QRect inner = band.adjusted(12, 0, -12, 0);
        p->drawText(inner, int(c.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(lookUpText(c.titleKey), Qt::ElideRight, inner.width()));
        // The last column gets no handle, which resizeHandleRect() mirrors by returning an empty
        // rectangle for it.
        if (section + 1 < m_grid->m_columns.size())
            m_grid->m_widthState.paintHandle(*p, section, rect.left() + rect.width(), kHeaderHeight);
        p->fillRect(QRect(rect.left(), kHeaderHeight, rect.width(), 1), QColor::fromRgba(0xFF121212));
        p->restore();
    }
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The block ends this painter before the base class opens its own on the same
            // viewport, as two painters may not be active on one device. Filling the full width
            // also covers the area to the right of the last section.
            QPainter p(viewport());
            p.fillRect(QRect(0, 0, viewport()->width(), kHeaderHeight), QColor::fromRgba(0xFF222222));
            p.fillRect(QRect(0, kHeaderHeight, viewport()->width(), 1), QColor::fromRgba(0xFF121212));
        }
        QHeaderView::paintEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        TableColumnWidths& state = m_grid->m_widthState;
        // offset() turns the viewport position into a position in the whole header, so handles are
        // still hit when the table is scrolled sideways.
        const qreal x = event->position().x() + offset();
        if (const std::optional<int> column = state.resizing()) {
            // m_dragX moves only when the state accepts the step, so refused movement is not lost.
            // If a drag at 200 is refused at 190, the start stays 200, and a pointer at 205 then
            // asks for +5.
            if (state.resize(*column, x - m_dragX)) {
                m_dragX = x;
                m_grid->applyColumnWidths();
            }
            return;
        }
        const std::optional<int> handle = state.handleAt(m_grid->shownWidths(), x);
        viewport()->setCursor(handle ? Qt::SplitHCursor : Qt::ArrowCursor);
        if (state.setHovered(handle))
            viewport()->update();
    }
    // The event is not passed to QHeaderView, so its own press handling never competes with the
    // resize kept in m_widthState.
    void mousePressEvent(QMouseEvent* event) override
    {
        TableColumnWidths& state = m_grid->m_widthState;
        const qreal x = event->position().x() + offset();
        const std::optional<int> handle = state.handleAt(m_grid->shownWidths(), x);
        if (event->button() != Qt::LeftButton || !handle)
            return;
        state.setHovered(handle);
        // The drag starts from the pixel widths on screen, so the column does not jump on the
        // first move.
        state.beginResize(*handle, m_grid->shownWidths());
        m_dragX = x;
        viewport()->update();
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        TableColumnWidths& state = m_grid->m_widthState;
        if (const std::optional<int> column = state.resizing()) {
            state.finishResize(*column);
            viewport()->update();
        }
    }
    // Left empty so that a double click does not reach QHeaderView's own handling.
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void leaveEvent(QEvent* event) override
    {
        if (m_grid->m_widthState.setHovered(std::nullopt))
            viewport()->update();
        QHeaderView::leaveEvent(event);
    }

private:
    OrderGrid* m_grid;
    qreal m_dragX = 0;
};

// Keeps the row references together with the identity strings of the list they came from. data()
// is empty on purpose, as OrderGridDelegate paints from rows(); the model is there for the counts,
// the indexes and the change signals the view needs.
class OrderGridModel final : public QAbstractTableModel
{
public:
    explicit OrderGridModel(OrderGrid* grid)
        : QAbstractTableModel(grid)
        , m_grid(grid)
    {
    }
    // The table is flat: Qt asks for the children of a cell through a valid parent, and there are
    // none.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_grid->m_columns.size());
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= m_grid->m_columns.size())
            return {};
        const OrderColumn& c = m_grid->m_columns[section];
        if (role == Qt::DisplayRole)
            return lookUpText(c.titleKey);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(c.alignment);
        return {};
    }
    void resetColumns()
    {
        // The columns belong to the grid, so there is nothing to change here; the bare reset makes
        // the view read columnCount() and the titles again.
        beginResetModel();
        endResetModel();
    }
    // Same identities in the same order: only the changed row objects repaint.
    int setRows(Rows rows, std::function<QString(const Row&)> identity)
    {
        std::vector<QString> ids;
        ids.reserve(rows.size());
        for (const auto& r : rows)
            ids.push_back(identity ? identity(*r) : QString());
        // Without an identity function the ids are all empty and prove nothing, so such a list
        // takes the full reset. For ids A, B, C with a new object for B, one row is signalled and
        // 1 is returned; for B, A, C the model resets and returns 3.
        const bool sameShape = identity && ids == m_ids && rows.size() == m_rows.size();
        int repainted = 0;
        if (sameShape) {
            std::vector<int> changed;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i] != m_rows[i])
                    changed.push_back(int(i));
            // The new rows are stored before any signal goes out, so whatever reacts to
            // dataChanged reads the new values. The ids need no update here because they are
            // equal.
            m_rows = std::move(rows);
            for (int i : changed)
                emit dataChanged(index(i, 0), index(i, columnCount() - 1));
            repainted = int(changed.size());
        } else {
            beginResetModel();
            m_rows = std::move(rows);
            m_ids = std::move(ids);
            endResetModel();
            repainted = int(m_rows.size());
        }
        m_identity = std::move(identity);
        return repainted;
    }
    const Rows& rows() const { return m_rows; }
    QString identityAt(int row) const
    {
        if (row < 0 || row >= int(m_rows.size()))
            return {};
        // With no identity function the row number stands in, so the identity then follows the
        // place in the list and not the order shown there.
        return m_identity ? m_identity(*m_rows[std::size_t(row)]) : QString::number(row);
    }
    int rowOfIdentity(const QString& id) const
    {
        // The first match wins if two rows share an identity. The identity function runs again for
        // each row passed, so it should stay cheap.
        for (int i = 0; i < int(m_rows.size()); ++i)
            if (identityAt(i) == id)
                return i;
        return -1;
    }

private:
    OrderGrid* m_grid;
    Rows m_rows;
    std::vector<QString> m_ids;
    std::function<QString(const Row&)> m_identity;
};

// Paints cells without asking the model for data: the index gives the row and column numbers, and
// the grid gives the rest. It relies on both numbers being within the grid's current lists, so
// m_columns and the model have to change together.
class OrderGridDelegate final : public QStyledItemDelegate
{
public:
    explicit OrderGridDelegate(OrderGrid* grid)
        : QStyledItemDelegate(grid)
        , m_grid(grid)
    {
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const OrderColumn& column = m_grid->m_columns[index.column()];
        const Row& row = *m_grid->m_model->rows()[std::size_t(index.row())];
        p->save();
        // The view's own selection is switched off, so the highlight comes from the row number the
        // grid keeps.
        const bool selected = m_grid->m_selectedRow == index.row();
        p->fillRect(option.rect, TableColumnWidths::rowBackground(index.row(), selected));
        QFont font = option.font;
        font.setPixelSize(12);
        p->setFont(font);
        const int pad = column.kind == OrderColumn::Kind::cancel ? 6 : 12;
        const QRect inner = option.rect.adjusted(pad, 0, -pad, 0);
        if (column.kind == OrderColumn::Kind::cancel) {
            paintCancel(p, option.rect, row);
        } else if (column.kind == OrderColumn::Kind::edit && column.edit) {
            // An edit column decides row by row: no spec means this row cannot be edited, and the
            // cell falls back to its plain text if the column supplies one.
            if (auto spec = column.edit(row))
                paintEdit(p, inner, *spec);
            else if (column.cell)
                paintText(p, inner, column.cell(row), column.alignment);
        } else if (column.cell) {
            paintText(p, inner, column.cell(row), column.alignment);
        }
        p->restore();
    }

private:
    static void paintText(QPainter* p, const QRect& r, const OrderCell& cell, Qt::Alignment alignment)
    {
        const QFontMetrics fm(p->font());
        if (cell.rich) {
            // A rich text carries two parts split by a tab: "1.2\t0.8" is drawn as a green 1.2, a
            // grey slash and a red 0.8. value() gives an empty string for a missing part instead
            // of reading past the list. These pieces are neither translated nor elided.
            const QStringList parts = cell.text.split(u'\t');
            int x = r.left();
            const QColor colors[] = {QColor::fromRgba(0xFF5ECC89), kGrey, QColor::fromRgba(0xFFED201D)};
            const QStringList pieces{parts.value(0), QStringLiteral(" / "), parts.value(1)};
            for (int i = 0; i < 3; ++i) {
                p->setPen(colors[i]);
                const int w = fm.horizontalAdvance(pieces[i]);
                p->drawText(QRect(x, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignLeft, pieces[i]);
                x += w;
            }
            return;
        }
        const QString text = lookUpText(cell.text);
        if (!cell.icon.isEmpty()) {
            QSvgRenderer svg(SvgAssetCache::resourcePath(cell.icon));
            if (svg.isValid())
                svg.render(p, QRectF(r.left(), r.center().y() - 6, 13, 13));
            // The 19 px are kept free even when the icon could not be loaded, so the texts of such
            // cells stay aligned. This branch returns before the tag is looked at, so a cell with
            // an icon shows no tag.
            const QRect rest = r.adjusted(13 + 6, 0, 0, 0);
            p->setPen(cell.color);
            p->drawText(rest, int(alignment), fm.elidedText(text, Qt::ElideRight, rest.width()));
            return;
        }
        if (cell.tag.isEmpty()) {
            p->setPen(cell.color);
            p->drawText(r, int(alignment), fm.elidedText(text, Qt::ElideRight, r.width()));
            return;
        }
        p->setPen(cell.color);
        // In a 36 px row this box starts 2 px down and is 18 px high, so its last pixel is 19 and
        // the tag below starts at 22.
        const QRect top(r.left(), r.top() + 2, r.width(), r.height() / 2);
        p->drawText(top, Qt::AlignLeft | Qt::AlignBottom, fm.elidedText(text, Qt::ElideRight, r.width()));
        // The contract tag 2 px below: 11 px text on a dark fill, radius 2, scaled down to fit the cell.
        QFont small = p->font();
        small.setPixelSize(11);
        const QString tag = lookUpText(cell.tag);
        const QFontMetrics sm(small);
        // The 8 px are the side padding of the tag. A natural width of 100 in an 80 px cell gives
        // int(11 * 80 / 100) = 8 px text; the size never drops below 6, and the box is capped at
        // the cell width if that is still too wide.
        const int natural = sm.horizontalAdvance(tag) + 8;
        if (natural > r.width() && r.width() > 8)
            small.setPixelSize(std::max(6, int(11.0 * r.width() / natural)));
        p->setFont(small);
        const QFontMetrics fitted(small);
        const QRect tagRect(r.left(), top.bottom() + 1 + 2, std::min(r.width(), fitted.horizontalAdvance(tag) + 8),
                            fitted.height() + 2);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(0xFF303030));
        p->drawRoundedRect(tagRect, 2, 2);
        p->setPen(QColor::fromRgba(0xFFB2B2B2));
        p->drawText(tagRect, Qt::AlignCenter, tag);
    }
    static void paintEdit(QPainter* p, const QRect& r, const OrderEditSpec& spec)
    {
        const QFontMetrics fm(p->font());
        const QColor color = spec.color.value_or(QColor::fromRgba(0xFFB2B2B2));
        const QString text = fm.elidedText(lookUpText(spec.displayText), Qt::ElideRight, r.width());
        p->setPen(color);
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
        // The dashed underline says the value can be changed here.
        int width = std::min(fm.horizontalAdvance(text), r.width());
        // An empty value still gets a 10 px underline, so there is something to see and click.
        if (width <= 0)
            width = 10;
        QColor dash = spec.color.value_or(kGrey);
        dash.setAlphaF(0.7);
        p->setPen(QPen(dash, 1));
        const int y = r.center().y() + fm.height() / 2 + 1;
        // Dashes of 3 px every 5 px, the last one cut at the text's end: a width of 12 gives 0-3,
        // 5-8 and 10-12.
        for (int x = 0; x < width; x += 5)
            p->drawLine(r.left() + x, y, r.left() + std::min(x + 3, width), y);
    }
    void paintCancel(QPainter* p, const QRect& cell, const Row& row) const
    {
        const QRect b = cancelRectIn(cell);
        // The state is asked for at paint time and not stored in the row, so a change shows only
        // after the cell is repainted; refreshCancelState() brings that about.
        const bool busy = m_grid->isCanceling && m_grid->isCanceling(row);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QColor::fromRgba(0xFF4B4C4E));
        p->setBrush(QColor::fromRgba(0xFF303030));
        p->drawRoundedRect(QRectF(b).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        if (busy) {
            // The small grey spinner while the cancel runs.
            const QRectF ring(b.center().x() - 5, b.center().y() - 5, 10, 10);
            p->setPen(QPen(kGrey, 1.5));
            p->setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
            // makes the ring turn clockwise as m_spinAngle grows, and the 270 degree span leaves a
            // quarter open.
            p->drawArc(ring, -m_grid->m_spinAngle * 16, 270 * 16);
            return;
        }
        QFont font = p->font();
        font.setPixelSize(11);
        p->setFont(font);
        p->setPen(QColor::fromRgba(0xFFE6E6E6));
        p->drawText(b, Qt::AlignCenter, lookUpText(QStringLiteral("cancel_order")));
    }

    OrderGrid* m_grid;
};

// Shows a notice through the first handler that is set, or through the app's alert dialog when
// there is none. The arguments are taken by value because the coroutine can outlast its caller;
// `show` refers to one of those copies, which lives in the coroutine's frame through the await.
QCoro::Task<void> presentOrderNotice(QPointer<QWidget> context, OrderNoticeHandler first, OrderNoticeHandler second,
                                     bool warning, QString title, QString message)
{
    if (const OrderNoticeHandler& show = first ? first : second) {
        co_await show(std::move(title), std::move(message));
        co_return;
    }
    co_await AppAlertDialog::showNotice(context, std::move(message), warning ? AppAlertType::warning : AppAlertType::error,
                                        std::move(title));
}

OrderCell orderAccountCell(const Row& row)
{
    OrderCell cell;
    const QString account = home_tables::qtext(row, "account");
    cell.text = account.isEmpty() ? QStringLiteral("--") : account;
    const QString platform = home_tables::qtext(row, "platform");
    if (!platform.isEmpty()) {
        // A platform without an entry gives an empty logo and so no icon, and its text then starts
        // at the cell's left edge.
        const QString logo = TradePlatform::getInfoByPlatform(platform, QStringLiteral("logo")).value_or(QString());
        // A known platform whose logo is not among the icons shows the globe, as the account tree does.
        if (!logo.isEmpty())
            cell.icon = QFile::exists(SvgAssetCache::resourcePath(logo)) ? logo : QStringLiteral("assets/svg/globe.svg");
    }
    return cell;
}

// Static and given a guarded pointer, so no `this` has to survive the request; after the await it
// touches nothing but ok. A grid that is gone or has no onEdit handler counts as a failed edit.
QCoro::Task<bool> OrderGrid::submitEdit(QPointer<OrderGrid> self, QString columnKey, QString key,
                                       home_tables::RowRef keep, std::optional<double> value)
{
    if (!self || !self->onEdit)
        co_return false;
    // The row as it is now (found again by its identity), else the one the editor opened on.
    home_tables::Row current = *keep;
    // The list may have been refreshed or reordered since the editor opened. If the order moved
    // from row 3 to row 1, its current data is taken from row 1; if it left the list, the kept row
    // is sent.
    const int at = self->m_model->rowOfIdentity(key);
    if (at >= 0)
        current = *self->m_model->rows()[std::size_t(at)];
    // The handler is copied because the grid, and onEdit with it, may be destroyed while the
    // request runs, and a lambda that is a coroutine reads its captures from the handler object.
    auto edit = self->onEdit;
    const bool ok = co_await edit(std::move(current), std::move(columnKey), value);
    co_return ok;
}

OrderGrid::OrderGrid(QWidget* parent)
    : QWidget(parent)
    , m_model(new OrderGridModel(this))
    , m_view(new QTableView(this))
    , m_empty(new QLabel(this))
    , m_spinner(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setHorizontalHeader(new OrderGridHeader(this));
    m_view->setModel(m_model);
    // A view does not take ownership of its delegate; the grid, passed as parent, deletes it.
    m_view->setItemDelegate(new OrderGridDelegate(this));
    // Selection and editing by the view are both off, since eventFilter() does the two jobs itself
    // with m_selectedRow and openEditor().
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setShowGrid(false);
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    m_view->setSortingEnabled(false);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    // The extra pixel is the divider that OrderGridHeader paints under the band.
    m_view->horizontalHeader()->setFixedHeight(kHeaderHeight + 1);
    // Fixed sections keep QHeaderView from changing widths by itself; they come from m_widthState
    // alone.
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->horizontalHeader()->setSectionsClickable(false);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setStretchLastSection(false);
    m_view->setStyleSheet(QStringLiteral(
        "QTableView { background: transparent; border: none; color: #B2B2B2; }"
        "QHeaderView { background: transparent; border: none; }"
        MORVI_THIN_SIDEWAYS_BAR_STYLE));
    // Mouse, tooltip and resize events of a scroll area arrive at its viewport, so the filter has
    // to sit there and not on the view.
    m_view->viewport()->installEventFilter(this);
    new OverlayScrollBars(m_view);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #808080; font-size: 12px; background: transparent;"));
    setEmptyText(QStringLiteral("no_data"));
    m_spinner->setInterval(80);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        // 30 degrees every 80 ms makes a full turn in 12 ticks, just under a second.
        m_spinAngle = (m_spinAngle + 30) % 360;
        refreshCancelState();
    });
    // The editor is placed by hand in viewport coordinates, so scrolling either way has to work
    // out its place again from the cell.
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEditor(); });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEditor(); });
}

OrderGrid::~OrderGrid()
{
    qApp->removeEventFilter(this);
}

void OrderGrid::setColumns(QList<OrderColumn> columns)
{
    // Closed first, because the open editor is tied to a column key that the new list may not
    // contain.
    closeEditor();
    m_columns = std::move(columns);
    std::vector<TableColumnWidths::Column> widths;
    for (const OrderColumn& c : m_columns)
        widths.push_back({c.key, qreal(c.width), qreal(c.minWidth)});
    m_widthState.setColumns(std::move(widths));
    // The reset has to come before applyColumnWidths(), which sets widths on sections the header
    // must already have.
    m_model->resetColumns();
    // The header's default minimum would widen narrow columns behind the back of m_widthState, and
    // the total would no longer match. The real lower limit is the minWidth handed over above.
    m_view->horizontalHeader()->setMinimumSectionSize(1);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    applyColumnWidths();
}

void OrderGrid::applyColumnWidths()
{
    const std::vector<qreal> widths = m_widthState.resolve(m_view->viewport()->width());
    // Whole pixels that add up to the resolved total, so a stretched table fills the view exactly.
    qreal edge = 0;
    int placed = 0;
    for (int i = 0; i < int(widths.size()); ++i) {
        // The running edge is rounded, not each width, so rounding errors do not add up. Three
        // columns of 33.33 end at 33, 67 and 100 and become 33, 34 and 33 px wide, where rounding
        // them singly would give 99.
        edge += widths[std::size_t(i)];
        const int right = int(std::lround(edge));
        m_view->setColumnWidth(i, right - placed);
        placed = right;
    }
    m_view->horizontalHeader()->viewport()->update();
}

std::vector<qreal> OrderGrid::shownWidths() const
{
    // Reads the rounded widths back from the view, so a handle is hit where the user sees it and
    // not at the unrounded position.
    std::vector<qreal> out;
    for (int i = 0; i < m_columns.size(); ++i)
        out.push_back(m_view->columnWidth(i));
    return out;
}

std::optional<int> OrderGrid::selectedRow() const
{
    return m_selectedRow;
}

QRect OrderGrid::resizeHandleRect(int column) const
{
    if (column < 0 || column + 1 >= m_columns.size())
        return {};
    QHeaderView* header = m_view->horizontalHeader();
    // The section position already includes the scroll offset. The handle lies inside the column
    // and ends at its right edge.
    const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
    const QPoint topLeft = header->viewport()->mapTo(this, QPoint(right - TableColumnWidths::kHandleWidth, 0));
    return QRect(topLeft, QSize(TableColumnWidths::kHandleWidth, kHeaderHeight));
}

void OrderGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The empty text stays centred under the header at every size (placed only with the rows, it
    // kept the size the grid had before its first layout and sat under the header).
    m_empty->setGeometry(rect().adjusted(0, kHeaderHeight + 1, 0, 0));
}

void OrderGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Titles are looked up while painting, so the header repaint at the end of applyColumnWidths()
    // is enough to show them in the new language.
    if (event->type() == QEvent::LanguageChange)
        applyColumnWidths();
}

void OrderGrid::setRows(Rows rows, std::function<QString(const Row&)> identity)
{
    m_repaintedRows = m_model->setRows(std::move(rows), std::move(identity));
    // The selection is a place in the list: it goes when the list no longer reaches it.
    if (m_selectedRow && *m_selectedRow >= int(m_model->rows().size()))
        m_selectedRow.reset();
    applyColumnWidths();
    m_empty->setVisible(m_model->rows().empty());
    m_empty->setGeometry(rect().adjusted(0, kHeaderHeight + 1, 0, 0));
    // The label and the view are siblings on the same area, so the label has to be raised to show
    // above the table.
    m_empty->raise();
    if (m_editor) {
        // An editor whose order has left the list is closed, unless its request is still running;
        // then it stays where it was, as placeEditor() does not move it without a row.
        if (m_model->rowOfIdentity(m_editorKey) < 0 && !m_editor->isSubmitting())
            closeEditor();
        else
            placeEditor();
    }
    // The new list may bring in rows that are cancelling, or drop the last one, so the timer is
    // decided anew.
    updateSpinner();
}

const Rows& OrderGrid::rows() const
{
    return m_model->rows();
}

void OrderGrid::setEmptyText(const QString& key)
{
    m_empty->setText(lookUpText(key));
}

bool OrderGrid::emptyShown() const
{
    return m_model->rows().empty();
}

int OrderGrid::columnOf(const QString& key) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].key == key)
            return i;
    return -1;
}

QRect OrderGrid::cellRect(int row, const QString& columnKey) const
{
    const int column = columnOf(columnKey);
    if (column < 0 || row < 0 || row >= int(m_model->rows().size()))
        return {};
    // visualRect() answers in viewport coordinates; callers get the rectangle in the grid's own,
    // below the header.
    const QRect r = m_view->visualRect(m_model->index(row, column));
    return QRect(m_view->viewport()->mapTo(this, r.topLeft()), r.size());
}

QRect OrderGrid::cancelButtonRect(int row) const
{
    for (const OrderColumn& c : m_columns)
        if (c.kind == OrderColumn::Kind::cancel)
            return cancelRectIn(cellRect(row, c.key));
    return {};
}

OrderCell OrderGrid::cellOf(int row, const QString& columnKey) const
{
    const int column = columnOf(columnKey);
    if (column < 0 || row < 0 || row >= int(m_model->rows().size()))
        return {};
    const OrderColumn& c = m_columns[column];
    const Row& r = *m_model->rows()[std::size_t(row)];
    // Follows the delegate's order of choice: the edit spec if the row has one, then the plain
    // cell, then an empty cell.
    if (c.kind == OrderColumn::Kind::edit && c.edit)
        if (auto spec = c.edit(r))
            return {spec->displayText, spec->color.value_or(QColor::fromRgba(0xFFB2B2B2)), {}, false};
    return c.cell ? c.cell(r) : OrderCell{};
}

void OrderGrid::refreshCancelState()
{
    // Repaints the whole cancel column, as the model does not know which rows are busy. The check
    // for rows matters because an empty list would make the last index row -1. The spinner timer
    // calls this on each tick, and updateSpinner() then stops the timer once no row is cancelling.
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].kind == OrderColumn::Kind::cancel && !m_model->rows().empty())
            emit m_model->dataChanged(m_model->index(0, c), m_model->index(int(m_model->rows().size()) - 1, c));
    updateSpinner();
}

void OrderGrid::updateSpinner()
{
    bool busy = false;
    if (isCanceling)
        for (const auto& r : m_model->rows())
            if (isCanceling(*r)) {
                busy = true;
                break;
            }
    // A running timer is left alone: start() would begin its interval again, and frequent
    // refreshes could then keep holding back the next tick.
    if (busy && !m_spinner->isActive())
        m_spinner->start();
    else if (!busy)
        m_spinner->stop();
}

// Returning true ends the event here; returning false lets the table view handle it as usual.
bool OrderGrid::eventFilter(QObject* watched, QEvent* event)
{
    // A press outside an open editor reaches the editor (it cancels, or names a text that is no price) and
    // goes on to what it was on.
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        applyColumnWidths();
    // A resize has already updated the widths above and still falls through to false, so the view
    // can lay itself out too.
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::ToolTip) {
            // The cancel button names what a press does, or that the cancel runs.
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = m_view->indexAt(help->pos());
            // The validity check comes first because an invalid index has column -1. Tooltips
            // belong to the button's rectangle, not to the whole cell.
            if (index.isValid() && m_columns[index.column()].kind == OrderColumn::Kind::cancel
                && cancelRectIn(m_view->visualRect(index)).contains(help->pos())) {
                const Row& row = *m_model->rows()[std::size_t(index.row())];
                const bool busy = isCanceling && isCanceling(row);
                QToolTip::showText(help->globalPos(),
                                   lookUpText(busy ? QStringLiteral("canceling_label") : QStringLiteral("cancel_order")),
                                   m_view->viewport());
            } else {
                QToolTip::hideText();
            }
            // Consumed with or without a text, so the view does not go on to look for a tooltip of
            // its own.
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            // An editable value shows the click cursor.
            const QModelIndex index = m_view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            bool editable = false;
            if (index.isValid()) {
                const OrderColumn& column = m_columns[index.column()];
                // This asks the column's edit function on every mouse move over such a cell, so
                // that function should be cheap and free of side effects.
                editable = column.kind == OrderColumn::Kind::edit && column.edit
                    && column.edit(*m_model->rows()[std::size_t(index.row())]).has_value();
            }
            if (editable)
                m_view->viewport()->setCursor(Qt::PointingHandCursor);
            else
                m_view->viewport()->unsetCursor();
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
            // A press below the last row or beside the columns keeps the current selection.
            if (!index.isValid())
                return false;
            // Any press on a row selects it.
            if (m_selectedRow != index.row()) {
                m_selectedRow = index.row();
                m_view->viewport()->update();
            }
            const Row& row = *m_model->rows()[std::size_t(index.row())];
            const OrderColumn& column = m_columns[index.column()];
            if (mouse->button() == Qt::RightButton) {
                if (onContextMenu)
                    onContextMenu(row, mouse->globalPosition().toPoint());
                // Consumed even without a handler, so a right press never starts an edit or a
                // cancel.
                return true;
            }
            if (mouse->button() != Qt::LeftButton)
                return false;
            if (column.kind == OrderColumn::Kind::cancel) {
                const QRect button = cancelRectIn(m_view->visualRect(index));
                // A row that is cancelling takes no second press.
                if (button.contains(mouse->position().toPoint()) && onCancel && !(isCanceling && isCanceling(row))) {
                    // The callback may lead to setRows(), which can drop the entry that `row`
                    // refers to, so the reference is copied and the order passed from that copy.
                    const home_tables::RowRef keep = m_model->rows()[std::size_t(index.row())];
                    onCancel(*keep);
                }
                // A press beside the button is consumed as well; it selects the row and does
                // nothing more.
                return true;
            }
            // A row without an edit spec falls through and is just selected.
            if (column.kind == OrderColumn::Kind::edit && column.edit && column.edit(row)) {
                openEditor(index.row(), index.column());
                return true;
            }
        }
        return false;
    }
    return false;
}

void OrderGrid::openEditor(int row, int column)
{
    const OrderColumn& c = m_columns[column];
    const Row& r = *m_model->rows()[std::size_t(row)];
    const std::optional<OrderEditSpec> spec = c.edit(r);
    if (!spec)
        return;
    if (m_editor) {
        // An editor that is still sending is not replaced, so a second press cannot discard the
        // place where its result will show.
        if (m_editor->isSubmitting())
            return;
        closeEditor();
    }
    // The closures below hold copies of the row reference, the column key and the identity,
    // because setRows() or setColumns() may replace what `r` and `c` refer to while the editor is
    // open.
    const home_tables::RowRef keep = m_model->rows()[std::size_t(row)];
    const QString columnKey = c.key;
    InlineTpSlCell::Options options;
    options.displayText = spec->displayText;
    options.labelKey = spec->labelKey;
    options.initialValue = spec->initialValue;
    options.color = spec->color;
    options.identity = spec->controlKey;
    QPointer<OrderGrid> self(this);
    // The coroutines take copies: the editor (and these closures) may go while the request runs.
    const QString key = m_model->identityAt(row);
    options.onConfirm = [self, columnKey, key, keep](double value) {
        return submitEdit(self, columnKey, key, keep, value);
    };
    // onClear is set only where the spec allows clearing. Clearing goes through the same
    // submitEdit(), with nullopt in place of a number.
    if (spec->canClear)
        options.onClear = [self, columnKey, key, keep] { return submitEdit(self, columnKey, key, keep, std::nullopt); };
    options.onError = [self](const QString& message) {
        if (self && self->onEditError)
            self->onEditError(message);
    };
    m_editor = new InlineTpSlCell(std::move(options), m_view->viewport());
    m_editorKey = key;
    m_editorColumn = columnKey;
    // When editing ends inside the cell, by success or by cancel, the grid takes the editor away.
    // Connected before startEditing() so that no change is missed.
    connect(m_editor, &InlineTpSlCell::editingChanged, this, [this](bool editing) {
        if (!editing)
            closeEditor();
    });
    // The editor lies over the painted cell, so it needs an opaque fill to hide the old value
    // beneath.
    m_editor->setAutoFillBackground(true);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFF131417));
    m_editor->setPalette(palette);
    // Placed before it is shown, so it does not flash up at the viewport's corner first.
    placeEditor();
    m_editor->show();
    m_editor->startEditing();
}

InlineTpSlCell* OrderGrid::editor() const
{
    return m_editor;
}

void OrderGrid::closeEditor()
{
    qApp->removeEventFilter(this);
    if (m_editor) {
        // Disconnected first, so an editingChanged(false) caused by cancelEditing() does not lead
        // back into this method.
        m_editor->disconnect(this);
        // A tap-outside the editor still has queued finds it closed.
        m_editor->cancelEditing();
        m_editor->hide();
        // This can run inside a signal of the editor itself, where a direct delete would return
        // into a destroyed object. Hiding it first makes it vanish at once.
        m_editor->deleteLater();
    }
    // Cleared in any case, so the method can be called when no editor is open, as setColumns()
    // does.
    m_editor = nullptr;
    m_editorKey.clear();
    m_editorColumn.clear();
}

void OrderGrid::placeEditor()
{
    if (!m_editor)
        return;
    const int row = m_model->rowOfIdentity(m_editorKey);
    const int column = columnOf(m_editorColumn);
    // Without its row or column the editor keeps its last place; whether it should close is
    // decided in setRows().
    if (row < 0 || column < 0)
        return;
    QRect r = m_view->visualRect(m_model->index(row, column));
    // At least 150 px, so a 90 px column still leaves room for the field and its buttons; the
    // editor then covers part of the next cell. The 4 px inset makes it 28 px high in a 36 px row.
    r.setWidth(std::max(r.width(), 150));
    m_editor->setGeometry(r.adjusted(0, 4, 0, -4));
}

} // namespace morvi
