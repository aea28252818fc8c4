/*
 * Builds the extension tab: an installed list on the left, and on the right either the market home
 * or the details of the selected extension, with a draggable divider between them. State lives in
 * ExtensionController. Taps and searches call the controller, its observable state changes, and
 * the listeners set up in the constructor run the refresh methods, which read the state back into
 * the widgets. The three columns and the market body are placed by hand, so geometry flows from
 * resizeEvent or a drag through layoutColumns to layoutBody. Both build methods have to finish
 * before a refresh or layout method runs, because those use the widgets without null checks.
 */
#include "pages/extension/extension_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/text_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/extension/extension_controller.h"
#include "pages/extension/extension_details/extension_details_page.h"
#include "pages/extension/widgets/market_controls.h"
#include "pages/extension/widgets/market_list_view.h"
#include "pages/shell/main_shell_links.h"

namespace morvi {

using namespace market_ui;

namespace {

// The band over the market: a dark picture-like gradient with the accent's glow.
class HeroBand final : public QWidget
{
public:
    HeroBand()
    {
        setObjectName(QStringLiteral("extension-market-hero"));
        setFixedHeight(166);
    }

protected:
    // Paints three layers whose order matters: the opaque base, the accent glow, then a
    // left-to-right fade that also dims the glow's left part. The fade starts at alpha 150 of 255
    // under the title and search field, keeping their background dark, and reaches zero at the
    // right edge. At a width of 1000 the glow is centred at x = 820 with a radius of 450, so it
    // dies out at x = 370.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient base(0, 0, width(), height());
        base.setColorAt(0, QColor::fromRgba(0xFF1A1512));
        base.setColorAt(1, QColor::fromRgba(0xFF191B22));
        p.fillRect(rect(), base);
        QRadialGradient glow(QPointF(width() * 0.82, height() * 0.2), width() * 0.45);
        QColor accent = QColor::fromRgba(kAccent);
        accent.setAlphaF(0.28f);
        glow.setColorAt(0, accent);
        glow.setColorAt(1, Qt::transparent);
        p.fillRect(rect(), glow);
        QLinearGradient fade(0, 0, width(), 0);
        fade.setColorAt(0, QColor(0, 0, 0, 150));
        fade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), fade);
    }
};

// Turns a filter value into chip text for both chip groups. The "all" value has a text of its own;
// categories and market types alike go through the market-type lookup.
QString filterLabel(const QString& value)
{
    if (value == MarketState::kAll)
        return lookUpText(QStringLiteral("extension_filter_all"));
    return localizedMarketExtensionMarketType(value);
}

// Centres an icon over a line of text; the equal stretches above and below keep the pair in the
// middle at any height. The caller gets a widget without a parent and has to put it into a layout.
QWidget* emptyState(const QString& icon, const char* key)
{
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addStretch();
    v->addWidget(IconWidget::svg(QStringLiteral("assets/svg/") + icon, IconOptions{.size = 34, .color = QColor::fromRgba(kGrey)}),
                 0, Qt::AlignHCenter);
    auto* text = new TextWidget(QString::fromLatin1(key), TextStyle{QColor::fromRgba(kGrey), 13, 400, std::nullopt});
    text->setTextAlign(Qt::AlignCenter);
    v->addWidget(text, 0, Qt::AlignHCenter);
    v->addStretch();
    return w;
}

} // namespace

// Connects the tab to the shell through callbacks, so the shell needs no direct knowledge of this
// page. Call it before the shell reads tab slot 4 or the links.
void ExtensionPage::installAsMainTab()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    // Both checks are needed: a controller may already exist, or just be prepared for lazy
    // creation. In either case the earlier registration stays in place.
    if (!registry.isRegistered<ExtensionController>() && !registry.isPrepared<ExtensionController>())
        registry.lazyPut<ExtensionController>([] { return std::make_unique<ExtensionController>(); });
    MainShellLinks& links = MainShellLinks::instance();
    links.tabPages[4] = [] { return new ExtensionPage; };
    links.extensionControllerRegistered = [] {
        ServiceRegistry& r = ServiceRegistry::instance();
        return r.isRegistered<ExtensionController>() || r.isPrepared<ExtensionController>();
    };
    links.refreshExtensionsOnEnter = [] {
        if (auto* c = tryFind<ExtensionController>())
            c->refreshOnEnter();
    };
    // The id is taken by value so that the coroutine frame owns the text while the task is
    // suspended; a reference could outlive the caller's string. The lambda captures nothing, so
    // resuming does not depend on the lambda object.
    links.openExtensionDetailById = [](QString id) -> QCoro::Task<void> {
        if (auto* c = tryFind<ExtensionController>())
            co_await c->openExtensionDetailById(id);
    };
}

