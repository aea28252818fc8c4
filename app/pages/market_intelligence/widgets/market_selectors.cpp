/*
 * Builds the top bar of the market page: a symbol picker with a searchable menu, a timeframe
 * picker and three buttons. The symbol selector holds the search text, tab, sort order and
 * favourites, while the menu keeps only what it last drew and works it out anew in rebuild(). Taps
 * in the menu change the selector and then lead to a rebuild; changed market data or market mode
 * do the same while the menu is open. A chosen symbol or timeframe goes to the controller, and the
 * triggers read their labels back from its state. Services and controller may be absent, and the
 * code then falls back or does nothing.
 */
#include "pages/market_intelligence/widgets/market_selectors.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/i18n/translation.h"
#include "common/market_intelligence/utils/market_insight_price_formatter.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/icon_widget.h"
#include "global/service_registry.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/dashboard_components.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi {

namespace {

// Without a ConfigService the mode counts as "Spot", so isFutures() is false. Code that must not
// act on this default, such as loadFavorites(), tests for the service itself.
QString marketModeText()
{
    auto* config = tryFind<ConfigService>();
    return config ? config->marketMode().value() : QStringLiteral("Spot");
}

bool isFutures()
{
    return marketModeText() == QLatin1String("Futures");
}

// Brings mode names to one form for comparing: " usdt-m " becomes "USDT-M" and then "USDT", equal
// to a tab named "USDT". Upper case has to come before remove(), which is case-sensitive here and
// would miss "-m".
QString normalizeMode(QString mode)
{
    return mode.trimmed().toUpper().remove(QStringLiteral("-M"));
}

// A small button: an SVG icon and an optional text, grey, white while hovered.
class InsightButton final : public QWidget
{
public:
    // An empty textKey gives an icon-only button. The label still exists but stays hidden, so the
    // other methods need no null test.
    InsightButton(QString icon, qreal iconSize, QString textKey, QString tooltipKey, std::function<void()> onTap,
                  QWidget* parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(30);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(5);
        row->addStretch(1);
        m_icon = IconWidget::svg(icon, {.size = iconSize, .color = QColor::fromRgba(0xFF808080)});
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
        m_text = new InsightLabel(0xFFB2B2B2, 12);
        m_text->setElide(false);
        m_textKey = textKey;
        row->addWidget(m_text, 0, Qt::AlignVCenter);
        row->addStretch(1);
        // Comes after addWidget() has given the label a parent; shown without one, it would open
        // as a window of its own.
        m_text->setVisible(!textKey.isEmpty());
        m_tooltip = AppTooltip::attach(this, tooltipKey);
        retranslate();
    }
    void setIcon(const QString& icon) { m_icon->setName(icon); }
    void setTooltipKey(const QString& key) { m_tooltip->setMessage(key); }
    void setTextShown(bool shown) { m_text->setVisible(shown && !m_textKey.isEmpty()); }
    void retranslate()
    {
        if (!m_textKey.isEmpty())
            m_text->setText(lookUpText(m_textKey));
    }
    QString tooltipKey() const { return m_tooltip->message(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF303030), 1));
        p.setBrush(QColor::fromRgba(m_hover ? 0xFF303030 : 0xFF262626));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hover = true;
        m_icon->setColor(QColor(Qt::white));
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hover = false;
        m_icon->setColor(QColor::fromRgba(0xFF808080));
        update();
    }
    // Acts on release and only inside the button, so a press can be cancelled by dragging away
    // before letting go.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    IconWidget* m_icon;
    InsightLabel* m_text;
    QString m_textKey;
    AppTooltip* m_tooltip;
    bool m_hover = false;
};

} // namespace

MarketSelectorTrigger::MarketSelectorTrigger(QWidget* parent)
    : QWidget(parent)
    , m_turn(this, [this] { update(); })
{
    m_turn.setDurationMs(140);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    // The 24 pixels on the right keep the text clear of the arrow, whose centre is 13 pixels from
    // the edge and which reaches 4 pixels to each side.
    row->setContentsMargins(10, 0, 24, 0);
    m_label = new InsightLabel(0xFFFFFFFF, 13, 500, this);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
}

// Only a real change of the open flag restarts the arrow's turn, so a new label arriving halfway
// does not disturb it.
void MarketSelectorTrigger::set(const QString& label, bool open, QRgb color)
{
    m_label->setText(label);
    m_label->setColor(color);
    if (open != m_open) {
        // Read the present position before m_open changes, as arrowTurn() computes with it. If the
        // menu closes with the arrow 0.4 of the way round, the turn back starts at 0.4 and does
        // not jump.
        m_turnFrom = arrowTurn();
        m_open = open;
        m_turn.start();
    }
    update();
}

// The arrow position, 0 for closed and 1 for open, blended from m_turnFrom to the current target.
// With m_turnFrom 0.4, an open target and an animation value of 0.5 it gives 0.4 + 0.6 * 0.5 =
// 0.7, which paintEvent() turns into 126 degrees.
double MarketSelectorTrigger::arrowTurn() const
{
    const double to = m_open ? 1 : 0;
    return m_turnFrom + (to - m_turnFrom) * m_turn.value();
}

QString MarketSelectorTrigger::label() const
{
    return m_label->text();
}

void MarketSelectorTrigger::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(m_open ? 0xFFFF5714 : 0xFF3A3A3A), 1));
    p.setBrush(QColor::fromRgba(0xFF222222));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    // The arrow, turning half a turn while open.
    p.translate(width() - 13, height() / 2.0);
    p.rotate(180 * arrowTurn());
    QPainterPath arrow;
    arrow.moveTo(-4, -2);
    arrow.lineTo(0, 2);
    arrow.lineTo(4, -2);
    p.setPen(QPen(QColor::fromRgba(0xFFB2B2B2), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
}

void MarketSelectorTrigger::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && onTap)
        onTap();
    // The base handler ignores the press, which lets it travel on to the parent widget.
    // MarketTimeframeSelector sets no onTap and wraps its trigger in an AppDropdown.
    QWidget::mousePressEvent(e);
}

