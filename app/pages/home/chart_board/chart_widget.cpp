/*
 * Draws and drives the chart tab strip, and assembles the chart area around the board: tool bar
 * row on top, board in the middle, tabs below. Both widgets hold the HomeController through a
 * guarded pointer and keep no chart list of their own. Clicks, drags and buttons call the
 * controller, and its change notifiers bring the result back as a repaint of the tabs or a rebuild
 * of the right-hand buttons. Tab geometry is computed afresh from the list and the scroll offset
 * on each use, so painting, hit testing and the rectangles given to the board agree.
 * resolveActiveWindow is the shared rule for which chart a command acts on.
 */
#include "pages/home/chart_board/chart_widget.h"

#include <functional>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/components/chart_tools_bar.h"
#include "common/models/trade_platform.h"
#include "common/services/market/trade_platform_service.h"
#include "common/utils/general_utils.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/icon_widget.h"
#include "pages/home/chart_board/chart_window_board.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "pages/home/home_controller.h"

namespace morvi {

namespace {

constexpr QRgb kDivider = 0xFF303030;
constexpr QRgb kTabActiveBackground = 0xFF333333;
constexpr QRgb kTabIdleText = 0xFF8A8A8A;
constexpr QRgb kAccent = 0xFFFF5714;
// These sizes are used by measuring, placing, scrolling and painting alike. Change them here only,
// or the drawn tabs drift away from the areas that answer the mouse.
constexpr double kTabPadding = 10;
constexpr double kTabGap = 6;
constexpr double kListPadding = 8;
constexpr double kRestoreIcon = 12;

// Describes a chart to closeChartWindow by its market fields and interval, not by its id. An
// absent extra is passed as a null string.
OpenChartWindowArgs closeArgs(const ChartWindowModel& m)
{
    OpenChartWindowArgs a;
    a.symbol = m.symbol();
    a.prefix = m.prefix();
    a.suffix = m.suffix();
    a.interval = m.interval();
    a.mode = m.mode();
    a.type = m.marketType();
    a.extra = m.extra().value_or(QString());
    return a;
}

// One font for both measuring in tabWidth and drawing in paintEvent; if the two differed, texts
// would be cut off or leave gaps.
QFont tabFont()
{
    QFont f;
    f.setPixelSize(11);
    return f;
}

// `size` is the glyph's edge and `box` the button's edge, so 12 in 22 leaves 5 pixels around the
// icon. No parent is passed here: the tab bar sets one itself, the tool bar leaves it to its
// layout.
ButtonWidget* iconButton(const QString& icon, qreal size, qreal box, const QString& tooltip,
                         std::function<void()> onTap)
{
    auto* glyph = IconWidget::svg(icon, IconOptions{.size = size});
    return ButtonWidget::iconButton(glyph, ButtonWidgetOptions{
                                               .onTap = std::move(onTap),
                                               .iconColor = QColor::fromRgba(kTabIdleText),
                                               .iconHoverColor = QColor(Qt::white),
                                               .hoverBackgroundColor = QColor(255, 255, 255, 24),
                                               .tooltip = tooltip,
                                               .borderRadius = 3,
                                               .width = box,
                                               .height = box,
                                           });
}

// Watches each chart's minimised flag once; a flag that goes away is forgotten.
void watchEachMinimizedFlag(QObject* owner, const HomeController& controller, QSet<QObject*>& watched,
                            const std::function<void()>& onChange)
{
    for (const auto& m : controller.chartWindows) {
        if (!m)
            continue;
        // The notifier's address identifies a chart in the set, so this function can run after
        // every list change without connecting twice and calling onChange twice per change.
        RxNotifier* n = m->isMinimizedRx().notifier();
        if (watched.contains(n))
            continue;
        watched.insert(n);
        QObject::connect(n, &RxNotifier::changed, owner, onChange);
        // Without this, a later notifier allocated at the same address would be taken for one
        // already watched. The set is captured by reference, so it must live as long as `owner`;
        // both callers pass a member of the owner.
        QObject::connect(n, &QObject::destroyed, owner, [&watched, n] { watched.remove(n); });
    }
}

} // namespace

// ---- navigation bar ----

ChartNavBar::ChartNavBar(HomeController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("chart_nav_bar"));
    setFixedHeight(kHeight);
    setCursor(Qt::OpenHandCursor);
    m_menuHost = new ContextMenuHost(nullptr, ContextMenuHostOptions{.maxWidth = 200, .offset = QPointF(5, -20)}, this);
    // The menu host is stretched over the whole bar in resizeEvent. Being transparent to the
    // mouse, it lets presses through to the tabs.
    m_menuHost->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_left = iconButton(QStringLiteral("assets/svg/arrow_left.svg"), 18, 18, QStringLiteral("scroll_left"),
                        [this] { scrollBy(-kScrollStep); });
    m_right = iconButton(QStringLiteral("assets/svg/arrow_right.svg"), 18, 18, QStringLiteral("scroll_right"),
                         [this] { scrollBy(kScrollStep); });
    m_left->setParent(this);
    m_right->setParent(this);
    m_left->setObjectName(QStringLiteral("chart_nav_scroll_left"));
    m_right->setObjectName(QStringLiteral("chart_nav_scroll_right"));
    if (!controller)
        return;
    // The arrows are shown only while there are charts. The guarded pointer is tested because a
    // notifier may fire after the controller is gone.
    auto repaint = [this] {
        const bool any = m_controller && !m_controller->chartWindows.isEmpty();
        m_left->setVisible(any);
        m_right->setVisible(any);
        update();
    };
    // A list change can bring new charts, so their flags are hooked up before the bar is redrawn.
    connect(controller->chartWindows.notifier(), &RxNotifier::changed, this, [this, repaint] {
        watchMinimizedFlags();
        repaint();
    });
    // Charts already open before this bar existed cause no list change, so they are picked up
    // here.
    watchMinimizedFlags();
    // The active key and the maximised state alter only how tabs look, not which ones exist, so a
    // plain update is enough.
    for (RxNotifier* n : {controller->activeChartWindowKey.notifier(), controller->isChartMaximized.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { update(); });
    // scrollBy only writes the offset; this connection is what turns each step of the animation
    // into a repaint.
    if (controller->chartNavScrollController)
        connect(controller->chartNavScrollController->offset.notifier(), &RxNotifier::changed, this,
                [this] { update(); });
    repaint();
}

// Each chart's minimised flag changes its tab; a chart is watched once.
void ChartNavBar::watchMinimizedFlags()
{
    if (m_controller)
        watchEachMinimizedFlag(this, *m_controller, m_watched, [this] { update(); });
}

// The part of the bar where tabs are visible and clickable. A bar 400 wide gives 400 - 8 - 18 - 18
// - 6 = 350. In a very narrow bar the width stops at 0 instead of going negative.
QRect ChartNavBar::tabListRect() const
{
    // Tab list, 6 of space, two 18 arrows, 8 of space.
    const int right = width() - 8 - 18 - 18 - 6;
    return QRect(0, kRowTop, std::max(0, right), kRowHeight);
}

void ChartNavBar::layoutArrows()
{
    // Centres the 18 pixel arrows in the tab row: 6 + (22 - 18) / 2 = 8. In a bar 400 wide they
    // start at x 356 and 374, matching the space that tabListRect leaves free.
    const int y = kRowTop + (kRowHeight - 18) / 2;
    m_left->setGeometry(width() - 8 - 36, y, 18, 18);
    m_right->setGeometry(width() - 8 - 18, y, 18, 18);
}

void ChartNavBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_menuHost->setGeometry(rect());
    layoutArrows();
}

