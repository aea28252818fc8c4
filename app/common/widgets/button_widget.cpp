/*
 * Draws and runs a push button around an optional content widget, with a look chosen by type and
 * overridden by options. The factories build the content and go through the constructor, which
 * sets margins and size policy and then calls refreshState. Changes of enabled, loading, text and
 * hover state pass through refreshState, which updates cursor, content, spinner, icon tint and
 * disabled layer and asks for a repaint. The button also keeps itself registered as the default
 * action of the dialog scope around it, so a tap can come from there or from the mouse; both end
 * in invokeTap.
 */
#include "common/widgets/button_widget.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "common/widgets/app_tooltip.h"
#include "common/widgets/default_dialog_action_scope.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

QString toString(ButtonWidgetType type)
{
    // Indexed by the enum's value, so the order here must match the order of the enumerators.
    static const char* const names[] = {"primary", "secondary", "icon", "child", "custom"};
    return QStringLiteral("ButtonWidgetType.") + QLatin1String(names[static_cast<int>(type)]);
}

namespace {

// The whitening layer of a disabled button, drawn over its content.
class DisabledLayer final : public QWidget
{
public:
    DisabledLayer(QWidget* parent, qreal radius)
        : QWidget(parent)
        , m_radius(radius)
    {
        // Mouse events pass through to the button below, which still has to receive them to
        // swallow presses while disabled.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(house::roundedPath(QRectF(rect()), m_radius), QColor(255, 255, 255, 77));
    }

private:
    qreal m_radius;
};

// The coordinates are fractions of the button, 0 to 1 from top to bottom; paintEvent stretches
// them to the real rectangle.
QLinearGradient verticalGradient(quint32 top, quint32 bottom)
{
    QLinearGradient g(0, 0, 0, 1);
    g.setColorAt(0, argb(top));
    g.setColorAt(1, argb(bottom));
    return g;
}

// Matches text keys as well as finished labels, ignoring outer spaces but not case: " OK "
// matches, "CONFIRM" does not.
bool isDefaultLabel(const QString& text)
{
    static const QStringList labels = {"confirm", "confirm_label", "save", "确认", "确定", "保存", "Confirm", "OK", "Save"};
    return labels.contains(text.trimmed());
}

} // namespace

ButtonWidget::ButtonWidget(ButtonWidgetType type, ButtonWidgetOptions options, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_options(std::move(options))
    , m_content(content)
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    if (m_content)
        layout->addWidget(m_content, 0, Qt::AlignCenter);
    if (!m_options.tooltip.isEmpty())
        m_tooltip = AppTooltip::attach(this, m_options.tooltip);
    applyLayout();
    // m_text is still empty during this first refresh, so the label rule for default actions
    // cannot match yet; primary() and secondary() set the text and synchronise again.
    refreshState();
}

ButtonWidget::~ButtonWidget()
{
    if (m_scope)
        m_scope->unregisterDefaultAction(this);
}

ButtonWidget* ButtonWidget::primary(const QString& text, ButtonWidgetOptions options, QWidget* parent)
{
    auto* label = TextWidget::button(text, options.textColor.value_or(QColor(Qt::white)), options.textSize.value_or(13));
    // Replaces any loadingSize the caller put into the options.
    options.loadingSize = 12;
    auto* b = new ButtonWidget(ButtonWidgetType::primary, std::move(options), label, parent);
    b->m_text = text;
    b->syncDefaultDialogActionRegistration();
    return b;
}

ButtonWidget* ButtonWidget::secondary(const QString& text, std::function<void()> onTap, ButtonWidgetOptions options,
                                      QWidget* parent)
{
    auto* label = TextWidget::button(text, argb(house::kText), options.textSize.value_or(13));
    options.onTap = std::move(onTap);
    auto* b = new ButtonWidget(ButtonWidgetType::secondary, std::move(options), label, parent);
    b->m_text = text;
    b->syncDefaultDialogActionRegistration();
    return b;
}

ButtonWidget* ButtonWidget::custom(const QString& text, const QLinearGradient& gradient, std::function<void()> onTap,
                                   QWidget* parent)
{
    ButtonWidgetOptions o;
    o.onTap = std::move(onTap);
    o.height = 36;
    o.fullWidth = true;
    o.gradient = gradient;
    o.boxShadows = house::edgeLines();
    auto* b = new ButtonWidget(ButtonWidgetType::custom, std::move(o), TextWidget::button(text, Qt::white, 13), parent);
    b->m_text = text;
    return b;
}

ButtonWidget* ButtonWidget::iconButton(QWidget* icon, ButtonWidgetOptions options, QWidget* parent)
{
    return new ButtonWidget(ButtonWidgetType::icon, std::move(options), icon, parent);
}

