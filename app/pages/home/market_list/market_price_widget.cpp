/*
 * Shows the home market list and turns what the user does on it into state changes, window
 * openings and commands. Rows come from the stream service and tabs from the config service;
 * m_state filters and sorts them, refreshRows hands the result to the model, and the delegate
 * paints it. The header and the delegate read the same m_state by pointer, so a change to it has
 * to be followed by a refresh or repaint. Search, tab and sort handlers all work that way: change
 * the state, then call refreshRows. Database and network work runs in coroutines that hold a
 * QPointer to the widget and test it after waiting.
 */
#include "pages/home/market_list/market_price_widget.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QEasingCurve>
#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_service.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/text_widget.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_favorites.h"
#include "pages/home/market_list/market_icons.h"
#include "pages/home/market_list/market_price_target.h"
#include "pages/home/market_list/market_row_list_view.h"
#include "pages/home/market_list/market_rows_model.h"
#include "windowing/widgets/app_shortcut_host.h"

namespace morvi {

namespace {

// Shared by the column maths, the tab bar and the layouts, so title, search box, tabs and rows
// keep the same left and right edges.
constexpr int kSidePadding = 15;
constexpr int kRowHeight = 44;
constexpr QRgb kMuted = 0xFF808080;
constexpr QRgb kPanel = 0xFF262626;
constexpr qreal kHeaderFont = 10;

// Fonts by pixel size and weight, made once (rows are painted on every ticker batch).
const QFont& pixelFont(qreal px, int weight = 400)
{
    // Kept to the end of the process: fonts must not outlive the application object's font engines.
    static auto* fonts = new QHash<int, QFont>;
    const int size = int(std::lround(px));
    // One int holds both values: 12 px at weight 500 gives 12500, 10 px at weight 400 gives 10400.
    // The keys stay distinct as long as weights are below 1000.
    const int key = size * 1000 + weight;
    auto it = fonts->find(key);
    if (it == fonts->end()) {
        QFont f;
        f.setPixelSize(size);
        f.setWeight(QFont::Weight(weight));
        it = fonts->insert(key, f);
    }
    // The reference points into the hash. A later call may insert a font and move the entries, so
    // callers use or copy it at once and do not keep it.
    return *it;
}

// Left edges and widths of the three columns (3 : 2 : 2) inside a row of `width`.
struct Columns
{
    // For x = 0 and width 310 the inner width is 280 and a unit is 40: left starts at 15 and is
    // 120 wide, middle starts at 135 and right at 215, both 80 wide. The last column ends at 295,
    // which leaves the 15 px padding.
    qreal left, leftWidth, middle, middleWidth, right, rightWidth;
};
Columns columnsFor(qreal x, qreal width)
{
    // Below 30 px of width the padding alone would make this negative; the columns then get zero
    // width instead.
    const qreal inner = std::max<qreal>(0, width - 2 * kSidePadding);
    const qreal unit = inner / 7;
    return {x + kSidePadding, unit * 3, x + kSidePadding + unit * 3, unit * 2, x + kSidePadding + unit * 5, unit * 2};
}

// The star's hit area. The star is drawn 10 px wide at the left column's edge; this box starts 4
// px before it and is 18 px wide, so there are 4 spare pixels on both sides, over the full row
// height.
QRectF starRect(const QRect& row)
{
    const Columns c = columnsFor(row.x(), row.width());
    return QRectF(c.left - 4, row.top(), 18, row.height());
}

QString sortIcon(const MarketPriceListState& s, MarketPriceListState::SortField field)
{
    if (s.sortField == field && s.sortOrder == MarketPriceListState::SortOrder::asc)
        return QStringLiteral("assets/svg/arrow_down.svg");
    if (s.sortField == field && s.sortOrder == MarketPriceListState::SortOrder::desc)
        return QStringLiteral("assets/svg/arrow_up.svg");
    // Reached for a field that is not the sorted one, and also for the sorted field while its
    // order is neither asc nor desc.
    return QStringLiteral("assets/svg/arrow_all.svg");
}

// Paints one market row from the model.
class MarketPriceRowDelegate final : public QStyledItemDelegate
{
public:
    // Both pointers are borrowed. Selection and favorites are read from the state at each paint,
    // so changing them shows nothing until the rows are repainted, for example through the model's
    // refreshAll.
    MarketPriceRowDelegate(const MarketRowsModel* model, const MarketPriceListState* state, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_state(state)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Before the view has given the option a width, 200 stands in, so the hint is not an empty
        // size. The height is the same for every row.
        return {option.rect.width() > 0 ? option.rect.width() : 200, kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Leaving here, before save(), keeps the painter's save and restore calls paired.
        const SymbolModel* row = m_model->rowAt(index.row());
        if (!row)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::TextAntialiasing);
        const QRect r = option.rect;
        const QString key = MarketRowText::resolveSymbolKey(*row);
        // The selection is a symbol key and not a row number, so the highlight stays with its
        // symbol when sorting, searching or new data moves the row.
        if (m_state->selectedSymbolKey && *m_state->selectedSymbolKey == key) {
            QColor fill = QColor::fromRgba(MarketRowText::kAccentColor);
            fill.setAlphaF(0.2);
            p->fillRect(r, fill);
            p->fillRect(QRect(r.left(), r.top(), r.width(), 1), QColor::fromRgba(MarketRowText::kAccentColor));
            // QRect::bottom() is top + height - 1, so this line lies on the row's own last pixel
            // and does not spill into the next row.
            p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor::fromRgba(MarketRowText::kAccentColor));
        }
        const Columns c = columnsFor(r.x(), r.width());
        const bool favorite = m_state->favoriteSymbols.count(key) > 0;
        MarketIcons::draw(*p, favorite ? QStringLiteral("assets/svg/star_active.svg") : QStringLiteral("assets/svg/star.svg"),
                          QRectF(c.left, r.top(), 10, r.height()), 10);
        // 10 px of star and a 6 px gap; the text width below gives up the same 16 px.
        const qreal textLeft = c.left + 16;
        const qreal textWidth = std::max<qreal>(0, c.leftWidth - 16);
        // The two text lines form a block of 15 + 3 + 13 = 31 px that is centred in the row. In a
        // 44 px row it starts 6.5 px down, and the subtitle follows 18 px (15 + 3) below that.
        const qreal top = r.top() + (r.height() - (15 + 3 + 13)) / 2.0;
        p->setFont(pixelFont(12, 500));
        p->setPen(Qt::white);
        // Elision measures with the painter's current font, so each setFont has to come before the
        // fontMetrics() call of its text.
        const QString pair = MarketPriceListState::buildPairText(*row);
        p->drawText(QRectF(textLeft, top, textWidth, 15), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(pair, Qt::ElideRight, int(textWidth)));
        p->setFont(pixelFont(10));
        p->setPen(QColor::fromRgba(kMuted));
        const QString subtitle = MarketPriceListState::buildMarketSubtitleText(MarketPriceWidget::buildContractTagText(*row), *row);
        p->drawText(QRectF(textLeft, top + 18, textWidth, 13), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(subtitle, Qt::ElideRight, int(textWidth)));
        const QColor valueColor = MarketPriceListState::valueColor(*row);
        p->setFont(pixelFont(12, 500));
        // This font and pen stay set for the change text further down, so price and change share
        // one colour.
        p->setPen(valueColor);
        // The price is shown only when the change percent is known too; a row with just one of
        // them gets the placeholder for missing values.
        const QString price = row->latestPrice && row->priceChangePercent
            ? MarketRowText::formatLatestPrice(*row->latestPrice)
            : MarketRowText::missing();
        p->drawText(QRectF(c.middle, r.top(), c.middleWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(price, Qt::ElideRight, int(c.middleWidth)));
        // This text is cut at its left end, unlike the others, so in a narrow column the end of
        // the change stays readable.
        const QString change = MarketPriceListState::buildChangeText(*row);
        p->drawText(QRectF(c.right, r.top(), c.rightWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(change, Qt::ElideLeft, int(c.rightWidth)));
        p->restore();
    }

private:
    const MarketRowsModel* m_model;
    const MarketPriceListState* m_state;
};

// The sortable header row: "Trading pair | Volume", "Latest price", "24h change".
class MarketPriceHeader final : public QWidget
{
public:
    // The state is borrowed and read at paint time. The header does not sort by itself: a press
    // goes to onToggle, whose owner changes the state.
    MarketPriceHeader(const MarketPriceListState* state, std::function<void(MarketPriceListState::SortField)> onToggle,
                      QWidget* parent)
        : QWidget(parent)
        , m_state(state)
        , m_onToggle(std::move(onToggle))
    {
        setFixedHeight(28);
        // Without tracking, move events arrive only while a button is held, and the cursor would
        // not change on hover.
        setMouseTracking(true);
    }