QString ChartNavBar::tabText(const ChartWindowModel& m) const
{
    QString text = m.prefix() + m.suffix();
    if (m.marketType() == QLatin1String("Futures")) {
        // The contract tag is optional: if the service throws, the tab keeps its plain name, as
        // this runs during painting and an exception must not leave a paint event.
        try {
            const QString tag = TradePlatform::getTradePlatformService().buildContractTag(m.symbol());
            if (!tag.isEmpty())
                text += QLatin1Char(' ') + tag;
        } catch (const std::exception&) {
        }
    }
    return text + QStringLiteral(" - ") + GeneralUtils::getIntervalName(m.interval());
}

double ChartNavBar::tabWidth(const ChartWindowModel& m) const
{
    const QFontMetricsF fm(tabFont());
    double w = 2 * kTabPadding + fm.horizontalAdvance(tabText(m));
    // The cast is needed because isMinimizedRx is not const; the flag is only read. A minimised
    // tab gets 5 of space plus the 12 pixel icon.
    if (const_cast<ChartWindowModel&>(m).isMinimizedRx().value())
        w += 5 + kRestoreIcon;
    // Rounding up keeps the text from losing a fraction of a pixel. A text 80.3 wide gives 100.3
    // and so 101; minimised it gives 117.3 and so 118.
    return std::ceil(w);
}

