/*
 * Shows the market rows as a sortable table or as a grid of coloured cards. MarketTradeRowsView
 * holds what both share: it pulls sorted, filtered rows from the controller into a model, switches
 * to an empty message when there are none, and handles presses, the context menu, shortcuts and
 * opening windows. ListWidget and GridWidget supply a delegate, the star's hit area and the layout
 * through configureView. Their constructors end with finishSetup, which builds the widget tree and
 * connects the notifiers. From then on changes of search, tab, sort, favorites or market data come
 * back through refresh, while the delegates ask the controller for the favorite state as they
 * paint.
 */
#include "pages/market_trade/market_trade_views.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_icons.h"
#include "pages/home/market_list/market_list_rules.h"
#include "pages/home/market_list/market_price_target.h"
#include "pages/home/market_list/market_row_list_view.h"
#include "pages/home/market_list/market_rows_model.h"
#include "windowing/widgets/app_shortcut_host.h"

namespace morvi::market_trade {

namespace {

using Field = MarketTradeSortField;

QFont pixelFont(qreal px, int weight = 400)
{
    QFont f;
    f.setPixelSize(int(std::lround(px)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// White stands for an unknown change; exactly zero counts as up.
QColor valueColor(const SymbolModel& row)
{
    if (!row.priceChangePercent)
        return Qt::white;
    return QColor::fromRgba(*row.priceChangePercent >= 0 ? MarketRowText::kUpColor : MarketRowText::kDownColor);
}

// The active column gets an arrow for its direction, the others a neutral icon. The state is read
// at paint time, so the header must be repainted after a sort change.
QString sortIconFor(const MarketTradeController& c, Field field)
{
    if (c.isSortFieldActive(field))
        return c.sortOrder().value() == MarketTradeSortOrder::asc ? QStringLiteral("assets/svg/arrow_down.svg")
                                                                 : QStringLiteral("assets/svg/arrow_up.svg");
    return QStringLiteral("assets/svg/arrow_all.svg");
}

// Column boxes of the table: shares 3,2,2,2,2,2,2 with 2 px separators, inside `inner`.
struct ListColumn
{
    Field field;
    // A translation key, looked up while painting, so a language change needs just a repaint.
    const char* label;
    int share;
};
// The order here is the order on screen. The shares add up to 15, the divisor in columnRects, so a
// change to a share or a new column must change that number too.
constexpr ListColumn kColumns[] = {
    {Field::pair, "trading_pair", 3},   {Field::price, "latest_price", 2}, {Field::change, "price_change_24h", 2},
    {Field::high, "high_price", 2},     {Field::low, "low_price", 2},      {Field::volume, "volume", 2},
    {Field::quoteVolume, "turnover", 2},
};
constexpr int kColumnCount = int(std::size(kColumns));

// Takes the six 2 px separators off the width and divides the rest by share. An inner width of 612
// leaves 600, so a unit is 40: the first column is 120 wide and the next starts at 122 with a
// width of 80. Header and rows both use this, which keeps their columns in line. Below 12 px the
// widths become 0, not negative.
std::vector<QRectF> columnRects(const QRectF& inner)
{
    const qreal separators = 2.0 * (kColumnCount - 1);
    const qreal unit = std::max<qreal>(0, inner.width() - separators) / 15.0;
    std::vector<QRectF> out;
    qreal x = inner.left();
    for (const ListColumn& c : kColumns) {
        const qreal w = unit * c.share;
        out.emplace_back(x, inner.top(), w, inner.height());
        x += w + 2;
    }
    return out;
}

// The table header: seven sortable labels.
class ListHeader final : public QWidget
{
public:
    explicit ListHeader(MarketTradeController* controller, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_controller(controller)
    {
        // The band is 32 px high, with 5 px free above and below.
        setFixedHeight(32 + 10);
        // Without tracking, move events arrive only while a button is held, and the cursor
        // wouldn't follow the hover.
        setMouseTracking(true);
    }
    // The 15 px outer margin plus 15 px of padding inside the band, the same insets the row
    // delegate applies to its items. Changing one side alone shifts the labels against the cells.
    QRectF innerRect() const { return QRectF(15 + 15, 5, std::max(0, width() - 60), 32); }
    // Finds the sortable column under a point. Each box is widened by 1 px on both sides, so the 2
    // px separators belong half to either neighbour and leave no dead strip; on a shared edge the
    // left column wins. Points above or below the band give nullopt.
    std::optional<Field> fieldAt(const QPointF& pos) const
    {
        const auto rects = columnRects(innerRect());
        for (int i = 0; i < kColumnCount; ++i)
            if (rects[std::size_t(i)].adjusted(-1, 0, 1, 0).contains(pos))
                return kColumns[i].field;
        return std::nullopt;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(15, 5, width() - 30, 32);
        p.fillRect(box, QColor::fromRgba(0xFF2E2E2E));
        const auto rects = columnRects(innerRect());
        p.setFont(pixelFont(11));
        for (int i = 0; i < kColumnCount; ++i) {
            QRectF r = rects[std::size_t(i)];
            if (i > 0) {
                p.fillRect(QRectF(r.left() - 2, box.top(), 2, 32), QColor::fromRgba(0xFF262626));
                // Later columns are padded from their separator; the first already has its padding
                // from innerRect.
                r.setLeft(r.left() + 15);
            }
            // Keeps 13 px for the 3 px gap and the 10 px sort icon, so a long label is elided and
            // the icon still fits.
            qreal maxText = std::max<qreal>(0, r.width() - 13);
            if (i == 0)
                maxText = std::min<qreal>(maxText, 200);
            const QString text = p.fontMetrics().elidedText(lookUpText(QString::fromLatin1(kColumns[i].label)),
                                                            Qt::ElideRight, int(maxText));
            const qreal tw = p.fontMetrics().horizontalAdvance(text);
            p.setPen(QColor::fromRgba(0xFF808080));
            p.drawText(QRectF(r.left(), r.top(), tw + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
            MarketIcons::draw(p, sortIconFor(*m_controller, kColumns[i].field), QRectF(r.left() + tw + 3, r.top(), 10, r.height()), 10);
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // The click just changes the controller's sort; its notifiers lead to refresh, which loads
        // the new order and repaints this header.
        if (const auto field = fieldAt(event->position()))
            m_controller->toggleSort(*field);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        setCursor(fieldAt(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

private:
    QPointer<MarketTradeController> m_controller;
};

// One table row.
class ListRowDelegate final : public QStyledItemDelegate
{
public:
    ListRowDelegate(const MarketRowsModel* model, MarketTradeController* controller, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_controller(controller)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The 36 px are a 4 px gap and the 32 px box drawn by rowBox, so the two must change
        // together.
        return {std::max(option.rect.width(), 200), 36};
    }
    static QRectF rowBox(const QRect& item) { return QRectF(item.left() + 15, item.top() + 4, item.width() - 30, 32); }
    // The clickable area around the star, 3 px wider than the 11 px icon on either side. For an
    // item at x = 0 the star is drawn from 30 to 41 and the area runs from 27 to 44. It has to
    // follow any move of the icon in paint.
    static QRectF starBox(const QRect& item)
    {
        const QRectF box = rowBox(item);
        return QRectF(box.left() + 15 - 3, box.top(), 11 + 6, box.height());
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const SymbolModel* row = m_model->rowAt(index.row());
        // Nothing is drawn for an index the model has no row for, or once the controller is gone.
        if (!row || !m_controller)
            return;
        // The view uses one painter for many items, so its state is restored at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF box = rowBox(option.rect);
        p->fillRect(box, QColor::fromRgba(index.row() % 2 == 1 ? 0xFF4C4C4C : 0xFF3B3B3B));
        p->fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), QColor::fromRgba(0xFF303030));
        // Same insets as ListHeader::innerRect, so cells sit under their labels.
        const auto rects = columnRects(box.adjusted(15, 0, -15, 0));
        p->setFont(pixelFont(12));
        const QColor color = valueColor(*row);
        // With no change percent the arrow falls back to up, whereas valueColor gives white for
        // the text.
        const bool up = !row->priceChangePercent || *row->priceChangePercent >= 0;
        for (int i = 0; i < kColumnCount; ++i) {
            QRectF r = rects[std::size_t(i)];
            if (i > 0) {
                // One pixel shorter than the box, so the separator doesn't cross the line along
                // the bottom.
                p->fillRect(QRectF(r.left() - 2, box.top(), 2, box.height() - 1), QColor::fromRgba(0xFF262626));
                r.setLeft(r.left() + 15);
            }
            QString text;
            QColor pen = QColor::fromRgba(0xFFB2B2B2);
            switch (kColumns[i].field) {
            case Field::pair: {
                const bool fav = m_controller->isFavorite(*row);
                MarketIcons::draw(*p, fav ? QStringLiteral("assets/svg/star_active.svg") : QStringLiteral("assets/svg/star.svg"),
                                  QRectF(r.left(), r.top(), 11, r.height()), 11);
                // Moves the left edge past the icon and a 6 px gap, so the text drawn after the
                // switch is placed and elided in what remains. The price case does the same for
                // its arrow.
                r.setLeft(r.left() + 11 + 6);
                text = MarketTradeController::buildSymbolPair(*row);
                pen = Qt::white;
                break;
            }
            case Field::price:
                MarketIcons::draw(*p, up ? QStringLiteral("assets/svg/up.svg") : QStringLiteral("assets/svg/down.svg"),
                                  QRectF(r.left(), r.top(), 7, r.height()), 7,
                                  QColor::fromRgba(up ? MarketRowText::kUpColor : MarketRowText::kDownColor));
                r.setLeft(r.left() + 7 + 4);
                text = MarketTradeController::buildPriceText(*row);
                pen = color;
                break;
            case Field::change:
                text = MarketTradeController::buildChangeAmountPercentText(*row);
                pen = color;
                break;
            case Field::high: text = MarketTradeController::buildHighPriceText(*row); break;
            case Field::low: text = MarketTradeController::buildLowPriceText(*row); break;
            case Field::volume: text = MarketTradeController::buildVolumeText(*row); break;
            case Field::quoteVolume: text = MarketTradeController::buildQuoteVolumeText(*row); break;
            }
            p->setPen(pen);
            p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                        p->fontMetrics().elidedText(text, Qt::ElideRight, int(std::max<qreal>(0, r.width()))));
        }
        p->restore();
    }

private:
    // Not owned: the surrounding rows view creates the model and is its parent.
    const MarketRowsModel* m_model;
    QPointer<MarketTradeController> m_controller;
};

// One card of the grid.
class CardDelegate final : public QStyledItemDelegate
{
public:
    CardDelegate(const MarketRowsModel* model, MarketTradeController* controller, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_controller(controller)
    {
    }
    // Set by GridWidget::updateGrid to the grid cell's width, so the size hint and the cell agree.
    void setCardWidth(int w) { m_cardWidth = w; }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {m_cardWidth, 120}; }
    // One pixel narrower than the item, which leaves the gap between columns. The gap between rows
    // comes from the 121 px grid height against the 120 px card.
    static QRectF cardBox(const QRect& item) { return QRectF(item.left(), item.top(), item.width() - 1, 120); }
    // Starts at the left edge of the 15 px star box that paint uses and reaches 6 px past it to
    // the right, 4 px above it and 2 px below. It repeats paint's insets as plain numbers, so both
    // must be changed together.
    static QRectF starBox(const QRect& item)
    {
        const QRectF card = cardBox(item);
        return QRectF(card.right() - 10 - 15, card.top() + 4, 15 + 6, 15 + 6);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const SymbolModel* row = m_model->rowAt(index.row());
        if (!row || !m_controller)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF card = cardBox(option.rect);
        p->fillRect(card, GridWidget::resolveItemBackgroundColor(row->priceChangePercent));
        const QRectF inner = card.adjusted(10, 8, -10, -8);
        const bool fav = m_controller->isFavorite(*row);
        const QRectF star(inner.right() - 15, inner.top(), 15, 15);
        MarketIcons::draw(*p, fav ? QStringLiteral("assets/svg/star_active.svg") : QStringLiteral("assets/svg/star.svg"), star, 11,
                          fav ? QColor::fromRgba(MarketRowText::kAccentColor) : QColor(Qt::white));
        // Leaves out the 15 px star box and a 4 px gap, so the upper two lines don't run under the
        // star.
        const qreal textWidth = std::max<qreal>(0, inner.width() - 19);
        p->setFont(pixelFont(12, 500));
        p->setPen(Qt::white);
        p->drawText(QRectF(inner.left(), inner.top(), textWidth, 15), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(MarketTradeController::buildSymbolPair(*row), Qt::ElideRight, int(textWidth)));
        p->setFont(pixelFont(10));
        QColor muted(Qt::white);
        muted.setAlphaF(0.82);
        p->setPen(muted);
        p->drawText(QRectF(inner.left(), inner.top() + 17, textWidth, 13), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(MarketTradeController::buildQuoteVolumeText(*row), Qt::ElideRight, int(textWidth)));
        // Bottom block: price, 15 px gap, arrow with change amount and percent.
        const qreal changeBlock = 9 + 5 + 13;
        // Laid out upwards from the bottom edge. For a card at y = 0 the inner area runs from 8 to
        // 112, so the change block starts at 85 and the price at 52.
        const qreal changeTop = inner.bottom() - changeBlock;
        const qreal priceTop = changeTop - 15 - 18;
        p->setFont(pixelFont(14, 500));
        p->setPen(Qt::white);
        const int priceRoom = int(inner.width());
        const QString price = MarketTradeController::buildPriceText(*row);
        p->drawText(QRectF(inner.left(), priceTop, inner.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(price, Qt::ElideRight, priceRoom));
        const bool up = !row->priceChangePercent || *row->priceChangePercent >= 0;
        MarketIcons::draw(*p, up ? QStringLiteral("assets/svg/up.svg") : QStringLiteral("assets/svg/down.svg"),
                          QRectF(inner.left(), changeTop, 8, changeBlock), 8, QColor(Qt::white));
        const qreal tx = inner.left() + 8 + 7;
        const qreal tw = std::max<qreal>(0, inner.right() - tx);
        p->setFont(pixelFont(11));
        p->drawText(QRectF(tx, changeTop, tw, 10), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(MarketTradeController::buildChangeAmountText(*row), Qt::ElideRight, int(tw)));
        p->drawText(QRectF(tx, changeTop + 14, tw, 13), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(MarketTradeController::buildChangeText(*row), Qt::ElideRight, int(tw)));
        p->restore();
    }

private:
    const MarketRowsModel* m_model;
    QPointer<MarketTradeController> m_controller;
    int m_cardWidth = 120;
};

} // namespace

// ---------------------------------------------------------------------------------------------

MarketTradeRowsView::MarketTradeRowsView(bool withHeader, QWidget* parent)
    : QWidget(parent)
    , m_controller(&morvi::find<MarketTradeController>())
    , m_withHeader(withHeader)
{
    // The model is a child of this widget, whereas the view has no parent until finishSetup puts
    // it into a layout.
    m_model = new MarketRowsModel(this);
    m_view = new MarketRowListView;
    m_view->setModel(m_model);
    // A plain press makes the row the target of the market price shortcuts, without opening a
    // menu.
    m_view->onPrimaryPress = [this](int row) {
        if (const SymbolModel* r = m_model->rowAt(row))
            setMarketPriceShortcutTarget(*r);
    };
    m_view->onSecondaryPress = [this](int row, QPoint pos) {
        if (const SymbolModel* r = m_model->rowAt(row)) {
            // The pointer refers to the model's row, and refresh may replace the rows; a copy
            // stays valid while the menu is set up.
            const SymbolModel copy = *r;
            showItemContextMenu(copy, pos);
        }
    };
    m_view->onStarTap = [this](int row) {
        // The star's look isn't touched here. The favorites notifier triggers the repaint once the
        // controller's set has changed.
        if (const SymbolModel* r = m_model->rowAt(row))
            MarketRowWindowOpeners::launch(m_controller->toggleFavorite(*r));
    };
}

// Must be called before finishSetup, which puts the header into the layout only if one is set by
// then.
void MarketTradeRowsView::setHeader(QWidget* header)
{
    m_header = header;
}

// Second half of construction, called at the end of the subclass constructors. It calls
// configureView, and a virtual call from the base constructor wouldn't reach the subclass's
// version. It is meant to run once, as it creates the layout and the connections.
void MarketTradeRowsView::finishSetup()
{
    configureView(m_view);
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_header)
        column->addWidget(m_header);
    column->addWidget(m_view, 1);
    auto* empty = new TextWidget(QStringLiteral("no_data"), TextStyle{QColor::fromRgba(0xFF808080), 12});
    empty->setTextAlign(Qt::AlignCenter);
    m_empty = empty;
    auto* stackHost = new QWidget;
    m_stack = new QStackedLayout(stackHost);
    m_stack->addWidget(m_content);
    m_stack->addWidget(m_empty);

    ContextMenuHostOptions menuOptions;
    menuOptions.minWidth = 140;
    menuOptions.maxWidth = 230;
    menuOptions.itemHeight = 36;
    menuOptions.offset = QPointF(5, -20);
    m_menuHost = new ContextMenuHost(stackHost, menuOptions);
    // The widgets are nested from the inside out: the stack of rows and empty message, the menu
    // host around it, then the shortcut host, which is the one placed in this widget's layout.
    m_shortcutHost = new AppShortcutHost(m_menuHost, {ShortcutScopes::global(), ShortcutScopes::marketPrice()}, {}, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_shortcutHost);

    MarketTradeController& c = *m_controller;
    // A change to any of these can alter which rows are shown, their order or how they look, so
    // the list is fetched anew.
    for (RxNotifier* n : {c.searchQuery().notifier(), c.activeNavIndex().notifier(), c.sortField().notifier(),
                          c.sortOrder().notifier(), c.favorites().notifier()})
        connect(n, &RxNotifier::changed, this, [this] { refresh(); });
    // The delegates read the star from the controller, not from the row. Rows that compare the
    // same could still need a new star, so the whole model is refreshed as well.
    connect(c.favorites().notifier(), &RxNotifier::changed, this, [this] { m_model->refreshAll(); });
    // Stream and config services are optional; without them the view updates on the controller's
    // own notifiers.
    if (auto* stream = tryFind<StreamService>())
        connect(stream->marketData().notifier(), &RxNotifier::changed, this, [this] { refresh(); });
    if (auto* config = tryFind<ConfigService>())
        connect(config->symbolNavList().notifier(), &RxNotifier::changed, this, [this] { refresh(); });
    refresh();
}

MarketTradeRowsView::~MarketTradeRowsView()
{
    // Takes back the shortcut actions installed under this widget, so they don't outlive it.
    MarketPriceTarget::withdraw(this);
}

bool MarketTradeRowsView::showsEmptyState() const
{
    // False before finishSetup, when there is no stack yet.
    return m_stack && m_stack->currentWidget() == m_empty;
}

// Replaces the model's rows with the controller's current selection and picks the page to show.
// The rows go in first, because the choice between content and empty message depends on the new
// count.
void MarketTradeRowsView::refresh()
{
    if (!m_controller)
        return;
    m_model->setRows(m_controller->sortedVisibleMarketData());
    if (m_stack)
        m_stack->setCurrentWidget(m_model->rowCount() == 0 ? m_empty : m_content);
    // The sort arrows are read during painting, so the header must be repainted even when the rows
    // stay the same.
    if (m_header)
        m_header->update();
}

// Gives an empty string when no config service is registered.
QString MarketTradeRowsView::marketType() const
{
    auto* config = tryFind<ConfigService>();
    return config ? config->marketMode().value().trimmed() : QString();
}

// A row without a symbol key can't be opened in a window, so it isn't accepted as a target either.
bool MarketTradeRowsView::hasValidShortcutTarget(const SymbolModel& row)
{
    return !MarketRowText::resolveSymbolKey(row).isEmpty();
}

// Binds the market price commands to this row and moves the keyboard focus to the list. A row
// without a key returns false before anything changes, so an earlier target stays in place.
bool MarketTradeRowsView::setMarketPriceShortcutTarget(const SymbolModel& row)
{
    if (!hasValidShortcutTarget(row))
        return false;
    m_view->setFocus(Qt::MouseFocusReason);
    QPointer<MarketTradeRowsView> self(this);
    // Wraps an action so that it does nothing if this widget is gone, and closes an open menu
    // before it runs. A shortcut pressed while the menu is showing thus doesn't leave it behind.
    auto act = [self](std::function<void(MarketTradeRowsView&)> f) {
        return [self, f = std::move(f)] {
            if (!self)
                return;
            if (self->m_menuHost)
                self->m_menuHost->close();
            f(*self);
        };
    };
    MarketPriceTarget::Actions actions;
    // The row is captured by value, so the command keeps its symbol even after the list is
    // re-sorted or reloaded.
    actions[QStringLiteral("market_price.chart.open")] = act([row](MarketTradeRowsView& v) { v.openChartWindowForItem(row); });
    actions[QStringLiteral("market_price.depth.open")] = act([row](MarketTradeRowsView& v) { v.openDepthForItem(row); });
    actions[QStringLiteral("market_price.market_insights.open")] =
        act([row](MarketTradeRowsView& v) { v.openMarketInsightsForItem(row); });
    // The sort commands ignore the row and act on the whole list.
    actions[QStringLiteral("market_price.sort.price")] =
        act([](MarketTradeRowsView& v) { v.controller().toggleSortFromContextMenu(Field::price); });
    actions[QStringLiteral("market_price.sort.change")] =
        act([](MarketTradeRowsView& v) { v.controller().toggleSortFromContextMenu(Field::change); });
    // The volume command sorts by quoteVolume, the turnover column, and not by Field::volume. The
    // menu entry built in buildItemMenu uses the same field.
    actions[QStringLiteral("market_price.sort.volume")] =
        act([](MarketTradeRowsView& v) { v.controller().toggleSortFromContextMenu(Field::quoteVolume); });
    MarketPriceTarget::install(this, std::move(actions));
    return true;
}

// Builds a checkable sort entry whose tick and arrow show the sort state at the moment the menu is
// built.
ContextMenuItem MarketTradeRowsView::buildSortMenuItem(const QString& commandId, MarketTradeSortField field,
                                                       const QString& label, const QString& id)
{
    ContextMenuItem item;
    item.label = label;
    item.id = id;
    item.icon = QStringLiteral("assets/svg/check.svg");
    item.checkedIcon = QStringLiteral("assets/svg/checked.svg");
    item.checked = m_controller->isSortFieldActive(field);
    const QString shortcut = marketPriceShortcutLabel(commandId).value_or(QString());
    const QString arrow = m_controller->sortShortcutText(field);
    // Joins key label and sort arrow with a space only if both exist: "P" and "↓" give "P ↓", and
    // either one alone appears without a stray space.
    item.shortcut = arrow.isEmpty() ? shortcut : (shortcut.isEmpty() ? arrow : shortcut + u' ' + arrow);
    QPointer<MarketTradeController> controller = m_controller;
    item.onTap = [controller, field] {
        if (controller)
            controller->toggleSortFromContextMenu(field);
    };
    return item;
}

// Lists three entries that open a window for the row, a divider, and three sort entries. The
// command ids match those installed by setMarketPriceShortcutTarget, so the key label shown
// belongs to the same action.
QList<ContextMenuItem> MarketTradeRowsView::buildItemMenu(const SymbolModel& row)
{
    // The menu callbacks can outlast this widget, so they check a guarded pointer and keep their
    // own copy of the row.
    QPointer<MarketTradeRowsView> self(this);
    auto entry = [](QString label, QString id, QString icon, QString command, std::function<void()> tap) {
        ContextMenuItem item;
        item.label = std::move(label);
        item.id = std::move(id);
        item.leading = std::move(icon);
        item.shortcut = marketPriceShortcutLabel(command).value_or(QString());
        item.onTap = std::move(tap);
        return item;
    };
    QList<ContextMenuItem> items;
    items << entry(QStringLiteral("chart_window"), QStringLiteral("chart_window"), QStringLiteral("assets/svg/chart_window.svg"),
                   QStringLiteral("market_price.chart.open"), [self, row] {
                       if (self)
                           self->openChartWindowForItem(row);
                   });
    items << entry(QStringLiteral("trading_depth"), QStringLiteral("market_depth"), QStringLiteral("assets/svg/depth.svg"),
                   QStringLiteral("market_price.depth.open"), [self, row] {
                       if (self)
                           self->openDepthForItem(row);
                   });
    items << entry(QStringLiteral("market_insight_title"), QStringLiteral("market_insights"),
                   QStringLiteral("assets/svg/market_insights_icon.svg"), QStringLiteral("market_price.market_insights.open"),
                   [self, row] {
                       if (self)
                           self->openMarketInsightsForItem(row);
                   });
    items << ContextMenuItem::divider();
    items << buildSortMenuItem(QStringLiteral("market_price.sort.price"), Field::price, QStringLiteral("latest_price"),
                               QStringLiteral("sort_price"));
    items << buildSortMenuItem(QStringLiteral("market_price.sort.change"), Field::change, QStringLiteral("price_change"),
                               QStringLiteral("sort_change"));
    items << buildSortMenuItem(QStringLiteral("market_price.sort.volume"), Field::quoteVolume, QStringLiteral("turnover"),
                               QStringLiteral("sort_quote_volume"));
    return items;
}

void MarketTradeRowsView::showItemContextMenu(const SymbolModel& row, const QPoint& globalPos)
{
    // The target is set first, so that menu and shortcuts refer to the same row. If the row has no
    // key, no menu opens.
    if (!setMarketPriceShortcutTarget(row) || !m_menuHost)
        return;
    m_menuHost->showAt(globalPos, buildItemMenu(row));
}

// Collects the symbol key, the trimmed and upper-cased prefix and suffix, the market type and the
// row's mode, and launches the chart opener with them. Missing optional parts become empty
// strings; a missing key ends the call quietly.
void MarketTradeRowsView::openChartWindowForItem(const SymbolModel& row)
{
    const QString key = MarketRowText::resolveSymbolKey(row);
    if (key.isEmpty())
        return;
    const QString mode = row.mode.value_or(QString()).trimmed();
    // The values are matched by position, and several are strings, so a swapped pair would still
    // compile.
    MarketChartOpenArgs args{key,
                             row.prefix.value_or(QString()).trimmed().toUpper(),
                             row.suffix.value_or(QString()).trimmed().toUpper(),
                             marketType(),
                             mode,
                             MarketRowWindowOpeners::defaultInterval()};
    MarketRowWindowOpeners::launch(MarketRowWindowOpeners::chart(this, std::move(args)));
}

// Passes the row's mode before the key, then the market type; a row without a key opens nothing.
void MarketTradeRowsView::openDepthForItem(const SymbolModel& row)
{
    const QString key = MarketRowText::resolveSymbolKey(row);
    if (key.isEmpty())
        return;
    MarketRowWindowOpeners::launch(
        MarketRowWindowOpeners::depth(this, row.mode.value_or(QString()).trimmed(), key, marketType()));
}

// Needs just the key and the default interval, and like the other openers does nothing without a
// key.
void MarketTradeRowsView::openMarketInsightsForItem(const SymbolModel& row)
{
    const QString key = MarketRowText::resolveSymbolKey(row);
    if (key.isEmpty())
        return;
    MarketRowWindowOpeners::launch(MarketRowWindowOpeners::marketInsights(this, key, MarketRowWindowOpeners::defaultInterval()));
}

void MarketTradeRowsView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        if (m_header)
            m_header->update();
        // An item view paints on its viewport, so that is the widget to update for texts
        // translated during painting.
        m_view->viewport()->update();
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------

ListWidget::ListWidget(QWidget* parent)
    : MarketTradeRowsView(true, parent)
{
    m_headerWidget = new ListHeader(&controller());
    // Has to come before finishSetup, or the header would be left out of the layout.
    setHeader(m_headerWidget);
    finishSetup();
}

void ListWidget::configureView(MarketRowListView* view)
{
    view->setItemDelegate(new ListRowDelegate(rowsModel(), &controller(), view));
    // Uses the delegate's own star geometry, so a click is tested against the place where the star
    // is painted.
    view->hitsStar = [](const QRect& item, const QPoint& pos) { return ListRowDelegate::starBox(item).contains(pos); };
}

GridWidget::GridWidget(QWidget* parent)
    : MarketTradeRowsView(false, parent)
{
    finishSetup();
}

// Takes the larger of two counts. Rounding up by 121 keeps a card with its gap at 121 px or less,
// up to the cap of 1000 columns; rounding down by 111 adds columns on wide views. A width of 500
// gives max(5, 4) = 5, and 2419 gives max(20, 21) = 21. The lower limit of 1 keeps the result
// usable as a divisor.
int GridWidget::columnCount(qreal width)
{
    const int byMin = std::clamp(int(std::ceil((width + 1) / 121.0)), 1, 1000);
    const int byMax = std::clamp(int(std::floor((width + 1) / 111.0)), 1, 1000);
    return std::max(byMin, byMax);
}

// Maps the change percent to a card colour by its sign and size. The limits 0.5, 1 and 3 belong to
// the lower band, so 0.5 still gets the first green and 3.2 the last; -0.7 gets the second red.
// Zero is green.
QColor GridWidget::resolveItemBackgroundColor(const std::optional<double>& changePercent)
{
    // NaN would fail every comparison below and end up in the strongest red, so it shares the
    // translucent grey of a missing value, as does infinity.
    if (!changePercent || !std::isfinite(*changePercent)) {
        QColor c = QColor::fromRgba(0xFF303030);
        c.setAlphaF(0.45);
        return c;
    }
    const double p = *changePercent;
    const double m = std::fabs(p);
    if (p >= 0) {
        if (m <= 0.5)
            return QColor::fromRgba(0xFF56B37B);
        if (m <= 1)
            return QColor::fromRgba(0xFF65B986);
        if (m <= 3)
            return QColor::fromRgba(0xFF45BB73);
        return QColor::fromRgba(0xFF319658);
    }
    if (m <= 0.5)
        return QColor::fromRgba(0xFFEA5351);
    if (m <= 1)
        return QColor::fromRgba(0xFFDD3937);
    if (m <= 3)
        return QColor::fromRgba(0xFFED201D);
    return QColor::fromRgba(0xFFC60502);
}

void GridWidget::configureView(MarketRowListView* view)
{
    view->setViewMode(QListView::IconMode);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setMovement(QListView::Static);
    view->setResizeMode(QListView::Adjust);
    view->setSpacing(0);
    // Must be set before updateGrid runs, which looks the delegate up in the view to give it the
    // card width.
    view->setItemDelegate(new CardDelegate(rowsModel(), &controller(), view));
    view->hitsStar = [](const QRect& item, const QPoint& pos) { return CardDelegate::starBox(item).contains(pos); };
    // The view can change size on its own, so its resize report leads to updateGrid as well as
    // this widget's resizeEvent.
    view->onResized = [this] { updateGrid(); };
    updateGrid();
}

void GridWidget::resizeEvent(QResizeEvent* event)
{
    MarketTradeRowsView::resizeEvent(event);
    updateGrid();
}

// Derives the cell size from the viewport and gives it to both delegate and view. For a viewport
// of 600 with a hidden scroll bar that wants 14 px, there are 5 columns, 586 usable pixels and
// cells of 117, in which the card is drawn 116 wide.
void GridWidget::updateGrid()
{
    MarketRowListView* view = itemView();
    const int width = view->viewport()->width();
    const int columns = columnCount(width);
    // The wrapping layout keeps room for a vertical scroll bar that may appear.
    const int usable = width - (view->verticalScrollBar()->isVisible() ? 0 : view->verticalScrollBar()->sizeHint().width());
    // Integer division rounds down, so a full row of cells doesn't exceed the usable width and
    // wrap early. The minimum of 1 covers a view that has no width yet.
    const int cell = std::max(1, usable / columns);
    if (auto* d = dynamic_cast<CardDelegate*>(view->itemDelegate()))
        d->setCardWidth(cell);
    const QSize grid(cell, 121);
    // Setting the grid size makes the view lay out its items again, so an unchanged size is
    // skipped; this also stops a resize caused by that layout from repeating the work.
    if (view->gridSize() != grid)
        view->setGridSize(grid);
}

} // namespace morvi::market_trade