// Margins are worked out from the content's size hint at the time of the call. An infinite height
// means "expand vertically", not a fixed size, which is why it is kept out of the rounding.
void ButtonWidget::applyLayout()
{
    QMargins padding = resolvedPadding();
    // A fixed height centres the content instead of squeezing it below its own height.
    if (m_options.height && !std::isinf(*m_options.height) && m_content) {
        const int room = qRound(*m_options.height) - m_content->sizeHint().height();
        // With height 36, content 16 high and padding 15, room is 20 and both margins become 10.
        // Content taller than the button gives a negative room, which the clamp turns into 0; the
        // padding stays the upper limit.
        const int v = std::clamp(room / 2, 0, std::min(padding.top(), padding.bottom()));
        padding.setTop(v);
        padding.setBottom(v);
    }
    // A fixed width gives up side padding before it cuts the content.
    if (m_options.width && !m_options.fullWidth && m_content) {
        const int room = qRound(*m_options.width) - m_content->sizeHint().width();
        const int h = std::clamp(room / 2, 0, std::min(padding.left(), padding.right()));
        padding.setLeft(h);
        padding.setRight(h);
    }
    layout()->setContentsMargins(padding);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (m_options.fullWidth)
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
    if (m_options.height && std::isinf(*m_options.height))
        policy.setVerticalPolicy(QSizePolicy::Expanding);
    else
        policy.setVerticalPolicy(QSizePolicy::Fixed);
    if (m_options.width && !m_options.fullWidth)
        setFixedWidth(qRound(*m_options.width));
    if (m_options.height && !std::isinf(*m_options.height))
        setFixedHeight(qRound(*m_options.height));
    setSizePolicy(policy);
}

QMargins ButtonWidget::resolvedPadding() const
{
    if (m_options.padding)
        return *m_options.padding;
    switch (m_type) {
    case ButtonWidgetType::primary:
    case ButtonWidgetType::secondary:
    case ButtonWidgetType::custom:
        return {20, 15, 20, 15};
    default:
        return {0, 0, 0, 0};
    }
}

std::optional<QLinearGradient> ButtonWidget::resolvedGradient() const
{
    if (m_options.gradient)
        return m_options.gradient;
    // An explicit background colour switches off the type's own gradient, which would otherwise
    // cover it. An explicit gradient wins over both.
    if (m_options.backgroundColor)
        return std::nullopt;
    if (m_type == ButtonWidgetType::primary)
        return verticalGradient(house::kAccentTop, house::kAccentBottom);
    if (m_type == ButtonWidgetType::secondary)
        return verticalGradient(0xFF444444, 0xFF303030);
    return std::nullopt;
}

QList<house::InsetShadow> ButtonWidget::resolvedShadows() const
{
    // An empty list counts as a choice too: it removes the type's default lines.
    if (m_options.boxShadows)
        return *m_options.boxShadows;
    if (m_type == ButtonWidgetType::primary)
        return house::edgeLines();
    if (m_type == ButtonWidgetType::secondary) {
        QList<house::InsetShadow> s = house::edgeLines();
        s.push_back({argb(0xFF4D4D4D), QPointF(0, 0), 0.97});
        return s;
    }
    return {};
}

QColor ButtonWidget::baseBackground() const
{
    if (m_options.backgroundColor)
        return *m_options.backgroundColor;
    if (m_type == ButtonWidgetType::primary)
        return argb(house::kAccent);
    if (m_type == ButtonWidgetType::secondary)
        return argb(house::kMuted);
    return Qt::transparent;
}

QColor ButtonWidget::highlightColor() const
{
    // paintEvent already shows the custom hover colour itself, so no white layer is added on top
    // of it.
    if (m_options.hoverBackgroundColor)
        return Qt::transparent;
    switch (m_type) {
    case ButtonWidgetType::icon:
    case ButtonWidgetType::custom:
        return QColor(255, 255, 255, 51);
    case ButtonWidgetType::child:
        return Qt::transparent;
    default:
        return QColor(255, 255, 255, 20);  // theme default hover layer
    }
}

void ButtonWidget::setOnTap(std::function<void()> onTap)
{
    m_options.onTap = std::move(onTap);
}

void ButtonWidget::setButtonEnabled(bool enabled)
{
    m_options.isEnabled = enabled;
    refreshState();
}

void ButtonWidget::setLoading(bool loading)
{
    m_options.loading = loading;
    refreshState();
}

// The text also decides whether a primary button is a default action, so refreshState has to run
// after m_text changes. Content that is not a TextWidget keeps its look.
void ButtonWidget::setTextKey(const QString& text)
{
    m_text = text;
    if (auto* label = qobject_cast<TextWidget*>(m_content))
        label->setText(text);
    refreshState();
}

// An empty value hands the decision back to the type and label rule; true or false overrides it.
void ButtonWidget::setDefaultDialogAction(std::optional<bool> value)
{
    m_options.defaultDialogAction = value;
    syncDefaultDialogActionRegistration();
}