QList<QRectF> ChartNavBar::tabRects() const
{
    QList<QRectF> out;
    if (!m_controller)
        return out;
    const double offset = m_controller->chartNavScrollController ? m_controller->chartNavScrollController->offset.value() : 0;
    // Scrolling moves the tabs left, so x can be negative. With two tabs 100 wide and offset 0
    // they start at 8 and 114; with offset 50 they start at -42 and 64.
    double x = kListPadding - offset;
    for (const auto& m : m_controller->chartWindows) {
        // A null entry still gets a rectangle, of zero width, so that index i here stays index i
        // in chartWindows. A zero-width rectangle contains no point, so tabAt cannot return such
        // an entry.
        const double w = m ? tabWidth(*m) : 0;
        out.append(QRectF(x, kRowTop, w, kRowHeight));
        x += w + kTabGap;
    }
    return out;
}

double ChartNavBar::maxScrollOffset() const
{
    if (!m_controller || m_controller->chartWindows.isEmpty())
        return 0;
    // Padding at both ends plus each tab and its gap; the gap after the last tab is taken off
    // again below. Three tabs of 100 give 16 + 318 - 6 = 328.
    double content = 2 * kListPadding;
    for (const auto& m : m_controller->chartWindows)
        content += (m ? tabWidth(*m) : 0) + kTabGap;
    content -= kTabGap;
    // Content 328 in a list 250 wide can scroll by 78. Content that fits gives 0, which also keeps
    // the upper bound of the clamp in scrollBy from falling below its lower bound.
    return std::max(0.0, content - tabListRect().width());
}