// Places the panel below the anchor when at least 300 pixels are free there or when above has no
// more room, otherwise above. With a height of 600 and an anchor from 400 to 430, below is 600 -
// 430 - 14 = 156 and above is 400 - 14 = 386, so it opens upward, 386 high, with its top at 400 -
// 386 - 6 = 8.
MarketSymbolMenuPlacement MarketSymbolMenuPlacement::compute(const QSizeF& screen, const QRectF& anchor)
{
    const double width = std::clamp(screen.width() - 16, 280.0, 520.0);
    // The 14 pixels are the 6-pixel gap to the anchor plus 8 pixels of margin at the window edge.
    const double below = screen.height() - anchor.bottom() - 14;
    const double above = anchor.top() - 14;
    const bool openBelow = below >= 300 || below >= above;
    const double height = std::clamp(openBelow ? below : above, 220.0, 430.0);
    // The inner max keeps the upper bound from dropping under 8, since std::clamp is undefined
    // when its bounds are reversed. A window 250 wide gets a 280-pixel panel and an upper bound of
    // -38, which becomes 8.
    const double left = std::clamp(anchor.left(), 8.0, std::max(8.0, screen.width() - width - 8));
    const double top = openBelow ? anchor.bottom() + 6 : std::max(8.0, anchor.top() - height - 6);
    return {QRectF(left, top, width, height), openBelow};
}

// ---- the menu

