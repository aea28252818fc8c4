/*
 * Draws three two-state controls by hand and reports taps on them: a labelled box, a two-segment
 * switch and a half-size on/off switch. A tap never changes the stored value; it calls the owner's
 * callback, and the control changes once the owner calls setValue. In the first two controls
 * setValue starts an animation whose ticks write a position between 0 and 1 and ask for a repaint,
 * and paintEvent draws from that position. The third has no animation and paints straight from its
 * value.
 */
#include "common/widgets/app_checkbox.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"

namespace morvi {

using house::argb;

namespace {

// Blends each channel in a straight line, alpha included: t = 0 gives a, t = 1 gives b. Keep t
// within 0 to 1, as the OutCubic curve does; a curve that overshoots would push channels out of
// the range fromRgbF takes.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The parent owns the animation and is also the context of the connection, so apply, which
// captures the parent in the callers here, cannot run after the parent has gone.
QVariantAnimation* makeAnimation(QObject* parent, int ms, QEasingCurve curve, std::function<void(qreal)> apply)
{
    auto* a = new QVariantAnimation(parent);
    a->setDuration(ms);
    a->setEasingCurve(curve);
    QObject::connect(a, &QVariantAnimation::valueChanged, parent, [apply](const QVariant& v) { apply(v.toReal()); });
    return a;
}

// Callers pass the position shown now as `from`, so a change halfway turns round without a jump: a
// box at 0.4 that is unchecked runs from 0.4 to 0, over the full duration.
void animateTo(QVariantAnimation* a, qreal from, qreal to)
{
    a->stop();
    a->setStartValue(from);
    a->setEndValue(to);
    a->start();
}

} // namespace

AppCheckbox::AppCheckbox(bool value, std::function<void(bool)> onChanged, const QString& label, QWidget* parent)
    : AppCheckbox(value, std::move(onChanged), label, Options{}, parent)
{
}

// The animated amount starts at its end state, so a box created checked is painted checked at
// once.
AppCheckbox::AppCheckbox(bool value, std::function<void(bool)> onChanged, const QString& label, Options options,
                         QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_options(std::move(options))
    , m_checkedAmount(value ? 1 : 0)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(m_options.padding);
    layout->setSpacing(0);
    // The box is painted, not a child widget, so this gap keeps its place free. With the default
    // size 14 and spacing 6 the label starts 20 pixels after the left padding.
    layout->addSpacing(qRound(m_options.size));
    // A label of blanks alone makes no text widget, and hasLabel() is then false.
    if (!label.trimmed().isEmpty()) {
        layout->addSpacing(qRound(m_options.spacing));
        m_label = new TextWidget(label, m_options.textStyle.value_or(TextStyle{argb(house::kText), 12, 500, {}}), this);
        m_label->setSoftWrap(false);
        layout->addWidget(m_label);
    }
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumHeight(qRound(m_options.size) + m_options.padding.top() + m_options.padding.bottom());
    setCursor(m_options.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_anim = makeAnimation(this, 120, QEasingCurve::OutCubic, [this](qreal v) {
        m_checkedAmount = v;
        update();
    });
    // The effect covers the widget with its children, so box and label fade together.
    if (!m_options.enabled) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.55);
        setGraphicsEffect(effect);
    }
}

// Does not call m_onChanged, so the owner can call it from inside that callback without a loop. An
// equal value returns early and leaves a running animation alone.
void AppCheckbox::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    animateTo(m_anim, m_checkedAmount, value ? 1.0 : 0.0);
}

// Keeps its own flag and does not call QWidget::setEnabled; the mouse and key handlers check the
// flag themselves.
void AppCheckbox::setEnabledState(bool enabled)
{
    m_options.enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (enabled) {
        // QWidget deletes the effect it held when another, or null, is set, so repeated calls do
        // not pile effects up.
        setGraphicsEffect(nullptr);
    } else {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.55);
        setGraphicsEffect(effect);
    }
    update();
}

void AppCheckbox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = m_options.size;
    // Centred on the widget's height: at size 14 in a widget 18 high the box starts at y = 2.
    const QRectF box(m_options.padding.left(), (height() - s) / 2, s, s);
    const QColor fill = mix(argb(house::kField), argb(house::kAccent), m_checkedAmount);
    const QColor line = mix(argb(house::kOutline), argb(house::kAccent), m_checkedAmount);
    p.setPen(QPen(line, 1));
    p.setBrush(fill);
    // The half-pixel inset puts the 1-pixel outline on whole pixels and keeps it inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), m_options.borderRadius, m_options.borderRadius);
    if (m_checkedAmount > 0) {
        // Check mark 0.78 of the box.
        const qreal m = s * 0.78;
        const QRectF mark(box.center().x() - m / 2, box.center().y() - m / 2, m, m);
        QPainterPath path;
        path.moveTo(mark.left() + m * 0.18, mark.top() + m * 0.52);
        path.lineTo(mark.left() + m * 0.42, mark.top() + m * 0.74);
        path.lineTo(mark.left() + m * 0.84, mark.top() + m * 0.28);
        p.setOpacity(p.opacity() * m_checkedAmount);
        // The stroke grows with the box but stays at least 1.4 wide: size 14 gives about 1.56, and
        // sizes under 12.6 get the minimum.
        p.setPen(QPen(Qt::white, std::max<qreal>(1.4, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
}

// Letting go outside the widget cancels the tap. The callback receives the wanted value while
// m_value stays as it was.
void AppCheckbox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_options.enabled && rect().contains(event->position().toPoint())
        && m_onChanged)
        m_onChanged(!m_value);
}

// A box that takes keyboard focus (its owner's choice) toggles with the space bar, like a tap.
void AppCheckbox::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat is skipped so that holding the key toggles once. Other keys go on to the base
    // class.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && m_options.enabled && m_onChanged) {
        m_onChanged(!m_value);
        return;
    }
    QWidget::keyPressEvent(event);
}