void ChartNavBar::scrollBy(double delta, bool animated)
{
    if (!m_controller || !m_controller->chartNavScrollController || width() <= 0)
        return;
    Rx<double>& offset = m_controller->chartNavScrollController->offset;
    // The target counts from the offset shown now, not from the goal of a running animation. A
    // second step of 160 made when the first has reached 60 aims for 220, if the content is that
    // long.
    const double target = std::clamp(offset.value() + delta, 0.0, maxScrollOffset());
    // The earlier animation must stop first, or both would write the offset in turn. It deletes
    // itself once stopped, which the guarded m_scrollAnim allows for.
    if (m_scrollAnim)
        m_scrollAnim->stop();
    if (!animated) {
        offset.set(target);
        return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(offset.value());
    anim->setEndValue(target);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // The animation belongs to this bar, not to the controller, so each step checks that the
    // controller and its scroll state still exist.
    QPointer<HomeController> c = m_controller;
    connect(anim, &QVariantAnimation::valueChanged, this, [c](const QVariant& v) {
        if (c && c->chartNavScrollController)
            c->chartNavScrollController->offset.set(v.toDouble());
    });
    m_scrollAnim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// Screen rectangle of a chart's tab, which the board asks for through navItemRect. It is empty
// when the bar is hidden or the id is unknown. It is not clipped to the list, so a tab that is
// scrolled away yields a place outside the visible strip.
std::optional<QRect> ChartNavBar::tabGlobalRect(const QString& chartId) const
{
    if (!m_controller || !isVisible())
        return std::nullopt;
    const QList<QRectF> rects = tabRects();
    for (std::size_t i = 0; i < m_controller->chartWindows.size(); ++i)
        if (m_controller->chartWindows[i] && m_controller->chartWindows[i]->id() == chartId)
            return QRect(mapToGlobal(rects[int(i)].topLeft().toPoint()), rects[int(i)].size().toSize());
    return std::nullopt;
}

int ChartNavBar::tabAt(QPointF pos) const
{
    // Tabs can reach under the arrows or past the edge when scrolled; those clipped parts must not
    // answer the mouse. The gaps between tabs also give -1.
    if (!tabListRect().contains(pos.toPoint()))
        return -1;
    const QList<QRectF> rects = tabRects();
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(pos))
            return i;
    return -1;
}

void ChartNavBar::paintEvent(QPaintEvent*)
{
    if (!m_controller || m_controller->chartWindows.isEmpty())
        return;
    QPainter p(this);
    // The divider spans the full width, so it is drawn before the clip confines painting to the
    // tab list.
    p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(kDivider));
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(tabListRect());
    p.setFont(tabFont());
    const ChartWindowModelPtr active = ChartWidget::resolveActiveWindow(*m_controller);
    const QString key = m_controller->activeChartWindowKey.value();
    const QList<QRectF> rects = tabRects();
    // Loaded at the first paint and then shared by later ones, so the SVG is not opened again for
    // each repaint.
    static QIcon restoreIcon(QStringLiteral(":/icons/restore_window.svg"));
    for (int i = 0; i < rects.size(); ++i) {
        const ChartWindowModelPtr& m = m_controller->chartWindows[std::size_t(i)];
        if (!m)
            continue;
        QRectF r = rects[i];
        if (i == m_dragIndex) {
            r.translate(m_dragDx, 0);
            continue;  // painted last, above the others
        }
        // With no key set, the highlight falls on the chart that resolveActiveWindow picks, the
        // last one. A key that matches no chart highlights no tab.
        const bool isActive = key.isEmpty() ? (active && active->id() == m->id()) : m->id() == key;
        if (isActive) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kTabActiveBackground));
            p.drawRoundedRect(r, 3, 3);
            p.fillRect(QRectF(r.left(), r.bottom() - 1.5, r.width(), 1.5), QColor::fromRgba(kAccent));
        }
        p.setPen(isActive ? QColor(Qt::white) : QColor::fromRgba(kTabIdleText));
        QRectF textRect = r.adjusted(kTabPadding, 0, -kTabPadding, 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, tabText(*m));
        // The icon sits at the right end of the text area, in the 17 pixels that tabWidth added
        // for a minimised chart.
        if (m->isMinimizedRx().value())
            restoreIcon.paint(&p, QRectF(textRect.right() - kRestoreIcon, r.center().y() - kRestoreIcon / 2,
                                         kRestoreIcon, kRestoreIcon)
                                      .toRect());
    }
    // The dragged tab comes last to lie over its neighbours. The upper bound matters because
    // charts can close during a drag, leaving the index past the end.
    if (m_dragIndex >= 0 && m_dragIndex < rects.size()) {
        const ChartWindowModelPtr& m = m_controller->chartWindows[std::size_t(m_dragIndex)];
        const QRectF r = rects[m_dragIndex].translated(m_dragDx, 0);
        p.setOpacity(m_dragOpacity);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFF3D3D3D));
        p.drawRoundedRect(r, 3, 3);
        p.setPen(QColor(Qt::white));
        p.drawText(r.adjusted(kTabPadding, 0, -kTabPadding, 0), Qt::AlignVCenter | Qt::AlignLeft, tabText(*m));
    }
}