    // How the four labels sit in the row: "Trading pair | Volume" in the left column, the other two at the right of
    // theirs, all on one line.
    struct Layout
    {
        // Painting and shownLabels take their font size from here, so they measure with the font
        // that layout() used for the boxes.
        int px = int(kHeaderFont);
        QHash<int, QRectF> boxes;
    };

    // Computed anew on each call from the width and the translated labels, so the boxes used for
    // painting and for clicks agree after a resize or a language change without any cache to keep
    // up to date.
    Layout layout() const
    {
        using F = MarketPriceListState::SortField;
        const Columns c = columnsFor(0, width());
        const QFontMetricsF fm(pixelFont(int(kHeaderFont)));
        // A sort button: its text, 3 px and the 10 px indicator.
        auto buttonWidth = [&](const QString& key) { return fm.horizontalAdvance(lookUpText(key)) + 13; };
        Layout l;
        const qreal leftEnd = c.left + c.leftWidth;
        // The pair label has first claim on the left column and volume gets the rest. With the
        // column at 15 to 135, a pair button 63 wide and a separator 10 wide, volume starts at 88
        // and can be at most 47 wide. The min with leftEnd keeps that remainder from going below
        // zero.
        const qreal pairW = std::min<qreal>(buttonWidth(QStringLiteral("trading_pair")), c.leftWidth);
        const qreal volumeStart = std::min(leftEnd, c.left + pairW + fm.horizontalAdvance(QStringLiteral(" | ")));
        l.boxes[int(F::pair)] = QRectF(c.left, 0, pairW, height());
        l.boxes[int(F::volume)] = QRectF(volumeStart, 0,
            std::min<qreal>(buttonWidth(QStringLiteral("trading_volume")), leftEnd - volumeStart), height());
        // These two boxes span their whole column, so a press on the blank part beside the label
        // sorts as well.
        l.boxes[int(F::price)] = QRectF(c.middle, 0, c.middleWidth, height());
        l.boxes[int(F::change)] = QRectF(c.right, 0, c.rightWidth, height());
        return l;
    }