void ButtonWidget::refreshState()
{
    const bool enabled = effectiveEnabled();
    // A button disabled under the pointer loses its hover state and, once enabled again, regains
    // it only with the next enter event.
    if (!enabled)
        m_hovered = false;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    if (m_content) {
        if (m_options.loading) {
            // Full transparency instead of hide() keeps the content's place in the layout, so the
            // button does not shrink while loading. Qt deletes the previous effect when a new one
            // or null is set.
            auto* effect = new QGraphicsOpacityEffect(m_content);
            effect->setOpacity(0);
            m_content->setGraphicsEffect(effect);
        } else {
            m_content->setGraphicsEffect(nullptr);
        }
    }
    // The animation exists only while loading, so an idle button causes no repaints. Checking
    // m_spinner keeps repeated refreshes from restarting the turn.
    if (m_options.loading && !m_spinner) {
        m_spinner = new QVariantAnimation(this);
        m_spinner->setStartValue(0.0);
        m_spinner->setEndValue(360.0);
        m_spinner->setDuration(1000);
        m_spinner->setLoopCount(-1);
        connect(m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_spinAngle = v.toReal();
            update();
        });
        m_spinner->start();
    } else if (!m_options.loading && m_spinner) {
        m_spinner->stop();
        m_spinner->deleteLater();
        m_spinner = nullptr;
    }
    if (m_type == ButtonWidgetType::icon) {
        if (auto* icon = qobject_cast<IconWidget*>(m_content)) {
            // Hovered: the hover tint; without one no tint applies and the icon shows its own colour.
            if (!m_iconOwnColorTaken) {
                m_iconOwnColor = icon->color();
                m_iconOwnColorTaken = true;
            }
            const std::optional<QColor> tint = m_hovered ? m_options.iconHoverColor : m_options.iconColor;
            icon->setColor(tint ? tint : m_iconOwnColor);
        }
    }
    // The layer is created when first needed and afterwards only shown or hidden. It is outside
    // the layout, so resizeEvent has to keep its size equal to the button's.
    const bool showLayer = !enabled && m_options.showDisabledOverlay;
    if (showLayer && !m_disabledLayer) {
        m_disabledLayer = new DisabledLayer(this, m_options.borderRadius.value_or(4));
        m_disabledLayer->setGeometry(rect());
        m_disabledLayer->show();
    }
    if (m_disabledLayer) {
        m_disabledLayer->setVisible(showLayer);
        m_disabledLayer->raise();
    }
    syncDefaultDialogActionRegistration();
    update();
}

void ButtonWidget::resizeEvent(QResizeEvent* event)
{
    if (m_disabledLayer)
        m_disabledLayer->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// Brings the registration in line with the current scope, enabled state and candidacy, and may be
// called at any time. It is repeated after each change to one of these, since the scope is not
// watched from here.
void ButtonWidget::syncDefaultDialogActionRegistration()
{
    const bool enabled = effectiveEnabled();
    bool candidate = false;
    if (m_options.defaultDialogAction)
        candidate = *m_options.defaultDialogAction;
    else
        candidate = m_type == ButtonWidgetType::primary && isDefaultLabel(m_text);
    // An explicit true gives 100 and so ranks above a primary button picked by its label, which
    // gets 50. The 0 never reaches the scope, because a button of another type is a candidate only
    // with an explicit true.
    const int priority = m_options.defaultDialogAction.value_or(false) ? 100
                                                                       : (m_type == ButtonWidgetType::primary ? 50 : 0);
    DefaultDialogActionScope* scope = DefaultDialogActionScope::maybeOf(parentWidget());
    // After a move to another dialog the old scope must drop the button first; clearing
    // m_registered then lets the new scope start afresh.
    if (scope != m_scope) {
        if (m_scope)
            m_scope->unregisterDefaultAction(this);
        m_scope = scope;
        m_registered = false;
    }
    if (m_scope && enabled && candidate) {
        // The scope keeps this callback, so it holds a guarded pointer and does nothing once the
        // button is gone.
        QPointer<ButtonWidget> self(this);
        m_scope->registerDefaultAction(this, true, [self] {
            if (self)
                self->invokeTap();
        }, priority);
        m_registered = true;
    } else if (m_registered) {
        if (m_scope)
            m_scope->unregisterDefaultAction(this);
        m_registered = false;
    }
}

void ButtonWidget::invokeTap()
{
    if (!m_options.onTap)
        return;
    // Taking the focus away first lets an edited field handle its focus loss before the action
    // reads its value. The action is then queued, so it runs after this call has returned, and the
    // button and its handler are checked again because either may have gone by then. With no
    // focused widget the action runs directly, so callers cannot count on either timing.
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
        QPointer<ButtonWidget> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self && self->m_options.onTap)
                self->m_options.onTap();
        }, Qt::QueuedConnection);
        return;
    }
    m_options.onTap();
}

