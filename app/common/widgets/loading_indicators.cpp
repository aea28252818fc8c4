/*
 * Four hand-painted loading indicators, driven by endless QVariantAnimations whose ticks store a
 * phase or just ask for a repaint; paintEvent then turns the phase into geometry. Show and hide
 * events pass through runWhile, so animations follow visibility. The sweeping bar also needs its
 * loading flag, and the badge combines its flag with a second, finite fade animation to decide
 * whether its spinner turns. State must therefore be written before the sync call that reads it.
 */
#include "common/widgets/loading_indicators.h"

#include <QTimer>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"

namespace morvi {

using house::argb;

namespace {

// Runs or stops an endless animation; a stopped one keeps its value for the next start.
void runWhile(QVariantAnimation* anim, bool run)
{
    if (run && anim->state() != QAbstractAnimation::Running)
        anim->start();
    else if (!run && anim->state() == QAbstractAnimation::Running)
        anim->stop();
}

// A rectangle with circular corners of their own radii (top-left, top-right, bottom-right, bottom-left).
QPainterPath cornerPath(const QRectF& r, qreal tl, qreal tr, qreal br, qreal bl)
{
    // Walks clockwise from the right end of the top-left corner. Qt measures arc angles
    // counter-clockwise from three o'clock, so a sweep of -90 keeps the clockwise direction, and
    // each arc's box is twice the radius wide. With a zero radius the preceding line already ends
    // in the corner and the arc is skipped.
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0)
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace

LoadingBar::LoadingBar(bool isLoading, qreal segmentWidth, qreal barHeight, int durationMs, QWidget* parent)
    : QWidget(parent)
    , m_loading(isLoading)
    , m_segmentWidth(segmentWidth)
    , m_barHeight(barHeight)
    , m_anim(new QVariantAnimation(this))
{
    // The bar lies over its host's content, so mouse events must pass through to what is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(durationMs);
    m_anim->setLoopCount(-1);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toReal()); });
    setVisible(m_loading);
}

void LoadingBar::syncAnimation()
{
    // Needs both conditions: a bar that is loading inside a hidden page has isVisible() false and
    // stays still. When code shows or hides a widget, Qt updates isVisible() before sending the
    // event, so the handlers below can rely on it.
    runWhile(m_anim, m_loading && isVisible());
}

bool LoadingBar::isAnimating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void LoadingBar::showEvent(QShowEvent*)
{
    syncAnimation();
}

void LoadingBar::hideEvent(QHideEvent*)
{
    syncAnimation();
}

void LoadingBar::attachTo(QWidget* host)
{
    // `host` must not be null, and it becomes the Qt parent that owns the bar. setParent() hides a
    // widget, so visibility has to be applied again afterwards, and raise() lifts the bar over the
    // siblings present at this moment.
    m_host = host;
    setParent(host);
    host->installEventFilter(this);
    fitToHost();
    setVisible(m_loading);
    raise();
}

void LoadingBar::fitToHost()
{
    if (!m_host)
        return;
    // A host that has no width yet gets a bar as wide as its screen; the host's next resize event
    // then brings the real width through eventFilter.
    qreal w = m_host->width();
    if (w <= 0 && m_host->screen())
        w = m_host->screen()->size().width();
    setGeometry(0, 0, qRound(w), qRound(m_barHeight));
}

bool LoadingBar::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the host go on to handle its own resize.
    if (watched == m_host && event->type() == QEvent::Resize)
        fitToHost();
    return false;
}

void LoadingBar::setLoading(bool loading)
{
    // The flag goes first because setVisible() may deliver a show or hide event at once, and that
    // handler reads it. The closing sync covers calls that change no visibility and so send no
    // event.
    m_loading = loading;
    setVisible(loading);
    syncAnimation();
}

void LoadingBar::setProgress(qreal v)
{
    m_progress = v;
    update();
}

