/*
 * Builds the home page's data list: a painted tab bar with a search box over a body that holds one
 * table, or the runtime log, at a time. The body's widget comes from a registry of factories keyed
 * by market mode and tab index, which has to be filled before the page builds its first content.
 * The page creates the controller and hands it to the service registry, and tab bar and page both
 * read their state from it. A click only asks the controller to switch tabs; its notifiers then
 * bring the page back to retitle the bar and swap the body. The body is replaced only when its
 * mode and tab key changes or has been cleared, so typing in the search box leaves the table in
 * place.
 */
#include "pages/home/data_list/home_data_list_page.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/services/log_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "global/service_registry.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/futures_order_history_table.h"
#include "pages/home/data_list/futures_position_history_table.h"
#include "pages/home/data_list/futures_positions_table.h"
#include "pages/home/data_list/hosted_order_tables.h"
#include "pages/home/data_list/widgets/tab_bottom_line_painter.h"
#include "windowing/widgets/app_shortcut_host.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// The map is built on first use, so registerTable works however early it is called. Callers get a
// reference and write into the one shared map.
QMap<QString, HomeDataListPage::TableFactory>& tableFactories()
{
    static QMap<QString, HomeDataListPage::TableFactory> f;
    return f;
}

// Mode "Futures" with index 2 gives "Futures:2". Registration and lookup both build their keys
// here and so cannot drift apart.
QString factoryKey(const QString& mode, int index)
{
    return mode + u':' + QString::number(index);
}

// Measuring and painting share this font; with two different ones the titles would no longer fit
// the widths calcTabWidth reserves.
QFont tabFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

// The tables this folder builds itself.
void registerOwnTables()
{
    // Registers once per process. A second run for a later page would overwrite whatever had since
    // been registered under the same keys.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The factories return widgets without a parent; rebuildContent gives them one when it adds
    // them to the body's layout.
    HomeDataListPage::registerTable(QStringLiteral("Futures"), 0, [](HomeDataListController& c, HomeDataListPage& p) {
        return new FuturesPositionsTable(&c, &p);
    });
    registerHostedOrderTables();
    HomeDataListPage::registerTable(QStringLiteral("Futures"), 2, [](HomeDataListController& c, HomeDataListPage&) {
        return new FuturesOrderHistoryTable(&c);
    });
    HomeDataListPage::registerTable(QStringLiteral("Futures"), 3, [](HomeDataListController& c, HomeDataListPage&) {
        return new FuturesPositionHistoryTable(&c);
    });
}

} // namespace

// --- Tab bar ---

HomeDataListTabBar::HomeDataListTabBar(HomeDataListController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("home_data_list_tabs"));
    setFixedHeight(kHeight);
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not appear on hover.
    setMouseTracking(true);
    rebuild();
}

// The 16 is 8 pixels of padding on each side, the same 8 that paintEvent takes off before it draws
// the title.
qreal HomeDataListTabBar::calcTabWidth(const QString& title)
{
    return QFontMetricsF(tabFont()).horizontalAdvance(title) + 16;
}

void HomeDataListTabBar::rebuild()
{
    if (!m_controller)
        return;
    m_titles = m_controller->buildTabsWithCount();
    const int active = m_controller->currentMainTab.value();
    // The box is kept while the tab stays the same. Each typed letter sets searchKeyword, which
    // leads back into this method, so an unconditional replacement would delete the box inside its
    // own callback and lose text and focus.
    if (!m_search || m_searchTab != active) {
        // A new, empty search box for every tab.
        delete m_search;
        InputWidgetOptions extra;
        extra.enableHoverHighlight = false;
        QPointer<HomeDataListController> c = m_controller;
        extra.onChanged = [c](const QString& text) {
            if (c)
                c->searchKeyword.set(text);
        };
        const bool log = m_controller->isRuntimeLogTabActive();
        m_search = InputWidget::search(QColor::fromRgba(0xFF3B3B3B), QMargins(5, 3, 5, 3), QColor::fromRgba(0xFF1E1E1E),
                                       log ? QStringLiteral("search_logs") : QStringLiteral("search_asset"), 4, 24,
                                       extra, this);
        m_search->setObjectName(QStringLiteral("data_list_search_tab_") + QString::number(active));
        // A child created under a parent that is already visible stays hidden until it is shown.
        m_search->show();
        m_searchTab = active;
    }
    layoutTabs();
    update();
}