    // The clickable box of each sort field.
    QRectF fieldRect(MarketPriceListState::SortField field) const { return layout().boxes.value(int(field)); }
    // Each label as painted, in the order pair, volume, price, change.
    QStringList shownLabels() const
    {
        // Repeats the elision done in paintEvent. Change both together, or this list no longer
        // matches what is on screen.
        const Layout l = layout();
        const QFontMetricsF fm(pixelFont(l.px));
        QStringList out;
        using F = MarketPriceListState::SortField;
        for (F field : {F::pair, F::volume, F::price, F::change})
            out << fm.elidedText(lookUpText(labelKey(field)), Qt::ElideRight,
                                 std::max<qreal>(0, l.boxes.value(int(field)).width() - 13));
        return out;
    }
    static QString labelKey(MarketPriceListState::SortField field)
    {
        using F = MarketPriceListState::SortField;
        switch (field) {
        case F::pair: return QStringLiteral("trading_pair");
        case F::volume: return QStringLiteral("trading_volume");
        case F::price: return QStringLiteral("latest_price");
        case F::change: break;
        }
        // F::change breaks out of the switch to here, so the function returns a key on every path.
        return QStringLiteral("price_change_24h");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Layout l = layout();
        p.setFont(pixelFont(l.px));
        using F = MarketPriceListState::SortField;
        const QColor muted = QColor::fromRgba(kMuted);
        const QFontMetricsF fm(p.font());
        // Both alignments keep text, 3 px gap and 10 px icon together. Right-aligned in a box
        // ending at 215 with text 60 wide, the text starts at 215 - 13 - 60 = 142 and the icon
        // fills 205 to 215.
        auto drawLabel = [&](F field, bool right) {
            const QRectF box = l.boxes.value(int(field));
            const QString line
                = fm.elidedText(lookUpText(labelKey(field)), Qt::ElideRight, std::max<qreal>(0, box.width() - 13));
            const qreal tw = fm.horizontalAdvance(line);
            const qreal x = right ? box.right() - 10 - 3 - tw : box.left();
            p.setPen(muted);
            p.drawText(QRectF(x, box.top(), tw + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
            // The sorted field's icon is drawn white; for the others no colour is passed.
            const bool active = m_state->isSortActive(field);
            MarketIcons::draw(p, sortIcon(*m_state, field), QRectF(x + tw + 3, box.top(), 10, box.height()), 10,
                              active ? std::optional<QColor>(Qt::white) : std::nullopt);
        };
        drawLabel(F::pair, false);
        {
            // The bar is centred in the gap between the two buttons, whose width comes from the
            // separator text measured in layout(). The gap shrinks when the pair label fills the
            // column.
            const QRectF pairBox = l.boxes.value(int(F::pair));
            p.setPen(muted);
            p.drawText(QRectF(pairBox.right(), 0, l.boxes.value(int(F::volume)).left() - pairBox.right(), height()),
                       Qt::AlignCenter, QStringLiteral("|"));
        }
        drawLabel(F::volume, false);
        drawLabel(F::price, true);
        drawLabel(F::change, true);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        using F = MarketPriceListState::SortField;
        for (F field : {F::pair, F::volume, F::price, F::change})
            if (fieldRect(field).contains(event->position())) {
                // The callback changes the shared state before it returns, so the update that
                // follows paints the new sort icon. Returning afterwards limits a press to one
                // field.
                m_onToggle(field);
                update();
                return;
            }
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        using F = MarketPriceListState::SortField;
        bool over = false;
        for (F field : {F::pair, F::volume, F::price, F::change})
            over = over || fieldRect(field).contains(event->position());
        setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    void changeEvent(QEvent* event) override
    {
        // The labels are looked up and measured while painting, so a repaint is enough here; no
        // stored widths go stale.
        if (event->type() == QEvent::LanguageChange)
            update();
        QWidget::changeEvent(event);
    }

private:
    const MarketPriceListState* m_state;
    std::function<void(MarketPriceListState::SortField)> m_onToggle;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Tab bar

MarketPairTabBar::MarketPairTabBar(QWidget* parent)
    : QWidget(parent)
    , m_scrollAnim(new QVariantAnimation(this))
    , m_underlineAnim(new QVariantAnimation(this))
{
    setFixedHeight(30);
    setMouseTracking(true);
    m_scrollAnim->setDuration(160);
    m_scrollAnim->setEasingCurve(QEasingCurve::OutQuad);
    // Each animation step goes through setOffset, which clamps it to the scroll range and takes
    // the underline along.
    connect(m_scrollAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOffset(v.toReal()); });
    m_underlineAnim->setDuration(220);
    m_underlineAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_underlineAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The point is not a position: x carries the underline's left edge and y its width, so one
        // animation moves both in step.
        const QPointF lw = v.toPointF();
        m_underlineLeft = lw.x();
        m_underlineWidth = lw.y();
        update();
    });
}

// Tab widths are measured again only when the keys differ. The tabs and the active index are
// stored first because relayout and the underline update read them. The underline slides only
// while the bar is visible; otherwise it goes straight to its place.
void MarketPairTabBar::setTabs(const QStringList& keys, int active)
{
    const bool changed = keys != m_tabs;
    m_tabs = keys;
    m_active = active;
    if (changed)
        relayout();
    updateActiveUnderline(isVisible());
    update();
}

// Stores the width of each translated label. Painting, hit tests and scrolling all depend on these
// widths, so this has to run again whenever the keys or the language change.
void MarketPairTabBar::relayout()
{
    const QFontMetricsF fm(pixelFont(12));
    m_widths.clear();
    for (const QString& key : m_tabs)
        m_widths.push_back(fm.horizontalAdvance(lookUpText(key)));
    // Looks like a no-op, but the range may have shrunk with the new widths, and this clamps the
    // old offset to it.
    setOffset(m_offset);
}

// Tabs 40, 50 and 60 wide take 40 + 12 + 50 + 12 + 60 = 174 px. In a bar 150 wide, 120 are visible
// and the limit is 54; in a bar 310 wide everything fits and the limit is 0. The 12 px gap counts
// between tabs, not after the last one.
qreal MarketPairTabBar::maxScrollOffset() const
{
    qreal total = 0;
    for (std::size_t i = 0; i < m_widths.size(); ++i)
        total += m_widths[i] + (i + 1 < m_widths.size() ? 12 : 0);
    return std::max<qreal>(0, total - (width() - 2 * kSidePadding));
}

// Gives the tab's place in widget coordinates, scrolling included. With offset 20 and a first tab
// 40 wide, the second starts at 15 - 20 + 40 + 12 = 47. An index without a stored width yields an
// empty rectangle, which contains no point.
QRectF MarketPairTabBar::tabRect(int index) const
{
    if (index < 0 || std::size_t(index) >= m_widths.size())
        return {};
    qreal x = kSidePadding - m_offset;
    for (int i = 0; i < index; ++i)
        x += m_widths[std::size_t(i)] + 12;
    return QRectF(x, 4 + 2, m_widths[std::size_t(index)], 24);
}

void MarketPairTabBar::setOffset(qreal offset)
{
    // The one place where m_offset changes, which keeps it between 0 and maxScrollOffset().
    const qreal clamped = std::clamp<qreal>(offset, 0, maxScrollOffset());
    if (std::abs(clamped - m_offset) > 1e-9) {
        m_offset = clamped;
        // The tabs have just moved, so the underline jumps with them; an animated one would trail
        // behind its label.
        updateActiveUnderline(false);
    }
    update();
}

void MarketPairTabBar::scrollPairs(qreal distance, bool animate)
{
    // The distance counts from the offset shown now, even in the middle of an animation. From
    // offset 30, a step of -80 gives -50 and is clamped to 0.
    const qreal target = std::clamp<qreal>(m_offset + distance, 0, maxScrollOffset());
    // Has to come before the direct jump too, or a running animation would overwrite the new
    // offset at its next step.
    m_scrollAnim->stop();
    if (!animate) {
        setOffset(target);
        return;
    }
    m_scrollAnim->setStartValue(m_offset);
    m_scrollAnim->setEndValue(target);
    m_scrollAnim->start();
}

// Brings the underline to the active tab. With an active index outside the tabs it changes
// nothing.
void MarketPairTabBar::updateActiveUnderline(bool animate)
{
    if (m_active < 0 || m_active >= int(m_tabs.size()))
        return;
    const QRectF r = tabRect(m_active);
    // Compares with the underline as drawn now. Differences of up to half a pixel are left alone,
    // so repeated calls do not restart the animation for nothing.
    if (std::abs(r.left() - m_underlineLeft) <= 0.5 && std::abs(r.width() - m_underlineWidth) <= 0.5)
        return;
    m_underlineAnim->stop();
    // A width of zero means that no underline has been placed yet, so there is nowhere to slide
    // from and it is set directly.
    if (!animate || m_underlineWidth <= 0) {
        m_underlineLeft = r.left();
        m_underlineWidth = r.width();
        update();
        return;
    }
    // Starts from the values now on screen, so a tab change during an animation goes on from there
    // without a jump.
    m_underlineAnim->setStartValue(QPointF(m_underlineLeft, m_underlineWidth));
    m_underlineAnim->setEndValue(QPointF(r.left(), r.width()));
    m_underlineAnim->start();
}

// The arrows cover the full bar height and lie over the outermost tabs, which is why presses are
// tested against them first.
QRectF MarketPairTabBar::leftArrowRect() const
{
    return QRectF(0, 0, 36, 30);
}

QRectF MarketPairTabBar::rightArrowRect() const
{
    return QRectF(width() - 36, 0, 36, 30);
}

void MarketPairTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keeps scrolled tabs and the underline out of the side padding.
    p.setClipRect(QRectF(kSidePadding, 0, width() - 2 * kSidePadding, height()));
    p.setFont(pixelFont(12));
    for (int i = 0; i < int(m_tabs.size()); ++i) {
        const QRectF r = tabRect(i);
        p.setPen(i == m_active ? QColor(Qt::white) : QColor::fromRgba(kMuted));
        p.drawText(r.adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter, lookUpText(m_tabs[i]));
    }
    if (m_underlineWidth > 0)
        p.fillRect(QRectF(m_underlineLeft, height() - 2, m_underlineWidth, 2), QColor::fromRgba(MarketRowText::kAccentColor));
    // The arrow boxes begin at the widget's very edge, outside the clip used for the tabs, so the
    // clip has to go first.
    p.setClipping(false);
    auto drawArrow = [&](const QRectF& box, bool left) {
        // The gradient runs from the panel colour at the outer edge to transparent further in, so
        // the tabs fade out beneath the arrow.
        QLinearGradient g(left ? box.topLeft() : box.topRight(), left ? box.topRight() : box.topLeft());
        g.setColorAt(0, QColor::fromRgba(kPanel));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(box, g);
        // A 16 px icon box, 4 px from the outer edge. In the left box it covers x 4 to 20 and y 7
        // to 23.
        const QRectF icon(left ? box.left() + 4 : box.right() - 4 - 16, box.center().y() - 8, 16, 16);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        const qreal cx = icon.center().x();
        const qreal cy = icon.center().y();
        if (left) {
            path.moveTo(cx + 2.5, cy - 5);
            path.lineTo(cx - 2.5, cy);
            path.lineTo(cx + 2.5, cy + 5);
        } else {
            path.moveTo(cx - 2.5, cy - 5);
            path.lineTo(cx + 2.5, cy);
            path.lineTo(cx - 2.5, cy + 5);
        }
        p.drawPath(path);
    };
    // An arrow is drawn under the same condition that lets it take a press, so a hidden arrow does
    // not block the tab beneath it.
    if (canScrollLeft())
        drawArrow(leftArrowRect(), true);
    if (canScrollRight())
        drawArrow(rightArrowRect(), false);
}

void MarketPairTabBar::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (canScrollLeft() && leftArrowRect().contains(pos)) {
        scrollPairs(-80);
        return;
    }
    if (canScrollRight() && rightArrowRect().contains(pos)) {
        scrollPairs(80);
        return;
    }
    // The target grows by 6 px to the left, right and top. Tabs are 12 px apart, so neighbouring
    // targets meet without overlapping, and a point exactly on the border goes to the earlier tab.
    // The bottom needs no margin because the rectangle already ends at the bar's lower edge, 6 +
    // 24 = 30.
    for (int i = 0; i < int(m_tabs.size()); ++i)
        if (tabRect(i).adjusted(-6, -6, 6, 0).contains(pos)) {
            if (onTabTap)
                onTabTap(i);
            return;
        }
}

void MarketPairTabBar::mouseMoveEvent(QMouseEvent* event)
{
    bool over = (canScrollLeft() && leftArrowRect().contains(event->position()))
        || (canScrollRight() && rightArrowRect().contains(event->position()));
    for (int i = 0; !over && i < int(m_tabs.size()); ++i)
        over = tabRect(i).contains(event->position());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MarketPairTabBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A wider bar has a smaller scroll range, so the offset is clamped again; the tabs then move
    // back to fill the free space.
    setOffset(m_offset);
    updateActiveUnderline(false);
}

void MarketPairTabBar::changeEvent(QEvent* event)
{
    // The stored widths belong to the old language's labels. They are measured again before the
    // underline, which takes its width from them.
    if (event->type() == QEvent::LanguageChange) {
        relayout();
        updateActiveUnderline(false);
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Market list

MarketPriceWidget::MarketPriceWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("market_price_widget"));
    m_model = new MarketRowsModel(this);
    m_searchController = new InputTextController(QString(), this);

    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new TextWidget(QStringLiteral("market_quotes"), TextStyle{QColor(Qt::white), 14, 500});
    title->setMaxLines(1);
    title->setOverflow(TextOverflow::ellipsis);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(kSidePadding, 12, kSidePadding, 8);
    titleRow->addWidget(title);
    column->addLayout(titleRow);

    InputWidgetOptions searchOptions;
    searchOptions.controller = m_searchController;
    // Typing arrives here and ends in setSearchText, which writes to the controller only when the
    // text differs, so the two do not feed each other.
    searchOptions.onChanged = [this](const QString& text) { setSearchText(text); };
    searchOptions.fontSize = 12;
    m_search = InputWidget::search(QColor::fromRgba(0xFF3B3B3B), QMargins(5, 7, 5, 7), QColor::fromRgba(0xFF1E1E1E),
                                   QStringLiteral("symbol_hint"), 4, 30, searchOptions);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kSidePadding, 0, kSidePadding, 6);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    // Tabs, header and rows sit in a widget of their own so that the loading bar can be attached
    // to them without the title and the search box.
    m_listArea = new QWidget;
    auto* listColumn = new QVBoxLayout(m_listArea);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_tabBar = new MarketPairTabBar;
    m_tabBar->onTabTap = [this](int index) { selectTab(index); };
    listColumn->addWidget(m_tabBar);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, QColor::fromRgba(0xFF303030));
    divider->setPalette(dp);
    listColumn->addWidget(divider);
    // The header gets the address of m_state, as the delegate does below, so both show the sort,
    // selection and favorites that the widget's methods write.
    m_header = new MarketPriceHeader(&m_state, [this](SortField field) { toggleSort(field); }, nullptr);
    listColumn->addWidget(m_header);
    m_list = new MarketRowListView;
    m_list->setModel(m_model);
    // An item view does not take ownership of its delegate, so the list is passed as its parent to
    // have it deleted along with the list.
    m_list->setItemDelegate(new MarketPriceRowDelegate(m_model, &m_state, m_list));
    m_list->onPrimaryPress = [this](int row) { selectRow(row); };
    m_list->onSecondaryPress = [this](int row, QPoint pos) { openRowMenu(row, pos); };
    m_list->onDoubleClick = [this](int row) { openChartForRow(row); };
    // Uses the same column maths as the painting, so the clickable area follows the star wherever
    // the row is laid out.
    m_list->hitsStar = [](const QRect& rowRect, const QPoint& pos) { return starRect(rowRect).contains(pos); };
    m_list->onStarTap = [this](int row) {
        if (const SymbolModel* r = m_model->rowAt(row))
            MarketRowWindowOpeners::launch(toggleFavorite(*r));
    };
    listColumn->addWidget(m_list, 1);
    column->addWidget(m_listArea, 1);
    m_loadingBar = new LoadingBar(true, 100, 2, 2000);
    m_loadingBar->attachTo(m_listArea);