void LoadingBar::paintEvent(QPaintEvent*)
{
    if (!m_loading)
        return;
    QPainter p(this);
    p.setClipRect(QRectF(0, 0, width(), m_barHeight));
    // The segment starts and ends wholly outside the strip, which hides the jump when the loop
    // restarts. With a width of 400 and a segment of 100, progress 0 gives -100, 0.5 gives 150 and
    // 1 gives 400.
    const qreal left = segmentLeft(width());
    QLinearGradient g(left, 0, left + m_segmentWidth, 0);
    const QColor accent = argb(house::kAccent);
    g.setColorAt(0, house::withAlpha(accent, 0));
    g.setColorAt(0.5, accent);
    g.setColorAt(1, house::withAlpha(accent, 0));
    p.fillRect(QRectF(left, 0, m_segmentWidth, m_barHeight), g);
}

MugLoader::MugLoader(QWidget* parent)
    : QWidget(parent)
    , m_anim(new QVariantAnimation(this))
{
    setFixedSize(36, 34);
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(1000);
    m_anim->setLoopCount(-1);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setT(v.toReal()); });
}

bool MugLoader::isAnimating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void MugLoader::showEvent(QShowEvent*)
{
    // No loading flag here: being shown is the sole condition for this animation.
    runWhile(m_anim, true);
}

void MugLoader::hideEvent(QHideEvent*)
{
    runWhile(m_anim, false);
}

void MugLoader::setT(qreal t)
{
    if (t == m_t)
        return;
    m_t = t;
    update();
}

qreal MugLoader::steamRise(int i, qreal t, qreal H)
{
    // Offsets are negative because y grows downwards. Two straight stretches meet at t = 0.5: bar
    // 0 reaches -0.125 H there and -0.2 H at t = 1, so t = 0.75 gives -0.1625 H. The index must be
    // 0, 1 or 2.
    const qreal d1[] = {-0.125 * H, -0.075 * H, -0.05 * H};
    const qreal d2[] = {-0.2 * H, -0.125 * H, -0.125 * H};
    if (t <= 0.5)
        return d1[i] * (t / 0.5);
    const qreal u = (t - 0.5) / 0.5;
    return d1[i] + (d2[i] - d1[i]) * u;
}

qreal MugLoader::steamOpacity(int i, qreal t)
{
    // Opacity runs from `a` to the peak `pk` at t = 0.5, then down to 0 at t = 1, so the bars are
    // invisible when steamRise drops back to its start. Bar 1 has 0.4 at t = 0.25 and 0.25 at t =
    // 0.75.
    const qreal a[] = {0, 0.3, 0};
    const qreal pk[] = {0.5, 0.5, 0.6};
    qreal v;
    if (t <= 0.5)
        v = a[i] + (pk[i] - a[i]) * (t / 0.5);
    else
        v = pk[i] * (1 - (t - 0.5) / 0.5);
    return std::clamp(v, 0.0, 1.0);
}