// The left segment stands for true, so the thumb position is 0 for true and 1 for false. `width`
// covers the two segments only; 3 pixels are added on each side, so 180 makes a widget 186 wide.
AppSwitch::AppSwitch(bool value, const QString& leftLabel, const QString& rightLabel, std::function<void()> onLeftTap,
                     std::function<void()> onRightTap, qreal width, qreal height, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_left(leftLabel)
    , m_right(rightLabel)
    , m_onLeft(std::move(onLeftTap))
    , m_onRight(std::move(onRightTap))
    , m_innerWidth(width)
    , m_height(height)
    , m_thumbPos(value ? 0 : 1)
{
    setFixedSize(qRound(width + 6), qRound(height));
    setCursor(Qt::PointingHandCursor);
    m_anim = makeAnimation(this, 180, QEasingCurve::OutCubic, [this](qreal v) {
        m_thumbPos = v;
        update();
    });
}

void AppSwitch::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    animateTo(m_anim, m_thumbPos, value ? 0.0 : 1.0);
}

QRectF AppSwitch::thumbRect() const
{
    const qreal half = m_innerWidth / 2;
    // With width 180 and height 26 the thumb spans x 3 to 93 on the left and 93 to 183 on the
    // right, and is 20 high.
    return QRectF(3 + half * m_thumbPos, 3, half, m_height - 6);
}

void AppSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, m_innerWidth + 6, m_height);
    QLinearGradient g(track.topLeft(), track.bottomLeft());
    g.setColorAt(0, Qt::transparent);
    g.setColorAt(1, argb(0x33FF5714));
    p.fillPath(house::roundedPath(track, m_height), g);
    QList<house::InsetShadow> shadows = house::edgeLines();
    shadows.push_back({house::withAlpha(argb(house::kAccent), 0.2), QPointF(0, 0), 0.97});
    house::paintInsetShadows(p, track, m_height, shadows);
    const QRectF thumb = thumbRect();
    p.setPen(QPen(argb(house::kAccent), 1));
    p.setBrush(house::withAlpha(argb(house::kAccent), 0.4));
    // Half the thumb's height gives fully round ends: 10 for a thumb 20 high.
    const qreal r = std::min(m_height, thumb.height() / 2);
    p.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.setFont(house::font(12, 600));
    const QRectF leftSeg(3, 3, m_innerWidth / 2, m_height - 6);
    const QRectF rightSeg(3 + m_innerWidth / 2, 3, m_innerWidth / 2, m_height - 6);
    // Text colours follow m_value and switch at once, while the thumb is still sliding.
    p.setPen(m_value ? QColor(Qt::white) : argb(house::kText));
    p.drawText(leftSeg, Qt::AlignCenter, lookUpText(m_left));
    p.setPen(m_value ? argb(house::kText) : QColor(Qt::white));
    p.drawText(rightSeg, Qt::AlignCenter, lookUpText(m_right));
}

// Each half calls its own callback whatever the value is, so owners also hear taps on the side
// already chosen.
void AppSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (event->position().x() < 3 + m_innerWidth / 2) {
        if (m_onLeft)
            m_onLeft();
    } else if (m_onRight) {
        m_onRight();
    }
}

AppToggleSwitch::AppToggleSwitch(bool value, std::function<void(bool)> onChanged, Qt::Alignment alignment,
                                 QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_alignment(alignment)
{
    // The stock switch keeps its own layout size; it is drawn at half size about the alignment point.
    setFixedSize(kStockSize);
    setCursor(m_onChanged ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

QSize AppToggleSwitch::sizeHint() const
{
    return kStockSize;
}

// Left is tested before right and top before bottom; without such a flag that axis is centred.
// With the default left alignment the 30 x 20 rectangle sits at x = 0, y = 10.
QRectF AppToggleSwitch::drawnRect() const
{
    const QSizeF drawn = QSizeF(kStockSize) * 0.5;
    qreal x = (width() - drawn.width()) / 2;
    if (m_alignment & Qt::AlignLeft)
        x = 0;
    else if (m_alignment & Qt::AlignRight)
        x = width() - drawn.width();
    qreal y = (height() - drawn.height()) / 2;
    if (m_alignment & Qt::AlignTop)
        y = 0;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - drawn.height();
    return QRectF(QPointF(x, y), drawn);
}

void AppToggleSwitch::setValue(bool value)
{
    m_value = value;
    update();
}

void AppToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_onChanged)
        p.setOpacity(0.5);
    const QRectF box = drawnRect();
    // The stock track (52 x 32) and thumbs (24 on, 16 off) centred in the stock box, at half size.
    const QRectF track(box.center() - QPointF(13, 8), QSizeF(26, 16));
    p.setPen(Qt::NoPen);
    p.setBrush(m_value ? house::withAlpha(argb(house::kAccent), 0.4) : argb(house::kSurface));
    p.drawRoundedRect(track, 8, 8);
    // The thumb's centre lies 8 from the track's end, equal to the corner radius, so it shares its
    // centre with the round end in both states.
    const qreal d = m_value ? 12 : 8;
    const qreal cx = m_value ? track.right() - 8 : track.left() + 8;
    p.setBrush(m_value ? argb(house::kAccent) : argb(house::kMuted));
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
}

void AppToggleSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the drawn switch takes taps.
    if (m_onChanged && event->button() == Qt::LeftButton && drawnRect().contains(event->position()))
        m_onChanged(!m_value);
}

} // namespace morvi