// Gives the range for the left panel at page width w. The minimum is 38% of w, held within 190 to
// 260; the maximum leaves the right side up to 520 plus 1 for the divider. For w = 1000 that is
// 260 to 479. For w = 600 both ends are 228, so the divider cannot move. The outer max keeps the
// upper bound from falling below the lower one, which std::clamp requires: at w = 400 the raw
// upper value is 139 and becomes 190.
ExtensionPage::PanelBounds ExtensionPage::panelBounds(qreal w)
{
    const qreal m = std::clamp(0.38 * w, 190.0, 260.0);
    const qreal r = std::clamp(w - m - 1, 260.0, 520.0);
    return {m, std::max(m, w - r - 1)};
}

ExtensionPage::ExtensionPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(tryFind<ExtensionController>())
{
    setObjectName(QStringLiteral("extension_page"));
    m_installedPanel = buildInstalledPanel();
    m_installedPanel->setParent(this);
    m_divider = new QWidget(this);
    m_divider->setStyleSheet(QStringLiteral("background: #303030;"));
    m_right = new QStackedWidget(this);
    m_home = buildHome();
    m_right->addWidget(m_home);
    m_handle = new VerticalDividerHandle(
        [this](qreal dx) {
            const PanelBounds b = panelBounds(width());
            // Clamping before storing keeps extra drag distance from piling up beyond a bound. At
            // page width 1000, a stored 470 dragged by 20 becomes 479, and further pushes to the
            // right return early without a new layout.
            const qreal next = std::clamp(m_storedWidth + dx, b.minWidth, b.maxWidth);
            if (next == m_storedWidth)
                return;
            m_storedWidth = next;
            layoutColumns();
        },
        this);
    m_handle->setObjectName(QStringLiteral("extension-divider-handle"));
    // Without a controller no listener is attached and the refresh calls below return at once. The
    // listeners are attached after both build methods because they touch widgets from each side.
    if (m_controller) {
        MarketState& s = m_controller->state;
        auto market = [this](const auto&) { refreshMarketList(); };
        s.marketItems.listen(this, market);
        // Loading affects both sides: each progress bar and each empty notice depends on this flag
        // as well as on the items.
        s.isLoading.listen(this, [this](const auto&) {
            refreshMarketList();
            refreshInstalledList();
        });
        s.searchKeyword.listen(this, market);
        s.selectedCategory.listen(this, [this](const auto&) {
            refreshMarketList();
            refreshFilters();
        });
        s.selectedMarketType.listen(this, [this](const auto&) {
            refreshMarketList();
            refreshFilters();
        });
        s.categoryItems.listen(this, [this](const auto&) { refreshFilters(); });
        s.marketItems.listen(this, [this](const auto&) { refreshFilters(); });
        s.installedItems.listen(this, [this](const auto&) { refreshInstalledList(); });
        // A change of the busy item alters just the row's busy look, so the rows are not set
        // again.
        s.actionItemId.listen(this, [this](const auto&) { m_installedList->refreshBusy(); });
        s.selectedItem.listen(this, [this](const auto&) { refreshRight(); });
        // The page can be destroyed before the deferred call runs, so the lambda holds a guarded
        // pointer and checks the page first, then its controller.
        QPointer<ExtensionPage> self(this);
        Clock::instance().afterFrame([self] {
            if (self && self->m_controller)
                (void)self->m_controller->refreshExtensions();
        });
    }
    // Fills the widgets from what the controller already holds, so that existing items and an
    // existing selection show before the fetch brings changes.
    refreshMarketList();
    refreshInstalledList();
    refreshFilters();
    refreshRight();
}