class MarketSymbolMenu final : public QWidget
{
public:
    // Covers overlayParent completely and puts the visible panel at panelRect, so a press beside
    // the panel lands on this widget and can close the menu. The order of building matters: the
    // captions take m_header as their parent, and the rebuild() at the end needs the tab bar, the
    // row list and the empty label.
    MarketSymbolMenu(MarketSymbolSelector* selector, QWidget* overlayParent, const QRectF& panelRect)
        : QWidget(overlayParent)
        , m_selector(selector)
    {
        setObjectName(QStringLiteral("market-symbol-menu-overlay"));
        setGeometry(overlayParent->rect());
        m_panel = new QWidget(this);
        m_panel->setObjectName(QStringLiteral("market-symbol-menu"));
        m_panel->setGeometry(panelRect.toRect());
        m_panel->setAutoFillBackground(true);
        QPalette pal = m_panel->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(0xFF262626));
        m_panel->setPalette(pal);
        auto* v = new QVBoxLayout(m_panel);
        v->setContentsMargins(1, 8, 1, 1);
        v->setSpacing(0);
        m_search = new QLineEdit(m_panel);
        m_search->setObjectName(QStringLiteral("market-symbol-search-box"));
        m_search->setPlaceholderText(lookUpText(QStringLiteral("symbol_hint")));
        m_search->setStyleSheet(QStringLiteral("QLineEdit{background:#222222;color:#FFFFFF;border:1px solid #3A3A3A;"
                                               "border-radius:4px;padding:4px 8px;font-size:12px;}"));
        auto* searchRow = new QHBoxLayout;
        searchRow->setContentsMargins(8, 0, 8, 6);
        searchRow->addWidget(m_search);
        v->addLayout(searchRow);
        // Trimming means that a query of nothing but spaces counts as no search, so the tab filter
        // applies again.
        QObject::connect(m_search, &QLineEdit::textChanged, this, [this](const QString& t) {
            m_selector->searchText = t.trimmed();
            rebuild();
        });
        // The tabs scroll sideways when they are wider than the menu.
        m_tabScroll = new QScrollArea(m_panel);
        m_tabScroll->setObjectName(QStringLiteral("market-symbol-tab-bar"));
        m_tabScroll->setFrameShape(QFrame::NoFrame);
        m_tabScroll->setFixedHeight(34);
        m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_tabScroll->setWidgetResizable(true);
        m_tabScroll->viewport()->setAutoFillBackground(false);
        // Wheel events arrive at the viewport and not at the scroll area, so the filter has to sit
        // there.
        m_tabScroll->viewport()->installEventFilter(this);
        m_tabs = new QWidget;
        m_tabs->setAutoFillBackground(false);
        new QHBoxLayout(m_tabs);
        m_tabs->layout()->setContentsMargins(8, 0, 8, 0);
        m_tabs->layout()->setSpacing(16);
        m_tabScroll->setWidget(m_tabs);
        v->addWidget(m_tabScroll);
        v->addWidget(insightDivider(Qt::Horizontal));
        m_header = new QWidget(m_panel);
        m_header->setFixedHeight(32);
        auto* hr = new QHBoxLayout(m_header);
        hr->setContentsMargins(10, 0, 10, 0);
        // The last number is the column's stretch share. RowList::paintEvent() repeats the 3:2:2:2
        // split by hand, so a change to the columns has to be made in both places.
        const std::tuple<const char*, MarketSymbolSortField, Qt::Alignment, int> columns[] = {
            {"trading_pair", MarketSymbolSortField::pair, Qt::AlignLeft, 3},
            {"latest_price", MarketSymbolSortField::price, Qt::AlignRight, 2},
            {"price_change_24h", MarketSymbolSortField::change, Qt::AlignRight, 2},
            {"trading_volume", MarketSymbolSortField::volume, Qt::AlignRight, 2}};
        for (const auto& [key, field, align, share] : columns) {
            auto* caption = new HeaderCaption(QString::fromLatin1(key), field, align, this);
            m_captions.append(caption);
            hr->addWidget(caption, share);
        }
        v->addWidget(m_header);
        v->addWidget(insightDivider(Qt::Horizontal));
        m_scroll = new QScrollArea(m_panel);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_rows = new RowList(this);
        m_scroll->setWidget(m_rows);
        v->addWidget(m_scroll, 1);
        m_empty = new InsightLabel(0xFF808080, 12);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setParent(m_panel);
        v->addWidget(m_empty, 1);
        // Fills the menu before it is first shown; raise() then puts the overlay above the widgets
        // that share its parent.
        rebuild();
        raise();
        show();
    }

    QLineEdit* searchBox() const { return m_search; }
    QWidget* panel() const { return m_panel; }
    QStringList tabs() const { return m_tabNames; }
    // Gives null for an index out of range. The pointer lasts only until the next rebuild(), which
    // deletes the tabs.
    QWidget* tabWidget(int i) const { return m_tabWidgets.value(i); }
    QWidget* rowList() const { return m_rows; }
    QWidget* headerCaption(int i) const { return m_captions.value(i); }
    // Refers to the rows of the last rebuild(), which replaces the vector, so references to single
    // rows must not be kept across one.
    const std::vector<SymbolModel>& visibleRows() const { return m_visible; }
    // The row's rectangle in the row list.
    QRect rowRect(int i) const { return QRect(0, i * 44, m_rows->width(), 44); }

    // Recomputes tabs and rows from the selector's present state. It deletes the old tab widgets
    // at once, so it must not run inside a tab's own event handler. The column captions stay and
    // are only repainted.
    void rebuild()
    {
        const std::vector<SymbolModel> rows = m_selector->menuRows();
        QStringList nav;
        if (auto* config = tryFind<ConfigService>())
            nav = config->symbolNavList().value();
        m_tabNames = MarketSymbolSelector::buildTabs(rows, nav, isFutures());
        // Runs before the tabs are made because it may pull selectedTabIndex back into range, and
        // the new tabs read that index when they paint.
        m_visible = m_selector->visibleMarketData(rows, m_tabNames, isFutures());
        qDeleteAll(m_tabWidgets);
        m_tabWidgets.clear();
        for (int i = 0; i < m_tabNames.size(); ++i) {
            auto* tab = new TabCaption(m_tabNames[i], i, this);
            m_tabWidgets.append(tab);
            static_cast<QHBoxLayout*>(m_tabs->layout())->insertWidget(i, tab);
        }
        // Deleted tabs have left the layout, so the counts are equal only while it has no stretch
        // item. The first run with 3 tabs counts 3 and adds the stretch; a later run with 2 tabs
        // counts 2 + 1 = 3 and adds nothing.
        if (static_cast<QHBoxLayout*>(m_tabs->layout())->count() == m_tabNames.size())
            static_cast<QHBoxLayout*>(m_tabs->layout())->addStretch(1);
        for (auto* c : m_captions)
            c->update();
        // RowList has no children to give it a size, so its height is set here: 100 rows make 4400
        // pixels to scroll over. The 44 is used again by rowRect(), the painting and the mouse
        // handlers, and has to agree in all of them.
        m_rows->setFixedHeight(int(m_visible.size()) * 44);
        m_rows->update();
        m_empty->setText(lookUpText(QStringLiteral("no_data")));
        m_empty->setVisible(m_visible.empty());
        m_scroll->setVisible(!m_visible.empty());
    }

    // The symbolKey() of the row under the mouse, empty for none. A key instead of an index keeps
    // the highlight on the same symbol when new data reorders the rows.
    QString hoveredKey;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A wheel over the tab bar moves it sideways.
        if (watched == m_tabScroll->viewport() && event->type() == QEvent::Wheel) {
            auto* w = static_cast<QWheelEvent*>(event);
            const QPoint d = w->angleDelta();
            QScrollBar* bar = m_tabScroll->horizontalScrollBar();
            // Sideways movement wins when there is any, otherwise the vertical one is used. A
            // wheel notch down gives y = -120 and moves the bar 60 pixels to the right; setValue()
            // keeps the result within the bar's range.
            bar->setValue(bar->value() - (d.x() != 0 ? d.x() : d.y()) / 2);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // Presses that the panel's children ignore also come up to here, hence the test against the
    // panel's rectangle. Closing waits for the event loop so that this handler ends first, and
    // with m_selector as context the call is dropped if the selector goes away.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (!m_panel->geometry().contains(e->position().toPoint()))
            QTimer::singleShot(0, m_selector, [s = QPointer<MarketSymbolSelector>(m_selector)] {
                if (s)
                    s->closeMenu();
            });
    }