    ContextMenuHostOptions menuOptions;
    menuOptions.minWidth = 140;
    menuOptions.maxWidth = 230;
    menuOptions.itemHeight = 36;
    menuOptions.offset = QPointF(5, -20);
    // The nesting is this widget, shortcut host, menu host, panel: the context menu and the
    // shortcuts therefore surround the whole panel, search box included.
    m_menuHost = new ContextMenuHost(panel, menuOptions);
    m_shortcutHost = new AppShortcutHost(m_menuHost, {ShortcutScopes::global(), ShortcutScopes::marketPrice()}, {}, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_shortcutHost);

    // Each service may be absent. The widget then still builds and simply gets no updates from it.
    // Passing this as the context drops the connections when the widget is destroyed.
    if (auto* stream = tryFind<StreamService>())
        connect(stream->marketData().notifier(), &RxNotifier::changed, this, [this] { refreshRows(); });
    if (auto* config = tryFind<ConfigService>()) {
        connect(config->marketMode().notifier(), &RxNotifier::changed, this, [this] { onMarketModeChanged(); });
        // The nav list feeds both the tabs and the filter behind the rows, so both are rebuilt.
        connect(config->symbolNavList().notifier(), &RxNotifier::changed, this, [this] {
            refreshTabs();
            refreshRows();
        });
    }
    // Shows what the services already hold right away; the later load only adds to it through the
    // change notifications connected above.
    refreshTabs();
    refreshRows();
    loadFavoriteSymbols();
    // After the first frame: the loads.
    QTimer::singleShot(0, this, [this] { MarketRowWindowOpeners::launch(getSymbols()); });
}