void HomeDataListTabBar::scheduleRebuild()
{
    // Many list changes in one turn of the loop count once.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change arriving during it can schedule another
        // pass.
        m_rebuildScheduled = false;
        rebuild();
    });
}

// Keeps two sets of rectangles: the logical ones at full size, which paintEvent draws under a
// scaled painter, and m_rects as they appear on screen, for the mouse and the bottom line. Both
// have to be refilled together.
void HomeDataListTabBar::layoutTabs()
{
    m_logicalRects.clear();
    qreal x = 16;
    for (int i = 0; i < m_titles.size(); ++i) {
        const qreal w = calcTabWidth(m_titles[i]);
        m_logicalRects.append(QRect(int(x), kHeight - kTabHeight - 1, int(std::ceil(w)), kTabHeight));
        // The gap of 8 goes between tabs only. Widths of 60 and 80 take x from 16 to 84 and then
        // to 164, so x - 16 is the row's full width, 148.
        x += w + (i + 1 < m_titles.size() ? 8 : 0);
    }
    // 18% of the width within limits: a bar of 500 would give 90 and gets 120, 800 gives 144, and
    // 1200 would give 216 and gets 180.
    const int searchW = std::clamp(int(width() * 0.18), 120, 180);
    // Too wide for the room left of the search box: the row scales down, anchored bottom-left.
    const qreal room = width() - 16 - 20 - searchW - 15;
    // At a width of 500 the search box takes 120 and the room is 329, so a row of 470 is drawn at
    // 0.7. The row never grows beyond 1. Without tabs x stays 16, and the first test avoids a
    // division by zero; with no room left the scale stays 1 instead of turning zero or negative.
    m_scale = x > 16 && room > 0 ? std::min<qreal>(1, room / (x - 16)) : 1;
    m_rects.clear();
    for (const QRect& r : std::as_const(m_logicalRects)) {
        const qreal bottom = kHeight - 1;
        // The same mapping as the painter's in paintEvent: at 0.7 a left edge of 100 lands at
        // 74.8. Rounding outwards to whole pixels can make neighbours overlap slightly.
        m_rects.append(QRectF(16 + (r.left() - 16) * m_scale, bottom - kTabHeight * m_scale, r.width() * m_scale,
                              kTabHeight * m_scale)
                           .toAlignedRect());
    }
    if (m_search)
        m_search->setGeometry(width() - 15 - searchW, (kHeight - 22) / 2, searchW, 22);
    if (m_controller) {
        const int active = std::clamp(m_controller->currentMainTab.value(), 0, int(m_rects.size()) - 1);
        if (active >= 0 && active < m_rects.size())
            m_controller->storeActiveTabRect(m_rects[active].left(), m_rects[active].width());
    }
}

void HomeDataListTabBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The scale and the search box's place both depend on the width, and no layout manages either
    // of them.
    layoutTabs();
}

void HomeDataListTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int active = m_controller ? m_controller->currentMainTab.value() : 0;
    p.setFont(tabFont());
    p.save();
    // The two translations around the scale hold the point (16, kHeight - 1) still, so the row
    // shrinks towards its bottom-left corner. This has to match the formula for m_rects, or clicks
    // would miss the drawn tabs.
    p.translate(16, kHeight - 1);
    p.scale(m_scale, m_scale);
    p.translate(-16, -(kHeight - 1));
    for (int i = 0; i < m_logicalRects.size(); ++i) {
        const QRect r = m_logicalRects[i];
        if (i == active) {
            // Top corners rounded by 2: the border runs up the sides, round the corners and across the top.
            const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, 0);
            constexpr qreal radius = 2;
            QPainterPath outline;
            outline.moveTo(box.left(), box.bottom());
            outline.lineTo(box.left(), box.top() + radius);
            // Qt counts angles counter-clockwise from three o'clock: this arc starts at the left,
            // 180, and turns clockwise to the top. The next one goes from the top, 90, to the
            // right.
            outline.arcTo(QRectF(box.left(), box.top(), 2 * radius, 2 * radius), 180, -90);
            outline.lineTo(box.right() - radius, box.top());
            outline.arcTo(QRectF(box.right() - 2 * radius, box.top(), 2 * radius, 2 * radius), 90, -90);
            outline.lineTo(box.right(), box.bottom());
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            // Only the copy for the fill is closed. The outline stays open at the bottom, so the
            // active tab has no border where it meets the body.
            QPainterPath fill = outline;
            fill.closeSubpath();
            p.fillPath(fill, QColor::fromRgba(0xFF222222));
            p.setPen(QPen(QColor::fromRgba(0xFF303030), 1));
            p.drawPath(outline);
            p.restore();
            p.setPen(Qt::white);
            p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignCenter, m_titles[i]);
            // The accent line is as wide as the title's text, not the tab, and is centred under
            // it.
            const int tw = int(QFontMetricsF(tabFont()).horizontalAdvance(m_titles[i]));
            p.fillRect(QRect(r.center().x() - tw / 2, r.bottom() - 3, tw, 1), QColor::fromRgba(0xFFFF5714));
        } else {
            p.setPen(QColor::fromRgba(0xFF808080));
            p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignCenter, m_titles[i]);
        }
    }
    // Back to unscaled coordinates, because the stored left edge and width used below already
    // contain the scale.
    p.restore();
    // The line under the bar, open under the active tab.
    const double left = m_controller && m_controller->activeTabWidth.value() > 0
        ? m_controller->activeTabLeft.value()
        : (active >= 0 && active < m_rects.size() ? m_rects[active].left() : 0);
    const double w = m_controller && m_controller->activeTabWidth.value() > 0
        ? m_controller->activeTabWidth.value()
        : (active >= 0 && active < m_rects.size() ? m_rects[active].width() : 0);
    TabBottomLinePainter::paint(p, QRectF(0, height() - 1, width(), 1), left, w);
}

// Tests the on-screen rectangles, so the cursor stays right when the row is scaled down.
void HomeDataListTabBar::mouseMoveEvent(QMouseEvent* event)
{
    bool over = false;
    for (const QRect& r : std::as_const(m_rects))
        over = over || r.contains(event->position().toPoint());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void HomeDataListTabBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_controller)
        return;
    for (int i = 0; i < m_rects.size(); ++i) {
        if (m_rects[i].contains(event->position().toPoint())) {
            m_controller->switchMainTab(i);
            // Leaves at once: the switch can rebuild the bar through the page's connections and
            // refill m_rects under this loop. It also means the first tab wins where two rounded
            // rectangles overlap.
            return;
        }
    }
}

// --- Page ---

void HomeDataListPage::registerTable(const QString& mode, int index, TableFactory factory)
{
    // A later registration for the same key replaces the earlier one. A table already on screen
    // stays until rebuildContent next builds that tab.
    tableFactories()[factoryKey(mode, index)] = std::move(factory);
}