QSize ButtonWidget::sizeHint() const
{
    QSize s = QWidget::sizeHint();
    if (m_options.width && !m_options.fullWidth)
        s.setWidth(qRound(*m_options.width));
    if (m_options.height && !std::isinf(*m_options.height))
        s.setHeight(qRound(*m_options.height));
    return s;
}

QSize ButtonWidget::minimumSizeHint() const
{
    return QWidget::minimumSizeHint();
}

void ButtonWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal radius = m_options.borderRadius.value_or(4);
    const QPainterPath path = house::roundedPath(r, radius);
    const bool enabled = effectiveEnabled();
    const std::optional<QLinearGradient> gradient = resolvedGradient();
    if (gradient) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setStops(gradient->stops());
        // Other directions are scaled from fractions to pixels: a final stop of (1, 0) on a button
        // 200 wide ends 200 px to the right, which makes the gradient horizontal.
        if (gradient->start() != QPointF(0, 0) || gradient->finalStop() != QPointF(0, 1)) {
            g.setStart(r.left() + gradient->start().x() * r.width(), r.top() + gradient->start().y() * r.height());
            g.setFinalStop(r.left() + gradient->finalStop().x() * r.width(),
                           r.top() + gradient->finalStop().y() * r.height());
        }
        p.fillPath(path, g);
        // Over a gradient the hover colour is an extra layer, so a translucent one lets the
        // gradient show through; in the plain case below it replaces the background.
        if (m_options.hoverBackgroundColor && enabled && m_hovered)
            p.fillPath(path, *m_options.hoverBackgroundColor);
    } else {
        QColor bg = baseBackground();
        if (enabled && m_hovered && m_options.hoverBackgroundColor)
            bg = *m_options.hoverBackgroundColor;
        p.fillPath(path, bg);
    }
    if (enabled && m_hovered)
        p.fillPath(path, m_pressed ? highlightColor().lighter(130) : highlightColor());
    const QList<house::InsetShadow> shadows = resolvedShadows();
    if (!shadows.isEmpty())
        house::paintInsetShadows(p, r, radius, shadows);
    if (m_options.border) {
        p.setPen(QPen(m_options.borderColor.value_or(argb(house::kAccent)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(house::roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    }
    if (m_options.loading) {
        const qreal s = m_options.loadingSize;
        // The box is 1 px smaller on each side because the 2 px pen reaches 1 px beyond it: size
        // 12 gives a 10 px box and a ring 12 px across.
        const QRectF ring(r.center().x() - s / 2 + 1, r.center().y() - s / 2 + 1, s - 2, s - 2);
        p.setPen(QPen(m_options.loadingColor.value_or(Qt::white), 2, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree and positive ones run counter-clockwise, so the
        // minus sign makes the three-quarter ring turn clockwise.
        p.drawArc(ring, qRound(-m_spinAngle * 16), 270 * 16);
    }
}

void ButtonWidget::enterEvent(QEnterEvent* event)
{
    if (effectiveEnabled() && !m_hovered) {
        m_hovered = true;
        refreshState();
    }
    QWidget::enterEvent(event);
}

void ButtonWidget::leaveEvent(QEvent* event)
{
    if (m_hovered) {
        m_hovered = false;
        m_pressed = false;
        refreshState();
    }
    QWidget::leaveEvent(event);
}

void ButtonWidget::mousePressEvent(QMouseEvent* event)
{
    if (!effectiveEnabled()) {
        // Accepting the press keeps it from reaching the parent widget, so a click on a disabled
        // button does not act on what lies behind it.
        event->accept();
        return;
    }
    // This form acts on the press itself, and only when the left button is the sole one held.
    // m_pressed stays unset, so the release does not tap a second time.
    if (m_type == ButtonWidgetType::child && m_options.tapOnPointerDown) {
        if (event->buttons() == Qt::LeftButton)
            invokeTap();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    event->accept();
}

void ButtonWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is cleared before the early returns, so a press never outlives its release, even if
    // the button was disabled in between.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    if (!effectiveEnabled() || !wasPressed || event->button() != Qt::LeftButton)
        return;
    if (m_type == ButtonWidgetType::child && m_options.tapOnPointerDown)
        return;
    // Dragging off the button before releasing cancels the tap.
    if (rect().contains(event->position().toPoint()))
        invokeTap();
}

void ButtonWidget::showEvent(QShowEvent* event)
{
    // ParentChange reaches only the widget that was moved. If an ancestor was placed into a dialog
    // later, the new scope is found here, when the button is shown.
    syncDefaultDialogActionRegistration();
    QWidget::showEvent(event);
}

bool ButtonWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        syncDefaultDialogActionRegistration();
    return QWidget::event(event);
}

} // namespace morvi
