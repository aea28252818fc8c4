/*
 * Shows the stored trades of one mount as a window of summary strips and scrolling trade cards.
 * The page takes a controller from the service registry under its tag; a change in the
 * controller's records or error text runs rebuild(), which makes the strips again and hands the
 * records to the card list. The list creates only as many cards as the view needs and moves them
 * among the records while scrolling, so its content height and card positions are computed from
 * one card's height instead of by a layout. To open the window, show() has buildOpenRequest() pack
 * the mount id as an argument, and the standalone page reads it back under the same key.
 */
#include "pages/window/blueprints_order_record/blueprints_order_record_page.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kWhite = 0xFFFFFFFF;
// Both the height reported by heightForWidth() and the positions set by place() are built from
// these two values, so a change here keeps them in step.
constexpr int kTileSpacing = 10;
constexpr int kTileHeight = 34;

// QColor::name() gives #rrggbb without alpha: kGreen becomes #5ecc89.
QString colorName(QRgb c) { return QColor::fromRgba(c).name(); }

QString formatMoney(double v) { return NumberFormatUtils::formatThousands(v, 2); }
// Zero is what a record holds while it has no such price, so zero and below show as a dash instead
// of 0.0000.
QString formatPrice(double v) { return v > 0 ? NumberFormatUtils::formatThousands(v, 4) : QStringLiteral("-"); }
// An unset time is 0 and becomes a dash; formatted, it would read as a date at the start of 1970.
QString formatTime(qint64 ms)
{
    return ms < 1 ? QStringLiteral("-") : GeneralUtils::formatTimestamp(ms, QStringLiteral("MM-dd HH:mm:ss"));
}

// An open trade is grey whatever its profit field holds; green, red and white (exactly zero) are
// for closed trades.
QRgb resultColor(const BluePrintsOrderTradeRecord& r)
{
    if (!r.isClosed())
        return kGrey;
    return r.profit > 0 ? kGreen : r.profit < 0 ? kRed : kWhite;
}

// The transparent background lets the rounded card or strip behind the text show through.
QString labelStyle(QRgb color, int size, bool bold)
{
    return QStringLiteral("color:%1;font-size:%2px;%3background:transparent;")
        .arg(colorName(color))
        .arg(size)
        .arg(bold ? QStringLiteral("font-weight:bold;") : QString());
}

QLabel* label(const QString& text, QRgb color, int size, bool bold, QWidget* parent = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(labelStyle(color, size, bold));
    return l;
}

// One line, cut with an ellipsis at the label's width.
class ElidedLabel final : public QLabel
{
public:
    // The Ignored policy and the small minimum keep the text's length out of the layout, so a long
    // title or value cannot widen the window. The text is set uncut here; the first resize cuts it
    // to the real width.
    ElidedLabel(const QString& text, QRgb color, int size, bool bold, QWidget* parent = nullptr)
        : QLabel(parent)
        , m_full(text)
    {
        setLook(color, size, bold);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setProperty("fullText", text);
        QLabel::setText(text);
    }
    // The whole text is kept apart from the shown one, because QLabel::text() returns the cut
    // version after elide().
    void setFullText(const QString& text)
    {
        m_full = text;
        setProperty("fullText", text);
        elide();
    }
    QString fullText() const { return m_full; }
    // Restyled only when the colour changes: a style sheet costs far more than the text.
    void setColor(QRgb color)
    {
        if (color != m_color)
            setLook(color, m_size, m_bold);
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        elide();
    }

private:
    // Cuts from m_full and not from what is on screen, so a label that gets wider shows the lost
    // part again.
    void elide()
    {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        QLabel::setText(shown);
    }
    void setLook(QRgb color, int size, bool bold)
    {
        // Size and weight are remembered so that setColor() can build the whole style sheet again
        // from a new colour alone.
        m_color = color;
        m_size = size;
        m_bold = bold;
        setStyleSheet(labelStyle(color, size, bold));
    }
    QString m_full;
    QRgb m_color = 0;
    int m_size = 0;
    bool m_bold = false;
};

} // namespace

// --- info grid ---