HomeDataListPage::HomeDataListPage(QWidget* parent)
    : QWidget(parent)
{
    registerOwnTables();
    setObjectName(QStringLiteral("home_data_list"));
    // The registry takes ownership and the page keeps only a pointer. This has to come before the
    // tab bar, whose constructor already reads the controller.
    m_controller = &ServiceRegistry::instance().put(std::make_unique<HomeDataListController>());
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_tabBar = new HomeDataListTabBar(m_controller);
    v->addWidget(m_tabBar);
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("home_data_list_body"));
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    v->addWidget(m_body, 1);
    ContextMenuHostOptions inner;
    inner.minWidth = 200;
    inner.maxWidth = 200;
    // The menu hosts are nested, each with its own fixed width: 200 for this inner one and 150 for
    // the outer one, which also shows the runtime log's menu. The shortcut host wraps both.
    m_positionMenuHost = new ContextMenuHost(column, inner);
    ContextMenuHostOptions outer;
    outer.minWidth = 150;
    outer.maxWidth = 150;
    m_menuHost = new ContextMenuHost(m_positionMenuHost, outer);
    auto* shortcuts = new AppShortcutHost(m_menuHost, {ShortcutScopes::global(), ShortcutScopes::page()}, {}, true);
    m_shortcutHost = shortcuts;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shortcuts);

    connect(m_controller, &Controller::updated, this, [this](const QString& id) {
        if (id == QLatin1String("data_list")) {
            // With the key left in place, rebuildContent would see the same mode and tab and keep
            // the old widget.
            m_contentKey.clear();
            m_tabBar->rebuild();
            rebuildContent();
        }
    });
    // The tab titles follow the tabs, the counts and the keyword.
    const auto retitle = [this] {
        // Cheap for a keyword or position change: the key is unchanged, so rebuildContent returns
        // early and only the bar is renewed.
        m_tabBar->rebuild();
        rebuildContent();
    };
    for (RxNotifier* n : {m_controller->currentMainTab.notifier(), m_controller->searchKeyword.notifier(),
                          m_controller->activeTabLeft.notifier()})
        connect(n, &RxNotifier::changed, this, retitle);
    // Order changes touch only the titles here, and through scheduleRebuild, since they can come
    // in bursts. A service not registered at this moment is not connected later.
    if (auto* orders = tryFind<OrderService>())
        for (RxNotifier* n : {orders->futuresPositions().notifier(), orders->futuresOpenOrders().notifier(),
                              orders->spotOpenOrders().notifier()})
            connect(n, &RxNotifier::changed, m_tabBar, [this] { m_tabBar->scheduleRebuild(); });
    if (auto* config = tryFind<ConfigService>())
        connect(config->marketMode().notifier(), &RxNotifier::changed, this, retitle);
    // Pending open-order edits show in the counts too.
    connect(&m_controller->futuresOpenOrderBoard, &home_tables::FuturesOpenOrderBoard::pendingChanged, m_tabBar,
            [this] { m_tabBar->scheduleRebuild(); });
    connect(m_controller->runtimeLogEntries.notifier(), &RxNotifier::changed, this, [this] { renderRuntimeLog(); });
    // The controller keeps these callbacks and does not belong to the page, so they check that the
    // page and its log view still exist. No log view gives no offset, which differs from an offset
    // of 0, the top.
    QPointer<HomeDataListPage> self(this);
    m_controller->setLogScroll({
        .offset = [self]() -> std::optional<double> {
            if (!self || !self->m_log)
                return std::nullopt;
            return double(self->m_log->verticalScrollBar()->value());
        },
        .jumpToLatest =
            [self] {
                if (self && self->m_log)
                    self->m_log->verticalScrollBar()->setValue(0);
            },
    });
    rebuildContent();
}

HomeDataListPage::~HomeDataListPage()
{
    // One controller serves one view; a later page may have put its own in the meantime.
    if (m_controller && tryFind<HomeDataListController>() == m_controller.data()) {
        // The callbacks point into this page and are dropped before the controller is removed. The
        // child widgets are destroyed only after this body, in the base destructor, where the tab
        // bar's own null checks still matter.
        m_controller->setLogScroll({});
        ServiceRegistry::instance().remove<HomeDataListController>(QString(), true);
    }
}

void HomeDataListPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_tabBar) {
        m_tabBar->rebuild();
        // The key knows mode and tab but not the language, so it is cleared to have the content
        // built again with new texts.
        m_contentKey.clear();
        rebuildContent();
    }
}

