/*
 * Draws the vertical strip of tab buttons and keeps it in step with the shared MainController. A
 * click does not change a button directly: it sets the controller's index, the controller emits
 * its update id, and syncActive() then marks the matching button. Hovering runs on two separate
 * paths, a short background fade inside the button and a delayed label bubble driven by an event
 * filter on the button. The bubble lives under the popup root instead of the narrow strip, so the
 * tooltip object has to place and delete it itself.
 */
#include "pages/main/left_bar.h"

#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/style/app_theme.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/popup_overlay.h"
#include "global/service_registry.h"
#include "pages/main/main_controller.h"

namespace morvi {

namespace {

constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kIdleIcon = 0xFF808080;

// The 2 px marker of the active tab. Painted by hand: the bar's transparent style sheet
// reaches every child and would clear a filled background.
class ActiveMarker final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kAccent));
    }
};

} // namespace

LeftBarTooltipBubble::LeftBarTooltipBubble(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
{
    setObjectName(QStringLiteral("left_bar_tooltip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // No layout sizes the bubble, so it takes its own hint here; place() relies on the height
    // being final.
    resize(sizeHint());
}

QSize LeftBarTooltipBubble::sizeHint() const
{
    const QFontMetrics fm(house::font(12, 500));
    // 6 px of shadow room around a box with 10 / 6 padding.
    return {fm.horizontalAdvance(m_label) + 20 + 12, fm.height() + 12 + 12};
}

void LeftBarTooltipBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
    house::paintBoxShadows(p, box, 4, {{QColor(0, 0, 0, 90), QPointF(0, 2), 6, 0}});
    p.setPen(QPen(QColor::fromRgba(0xFF4B4C4E), 1));
    p.setBrush(QColor::fromRgba(0xFF1F1F1F));
    // The half-pixel inset puts the 1 px outline on whole pixels, so it stays sharp under
    // antialiasing.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(Qt::white);
    p.setFont(house::font(12, 500));
    p.drawText(box, Qt::AlignCenter, m_label);
}

LeftBarTooltip::LeftBarTooltip(QWidget* button, QString labelKey)
    : QObject(button)
    , m_button(button)
    , m_labelKey(std::move(labelKey))
{
    button->installEventFilter(this);
}

// The bubble is not a child of this object, so it would stay on screen if the button went away
// first. The pointer clears itself if the popup root has already destroyed the bubble.
LeftBarTooltip::~LeftBarTooltip()
{
    m_timer.cancel();
    if (m_shown)
        m_shown->deleteLater();
}

void LeftBarTooltip::scheduleTooltip()
{
    m_timer = Clock::singleShot(kShowDelayMs, this, [this] { showTooltip(); });
}

void LeftBarTooltip::showTooltip()
{
    // The delay has passed since the pointer entered, so the button may be gone or hidden by now.
    // The last test keeps a second bubble from being made.
    if (!m_button || !m_button->isVisible() || m_shown)
        return;
    m_shown = new LeftBarTooltipBubble(lookUpText(m_labelKey), PopupPanel::rootOf(m_button));
    // Placed before it is shown so that it does not flash at the root's corner, then raised above
    // its siblings.
    place();
    m_shown->show();
    m_shown->raise();
}

void LeftBarTooltip::place()
{
    if (!m_shown || !m_button)
        return;
    // QRect::right() is the last pixel inside, hence the + 1. A button at x 0 and 48 wide gives 47
    // + 1 + 8 - 6 = 50; the painted box starts 6 px further in, at 56.
    const QRect r = PopupPanel::rectInRoot(m_button);
    // The box's left-centre sits 8 px right of the button's right-centre (6 px shadow room).
    const QPoint anchor(r.right() + 1 + 8 - 6, r.center().y());
    m_shown->move(anchor.x(), anchor.y() - m_shown->height() / 2);
    // Runs on each move or resize too, so a bubble never outlasts the visibility of its button
    // there.
    m_shown->setVisible(m_button->isVisible());
}

void LeftBarTooltip::removeTooltip()
{
    // Stops a label that is still waiting for its delay, as when the pointer just crosses the
    // button.
    m_timer.cancel();
    if (m_shown) {
        m_shown->hide();
        m_shown->deleteLater();
        // deleteLater() leaves the object alive until the event loop runs, so the pointer is
        // cleared by hand; otherwise a quick return of the pointer would find a bubble and show
        // nothing.
        m_shown = nullptr;
    }
}

bool LeftBarTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_button) {
        switch (event->type()) {
        case QEvent::Enter:
            scheduleTooltip();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            removeTooltip();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            place();
            break;
        default:
            break;
        }
    }
    // The filter only watches: the base class returns false, so the button still handles its own
    // enter and leave events.
    return QObject::eventFilter(watched, event);
}

