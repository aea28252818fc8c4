/*
 * Draws a scrollable list of extensions as tall market cards or compact installed rows, painting
 * everything straight onto the viewport instead of using child widgets. Data enters through
 * setItems, after which updateScroll stores the top and height of each row. Painting, hover,
 * clicks and tooltips then all find rows through itemRect, which subtracts the scroll offset.
 * Wrapped pills make card heights vary, so measuring and painting share the same placement helpers
 * and must stay in step. Selection and busy state are applied at paint time, with an animation and
 * a timer asking for the repaints, while clicks leave through the onSelect and onAction callbacks.
 */
#include "pages/extension/widgets/market_list_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QHelpEvent>

#include "common/i18n/translation.h"
#include "pages/extension/widgets/market_controls.h"

namespace morvi {

using namespace market_ui;

namespace {

QFont fontOf(qreal size, int weight = 400)
{
    QFont f;
    f.setPixelSize(int(size));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Space between neighbouring rows only; updateScroll takes it off again after the last one.
constexpr int kMarketGap = 8;
constexpr int kInstalledGap = 6;
// A market card's column: the title row, the author line and the description above the classification pills.
constexpr int kPillsTop = 14 + 26 + 22 + 36;
// Category pill rows repeat every kPillHeight + kPillRowGap = 26 px. rowHeight and paintMarketItem
// both build on these values.
constexpr int kPillHeight = 20;
constexpr int kPillRowGap = 6;
constexpr int kPillGap = 8;

// A market card's thumbnail, and its text column between the thumbnail and the side stats.
struct MarketCardLayout
{
    QRectF thumb;
    qreal left = 0;
    qreal right = 0;
    int stats = 0;
};

// Works in the coordinates of r, so measuring can pass a rectangle at the origin with no height,
// since only the left, top and right edges count. For a 600 px viewport the card is 599 px wide
// and r.right() is 598. Outside compact mode the text column then runs from 14 + 96 + 14 = 124 to
// 598 - 14 - 88 - 10 = 486.
MarketCardLayout marketCardLayout(const QRect& r, bool compact)
{
    const int thumb = compact ? 72 : 96;
    const int stats = compact ? 72 : 88;
    const QRectF box(r.left() + 14, r.top() + 14, thumb, thumb);
    return {box, box.right() + 14, qreal(r.right() - 14 - stats - 10), stats};
}

// The market-type pills at the end of a market card's author line: where each goes (x, row), wrapping within
// what the line leaves, 6 px apart. Mirrors the line's painting up to the pills.
constexpr int kMarketPillHeight = 18;
constexpr int kMarketPillGap = 6;

// The x values are absolute within the card's coordinates, while y holds a row number, not pixels.
// Every width added here has a twin in paintMarketItem: fonts, the 140 px author limit, star size
// and divider padding. Changing one side alone shifts the pills away from the text or gives the
// card the wrong height.
std::vector<QPointF> marketTypePlaces(const MarketExtension& e, bool compact, qreal left, qreal right)
{
    std::vector<QPointF> out;
    const QStringList markets = resolveMarketExtensionMarketTypes(e.market);
    if (markets.isEmpty())
        return out;
    const QFontMetricsF fm(fontOf(compact ? 11 : 12));
    const qreal dividerWidth = 20 + fm.horizontalAdvance(u'|');
    qreal x = left;
    // The 13 px check icon plus a 4 px gap.
    if (e.authorInfo.certified)
        x += 17;
    x += fm.horizontalAdvance(fm.elidedText(e.displayAuthorName(), Qt::ElideRight, 140));
    x += dividerWidth;
    const qreal star = compact ? 11 : 12;
    // Five stars with 2 px after each, then a 4 px gap: 74 px for 12 px stars, 69 px for 11 px
    // ones.
    x += 5 * (star + 2) + 4 + fm.horizontalAdvance(MarketPaint::ratingText(e.score));
    if (!e.version.trimmed().isEmpty())
        x += dividerWidth + fm.horizontalAdvance(QStringLiteral("v") + e.version.trimmed());
    x += dividerWidth;
    // Wrapped rows begin under the first pill, not at the left edge of the text column.
    const qreal start = x;
    int row = 0;
    for (const QString& m : markets) {
        const qreal w = MarketPaint::marketTypePillWidth(m);
        // The x > start test keeps a pill that is wider than the space on its current row when it
        // is the first there, so no row stays empty. With start 400, right 486 and two 50 px
        // pills, the first sits at 400; the second would run from 456 to 506, so it moves to row 1
        // at 400.
        if (x > start && x + w > right) {
            ++row;
            x = start;
        }
        out.emplace_back(x, row);
        x += w + kMarketPillGap;
    }
    return out;
}

// The height the market-type pills add below the author line's first row.
int marketTypeExtraHeight(const std::vector<QPointF>& places)
{
    // Places are added in row order, so the last one holds the highest row number. No pills count
    // as one row and add nothing; two rows add 24 px.
    const int rows = places.empty() ? 1 : int(places.back().y()) + 1;
    return (rows - 1) * (kMarketPillHeight + kMarketPillGap);
}

// Up to `lines` lines of text in the box, the last one elided.
void drawLines(QPainter& p, const QRectF& box, const QString& text, int lines)
{
    const QFontMetricsF fm(p.font());
    QString flat = text;
    // A line break in the text would otherwise end a line early and use up one of the few allowed.
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, p.font());
    layout.beginLayout();
    qreal y = box.top();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        // The start and length of a line are settled only once setLineWidth has run, so the text
        // is cut out after it.
        QString piece = flat.mid(line.textStart(), line.textLength());
        // When text remains past the last allowed line, everything from that line's start is
        // elided again, so the ellipsis falls at the box's right edge instead of after the last
        // wrapped word.
        if (i == lines - 1 && line.textStart() + line.textLength() < flat.size())
            piece = fm.elidedText(flat.mid(line.textStart()), Qt::ElideRight, box.width());
        // Drawing at a point places the baseline there, hence the added ascent.
        p.drawText(QPointF(box.left(), y + fm.ascent()), piece);
        y += fm.height() + 2;
    }
    layout.endLayout();
}

// Qt measures arcs in sixteenths of a degree, and negative angles run clockwise. Each step turns
// the 270 degree arc by 30 degrees, so twelve steps make a full turn.
void drawSpinner(QPainter& p, const QRectF& box, int step)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kAccent), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box.adjusted(3, 3, -3, -3), -step * 30 * 16, 270 * 16);
    p.restore();
}

} // namespace