void HomeDataListPage::rebuildContent()
{
    const QString mode = m_controller->isFuturesMode() ? QStringLiteral("Futures") : QStringLiteral("Spot");
    const int index = m_controller->currentMainTab.value();
    const QString key = factoryKey(mode, index);
    // For example, "Futures:0" stays as it is while the keyword changes, which keeps the table's
    // widget and its state.
    if (key == m_contentKey && m_content)
        return;
    m_contentKey = key;
    if (m_content) {
        // Out of the page at once; deleted once the event that asked for it is done.
        m_content->hide();
        // Losing its parent also takes the widget out of the body's layout, so old and new content
        // never share the space.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The old log view lives on until deleteLater takes effect, so the pointer is dropped here.
    // Null means "no log tab" to renderRuntimeLog and the scroll callbacks.
    m_log = nullptr;
    QWidget* next = nullptr;
    if (m_controller->isRuntimeLogTabActive()) {
        m_log = new QTextEdit;
        m_log->setObjectName(QStringLiteral("runtime_log_view"));
        m_log->setReadOnly(true);
        m_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_log->setContextMenuPolicy(Qt::NoContextMenu);
        m_log->setFrameShape(QFrame::NoFrame);
        m_log->setStyleSheet(QStringLiteral("QTextEdit{background:transparent;padding:8px 12px;}"));
        // A text edit receives its mouse events on the viewport, so a filter on the view itself
        // would miss the right button.
        m_log->viewport()->installEventFilter(this);
        QPointer<HomeDataListController> c = m_controller;
        // With the view as context the connection ends when the view is destroyed.
        connect(m_log->verticalScrollBar(), &QScrollBar::valueChanged, m_log, [c] {
            if (c)
                c->handleRuntimeLogScroll();
        });
        m_log->viewport()->setProperty("runtimeLog", true);
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        auto* empty = new QLabel;
        empty->setObjectName(QStringLiteral("runtime_log_empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color:#808080;font-size:12px;"));
        l->addWidget(empty);
        l->addWidget(m_log);
        next = holder;
        // The right button opens the copy and clear menu wherever it goes down.
        holder->installEventFilter(this);
        empty->installEventFilter(this);
    } else if (const auto it = tableFactories().constFind(key); it != tableFactories().constEnd()) {
        next = (*it)(*m_controller, *this);
    } else {
        // A mode and tab without a registered factory gets an empty grid with the "no_data" text.
        auto* grid = new DataListGrid;
        grid->setEmptyText(QStringLiteral("no_data"));
        next = grid;
    }
    m_content = next;
    m_body->layout()->addWidget(next);
    // Fills a new log view at once instead of waiting for the next entry; on other tabs it returns
    // immediately.
    renderRuntimeLog();
}

// Writes the whole document anew on each change of the entries, and shows either the view or the
// "no_logs" label, never both.
void HomeDataListPage::renderRuntimeLog()
{
    if (!m_log)
        return;
    const std::vector<RuntimeLogEntry>& entries = m_controller->runtimeLogEntries.items();
    auto* empty = m_log->parentWidget()->findChild<QLabel*>(QStringLiteral("runtime_log_empty"));
    if (empty) {
        empty->setText(lookUpText(QStringLiteral("no_logs")));
        empty->setVisible(entries.empty());
    }
    m_log->setVisible(!entries.empty());
    QString html = QStringLiteral("<div style=\"font-family:monospace;font-size:12px;line-height:200%;\">");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Escaping makes a "<" in a message show as text instead of being read as markup. Both
        // values go into one arg call, so a "%1" inside a message is not replaced in a second
        // pass.
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(entries[i].color.name(), entries[i].displayText().toHtmlEscaped());
        if (i + 1 < entries.size())
            html += QStringLiteral("<br/>");
    }
    html += QStringLiteral("</div>");
    // setHtml resets the scroll position, so it is read before and put back after. It is a pixel
    // offset, not an entry: lines added above move the text under it. A value past the new end is
    // cut to the scroll bar's range.
    const int offset = m_log->verticalScrollBar()->value();
    m_log->setHtml(html);
    m_log->verticalScrollBar()->setValue(offset);
}