QWidget* ExtensionPage::buildInstalledPanel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("extension-installed-panel"));
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(new TextWidget(QStringLiteral("extension_mine"), TextStyle{Qt::white, 14, 600, std::nullopt}));
    header->addStretch();
    // The callbacks below capture this guarded copy instead of the page. It turns null when the
    // controller is destroyed, and each callback checks it before use.
    QPointer<ExtensionController> c = m_controller;
    auto* refresh = ButtonWidget::iconButton(
        IconWidget::svg(QStringLiteral("assets/svg/refresh.svg"), IconOptions{.size = 14, .color = QColor::fromRgba(kText)}),
        ButtonWidgetOptions{.onTap = [c] {
                                if (c)
                                    (void)c->refreshExtensions();
                            },
                            .tooltip = QStringLiteral("extension_refresh_tooltip"),
                            .width = 26,
                            .height = 26});
    refresh->setObjectName(QStringLiteral("extension-refresh-button"));
    header->addWidget(refresh);
    v->addLayout(header);
    // The host keeps its 2 px whether or not the bar is running, so the list below does not shift
    // when loading starts or ends.
    auto* host = new QWidget;
    host->setFixedHeight(2);
    m_installedLoading = new LoadingBar(false);
    m_installedLoading->attachTo(host);
    v->addWidget(host);
    m_installedList = new MarketListView(MarketListView::Kind::installed);
    m_installedList->onSelect = [c](const MarketExtension& e) {
        if (c)
            (void)c->selectExtension(e);
    };
    m_installedList->onAction = [c](const MarketExtension& e) {
        if (!c)
            return;
        // The update test comes first: an installed extension with an update pending is upgraded,
        // not uninstalled. Without an update, an installed one is removed and any other is
        // downloaded and installed.
        if (e.hasUpdate())
            (void)c->upgradeUserExtension(e);
        else if (e.installed)
            (void)c->uninstallUserExtension(e);
        else
            (void)c->downloadAndInstallUserExtension(e);
    };
    m_installedList->setBusyTest([c](const MarketExtension& e) { return c && c->isItemActionLoading(e); });
    v->addWidget(m_installedList, 1);
    m_installedEmpty = emptyState(QStringLiteral("extensions_off.svg"), "extension_empty_mine");
    v->addWidget(m_installedEmpty, 1);
    return panel;
}

QWidget* ExtensionPage::buildHome()
{
    auto* home = new QWidget;
    auto* v = new QVBoxLayout(home);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* hero = new HeroBand;
    auto* hv = new QVBoxLayout(hero);
    hv->setContentsMargins(28, 22, 28, 20);
    hv->setSpacing(8);
    hv->addWidget(new TextWidget(QStringLiteral("extension_market_title"), TextStyle{Qt::white, 22, 700, std::nullopt}));
    auto* subtitle = new TextWidget(QStringLiteral("extension_market_subtitle"), TextStyle{QColor::fromRgba(0xFFC8C8C8), 13, 400, std::nullopt});
    subtitle->setMaxLines(2);
    subtitle->setMaximumWidth(560);
    hv->addWidget(subtitle);
    hv->addStretch();
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(10);
    QPointer<ExtensionController> c = m_controller;
    InputWidgetOptions options;
    options.textInputAction = QStringLiteral("search");
    options.onSubmitted = [c](const QString& text) {
        if (c)
            c->submitSearch(text);
    };
    // With a controller, the field edits the controller's own text object. The Enter key hands
    // over the text, while the search button calls submitSearch without any.
    if (c)
        options.controller = c->searchController();
    m_search = InputWidget::search(QColor::fromRgba(0xFF3A3A3A), QMargins(5, 7, 5, 7), QColor::fromRgba(0xFF1E1E1E),
                                   QStringLiteral("extension_search_placeholder"), 6, 30, options);
    m_search->setObjectName(QStringLiteral("extension-search-field"));
    m_search->setFixedSize(300, 32);
    toolbar->addWidget(m_search);
    auto* searchButton = ButtonWidget::primary(QStringLiteral("extension_search_button"),
                                               ButtonWidgetOptions{.onTap = [c] {
                                                                       if (c)
                                                                           c->submitSearch();
                                                                   },
                                                                   .tooltip = QStringLiteral("extension_search_tooltip"),
                                                                   .height = 32});
    searchButton->setObjectName(QStringLiteral("extension-search-button"));
    toolbar->addWidget(searchButton);
    toolbar->addStretch();
    hv->addLayout(toolbar);
    v->addWidget(hero);

    m_body = new QWidget;
    // The list host and the filter rail are children of this widget without a layout, so nothing
    // moves them when it changes size. The event filter catches its resize and calls layoutBody.
    m_body->installEventFilter(this);
    m_listHost = new QWidget(m_body);
    auto* lv = new QVBoxLayout(m_listHost);
    lv->setContentsMargins(0, 0, 0, 0);
    auto* loadingHost = new QWidget;
    loadingHost->setFixedHeight(2);
    m_marketLoading = new LoadingBar(false);
    m_marketLoading->attachTo(loadingHost);
    lv->addWidget(loadingHost);
    m_marketList = new MarketListView(MarketListView::Kind::market);
    m_marketList->onSelect = [c](const MarketExtension& e) {
        if (c)
            (void)c->selectExtension(e);
    };
    lv->addWidget(m_marketList, 1);
    m_marketEmpty = emptyState(QStringLiteral("search.svg"), "extension_no_match");
    lv->addWidget(m_marketEmpty, 1);

    // The rail scrolls when its chips outgrow the page; above the list it is as high as its chips.
    m_filtersScroll = new QScrollArea(m_body);
    m_filtersScroll->setObjectName(QStringLiteral("extension-filters-scroll"));
    m_filtersScroll->setFrameShape(QFrame::NoFrame);
    m_filtersScroll->setWidgetResizable(true);
    m_filtersScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filtersScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                                  "QScrollArea > QWidget > QWidget { background: transparent; }"
                                                  "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
                                                  "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 3px; min-height: 30px; }"
                                                  "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                                  "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    m_filters = new QWidget;
    m_filters->setObjectName(QStringLiteral("extension-filters"));
    // layoutBody asks this layout for its height at a given width, so the filter widget must keep
    // a layout.
    auto* fv = new QVBoxLayout(m_filters);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(0);
    // Category panel, the divider with 14 px above and below, the market-type group.
    auto group = [fv](const char* headingKey, MarketChipFlow* chips) {
        auto* box = new QWidget;
        auto* gv = new QVBoxLayout(box);
        gv->setContentsMargins(0, 0, 0, 0);
        gv->setSpacing(10);
        gv->addWidget(new TextWidget(QString::fromLatin1(headingKey), TextStyle{Qt::white, 13, 600, std::nullopt}));
        gv->addWidget(chips);
        fv->addWidget(box);
    };
    m_categoryChips = new MarketChipFlow;
    m_categoryChips->setObjectName(QStringLiteral("extension-category-chips"));
    // Each call of group appends to the same column, so the order of these calls and of the
    // spacings is the order on screen.
    group("extension_category", m_categoryChips);
    fv->addSpacing(14);
    auto* sep = new QWidget;
    sep->setObjectName(QStringLiteral("extension-filter-divider"));
    sep->setFixedHeight(1);
    sep->setStyleSheet(QStringLiteral("background: #303030;"));
    fv->addWidget(sep);
    fv->addSpacing(14);
    m_marketChips = new MarketChipFlow;
    m_marketChips->setObjectName(QStringLiteral("extension-market-type-chips"));
    group("extension_market_type", m_marketChips);
    fv->addStretch();
    m_filtersScroll->setWidget(m_filters);
    v->addWidget(m_body, 1);
    return home;
}