BluePrintsOrderInfoGrid::BluePrintsOrderInfoGrid(const std::vector<Item>& items, QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The grid has no layout of its own, so this flag is what makes the card's layout ask
    // heightForWidth(); without it the height for 400 pixels from sizeHint() would be used at
    // every width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const Item& item : items) {
        // Tiles are plain children positioned by place(). The three lists grow together, so one
        // index means the same tile, key and value in each of them.
        auto* tile = new QWidget(this);
        auto* v = new QVBoxLayout(tile);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto* key = new ElidedLabel(lookUpText(item.label), kGrey, 10, false, tile);
        auto* value = new ElidedLabel(item.value, item.color, 12, false, tile);
        v->addWidget(key);
        v->addWidget(value);
        m_tiles << tile;
        m_labels << key;
        m_values << value;
    }
}

// Changes texts and colours in place and never adds or removes tiles. Items beyond the tiles made
// by the constructor are ignored, and tiles beyond the items keep their old text.
void BluePrintsOrderInfoGrid::setItems(const std::vector<Item>& items)
{
    for (std::size_t i = 0; i < items.size() && i < std::size_t(m_tiles.size()); ++i) {
        // The cast holds because the constructor puts nothing but ElidedLabel objects into these
        // lists.
        static_cast<ElidedLabel*>(m_labels[qsizetype(i)])->setFullText(lookUpText(items[i].label));
        auto* value = static_cast<ElidedLabel*>(m_values[qsizetype(i)]);
        value->setFullText(items[i].value);
        value->setColor(items[i].color);
    }
}

int BluePrintsOrderInfoGrid::columnsFor(double width)
{
    // The limits are inclusive: 520 gives three columns, 519 gives two, 259 gives one.
    return width >= 520 ? 3 : width >= 260 ? 2 : 1;
}

int BluePrintsOrderInfoGrid::heightForWidth(int width) const
{
    if (width <= 0 || m_tiles.isEmpty())
        return 0;
    const int columns = columnsFor(width);
    // Rounds up so that a part-filled last row counts. Six tiles at width 400 have 2 columns and
    // (6 + 1) / 2 = 3 rows, so 3 * 34 + 2 * 10 = 122 pixels; at width 600 they have 3 columns, 2
    // rows and 78 pixels.
    const int rows = int((m_tiles.size() + columns - 1) / columns);
    return rows * kTileHeight + (rows - 1) * kTileSpacing;
}

QSize BluePrintsOrderInfoGrid::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

void BluePrintsOrderInfoGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(event->size().width());
}

void BluePrintsOrderInfoGrid::place(int width)
{
    const bool visible = width > 0;
    const int columns = columnsFor(width);
    // The width left after the gaps is shared as a fraction. At width 520 a tile is 500 / 3 =
    // 166.67 wide.
    const double tileWidth = (width - (columns - 1) * kTileSpacing) / double(columns);
    for (int i = 0; i < m_tiles.size(); ++i) {
        m_tiles[i]->setVisible(visible);
        const int row = i / columns, column = i % columns;
        // Each x is rounded from the exact fraction, so errors do not add up over the columns, and
        // the width is rounded down so that the last tile stays inside. At width 520 the columns
        // start at 0, 177 and 353, each 166 wide, and the last ends at 519.
        m_tiles[i]->setGeometry(int(std::round(column * (tileWidth + kTileSpacing))), row * (kTileHeight + kTileSpacing),
                                int(std::floor(tileWidth)), kTileHeight);
    }
}

// --- page ---