void ChartNavBar::mousePressEvent(QMouseEvent* event)
{
    const int index = tabAt(event->position());
    if (index < 0 || !m_controller)
        return;
    // The menu action below keeps this pointer rather than the index, since tabs may have been
    // reordered or closed by the time "close" is chosen.
    const ChartWindowModelPtr m = m_controller->chartWindows[std::size_t(index)];
    if (event->button() == Qt::RightButton) {
        QPointer<HomeController> c = m_controller;
        ContextMenuItem close;
        close.label = QStringLiteral("close_window");
        close.id = QStringLiteral("close_chart_window");
        close.icon = QStringLiteral("assets/svg/close.svg");
        close.onTap = [c, m] {
            if (c)
                c->closeChartWindow(closeArgs(*m));
        };
        m_menuHost->showAt(event->globalPosition().toPoint(), {close});
        return;
    }
    // A left press only records where it began. Whether it becomes a click or a drag is settled by
    // the later move and release events.
    if (event->button() == Qt::LeftButton) {
        m_pressIndex = index;
        m_pressPos = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void ChartNavBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressIndex < 0)
        return;
    // Only the horizontal distance counts, as tabs move along one axis.
    const double dx = event->position().x() - m_pressPos.x();
    // Below 3 pixels the press stays a click, so a slightly shaky hand still activates the tab.
    // Once a drag has begun it stays one, even if the pointer returns to its start.
    if (m_dragIndex < 0 && std::abs(dx) >= 3) {
        m_dragIndex = m_pressIndex;
        // The lifted tab fades in from 0.82.
        auto* fade = new QVariantAnimation(this);
        fade->setStartValue(0.82);
        fade->setEndValue(1.0);
        fade->setDuration(150);
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_dragOpacity = v.toDouble();
            update();
        });
        m_dragOpacity = 0.82;
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (m_dragIndex >= 0) {
        m_dragDx = dx;
        update();
    }
}

void ChartNavBar::mouseReleaseEvent(QMouseEvent* event)
{
    setCursor(Qt::OpenHandCursor);
    // The drag state is copied and cleared before the controller is called. The reorder may
    // trigger repaints through the list's notifier, and those must already show the tabs at rest.
    const int pressed = m_pressIndex;
    const int dragged = m_dragIndex;
    m_pressIndex = -1;
    m_dragIndex = -1;
    const double dx = m_dragDx;
    m_dragDx = 0;
    // The list may have shrunk between press and release, so the stored index is checked again
    // before use.
    if (!m_controller || pressed < 0 || pressed >= int(m_controller->chartWindows.size()))
        return;
    if (dragged >= 0) {
        // The new index is where the dragged tab's centre ends among the others.
        const QList<QRectF> rects = tabRects();
        const double centre = rects[dragged].center().x() + dx;
        // Counts the other tabs whose centres lie left of the dropped one, which gives its index
        // with the dragged tab taken out. With tabs 100 wide the centres are 58, 164 and 270;
        // dragging the first by 120 puts it at 178, past one other, so the target is 1.
        int target = 0;
        for (int i = 0; i < rects.size(); ++i)
            if (i != dragged && rects[i].center().x() < centre)
                ++target;
        m_controller->reorderChartWindow(dragged, target);
        update();
        return;
    }
    // A click counts only if it ends on the tab where it began, so moving off the tab before
    // release cancels it.
    if (tabAt(event->position()) != pressed)
        return;
    const ChartWindowModelPtr m = m_controller->chartWindows[std::size_t(pressed)];
    // A minimised chart is restored through its own controller call; any other chart just becomes
    // the active one.
    if (m->isMinimizedRx().value())
        m_controller->restoreChartWindow(m);
    else
        m_controller->setActiveChartWindowKey(m->id());
}

// ---- chart area ----

ChartWindowModelPtr ChartWidget::resolveActiveWindow(const HomeController& controller)
{
    if (controller.chartWindows.isEmpty())
        return {};
    // An empty key, or one whose chart has left the list, falls through to the last chart. The
    // result is null when the list is empty, so callers test it.
    const QString key = controller.activeChartWindowKey.value();
    if (!key.isEmpty())
        for (const auto& m : controller.chartWindows)
            if (m && m->id() == key)
                return m;
    return controller.chartWindows.items().back();
}

