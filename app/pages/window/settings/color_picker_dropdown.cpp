/*
 * Implements a small colour trigger and the floating panel it opens. The panel holds the working
 * colour plus a separate hue; its drag areas, hexadecimal field and presets feed setColor, which
 * redraws the parts and emits colorChanged. The trigger forwards each such colour to its callback
 * at once, so confirming merely closes the panel, while cancelling reports the colour saved at
 * opening. The panel sits in a host widget under the root window rather than under the trigger,
 * and a catcher closes it on a press elsewhere.
 */
#include "pages/window/settings/color_picker_dropdown.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/popup_overlay.h"
#include "common/widgets/text_widget.h"
#include "pages/window/settings/settings_widgets.h"

namespace morvi {

using house::argb;

namespace {

constexpr int kPanelWidth = 232;
// The panel's layout has 12 pixels of margin on the left and right, so 232 - 24 leaves 208 for the
// strips and the field.
constexpr int kInner = kPanelWidth - 24;

// Alpha comes first, as AARRGGBB. Padding to eight digits matters for a low alpha: 0x0AFF5714
// would otherwise print as AFF5714, seven digits, a length the hex field does not apply.
QString hexOf(const QColor& c)
{
    return QStringLiteral("%1").arg(c.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

void paintChecker(QPainter& p, const QRectF& r)
{
    // The last tiles can overhang: a strip 10 high gets rows at 0, 4 and 8, the last one reaching
    // 12. The clip cuts that off, and save/restore keeps it from affecting what the caller paints
    // next, such as a border lying outside r.
    p.save();
    p.setClipRect(r);
    const int s = 4;
    for (int y = 0; y * s < r.height(); ++y)
        for (int x = 0; x * s < r.width(); ++x)
            p.fillRect(QRectF(r.left() + x * s, r.top() + y * s, s, s), ((x + y) % 2) ? QColor(0xFF9A9A9A) : QColor(0xFFDADADA));
    p.restore();
}

// A strip or field that reports the pointer position while pressed, in 0..1 of each axis.
class DragArea : public QWidget
{
public:
    // Has to be set by the owner; without it a press does nothing.
    std::function<void(double x, double y)> onPick;
    explicit DragArea(QWidget* parent)
        : QWidget(parent)
    {
        setCursor(Qt::CrossCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { pick(e->position()); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() & Qt::LeftButton)
            pick(e->position());
    }
    // A drag can leave the widget while the button is held, so the ratio is clamped: in a width of
    // 208, x = 104 gives 0.5 and x = 300 gives 1. The lower bound of 1 on the size avoids dividing
    // by zero.
    void pick(QPointF pos)
    {
        if (onPick)
            onPick(std::clamp(pos.x() / std::max(1, width()), 0.0, 1.0),
                   std::clamp(pos.y() / std::max(1, height()), 0.0, 1.0));
    }
};

// Draws saturation from left to right and value from bottom to top for the current hue. panel and
// hue are dereferenced unchecked, so both must be set before the first paint.
class SaturationValueField final : public DragArea
{
public:
    const ColorPickerPanel* panel = nullptr;
    // Points at the panel's m_hue instead of asking the colour, because a grey has no hue of its
    // own and the field would lose its tint.
    const double* hue = nullptr;
    using DragArea::DragArea;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        // Two layers build the HSV plane: white to the pure hue across, then transparent to black
        // downwards.
        QLinearGradient sat(r.topLeft(), r.topRight());
        sat.setColorAt(0, Qt::white);
        sat.setColorAt(1, QColor::fromHsvF(static_cast<float>(*hue), 1, 1));
        p.fillRect(r, sat);
        QLinearGradient val(r.topLeft(), r.bottomLeft());
        val.setColorAt(0, QColor(0, 0, 0, 0));
        val.setColorAt(1, Qt::black);
        p.fillRect(r, val);
        const QColor c = panel->color().toHsv();
        // The y axis is inverted, since value 1 is at the top. Saturation 0.25 and value 0.5 in a
        // 208 x 120 field put the ring at (52, 60).
        const QPointF at(c.hsvSaturationF() * r.width(), (1 - c.valueF()) * r.height());
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(at, 5, 5);
    }
};

class HueStrip final : public DragArea
{
public:
    const double* hue = nullptr;
    using DragArea::DragArea;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRectF r = rect();
        // Stops at each sixth of the circle suffice, because between neighbouring pure hues the
        // RGB channels change linearly. The last stop uses 0.999 rather than 1 to stay just inside
        // the hue circle.
        QLinearGradient g(r.topLeft(), r.topRight());
        for (int i = 0; i <= 6; ++i)
            g.setColorAt(i / 6.0, QColor::fromHsvF(static_cast<float>(i / 6.0 == 1 ? 0.999 : i / 6.0), 1, 1));
        p.fillRect(r, g);
        const double x = *hue * r.width();
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(x, 0), QPointF(x, r.height()));
    }
};

class AlphaStrip final : public DragArea
{
public:
    const ColorPickerPanel* panel = nullptr;
    using DragArea::DragArea;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRectF r = rect();
        paintChecker(p, r);
        // Both ends share the same colour and differ in alpha alone, so the strip fades in opacity
        // over the checker without shifting in hue.
        QColor c = panel->color();
        QLinearGradient g(r.topLeft(), r.topRight());
        c.setAlpha(0);
        g.setColorAt(0, c);
        c.setAlpha(255);
        g.setColorAt(1, c);
        p.fillRect(r, g);
        const double x = panel->color().alphaF() * r.width();
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(x, 0), QPointF(x, r.height()));
    }
};

