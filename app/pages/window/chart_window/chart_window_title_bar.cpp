/*
 * Draws the top strip of a chart window and turns mouse gestures on it into window commands: a
 * drag moves the window, a double-click or a button changes its size, and closing is left to a
 * callback. Commands run as detached tasks on the window control service. The bar does not assume
 * their result: after a toggle, and when its window is activated, resized, moved or changes state,
 * it asks for the maximised state again. The event filter and the mouse handlers share the
 * recorded press position, which decides whether a gesture began on the buttons.
 */
#include "pages/window/chart_window/chart_window_title_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "common/models/trade_platform.h"
#include "common/services/market/trade_platform_service.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/text_widget.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/services/window_control_service.h"
#include "windowing/widgets/qt_window_toolkit.h"

namespace morvi {

namespace {

// Takes the bare file name: "min" becomes "assets/svg/min.svg".
IconWidget* icon(const char* name, qreal size, QColor colour)
{
    IconOptions o;
    o.size = size;
    o.color = colour;
    return IconWidget::svg(QStringLiteral("assets/svg/") + QLatin1String(name) + QStringLiteral(".svg"), o);
}

} // namespace

// The last character is the unit and its case matters, since "m" and "M" lead to different labels.
// "1d" gives rest "1" and so "D1"; "30s" matches no unit and becomes "30S". Blank text gives an
// empty label.
QString ChartWindowCustomBar::formatIntervalLabel(const QString& interval)
{
    const QString t = interval.trimmed();
    if (t.isEmpty())
        return {};
    const QString rest = t.left(t.size() - 1);
    switch (t.back().unicode()) {
    case 'm': return QStringLiteral("M") + rest;
    case 'h': return QStringLiteral("H") + rest;
    case 'd': return QStringLiteral("D") + rest;
    case 'w': return QStringLiteral("W") + rest;
    case 'M': return QStringLiteral("MN") + rest;
    default: return t.toUpper();
    }
}

ChartWindowCustomBar::ChartWindowCustomBar(QString fallbackTitle, ChartWindowController* controller,
                                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_fallbackTitle(std::move(fallbackTitle))
    , m_controller(controller)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("chart_window_title_bar"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(15, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(icon("chart_icon", 14, Qt::white));
    // One line, cut with an ellipsis when the bar is too narrow for it.
    m_title = new TextWidget(titleText(), TextStyle{.color = Qt::white, .fontSize = 12, .weight = 600});
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setMaxLines(1);
    m_title->setSoftWrap(false);
    m_title->setOverflow(TextOverflow::ellipsis);
    row->addWidget(m_title);
    m_tag = new QLabel(contractTagText());
    m_tag->setObjectName(QStringLiteral("contract_tag"));
    m_tag->setVisible(!m_tag->text().isEmpty());
    row->addWidget(m_tag);
    m_arrow = icon("arrow_right", 14, Qt::white);
    row->addWidget(m_arrow);
    m_interval = new QLabel;
    m_interval->setObjectName(QStringLiteral("interval"));
    row->addWidget(m_interval);
    row->addStretch(1);

    m_buttons = new QWidget;
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    auto square = [](QWidget* content, QColor hover, std::function<void()> tap) {
        ButtonWidgetOptions o;
        o.onTap = std::move(tap);
        o.width = 34;
        o.height = 34;
        o.borderRadius = 0;
        o.hoverBackgroundColor = hover;
        return ButtonWidget::iconButton(content, o);
    };
    // The view id is looked up when the button is pressed, not here: during construction the bar
    // may not sit in its window yet, and a later reparenting can change the answer.
    buttons->addWidget(square(icon("min", 12, Qt::white), QColor(0x22, 0x22, 0x22), [this] {
        if (std::optional<qint64> id = viewId())
            runDetached(WindowControlService::minimizeWindowByViewId(*id));
        else
            runDetached(WindowControlService::minimizeCurrentWindow());
    }));
    m_maximizeIcon = icon("maximize", 12, Qt::white);
    m_maximizeButton = square(m_maximizeIcon, QColor(0x22, 0x22, 0x22), [this] { toggleWindowMaximize(); });
    m_maximizeButton->setObjectName(QStringLiteral("maximize_button"));
    buttons->addWidget(m_maximizeButton);
    auto* close = square(icon("close", 10, Qt::white), QColor(0xED, 0x20, 0x1D), [this] {
        if (m_onClose)
            m_onClose();
    });
    close->setObjectName(QStringLiteral("close_button"));
    buttons->addWidget(close);
    row->addWidget(m_buttons);
    // Must come after the whole tree is built and the button row is added, because findChildren
    // sees just the widgets that exist now. A widget added later would not report its presses to
    // eventFilter.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);

    if (m_controller) {
        // Reads the controller again through the QPointer instead of capturing a value, so the
        // label follows each change and turns empty if the controller is gone.
        auto refresh = [this] { m_interval->setText(intervalText()); };
        QObject::connect(m_controller->currentInterval.notifier(), &RxNotifier::changed, this, refresh);
    }
    m_interval->setText(intervalText());
    applyFocusColours();
}

ChartWindowCustomBar::~ChartWindowCustomBar()
{
    ++m_syncGeneration;
}

QString ChartWindowCustomBar::titleText() const
{
    const QString name = m_controller ? m_controller->symbolName().trimmed() : QString();
    return name.isEmpty() ? m_fallbackTitle : name;
}

QString ChartWindowCustomBar::intervalText() const
{
    return m_controller ? formatIntervalLabel(m_controller->interval()) : QString();
}

// An empty result means no tag, and callers hide the label then. Markets other than futures end
// here, and a failing platform service costs the tag but not the title bar.
QString ChartWindowCustomBar::contractTagText() const
{
    if (!m_controller || m_controller->marketType != QLatin1String("Futures"))
        return {};
    try {
        return TradePlatform::getTradePlatformService().buildContractTag(m_controller->symbol);
    } catch (...) {
        return {};
    }
}

void ChartWindowCustomBar::applyFocusColours()
{
    const QString colour = m_focused ? QStringLiteral("#FFFFFF") : QStringLiteral("#B2B2B2");
    m_title->setColor(m_focused ? QColor(Qt::white) : QColor(0xB2, 0xB2, 0xB2));
    // Setting a style sheet replaces the former one whole, so the tag's font size has to be sent
    // again with each colour change.
    m_tag->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(colour));
    m_interval->setStyleSheet(QStringLiteral("color:%1;").arg(colour));
    if (auto* arrow = qobject_cast<IconWidget*>(m_arrow))
        arrow->setColor(m_focused ? QColor(Qt::white) : QColor(0x80, 0x80, 0x80));
}

std::optional<qint64> ChartWindowCustomBar::viewId() const
{
    // The toolkit's view id, not the native window's: the window control service addresses views.
    if (auto* view = qobject_cast<const AppWindowView*>(window()))
        return view->viewId();
    // Outside a toolkit window there is no id; the button and drag handlers then fall back to the
    // calls for the current window.
    return std::nullopt;
}

void ChartWindowCustomBar::rebuildMaximizeIcon()
{
    if (auto* i = qobject_cast<IconWidget*>(m_maximizeIcon))
        i->setName(m_maximized ? QStringLiteral("assets/svg/restore_window.svg") : QStringLiteral("assets/svg/maximize.svg"));
}

// The state is asked for asynchronously, so the bar can be destroyed before the answer comes; the
// QPointer is tested before any member is touched. It and the id are passed as parameters because
// those are copied into the coroutine, while captures would die with the temporary lambda. An
// unchanged state leaves the icon alone.
void ChartWindowCustomBar::syncWindowMaximizedState()
{
    QPointer<ChartWindowCustomBar> self(this);
    runDetached([](QPointer<ChartWindowCustomBar> bar, std::optional<qint64> id) -> QCoro::Task<void> {
        const bool maximized = co_await WindowControlService::isWindowMaximized(id);
        if (!bar || bar->m_maximized == maximized)
            co_return;
        bar->m_maximized = maximized;
        bar->rebuildMaximizeIcon();
    }(self, viewId()));
}

// Each call takes a new generation, and timers of older calls find a mismatch and do nothing.
// Timers of one call share its number, so several delays all fire. During a resize that sends an
// event every 10 ms, each event replaces the previous 48 ms wait, and the state is asked for once,
// after the last event.
void ChartWindowCustomBar::scheduleWindowMaximizedStateSync(QList<int> delays)
{
    const int generation = ++m_syncGeneration;
    for (int delay : delays)
        QTimer::singleShot(delay, this, [this, generation] {
            if (generation == m_syncGeneration)
                syncWindowMaximizedState();
        });
}

void ChartWindowCustomBar::toggleWindowMaximize()
{
    QPointer<ChartWindowCustomBar> self(this);
    runDetached([](QPointer<ChartWindowCustomBar> bar, std::optional<qint64> id) -> QCoro::Task<void> {
        QCoro::Task<bool> toggle = WindowControlService::toggleWindowMaximized(id);
        co_await std::move(toggle);
        // The new state is read back from the service, not flipped locally, so a toggle that had
        // no effect does not leave the wrong icon.
        if (bar)
            bar->syncWindowMaximizedState();
    }(self, viewId()));
}

// Works in global coordinates with half-open edges: a row starting at x = 100 and 102 wide
// contains 201.9 but not 202. A hidden row contains no point.
bool ChartWindowCustomBar::insideButtons(QPointF global) const
{
    if (!m_buttons->isVisible())
        return false;
    const QRect box(m_buttons->mapToGlobal(QPoint(0, 0)), m_buttons->size());
    return global.x() >= box.left() && global.x() < box.left() + box.width() && global.y() >= box.top()
        && global.y() < box.top() + box.height();
}

// Serves two kinds of watched objects: the surrounding window, for focus and geometry, and the
// bar's own children, for presses. It hands the event to the base class afterwards and consumes
// nothing itself, so buttons keep working.
bool ChartWindowCustomBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
            m_focused = event->type() == QEvent::WindowActivate;
            applyFocusColours();
            scheduleWindowMaximizedStateSync();
        } else if (event->type() == QEvent::Resize || event->type() == QEvent::Move
                   || event->type() == QEvent::WindowStateChange) {
            scheduleWindowMaximizedStateSync({kMetricsSyncMs});
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        // A child such as a button may accept the press, in which case mousePressEvent of the bar
        // does not run. Recording it here keeps the press position valid for the drag and
        // double-click checks.
        auto* e = static_cast<QMouseEvent*>(event);
        m_pressGlobal = e->globalPosition();
        m_pressButtons = e->buttons();
    }
    return QWidget::eventFilter(watched, event);
}