ChartWidget::ChartWidget(HomeController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("home_chart_area"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolRow = new QWidget;
    m_toolRow->setObjectName(QStringLiteral("chart_tool_bar_row"));
    m_toolRow->setFixedHeight(36);
    auto* row = new QHBoxLayout(m_toolRow);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    if (controller) {
        QPointer<HomeController> c = controller;
        // The tool bar speaks in raw pointers, the controller in ChartWindowModelPtr. Looking the
        // pointer up in the current list converts it and also filters out charts that are no
        // longer open: they give null and the command does nothing. The raw pointer is only
        // compared, not followed.
        auto shared = [c](ChartWindowModel* model) -> ChartWindowModelPtr {
            if (c && model)
                for (const auto& m : c->chartWindows)
                    if (m.get() == model)
                        return m;
            return {};
        };
        ChartToolsBar::Links links;
        links.resolveActiveWindow = [c]() -> ChartWindowModel* {
            return c ? resolveActiveWindow(*c).get() : nullptr;
        };
        links.onRefreshChart = [c, shared](ChartWindowModel* model) {
            if (auto m = shared(model); m && c)
                (void)c->refreshChartData(m);
        };
        links.onChartIntervalChanged = [c, shared](ChartWindowModel* model, const QString& interval) {
            if (auto m = shared(model); m && c)
                c->changeChartInterval(interval, m);
        };
        links.onOpenChartAtInterval = [c, shared](ChartWindowModel* model, const QString& interval) {
            if (auto m = shared(model); m && c)
                c->openChartWindowAtInterval(interval, m);
        };
        links.isChartIntervalOpen = [c, shared](ChartWindowModel* model, const QString& interval) {
            auto m = shared(model);
            return m && c && c->isChartWindowIntervalOpen(interval, m);
        };
        links.onArrangeGrid = [c] {
            if (c)
                c->requestArrangeWindows();
        };
        links.onArrangeColumns = [c] {
            if (c)
                c->requestColumnArrangeWindows();
        };
        // Changes of the active key or of the list can change which chart resolveActiveWindow
        // returns, so both notifiers are handed to the tool bar.
        links.boardSignals = {controller->activeChartWindowKey.notifier(), controller->chartWindows.notifier()};
        m_toolBarSlot = new ChartToolsBar(controller->chartPointerMode, std::move(links));
    } else {
        // Without a controller an empty widget takes the slot, so the naming and layout below work
        // the same in both cases.
        m_toolBarSlot = new QWidget;
    }
    m_toolBarSlot->setObjectName(QStringLiteral("chart_tool_bar"));
    row->addWidget(m_toolBarSlot, 1);
    m_right = new QWidget;
    m_right->setObjectName(QStringLiteral("chart_tool_bar_right"));
    auto* rightRow = new QHBoxLayout(m_right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(4);
    row->addWidget(m_right);
    column->addWidget(m_toolRow);

    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kDivider));
    divider->setPalette(pal);
    column->addWidget(divider);

    m_board = new ChartWindowBoard(controller);
    auto* boardHost = new ContextMenuHost(m_board, ContextMenuHostOptions{.maxWidth = 230, .offset = QPointF(0, 0)});
    boardHost->setObjectName(QStringLiteral("chart_board_host"));
    m_board->setContextMenuHost(boardHost);
    // The global and chart shortcuts act while the focus is on the board.
    auto* shortcuts = new AppShortcutHost(boardHost, {ShortcutScopes::global(), ShortcutScopes::chart()}, {}, true);
    shortcuts->setObjectName(QStringLiteral("chart_board_shortcut_host"));
    column->addWidget(shortcuts, 1);
    // A click on the tool bar (its buttons take no focus) leaves the keys with the board, so the chart
    // commands still answer after a tool bar button, as they do after a click on a chart.
    m_toolRow->setFocusPolicy(Qt::ClickFocus);
    // The row itself takes no keys: a click on it passes the focus on to the shortcut host.
    m_toolRow->setFocusProxy(shortcuts);
    // A button's tap lets go of the focus; when it was the board's or its tool bar's, it returns to the board.
    // Only guarded pointers are read: the focus moves while this widget and its children are destroyed too.
    QPointer<QWidget> host = shortcuts;
    QPointer<QWidget> toolRow = m_toolRow;
    connect(qApp, &QApplication::focusChanged, shortcuts, [host, toolRow](QWidget* old, QWidget* now) {
        // Acts only when the focus went to no widget at all and came from the board or the tool
        // bar row. A move to another widget is left alone.
        if (now || !old || !host || !(old == host || host->isAncestorOf(old) || (toolRow && toolRow->isAncestorOf(old))))
            return;
        // Queued, because another widget may take the focus right after it was dropped. The checks
        // run again at that later point, so a focus taken meanwhile is kept and an inactive window
        // does not grab the keys.
        QMetaObject::invokeMethod(
            host,
            [host] {
                if (host && !QApplication::focusWidget() && host->isVisible() && host->window()->isActiveWindow())
                    host->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    });

    m_nav = new ChartNavBar(controller);
    column->addWidget(m_nav);
    // The board is built before the tab bar, so the link is made here. The guarded pointer covers
    // teardown, when the board could still ask after the bar is gone.
    QPointer<ChartNavBar> nav = m_nav;
    m_board->navItemRect = [nav](const QString& id) -> std::optional<QRect> {
        return nav ? nav->tabGlobalRect(id) : std::nullopt;
    };

    buildToolBarRight();
    // The buttons exist only while a chart is maximised and depend on the active chart, so a
    // change to any of these three rebuilds them.
    if (controller)
        for (RxNotifier* n : {controller->isChartMaximized.notifier(), controller->activeChartWindowKey.notifier(),
                              controller->chartWindows.notifier()})
            connect(n, &RxNotifier::changed, this, [this] { buildToolBarRight(); });
    // Rebuilding the buttons does not watch charts added later; this connection does, and the call
    // after it covers those already open.
    if (controller)
        connect(controller->chartWindows.notifier(), &RxNotifier::changed, this, [this] { watchMinimizedFlags(); });
    watchMinimizedFlags();
}

// The restore button's tooltip follows the active chart's minimised flag.
void ChartWidget::watchMinimizedFlags()
{
    if (m_controller)
        watchEachMinimizedFlag(this, *m_controller, m_watchedMinimized, [this] { buildToolBarRight(); });
}

void ChartWidget::buildToolBarRight()
{
    // The cast relies on the constructor having given m_right a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(m_right->layout());
    // Each button's handler changes what this bar shows: the old buttons go from the event loop.
    for (QWidget* b : std::as_const(m_rightButtons)) {
        row->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    m_rightButtons.clear();
    if (!m_controller || !m_controller->isChartMaximized.value()) {
        m_right->hide();
        return;
    }
    QPointer<HomeController> c = m_controller;
    // Used only for the tooltip at build time. The handlers resolve the chart again when tapped,
    // because the active chart may have changed since.
    const ChartWindowModelPtr target = resolveActiveWindow(*m_controller);
    const bool minimized = target && target->isMinimizedRx().value();
    m_rightButtons.append(iconButton(QStringLiteral("assets/svg/min.svg"), 12, 22, QStringLiteral("minimize_window"),
                                     [c] {
                                         if (!c)
                                             return;
                                         if (auto t = resolveActiveWindow(*c))
                                             c->minimizeChartWindow(t);
                                     }));
    m_rightButtons.append(iconButton(QStringLiteral("assets/svg/restore_window.svg"), 12, 22,
                                     minimized ? QStringLiteral("restore_window")
                                               : QStringLiteral("maximize_restore_window"),
                                     [c] {
                                         if (!c)
                                             return;
                                         auto t = resolveActiveWindow(*c);
                                         if (!t)
                                             return;
                                         // The resolved chart may be the fallback rather than the
                                         // one named by the key, so it is made active before it is
                                         // restored or toggled. This can rebuild the buttons in
                                         // the middle of the handler, which works because the old
                                         // ones are deleted later from the event loop.
                                         c->setActiveChartWindowKey(t->id());
                                         if (t->isMinimizedRx().value())
                                             c->restoreChartWindow(t);
                                         else
                                             c->toggleChartMaximized();
                                     }));
    m_rightButtons.append(iconButton(QStringLiteral("assets/svg/close.svg"), 12, 22, QStringLiteral("close_window"),
                                     [c] {
                                         if (!c)
                                             return;
                                         if (auto t = resolveActiveWindow(*c))
                                             c->closeChartWindow(closeArgs(*t));
                                     }));
    // The names end in the position: 0 minimise, 1 restore, 2 close. They stay the same across
    // rebuilds.
    for (int i = 0; i < m_rightButtons.size(); ++i) {
        m_rightButtons[i]->setObjectName(QStringLiteral("chart_tool_bar_right_%1").arg(i));
        row->addWidget(m_rightButtons[i]);
    }
    m_right->show();
}

} // namespace morvi