// Clamps the stored width for display without changing it. A panel dragged to 479 shrinks with a
// narrow window and returns to 479 when the window widens, unless a drag in between stores a
// smaller value.
int ExtensionPage::shownPanelWidth() const
{
    const PanelBounds b = panelBounds(width());
    return int(std::lround(std::clamp(m_storedWidth, b.minWidth, b.maxWidth)));
}

// Places panel, 1 px divider and right side so that they add up to the page width: at 1000 with a
// panel of 300, the divider is at x = 300 and the right side starts at 301 with a width of 699.
void ExtensionPage::layoutColumns()
{
    const int w = width();
    if (w <= 0)
        return;
    const int panel = shownPanelWidth();
    m_installedPanel->setGeometry(0, 0, panel, height());
    m_divider->setGeometry(panel, 0, 1, height());
    m_right->setGeometry(panel + 1, 0, std::max(0, w - panel - 1), height());
    // Centres the 6 px handle roughly on the divider: a panel of 260 puts it at x = 257, covering
    // 257 to 262. The inner max keeps the upper bound from going negative on a page narrower than
    // the handle.
    const int handleX = std::clamp(int(panel + 0.5 - 3), 0, std::max(w - 6, 0));
    m_handle->setGeometry(handleX, 0, 6, height());
    // The handle overlaps its neighbours and must be on top of them to receive the mouse.
    m_handle->raise();
    layoutBody();
}