// One preset square. A fully transparent colour would be invisible, so it is drawn as a no-entry
// sign instead.
class PresetSwatch final : public QWidget
{
public:
    std::function<void()> onTap;
    QColor color;
    PresetSwatch(QColor c, QWidget* parent)
        : QWidget(parent)
        , color(c)
    {
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (color.alpha() == 0) {
            p.setPen(QPen(QColor(0xFF222222), 1));
            p.setBrush(QColor(0xFF3A3A3A));
            p.drawRoundedRect(r, 3, 3);
            paintNoEntryIcon(p, r.adjusted(3, 3, -3, -3), QColor(0xFFB2B2B2));
            return;
        }
        p.setPen(QPen(QColor(255, 255, 255, 46), 1));
        p.setBrush(color);
        p.drawRoundedRect(r, 3, 3);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A tap counts on release and inside the square, so dragging off before letting go drops
        // it.
        if (rect().contains(e->position().toPoint()) && onTap)
            onTap();
    }
};

} // namespace

// ---- panel ----

const QList<QRgb>& ColorPickerPanel::presets()
{
    // Twelve squares of 16 with gaps of 1 take 203 of the 208 pixels available; a thirteenth would
    // need 220 and no longer fit. Values are AARRGGBB.
    static const QList<QRgb> list{0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFFFF5714, 0xFF34CE81, 0xFFE02D2D,
                                  0xFF38BDF8, 0xFF22C55E, 0xFFEF4444, 0xFFF59E0B, 0xFF8B5CF6, 0xFF5F5C5C};
    return list;
}

