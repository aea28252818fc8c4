/*
 * Implements the chart's small controls: cached svg icons, a shared tooltip, push buttons, a check
 * box and a modal-like overlay. Icons are painted through one cache of rasterised images, which
 * the icon widget, icon buttons and check box all draw from. A button passes every parameter
 * change through one rebuild step that sets up its content, tooltip, disabled veil and size
 * limits, after which layout and painting read the stored parameters. Tooltips share a single
 * floating box and record which tip currently owns it. The overlay covers its window, keeps Tab
 * focus inside its content and reports its result through a callback that runs at most once.
 */
#include "widget/chart_controls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QVariant>

#include <unordered_map>

#include "widget/private/inset_shadow.h"

namespace qix {

namespace {

// Returned renderers belong to the cache and stay alive for the process, so callers must not
// delete them.
QSvgRenderer* rendererFor(const QString& resource)
{
    static QHash<QString, QSvgRenderer*> cache;
    auto it = cache.find(resource);
    if (it != cache.end())
        return *it;
    auto* r = new QSvgRenderer(resource);
    // A picture that fails to load is stored as null, so later paints find the entry and do not
    // try to load it again.
    if (!r->isValid()) {
        delete r;
        r = nullptr;
    }
    cache.insert(resource, r);
    return r;
}

// Disabled buttons remain enabled as far as Qt is concerned and only carry a flag in their
// parameters, so they still get pointer events and can show the forbidden cursor.
QCursor clickCursor(bool enabled)
{
    return enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor;
}

// Tooltip box shared by every UtilsTip of the process.
class TipBox final : public QLabel
{
public:
    TipBox()
        : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
    {
        // Translucency leaves the corners outside the rounded box see-through. The next two
        // attributes keep the tip from taking activation or pointer events away from the control
        // it describes.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        setContentsMargins(8, 2, 8, 2);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF3B3B3B), 1));
        p.setBrush(QColor::fromRgba(0xFF2B2B2B));
        // The half-pixel inset centres the 1 px pen on pixel centres; on the bare rectangle half
        // of the stroke would fall outside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        // The painter must end here, because the base class opens its own painter on the same
        // widget to draw the text.
        p.end();
        QLabel::paintEvent(event);
    }
};

// White veil over a disabled button, clipped to its shape.
class DisabledVeil final : public QWidget
{
public:
    explicit DisabledVeil(QWidget* parent)
        : QWidget(parent)
    {
        // Presses pass through the veil to the button, which swallows them itself while disabled.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Written by ChartButtonWidget::rebuild() so that the veil follows the button's corner radius.
    double radius = 4;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), radius), withOpacity(0xFFFFFFFF, 0.3));
    }
};

// With `create` false this only looks the box up and may return null, so asking about or hiding a
// tip never creates one. The QPointer turns null if the box is destroyed, and the next show then
// makes a new box.
TipBox* tipBox(bool create)
{
    static QPointer<TipBox> box;
    if (!box && create)
        box = new TipBox;
    return box;
}

// The UtilsTip whose text is in the shared box. It is only compared with `this`, never
// dereferenced.
QObject* tipOwner = nullptr;

} // namespace

QFont chartButtonFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}

// ---- icons ----

QString ChartIcons::resourcePath(const QString& assetPath)
{
    if (assetPath.isEmpty())
        return {};
    // Only the file name counts: "assets/svg/eye.svg" becomes ":/chart/svg/eye.svg", and two
    // assets with the same name in different folders lead to the same picture.
    const QString res = QStringLiteral(":/chart/svg/") + QFileInfo(assetPath).fileName();
    return QFileInfo::exists(res) ? res : QString();
}

bool ChartIcons::exists(const QString& assetPath)
{
    return !resourcePath(assetPath).isEmpty();
}

