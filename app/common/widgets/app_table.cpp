/*
 * Paints a table of JSON rows directly, without a widget per cell, and handles its sorting,
 * paging, selection, column resizing and scrolling. Rows stay untouched in the shared vector:
 * sortRows() builds a list of indices in m_sorted, slicePage() copies the current page of it to
 * m_visible, and painting and clicks go through m_visible. Painters and mouse handlers use the
 * same rectangle functions, so a change there moves both the picture and its click area. The
 * scroll bars hold the offsets even while hidden. A change of data, order or page must run its
 * resolve step before layoutChildren(), which reads m_visible.
 */
#include "common/widgets/app_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/private/tinted_svg.h"

namespace morvi {

using house::argb;

namespace {

// Gives the text for display, for mixed comparisons and for row identities. Null becomes an empty
// string, while arrays and objects fall through to their serialised JSON.
QString cellText(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return fromJsonString(v.get_string());
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    // Unsigned values take their own branch because a number such as 18446744073709551615 does not
    // fit in a signed 64-bit integer.
    if ((v.is_int64() || v.is_uint64()))
        return v.is_uint64() ? QString::number(v.get_uint64()) : QString::number(v.get_int64());
    if (v.is_double())
        return QString::fromStdString(formatJsNumber(v.to_number<double>()));
    return QString::fromStdString(writeJson(v));
}

// Treats a row that is not an object, a missing key and an explicit null alike. The result refers
// into row or to the static null, so it must not be kept longer than the row.
const Json& valueOf(const Json& row, const QString& key)
{
    // Static because a reference to it is returned; a local value would be gone by then.
    static const Json null;
    if (!row.is_object())
        return null;
    const Json* v = JsonRead::find(row, key.toStdString());
    return v ? *v : null;
}

void drawChevron(QPainter& p, const QPointF& c, bool up, const QColor& color)
{
    QPainterPath path;
    const qreal d = up ? -1 : 1;
    path.moveTo(c.x() - 3, c.y() - 1.5 * d);
    path.lineTo(c.x(), c.y() + 1.5 * d);
    path.lineTo(c.x() + 3, c.y() - 1.5 * d);
    p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The shaft runs 4 px either side of c and the head's two strokes meet at its end. With up set and
// c.y = 10, the tip is at 6 and the barbs start at 9.
void drawArrow(QPainter& p, const QPointF& c, bool up, const QColor& color)
{
    const qreal d = up ? -1 : 1;
    p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(c.x(), c.y() - 4 * d), QPointF(c.x(), c.y() + 4 * d));
    QPainterPath head;
    head.moveTo(c.x() - 3, c.y() + 1 * d);
    head.lineTo(c.x(), c.y() + 4 * d);
    head.lineTo(c.x() + 3, c.y() + 1 * d);
    p.setBrush(Qt::NoBrush);
    p.drawPath(head);
}

} // namespace

AppTable::AppTable(AppTableConfig config, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_hbar(new QScrollBar(Qt::Horizontal, this))
    , m_vbar(new QScrollBar(Qt::Vertical, this))
    , m_bodyHost(new QWidget(this))
{
    // Without tracking, Qt sends move events only while a button is held, and the hover cursor and
    // handle highlight would not work.
    setMouseTracking(true);
    // Lets presses and moves over the body reach the table, whose own handlers do all hit testing.
    m_bodyHost->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QString barStyle = QStringLiteral(
        "QScrollBar { background: transparent; border: none; }"
        "QScrollBar:vertical { width: 6px; } QScrollBar:horizontal { height: 6px; }"
        "QScrollBar::handle { background: rgba(255,255,255,60); border-radius: 3px; min-width: 20px; min-height: 20px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    m_hbar->setStyleSheet(barStyle);
    m_vbar->setStyleSheet(barStyle);
    // The thumbs show only while the body scrolls.
    m_hbar->hide();
    m_vbar->hide();
    connect(m_hbar, &QScrollBar::valueChanged, this, [this] {
        // The header moves with the horizontal offset, so its markers must follow; vertical
        // scrolling leaves the header in place and needs no such call.
        placeHeaderMarkers();
        showWhileScrolling(m_hbar);
        update();
    });
    connect(m_vbar, &QScrollBar::valueChanged, this, [this] {
        showWhileScrolling(m_vbar);
        update();
    });
    // Passes a copy of the stored config through the normal path, so that the row vector,
    // placeholder, loading bar and row indices are set up in one place. The columns compare equal
    // to themselves here.
    setConfig(m_config);
}

AppTable::~AppTable() = default;

// Nulls count as greater than anything else, so they come last in ascending order and first in
// descending order, where sortRows() reverses the test. Strings and numbers compare within their
// kind; other pairs compare as cellText(), so the number 9 ranks after the string "10".
int AppTable::defaultCompare(const Json& a, const Json& b)
{
    if (a.is_null() && b.is_null())
        return 0;
    if (a.is_null())
        return 1;
    if (b.is_null())
        return -1;
    if (a.is_string() && b.is_string()) {
        // Byte order of UTF-8 is code point order.
        const int c = a.get_string().compare(b.get_string());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.is_number() && b.is_number()) {
        const double x = a.to_number<double>();
        const double y = b.to_number<double>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const QString x = cellText(a);
    const QString y = cellText(b);
    const int c = QString::compare(x, y, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Starts each column at the larger of its width and minimum, then stretches all by one factor if
// room is left. Widths 100 and 300 in 800 px give a factor of 2, so 200 and 600. In 300 px they
// stay at 400 in total and the table scrolls sideways instead of shrinking them.
std::vector<qreal> AppTable::resolveColumnWidths(const QList<AppTableColumn>& columns, qreal available,
                                                 const std::optional<std::vector<qreal>>& overrides)
{
    // Overrides are taken as they are, without stretching, and only when there is one for each
    // column.
    if (overrides && overrides->size() == static_cast<std::size_t>(columns.size()))
        return *overrides;
    std::vector<qreal> widths;
    qreal total = 0;
    for (const AppTableColumn& c : columns) {
        widths.push_back(std::max(c.minWidth, c.width));
        total += widths.back();
    }
    // The test for total > 0 also keeps the division below from dividing by zero when there are no
    // columns or all widths are zero.
    if (total > 0 && available > total) {
        for (qreal& w : widths)
            w *= available / total;
    }
    return widths;
}

// Before the widget has a width, the screen's width stands in, so that column widths can still be
// computed; without a screen the result is 0.
qreal AppTable::availableWidth() const
{
    if (width() > 0)
        return width();
    return screen() ? screen()->size().width() : 0;
}

std::vector<qreal> AppTable::columnWidths() const
{
    return resolveColumnWidths(m_config.columns, availableWidth(), m_overrides);
}

qreal AppTable::contentWidth() const
{
    const auto widths = columnWidths();
    // The start value must be 0.0: with a plain 0, std::accumulate would sum in int and drop the
    // fractions of stretched widths.
    return std::max(availableWidth(), std::accumulate(widths.begin(), widths.end(), 0.0));
}

// Builds the key by which a selection is found again after sorting or new data. The config's own
// function wins, then a non-null "id", then the whole row as JSON. The numeric id 7 and the string
// id "7" both give "id:7", and rows without an id that serialise alike share one identity.
QString AppTable::identityOf(const Json& row) const
{
    if (m_config.rowIdentity)
        return m_config.rowIdentity(row);
    if (row.is_object()) {
        const Json* id = JsonRead::find(row, "id");
        if (id && !id->is_null())
            return QStringLiteral("id:") + cellText(*id);
    }
    return QString::fromStdString(writeJson(row));
}

// Replaces the config but keeps what the user did as far as it still applies: page, sort,
// selection and dragged widths. The comparisons with the old config must come before the move into
// m_config.
void AppTable::setConfig(AppTableConfig config)
{
    // Compares only keys and their order. A config with new titles or default widths but the same
    // keys therefore keeps the dragged widths.
    const bool sameColumns = [&] {
        if (config.columns.size() != m_config.columns.size())
            return false;
        for (int i = 0; i < config.columns.size(); ++i) {
            if (config.columns[i].key != m_config.columns[i].key)
                return false;
        }
        return true;
    }();
    const bool first = !m_config.rows || m_sorted.empty();
    Q_UNUSED(first);
    if (!sameColumns) {
        m_overrides.reset();
        m_hoveredResize.reset();
        m_resizing.reset();
    } else if (m_overrides) {
        // Dragged widths survive, but a raised minimum still applies: an override of 80 with a new
        // minimum of 100 becomes 100.
        for (int i = 0; i < config.columns.size() && i < static_cast<int>(m_overrides->size()); ++i)
            (*m_overrides)[i] = std::max((*m_overrides)[i], config.columns[i].minWidth);
    }
    if (m_sortKey) {
        // The sort is kept only while its column exists and is still sortable; otherwise the rows
        // return to source order.
        const bool keep = std::any_of(config.columns.begin(), config.columns.end(), [&](const AppTableColumn& c) {
            return c.key == *m_sortKey && c.sortable;
        });
        if (!keep) {
            m_sortKey.reset();
            m_sortAscending = true;
        }
    }
    // Looks only at whether a builder is present. Swapping one builder for another keeps the
    // placeholder widget that already exists.
    const bool placeholderChanged = static_cast<bool>(config.emptyPlaceholder) != static_cast<bool>(m_config.emptyPlaceholder)
        || !m_placeholder;
    m_config = std::move(config);
    // From here on m_config.rows is never null, which sortRows(), recomputeSelectedIndex(),
    // footerCountText() and the painters rely on when they dereference it.
    if (!m_config.rows)
        m_config.rows = std::make_shared<std::vector<Json>>();
    // Must follow the move, as pageCount() reads the new rows. On page 5, a new set of 12 rows at
    // 10 per page leaves 2 pages, so the page becomes 2.
    m_currentPage = std::clamp(m_currentPage, 1, pageCount());
    if (placeholderChanged) {
        delete m_placeholder;
        m_placeholder = m_config.emptyPlaceholder ? m_config.emptyPlaceholder() : nullptr;
        if (m_placeholder) {
            // setParent() hides the widget; layoutChildren() below decides whether to show it.
            m_placeholder->setParent(this);
            m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    if (m_config.showHeaderLoadingBar && !m_loadingBar) {
        m_loadingBar = new LoadingBar(true, 200, 2, 2000, this);
    } else if (!m_config.showHeaderLoadingBar && m_loadingBar) {
        delete m_loadingBar;
        m_loadingBar = nullptr;
    }
    // Rows first: layoutChildren() shows the placeholder according to whether m_visible is empty.
    resolveRows();
    layoutChildren();
    update();
}

void AppTable::resolveRows()
{
    sortRows();
    slicePage();
}

// Sorts indices instead of rows, so the shared vector keeps its order and is never copied. Without
// a sort key the indices stay 0, 1, 2 and so on, which is source order. They are valid only for
// the rows as they are now; a changed vector needs another pass through here.
void AppTable::sortRows()
{
    const std::vector<Json>& rows = *m_config.rows;
    m_sorted.resize(rows.size());
    std::iota(m_sorted.begin(), m_sorted.end(), 0);
    if (m_sortKey) {
        const auto col = std::find_if(m_config.columns.begin(), m_config.columns.end(), [&](const AppTableColumn& c) {
            return c.key == *m_sortKey && c.sortable;
        });
        if (col != m_config.columns.end()) {
            // Converted once here, as the comparison below looks the key up twice per call.
            const std::string key = col->key.toStdString();
            static const Json null;
            auto value = [&](int i) -> const Json& {
                const Json& r = rows[static_cast<std::size_t>(i)];
                if (!r.is_object())
                    return null;
                const Json* v = JsonRead::find(r, key);
                return v ? *v : null;
            };
            const auto cmp = col->compare ? col->compare : defaultCompare;
            const bool asc = m_sortAscending;
            // Both directions use a strict test, so equal values give false either way, as
            // std::sort requires; negating the ascending test instead would break that. Ties may
            // end up in any order.
            std::sort(m_sorted.begin(), m_sorted.end(), [&](int a, int b) {
                const int c = cmp(value(a), value(b));
                return asc ? c < 0 : c > 0;
            });
        }
    }
}

// Cuts the current page out of m_sorted without sorting again, which is why page changes call only
// this. With 25 rows at 10 per page, page 3 starts at 20 and ends at min(25, 30) = 25, so it holds
// 5 rows.
void AppTable::slicePage()
{
    m_visible.clear();
    if (!m_config.paginated) {
        m_visible = m_sorted;
    } else {
        const int page = std::clamp(m_currentPage, 1, pageCount());
        const std::size_t start = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(effectivePageSize());
        // False for an empty table, where start is 0 and the size is 0; m_visible then stays
        // empty.
        if (start < m_sorted.size()) {
            const std::size_t end = std::min(m_sorted.size(), start + static_cast<std::size_t>(effectivePageSize()));
            m_visible.assign(m_sorted.begin() + static_cast<std::ptrdiff_t>(start),
                             m_sorted.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    // Both calls read m_visible, so they must come after it has been filled.
    recomputeSelectedIndex();
    updateScrollBars();
}

// Finds the selection by identity, not by position, so it follows its row when sorting moves it
// within the page. If several visible rows share the identity, the first one is taken.
void AppTable::recomputeSelectedIndex()
{
    m_selectedIndex.reset();
    if (!m_selectedId)
        return;
    const std::vector<Json>& rows = *m_config.rows;
    for (std::size_t i = 0; i < m_visible.size(); ++i) {
        if (identityOf(rows[static_cast<std::size_t>(m_visible[i])]) == *m_selectedId) {
            m_selectedIndex = static_cast<int>(i);
            return;
        }
    }
    // The selected row is no longer on this page: the selection goes.
    m_selectedId.reset();
}

// The position within the current page, not an index into the config's rows.
std::optional<int> AppTable::selectedRowIndex() const
{
    return m_selectedIndex;
}

// Rounds up by adding the page size less one before dividing: at 10 per page, 21 rows give 30 / 10
// = 3 pages and 20 rows give 29 / 10 = 2. No rows give 0, raised to 1 so that page 1 always
// exists. The page size is the divisor and must be positive.
int AppTable::pageCount() const
{
    if (!m_config.paginated)
        return 1;
    const auto n = static_cast<int>(m_config.rows ? m_config.rows->size() : 0);
    return std::max(1, (n + effectivePageSize() - 1) / effectivePageSize());
}

QString AppTable::footerCountText() const
{
    // Counts all rows of the config, not just those on the current page.
    return lookUpTextWithParams(QStringLiteral("table_data_count"),
                                {{QStringLiteral("count"), QString::number(m_config.rows->size())}});
}

QString AppTable::pageBadgeText() const
{
    return QStringLiteral("%1 / %2").arg(m_currentPage).arg(pageCount());
}

bool AppTable::placeholderShown() const
{
    // isVisible() is also false while the table itself or one of its parents is hidden.
    return m_placeholder && m_placeholder->isVisible();
}

// The first tap on a column sorts ascending and further taps flip the direction; no tap returns to
// source order. The page number stays, so the selection is lost if its row moves to another page.
void AppTable::toggleSort(int column)
{
    if (column < 0 || column >= m_config.columns.size() || !m_config.columns[column].sortable)
        return;
    const QString key = m_config.columns[column].key;
    if (m_sortKey == key) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortKey = key;
        m_sortAscending = true;
    }
    resolveRows();
    update();
}

// Clears the selected identity before slicing, so that a row with the same identity on the new
// page is not picked up. The vertical offset is not reset; it is only clamped to the new page's
// range when the scroll bar range is set.
void AppTable::goToNextPage()
{
    if (m_currentPage >= pageCount())
        return;
    ++m_currentPage;
    m_selectedId.reset();
    slicePage();
    layoutChildren();
    update();
}

void AppTable::goToPreviousPage()
{
    if (m_currentPage <= 1)
        return;
    --m_currentPage;
    m_selectedId.reset();
    slicePage();
    layoutChildren();
    update();
}

// Takes a position on the page and keeps both that position, for painting, and the row's identity,
// for finding it again. Selecting the same row again does nothing, so a tap never clears the
// selection.
void AppTable::selectPageRow(int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= static_cast<int>(m_visible.size()))
        return;
    if (m_selectedIndex == pageIndex)
        return;
    m_selectedIndex = pageIndex;
    m_selectedId = identityOf((*m_config.rows)[static_cast<std::size_t>(m_visible[static_cast<std::size_t>(pageIndex)])]);
    update();
}

// The first drag freezes the widths of all columns as overrides, starting from what is on screen.
// From then on the columns no longer stretch with the table, until setConfig() brings other column
// keys.
void AppTable::beginResize(int column)
{
    m_resizing = column;
    if (!m_overrides)
        m_overrides = columnWidths();
}

// Changes one column only; the ones after it shift and the content width changes, so the scroll
// ranges are updated too. At width 90 and minimum 60, a delta of -50 gives max(60, 40) = 60.
void AppTable::resizeColumn(int column, qreal delta)
{
    if (delta == 0 || !m_overrides || column < 0 || column >= static_cast<int>(m_overrides->size()))
        return;
    (*m_overrides)[static_cast<std::size_t>(column)] =
        std::max(m_config.columns[column].minWidth, (*m_overrides)[static_cast<std::size_t>(column)] + delta);
    updateScrollBars();
    update();
}

void AppTable::finishResize(int column)
{
    // Ends the drag only if it belongs to this column; a call for another column changes nothing.
    if (m_resizing == column) {
        m_resizing.reset();
        m_hoveredResize.reset();
        update();
    }
}

void AppTable::setHorizontalOffset(int offset)
{
    // The scroll bar clamps the value to its range, and a real change runs the valueChanged
    // handler, which moves the markers and repaints.
    m_hbar->setValue(offset);
}

int AppTable::horizontalOffset() const
{
    return m_hbar->value();
}

void AppTable::setVerticalOffset(int offset)
{
    m_vbar->setValue(offset);
}

QRect AppTable::headerRect() const
{
    return QRect(0, 0, width(), qRound(m_config.headerHeight));
}

QRect AppTable::bodyRect() const
{
    // The extra pixel is the divider line that paintEvent() draws directly under the header.
    const int top = qRound(m_config.headerHeight) + 1;
    const int bottom = hasFooter() ? height() - kFooterHeight : height();
    // A table shorter than its header and footer gets an empty body instead of a negative height.
    return QRect(0, top, width(), std::max(0, bottom - top));
}

QRect AppTable::footerRect() const
{
    return hasFooter() ? QRect(0, height() - kFooterHeight, width(), kFooterHeight) : QRect();
}

// Column must be a valid index, as there is no check here. Positions are summed unrounded and
// rounded at the end, as in paintBody(), which keeps titles above their cells.
QRect AppTable::headerCellRect(int column) const
{
    const auto widths = columnWidths();
    qreal x = -m_hbar->value();
    for (int i = 0; i < column; ++i)
        x += widths[static_cast<std::size_t>(i)];
    return QRect(qRound(x), 0, qRound(widths[static_cast<std::size_t>(column)]), qRound(m_config.headerHeight));
}

// The last 8 px inside the column's right edge. The last column has none and gets an empty
// rectangle, which contains no point.
QRect AppTable::resizeHandleRect(int column) const
{
    if (column < 0 || column >= m_config.columns.size() - 1)
        return {};
    const QRect cell = headerCellRect(column);
    // QRect::right() is left + width - 1, hence the + 1. A cell at 100 with width 120 has right()
    // 219, so the handle starts at 212 and ends at 219.
    return QRect(cell.right() + 1 - 8, 0, 8, cell.height());
}

QRect AppTable::rowRect(int pageIndex) const
{
    const QRect body = bodyRect();
    // With the body at 33, rows of 28 px and a vertical offset of 50, row 3 starts at 33 + 84 - 50
    // = 67.
    return QRect(body.left() - m_hbar->value(), body.top() + qRound(pageIndex * m_config.rowHeight) - m_vbar->value(),
                 qRound(contentWidth()), qRound(m_config.rowHeight));
}

// Works leftwards from the footer's edge: 12 px margin, next button 36, gap 8, badge, gap 8, this
// button 36. In a 600 px footer with a 60 px badge it starts at 587 - 148 + 1 = 440. The button
// shifts when the badge text changes width.
QRect AppTable::previousButtonRect() const
{
    const QRect f = footerRect();
    if (!m_config.paginated || f.isNull())
        return {};
    // Font and the 24 px of padding must match those in paintFooter(), or the badge no longer fits
    // the gap between the buttons.
    const QFontMetrics fm(house::font(11, 600));
    const int badge = fm.horizontalAdvance(pageBadgeText()) + 24;
    const int right = f.right() - 12;
    return QRect(right - 36 - 8 - badge - 8 - 36 + 1, f.center().y() - 11, 36, 22);
}

QRect AppTable::nextButtonRect() const
{
    const QRect f = footerRect();
    if (!m_config.paginated || f.isNull())
        return {};
    return QRect(f.right() - 12 - 36 + 1, f.center().y() - 11, 36, 22);
}

void AppTable::layoutChildren()
{
    const QRect body = bodyRect();
    m_bodyHost->setGeometry(body);
    if (m_placeholder) {
        const bool empty = m_visible.empty();
        m_placeholder->setVisible(empty);
        if (empty) {
            // The placeholder takes its preferred size, but never more than the body, and is
            // centred there.
            const QSize s = m_placeholder->sizeHint().boundedTo(body.size());
            m_placeholder->setGeometry(QRect(QPoint(body.center().x() - s.width() / 2, body.center().y() - s.height() / 2), s));
            m_placeholder->raise();
        }
    }
    if (m_loadingBar) {
        m_loadingBar->setGeometry(body.left(), body.top(), body.width(), 2);
        m_loadingBar->raise();
    }
    // Runs last so that its raise() calls put the scroll bars above the placeholder and loading
    // bar.
    updateScrollBars();
}

// Sets each range to the part of the content that does not fit: 40 rows of 28 px in a 400 px body
// give 1120 - 400 = 720. A value beyond a new range is clamped by Qt, which can emit valueChanged
// from within this method. Bars are hidden here when nothing can scroll, but shown only by
// showWhileScrolling().
void AppTable::updateScrollBars()
{
    const QRect body = bodyRect();
    const int contentH = qRound(m_visible.size() * m_config.rowHeight);
    const int contentW = qRound(contentWidth());
    m_vbar->setRange(0, std::max(0, contentH - body.height()));
    m_vbar->setPageStep(std::max(1, body.height()));
    m_vbar->setSingleStep(qRound(m_config.rowHeight));
    m_hbar->setRange(0, std::max(0, contentW - width()));
    m_hbar->setPageStep(std::max(1, width()));
    m_vbar->setGeometry(body.right() - 6, body.top(), 6, body.height());
    m_hbar->setGeometry(body.left(), body.bottom() - 6, body.width(), 6);
    if (m_vbar->maximum() <= 0)
        m_vbar->hide();
    if (m_hbar->maximum() <= 0)
        m_hbar->hide();
    m_vbar->raise();
    m_hbar->raise();
    // Header cells depend on column widths and horizontal offset, both of which may have just
    // changed.
    placeHeaderMarkers();
}

// Shows the bar and schedules hiding it after kScrollbarFadeMs. Each bar has a timer of its own,
// so scrolling one way does not replace the other bar's timer.
void AppTable::showWhileScrolling(QScrollBar* bar)
{
    if (bar->maximum() <= 0)
        return;
    bar->show();
    bar->raise();
    ScopedTimer& fade = bar == m_hbar ? m_hbarFade : m_vbarFade;
    QPointer<QScrollBar> guard(bar);
    fade = Clock::singleShot(kScrollbarFadeMs, this, [guard] {
        // The guard turns null if the bar is destroyed before the timer fires, and a thumb still
        // held by the user is not hidden.
        if (guard && !guard->isSliderDown())
            guard->hide();
    });
}

// Keeps one named, mouse-transparent widget over each header cell and resize handle. They carry
// object names, accessible names and geometry, while paintHeader() draws what is seen and the
// table handles the mouse. Widgets are rebuilt only when the column count changes; otherwise they
// are renamed and moved.
void AppTable::placeHeaderMarkers()
{
    const int count = static_cast<int>(m_config.columns.size());
    const bool sameShape = m_headerMarkers.size() == count && m_handleMarkers.size() == std::max(0, count - 1);
    if (!sameShape) {
        // qDeleteAll() deletes the widgets but leaves the dangling pointers in the list, so the
        // clear() calls must follow.
        qDeleteAll(m_headerMarkers);
        qDeleteAll(m_handleMarkers);
        m_headerMarkers.clear();
        m_handleMarkers.clear();
        for (int i = 0; i < count; ++i) {
            auto* cell = new QWidget(this);
            cell->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_headerMarkers << cell;
            if (i < count - 1) {
                auto* handle = new QWidget(this);
                handle->setAttribute(Qt::WA_TransparentForMouseEvents);
                auto* line = new QWidget(handle);
                line->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_handleMarkers << handle;
            }
        }
    }
    const QRect header = headerRect();
    for (int i = 0; i < count; ++i) {
        const AppTableColumn& c = m_config.columns[i];
        const QString suffix = c.key + u'_' + QString::number(i);
        QWidget* cell = m_headerMarkers[i];
        cell->setObjectName(QStringLiteral("app_table_header_") + suffix);
        // Clipped to the header, so a cell scrolled out of sight gets an empty rectangle.
        cell->setGeometry(headerCellRect(i).intersected(header));
        cell->show();
        if (i >= count - 1)
            continue;
        QWidget* handle = m_handleMarkers[i];
        handle->setObjectName(QStringLiteral("app_table_resize_handle_") + suffix);
        handle->setAccessibleName(QStringLiteral("拖动调整 ") + lookUpText(c.title) + QStringLiteral(" 列宽"));
        handle->setCursor(Qt::SplitHCursor);
        const QRect strip = resizeHandleRect(i);
        handle->setGeometry(strip.intersected(header));
        if (QWidget* line = handle->findChild<QWidget*>()) {
            line->setObjectName(QStringLiteral("app_table_resize_line_") + suffix);
            // The same rule as in paintHeader(): 2 px while hovered or dragged, 1 px otherwise.
            const int w = (m_hoveredResize == i || m_resizing == i) ? 2 : 1;
            line->setGeometry((strip.width() - w) / 2 - (strip.left() < 0 ? strip.left() : 0),
                              (strip.height() - 10) / 2, w, 10);
        }
        handle->show();
    }
}

void AppTable::resizeEvent(QResizeEvent* event)
{
    // Columns without overrides stretch with the width, and the footer hangs from the bottom, so
    // everything is placed again.
    layoutChildren();
    QWidget::resizeEvent(event);
}

int AppTable::columnAtResizeHandle(const QPoint& pos) const
{
    if (!headerRect().contains(pos))
        return -1;
    for (int i = 0; i < m_config.columns.size() - 1; ++i) {
        if (resizeHandleRect(i).contains(pos))
            return i;
    }
    return -1;
}

// Tests header, then footer buttons, then rows, and each area returns so that one press has one
// effect. Resizing and sorting need the left button, while paging and row selection accept any
// button.
void AppTable::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (headerRect().contains(pos)) {
        // Handles come first because they lie inside the header cells; otherwise a press meant to
        // resize could start a sort.
        const int handle = columnAtResizeHandle(pos);
        if (handle >= 0 && event->button() == Qt::LeftButton) {
            beginResize(handle);
            m_dragStartX = pos.x();
            return;
        }
        // A sortable title sorts on tap: the press here, the release on the same title.
        m_sortPress.reset();
        for (int i = 0; i < m_config.columns.size(); ++i) {
            const QRect cell = headerCellRect(i).marginsRemoved(m_config.columns[i].padding);
            if (cell.contains(pos) && event->button() == Qt::LeftButton && m_config.columns[i].sortable) {
                m_sortPress = i;
                return;
            }
        }
        return;
    }
    if (m_config.paginated && footerRect().contains(pos)) {
        // At the first or last page these calls return at once, so a greyed button needs no check
        // here.
        if (previousButtonRect().contains(pos))
            goToPreviousPage();
        else if (nextButtonRect().contains(pos))
            goToNextPage();
        return;
    }
    const QRect body = bodyRect();
    if (!body.contains(pos))
        return;
    // Turns the position into a row by adding the scroll offset. At y = 100 with the body at 33,
    // offset 50 and 28 px rows, 117 / 28 is 4.18, so row 4. The space below the last row gives an
    // index past the end and is ignored.
    const int index = static_cast<int>(std::floor((pos.y() - body.top() + m_vbar->value()) / m_config.rowHeight));
    if (index < 0 || index >= static_cast<int>(m_visible.size()))
        return;
    // Selection comes before the secondary-button callback, so the row is already selected when
    // the callback runs.
    selectPageRow(index);
    if (event->button() == Qt::RightButton && m_config.onRowSecondaryTapDown) {
        const Json& row = (*m_config.rows)[static_cast<std::size_t>(m_visible[static_cast<std::size_t>(index)])];
        m_config.onRowSecondaryTapDown(row, event->globalPosition().toPoint(), pos);
    }
}

void AppTable::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_resizing) {
        const int dx = pos.x() - m_dragStartX;
        // Moves the start along, so dx is the step since the last event. resizeColumn() adds it to
        // the current width; the distance from the press would be counted again and again.
        m_dragStartX = pos.x();
        resizeColumn(*m_resizing, dx);
        return;
    }
    const int handle = columnAtResizeHandle(pos);
    if (handle >= 0) {
        // Markers and header are refreshed only when another handle is entered, not on each move
        // along the same one.
        if (m_hoveredResize != handle) {
            m_hoveredResize = handle;
            placeHeaderMarkers();
            update(headerRect());
        }
        setCursor(Qt::SplitHCursor);
        return;
    }
    if (m_hoveredResize && !m_resizing) {
        m_hoveredResize.reset();
        placeHeaderMarkers();
        update(headerRect());
    }
    bool overSortable = false;
    if (headerRect().contains(pos)) {
        for (int i = 0; i < m_config.columns.size(); ++i) {
            // Uses the cell without its padding, as press and release do, so the hand cursor
            // appears just where a tap sorts.
            if (m_config.columns[i].sortable && headerCellRect(i).marginsRemoved(m_config.columns[i].padding).contains(pos))
                overSortable = true;
        }
    }
    setCursor(overSortable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AppTable::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_resizing)
        finishResize(*m_resizing);
    // The exchange clears the pending press whatever the outcome, so releasing elsewhere cancels
    // the tap for good. The column count is checked again because setConfig() may have shortened
    // the list since the press.
    if (const std::optional<int> pressed = std::exchange(m_sortPress, std::nullopt);
        pressed && event->button() == Qt::LeftButton && *pressed < m_config.columns.size()
        && headerCellRect(*pressed).marginsRemoved(m_config.columns[*pressed].padding).contains(event->position().toPoint()))
        toggleSort(*pressed);
}

void AppTable::leaveEvent(QEvent* event)
{
    // During a drag the highlight stays, even when the pointer leaves the table.
    if (m_hoveredResize && !m_resizing) {
        m_hoveredResize.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

// Scrolls by half the angle delta: a usual wheel notch of 120 moves 60 px, and turning up lowers
// the offset. With Shift the vertical wheel scrolls sideways. The event is accepted even at the
// end of the range, so it does not pass on to a scrolling parent.
void AppTable::wheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    if (d.x() != 0)
        m_hbar->setValue(m_hbar->value() - d.x() / 2);
    if (d.y() != 0) {
        if (event->modifiers() & Qt::ShiftModifier)
            m_hbar->setValue(m_hbar->value() - d.y() / 2);
        else
            m_vbar->setValue(m_vbar->value() - d.y() / 2);
    }
    event->accept();
}

// The order matters: the background goes first and the border last, so that header, rows and
// footer do not cover it.
void AppTable::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_config.backgroundColor.alpha() > 0)
        p.fillRect(rect(), m_config.backgroundColor);
    paintHeader(p);
    p.fillRect(QRect(0, qRound(m_config.headerHeight), width(), 1),
               m_config.showBorder ? m_config.borderColor : argb(0xFF121212));
    paintBody(p);
    if (hasFooter())
        paintFooter(p);
    if (m_config.showBorder) {
        p.setPen(QPen(m_config.borderColor, 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel of inset centres the 1 px pen on the outermost pixels; on the bare edge
        // half of it would fall outside the widget.
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void AppTable::paintHeader(QPainter& p)
{
    const QRect header = headerRect();
    p.fillRect(header, argb(0xFF222222));
    p.save();
    p.setClipRect(header);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = house::font(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    for (int i = 0; i < m_config.columns.size(); ++i) {
        const AppTableColumn& c = m_config.columns[i];
        const QRect cell = headerCellRect(i);
        // Columns scrolled fully out of view are skipped.
        if (cell.right() < 0 || cell.left() > width())
            continue;
        const QRect inner = cell.marginsRemoved(c.padding);
        const bool sorted = m_sortKey == c.key;
        // A 2 px gap plus a 16 px box for the arrow. In a cell with 100 px inside its padding, a
        // sortable title is elided at 82 px.
        const int indicator = c.sortable ? 2 + 16 : 0;
        const QString title = fm.elidedText(lookUpText(c.title), Qt::ElideRight, std::max(0, inner.width() - indicator));
        const int tw = fm.horizontalAdvance(title);
        QRect textRect = inner;
        if (c.sortable) {
            // Title and indicator placed together by the header alignment.
            const int total = tw + indicator;
            int x = inner.left();
            if (c.headerAlignment & Qt::AlignHCenter)
                x = inner.left() + (inner.width() - total) / 2;
            else if (c.headerAlignment & Qt::AlignRight)
                x = inner.right() + 1 - total;
            textRect = QRect(x, inner.top(), tw, inner.height());
            const QColor ic = sorted ? argb(house::kText) : argb(house::kMuted);
            // Centre of the indicator box: past the title, the 2 px gap and half of the 16 px.
            // Unsorted columns show both chevrons there, the sorted one an arrow, which points up
            // for ascending.
            const QPointF ic0(x + tw + 2 + 8, inner.center().y() + 0.5);
            if (!sorted) {
                drawChevron(p, ic0 + QPointF(0, -2.5), true, ic);
                drawChevron(p, ic0 + QPointF(0, 2.5), false, ic);
            } else {
                drawArrow(p, ic0, m_sortAscending, ic);
            }
        }
        p.setPen(argb(house::kMuted));
        // A sortable title was already positioned through textRect, so it is drawn left-aligned;
        // applying the header alignment again is only right for the others.
        p.drawText(textRect, static_cast<int>(c.sortable ? (Qt::AlignLeft | Qt::AlignVCenter) : c.headerAlignment), title);
        if (i < m_config.columns.size() - 1) {
            const QRect h = resizeHandleRect(i);
            const bool active = m_hoveredResize == i || m_resizing == i;
            const qreal lw = active ? 2 : 1;
            const QColor lc = active ? house::withAlpha(argb(house::kText), 0.65) : QColor::fromRgbF(0, 0, 0, 0.35f);
            p.fillRect(QRectF(h.center().x() + 0.5 - lw / 2, h.center().y() - 5 + 0.5, lw, 10), lc);
        }
    }
    p.restore();
}

// Selection overrides the striping. The index is the position on the page, so each page starts
// with the same stripe.
QColor AppTable::rowBackground(int index, bool selected)
{
    if (selected)
        return argb(0xFF3A3A3A);
    return index % 2 == 1 ? house::withAlpha(argb(house::kSurface), 0.45) : argb(0xFF222222);
}

void AppTable::paintBody(QPainter& p)
{
    const QRect body = bodyRect();
    p.save();
    p.setClipRect(body);
    const QFont font = house::font(11);
    p.setFont(font);
    const QFontMetrics fm(font);
    const auto widths = columnWidths();
    const qreal rh = m_config.rowHeight;
    // Only rows that touch the body are drawn. At offset 50 with 28 px rows and a 400 px body,
    // first is floor(1.78) = 1 and last is ceil(16.07) = 17, capped at the final row. An empty
    // page gives last = -1 and the loop does not run. The row height must not be zero.
    const int first = std::max(0, static_cast<int>(std::floor(m_vbar->value() / rh)));
    const int last = std::min(static_cast<int>(m_visible.size()) - 1,
                              static_cast<int>(std::ceil((m_vbar->value() + body.height()) / rh)));
    const int cw = qRound(contentWidth());
    const std::vector<Json>& rows = *m_config.rows;
    for (int i = first; i <= last; ++i) {
        const QRect r = rowRect(i);
        const QColor bg = rowBackground(i, m_selectedIndex == i);
        p.fillRect(QRect(r.left(), r.top(), std::max(cw, width()), r.height()), bg);
        const Json& row = rows[static_cast<std::size_t>(m_visible[static_cast<std::size_t>(i)])];
        qreal x = r.left();
        for (int c = 0; c < m_config.columns.size(); ++c) {
            const AppTableColumn& col = m_config.columns[c];
            const qreal w = widths[static_cast<std::size_t>(c)];
            const QRect cell(qRound(x), r.top(), qRound(w), r.height());
            // The sum stays unrounded, so fractions do not pile up: three columns of 100.4 px
            // start at 0, 100 and 201.
            x += w;
            if (cell.right() < body.left() || cell.left() > body.right())
                continue;
            const QRect inner = cell.marginsRemoved(col.padding);
            const Json& value = valueOf(row, col.key);
            if (col.cellPainter) {
                p.save();
                // setClipRect() replaces the body clip, so the cell is intersected with the body;
                // otherwise a half-scrolled row could paint over the header or footer. The
                // surrounding save and restore keep the painter's changes out of later cells.
                p.setClipRect(cell.intersected(body));
                col.cellPainter(p, inner, row, value, m_selectedIndex == i);
                p.restore();
                continue;
            }
            // Cell text passes through the translation lookup before it is elided, so the
            // translated text is what gets measured.
            const QString text = fm.elidedText(lookUpText(cellText(value)), Qt::ElideRight, std::max(0, inner.width()));
            p.setPen(argb(house::kText));
            p.drawText(inner, static_cast<int>(col.cellAlignment | Qt::TextSingleLine), text);
        }
    }
    p.restore();
}

void AppTable::paintFooter(QPainter& p)
{
    const QRect f = footerRect();
    p.save();
    p.setClipRect(f);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_config.showFooterTopBorder)
        p.fillRect(QRect(f.left(), f.top(), f.width(), 1), m_config.footerBorderColor);
    p.setFont(house::font(11));
    p.setPen(argb(house::kMuted));
    p.drawText(f.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, footerCountText());
    if (m_config.paginated) {
        auto button = [&](const QRect& r, bool enabled, bool left) {
            p.setPen(QPen(argb(0xFF4D4D4D), 1));
            p.setBrush(argb(house::kSurface));
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            // Only the arrow's colour shows that a button is disabled; frame and fill stay the
            // same.
            const QColor c = enabled ? argb(house::kText) : house::withAlpha(argb(house::kMuted), 0.35);
            const QRectF box(QRectF(r).center() - QPointF(6, 6), QSizeF(12, 12));
            drawTintedSvg(p, left ? QStringLiteral("assets/svg/arrows_left.svg") : QStringLiteral("assets/svg/arrows_right.svg"),
                          box, c);
        };
        const QRect prev = previousButtonRect();
        const QRect next = nextButtonRect();
        button(prev, previousEnabled(), true);
        button(next, nextEnabled(), false);
        const QFont bf = house::font(11, 600);
        p.setFont(bf);
        const QString badge = pageBadgeText();
        // Same font and padding as in previousButtonRect(), so the badge ends 8 px before the next
        // button.
        const int bw = QFontMetrics(bf).horizontalAdvance(badge) + 24;
        const QRect br(prev.right() + 1 + 8, f.center().y() - 9, bw, 18);
        p.setPen(QPen(argb(house::kAccent), 1));
        p.setBrush(house::withAlpha(argb(house::kAccent), 0.4));
        p.drawRoundedRect(QRectF(br).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.setPen(Qt::white);
        p.drawText(br, Qt::AlignCenter, badge);
    }
    p.restore();
}

} // namespace morvi