private:
    // Knows its position as well as its name, because the selection is an index. A tab lives until
    // the next rebuild() replaces it.
    class TabCaption final : public QWidget
    {
    public:
        TabCaption(QString name, int index, MarketSymbolMenu* menu)
            : QWidget(menu->m_tabs)
            , m_name(std::move(name))
            , m_index(index)
            , m_menu(menu)
        {
            setObjectName(QStringLiteral("market-symbol-tab-") + m_name);
            setCursor(Qt::PointingHandCursor);
            QFont f = font();
            f.setPixelSize(12);
            // Measured with the font size used for painting, plus 4 pixels of slack. The fixed
            // width makes the row of tabs as wide as its texts need, which is what the scroll area
            // scrolls over.
            setFixedSize(QFontMetrics(f).horizontalAdvance(lookUpText(m_name)) + 4, 34);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            const bool selected = m_menu->m_selector->selectedTabIndex == m_index;
            QFont f = font();
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(QColor::fromRgba(selected ? 0xFFFFFFFF : 0xFF808080));
            p.drawText(rect(), Qt::AlignCenter, lookUpText(m_name));
            if (selected)
                p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(0xFFFF5714));
        }
        void mousePressEvent(QMouseEvent*) override
        {
            m_menu->m_selector->selectedTabIndex = m_index;
            // rebuild() deletes this very widget, so it may run only after the handler has
            // returned. With the menu as context the call is dropped if the menu is deleted first.
            QTimer::singleShot(0, m_menu, [m = m_menu] { m->rebuild(); });
        }

    private:
        QString m_name;
        int m_index;
        MarketSymbolMenu* m_menu;
    };

    // Unlike the tabs, the captions last as long as the menu. They read the sort state from the
    // selector while painting, so an update() is enough to show a change.
    class HeaderCaption final : public QWidget
    {
    public:
        HeaderCaption(QString key, MarketSymbolSortField field, Qt::Alignment align, MarketSymbolMenu* menu)
            : QWidget(menu->m_header)
            , m_key(std::move(key))
            , m_field(field)
            , m_align(align)
            , m_menu(menu)
        {
            setCursor(Qt::PointingHandCursor);
            m_icon = IconWidget::svg(QStringLiteral("assets/svg/arrow_all.svg"), {.size = 8}, this);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            MarketSymbolSelector* s = m_menu->m_selector;
            const bool current = s->sortField == m_field && s->sortOrder != MarketSymbolSortOrder::none;
            QString icon = QStringLiteral("assets/svg/arrow_all.svg");
            if (s->sortField == m_field && s->sortOrder == MarketSymbolSortOrder::asc)
                icon = QStringLiteral("assets/svg/arrow_down.svg");
            else if (s->sortField == m_field && s->sortOrder == MarketSymbolSortOrder::desc)
                icon = QStringLiteral("assets/svg/arrow_up.svg");
            // The child icon is touched only on a real change, so ordinary repaints leave its name
            // alone.
            if (m_icon->name() != icon)
                m_icon->setName(icon);
            QPainter p(this);
            QFont f = font();
            f.setPixelSize(11);
            p.setFont(f);
            p.setPen(QColor::fromRgba(current ? 0xFFFFFFFF : 0xFF808080));
            const QString text = lookUpText(m_key);
            const int tw = QFontMetrics(f).horizontalAdvance(text);
            const int iconW = 12;
            // A right-aligned caption reserves 12 pixels for the icon after the text. With a width
            // of 110 and a text of 50, x is 110 - 50 - 12 = 48 and the icon starts at 48 + 50 + 3
            // = 101, ending just inside the edge. The text width depends on the language, so this
            // is worked out at each paint.
            const int x = (m_align & Qt::AlignRight) ? width() - tw - iconW : 0;
            p.drawText(QRect(x, 0, tw + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            m_icon->setGeometry(x + tw + 3, (height() - 8) / 2, 8, 8);
        }
        void mousePressEvent(QMouseEvent*) override
        {
            m_menu->m_selector->tapSortHeader(m_field);
            QTimer::singleShot(0, m_menu, [m = m_menu] { m->rebuild(); });
        }

    private:
        QString m_key;
        MarketSymbolSortField m_field;
        Qt::Alignment m_align;
        MarketSymbolMenu* m_menu;
        IconWidget* m_icon;
    };

    // Draws all rows in one widget, so new data needs no row widgets created or deleted. The mouse
    // handlers find the row by dividing y by the row height.
    class RowList final : public QWidget
    {
    public:
        explicit RowList(MarketSymbolMenu* menu)
            : QWidget(nullptr)
            , m_menu(menu)
        {
            // Without tracking, move events would arrive only while a button is held, and the
            // highlight would not follow the mouse.
            setMouseTracking(true);
            setCursor(Qt::PointingHandCursor);
            m_star = QIcon(QStringLiteral(":/icons/star.svg"));
            m_starActive = QIcon(QStringLiteral(":/icons/star_active.svg"));
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            const auto& rows = m_menu->m_visible;
            // chooseRow() hands the controller a label from buildSymbolLabel(), so the selected
            // row is found by label, while hover and favourites go by symbolKey().
            const QString selected = m_menu->m_selector->controller() ? m_menu->m_selector->controller()->state().selectedSymbol.value()
                                                                      : QString();
            QFont f = font();
            f.setPixelSize(12);
            p.setFont(f);
            const int w = width() - 20;
            const int shares = 9;
            for (int i = 0; i < int(rows.size()); ++i) {
                const SymbolModel& row = rows[std::size_t(i)];
                const QRect r(0, i * 44, width(), 44);
                const QString label = MarketIntelligenceController::buildSymbolLabel(row);
                const QString key = MarketSymbolSelector::symbolKey(row);
                if (label == selected) {
                    QColor c = QColor::fromRgba(0xFFFF5714);
                    c.setAlphaF(0.14);
                    p.fillRect(r, c);
                } else if (key == m_menu->hoveredKey) {
                    QColor c = QColor::fromRgba(0xFF303030);
                    c.setAlphaF(0.56);
                    p.fillRect(r, c);
                }
                const bool fav = m_menu->m_selector->favoriteSymbols.contains(key);
                (fav ? m_starActive : m_star).paint(&p, QRect(10, r.top() + 15, 14, 14));
                // Column edges from integer shares. With a widget width of 518, w is 498 and the
                // edges are 176, 286, 396 and 508. The last edge comes straight from w, so the
                // final column takes up the pixels lost in the divisions.
                const int c1 = 10 + w * 3 / shares;
                const int c2 = c1 + w * 2 / shares;
                const int c3 = c2 + w * 2 / shares;
                const int c4 = 10 + w;
                p.setPen(Qt::white);
                p.drawText(QRect(30, r.top(), c1 - 30, 44), Qt::AlignVCenter | Qt::AlignLeft, label);
                // The colour comes from the change but serves both the price and the change
                // column, as the pen stays set for the two. A missing change is grey, and zero
                // counts as a gain.
                const QRgb tone = !row.priceChangePercent ? 0xFF808080 : *row.priceChangePercent >= 0 ? 0xFF5ECC89 : 0xFFED201D;
                p.setPen(QColor::fromRgba(tone));
                const QString price = row.latestPrice && NumberFormatUtils::isFigure(*row.latestPrice)
                    ? MarketInsightPriceFormatter::format(row.latestPrice, 2, false, false)
                    : QStringLiteral("--");
                p.drawText(QRect(c1, r.top(), c2 - c1, 44), Qt::AlignVCenter | Qt::AlignRight, price);
                // The plus sign is added by hand from 0 upward; a negative value gets nothing
                // added here. A missing value, or one that isFigure() rejects, shows as "--".
                const QString change = !row.priceChangePercent || !NumberFormatUtils::isFigure(*row.priceChangePercent)
                    ? QStringLiteral("--")
                    : (*row.priceChangePercent >= 0 ? QStringLiteral("+") : QString())
                        + GeneralUtils::formatNumber(*row.priceChangePercent) + QLatin1Char('%');
                p.drawText(QRect(c2, r.top(), c3 - c2, 44), Qt::AlignVCenter | Qt::AlignRight, change);
                p.setPen(QColor::fromRgba(0xFFB2B2B2));
                p.drawText(QRect(c3, r.top(), c4 - c3, 44), Qt::AlignVCenter | Qt::AlignRight,
                           row.quoteVolume && NumberFormatUtils::isFigure(*row.quoteVolume)
                               ? NumberFormatUtils::formatCompact(row.quoteVolume, 2)
                               : QStringLiteral("--"));
            }
        }
        void mouseMoveEvent(QMouseEvent* e) override
        {
            // A y of 100 gives 100 / 44 = 2, the third row. Past the last row the key is empty,
            // which clears the highlight, and a repaint is asked for only when the key changes.
            const int i = int(e->position().y()) / 44;
            const auto& rows = m_menu->m_visible;
            const QString key = i >= 0 && i < int(rows.size()) ? MarketSymbolSelector::symbolKey(rows[std::size_t(i)]) : QString();
            if (key != m_menu->hoveredKey) {
                m_menu->hoveredKey = key;
                update();
            }
        }
        void leaveEvent(QEvent*) override
        {
            m_menu->hoveredKey.clear();
            update();
        }
        void mouseReleaseEvent(QMouseEvent* e) override
        {
            if (e->button() != Qt::LeftButton)
                return;
            const int i = int(e->position().y()) / 44;
            const auto& rows = m_menu->m_visible;
            if (i < 0 || i >= int(rows.size()))
                return;
            // A copy, since a rebuild can replace m_visible before the deferred call below uses
            // the row.
            const SymbolModel row = rows[std::size_t(i)];
            // The star is drawn from x = 10 to 24 and the label starts at 30, so a release left of
            // 30 counts as the star.
            if (e->position().x() < 30) {
                m_menu->m_selector->toggleFavorite(row);
                return;
            }
            // Choosing a row closes the menu this widget belongs to, so it is put off until the
            // handler has returned.
            QTimer::singleShot(0, m_menu->m_selector, [s = QPointer<MarketSymbolSelector>(m_menu->m_selector), row] {
                if (s)
                    s->chooseRow(row);
            });
        }

    private:
        MarketSymbolMenu* m_menu;
        QIcon m_star;
        QIcon m_starActive;
    };

    friend class MarketSymbolSelector;
    MarketSymbolSelector* m_selector;
    QWidget* m_panel;
    QLineEdit* m_search;
    QScrollArea* m_tabScroll;
    QWidget* m_tabs;
    QWidget* m_header;
    QScrollArea* m_scroll;
    RowList* m_rows;
    InsightLabel* m_empty;
    QList<QWidget*> m_tabWidgets;
    QList<HeaderCaption*> m_captions;
    QStringList m_tabNames;
    std::vector<SymbolModel> m_visible;
};

// ---- symbol selector

MarketSymbolSelector::MarketSymbolSelector(MarketIntelligenceController* controller, int width, int height, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setFixedSize(width, height);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_trigger = new MarketSelectorTrigger(this);
    m_trigger->setObjectName(QStringLiteral("market-symbol-selector-trigger"));
    m_trigger->onTap = [this] { openMenu(); };
    v->addWidget(m_trigger);
    if (controller)
        controller->state().selectedSymbol.listen(this, [this](const auto&) { refreshTrigger(); });
    // Subscriptions are made once, here: a service that is not registered when the selector is
    // built is not followed later.
    if (auto* config = tryFind<ConfigService>())
        config->marketMode().listen(this, [this](const auto&) {
            // Index 1 is the first group after the watchlist tab in buildTabs(). If the new mode
            // offers a single tab, visibleMarketData() brings the index back to 0.
            selectedTabIndex = 1;
            // Favourites are stored per mode. They can arrive after the rebuild below, so
            // loadFavorites() rebuilds once more when it has them.
            loadFavorites();
            if (m_menu)
                m_menu->rebuild();
        });
    if (auto* streams = tryFind<StreamService>())
        connect(streams->marketData().notifier(), &RxNotifier::changed, this, [this] {
            if (m_menu)
                m_menu->rebuild();
        });
    refreshTrigger();
}

MarketSymbolSelector::~MarketSymbolSelector()
{
    // The menu is a child of the window and not of the selector, so it would stay behind. Passing
    // false leaves out refreshTrigger(), which has no use during destruction.
    closeMenu(false);
}

MarketIntelligenceController* MarketSymbolSelector::controller() const
{
    return m_controller.data();
}

bool MarketSymbolSelector::isMenuOpen() const
{
    return !m_menu.isNull();
}

MarketSymbolMenu* MarketSymbolSelector::menu() const
{
    return m_menu.data();
}

void MarketSymbolSelector::setSelectorWidth(int width)
{
    setFixedWidth(width);
}

// Also carries the open state to the trigger, so openMenu() and closeMenu() call it only after
// they have changed m_menu.
void MarketSymbolSelector::refreshTrigger()
{
    const QString label = m_controller ? m_controller->state().selectedSymbol.value() : QString();
    if (label.trimmed().isEmpty())
        m_trigger->set(lookUpText(QStringLiteral("no_data")), isMenuOpen(), 0xFF808080);
    else
        m_trigger->set(label, isMenuOpen(), 0xFFFFFFFF);
}

// Works as a toggle: a call while the menu is open closes it. Tab, sort order and favourites live
// in the selector and carry over to the next opening, while the search text starts empty.
void MarketSymbolSelector::openMenu()
{
    if (m_menu) {
        closeMenu();
        return;
    }
    if (m_trigger->width() <= 0)
        return;
    QWidget* root = window();
    // The overlay fills the window, so the anchor has to be in window coordinates too.
    const QRectF anchor(m_trigger->mapTo(root, QPoint(0, 0)), m_trigger->size());
    const MarketSymbolMenuPlacement place = MarketSymbolMenuPlacement::compute(root->size(), anchor);
    // Cleared before the menu is made, since the menu's constructor already filters with
    // searchText.
    searchText.clear();
    m_menu = new MarketSymbolMenu(this, root, place.rect);
    refreshTrigger();
    loadFavorites();
    // Focus moves once the press that opened the menu has been handled; the test covers a menu
    // closed in the meantime.
    QTimer::singleShot(0, m_menu, [menu = m_menu] {
        if (menu)
            menu->searchBox()->setFocus();
    });
}

// Hides at once but deletes later, because one of the menu's handlers may still be running. m_menu
// is cleared straight away, so a second call does nothing and refreshTrigger() already sees the
// menu as closed.
void MarketSymbolSelector::closeMenu(bool updateState)
{
    if (!m_menu)
        return;
    m_menu->hide();
    m_menu->deleteLater();
    m_menu = nullptr;
    if (updateState)
        refreshTrigger();
}

// The identity used for favourites and hover. " btcusdt " gives "BTCUSDT", and so does an empty
// symbol with prefix "btc" and suffix "usdt". The result is empty when all three are missing.
QString MarketSymbolSelector::symbolKey(const SymbolModel& row)
{
    const QString s = row.symbol.trimmed().toUpper();
    if (!s.isEmpty())
        return s;
    return (row.prefix.value_or(QString()) + row.suffix.value_or(QString())).trimmed().toUpper();
}

// A configured list decides the tabs; only when it has no usable entry are they collected from the
// rows, by mode for futures and by suffix otherwise. The list "USDT", " USDT ", "" gives
// watchlist_label and USDT. The result has at least one tab, with all_label standing alone when no
// group is found.
QStringList MarketSymbolSelector::buildTabs(const std::vector<SymbolModel>& rows, const QStringList& navList, bool futures)
{
    QStringList groups;
    for (const QString& g : navList)
        if (!g.trimmed().isEmpty() && !groups.contains(g.trimmed()))
            groups << g.trimmed();
    if (groups.isEmpty())
        for (const SymbolModel& row : rows) {
            const QString g = (futures ? row.mode : row.suffix).value_or(QString()).trimmed().toUpper();
            if (!g.isEmpty() && !groups.contains(g))
                groups << g;
        }
    if (groups.isEmpty())
        return {QStringLiteral("all_label")};
    // Removed first and then put in front, so the watchlist is at index 0 and appears once, even
    // if the configured list names it elsewhere.
    groups.removeAll(QStringLiteral("watchlist_label"));
    return QStringList{QStringLiteral("watchlist_label")} + groups;
}

// A query looks through all rows whatever the tab, matching any part of the symbol, prefix or
// suffix. Without a query the selected tab decides.
std::vector<SymbolModel> MarketSymbolSelector::visibleMarketData(const std::vector<SymbolModel>& rows, const QStringList& tabs,
                                                                 bool futures)
{
    std::vector<SymbolModel> kept;
    const QString query = searchText.toUpper();
    if (!query.isEmpty()) {
        for (const SymbolModel& r : rows)
            if (r.symbol.toUpper().contains(query) || r.prefix.value_or(QString()).toUpper().contains(query)
                || r.suffix.value_or(QString()).toUpper().contains(query))
                kept.push_back(r);
    } else {
        // Writes the corrected index back to the selector: with an index of 1 and a single tab it
        // becomes 0.
        selectedTabIndex = std::clamp(selectedTabIndex, 0, std::max(0, int(tabs.size()) - 1));
        const QString tab = tabs.value(selectedTabIndex);
        for (const SymbolModel& r : rows) {
            bool keep = false;
            if (tab == u"watchlist_label")
                keep = favoriteSymbols.contains(symbolKey(r));
            else if (tab == u"all_label")
                keep = true;
            else if (futures)
                keep = normalizeMode(r.mode.value_or(QString())) == normalizeMode(tab);
            else
                keep = r.suffix.value_or(QString()).trimmed().toUpper() == tab.trimmed().toUpper();
            if (keep)
                kept.push_back(r);
        }
    }
    // Of rows with the same label the first in incoming order stays, as this runs before the sort.
    // Rows without a label are dropped.
    std::vector<SymbolModel> unique;
    QSet<QString> seen;
    for (const SymbolModel& r : kept) {
        const QString label = MarketIntelligenceController::buildSymbolLabel(r);
        if (label.isEmpty() || seen.contains(label))
            continue;
        seen.insert(label);
        unique.push_back(r);
    }
    sortRows(unique, sortField, sortOrder);
    return unique;
}

// With none the rows keep their incoming order. Missing figures count as 0, so sorted by change, a
// row without one stands between gains and losses. The stable sort keeps ties in incoming order.
void MarketSymbolSelector::sortRows(std::vector<SymbolModel>& rows, MarketSymbolSortField field, MarketSymbolSortOrder order)
{
    if (order == MarketSymbolSortOrder::none)
        return;
    auto less = [field](const SymbolModel& a, const SymbolModel& b) {
        switch (field) {
        case MarketSymbolSortField::pair:
            return MarketIntelligenceController::buildSymbolLabel(a) < MarketIntelligenceController::buildSymbolLabel(b);
        case MarketSymbolSortField::price: return a.latestPrice.value_or(0) < b.latestPrice.value_or(0);
        case MarketSymbolSortField::change: return a.priceChangePercent.value_or(0) < b.priceChangePercent.value_or(0);
        case MarketSymbolSortField::volume: return a.quoteVolume.value_or(0) < b.quoteVolume.value_or(0);
        }
        return false;
    };
    // Descending swaps the arguments instead of negating the result: a negated less would be true
    // for equal rows and break the strict ordering that std::stable_sort requires.
    if (order == MarketSymbolSortOrder::asc)
        std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(), [&](const SymbolModel& a, const SymbolModel& b) { return less(b, a); });
}