void ChartIcons::paint(QPainter& canvas, const QRectF& rect, const QString& assetPath, std::optional<QRgb> tint)
{
    if (rect.isEmpty())
        return;
    // Pictures are rasterised once per asset, size, tint and pixel ratio.
    struct Key
    {
        QString path;
        QSize size;
        QRgb tint;
        // Kept apart from `tint` because an absent tint is stored as 0, which is also a valid
        // colour value.
        bool tinted;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key& k) const { return qHashMulti(0, k.path, k.size.width(), k.size.height(), k.tint, k.tinted); }
    };
    static std::unordered_map<Key, QImage, KeyHash> cache;
    const qreal dpr = canvas.device() ? canvas.device()->devicePixelRatioF() : 1.0;
    // The image is made in device pixels: a 16 x 16 rectangle at ratio 1.5 gives 24 x 24. The
    // lower bound of 1 keeps a tiny rectangle from producing a null image.
    const QSize px = (rect.size() * dpr).toSize().expandedTo(QSize(1, 1));
    const Key key{assetPath, px, tint.value_or(0), bool(tint)};
    auto it = cache.find(key);
    if (it == cache.end()) {
        QSvgRenderer* r = rendererFor(resourcePath(assetPath));
        // An unknown picture draws nothing and adds no image to this cache.
        if (!r)
            return;
        QImage img(px, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is given its pixel ratio and
            // copied into the cache.
            QPainter ip(&img);
            ip.setRenderHint(QPainter::Antialiasing);
            r->render(&ip, QRectF(QPointF(0, 0), QSizeF(px)));
            if (tint) {
                // SourceIn keeps the coverage of the picture already drawn and replaces its
                // colours, so soft edges survive the tint.
                ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
                ip.fillRect(QRectF(QPointF(0, 0), QSizeF(px)), QColor::fromRgba(*tint));
            }
        }
        // Set only after painting, since the render above works in raw pixels. From here on the
        // 24-pixel image of the example draws as 16 logical units.
        img.setDevicePixelRatio(dpr);
        // The cache is emptied as a whole rather than by age; it can hold 513 images before the
        // next new one clears it. The iterator must therefore come from the emplace that follows.
        if (cache.size() > 512)
            cache.clear();
        it = cache.emplace(key, img).first;
    }
    canvas.drawImage(rect.topLeft(), it->second);
}

ChartIconWidget::ChartIconWidget(ChartIconSpec spec, QWidget* parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
{
    setFixedSize(sizeHint());
}

void ChartIconWidget::setSpec(ChartIconSpec spec)
{
    m_spec = std::move(spec);
    setFixedSize(sizeHint());
    update();
}

void ChartIconWidget::setTintOverride(std::optional<std::optional<QRgb>> tint)
{
    // The outer optional says whether an override exists, the inner one which tint it has. An
    // override holding no tint draws the picture in its own colours, even if the spec names a
    // colour.
    m_tintOverride = tint;
    update();
}

QSize ChartIconWidget::sizeHint() const
{
    // Fractional sizes round up so the picture is not cut off: 15.5 gives a 16 px widget. Negative
    // sizes count as 0.
    const int s = int(std::ceil(std::max(0.0, m_spec.size)));
    return {s, s};
}

void ChartIconWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ChartIcons::paint(p, QRectF(0, 0, m_spec.size, m_spec.size), m_spec.path,
        m_tintOverride ? *m_tintOverride : m_spec.color);
}

// ---- tooltip ----

UtilsTip::UtilsTip(QString message, QWidget* child)
    : QObject(child)
    , m_message(std::move(message))
    , m_child(child)
{
    // Both timers fire once per start. The tip is a QObject child of the widget it serves, so it
    // is destroyed along with it.
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(kShowDelayMs);
    m_touchTimer.setSingleShot(true);
    m_touchTimer.setInterval(kTouchHoldMs);
    connect(&m_showTimer, &QTimer::timeout, this, &UtilsTip::show);
    connect(&m_touchTimer, &QTimer::timeout, this, &UtilsTip::hide);
    if (child) {
        child->setAttribute(Qt::WA_Hover);
        child->installEventFilter(this);
    }
}