LeftNavigationButton::LeftNavigationButton(int tabIndex, const LeftNavigationItem& item, std::function<void()> onTap,
                                           QWidget* parent)
    : QWidget(parent)
    , m_index(tabIndex)
    , m_onTap(std::move(onTap))
    , m_icon(IconWidget::svg(item.icon, IconOptions{.size = 18, .color = QColor::fromRgba(kIdleIcon)}, this))
    , m_indicator(new ActiveMarker(this))
    , m_anim(new QVariantAnimation(this))
    , m_tooltip(new LeftBarTooltip(this, item.labelKey))
{
    setObjectName(QStringLiteral("left_nav_item_%1").arg(tabIndex));
    m_icon->setObjectName(QStringLiteral("left_nav_icon_%1").arg(tabIndex));
    m_indicator->setObjectName(QStringLiteral("left_nav_active_indicator_%1").arg(tabIndex));
    m_indicator->hide();
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(48);
    setAttribute(Qt::WA_Hover);
    m_anim->setDuration(120);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step goes through setHoverAmount(), which stores the value and asks for a
    // repaint.
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setHoverAmount(v.toDouble()); });
}

void LeftNavigationButton::setActive(bool active)
{
    m_active = active;
    m_indicator->setVisible(active);
    m_icon->setColor(QColor::fromRgba(active ? kAccent : kIdleIcon));
}

void LeftNavigationButton::setHoverAmount(double v)
{
    m_hoverAmount = v;
    update();
}

void LeftNavigationButton::animateHover(bool on)
{
    // Starts from the amount reached so far, so a reversal does not jump: leaving at 0.4 fades
    // from 0.4 to 0, again over the full 120 ms.
    m_anim->stop();
    m_anim->setStartValue(m_hoverAmount);
    m_anim->setEndValue(on ? 1.0 : 0.0);
    m_anim->start();
}

void LeftNavigationButton::paintEvent(QPaintEvent*)
{
    if (m_hoverAmount <= 0)
        return;
    QPainter p(this);
    // Fully hovered, the alpha is 0.16 * 255 = 40.8, rounded to 41; halfway it is 20.
    p.fillRect(rect(), QColor(128, 128, 128, qRound(0.16 * 255 * m_hoverAmount)));
}

void LeftNavigationButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    animateHover(true);
}

void LeftNavigationButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    animateHover(false);
}

void LeftNavigationButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, and only inside the button, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void LeftNavigationButton::resizeEvent(QResizeEvent*)
{
    const QSize icon = m_icon->sizeHint();
    m_icon->setGeometry((width() - icon.width()) / 2, (height() - icon.height()) / 2, icon.width(), icon.height());
    // An inset of 8 px at top and bottom leaves a 32 px marker in a 48 px button; the max keeps
    // the height from going negative.
    m_indicator->setGeometry(0, 8, 2, std::max(0, height() - 16));
}

// The position in this list is the tab index given to the controller, so the order must match
// MainController::mainNavRoutes(). That list has one more entry, "/analysis" at 5, which has no
// button here.
const QList<LeftNavigationItem>& LeftBar::items()
{
    static const QList<LeftNavigationItem> list{
        {QStringLiteral("trade_nav"), QStringLiteral("assets/svg/trade_index.svg")},
        {QStringLiteral("market_insight_title"), QStringLiteral("assets/svg/market_insights_index.svg")},
        {QStringLiteral("market_quotes"), QStringLiteral("assets/svg/market_index.svg")},
        {QStringLiteral("blueprint"), QStringLiteral("assets/svg/blueprint_index.svg")},
        {QStringLiteral("extensions"), QStringLiteral("assets/svg/extensions_index.svg")},
    };
    return list;
}

LeftBar::LeftBar(QWidget* parent)
    : QWidget(parent)
    , m_controller(&ServiceRegistry::instance().putIfAbsent<MainController>(
          [] { return std::make_unique<MainController>(); }))
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("left_bar"));
    setFixedWidth(kWidth);
    auto* column = new QWidget;
    column->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < items().size(); ++i) {
        if (i > 0)
            layout->addSpacing(5);
        // The index is captured by value because the loop variable is gone by the time of a click.
        auto* button = new LeftNavigationButton(i, items().at(i), [this, i] {
            if (m_controller)
                m_controller->setActiveNavIndex(i);
        });
        m_buttons << button;
        layout->addWidget(button);
    }
    // Takes up the spare height so the buttons stay packed at the top.
    layout->addStretch(1);
    m_scroll->setWidget(column);
    column->setAutoFillBackground(false);  // setWidget() turned it on
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but the wheel still scrolls. Five 48 px buttons with four 5 px gaps need
    // 260 px, so a lower strip has to scroll.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    connect(m_controller, &Controller::updated, this, [this](const QString& id) {
        if (id == MainController::kNavUpdateId)
            syncActive();
    });
    // Updates sent before the connection were missed, so the current index is read once here.
    syncActive();
}

LeftNavigationButton* LeftBar::button(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

void LeftBar::syncActive()
{
    // Without a controller -1 matches no button, and the same happens for a tab that has none:
    // every marker is cleared.
    const int active = m_controller ? m_controller->activeNavIndex() : -1;
    for (LeftNavigationButton* b : m_buttons)
        b->setActive(b->tabIndex() == active);
}

void LeftBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The scroll area and its column are transparent, so this fill is the background seen behind
    // the buttons.
    p.fillRect(rect(), QColor::fromRgba(AppColors::kPageBackground));
}

} // namespace morvi