// Repeated taps on one column go from none to ascending, descending and back to none; another
// column starts at ascending. Only the state changes here, so the caller has to rebuild the menu.
void MarketSymbolSelector::tapSortHeader(MarketSymbolSortField field)
{
    if (field != sortField) {
        sortField = field;
        sortOrder = MarketSymbolSortOrder::asc;
        return;
    }
    sortOrder = sortOrder == MarketSymbolSortOrder::none  ? MarketSymbolSortOrder::asc
                : sortOrder == MarketSymbolSortOrder::asc ? MarketSymbolSortOrder::desc
                                                          : MarketSymbolSortOrder::none;
}

std::vector<SymbolModel> MarketSymbolSelector::fallbackMarketData() const
{
    QStringList names;
    const QString selected = m_controller ? m_controller->state().selectedSymbol.value().trimmed() : QString();
    for (const QString& n : {selected, QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT")})
        if (!n.isEmpty() && !names.contains(n))
            names << n;
    std::vector<SymbolModel> out;
    for (const QString& n : names) {
        SymbolModel m;
        m.symbol = GeneralUtils::normalizeSymbolPair(n).trimmed().toUpper();
        out.push_back(m);
    }
    return out;
}

// Returns a copy, so the rows a rebuild works on do not change with the stream.
std::vector<SymbolModel> MarketSymbolSelector::menuRows() const
{
    auto* streams = tryFind<StreamService>();
    if (!streams || streams->marketData().isEmpty())
        return fallbackMarketData();
    return std::vector<SymbolModel>(streams->marketData().begin(), streams->marketData().end());
}

// The trigger's text is not set here but follows selectedSymbol through the listener made in the
// constructor. The menu closes even without a controller.
void MarketSymbolSelector::chooseRow(const SymbolModel& row)
{
    if (m_controller)
        m_controller->selectSymbol(MarketIntelligenceController::buildSymbolLabel(row));
    closeMenu();
}

// Replaces the favourites when the database answers and then rebuilds an open menu. ConfigService
// is tested separately because marketModeText() would answer "Spot" without it.
void MarketSymbolSelector::loadFavorites()
{
    auto* db = tryFind<DatabaseService>();
    const QString mode = marketModeText().trimmed();
    if (!db || !tryFind<ConfigService>() || mode.isEmpty())
        return;
    // The lambda is a coroutine and has to stay free of captures: they would live in a temporary
    // that is gone after this statement, while parameters are kept in the coroutine's own frame.
    runDetached([](QPointer<MarketSymbolSelector> self, DatabaseService* db, QString mode) -> QCoro::Task<void> {
        const QStringList favorites = co_await db->getFavoriteSymbols(mode);
        // The selector can be destroyed during the wait, so self is tested before it is used.
        if (!self)
            co_return;
        self->favoriteSymbols.clear();
        // Stored trimmed and in upper case, the form symbolKey() gives, or the lookups with
        // contains() would miss them.
        for (const QString& f : favorites)
            self->favoriteSymbols.insert(f.trimmed().toUpper());
        if (self->m_menu)
            self->m_menu->rebuild();
    }(this, db, mode));
}

// The database is changed first and the set follows after the wait, so the star changes with the
// final rebuild and not at the tap itself. A row with an empty key is ignored.
void MarketSymbolSelector::toggleFavorite(const SymbolModel& row)
{
    auto* db = tryFind<DatabaseService>();
    const QString mode = marketModeText().trimmed();
    const QString key = symbolKey(row);
    if (!db || !tryFind<ConfigService>() || mode.isEmpty() || key.isEmpty())
        return;
    runDetached([](QPointer<MarketSymbolSelector> self, DatabaseService* db, QString mode, QString key) -> QCoro::Task<void> {
        const bool had = self && self->favoriteSymbols.contains(key);
        if (had)
            co_await db->removeFavoriteSymbol(mode, key);
        else
            co_await db->addFavoriteSymbol(mode, key);
        if (!self)
            co_return;
        if (had)
            self->favoriteSymbols.remove(key);
        else
            self->favoriteSymbols.insert(key);
        if (self->m_menu)
            self->m_menu->rebuild();
    }(this, db, mode, key));
}

// ---- timeframe selector

MarketTimeframeSelector::MarketTimeframeSelector(MarketIntelligenceController* controller, QStringList options, int width,
                                                 int height, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("market-intelligence-timeframe-dropdown"));
    setFixedSize(width, height);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_trigger = new MarketSelectorTrigger;
    m_trigger->setObjectName(QStringLiteral("market-timeframe-selector-trigger"));
    m_dropdown = new AppDropdown(m_trigger);
    QList<AppDropdownItem> items;
    // Each builder holds its own copy of the text, so it does not depend on the loop variable or
    // on options when the menu is built later.
    for (const QString& o : options)
        items << AppDropdownItem{o, o, [o] {
                                     auto* l = new InsightLabel(0xFFFFFFFF, 12);
                                     l->setText(o);
                                     return static_cast<QWidget*>(l);
                                 }};
    m_dropdown->setItems(items);
    m_dropdown->setMenuWidth(width);
    m_dropdown->setMaxHeight(800);
    m_dropdown->setVerticalOffset(0);
    m_dropdown->setSearchable(false);
    // Only passes the choice on; the trigger's text changes when selectedTimeframe reports back to
    // the listener below.
    m_dropdown->setOnChanged([this](const QVariant& v) {
        const QString tf = v.toString();
        if (!tf.isEmpty() && m_controller)
            m_controller->selectTimeframe(tf);
    });
    m_dropdown->setOnOpenChanged([this](bool open) {
        // A repeat of the known state is ignored. m_open is remembered because refresh passes it
        // on when only the timeframe changes.
        if (open == m_open)
            return;
        m_open = open;
        if (m_controller)
            m_trigger->set(m_controller->state().selectedTimeframe.value(), m_open, 0xFFFFFFFF);
    });
    v->addWidget(m_dropdown);
    // Captures just this, so the copy kept by the listener does not refer to anything local to the
    // constructor.
    auto refresh = [this] {
        m_trigger->set(m_controller ? m_controller->state().selectedTimeframe.value() : QString(), m_open, 0xFFFFFFFF);
    };
    if (controller)
        controller->state().selectedTimeframe.listen(this, [refresh](const auto&) { refresh(); });
    refresh();
}

void MarketTimeframeSelector::setSelectorWidth(int width)
{
    setFixedWidth(width);
    m_dropdown->setMenuWidth(width);
}

// ---- header

MarketIntelligenceHeader::MarketIntelligenceHeader(MarketIntelligenceController* controller, std::function<void()> onNewOrder,
                                                   bool isFullscreen, std::function<void()> onToggleFullscreen,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_isFullscreen(isFullscreen)
{
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_symbol = new MarketSymbolSelector(controller, 176, 30);
    row->addWidget(m_symbol);
    // The gaps are empty widgets instead of layout spacing, so applyCompact() can set each width
    // on its own. It finds them by position, so the order of appending matters.
    m_gaps << new QWidget;
    row->addWidget(m_gaps.last());
    m_timeframe = new MarketTimeframeSelector(controller, {QStringLiteral("15m"), QStringLiteral("1H"), QStringLiteral("4H"),
                                                          QStringLiteral("1D")},
                                              80, 30);
    row->addWidget(m_timeframe);
    m_gaps << new QWidget;
    row->addWidget(m_gaps.last());
    // The button may still be there after the controller is gone, so its callback holds a guarded
    // pointer.
    QPointer<MarketIntelligenceController> c(controller);
    m_refresh = new InsightButton(QStringLiteral("assets/svg/refresh.svg"), 17, {}, QStringLiteral("refresh"), [c] {
        if (c)
            runDetached(c->refreshDashboard());
    });
    m_refresh->setObjectName(QStringLiteral("market-intelligence-refresh-button"));
    m_refresh->setFixedWidth(30);
    // The button's standard margins take 16 of the 30 pixels and would leave 14 for an icon of 17.
    m_refresh->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_refresh);
    row->addStretch(1);
    m_newOrder = new InsightButton(QStringLiteral("assets/svg/new_order.svg"), 13, QStringLiteral("new_order"),
                                   QStringLiteral("new_order"), std::move(onNewOrder));
    m_newOrder->setObjectName(QStringLiteral("market-intelligence-new-order-button"));
    row->addWidget(m_newOrder);
    m_gaps << new QWidget;
    row->addWidget(m_gaps.last());
    m_fullscreen = new InsightButton(isFullscreen ? QStringLiteral("assets/svg/restore_window.svg") : QStringLiteral("assets/svg/maximize.svg"),
                                     13, {}, isFullscreen ? QStringLiteral("market_insight_exit_fullscreen") : QStringLiteral("market_insight_fullscreen"),
                                     std::move(onToggleFullscreen));
    m_fullscreen->setObjectName(QStringLiteral("market-intelligence-fullscreen-button"));
    m_fullscreen->setFixedWidth(30);
    m_fullscreen->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_fullscreen);
    m_newOrderText = nullptr;
    // Has to come after the selectors, the gaps and the new-order button exist, as it resizes
    // them. It also sets m_compact, which resizeEvent() compares against.
    applyCompact(false);
}

