/*
 * Builds the quote board page: an app bar with a search field, a scrollable tab strip and two
 * view-mode buttons, above a content area that holds a loading bar, a table or a card grid. The
 * widgets share one MarketTradeController and keep little state of their own. A click or a
 * keystroke writes to the controller, whose notifiers then call back into QuoteTabStrip::refresh
 * or MarketTradePage::rebuildContent to bring the screen in line. The controller has to be
 * registered before a page is constructed, which installAsMainTab sees to.
 */
#include "pages/market_trade/market_trade_page.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_icons.h"
#include "pages/home/market_list/market_list_rules.h"
#include "pages/market_trade/market_trade_controller.h"
#include "pages/market_trade/market_trade_views.h"
#include "pages/shell/main_shell_links.h"

namespace morvi {

namespace market_trade {

namespace {

QFont pixelFont(qreal px)
{
    QFont f;
    f.setPixelSize(int(std::lround(px)));
    return f;
}

} // namespace

QuoteTabStrip::QuoteTabStrip(MarketTradeController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

// Reads the tab names again and pulls the scroll offset back into range, since a shorter list or
// narrower labels can leave the old offset past the new end. Without a controller the strip
// becomes empty.
void QuoteTabStrip::refresh()
{
    m_tabs = m_controller ? m_controller->symbolNavTabs() : QStringList();
    m_offset = std::clamp<qreal>(m_offset, 0, std::max<qreal>(0, contentWidth() - width()));
    update();
}

// Sums the translated label widths plus 10 px of padding and a 6 px gap per tab, then takes off
// the gap after the last one. Labels of 30 and 40 px give 46 + 56 - 6 = 96. The sizes must stay
// equal to those in tabRect, or the scroll limit no longer fits the drawn tabs.
qreal QuoteTabStrip::contentWidth() const
{
    if (m_tabs.isEmpty())
        return 0;
    const QFontMetricsF fm(pixelFont(12));
    qreal w = 0;
    for (const QString& t : m_tabs)
        w += fm.horizontalAdvance(lookUpText(t)) + 10 + 6;
    return w - 6;
}

// Walks the tabs from the left, starting at minus the scroll offset, so the result is in widget
// coordinates. Painting and hit testing both use it and therefore agree. An index outside the list
// gives an empty rectangle.
QRectF QuoteTabStrip::tabRect(int index) const
{
    const QFontMetricsF fm(pixelFont(12));
    qreal x = -m_offset;
    for (int i = 0; i < int(m_tabs.size()); ++i) {
        const qreal w = fm.horizontalAdvance(lookUpText(m_tabs[i])) + 10;
        if (i == index)
            return QRectF(x, 0, w, 24);
        x += w + 6;
    }
    return {};
}

void QuoteTabStrip::paintEvent(QPaintEvent*)
{
    // The empty check also protects the clamp below, whose upper bound would be -1 with no tabs.
    if (m_tabs.isEmpty() || !m_controller)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(pixelFont(12));
    const int count = int(m_tabs.size());
    // The stored index may lie beyond a list that has since become shorter; it is limited for
    // drawing and the controller's value is left as it is.
    const int active = std::clamp(m_controller->activeNavIndex().value(), 0, count - 1);
    for (int i = 0; i < count; ++i) {
        const QRectF r = tabRect(i);
        if (i == active) {
            QColor fill = QColor::fromRgba(MarketRowText::kAccentColor);
            fill.setAlphaF(0.16);
            p.setBrush(fill);
            p.setPen(QPen(QColor::fromRgba(MarketRowText::kAccentColor), 1));
            // The half-pixel inset centres the 1 px pen on whole pixels, so the outline stays
            // crisp and inside the tab.
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        p.setPen(i == active ? QColor(Qt::white) : QColor::fromRgba(0xFF808080));
        p.drawText(r, Qt::AlignCenter, lookUpText(m_tabs[i]));
    }
}

void QuoteTabStrip::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < int(m_tabs.size()); ++i)
        if (tabRect(i).contains(event->position())) {
            // Only the controller is told; the highlight moves when its index notifier leads back
            // to refresh.
            if (m_controller)
                m_controller->setActiveNavIndex(i);
            return;
        }
}

void QuoteTabStrip::wheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    // A horizontal delta wins over a vertical one, so a plain wheel scrolls the strip too. One
    // usual notch of 120 moves it by 60 px, and a positive delta moves back towards the first tab.
    const int step = d.x() != 0 ? d.x() : d.y();
    m_offset = std::clamp<qreal>(m_offset - step / 2.0, 0, std::max<qreal>(0, contentWidth() - width()));
    update();
    event->accept();
}

void QuoteTabStrip::changeEvent(QEvent* event)
{
    // Labels are translated while measuring and painting, so a new language changes the tab widths
    // and the offset needs checking again.
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

ViewModeButton::ViewModeButton(QString icon, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_onTap(std::move(onTap))
    , m_anim(new QVariantAnimation(this))
{
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    m_anim->setDuration(120);
    // m_amount is the blend between inactive (0) and active (1) that paintEvent reads; each
    // animation step stores it and repaints.
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_amount = v.toReal();
        update();
    });
}

// Starts the fade from the present m_amount, so a switch in the middle of a fade continues without
// a jump. A button that isn't visible takes its end value at once, which covers the first call
// from the page's constructor.
void ViewModeButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    m_anim->stop();
    m_anim->setStartValue(m_amount);
    m_anim->setEndValue(active ? 1.0 : 0.0);
    if (isVisible())
        m_anim->start();
    else {
        m_amount = active ? 1.0 : 0.0;
        update();
    }
}

void ViewModeButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_amount > 0) {
        QColor fill = QColor::fromRgba(MarketRowText::kAccentColor);
        // Fill and border fade together: at m_amount 0.5 the fill has alpha 0.1 and the border
        // 0.5. The icon colour below follows m_active instead and changes at once.
        fill.setAlphaF(0.2 * m_amount);
        QColor border = QColor::fromRgba(MarketRowText::kAccentColor);
        border.setAlphaF(m_amount);
        p.setBrush(fill);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    MarketIcons::draw(p, m_icon, QRectF(rect()), 14, QColor(m_active ? Qt::white : QColor::fromRgba(0xFFB2B2B2)));
}

void ViewModeButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_onTap)
        m_onTap();
}

} // namespace market_trade

MarketTradePage::MarketTradePage(QWidget* parent)
    : QWidget(parent)
    , m_controller(&morvi::find<MarketTradeController>())
{
    setObjectName(QStringLiteral("market_trade_page"));
    MarketTradeController& c = *m_controller;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* appBar = new QWidget;
    // With auto-fill on, Qt paints the background from the palette's Window role, which is why the
    // colour is set there.
    appBar->setAutoFillBackground(true);
    QPalette pal = appBar->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF2E2E2E));
    appBar->setPalette(pal);
    auto* bar = new QHBoxLayout(appBar);
    bar->setContentsMargins(15, 5, 15, 5);
    bar->setSpacing(0);
    InputWidgetOptions searchOptions;
    searchOptions.controller = c.searchController();
    searchOptions.fontSize = 12;
    // The callbacks hold this guarded pointer, so they do nothing once the controller is gone.
    QPointer<MarketTradeController> guard = m_controller;
    searchOptions.onChanged = [guard](const QString& text) {
        if (guard)
            guard->setSearchQuery(text);
    };
    m_search = InputWidget::search(QColor::fromRgba(0xFF3B3B3B), QMargins(5, 6, 5, 6), QColor::fromRgba(0xFF1E1E1E),
                                   QStringLiteral("symbol_hint"), 4, 30, searchOptions);
    m_search->setFixedWidth(250);
    bar->addWidget(m_search);
    bar->addSpacing(15);
    m_tabs = new market_trade::QuoteTabStrip(m_controller);
    bar->addWidget(m_tabs, 1);
    bar->addSpacing(15);
    // The buttons request a mode and don't mark themselves active; rebuildContent does that for
    // both when the viewMode notifier fires.
    m_listButton = new market_trade::ViewModeButton(QStringLiteral("assets/svg/list_2.svg"), [guard] {
        if (guard)
            guard->setViewMode(MarketTradeViewMode::list);
    });
    m_gridButton = new market_trade::ViewModeButton(QStringLiteral("assets/svg/grid.svg"), [guard] {
        if (guard)
            guard->setViewMode(MarketTradeViewMode::grid);
    });
    bar->addWidget(m_listButton);
    bar->addSpacing(10);
    bar->addWidget(m_gridButton);
    column->addWidget(appBar);

    m_contentHost = new QWidget;
    auto* content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 5, 0, 0);
    content->setSpacing(0);
    column->addWidget(m_contentHost, 1);

    auto tabsChanged = [this] { m_tabs->refresh(); };
    connect(c.activeNavIndex().notifier(), &RxNotifier::changed, this, tabsChanged);
    // The config service is optional here; without it the strip still follows the active index.
    if (auto* config = tryFind<ConfigService>())
        connect(config->symbolNavList().notifier(), &RxNotifier::changed, this, tabsChanged);
    connect(c.loading().notifier(), &RxNotifier::changed, this, [this] { rebuildContent(); });
    connect(c.viewMode().notifier(), &RxNotifier::changed, this, [this] { rebuildContent(); });
    // The content host is still empty and neither button is marked yet, so the first state is
    // applied by hand.
    rebuildContent();
}