ColorPickerPanel::ColorPickerPanel(QColor color, const ColorPickerDropdown::Options& options, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setObjectName(QStringLiteral("color_picker_panel"));
    setFixedWidth(kPanelWidth);
    // Qt returns a hue of -1 for greys, which becomes 0 here, so the strip starts at red.
    m_hue = std::max(0.0, static_cast<double>(color.toHsv().hsvHueF()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    column->addWidget(new TextWidget(options.title, TextStyle{Qt::white, 12, 600, {}}, this));

    auto* field = new SaturationValueField(this);
    field->panel = this;
    field->hue = &m_hue;
    field->setFixedSize(kInner, 120);
    field->onPick = [this](double x, double y) {
        QColor c = QColor::fromHsvF(static_cast<float>(m_hue), static_cast<float>(x), static_cast<float>(1 - y));
        // Picking from a fully transparent colour makes it opaque; keeping alpha 0 would leave the
        // choice invisible. A partial alpha is kept.
        c.setAlpha(m_color.alpha() == 0 ? 255 : m_color.alpha());
        setColor(c);
    };
    m_field = field;
    column->addWidget(field);

    auto* hue = new HueStrip(this);
    hue->hue = &m_hue;
    hue->setFixedSize(kInner, 10);
    hue->onPick = [this](double x, double) {
        // Stored before setColor, since a grey cannot carry the new hue: with saturation 0 the
        // colour stays the same and only m_hue moves. The cap at 0.999 keeps the marker at the
        // right end instead of reaching the full turn, which is red again.
        m_hue = std::min(x, 0.999);
        const QColor hsv = m_color.toHsv();
        QColor c = QColor::fromHsvF(static_cast<float>(m_hue), std::max(0.0f, hsv.hsvSaturationF()), hsv.valueF());
        c.setAlpha(m_color.alpha() == 0 ? 255 : m_color.alpha());
        setColor(c);
    };
    m_hueStrip = hue;
    column->addWidget(hue);

    auto* alpha = new AlphaStrip(this);
    alpha->panel = this;
    alpha->setFixedSize(kInner, 10);
    alpha->onPick = [this](double x, double) {
        QColor c = m_color;
        c.setAlphaF(static_cast<float>(x));
        setColor(c);
    };
    m_alphaStrip = alpha;
    column->addWidget(alpha);

    auto* hexRow = new QHBoxLayout;
    hexRow->setSpacing(6);
    auto* hash = new TextWidget(QStringLiteral("#"), TextStyle{argb(house::kText), 12, 400, {}}, this);
    hexRow->addWidget(hash);
    m_hex = new QLineEdit(hexOf(color), this);
    m_hex->setObjectName(QStringLiteral("color_picker_hex"));
    m_hex->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,8}")), m_hex));
    m_hex->setFixedHeight(26);
    m_hex->setStyleSheet(QStringLiteral("QLineEdit{background:#4A4A4A;border:1px solid #222222;border-radius:4px;"
                                        "color:#FFFFFF;padding:0 6px;font-size:12px;}"));
    // textEdited fires for user input alone, so the setText call in setColor does not come back
    // through here.
    connect(m_hex, &QLineEdit::textEdited, this, [this](const QString& t) {
        QString digits = t;
        // Six digits mean an opaque colour: FF5714 becomes FFFF5714. Other lengths short of eight
        // are treated as unfinished and leave the colour alone.
        if (digits.size() == 6)
            digits.prepend(QStringLiteral("FF"));
        if (digits.size() != 8)
            return;
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
        if (ok)
            setColor(QColor::fromRgba(v), true);
    });
    hexRow->addWidget(m_hex, 1);
    column->addLayout(hexRow);

    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(1);
    for (QRgb rgba : presets()) {
        // fromRgba keeps the alpha byte, whereas the QColor constructor taking a QRgb ignores it
        // and would turn the transparent preset into opaque black.
        auto* swatch = new PresetSwatch(QColor::fromRgba(rgba), this);
        swatch->onTap = [this, rgba] { setColor(QColor::fromRgba(rgba)); };
        presetRow->addWidget(swatch);
    }
    presetRow->addStretch(1);
    column->addLayout(presetRow);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    ButtonWidgetOptions small;
    small.height = 28;
    small.textSize = 12;
    m_cancel = ButtonWidget::secondary(options.cancelText, [this] { emit cancelled(); }, small, this);
    ButtonWidgetOptions primary = small;
    primary.onTap = [this] { emit confirmed(); };
    primary.defaultDialogAction = false;
    m_confirm = ButtonWidget::primary(options.confirmText, primary, this);
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    column->addLayout(actions);
    adjustSize();
}

// Common entry point for the field, strips, presets and hex field. fromHexField leaves the text
// alone, so it is not rewritten under the cursor while the user types.
void ColorPickerPanel::setColor(const QColor& color, bool fromHexField)
{
    const QColor hsv = color.toHsv();
    // A grey has no usable hue, so the previous one stays: after a blue, tapping the white preset
    // keeps the strip and field on blue.
    if (hsv.hsvHueF() >= 0 && hsv.hsvSaturationF() > 0)
        m_hue = hsv.hsvHueF();
    // The hue may have moved although the colour did not, so a repaint is still needed, but no
    // signal. An invalid QColor also reads as opaque black, hence the isValid test.
    if (color.rgba() == m_color.rgba() && color.isValid()) {
        update();
        return;
    }
    m_color = color;
    if (!fromHexField)
        m_hex->setText(hexOf(color));
    m_field->update();
    m_hueStrip->update();
    m_alphaStrip->update();
    emit colorChanged(m_color);
}

void ColorPickerPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    house::paintMenuPanel(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
}

// ---- trigger ----

ColorPickerDropdown::ColorPickerDropdown(QColor color, std::function<void(QColor)> onChanged, QWidget* parent)
    : ColorPickerDropdown(std::move(color), std::move(onChanged), Options{}, parent)
{
}

ColorPickerDropdown::ColorPickerDropdown(QColor color, std::function<void(QColor)> onChanged, Options options,
                                         QWidget* parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_onChanged(std::move(onChanged))
    , m_options(std::move(options))
{
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
}

ColorPickerDropdown::~ColorPickerDropdown()
{
    if (m_catcher)
        m_catcher->disarm();
    if (m_panel)
        m_panel->deleteLater();
}

// Does not call the callback; report does that. QColor equality also compares the colour model, so
// an HSV and an RGB form of one colour count as different and cost one extra repaint.
void ColorPickerDropdown::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void ColorPickerDropdown::report(const QColor& color)
{
    // Stored first, so a callback that reads color() already gets the new value.
    setColor(color);
    if (m_onChanged)
        m_onChanged(color);
}

void ColorPickerDropdown::openPicker()
{
    if (m_panel)
        return;
    QWidget* root = PopupPanel::rootOf(this);
    if (!root)
        return;
    // closePicker goes back to this on a cancel, as the callback receives colours while the panel
    // is still open.
    m_colorAtOpen = m_color;
    auto* host = new PopupPanel(root);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panel = new ColorPickerPanel(m_color, m_options, host);
    column->addWidget(panel);
    host->adjustSize();
    // Below the trigger, its right edge on the trigger's, kept inside the window.
    const QRect anchor = PopupPanel::rectInRoot(this);
    // QRect::right() is the last pixel inside, hence the + 1. A trigger at x = 300, 26 wide, has
    // right() = 325, so a host 232 wide starts at 94.
    int x = anchor.right() + 1 - host->width();
    int y = anchor.bottom() + 5;
    // With no room below, the host goes above the trigger; max keeps its top inside a window too
    // low for either side.
    if (y + host->height() > root->height())
        y = std::max(0, anchor.top() - 5 - host->height());
    x = std::clamp(x, 0, std::max(0, root->width() - host->width()));
    host->move(x, y);
    host->show();
    host->raise();
    m_panel = panel;
    connect(panel, &ColorPickerPanel::colorChanged, this, [this](const QColor& c) { report(c); });
    connect(panel, &ColorPickerPanel::confirmed, this, [this] { closePicker(false); });
    connect(panel, &ColorPickerPanel::cancelled, this, [this] { closePicker(true); });
    m_catcher = new OutsidePressCatcher(this, [this](QPoint, bool inside) {
        if (!inside)
            closePicker(true);
    });
    m_catcher->addPopup(host);
    // The trigger counts as inside too. Otherwise pressing it would cancel through the catcher,
    // before mousePressEvent could close the panel and keep the colour.
    m_catcher->addPopup(this);
}

void ColorPickerDropdown::closePicker(bool cancelled)
{
    if (!m_panel)
        return;
    QWidget* host = m_panel->parentWidget();
    // Cleared before anything else happens, so a nested call returns at the top and isPickerOpen()
    // is already false when the callback runs.
    m_panel = nullptr;
    if (m_catcher) {
        m_catcher->disarm();
        m_catcher = nullptr;
    }
    host->hide();
    // Deferred, because this can run inside a signal from one of the panel's own buttons.
    host->deleteLater();
    if (cancelled && m_colorAtOpen != m_color)
        report(m_colorAtOpen);
}

void ColorPickerDropdown::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // A second press on the trigger closes the panel and keeps the colour, like confirming.
    if (m_panel)
        closePicker(false);
    else
        openPicker();
}

void ColorPickerDropdown::enterEvent(QEnterEvent* e)
{
    m_hover = true;
    update();
    QWidget::enterEvent(e);
}

void ColorPickerDropdown::leaveEvent(QEvent* e)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(e);
}

void ColorPickerDropdown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_hover ? QColor(0xFF5A5A5A) : QColor(0xFF3E3E3E), 1));
    p.setBrush(QColor(0xFF2A2A2A));
    p.drawRoundedRect(outer, 5, 5);
    const QRectF swatch(QPointF(4, 4), QSizeF(18, 18));
    if (m_color.alpha() == 0) {
        p.setPen(QPen(QColor(0xFF141414), 1));
        p.setBrush(QColor(0xFF222222));
        p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        paintNoEntryIcon(p, swatch.adjusted(3, 3, -3, -3), QColor(0xFF9A9A9A));
        return;
    }
    // The checker shows through partial alpha; an opaque colour would cover it anyway.
    if (m_color.alpha() < 255)
        paintChecker(p, swatch.adjusted(1, 1, -1, -1));
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(m_color);
    p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

} // namespace morvi