void MugLoader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = height();
    // Every part is scaled from these values. At 36 x 34, s is 34, W is 27.2, H is about 22.7 and
    // Y is 11.9, which leaves the space above the body to the steam.
    const qreal s = std::min(w, h);
    const qreal W = 0.8 * s;
    const qreal H = W * 5.0 / 6.0;
    const qreal Y = 0.35 * h;
    const QColor accent = argb(house::kAccent);

    // Body: top corners 0.15 W, bottom corners 0.35 W.
    {
        const qreal rt = 0.15 * W;
        const qreal rb = 0.35 * W;
        const QPainterPath body = cornerPath(QRectF(0, Y, W, H), rt, rt, rb, rb);
        p.fillPath(body, Qt::white);
    }
    // Candle icon.
    {
        const qreal L = 0, T = Y, BW = W, BH = H;
        const QRectF inner(L + 0.18 * BW, T + 0.22 * BH, 0.64 * BW, 0.56 * BH);
        const qreal e = inner.width();
        const qreal g = inner.height();
        p.fillPath(house::roundedPath(inner, 0.08 * e), house::withAlpha(accent, 0.1));
        const qreal gap = 0.06 * e;
        // Five columns and four gaps fill the panel exactly: 5c + 4 * 0.06e = e, so c is 0.152e.
        const qreal c = (e - 4 * gap) / 5;
        // Candle shapes as fractions of the panel height, measured from its top: w1 to w2 is the
        // wick, b1 and b2 are the two ends of the body in either order.
        const qreal w1[] = {0.2, 0.1, 0.25, 0.08, 0.18};
        const qreal w2[] = {0.75, 0.65, 0.8, 0.6, 0.7};
        const qreal b1[] = {0.65, 0.55, 0.7, 0.4, 0.62};
        const qreal b2[] = {0.45, 0.35, 0.5, 0.52, 0.4};
        // One full sine per loop, so the movement joins up at the restart. It shifts wicks by at
        // most 2% of the panel height, even and odd candles in opposite directions, while the
        // bodies stay still.
        const qreal bob = std::sin(2 * std::numbers::pi * m_t) * 0.02 * g;
        for (int i = 0; i < 5; ++i) {
            const qreal x = inner.left() + i * (c + gap);
            const qreal k = (i % 2 == 0) ? bob : -bob;
            p.setPen(QPen(house::withAlpha(accent, 0.95), std::max(1.0, 0.02 * e), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(x + c / 2, inner.top() + w1[i] * g + k), QPointF(x + c / 2, inner.top() + w2[i] * g + k));
            // min and fabs accept the body ends in either order: candle 3 has 0.4 and 0.52, giving
            // a top at 0.4g and a height of 0.12g. The 0.06g floor keeps a nearly flat body
            // visible.
            const qreal top = inner.top() + std::min(b1[i], b2[i]) * g;
            const qreal bh = std::max(std::fabs(b1[i] - b2[i]) * g, 0.06 * g);
            p.setPen(Qt::NoPen);
            p.fillPath(house::roundedPath(QRectF(x, top, c, bh), 0.18 * c), house::withAlpha(accent, 0.95));
        }
        p.setPen(QPen(house::withAlpha(accent, 0.7), std::max(1.0, 0.015 * e)));
        p.drawLine(QPointF(inner.left(), inner.bottom()), QPointF(inner.right(), inner.bottom()));
    }
    // Handle: right corners rounded by W / 12.
    {
        const qreal lw = W / 12;
        // The left side starts at 0.9375 W, inside the body, and has the same white, so the
        // outline merges with the mug and needs no rounding there.
        const QRectF hr(0.9375 * W, Y + 0.2 * H, W / 3, 0.5 * H);
        const qreal r = W / 12;
        const QPainterPath handle = cornerPath(hr, 0, r, r, 0);
        p.setPen(QPen(Qt::white, lw));
        p.setBrush(Qt::NoBrush);
        p.drawPath(handle);
    }
    // Steam.
    const qreal b = std::max(1.0, W / 48);
    const qreal lefts[] = {W / 24, W / 4, 5 * W / 12};
    for (int i = 0; i < 3; ++i) {
        QColor c(Qt::white);
        c.setAlpha(qRound(steamOpacity(i, m_t) * 255));
        const QRectF bar(11 * W / 48 + lefts[i], Y - 0.375 * H + steamRise(i, m_t, H), b, 0.25 * H);
        p.setPen(Qt::NoPen);
        p.fillPath(house::roundedPath(bar, b), c);
    }
}

ChartHistoryLoadingBadge::ChartHistoryLoadingBadge(bool visible, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_visible(visible)
    , m_text(text)
    , m_opacity(visible ? 1 : 0)
    , m_fade(new QVariantAnimation(this))
    , m_spinner(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("history-loading-indicator"));
    m_fade->setDuration(180);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toReal();
        update();
    });
    // Once a fade-out has ended, this is the call that lets the spinner stop.
    connect(m_fade, &QVariantAnimation::finished, this, [this] { syncSpinner(); });
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    m_spinner->setDuration(900);
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_spin = v.toReal();
        if (m_opacity > 0)
            update();
    });
    setFixedSize(sizeHint());
}

void ChartHistoryLoadingBadge::syncSpinner()
{
    // The fade term keeps the ring turning while the badge fades out, when m_visible is already
    // false.
    runWhile(m_spinner, isVisible() && (m_visible || m_fade->state() == QAbstractAnimation::Running));
}

bool ChartHistoryLoadingBadge::isAnimating() const
{
    return m_spinner->state() == QAbstractAnimation::Running;
}