bool HomeDataListPage::eventFilter(QObject* watched, QEvent* event)
{
    // The type test has to come first, since the cast is valid only for mouse events.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton
        && m_controller->isRuntimeLogTabActive()) {
        showRuntimeLogContextMenu(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        // True consumes the press, so it does not travel on to the holder, whose filter would open
        // the menu a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HomeDataListPage::showRuntimeLogContextMenu(const QPoint& global)
{
    if (!m_menuHost)
        return;
    // A copy, so the menu copies the entries that were there when it opened, even if the log moves
    // on meanwhile.
    const std::vector<RuntimeLogEntry> shown = m_controller->runtimeLogEntries.items();
    auto* logs = tryFind<LogService>();
    ContextMenuItem copy;
    copy.label = QStringLiteral("copy");
    copy.id = QStringLiteral("copy_runtime_logs");
    copy.icon = QStringLiteral("assets/svg/copy.svg");
    if (!shown.empty())
        copy.onTap = [shown] {
            QStringList lines;
            for (const RuntimeLogEntry& e : shown)
                lines << e.displayText();
            const QString text = lines.join(u'\n');
            // Entries of nothing but blanks leave the clipboard as it was.
            if (!text.trimmed().isEmpty())
                QApplication::clipboard()->setText(text);
        };
    ContextMenuItem clear;
    clear.label = QStringLiteral("clear_label");
    clear.id = QStringLiteral("clear_runtime_logs");
    clear.icon = QStringLiteral("assets/svg/remove.svg");
    // Asks the service's own list, not the entries shown, so each menu item gets its action from a
    // different list. An item whose list is empty gets none.
    if (logs && !logs->runtimeLogs.isEmpty())
        clear.onTap = [] {
            // Looked up again on the tap, as the service may have gone since the menu opened.
            if (auto* l = tryFind<LogService>())
                l->clearRuntimeLogs();
        };
    m_menuHost->showAt(global, {copy, clear});
}

void HomeDataListPage::focusShortcutHost()
{
    // setFocus works whatever the policy is, so this test is what keeps focus away from a host set
    // to take none.
    if (m_shortcutHost && m_shortcutHost->focusPolicy() != Qt::NoFocus)
        m_shortcutHost->setFocus(Qt::MouseFocusReason);
}

void HomeDataListPage::showTpSlModifyErrorDialog(const QString& message)
{
    AppAlertDialogOptions o;
    o.title = QStringLiteral("modify_failed");
    o.showCancelButton = false;
    AppAlertDialog::open(window(), message, AppAlertType::error, o);
}

// Returns a widget without a parent, which the caller has to place. An empty account shows as
// "--", and without a given colour the text is grey.
QWidget* HomeDataListPage::buildAccountCell(const JsonObject& row, std::optional<QColor> accountColor)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    const QString platform = R::trimmed(row, "platform");
    QString logo;
    // A platform without a known logo leaves this empty; no icon is added and the name starts at
    // the left edge.
    if (!platform.isEmpty())
        logo = TradePlatform::getInfoByPlatform(platform, QStringLiteral("logo")).value_or(QString());
    // A known platform whose logo is not among the icons shows the globe, as the account tree does.
    if (!logo.isEmpty())
        h->addWidget(IconWidget::svg(QFile::exists(SvgAssetCache::resourcePath(logo))
                                         ? logo
                                         : QStringLiteral("assets/svg/globe.svg"),
                                     IconOptions{.size = 13}));
    const QString account = R::trimmed(row, "account");
    // Cut with an ellipsis when the column is narrower than the name.
    auto* label = new DataListCellText(account.isEmpty() ? QStringLiteral("--") : account,
                                       (accountColor ? *accountColor : QColor::fromRgba(0xFFB2B2B2)).rgba());
    // The stretch gives the name all the width the icon leaves, which is the width it is cut to.
    h->addWidget(label, 1);
    return w;
}

} // namespace morvi