MarketListView::MarketListView(Kind kind, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_kind(kind)
    , m_highlight(new QVariantAnimation(this))
{
    m_highlight->setStartValue(0.0);
    m_highlight->setEndValue(1.0);
    m_highlight->setDuration(140);
    // The animation's value is not passed on; each tick only asks for a repaint, and
    // highlightAmount reads the current value while painting.
    connect(m_highlight, &QVariantAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
    setObjectName(kind == Kind::market ? QStringLiteral("extension-market-list") : QStringLiteral("extension-installed-list"));
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events arrive only while a button is held, and the hover look and
    // cursor would not follow the mouse.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"
                                 "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                                 "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 4px; min-height: 30px; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    // At 80 ms a step, the spinner takes 960 ms for a full turn.
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        ++m_spinStep;
        viewport()->update();
    });
    // The cache is shared by the whole program and can outlive this list. Using the viewport as
    // context ends the connection when the viewport is destroyed. Any picture that arrives
    // repaints all visible rows.
    connect(&MarketThumbnailCache::instance(), &MarketThumbnailCache::changed, viewport(), [this] { viewport()->update(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

// Takes over the whole list. The hover index is cleared because it pointed into the old rows,
// while the selected id stays, so the same extension remains highlighted if the new list contains
// it.
void MarketListView::setItems(std::vector<MarketExtension> items)
{
    m_items = std::move(items);
    m_hover = -1;
    updateScroll();
    refreshBusy();
    viewport()->update();
}

// Setting the same id again returns early, so the fade does not replay. The id need not be in the
// list; no row is highlighted then.
void MarketListView::setSelectedId(const QString& id)
{
    if (m_selectedId == id)
        return;
    m_previousSelectedId = m_selectedId;
    m_selectedId = id;
    // Starting an animation that is already running does nothing, so it is stopped first to make
    // the new fade begin at 0.
    m_highlight->stop();
    m_highlight->start();
    viewport()->update();
}

// Gives 0 for the plain look up to 1 for the selected look. A quarter into the fade, the new row
// gets 0.25 and the previous one 0.75. Once the animation stops, the selected row stays at 1 and
// all others are 0. An empty id never matches, so clearing the selection just fades the old row
// out.
double MarketListView::highlightAmount(int index) const
{
    if (index < 0 || index >= int(m_items.size()))
        return 0;
    const QString& id = m_items[std::size_t(index)].id;
    const bool running = m_highlight->state() == QAbstractAnimation::Running;
    const double t = running ? m_highlight->currentValue().toDouble() : 1.0;
    if (!m_selectedId.isEmpty() && id == m_selectedId)
        return t;
    if (running && !m_previousSelectedId.isEmpty() && id == m_previousSelectedId)
        return 1 - t;
    return 0;
}

void MarketListView::setBusyTest(std::function<bool(const MarketExtension&)> busy)
{
    m_busy = std::move(busy);
    refreshBusy();
}

// Keeps the spinner timer running only while at least one item is busy, so an idle list does not
// repaint every 80 ms. The timer is not started by painting: when the busy test's answer changes
// without new items, this has to be called for the spinner to start turning.
void MarketListView::refreshBusy()
{
    const bool any = m_busy && std::any_of(m_items.begin(), m_items.end(), [&](const auto& e) { return m_busy(e); });
    if (any && !m_spin.isActive())
        m_spin.start();
    else if (!any)
        m_spin.stop();
    viewport()->update();
}

qreal MarketListView::pillColumnWidth() const
{
    // A card is as wide as an item.
    const MarketCardLayout card = marketCardLayout(QRect(0, 0, viewport()->width() - 1, 0), isCompact());
    // A very narrow viewport can put the right edge before the left one, which would give a
    // negative width.
    return std::max<qreal>(0, card.right - card.left);
}

// Returns x from the start of the pill column and, in y, the row number; the painter adds the
// column's left edge and turns rows into pixels.
std::vector<QPointF> MarketListView::pillPlaces(const MarketExtension& e, qreal width) const
{
    std::vector<QPointF> out;
    int row = 0;
    qreal x = 0;
    for (const QString& c : e.categoryNames()) {
        const qreal w = MarketPaint::categoryPillWidth(c);
        // The first pill of a row is placed even if it is too wide. That is also why a zero or
        // negative width simply puts one pill on each row, and why measuring with the clamped
        // width and painting with the raw one agree.
        if (x > 0 && x + w > width) {
            ++row;
            x = 0;
        }
        out.emplace_back(x, row);
        x += w + kPillGap;
    }
    return out;
}

// Measures a row from its content and the viewport width, without using the stored heights, so
// updateScroll can call it to fill them.
int MarketListView::rowHeight(int index) const
{
    // The 50 px thumbnail with 10 px above and below.
    if (m_kind == Kind::installed)
        return 50 + 20;
    const int base = (isCompact() ? 72 : 96) + 28;
    if (index < 0 || index >= int(m_items.size()))
        return base;
    const MarketExtension& e = m_items[std::size_t(index)];
    const MarketCardLayout card = marketCardLayout(QRect(0, 0, viewport()->width() - 1, 0), isCompact());
    const int extra = marketTypeExtraHeight(marketTypePlaces(e, isCompact(), card.left, card.right));
    const std::vector<QPointF> places = pillPlaces(e, pillColumnWidth());
    if (places.empty())
        return std::max(base, kPillsTop + extra);
    const int rows = int(places.back().y()) + 1;
    // Never lower than the thumbnail with its margins. One category row needs 98 + 20 + 6 = 124
    // px, exactly the base height outside compact mode; a second row makes it 150, and a wrapped
    // row of market types adds 24 more.
    return std::max(base, kPillsTop + extra + rows * kPillHeight + (rows - 1) * kPillRowGap + 6);
}

// Viewport coordinates, so the result moves with the scroll bar and can lie outside the visible
// area. The stored top and height are valid only after updateScroll has run for the current items
// and width.
QRect MarketListView::itemRect(int index) const
{
    const int top = index >= 0 && index < int(m_tops.size()) ? m_tops[std::size_t(index)] : 0;
    const int height = index >= 0 && index < int(m_heights.size()) ? m_heights[std::size_t(index)] : rowHeight(index);
    return QRect(0, top - verticalScrollBar()->value(), viewport()->width() - 1, height);
}

// A 26 px square, 10 px from the right edge and 8 px from the bottom of the row. Painting, clicks
// and tooltips all use it, so they agree on where the button is.
QRect MarketListView::actionRect(int index) const
{
    const QRect r = itemRect(index);
    return QRect(r.right() - 10 - 26, r.bottom() - 8 - 26, 26, 26);
}

// Must run again whenever the items or anything that affects row heights changes. Three 124 px
// cards with 8 px gaps start at 0, 132 and 264 and total 388 px; in a 300 px viewport the scroll
// range is 0 to 88.
void MarketListView::updateScroll()
{
    const int gap = m_kind == Kind::market ? kMarketGap : kInstalledGap;
    m_tops.assign(m_items.size(), 0);
    m_heights.assign(m_items.size(), 0);
    int y = 0;
    for (int i = 0; i < int(m_items.size()); ++i) {
        m_tops[std::size_t(i)] = y;
        m_heights[std::size_t(i)] = rowHeight(i);
        y += m_heights[std::size_t(i)] + gap;
    }
    const int total = y - (m_items.empty() ? 0 : gap);
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
}

void MarketListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The viewport width decides how pills wrap, so a new width can change row heights as well as
    // the scroll range.
    updateScroll();
}

// Returns -1 for the gaps between rows and the space below the last one.
int MarketListView::indexAt(const QPoint& pos) const
{
    for (int i = 0; i < int(m_items.size()); ++i) {
        const QRect r = itemRect(i);
        // Tops only increase, so no later row can contain the point.
        if (r.top() > pos.y())
            break;
        if (r.contains(pos))
            return i;
    }
    return -1;
}

void MarketListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int i = indexAt(event->position().toPoint());
    if (i < 0)
        return;
    // A copy, because the callbacks may replace the items while they run, and a reference into the
    // list would then dangle.
    const MarketExtension e = m_items[std::size_t(i)];
    if (m_kind == Kind::installed && actionRect(i).contains(event->position().toPoint())) {
        // A press on the button of a busy item is swallowed: it neither starts another action nor
        // selects the row.
        if (onAction && !(m_busy && m_busy(e)))
            onAction(e);
        return;
    }
    if (onSelect)
        onSelect(e);
}

void MarketListView::mouseMoveEvent(QMouseEvent* event)
{
    const int i = indexAt(event->position().toPoint());
    viewport()->setCursor(i >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the pointer reaches another row, not on every move.
    if (i != m_hover) {
        m_hover = i;
        viewport()->update();
    }
}

// Tooltip requests for the viewport arrive here. Only the installed list answers them, and only
// over the action button.
bool MarketListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_kind == Kind::installed) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int i = indexAt(help->pos());
        if (i >= 0 && actionRect(i).contains(help->pos())) {
            const MarketExtension& e = m_items[std::size_t(i)];
            // An available update is tested first, since such an item can be installed too. The
            // icon in paintInstalledItem is chosen in the same order, so tooltip and icon match.
            const QString key = e.hasUpdate()   ? QStringLiteral("extension_upgrade_tooltip")
                                : e.installed ? QStringLiteral("extension_uninstall_tooltip")
                                              : QStringLiteral("extension_download_install_tooltip");
            // Passing the button's rectangle makes the tip disappear once the pointer leaves it.
            QToolTip::showText(help->globalPos(), lookUpText(key), viewport(), actionRect(i));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MarketListView::leaveEvent(QEvent*)
{
    m_hover = -1;
    viewport()->update();
}

void MarketListView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    for (int i = 0; i < int(m_items.size()); ++i) {
        const QRect r = itemRect(i);
        // Rows are in ascending order: those above the viewport are skipped, and the first one
        // below it ends the loop.
        if (r.bottom() < 0)
            continue;
        if (r.top() > viewport()->height())
            break;
        if (m_kind == Kind::market)
            paintMarketItem(p, r, m_items[std::size_t(i)], i == m_hover);
        else
            paintInstalledItem(p, r, m_items[std::size_t(i)], i, i == m_hover);
    }
}

// Walks down the card with y and along each line with x. Any change to the author line must be
// repeated in marketTypePlaces, and any change to the vertical steps in kPillsTop and rowHeight.
void MarketListView::paintMarketItem(QPainter& p, const QRect& r, const MarketExtension& e, bool hovered)
{
    const bool compact = isCompact();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(hovered ? 0xFF3A3A3A : kLine), 1));
    p.setBrush(QColor::fromRgba(hovered ? 0xFF262626 : kCard));
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const MarketCardLayout card = marketCardLayout(r, compact);
    MarketPaint::thumbnail(p, card.thumb, e);
    const int stats = card.stats;
    const qreal left = card.left;
    const qreal right = card.right;
    qreal x = left;
    qreal y = r.top() + 14;
    // Title row.
    if (const QString mode = extensionModeLabel(e.mode); !mode.isEmpty())
        x += MarketPaint::badge(p, QPointF(x, y + 1), mode, extensionAccentForType(e.mode), Qt::white) + 8;
    p.setFont(fontOf(compact ? 13 : 14, 600));
    p.setPen(Qt::white);
    qreal pillsWidth = 0;
    const QString installed = lookUpText(QStringLiteral("extension_installed"));
    const QString update = lookUpText(QStringLiteral("extension_update_available"));
    // Room for the badges is set aside before the name is elided, so a long name shortens instead
    // of pushing them out. The name still gets at least 40 px.
    if (e.installed)
        pillsWidth += QFontMetricsF(fontOf(11, 500)).horizontalAdvance(installed) + 20;
    if (e.installed && e.hasUpdate())
        pillsWidth += QFontMetricsF(fontOf(11, 500)).horizontalAdvance(update) + 20;
    const QString name = QFontMetricsF(p.font()).elidedText(e.name(), Qt::ElideRight, std::max<qreal>(40, right - x - pillsWidth));
    p.drawText(QRectF(x, y, right - x, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    x += QFontMetricsF(p.font()).horizontalAdvance(name) + 8;
    if (e.installed)
        x += MarketPaint::badge(p, QPointF(x, y + 1), installed, QColor::fromRgba(kGreen), QColor::fromRgba(kGreen)) + 8;
    if (e.installed && e.hasUpdate())
        MarketPaint::badge(p, QPointF(x, y + 1), update, QColor::fromRgba(kBlue), QColor::fromRgba(kBlue));
    // Author and rating line.
    y += 26;
    x = left;
    p.setFont(fontOf(compact ? 11 : 12));
    const QFontMetricsF fm(p.font());
    // Moves x by the same 20 px plus bar width that marketTypePlaces counts as dividerWidth.
    auto divider = [&] {
        p.setPen(QColor::fromRgba(0xFF4A4A4A));
        p.drawText(QPointF(x + 10, y + fm.ascent()), QStringLiteral("|"));
        x += 20 + fm.horizontalAdvance(u'|');
    };
    if (e.authorInfo.certified) {
        MarketPaint::icon(p, QRectF(x, y + 1, 13, 13), QStringLiteral("check.svg"), QColor::fromRgba(kBlue));
        x += 17;
    }
    p.setPen(QColor::fromRgba(kText));
    const QString author = fm.elidedText(e.displayAuthorName(), Qt::ElideRight, 140);
    p.drawText(QPointF(x, y + fm.ascent()), author);
    x += fm.horizontalAdvance(author);
    divider();
    const qreal star = compact ? 11 : 12;
    MarketPaint::stars(p, QPointF(x, y + 1), e.score, star);
    x += 5 * (star + 2) + 4;
    p.setPen(QColor::fromRgba(kGold));
    const QString score = MarketPaint::ratingText(e.score);
    p.drawText(QPointF(x, y + fm.ascent()), score);
    x += fm.horizontalAdvance(score);
    if (!e.version.trimmed().isEmpty()) {
        divider();
        p.setPen(QColor::fromRgba(kText));
        const QString v = QStringLiteral("v") + e.version.trimmed();
        p.drawText(QPointF(x, y + fm.ascent()), v);
        x += fm.horizontalAdvance(v);
    }
    const QStringList markets = resolveMarketExtensionMarketTypes(e.market);
    // The same call with the same column edges as in rowHeight, so the rows drawn here are the
    // rows the card's height allows for.
    const std::vector<QPointF> marketPlaces = marketTypePlaces(e, compact, left, right);
    if (!markets.isEmpty()) {
        divider();
        for (int k = 0; k < markets.size() && k < int(marketPlaces.size()); ++k) {
            const QPointF at = marketPlaces[std::size_t(k)];
            MarketPaint::marketTypePill(p, QPointF(at.x(), y - 1 + at.y() * (kMarketPillHeight + kMarketPillGap)),
                                        markets[k]);
        }
    }
    const int extra = marketTypeExtraHeight(marketPlaces);
    // Short description.
    y += 22 + extra;
    p.setFont(fontOf(12));
    p.setPen(QColor::fromRgba(0xFF9A9A9A));
    // The short text wins; one that is empty or only spaces falls back to the longer description.
    const QString describe = e.describe.trimmed().isEmpty() ? e.description() : e.describe;
    drawLines(p, QRectF(left, y, right - left, 34), describe, 2);
    // Classification rows, wrapping.
    y = r.top() + kPillsTop + extra;
    const QStringList categories = e.categoryNames();
    const std::vector<QPointF> places = pillPlaces(e, right - left);
    for (int k = 0; k < categories.size() && k < int(places.size()); ++k)
        MarketPaint::categoryPill(
            p, QPointF(left + places[std::size_t(k)].x(), y + places[std::size_t(k)].y() * (kPillHeight + kPillRowGap)),
            categories[k]);
    // Downloads.
    p.setFont(fontOf(11));
    const QRectF statBox(r.right() - 14 - stats, r.top() + 14, stats, 18);
    const QString downloads = formatExtensionDownloadText(e.downloadCount);
    const qreal tw = QFontMetricsF(p.font()).horizontalAdvance(downloads);
    // The text is right-aligned, so the icon's position comes from its width: a 13 px icon and a 5
    // px gap to the left of the text.
    MarketPaint::icon(p, QRectF(statBox.right() - tw - 18, statBox.top() + 2, 13, 13), QStringLiteral("import.svg"),
                      QColor::fromRgba(kGrey));
    p.setPen(QColor::fromRgba(kText));
    p.drawText(statBox, Qt::AlignRight | Qt::AlignVCenter, downloads);
    p.restore();
}

void MarketListView::paintInstalledItem(QPainter& p, const QRect& r, const MarketExtension& e, int index, bool hovered)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Grey and accent looks mixed by the highlight.
    const double amount = highlightAmount(index);
    // Blends each channel, alpha included. The selected fill has an alpha of 0.10, so halfway
    // through the fade the row's fill has an alpha of 0.55. The hover grey enters as the starting
    // colour and therefore vanishes on a fully selected row.
    const auto mix = [amount](QColor a, QColor b) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * amount),
                                float(a.greenF() + (b.greenF() - a.greenF()) * amount),
                                float(a.blueF() + (b.blueF() - a.blueF()) * amount),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * amount));
    };
    QColor accentFill = QColor::fromRgba(kAccent);
    accentFill.setAlphaF(0.10f);
    const QColor fill = mix(QColor::fromRgba(hovered ? 0xFF262626 : kCard), accentFill);
    p.setPen(QPen(mix(QColor::fromRgba(kLine), QColor::fromRgba(kAccent)), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    const QRectF thumb(r.left() + 10, r.top() + 10, 50, 50);
    MarketPaint::thumbnail(p, thumb, e);
    const qreal left = thumb.right() + 10;
    const qreal right = r.right() - 10;
    qreal y = r.top() + 8;
    p.setFont(fontOf(13, 600));
    p.setPen(Qt::white);
    const QString update = lookUpText(QStringLiteral("extension_update_available"));
    const qreal pill = e.hasUpdate() ? QFontMetricsF(fontOf(11, 500)).horizontalAdvance(update) + 20 : 0;
    const QString name = QFontMetricsF(p.font()).elidedText(e.name(), Qt::ElideRight, std::max<qreal>(30, right - left - pill));
    p.drawText(QRectF(left, y, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (e.hasUpdate())
        MarketPaint::badge(p, QPointF(left + QFontMetricsF(p.font()).horizontalAdvance(name) + 8, y), update,
                           QColor::fromRgba(kBlue), QColor::fromRgba(kBlue));
    y += 21;
    p.setFont(fontOf(11));
    const QFontMetricsF fm(p.font());
    qreal x = left;
    if (e.authorInfo.certified) {
        MarketPaint::icon(p, QRectF(x, y + 1, 12, 12), QStringLiteral("check.svg"), QColor::fromRgba(kBlue));
        x += 16;
    }
    p.setPen(QColor::fromRgba(kText));
    // An installed item shows the version it has, any other item the version on offer.
    const QString version = (e.installed ? e.currentVersion : e.version).trimmed();
    // Keeps 60 px free for the divider and version, though the author always gets at least 30 px.
    const QString author = fm.elidedText(e.displayAuthorName(), Qt::ElideRight, std::max<qreal>(30, right - x - 60));
    p.drawText(QPointF(x, y + fm.ascent()), author);
    x += fm.horizontalAdvance(author);
    if (!version.isEmpty()) {
        p.setPen(QColor::fromRgba(0xFF4A4A4A));
        p.drawText(QPointF(x + 8, y + fm.ascent()), QStringLiteral("|"));
        p.setPen(QColor::fromRgba(kText));
        p.drawText(QPointF(x + 20, y + fm.ascent()), QStringLiteral("v") + version);
    }
    y += 18;
    MarketPaint::icon(p, QRectF(left, y + 1, 12, 12), QStringLiteral("import.svg"), QColor::fromRgba(kGrey));
    p.setPen(QColor::fromRgba(kText));
    p.drawText(QPointF(left + 16, y + fm.ascent()), formatExtensionDownloadText(e.downloadCount));
    // Action button.
    const QRectF action = actionRect(index);
    // The same test mousePressEvent uses, so the spinner shows exactly while the button ignores
    // presses.
    const bool busy = m_busy && m_busy(e);
    p.setPen(QPen(QColor::fromRgba(0xFF3B3B3B), 1));
    p.setBrush(QColor::fromRgba(0xFF2C2C2C));
    p.drawRoundedRect(action.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (busy) {
        drawSpinner(p, action, m_spinStep);
    } else {
        const QString asset = e.hasUpdate()   ? QStringLiteral("refresh.svg")
                              : e.installed ? QStringLiteral("remove.svg")
                                            : QStringLiteral("import.svg");
        MarketPaint::icon(p, action.adjusted(6, 6, -6, -6), asset, QColor::fromRgba(0xFFE0E0E0));
    }
    p.restore();
}

} // namespace morvi