bool ChartWindowCustomBar::event(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_tag->setText(contractTagText());
        m_tag->setVisible(!m_tag->text().isEmpty());
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        QWidget* w = window();
        // The surrounding window can change when the bar is reparented. The filter moves along
        // with it, so the old window no longer drives the focus colours, and the state is read for
        // the new one. A bar that is itself the top level installs no filter on itself.
        if (w != m_watchedWindow) {
            if (m_watchedWindow)
                m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = w;
            if (w && w != this)
                w->installEventFilter(this);
            scheduleWindowMaximizedStateSync();
        }
    }
    return QWidget::event(event);
}

void ChartWindowCustomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x2E, 0x2E, 0x2E));
    p.fillRect(QRect(0, 0, width(), 1), QColor(0x1A, 0x1A, 0x1A));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0x3A, 0x3A, 0x3A));
}

void ChartWindowCustomBar::mousePressEvent(QMouseEvent* event)
{
    m_pressGlobal = event->globalPosition();
    m_pressButtons = event->buttons();
    m_dragStarted = false;
    QWidget::mousePressEvent(event);
}

void ChartWindowCustomBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragStarted || !m_pressGlobal || !(event->buttons() & Qt::LeftButton))
        return;
    // Four pixels of combined horizontal and vertical travel separate a click from a drag: a move
    // of 3 and 1 starts one, a move of 2 and 1 does not.
    if ((event->globalPosition() - *m_pressGlobal).manhattanLength() < 4)
        return;
    // Set before the button check, so a gesture that began on a button is settled once and cannot
    // turn into a window drag after the pointer leaves the row.
    m_dragStarted = true;
    // The press point is both tested and sent, not the present pointer position, which has already
    // travelled past the threshold.
    const QPointF at = *m_pressGlobal;
    if (!(m_pressButtons & Qt::LeftButton) || insideButtons(at))
        return;
    if (std::optional<qint64> id = viewId())
        runDetached(WindowControlService::startWindowDragByViewId(*id, at.x(), at.y()));
    else
        runDetached(WindowControlService::startCurrentWindowDrag(at.x(), at.y()));
}

void ChartWindowCustomBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double-click event in place of the second press, so the recorded point is that of
    // the first press. The event's own position serves when no press was seen.
    const QPointF at = m_pressGlobal.value_or(event->globalPosition());
    if (insideButtons(at))
        return;
    toggleWindowMaximize();
}

} // namespace morvi