// From a body width of 760 the filters stand in a 320 px rail at the right; below that they go
// above the list. It reads the body's current size, so it has to run again whenever that size or
// the chips change.
void ExtensionPage::layoutBody()
{
    const int b = m_body->width();
    const int h = m_body->height();
    m_filtersInRail = b >= 760;
    const int margin = 20;
    if (m_filtersInRail) {
        const int rail = 320;
        // Three margins are taken off: left, between and right. At 760 the list is 380 wide, from
        // x = 20 to 400, and the rail starts at 420.
        m_listHost->setGeometry(margin, 16, std::max(0, b - rail - 3 * margin), std::max(0, h - 16));
        m_filtersScroll->setGeometry(b - rail - margin, 16, rail, std::max(0, h - 16));
    } else {
        const int inner = std::max(0, b - 2 * margin);
        // Chips wrap, so their height depends on the width. With a height of 150 in a body of 600,
        // the list starts at 174 and is 414 high, leaving 12 px at the bottom. If the filters use
        // up the body, the list height stops at zero.
        const int fh = m_filters->layout()->totalHeightForWidth(inner);
        m_filtersScroll->setGeometry(margin, 12, inner, fh);
        m_listHost->setGeometry(margin, 12 + fh + 12, inner, std::max(0, h - fh - 36));
    }
}

void ExtensionPage::resizeEvent(QResizeEvent*)
{
    layoutColumns();
    // Runs once more from the event loop, after the nested layouts have had a chance to give the
    // body its new size. With the page as context, the call is dropped if the page is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { layoutBody(); });
}

bool ExtensionPage::eventFilter(QObject* watched, QEvent* event)
{
    // The event is watched, not consumed: it still goes on to the body through the base class
    // result.
    if (watched == m_body && event->type() == QEvent::Resize)
        layoutBody();
    return QWidget::eventFilter(watched, event);
}

void ExtensionPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF1A1A1A));
}

// Chooses between list, progress bar and empty notice. While the first items load, just the bar
// shows. If items are held but the filters match none, the notice shows, even during a reload; a
// reload with matches leaves the list in place without a bar.
void ExtensionPage::refreshMarketList()
{
    if (!m_controller)
        return;
    const MarketState& s = m_controller->state;
    const bool loading = s.isLoading.value();
    m_marketLoading->setLoading(loading && s.marketItems.isEmpty());
    std::vector<MarketExtension> visible = m_controller->visibleMarketExtensions();
    // Has to be read before the vector is moved into the list on the next line.
    const bool showList = !visible.empty();
    m_marketList->setItems(std::move(visible));
    m_marketList->setVisible(showList);
    m_marketEmpty->setVisible(!showList && !(loading && s.marketItems.isEmpty()));
}

void ExtensionPage::refreshInstalledList()
{
    if (!m_controller)
        return;
    const MarketState& s = m_controller->state;
    m_installedLoading->setLoading(s.isLoading.value() && s.installedItems.isEmpty());
    m_installedList->setItems(m_controller->installedExtensions());
    const bool empty = s.installedItems.isEmpty();
    m_installedList->setVisible(!empty);
    // While the first load runs with nothing installed yet, list and notice are both hidden, so
    // the page does not claim emptiness too early.
    m_installedEmpty->setVisible(empty && !s.isLoading.value());
}

void ExtensionPage::refreshFilters()
{
    if (!m_controller)
        return;
    QPointer<ExtensionController> c = m_controller;
    m_categoryChips->setChips(m_controller->categories(), filterLabel, m_controller->state.selectedCategory.value(),
                              [c](const QString& v) {
                                  if (c)
                                      c->setCategory(v);
                              });
    m_marketChips->setChips(m_controller->marketTypes(), filterLabel, m_controller->state.selectedMarketType.value(),
                            [c](const QString& v) {
                                if (c)
                                    c->setMarketType(v);
                            });
    // New chips can change the height of the filters, and above the list that moves the list too.
    layoutBody();
}

// Makes the right side follow the selection. The details page is created on the first selection,
// reused while one remains, and dropped when it is cleared, so the next selection starts with a
// new page.
void ExtensionPage::refreshRight()
{
    if (!m_controller)
        return;
    const std::optional<MarketExtension> selected = m_controller->selectedExtension();
    m_installedList->setSelectedId(selected ? selected->id : QString());
    if (!selected) {
        m_right->setCurrentWidget(m_home);
        if (m_details) {
            m_right->removeWidget(m_details);
            // deleteLater leaves the destruction to the event loop, so a handler of the details
            // page that is still running can return first. Clearing the pointer makes the next
            // selection build a page instead of using this one.
            m_details->deleteLater();
            m_details = nullptr;
        }
        return;
    }
    if (!m_details) {
        m_details = new ExtensionDetailsPage(*selected, m_controller);
        m_right->addWidget(m_details);
    } else {
        // Updating the existing page keeps its scroll position and tab when the selected record is
        // replaced, for instance by fuller details.
        m_details->setItem(*selected);
    }
    m_right->setCurrentWidget(m_details);
}

} // namespace morvi