// From the left edge to the end of the refresh button the bar takes 176 + 14 + 80 + 10 + 30 = 310
// pixels, and 100 + 6 + 64 + 6 + 30 = 206 when compact. The new-order button also gives up its
// text and keeps the icon.
void MarketIntelligenceHeader::applyCompact(bool compact)
{
    m_compact = compact;
    m_symbol->setSelectorWidth(compact ? 100 : 176);
    m_timeframe->setSelectorWidth(compact ? 64 : 80);
    m_gaps[0]->setFixedWidth(compact ? 6 : 14);
    m_gaps[1]->setFixedWidth(compact ? 6 : 10);
    m_gaps[2]->setFixedWidth(compact ? 6 : 8);
    // The cast relies on the constructor having put an InsightButton into m_newOrder; another
    // widget type there would make it undefined.
    static_cast<InsightButton*>(m_newOrder)->setTextShown(!compact);
}

void MarketIntelligenceHeader::resizeEvent(QResizeEvent* event)
{
    // A width equal to kCompactWidth still counts as wide. The sizes are set only when the mode
    // flips, not on each resize.
    const bool compact = event->size().width() < kCompactWidth;
    if (compact != m_compact)
        applyCompact(compact);
    QWidget::resizeEvent(event);
}

void MarketIntelligenceHeader::changeEvent(QEvent* event)
{
    // Of the three buttons only this one has a text key. Tab and column captions look their text
    // up while painting.
    if (event->type() == QEvent::LanguageChange)
        static_cast<InsightButton*>(m_newOrder)->retranslate();
    QWidget::changeEvent(event);
}

} // namespace morvi