MarketPriceWidget::~MarketPriceWidget()
{
    MarketPriceTarget::withdraw(this);
}

QString MarketPriceWidget::marketMode() const
{
    auto* config = tryFind<ConfigService>();
    // Without a config service the mode is empty. toggleFavorite then does nothing, and
    // buildContractTagText gives no tag.
    return config ? config->marketMode().value() : QString();
}

QStringList MarketPriceWidget::headerLabels() const
{
    // The cast holds because the constructor creates m_header as a MarketPriceHeader. That class
    // is local to this source file, so code elsewhere gets the labels through this method.
    return static_cast<const MarketPriceHeader*>(m_header)->shownLabels();
}

QStringList MarketPriceWidget::currentNavList() const
{
    auto* config = tryFind<ConfigService>();
    return MarketPriceListState::currentNavList(config ? config->symbolNavList().value() : QStringList());
}

// Takes the stream's current rows and lets the state narrow and order them. Without a stream there
// are no rows; without a config the nav list and the mode are passed on as empty.
std::vector<SymbolModel> MarketPriceWidget::currentDataList() const
{
    auto* stream = tryFind<StreamService>();
    auto* config = tryFind<ConfigService>();
    if (!stream)
        return {};
    return m_state.currentDataList(stream->marketData().items(),
                                   config ? config->symbolNavList().value() : QStringList(), marketMode());
}