void ChartHistoryLoadingBadge::showEvent(QShowEvent*)
{
    syncSpinner();
}

void ChartHistoryLoadingBadge::hideEvent(QHideEvent*)
{
    // Jumps to the end state, so a badge hidden in mid-fade does not reappear half transparent.
    m_fade->stop();
    m_opacity = m_visible ? 1 : 0;
    syncSpinner();
}

QSize ChartHistoryLoadingBadge::sizeHint() const
{
    // Asked at every layout of the chart's top bar; the text changes only with the language.
    const QString text = lookUpText(m_text);
    // A default QSize is invalid, which forces the first measurement; later calls measure again
    // when the translated text differs.
    if (text != m_hintText || !m_hint.isValid()) {
        const QFontMetrics fm(house::font(11));
        m_hintText = text;
        // Width is padding 8, ring cell 10, gap 8, text, padding 8 and one pixel of inset per
        // side: a text of 60 gives 96. paintEvent uses the same offsets, so change both together.
        m_hint = QSize(8 + 10 + 8 + fm.horizontalAdvance(text) + 8 + 2, std::max(14, fm.height()) + 4 + 2);
    }
    return m_hint;
}

void ChartHistoryLoadingBadge::setBadgeVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    m_fade->stop();
    m_fade->setEasingCurve(visible ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    // Starting from the current opacity avoids a jump when the direction flips in mid-fade: at 0.4
    // a hide runs from 0.4 to 0.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(visible ? 1.0 : 0.0);
    // Nobody can see a fade on an invisible badge, so it takes the final opacity directly.
    if (!isVisible()) {
        m_opacity = visible ? 1 : 0;
        return;
    }
    // The fade must be running before the sync, or a fade-out would stop the spinner at once.
    m_fade->start();
    syncSpinner();
}

void ChartHistoryLoadingBadge::setLoadingInRow(bool loading, std::function<void()> relayout)
{
    // Shown first so that setBadgeVisible can find the badge visible and fade it in instead of
    // jumping.
    if (loading && isHidden())
        show();
    setBadgeVisible(loading);
    if (loading || isHidden())
        return;
    QPointer<ChartHistoryLoadingBadge> self(this);
    QTimer::singleShot(m_fade->duration(), this, [self, relayout = std::move(relayout)] {
        // Loading may have resumed during the delay, in which case the badge stays. Otherwise it
        // is hidden before `relayout` runs, so the row is laid out without it.
        if (!self || self->m_visible || self->isHidden())
            return;
        self->hide();
        if (relayout)
            relayout();
    });
}

void ChartHistoryLoadingBadge::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = argb(house::kAccent);
    p.setPen(QPen(accent, 1));
    p.setBrush(house::withAlpha(accent, 0.4));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QRectF spin(r.left() + 8 + 1, r.center().y() - 4, 8, 8);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // QPainter counts angles in sixteenths of a degree, and a negative start turns the ring
    // clockwise: 90 degrees becomes -1440.
    p.drawArc(spin, qRound(-m_spin * 16), 270 * 16);
    p.setFont(house::font(11));
    p.drawText(QRectF(r.left() + 8 + 10 + 8, r.top(), r.width() - 26, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
               lookUpText(m_text));
}

RingSpinner::RingSpinner(int size, qreal stroke, QRgb color, QWidget* parent)
    : QWidget(parent)
    , m_stroke(stroke)
    , m_color(color)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(size, size);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool RingSpinner::isAnimating() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void RingSpinner::showEvent(QShowEvent*)
{
    runWhile(m_turn, true);
}

void RingSpinner::hideEvent(QHideEvent*)
{
    runWhile(m_turn, false);
}

void RingSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores.
    p.setPen(QPen(QColor::fromRgba(m_color), m_stroke, Qt::SolidLine, Qt::RoundCap));
    // The pen straddles the arc, so half the stroke is kept free on every side: size 12 with
    // stroke 2 draws on a 10 x 10 box.
    const qreal inset = m_stroke / 2;
    const int start = int(-m_turn->currentValue().toDouble() * 16);
    p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), start, 270 * 16);
}

} // namespace morvi