void UtilsTip::setMessage(QString message)
{
    m_message = std::move(message);
    // Another tip may own the shared box at this moment, and its text must not be overwritten.
    if (tipOwner == this)
        if (auto* box = tipBox(false))
            box->setText(m_message);
}

QWidget* UtilsTip::visibleTip()
{
    TipBox* box = tipBox(false);
    return box && box->isVisible() ? box : nullptr;
}

bool UtilsTip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_child) {
        switch (event->type()) {
        case QEvent::Enter:
            m_showTimer.start();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            m_showTimer.stop();
            // After a touch the tip stays for its full hold time, so a Leave or Hide arriving
            // meanwhile stops only the pending show and leaves closing to the touch timer.
            if (!m_touchTimer.isActive())
                hide();
            break;
        case QEvent::TouchBegin:
            // Touch skips the rest delay and shows the tip at once; each new touch restarts the
            // hold time.
            show();
            m_touchTimer.start();
            break;
        default:
            break;
        }
    }
    // Events are only observed here, so the child still handles them itself.
    return QObject::eventFilter(watched, event);
}

void UtilsTip::show()
{
    // Checked again at this point because the child may have been hidden, or the message emptied,
    // while the delay was running.
    if (!m_child || m_message.isEmpty() || !m_child->isVisible())
        return;
    TipBox* box = tipBox(true);
    // Taking ownership also disarms the previous owner, whose later hide() returns without closing
    // this tip.
    tipOwner = this;
    box->setText(m_message);
    box->adjustSize();
    const QPoint centre = m_child->mapToGlobal(m_child->rect().center());
    // A very large stand-by area, which leaves the position practically unrestricted when the
    // child has no screen.
    QRect area = QRect(QPoint(-100000, -100000), QSize(200000, 200000));
    if (QScreen* s = m_child->screen())
        area = s->availableGeometry();
    const QSize sz = box->size();
    int top = centre.y() + 15;
    // The tip flips above only if it overflows below and fits above. With the centre at 1050, a
    // box 20 high and the area's bottom at 1079, the top would be 1065 and the end 1085, so it
    // moves to 1050 - 15 - 20 = 1015.
    if (top + sz.height() > area.bottom() && centre.y() - 15 - sz.height() >= area.top())
        top = centre.y() - 15 - sz.height();
    // The inner max keeps the upper bound from dropping below the lower one when the box is wider
    // than the screen, as std::clamp requires ordered bounds.
    const int left = std::clamp(centre.x() - sz.width() / 2, area.left(), std::max(area.left(), area.right() - sz.width()));
    box->move(left, top);
    box->show();
    box->raise();
}

void UtilsTip::hide()
{
    // A tip that has lost the box to another must not close it.
    if (tipOwner != this)
        return;
    tipOwner = nullptr;
    if (TipBox* box = tipBox(false))
        box->hide();
}

// ---- button ----

ChartButtonWidget::ChartButtonWidget(ChartButtonParams params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setAttribute(Qt::WA_Hover);
    rebuild();
}

namespace {

QLabel* buttonLabel(const QString& text)
{
    // Created without a parent; the button that receives it in its parameters adopts it in
    // rebuild().
    auto* label = new QLabel(text);
    label->setFont(chartButtonFont());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setWordWrap(false);
    return label;
}

} // namespace

ChartButtonWidget* ChartButtonWidget::primary(const QString& label, std::function<void()> onTap, double height,
    double width, double borderRadius, QWidget* parent)
{
    ChartButtonParams p;
    p.type = ButtonWidgetType::primary;
    p.onTap = std::move(onTap);
    p.child = buttonLabel(label);
    p.height = height;
    p.width = width;
    p.borderRadius = borderRadius;
    return new ChartButtonWidget(std::move(p), parent);
}