// Rebuilds the whole row list from the services and m_state. Any change to data, search text, tab,
// sort or favorites ends here. The log line is written only when an empty list gains rows, so
// ticker updates do not flood the log.
void MarketPriceWidget::refreshRows()
{
    const bool wasEmpty = m_model->rowCount() == 0;
    m_model->setRows(currentDataList());
    if (wasEmpty && m_model->rowCount() > 0)
        qDebug().noquote() << QStringLiteral("[MarketPriceWidget][rows] mode=%1 shown=%2 first=%3")
                                  .arg(marketMode())
                                  .arg(m_model->rowCount())
                                  .arg(m_model->rowAt(0)->symbol);
}

void MarketPriceWidget::refreshTabs()
{
    const QStringList tabs = currentNavList();
    // The highlighted tab is the index the state resolves for the current number of tabs, not
    // activePairIndex taken as it is.
    m_tabBar->setTabs(tabs, m_state.resolveActivePairIndex(int(tabs.size())));
}

// Loads the nav list first and then, one after the other, the two symbol lists. An exception is
// kept until after the try block so that success and failure share the closing steps.
QCoro::Task<void> MarketPriceWidget::getSymbols()
{
    // Taken before the first co_await; the widget may be destroyed during any wait, so later code
    // uses self and not this.
    QPointer<MarketPriceWidget> self(this);
    std::exception_ptr failure;
    try {
        co_await ConfigService::getSymbolNavList();
        if (auto* stream = tryFind<StreamService>()) {
            co_await stream->getSymbolListData();
            co_await stream->getSymbolList();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed step skips those after it and leaves the loading bar shown; the error is reported, the rows shown stay.
    if (self && !failure) {
        self->m_isLoading = false;
        self->m_loadingBar->setLoading(false);
    }
    if (self) {
        qDebug().noquote() << QStringLiteral("[MarketPriceWidget][loaded] mode=%1 rows=%2 tabs=%3 ok=%4")
                                  .arg(self->marketMode())
                                  .arg(self->m_model->rowCount())
                                  .arg(self->currentNavList().join(u','))
                                  .arg(failure ? QStringLiteral("false") : QStringLiteral("true"));
    }
    // Stands outside the check of self, so a failed load is reported even if the widget has gone
    // in the meantime.
    if (failure)
        reportUnhandledError(describeException(failure), false);
}

void MarketPriceWidget::loadFavoriteSymbols()
{
    auto* db = tryFind<DatabaseService>();
    const QString mode = marketMode();
    // Marks earlier loads as outdated. If load 1 for one mode finishes after load 2 for the next,
    // its number 1 no longer equals 2 and its result is dropped. Counting up before the database
    // check also cancels pending loads when there is no database.
    const int generation = ++m_favoriteLoadGeneration;
    if (!db) {
        m_state.favoriteSymbols.clear();
        m_model->refreshAll();
        return;
    }
    QPointer<MarketPriceWidget> self(this);
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, while captures would live in this temporary lambda, which is gone
    // once the statement ends and the coroutine may still be waiting.
    MarketRowWindowOpeners::launch([](QPointer<MarketPriceWidget> self, DatabaseService* db, QString mode,
                                      int generation) -> QCoro::Task<void> {
        const QStringList symbols = co_await db->getFavoriteSymbols(mode);
        if (!self || generation != self->m_favoriteLoadGeneration)
            co_return;
        // The set is replaced only when the new list has arrived, and the keys are stored in upper
        // case, so lookups have to use upper-case keys.
        self->m_state.favoriteSymbols.clear();
        for (const QString& s : symbols)
            self->m_state.favoriteSymbols.insert(s.toUpper());
        qDebug().noquote() << QStringLiteral("[MarketPriceWidget][favorites] mode=%1 count=%2 symbols=%3")
                                  .arg(mode)
                                  .arg(symbols.size())
                                  .arg(symbols.join(u','));
        self->refreshRows();
        // The stars are painted from m_state and are not part of the row data, so the rows are
        // refreshed explicitly even if the list itself is the same.
        self->m_model->refreshAll();
    }(self, db, mode, generation));
}

void MarketPriceWidget::onMarketModeChanged()
{
    // A new mode starts on the second tab, counting from 0. Favorites are stored per mode and so
    // have to be loaded again.
    m_state.activePairIndex = 1;
    refreshTabs();
    refreshRows();
    loadFavoriteSymbols();
}

// The controller keeps the text as typed, the state keeps it trimmed. Typing a space after "btc"
// therefore leaves the search text unchanged, and the rows are not rebuilt.
void MarketPriceWidget::setSearchText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (m_searchController->text() != text)
        m_searchController->setText(text);
    if (trimmed == m_state.searchText)
        return;
    m_state.searchText = trimmed;
    refreshRows();
}

void MarketPriceWidget::selectTab(int index)
{
    m_state.activePairIndex = index;
    refreshTabs();
    refreshRows();
}

void MarketPriceWidget::toggleSort(SortField field)
{
    m_state.toggleSort(field);
    m_header->update();
    refreshRows();
}

void MarketPriceWidget::toggleSortFromContextMenu(SortField field)
{
    m_state.toggleSortFromContextMenu(field);
    // The sort can change here through the menu or a shortcut, without a press on the header, so
    // the header has to be told to repaint.
    m_header->update();
    refreshRows();
}

// The row is taken by value because the coroutine outlives the call, and the model may replace its
// rows during the wait. Without a symbol key, a mode or a database it ends without doing anything.
QCoro::Task<void> MarketPriceWidget::toggleFavorite(SymbolModel row)
{
    const QString key = MarketRowText::resolveSymbolKey(row);
    const QString mode = marketMode().trimmed();
    if (key.isEmpty() || mode.isEmpty())
        co_return;
    auto* db = tryFind<DatabaseService>();
    if (!db)
        co_return;
    QPointer<MarketPriceWidget> self(this);
    // Read once before the wait, so the database and the set in memory are changed in the same
    // direction. The set is changed only after the write has finished; if the write throws, the
    // star stays as it was.
    const bool wasFavorite = m_state.favoriteSymbols.count(key) > 0;
    if (wasFavorite)
        co_await db->removeFavoriteSymbol(mode, key);
    else
        co_await db->addFavoriteSymbol(mode, key);
    // Comes before the check of self: the write has happened, so the change is announced even if
    // this widget has gone, in which case the pointer passed is null.
    MarketFavorites::instance().announce(mode, self.data());
    if (!self)
        co_return;
    if (wasFavorite)
        self->m_state.favoriteSymbols.erase(key);
    else
        self->m_state.favoriteSymbols.insert(key);
    self->refreshRows();
    self->m_model->refreshAll();
}

void MarketPriceWidget::selectRow(int row)
{
    if (const SymbolModel* r = m_model->rowAt(row))
        selectMarketPriceShortcutTarget(*r);
}

// Selecting the same symbol again skips the repaint but still installs the actions, because
// another view may have taken over the commands since.
void MarketPriceWidget::selectMarketPriceShortcutTarget(const SymbolModel& row)
{
    const QString key = MarketRowText::resolveSymbolKey(row);
    if (m_state.selectedSymbolKey != key) {
        m_state.selectedSymbolKey = key;
        m_model->refreshAll();
    }
    setMarketPriceShortcutTarget(row);
}

void MarketPriceWidget::setMarketPriceShortcutTarget(const SymbolModel& row)
{
    m_list->setFocus(Qt::MouseFocusReason);
    const QString target = row.symbol.toUpper();
    QPointer<MarketPriceWidget> self(this);
    // Wraps each action: it does nothing once the widget is gone, and it closes an open row menu
    // before it acts. The actions below hold copies of the row as it was when selected, so later
    // data updates do not reach them.
    auto act = [self](std::function<void(MarketPriceWidget&)> f) {
        return [self, f = std::move(f)] {
            if (!self)
                return;
            self->closeMenu();
            f(*self);
        };
    };
    MarketPriceTarget::Actions actions;
    // These command names are used again in buildRowMenu to look up the shortcut labels; a name
    // changed in one place has to change in the other.
    actions[QStringLiteral("market_price.chart.open")] = act([row, target](MarketPriceWidget& w) { w.openChartWindow(row, target); });
    actions[QStringLiteral("market_price.depth.open")] = act([row, target](MarketPriceWidget& w) {
        MarketRowWindowOpeners::launch(MarketRowWindowOpeners::depth(&w, row.mode.value_or(QString()), target, w.marketMode()));
    });
    actions[QStringLiteral("market_price.market_insights.open")] = act([target](MarketPriceWidget& w) {
        MarketRowWindowOpeners::launch(
            MarketRowWindowOpeners::marketInsights(&w, target, MarketRowWindowOpeners::defaultInterval()));
    });
    actions[QStringLiteral("market_price.favorite.toggle")] = act([row](MarketPriceWidget& w) {
        MarketRowWindowOpeners::launch(w.toggleFavorite(row));
    });
    // The sort commands concern the whole list and ignore the selected row. They take the same
    // path as the sort entries of the context menu.
    actions[QStringLiteral("market_price.sort.price")] = act([](MarketPriceWidget& w) { w.toggleSortFromContextMenu(SortField::price); });
    actions[QStringLiteral("market_price.sort.change")] = act([](MarketPriceWidget& w) { w.toggleSortFromContextMenu(SortField::change); });
    actions[QStringLiteral("market_price.sort.volume")] = act([](MarketPriceWidget& w) { w.toggleSortFromContextMenu(SortField::volume); });
    MarketPriceTarget::install(this, std::move(actions));
}

// Called for every row that is painted. Outside "Futures" mode the tag is empty, and a
// std::exception from the platform service also gives an empty tag, so it does not escape into the
// painting.
QString MarketPriceWidget::buildContractTagText(const SymbolModel& row)
{
    auto* config = tryFind<ConfigService>();
    if (!config || config->marketMode().value() != u"Futures")
        return {};
    try {
        return TradePlatform::getTradePlatformService().buildContractTag(row.symbol).trimmed();
    } catch (const std::exception&) {
        return {};
    }
}

void MarketPriceWidget::openChartWindow(const SymbolModel& row, const QString& targetSymbol)
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge || !bridge->hasChartPresentation())
        return;
    QString tag;
    const QString type = marketMode();
    if (type == u"Futures") {
        // A failed tag lookup leaves the tag empty, and the chart still opens.
        try {
            tag = TradePlatform::getTradePlatformService().getContractTagText(row.symbol).value_or(QString());
        } catch (const std::exception&) {
        }
    }
    bridge->openChartWindow(row.mode.value_or(QString()), row.prefix.value_or(QString()),
                            row.suffix.value_or(QString()), targetSymbol, tag, type);
}