BluePrintsOrderPage::BluePrintsOrderPage(const QString& mountId, const QString& controllerTag, QWidget* parent)
    : QWidget(parent)
    , m_tag(controllerTag)
{
    setObjectName(QStringLiteral("blueprints_order_page"));
    // A QWidget subclass paints a style sheet background only with this attribute. The selector
    // uses the object name, so child widgets do not take the colour over.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#blueprints_order_page{background:#262626;}"));
    const QString id = mountId.trimmed();
    // This acquire is matched by the release in the destructor, which must use the same tag. The
    // factory holds its own copy of the trimmed id.
    m_controller = &ServiceRegistry::instance().acquire<BluePrintsOrderRecordController>(
        m_tag, [id] { return std::make_unique<BluePrintsOrderRecordController>(id); });

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(10);

    auto* header = new QWidget(this);
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->setSpacing(8);
    hh->addWidget(IconWidget::svg(QStringLiteral("assets/svg/order_records.svg"), IconOptions{.size = 18}, header));
    auto* title = new ElidedLabel(QString(), kWhite, 14, true, header);
    title->setObjectName(QStringLiteral("order_record_title"));
    // rebuild() casts m_title back to ElidedLabel, so it must keep pointing to one.
    m_title = title;
    hh->addWidget(m_title, 1);
    v->addWidget(header);

    m_summaryHost = new QWidget(this);
    m_summaryLayout = new QVBoxLayout(m_summaryHost);
    m_summaryLayout->setContentsMargins(0, 0, 0, 0);
    m_summaryLayout->setSpacing(6);
    v->addWidget(m_summaryHost);

    m_error = label(QString(), kRed, 12, false, this);
    m_error->setObjectName(QStringLiteral("order_record_error"));
    m_error->setWordWrap(true);
    m_error->hide();
    v->addWidget(m_error);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("order_record_list"));
    // With a resizable widget the content follows the viewport's width, while its minimum height
    // sets how far it can scroll. fitHeight() relies on this.
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"
                                         "QScrollBar:vertical{background:transparent;width:6px;}"
                                         "QScrollBar::handle:vertical{background:#4B4C4E;border-radius:3px;min-height:24px;}"
                                         "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"));
    // The list puts itself into the scroll area in its constructor, so there is no setWidget()
    // call here.
    m_cards = new BluePrintsOrderCardList(m_list);
    v->addWidget(m_list, 1);
    m_loadingBar = new LoadingBar(false);
    m_loadingBar->attachTo(m_list);

    if (m_controller) {
        connect(m_controller->records.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
        connect(m_controller->errorText.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
        connect(m_controller->loading.notifier(), &RxNotifier::changed, this, [this] { showLoading(); });
    }
    // Shows what the controller holds by now without waiting for a change signal.
    rebuild();
    showLoading();
}

BluePrintsOrderPage::~BluePrintsOrderPage()
{
    if (m_controller)
        ServiceRegistry::instance().release<BluePrintsOrderRecordController>(m_tag);
}

void BluePrintsOrderPage::showLoading()
{
    const bool on = m_controller && m_controller->loading.value();
    m_loadingBar->setLoading(on);
    m_loadingBar->setVisible(on);
}

// Returns a new strip owned by m_summaryHost; the caller puts it into the layout. An empty mode
// label leaves the heading out.
QWidget* BluePrintsOrderPage::summaryStrip(const BluePrintsOrderSummary& s, const QString& modeLabel)
{
    auto* strip = new QWidget(m_summaryHost);
    strip->setObjectName(QStringLiteral("order_record_summary"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setStyleSheet(QStringLiteral("QWidget#order_record_summary{background:#303030;border-radius:6px;}"));
    auto* outer = new QVBoxLayout(strip);
    outer->setContentsMargins(12, 8, 12, 8);
    outer->setSpacing(4);
    if (!modeLabel.isEmpty())
        outer->addWidget(label(lookUpText(modeLabel), 0xFFFF5714, 11, true, strip));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QRgb profitColor = s.totalProfit > 0 ? kGreen : s.totalProfit < 0 ? kRed : kWhite;
    const struct
    {
        // The key is used twice: to look up the caption and, after "summary_", as the object name
        // of the value label.
        const char* key;
        QString value;
        QRgb color;
    } cells[] = {
        {"profit", formatMoney(s.totalProfit), profitColor},
        {"win_rate", formatMoney(s.winRate) + u'%', kWhite},
        {"blueprint_order_total_trades", QString::number(s.totalTrades), kWhite},
        {"blueprint_order_closed_trades", QString::number(s.closedTrades), kWhite},
        {"blueprint_order_winning_trades", QString::number(s.winningTrades), kWhite},
    };
    for (const auto& c : cells) {
        auto* cell = new QWidget(strip);
        auto* cv = new QVBoxLayout(cell);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(3);
        cv->addWidget(new ElidedLabel(lookUpText(QString::fromLatin1(c.key)), kGrey, 11, false, cell));
        auto* value = new ElidedLabel(c.value, c.color, 14, true, cell);
        value->setObjectName(QStringLiteral("summary_") + QString::fromLatin1(c.key));
        cv->addWidget(value);
        row->addWidget(cell, 1);
    }
    outer->addLayout(row);
    return strip;
}

namespace {

// Compares exact upper-case text; a direction other than these two gets grey.
QRgb directionColor(const QString& direction)
{
    return direction == u"BUY" ? kGreen : direction == u"SELL" ? kRed : kGrey;
}

QString badgeStyle(QRgb color)
{
    const QColor c = QColor::fromRgba(color);
    // %1 fills both text and border colour. The background is the same colour with alpha 38 of
    // 255, a tint of about 15 %.
    return QStringLiteral("color:%1;font-weight:bold;font-size:11px;padding:1px 8px;border:1px solid %1;"
                          "border-radius:4px;background:rgba(%2,%3,%4,38);")
        .arg(c.name())
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue());
}

// Returns the same six items in the same order for every record, since the grid matches items to
// tiles by index and never changes its tile count. Rate text and colour come from showRecord(), so
// this tile and the top row agree.
std::vector<BluePrintsOrderInfoGrid::Item> infoItems(const BluePrintsOrderTradeRecord& r, const QString& rateText,
                                                     QRgb result)
{
    return {
        {QStringLiteral("open_time"), formatTime(r.openTimeMs), kWhite},
        {QStringLiteral("close_time"), formatTime(r.closeTimeMs), kWhite},
        {QStringLiteral("blueprint_order_open_amount"), formatMoney(r.openAmount), kWhite},
        {QStringLiteral("open_price"), formatPrice(r.openPrice), kWhite},
        {QStringLiteral("close_price"), formatPrice(r.closePrice), kWhite},
        {QStringLiteral("return_rate"), rateText, result},
    };
}

// A label whose colour follows what it shows, restyled only when the colour changes.
void recolor(QLabel* l, QRgb color, int size, bool bold)
{
    // The first call finds no property and sets the style. Only the colour is compared, so a label
    // has to be given the same size and weight on every call.
    const QVariant known = l->property("shownColor");
    if (known.isValid() && known.toUInt() == color)
        return;
    l->setProperty("shownColor", color);
    l->setStyleSheet(labelStyle(color, size, bold));
}

} // namespace

// One trade's card; the list gives a card another trade as it scrolls.
class BluePrintsOrderRecordCard final : public QWidget
{
public:
    explicit BluePrintsOrderRecordCard(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("order_record_card"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QWidget#order_record_card{background:#303030;border-radius:6px;}"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(12, 10, 12, 10);
        v->setSpacing(10);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        m_badge = new QLabel(this);
        top->addWidget(m_badge);
        top->addStretch(1);
        m_profitKey = label(QString(), kGrey, 11, false, this);
        top->addWidget(m_profitKey);
        m_profit = new QLabel(this);
        m_profit->setObjectName(QStringLiteral("card_profit"));
        top->addWidget(m_profit);
        m_rate = new QLabel(this);
        top->addWidget(m_rate);
        v->addLayout(top);
        // A default record creates the six tiles at once, so the list can ask a card for its
        // height before a record is shown on it.
        m_grid = new BluePrintsOrderInfoGrid(infoItems({}, QString(), kWhite), this);
        v->addWidget(m_grid);
    }

    // Replaces everything that depends on the trade, because the card may have shown another one
    // before. The style sheets, which are the costly part, are set only on a colour change.
    void showRecord(const BluePrintsOrderTradeRecord& r)
    {
        m_badge->setText(r.direction);
        const QRgb dir = directionColor(r.direction);
        // m_direction starts at 0, which is none of the three direction colours, so the first
        // record sets the badge style.
        if (dir != m_direction || m_badge->styleSheet().isEmpty()) {
            m_direction = dir;
            m_badge->setStyleSheet(badgeStyle(dir));
        }
        m_profitKey->setText(lookUpText(QStringLiteral("profit")));
        const QRgb result = resultColor(r);
        const bool closed = r.isClosed();
        // An open trade has no result yet: its rate and profit are dashes, even though the fields
        // hold numbers.
        const QString rateText = closed ? formatMoney(r.profitRate) + u'%' : QStringLiteral("-");
        m_profit->setText(closed ? formatMoney(r.profit) : QStringLiteral("-"));
        recolor(m_profit, result, 13, true);
        m_rate->setText(rateText);
        recolor(m_rate, result, 13, true);
        m_grid->setItems(infoItems(r, rateText, result));
    }

private:
    QLabel* m_badge = nullptr;
    QLabel* m_profitKey = nullptr;
    QLabel* m_profit = nullptr;
    QLabel* m_rate = nullptr;
    BluePrintsOrderInfoGrid* m_grid = nullptr;
    QRgb m_direction = 0;
};

// --- card list ---

BluePrintsOrderCardList::BluePrintsOrderCardList(QScrollArea* area)
    : QWidget(area)
    , m_area(area)
{
    setObjectName(QStringLiteral("order_record_content"));
    setStyleSheet(QStringLiteral("QWidget#order_record_content{background:transparent;}"));
    // Must exist before setWidget() below, because a resize of the content leads to place(), which
    // uses this label.
    m_empty = label(QString(), kGrey, 12, false, this);
    m_empty->setObjectName(QStringLiteral("order_record_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    area->setWidget(this);
    // When the window gets taller but the content is taller still, the content itself is not
    // resized. Only the viewport's resize tells that more cards came into view.
    area->viewport()->installEventFilter(this);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

BluePrintsOrderCardList::~BluePrintsOrderCardList() = default;

void BluePrintsOrderCardList::setRecords(const std::vector<BluePrintsOrderTradeRecord>& records)
{
    m_records = records;
    // Positions may now stand for other trades. Without this reset, place() would find a matching
    // index and leave the old trade on the card.
    m_shownRecord.assign(m_cards.size(), -1);
    m_empty->setText(lookUpText(QStringLiteral("no_trade_records")));
    // Must come before place(), which needs the first card, made by fitHeight(), to know the card
    // height.
    fitHeight();
    place();
}

// Measures the first card and takes its height for all of them, so a card must not vary in height
// with its record. Zero while there is no card; heightForWidth() may give -1, which also becomes
// 0.
int BluePrintsOrderCardList::cardHeight() const
{
    if (m_cards.empty())
        return 0;
    return std::max(0, m_cards.front()->heightForWidth(cardWidth()));
}

int BluePrintsOrderCardList::cardWidth() const
{
    return std::max(0, width() - kRightMargin);
}

void BluePrintsOrderCardList::fitHeight()
{
    // One hidden card is made just to be measured. Each card pushed needs its entry in
    // m_shownRecord, because the two lists are read by the same index.
    if (!m_records.empty() && m_cards.empty()) {
        m_cards.push_back(new BluePrintsOrderRecordCard(this));
        m_cards.back()->hide();
        m_shownRecord.push_back(-1);
    }
    const int n = int(m_records.size());
    // There is a gap between cards but none after the last: three records take three card heights
    // and two gaps.
    const int h = n > 0 ? n * (cardHeight() + kGap) - kGap : 0;
    if (minimumHeight() != h)
        setMinimumHeight(h);
}

// Works out which records are in view and puts a card on each of them, reusing cards already made.
// It runs on scrolling, on resizing and on new records, so it has to stay cheap.
void BluePrintsOrderCardList::place()
{
    m_empty->setVisible(m_records.empty());
    if (m_records.empty()) {
        m_empty->setGeometry(rect());
        for (QWidget* card : m_cards)
            card->hide();
        // Leaving here also protects the clamps below, whose upper limit n - 1 must not fall under
        // 0.
        return;
    }
    const int h = cardHeight();
    const int step = h + kGap;
    const int top = m_area->verticalScrollBar()->value();
    const int shownHeight = m_area->viewport()->height();
    const int n = int(m_records.size());
    // The scroll position may lie past the last record after the list got shorter, hence the
    // clamp; the max() avoids a division by zero.
    const int first = std::clamp(top / std::max(step, 1), 0, n - 1);
    // Inclusive, and never below first, so at least one card is needed. With a step of 200, a
    // scroll position of 450 and a view of 600, records 450 / 200 = 2 to 1050 / 200 = 5 are
    // covered by four cards.
    const int last = std::clamp((top + shownHeight) / std::max(step, 1), first, n - 1);
    const std::size_t needed = std::size_t(last - first + 1);
    // The pool only grows: cards not needed are hidden below and kept for a taller view.
    while (m_cards.size() < needed) {
        m_cards.push_back(new BluePrintsOrderRecordCard(this));
        m_shownRecord.push_back(-1);
    }
    // A card keeps the record it shows while that stays in view: scrolling by a card restyles one card.
    std::vector<bool> taken(m_cards.size(), false);
    // First pass: cards already showing a wanted record claim it. When the view moves from records
    // 2-5 to 3-6, the cards of 3, 4 and 5 stay, and the card of 2 is left to take 6.
    std::vector<int> cardOf(needed, -1);
    for (std::size_t c = 0; c < m_cards.size(); ++c) {
        const int shown = m_shownRecord[c];
        if (shown >= first && shown <= last && cardOf[std::size_t(shown - first)] < 0) {
            cardOf[std::size_t(shown - first)] = int(c);
            taken[c] = true;
        }
    }
    // Second pass: records without a card take the next unclaimed one. The index only moves
    // forward and cannot run off the end, as there are at least as many cards as records needed.
    std::size_t free = 0;
    for (std::size_t k = 0; k < needed; ++k) {
        if (cardOf[k] < 0) {
            while (taken[free])
                ++free;
            cardOf[k] = int(free);
            taken[free] = true;
        }
        const int record = first + int(k);
        auto* card = static_cast<BluePrintsOrderRecordCard*>(m_cards[std::size_t(cardOf[k])]);
        if (m_shownRecord[std::size_t(cardOf[k])] != record) {
            card->showRecord(m_records[std::size_t(record)]);
            m_shownRecord[std::size_t(cardOf[k])] = record;
        }
        // The position is within the whole content, not the view, as the scroll area moves the
        // content itself. It is set even for a card that keeps its record, because width or height
        // may have changed.
        card->setGeometry(0, record * step, cardWidth(), h);
        card->setVisible(true);
    }
    for (std::size_t c = 0; c < m_cards.size(); ++c)
        if (!taken[c]) {
            m_cards[c]->hide();
            m_shownRecord[c] = -1;
        }
}

std::vector<QWidget*> BluePrintsOrderCardList::cardsInView() const
{
    std::vector<QWidget*> out;
    for (QWidget* card : m_cards)
        if (card->isVisibleTo(this))
            out.push_back(card);
    // Reuse mixes up the order of m_cards, so the cards are sorted by position from top to bottom.
    std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return out;
}

void BluePrintsOrderCardList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Card height follows from the width, so a change of height alone, such as the one a new
    // minimum height brings, needs no new fit.
    if (event->size().width() != event->oldSize().width())
        fitHeight();
    place();
}

bool BluePrintsOrderCardList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area->viewport() && event->type() == QEvent::Resize)
        place();
    // The resize is only observed: the event goes on to the viewport as usual.
    return QWidget::eventFilter(watched, event);
}

void BluePrintsOrderPage::rebuild()
{
    if (!m_controller)
        return;
    // Title and error are refreshed before the check for unchanged records, since either can
    // change while the trades stay the same.
    static_cast<ElidedLabel*>(m_title)->setFullText(m_controller->displayTitle());
    const QString error = m_controller->errorText.value().trimmed();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());

    const std::vector<BluePrintsOrderTradeRecord>& records = m_controller->records.items();
    // Every reload replaces the list: the cards are made again only when a trade changed.
    if (m_built && records == m_shown)
        return;
    // An empty first list equals the still empty m_shown. This flag lets the first call through,
    // so that the summary and the "no records" text are made.
    m_built = true;
    m_shown = records;

    // takeAt() hands over the layout item only, and deleting that does not delete its widget, so
    // both are deleted.
    while (QLayoutItem* item = m_summaryLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Any mode other than "paper" sets live. With paper trades there is a labelled strip for each
    // mode found, live first; without them, or with no records, one unlabelled strip covers
    // everything.
    bool paper = false, live = false;
    for (const BluePrintsOrderTradeRecord& r : records)
        (r.runtimeMode == u"paper" ? paper : live) = true;
    if (paper) {
        // Paper and live results are never added up.
        if (live)
            m_summaryLayout->addWidget(summaryStrip(m_controller->summary(QStringLiteral("live")),
                                                    QStringLiteral("live_trading")));
        m_summaryLayout->addWidget(summaryStrip(m_controller->summary(QStringLiteral("paper")),
                                                QStringLiteral("paper_trading")));
    } else {
        m_summaryLayout->addWidget(summaryStrip(m_controller->summary(), QString()));
    }

    m_cards->setRecords(records);
    // Counts the trades, not the card widgets, which are as many as the view needed.
    m_cardCount = int(records.size());
}

// --- standalone page ---

BluePrintsOrderStandalonePage::BluePrintsOrderStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprints_order_standalone_page"));
    m_mountId = entry.arguments().value(QStringLiteral("mountId")).toString().trimmed();
    // Copied because the close handler runs long after this constructor, when the entry reference
    // may no longer be valid.
    const QString windowId = entry.id();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("BluePrintsOrderStandalonePage{background:#262626;}"));
    WindowTitleBar::Options bar;
    bar.title = entry.title();
    // closeWindow() gives a task and this handler cannot await it, so it is run detached. The
    // manager is looked up at the click; if there is none, nothing happens.
    bar.onClose = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    layout->addWidget(new WindowTitleBar(bar, this));
    // The tag comes from the window id, which ties the page's controller to this window.
    m_page = new BluePrintsOrderPage(m_mountId, controllerTag(windowId), this);
    layout->addWidget(m_page, 1);
}

AppWindowOpenRequest BluePrintsOrderStandalonePage::buildOpenRequest(const QString& mountId, const QString& title)
{
    // The trimmed id goes into both the argument and the singleton key, so " m1 " and "m1" give
    // the same key, blueprints_order_record_m1.
    const QString id = mountId.trimmed();
    AppWindowOpenRequest request(AppWindowSceneType::blueprintsOrderRecord,
                                 title.trimmed().isEmpty() ? lookUpText(QStringLiteral("blueprint_order_records"))
                                                           : title.trimmed());
    request.arguments.insert(QStringLiteral("mountId"), id);
    request.singletonKey = QStringLiteral("blueprints_order_record_") + id;
    request.containerType = AppWindowContainerType::regular;
    request.minSize = QSizeF(420, 420);
    request.preferredSize = QSizeF(640, 620);
    // The page draws its own WindowTitleBar; a system title bar would be a second one.
    request.chrome.showSystemTitleBar = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF262626);
    return request;
}

// The strings are taken by value because the coroutine can outlive the caller's variables once it
// suspends. A blank mount id ends it without a message.
QCoro::Task<void> BluePrintsOrderStandalonePage::show(QWidget* context, QString mountId, QString title)
{
    if (mountId.trimmed().isEmpty())
        co_return;
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager) {
        co_await AppAlertDialog::showNotice(
            QPointer<QWidget>(context),
            lookUpText(QStringLiteral("blueprint_order_records_window_manager_not_registered")), AppAlertType::warning,
            lookUpText(QStringLiteral("blueprint_order_records")));
        co_return;
    }
    AppWindowOpenRequest request = buildOpenRequest(mountId, title);
    try {
        // A std::exception from opening ends here as a debug line, so the awaiting caller is not
        // told of the failure.
        co_await manager->openWindow(std::move(request));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[BlueprintOrderRecord][open] failed: ") + QString::fromUtf8(e.what());
    }
}

} // namespace morvi