ChartButtonWidget* ChartButtonWidget::secondary(const QString& label, std::function<void()> onTap, double height,
    double width, SecondaryOptions options, QWidget* parent)
{
    ChartButtonParams p;
    p.type = ButtonWidgetType::secondary;
    p.onTap = std::move(onTap);
    p.child = buttonLabel(label);
    p.height = height;
    p.width = width;
    p.border = options.border;
    p.borderColor = options.borderColor;
    p.borderRadius = options.borderRadius;
    p.isEnabled = options.isEnabled;
    return new ChartButtonWidget(std::move(p), parent);
}

void ChartButtonWidget::setParams(ChartButtonParams params)
{
    // The old child is remembered before the parameters are overwritten. Its deletion is deferred,
    // so the call may come from one of that child's own handlers, and passing the same child again
    // keeps it.
    QWidget* oldChild = m_params.child;
    m_params = std::move(params);
    if (oldChild && oldChild != m_params.child)
        oldChild->deleteLater();
    rebuild();
}

QMargins ChartButtonWidget::padding() const
{
    switch (m_params.type) {
    case ButtonWidgetType::primary:
    case ButtonWidgetType::secondary:
        return {20, 15, 20, 15};
    default:
        return {};
    }
}

// Brings content, tooltip, cursor, veil and size limits in line with m_params. It runs from the
// constructor and after each setParams(), so every step must also undo what earlier parameters set
// up.
void ChartButtonWidget::rebuild()
{
    // The icon widget is created by the button itself, so it is replaced on every rebuild, unlike
    // a child handed in by the caller.
    if (m_iconContent && m_iconContent != m_params.child) {
        delete m_iconContent;
    }
    m_iconContent = nullptr;
    m_content = nullptr;
    if (m_params.type == ButtonWidgetType::icon && m_params.icon) {
        m_iconContent = new ChartIconWidget(*m_params.icon, this);
        m_content = m_iconContent;
        // An icon takes precedence over a child given alongside it; the child stays in the
        // parameters but is not shown.
        if (m_params.child)
            m_params.child->hide();
    } else {
        m_content = m_params.child;
    }
    if (m_content) {
        m_content->setParent(this);
        m_content->show();
        // Labels and icons let presses through to the button. Content of type `child` keeps its
        // own pointer handling.
        if (m_params.type != ButtonWidgetType::child)
            m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    if (m_params.tooltip.isEmpty()) {
        delete m_tip;
        m_tip = nullptr;
    } else if (m_tip) {
        m_tip->setMessage(m_params.tooltip);
    } else {
        m_tip = new UtilsTip(m_params.tooltip, this);
    }

    setCursor(clickCursor(m_params.isEnabled));
    if (!m_params.isEnabled && !m_veil) {
        m_veil = new DisabledVeil(this);
    } else if (m_params.isEnabled && m_veil) {
        delete m_veil;
        m_veil = nullptr;
    }
    if (m_veil) {
        static_cast<DisabledVeil*>(m_veil)->radius = m_params.borderRadius;
        m_veil->show();
    }
    const double maxH = QWIDGETSIZE_MAX;
    if (m_params.width)
        setFixedWidth(int(std::round(*m_params.width)));
    else {
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Infinity cannot be rounded to a pixel height, so it is handled first: the limits are opened
    // and the layout is asked to stretch the button vertically.
    if (m_params.height && std::isinf(*m_params.height)) {
        setMinimumHeight(0);
        setMaximumHeight(int(maxH));
        setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    } else if (m_params.height) {
        setFixedHeight(int(std::round(*m_params.height)));
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    applyHoverTint();
    updateGeometry();
    // Called directly because new content needs placing even when the button's size has not
    // changed and Qt sends no resize. The handler ignores its argument, so null is fine.
    resizeEvent(nullptr);
    update();
}

QSize ChartButtonWidget::sizeHint() const
{
    QSize inner = m_content ? m_content->sizeHint() : QSize(0, 0);
    const QMargins pad = padding();
    // A primary button around a 60 x 16 label asks for 60 + 40 by 16 + 30, that is 100 x 46,
    // unless a fixed width or height replaces the figure below.
    QSize s(inner.width() + pad.left() + pad.right(), inner.height() + pad.top() + pad.bottom());
    if (m_params.width)
        s.setWidth(int(std::round(*m_params.width)));
    if (m_params.height && !std::isinf(*m_params.height))
        s.setHeight(int(std::round(*m_params.height)));
    return s;
}

void ChartButtonWidget::resizeEvent(QResizeEvent*)
{
    if (m_veil) {
        m_veil->setGeometry(rect());
        // Content shown after the veil was created would otherwise lie on top of it.
        m_veil->raise();
    }
    if (!m_content)
        return;
    const QSize hint = m_content->sizeHint();
    if (m_params.type == ButtonWidgetType::child) {
        m_content->setGeometry(rect());
        return;
    }
    QRect area = rect().marginsRemoved(padding());
    // Low buttons give up their vertical padding: at height 32 the padding leaves 2 px, so a 16 px
    // label gets the full-height position (32 - 16) / 2 = 8.
    if (area.height() < hint.height())
        area = QRect(area.left(), (height() - hint.height()) / 2, area.width(), hint.height());
    // A label wider than the room inside the padding uses the whole width.
    if (area.width() < hint.width() && m_params.type != ButtonWidgetType::icon)
        area = QRect(std::max(0, (width() - hint.width()) / 2), area.top(), std::min(width(), hint.width()), area.height());
    if (area.width() < 0)
        area.setWidth(0);
    if (m_params.type == ButtonWidgetType::icon) {
        const QSize s = hint.boundedTo(area.size().expandedTo(QSize(0, 0)));
        // QRect::center() rounds down, which the + 1 makes up for with even sizes: a 16 px icon in
        // a 24 px button has centre 11 and lands at 11 - 8 + 1 = 4, leaving 4 px on both sides.
        m_content->setGeometry(QRect(QPoint(area.center().x() - s.width() / 2 + 1, area.center().y() - s.height() / 2 + 1),
            s));
        return;
    }
    m_content->setGeometry(area);
}

void ChartButtonWidget::applyHoverTint()
{
    if (!m_iconContent)
        return;
    // An override is always set, so a missing colour or hoverColor means an untinted picture, not
    // a return to the icon spec's own colour.
    m_iconContent->setTintOverride(std::optional<QRgb>(m_hovered ? m_params.hoverColor : m_params.color));
}

void ChartButtonWidget::paintEvent(QPaintEvent*)
{
    const bool surface = m_params.type == ButtonWidgetType::primary || m_params.type == ButtonWidgetType::secondary;
    // Icon buttons get their highlight only while enabled, although the hover flag is tracked for
    // disabled ones too.
    const bool tint = m_params.type == ButtonWidgetType::icon && m_params.isEnabled && (m_hovered || m_pressed);
    // A button of only a child or an icon draws nothing itself at rest: it is painted again with whatever lies
    // under it, so it sets up no clip for it.
    if (!surface && !tint && !m_params.border)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const double radius = m_params.borderRadius;
    const QPainterPath shape = surface || tint ? roundedPath(r, radius) : QPainterPath();
    if (surface || tint)
        p.setClipPath(shape);
    if (surface) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        const bool primary = m_params.type == ButtonWidgetType::primary;
        g.setColorAt(0, QColor::fromRgba(primary ? 0xFFFF661A : 0xFF444444));
        g.setColorAt(1, QColor::fromRgba(primary ? 0xFFFF4705 : 0xFF303030));
        p.fillPath(shape, g);
        paintInsetShadow(p, r, radius, withOpacity(0xFF000000, 0.5), QPointF(0, -0.49));
        paintInsetShadow(p, r, radius, withOpacity(0xFFFFFFFF, 0.05), QPointF(0, 0.49));
        if (!primary)
            paintInsetShadow(p, r, radius, QColor::fromRgba(0xFF4D4D4D), QPointF(0, 0), 0.97);
        // Pressed wins over hovered, so the lighter veil of 0.12 replaces the one of 0.08 instead
        // of adding to it.
        if (m_params.isEnabled && (m_hovered || m_pressed))
            p.fillPath(shape, withOpacity(0xFFFFFFFF, m_pressed ? 0.12 : 0.08));
    } else if (tint) {
        p.fillPath(shape, withOpacity(0xFFFFFFFF, 0.2));
    }
    if (m_params.border) {
        p.setClipping(false);
        p.setPen(QPen(QColor::fromRgba(m_params.borderColor), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

void ChartButtonWidget::enterEvent(QEnterEvent* event)
{
    if (!m_hovered) {
        m_hovered = true;
        applyHoverTint();
        update();
    }
    QWidget::enterEvent(event);
}

void ChartButtonWidget::leaveEvent(QEvent* event)
{
    if (m_hovered) {
        m_hovered = false;
        applyHoverTint();
        update();
    }
    QWidget::leaveEvent(event);
}

void ChartButtonWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_params.isEnabled) {
        // Accepted even when nothing happens, so the press does not travel on to the parent
        // widget.
        event->accept();
        return;
    }
    m_pressed = true;
    update();
    if (m_params.tapOnPointerDown && m_params.onTap) {
        // Set before the callback runs, so that the release belonging to this press does not fire
        // the tap a second time.
        m_firedOnPointerDown = true;
        // A local copy keeps the callable alive while it runs, since the callback may call
        // setParams() and replace m_params.onTap.
        auto tap = m_params.onTap;
        tap();
    }
    event->accept();
}

void ChartButtonWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    if (!m_params.isEnabled || !wasPressed)
        return;
    if (m_firedOnPointerDown) {
        m_firedOnPointerDown = false;
        return;
    }
    // Dragging off the button before letting go cancels the tap.
    if (!rect().contains(event->position().toPoint()))
        return; // cancelled
    if (m_params.onTap) {
        // Copied for the same reason as on press. No member is touched after the call, so the
        // callback may even delete the button.
        auto tap = m_params.onTap;
        tap();
    }
}

// ---- check box ----

ChartCheckWidget::ChartCheckWidget(bool value, std::function<void(bool)> onChanged, double size, QMargins padding,
    QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_size(size)
    , m_padding(padding)
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ChartCheckWidget::setValue(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    update();
}

QSize ChartCheckWidget::sizeHint() const
{
    const int s = int(std::ceil(m_size));
    return {s + m_padding.left() + m_padding.right(), s + m_padding.top() + m_padding.bottom()};
}

void ChartCheckWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ChartIcons::paint(p, QRectF(m_padding.left(), m_padding.top(), m_size, m_size),
        m_value ? QStringLiteral("assets/svg/check_active.svg") : QStringLiteral("assets/svg/check.svg"), std::nullopt);
}

void ChartCheckWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The box does not change m_value itself. It proposes the opposite value, and the mark changes
    // only when the owner calls setValue().
    if (m_onChanged) {
        auto cb = m_onChanged;
        cb(!m_value);
    }
}

// ---- overlay dialog ----

namespace {
// The dialog opened most recently; it turns null when that dialog finishes or is destroyed.
QPointer<ChartOverlayDialog> currentDialog;
}

ChartOverlayDialog::ChartOverlayDialog(QWidget* window, std::function<void(std::optional<QVariant>)> onClosed)
    : QWidget(window)
    , m_onClosed(std::move(onClosed))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    if (window) {
        setGeometry(window->rect());
        // The overlay is a plain child outside any layout, so it learns of window size changes
        // only through this filter.
        window->installEventFilter(this);
        setPalette(window->palette());
        setFont(window->font());
    }
    currentDialog = this;
    raise();
    show();
}

ChartOverlayDialog* ChartOverlayDialog::current()
{
    return currentDialog;
}

void ChartOverlayDialog::setContent(QWidget* content)
{
    if (m_content && m_content != content)
        m_content->deleteLater();
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    // Must come before place(), which centres the content using its current size.
    content->adjustSize();
    content->show();
    place();
    // Focus goes to the first descendant that accepts Tab, or to the content itself if there is
    // none, so keyboard input starts inside the dialog.
    QWidget* first = content;
    for (QWidget* w : content->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus) {
            first = w;
            break;
        }
    first->setFocus(Qt::TabFocusReason);
}

void ChartOverlayDialog::place()
{
    if (!m_content)
        return;
    // Content larger than the overlay is cut down to it, which keeps the centred offsets from
    // going negative.
    QSize s = m_content->size().boundedTo(size());
    m_content->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void ChartOverlayDialog::finish(std::optional<QVariant> result)
{
    // Guards against a second result, for example when the callback or the content calls finish()
    // again before the deferred deletion.
    if (m_finished)
        return;
    m_finished = true;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    // The callback runs last, from a local variable, once the dialog is hidden and no longer
    // current. It can therefore open another dialog without this one clearing the new pointer
    // afterwards.
    auto cb = std::move(m_onClosed);
    hide();
    deleteLater();
    // A newer dialog may already have become current and must keep its place.
    if (currentDialog == this)
        currentDialog = nullptr;
    if (cb)
        cb(std::move(result));
}

void ChartOverlayDialog::mousePressEvent(QMouseEvent* event)
{
    // Presses that the content leaves unhandled also arrive here, so the position decides: inside
    // the content they are merely swallowed, outside they dismiss the dialog.
    if (!m_content || !m_content->geometry().contains(event->position().toPoint()))
        finish(std::nullopt);
    event->accept();
}

void ChartOverlayDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChartOverlayDialog::resizeEvent(QResizeEvent*)
{
    place();
}

bool ChartOverlayDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

// Tab handling of descendants climbs through their parents to this override, which cycles among
// the dialog's own focusable widgets so that focus does not move on to the window behind.
bool ChartOverlayDialog::focusNextPrevChild(bool next)
{
    if (!m_content)
        return QWidget::focusNextPrevChild(next);
    QList<QWidget*> chain;
    for (QWidget* w : m_content->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            chain << w;
    // Returning true reports the key as handled, which keeps focus from leaving a dialog that has
    // nothing to focus.
    if (chain.isEmpty())
        return true;
    // Order by the window's own tab chain, restricted to the dialog.
    QList<QWidget*> ordered;
    QWidget* w = chain.first();
    // The window's focus chain is circular, so the walk ends back at its starting widget; the
    // counter is a further bound.
    for (int guard = 0; guard < 10000 && ordered.size() < chain.size(); ++guard) {
        if (chain.contains(w) && !ordered.contains(w))
            ordered << w;
        w = w->nextInFocusChain();
        if (w == chain.first())
            break;
    }
    // Widgets the walk did not reach are appended, so each candidate stays reachable by Tab.
    for (QWidget* c : chain)
        if (!ordered.contains(c))
            ordered << c;
    int i = ordered.indexOf(QApplication::focusWidget());
    const int n = int(ordered.size());
    // Adding n - 1 modulo n steps back without a negative index: with three widgets, going back
    // from 0 gives (0 + 2) % 3 = 2. If focus is outside the list, Tab starts at the first and
    // Backtab at the last.
    i = i < 0 ? (next ? 0 : n - 1) : (i + (next ? 1 : n - 1)) % n;
    ordered[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace qix