void MarketPriceWidget::openChartForRow(int row)
{
    if (const SymbolModel* r = m_model->rowAt(row))
        openChartWindow(*r, r->symbol.toUpper());
}

void MarketPriceWidget::closeMenu()
{
    if (m_menuHost)
        m_menuHost->close();
}

// The check mark and shortcut text are fixed when the item is built, so the menu has to be built
// anew each time it opens, as openRowMenu does.
ContextMenuItem MarketPriceWidget::buildSortMenuItem(const QString& commandId, SortField field, const QString& label,
                                                     const QString& id)
{
    ContextMenuItem item;
    item.label = label;
    item.id = id;
    item.icon = QStringLiteral("assets/svg/check.svg");
    item.checkedIcon = QStringLiteral("assets/svg/checked.svg");
    item.checked = m_state.isSortActive(field);
    item.shortcut = m_state.sortShortcut(field, marketPriceShortcutLabel(commandId));
    QPointer<MarketPriceWidget> self(this);
    item.onTap = [self, field] {
        if (self)
            self->toggleSortFromContextMenu(field);
    };
    return item;
}

QList<ContextMenuItem> MarketPriceWidget::buildRowMenu(const SymbolModel& row)
{
    const QString target = row.symbol.toUpper();
    // Only chooses the label and icon. The tap calls toggleFavorite, which looks at the state
    // again, so a change made while the menu is open is respected.
    const bool favorite = m_state.isFavorite(row);
    // The taps keep this guarded pointer and copies of the row, so they depend neither on the
    // model's rows nor on the widget still being there.
    QPointer<MarketPriceWidget> self(this);
    auto entry = [](QString id, QString label, QString icon, QString command, std::function<void()> tap) {
        ContextMenuItem item;
        item.id = std::move(id);
        item.label = std::move(label);
        item.leading = std::move(icon);
        item.shortcut = marketPriceShortcutLabel(command).value_or(QString());
        item.onTap = std::move(tap);
        return item;
    };
    QList<ContextMenuItem> items;
    items << entry(QStringLiteral("chartWindow"), QStringLiteral("chart_window"), QStringLiteral("assets/svg/chart_window.svg"),
                   QStringLiteral("market_price.chart.open"), [self, row, target] {
                       if (self)
                           self->openChartWindow(row, target);
                   });
    items << entry(QStringLiteral("depth"), QStringLiteral("trading_depth"), QStringLiteral("assets/svg/depth.svg"),
                   QStringLiteral("market_price.depth.open"), [self, row, target] {
                       if (self)
                           MarketRowWindowOpeners::launch(
                               MarketRowWindowOpeners::depth(self, row.mode.value_or(QString()), target, self->marketMode()));
                   });
    items << entry(QStringLiteral("marketInsights"), QStringLiteral("market_insight_title"),
                   QStringLiteral("assets/svg/market_insights_icon.svg"), QStringLiteral("market_price.market_insights.open"),
                   [self, target] {
                       if (self)
                           MarketRowWindowOpeners::launch(
                               MarketRowWindowOpeners::marketInsights(self, target, MarketRowWindowOpeners::defaultInterval()));
                   });
    items << entry(QStringLiteral("favorite"),
                   favorite ? QStringLiteral("remove_from_favorites") : QStringLiteral("add_to_favorites"),
                   favorite ? QStringLiteral("assets/svg/star_active.svg") : QStringLiteral("assets/svg/star.svg"),
                   QStringLiteral("market_price.favorite.toggle"), [self, row] {
                       if (self)
                           MarketRowWindowOpeners::launch(self->toggleFavorite(row));
                   });
    items << ContextMenuItem::divider();
    items << buildSortMenuItem(QStringLiteral("market_price.sort.price"), SortField::price, QStringLiteral("latest_price"),
                               QStringLiteral("sort_price"));
    items << buildSortMenuItem(QStringLiteral("market_price.sort.change"), SortField::change,
                               QStringLiteral("price_change"), QStringLiteral("sort_change"));
    items << buildSortMenuItem(QStringLiteral("market_price.sort.volume"), SortField::volume, QStringLiteral("turnover"),
                               QStringLiteral("sort_volume"));
    return items;
}

void MarketPriceWidget::openRowMenu(int row, const QPoint& globalPos)
{
    const SymbolModel* r = m_model->rowAt(row);
    if (!r)
        return;
    // The pointer leads into the model, whose rows can be replaced by a refresh. The copy keeps
    // the selection and the menu on the row that was clicked.
    const SymbolModel copy = *r;
    // Selecting first makes the highlight, the shortcut commands and the menu refer to the same
    // row.
    selectMarketPriceShortcutTarget(copy);
    if (m_menuHost)
        m_menuHost->showAt(globalPos, buildRowMenu(copy));
}

void MarketPriceWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        refreshTabs();
        m_header->update();
        // Rows are painted on the list's viewport, so that is the widget to repaint for the
        // translated texts. The tab bar measures its labels again in its own changeEvent.
        m_list->viewport()->update();
    }
    QWidget::changeEvent(event);
}

} // namespace morvi