MarketTradePage::~MarketTradePage() = default;

// Dereferences the guarded pointer without a check, so callers need the controller to be alive.
MarketTradeController& MarketTradePage::controller() const
{
    return *m_controller;
}

bool MarketTradePage::showsLoading() const
{
    return m_loadingHolder != nullptr;
}

// Brings the buttons and the content area in line with the controller, and can be called
// repeatedly. Loading takes precedence over the view mode: the rows view is dropped and m_view
// stays null until loading ends, when a new view of the chosen kind is made.
void MarketTradePage::rebuildContent()
{
    if (!m_controller)
        return;
    const MarketTradeViewMode mode = m_controller->viewMode().value();
    m_listButton->setActive(mode == MarketTradeViewMode::list);
    m_gridButton->setActive(mode == MarketTradeViewMode::grid);
    auto* layout = static_cast<QVBoxLayout*>(m_contentHost->layout());
    if (m_controller->loading().value()) {
        if (m_view) {
            layout->removeWidget(m_view);
            // Leaving the layout doesn't hide a widget, so it is hidden at once. deleteLater then
            // waits for the event loop, letting any of its code still on the stack finish.
            m_view->hide();
            m_view->deleteLater();
            m_view = nullptr;
        }
        if (!m_loadingHolder) {
            m_loadingHolder = new QWidget;
            layout->addWidget(m_loadingHolder, 1);
            m_loadingBar = new LoadingBar(true, 100, 2, 2000, m_loadingHolder);
            m_loadingBar->attachTo(m_loadingHolder);
        }
        return;
    }
    if (m_loadingHolder) {
        layout->removeWidget(m_loadingHolder);
        m_loadingHolder->hide();
        m_loadingHolder->deleteLater();
        m_loadingHolder = nullptr;
        // The bar was built on the holder, so both pointers are cleared together.
        m_loadingBar = nullptr;
    }
    const bool wantList = mode == MarketTradeViewMode::list;
    // Compares the kind of view present with the kind wanted. A table in list mode gives true ==
    // true and is kept, along with its scroll position; a grid in list mode gives false == true
    // and is replaced.
    if (m_view && (dynamic_cast<market_trade::ListWidget*>(m_view) != nullptr) == wantList)
        return;
    if (m_view) {
        layout->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (wantList)
        m_view = new market_trade::ListWidget;
    else
        m_view = new market_trade::GridWidget;
    layout->addWidget(m_view, 1);
}

void MarketTradePage::installAsMainTab()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    // An existing registration is kept, so calling this twice doesn't replace the controller. The
    // controller itself is created lazily.
    if (!registry.isRegistered<MarketTradeController>())
        registry.lazyPut<MarketTradeController>([] { return std::make_unique<MarketTradeController>(); });
    // Stores a factory, not a page, at zero-based slot 2; the page's constructor then looks up the
    // controller registered above.
    MainShellLinks::instance().tabPages[2] = [] { return new MarketTradePage; };
}

} // namespace morvi
