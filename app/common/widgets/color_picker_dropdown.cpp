/*
 * Lets the user pick a colour from a fixed palette plus an opacity slider, in a panel that opens
 * over the window from a trigger widget. The panel works on a draft: swatch clicks and slider
 * moves go through one function that updates the draft and reports it. The trigger's own change
 * callback runs on confirm alone. Most of the panel is painted by hand, so painting, hit testing
 * and tooltips share the same rectangle functions, which include the scroll offset. The dropdown
 * owns the open state and takes the panel down on confirm, cancel or an outside press.
 */
#include "common/widgets/color_picker_dropdown.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/popup_overlay.h"

namespace morvi {

using house::argb;

namespace {

// The swatches repeat every kSwatch + kSwatchGap = 20 pixels in both directions.
constexpr int kSwatch = 16;
constexpr int kSwatchGap = 4;
constexpr int kPad = 8;
constexpr int kHeaderH = 34;
constexpr int kFooterH = 30;

} // namespace

// Keeps a picked colour from staying invisible. A swatch takes over the draft's alpha, so with a
// fully transparent draft a picked red would arrive with alpha 0; here it becomes opaque. When the
// current colour has any alpha, the pick passes unchanged.
QColor resolveColorPickerDropdownValue(const QColor& current, const QColor& picked)
{
    if (current.alpha() > 0)
        return picked;
    if (picked.alpha() == 0) {
        QColor opaque = picked;
        opaque.setAlpha(255);
        return opaque;
    }
    return picked;
}

// Ten bands of a label key, a hue in degrees and a saturation. With the 12 lightness steps in
// colors() they give the 120 swatches that the panel code counts on by number, so a new band or
// step needs changes there too.
const QList<PaletteBand>& ColorPickerPalette::bands()
{
    static const QList<PaletteBand> list = {
        {QStringLiteral("gray_scale_band"), 0, 0},       {QStringLiteral("crimson_band"), 6, 0.86},
        {QStringLiteral("orange_band"), 24, 0.88},       {QStringLiteral("amber_band"), 42, 0.90},
        {QStringLiteral("yellow_green_band"), 78, 0.76}, {QStringLiteral("green_band"), 132, 0.68},
        {QStringLiteral("teal_band"), 168, 0.62},        {QStringLiteral("cyan_blue_band"), 196, 0.72},
        {QStringLiteral("blue_band"), 220, 0.78},        {QStringLiteral("violet_pink_band"), 304, 0.70},
    };
    return list;
}

// Converts a hue in degrees (not negative) and saturation and lightness from 0 to 1. c is the
// strongest channel's share, x the second one's, and m lifts all three to the wanted lightness.
// For 6, 0.86, 0.56: c = 0.7568, x = 0.0757, m = 0.1816, which gives 239, 66, 46.
QColor ColorPickerPalette::hslToRgb(qreal h, qreal s, qreal l)
{
    const qreal c = (1 - std::fabs(2 * l - 1)) * s;
    const qreal hp = std::fmod(h, 360.0) / 60.0;
    const qreal x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    qreal r = 0, g = 0, b = 0;
    if (hp < 1) {
        r = c;
        g = x;
    } else if (hp < 2) {
        r = x;
        g = c;
    } else if (hp < 3) {
        g = c;
        b = x;
    } else if (hp < 4) {
        g = x;
        b = c;
    } else if (hp < 5) {
        r = x;
        b = c;
    } else {
        r = c;
        b = x;
    }
    const qreal m = l - c / 2;
    // Rounds to the nearest step of 255; the clamp catches results just outside the range from
    // floating-point error.
    auto ch = [m](qreal v) { return std::clamp(static_cast<int>(std::lround((v + m) * 255)), 0, 255); };
    return QColor(ch(r), ch(g), ch(b));
}

const QList<QColor>& ColorPickerPalette::colors()
{
    // Built on first use and kept. The order is band by band, dark to light, so index / 12 is the
    // band and index % 12 the lightness step.
    static const QList<QColor> list = [] {
        static const qreal steps[] = {0.16, 0.22, 0.28, 0.34, 0.40, 0.48, 0.56, 0.64, 0.72, 0.80, 0.88, 0.94};
        QList<QColor> out;
        for (const PaletteBand& band : bands()) {
            for (qreal l : steps)
                out << hslToRgb(band.hue, band.saturation, l);
        }
        return out;
    }();
    return list;
}

// Band label plus a two-digit step counted from 1: index 14 is band 1, step 2, and so ends in
// "03". The index is not checked and must lie between 0 and 119.
QString ColorPickerPalette::swatchName(int index)
{
    const PaletteBand& band = bands()[index / 12];
    return lookUpText(band.labelKey) + u' ' + QStringLiteral("%1").arg(index % 12 + 1, 2, 10, QLatin1Char('0'));
}

// Alpha comes first, then red, green and blue. Padding to 8 digits keeps a leading zero alpha:
// opaque red is #FFFF0000, fully transparent red #00FF0000.
QString ColorPickerPalette::colorCode(const QColor& c)
{
    return QStringLiteral("#%1").arg(static_cast<quint32>(c.rgba()), 8, 16, QLatin1Char('0')).toUpper();
}

ColorPickerPanel::ColorPickerPanel(const QColor& color, qreal maxWidth, qreal maxHeight, const QString& title,
                                   const QString& confirmText, const QString& cancelText,
                                   std::function<void()> onCancel, std::function<void(const QColor&)> onConfirm,
                                   std::function<void(const QColor&)> onDraftChanged, QWidget* parent)
    : QWidget(parent)
    , m_draft(color)
    , m_title(title)
    , m_onCancel(std::move(onCancel))
    , m_onConfirm(std::move(onConfirm))
    , m_onDraftChanged(std::move(onDraftChanged))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const int s = ColorPickerDropdown::kShadow;
    const int w = qRound(maxWidth);
    // Division rounded up, so a partly filled last row counts. A width of 300 gives 14 columns and
    // 9 rows.
    const int rows = (120 + swatchColumnsFor(w) - 1) / swatchColumnsFor(w);
    // The full height of the scrolled content: padding, label, gap, swatch rows, gap, slider band,
    // padding. It must match the offsets in swatchRect and sliderRect, or the scroll range comes
    // out wrong. With 9 rows it is 250.
    const int pickerH = 8 + 14 + 8 + rows * (kSwatch + kSwatchGap) + 8 + 24 + 8;
    m_pickerHeight = pickerH;
    // The panel is as tall as its content needs, up to maxHeight; beyond that the picker area
    // scrolls.
    const int h = std::min(qRound(maxHeight), kPad + kHeaderH + 8 + pickerH + kFooterH + kPad);
    // The widget is larger than the visible panel by the shadow margin on each side, and all
    // positions inside it start from that margin.
    setFixedSize(w + 2 * s, h + 2 * s);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(s + kPad, s + kPad, s + kPad, s + kPad);
    // The footer buttons are the real child widgets here; the stretch pushes them to the bottom
    // and leaves the rest free for painting.
    l->addStretch(1);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addStretch(1);
    footer->addWidget(ButtonWidget::secondary(cancelText, [this] { cancel(); },
                                              {.borderRadius = 6, .border = true, .borderColor = argb(house::kSurface),
                                               .width = 82, .height = 30}));
    footer->addWidget(ButtonWidget::primary(confirmText, {.onTap = [this] { confirm(); }, .borderRadius = 6,
                                                          .width = 82, .height = 30}));
    l->addLayout(footer);
    const QList<QColor>& palette = ColorPickerPalette::colors();
    for (int i = 0; i < palette.size(); ++i) {
        // rgb() leaves out the alpha, so a half-transparent colour still marks its swatch.
        if (palette[i].rgb() == color.rgb())
            m_selectedSwatch = i;
    }
}

// n swatches need 20 * n - 4 pixels, hence the added gap before dividing: 276 usable pixels give
// 280 / 20 = 14. The lower limit of 1 protects the divisions by the column count.
int ColorPickerPanel::swatchColumnsFor(int width)
{
    const int inner = width - 2 * kPad - 8;
    return std::max(1, (inner + kSwatchGap) / (kSwatch + kSwatchGap));
}

int ColorPickerPanel::swatchColumns() const
{
    return swatchColumnsFor(width() - 2 * ColorPickerDropdown::kShadow);
}

QRectF ColorPickerPanel::headerRect() const
{
    const int s = ColorPickerDropdown::kShadow;
    return QRectF(s + kPad, s + kPad, width() - 2 * s - 2 * kPad, kHeaderH);
}

// Position in widget coordinates with the scroll already taken off, so a swatch may lie outside
// the visible area; callers that react to the mouse check pickerArea first.
QRect ColorPickerPanel::swatchRect(int index) const
{
    const int cols = swatchColumns();
    const QRectF header = headerRect();
    const int left = qRound(header.left()) + 4;
    const int top = qRound(header.bottom()) + 8 + 8 + 14 + 8 - m_scroll;
    return QRect(left + (index % cols) * (kSwatch + kSwatchGap), top + (index / cols) * (kSwatch + kSwatchGap), kSwatch,
                 kSwatch);
}

// Hangs below the last swatch and therefore scrolls along. The extra 12 at both ends leaves room
// for the thumb's radius, and the added 1 makes up for QRect::bottom() being the last pixel
// inside.
QRectF ColorPickerPanel::sliderRect() const
{
    const QRect last = swatchRect(119);
    const QRectF header = headerRect();
    return QRectF(header.left() + 4 + 12, last.bottom() + 1 + 8 + 6, header.width() - 8 - 24, 12);
}

// The visible window onto the scrolled content, between header and footer. It never has a negative
// height.
QRectF ColorPickerPanel::pickerArea() const
{
    const int s = ColorPickerDropdown::kShadow;
    const QRectF header = headerRect();
    const qreal top = header.bottom() + 8;
    const qreal bottom = height() - s - kPad - kFooterH;
    return QRectF(header.left(), top, header.width(), std::max<qreal>(0, bottom - top));
}

// Zero when everything fits. With content of 250 and a panel height of 300, the area is 212 high
// and the limit 38.
int ColorPickerPanel::maxScroll() const
{
    return std::max(0, m_pickerHeight - static_cast<int>(std::floor(pickerArea().height())));
}

void ColorPickerPanel::wheelEvent(QWheelEvent* event)
{
    // One wheel notch, a delta of 120, moves the content by 24 pixels; turning the wheel up goes
    // back towards the top.
    const int next = std::clamp(m_scroll - event->angleDelta().y() / 120 * 24, 0, maxScroll());
    if (next != m_scroll) {
        m_scroll = next;
        update();
    }
    // Accepted even at the end of the range, so the wheel does not go on to scroll what lies
    // behind the panel.
    event->accept();
}

// The common path for swatches and slider. The draft is resolved against its old value before it
// is replaced, and the listener receives the resolved colour, the same one that is painted.
void ColorPickerPanel::pickerReported(const QColor& color)
{
    m_draft = resolveColorPickerDropdownValue(m_draft, color);
    update();
    if (m_onDraftChanged)
        m_onDraftChanged(m_draft);
}

void ColorPickerPanel::pickSwatch(int index)
{
    if (index < 0 || index >= 120)
        return;
    m_selectedSwatch = index;
    QColor c = ColorPickerPalette::colors()[index];
    c.setAlpha(m_draft.alpha());  // the swatch with the slider's opacity
    pickerReported(c);
}

void ColorPickerPanel::setOpacity(qreal alpha)
{
    QColor c = m_draft;
    // A drag may run past either end of the track, so the value is limited here and not by the
    // callers.
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    pickerReported(c);
}

// Hands over the draft and leaves the panel open; closing is up to the callback, and the same goes
// for cancel.
void ColorPickerPanel::confirm()
{
    if (m_onConfirm)
        m_onConfirm(m_draft);
}

void ColorPickerPanel::cancel()
{
    if (m_onCancel)
        m_onCancel();
}

void ColorPickerPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = ColorPickerDropdown::kShadow;
    const QRectF panel = QRectF(rect()).adjusted(s, s, -s, -s);
    house::paintBoxShadows(p, panel, 6, {{QColor::fromRgbF(0, 0, 0, 0.18f), QPointF(0, 4), 12, 0}});
    QLinearGradient g(panel.topLeft(), panel.bottomLeft());
    g.setColorAt(0, argb(house::kMenuTop));
    g.setColorAt(1, argb(house::kMenuBottom));
    p.setPen(QPen(argb(house::kSurface), 1));
    p.setBrush(g);
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    // Header: draft square, title and code.
    const QRectF header = headerRect();
    const QRectF square(header.left(), header.center().y() - 9, 18, 18);
    p.setPen(QPen(argb(house::kOutline), 1));
    p.setBrush(m_draft);
    p.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(Qt::white);
    p.setFont(house::font(12, 600));
    p.drawText(QRectF(square.right() + 8, header.top() + 2, header.width() - 26, 16), Qt::AlignLeft | Qt::AlignVCenter,
               lookUpText(m_title));
    p.setPen(argb(house::kMuted));
    p.setFont(house::font(11));
    p.drawText(QRectF(square.right() + 8, header.top() + 18, header.width() - 26, 14), Qt::AlignLeft | Qt::AlignVCenter,
               ColorPickerPalette::colorCode(m_draft));

    // Palette label and swatches, scrolled inside the picker area.
    p.save();
    // Cuts off label and swatches that are scrolled under the header or footer.
    p.setClipRect(pickerArea());
    p.setPen(argb(house::kText));
    p.drawText(QRectF(header.left() + 4, header.bottom() + 8 + 8 - m_scroll, header.width(), 14),
               Qt::AlignLeft | Qt::AlignVCenter,
               lookUpText(QStringLiteral("custom_palette")));
    const QList<QColor>& palette = ColorPickerPalette::colors();
    for (int i = 0; i < palette.size(); ++i) {
        const QRectF r = swatchRect(i);
        p.setPen(Qt::NoPen);
        p.setBrush(palette[i]);
        p.drawRoundedRect(r, 2, 2);
        if (i == m_selectedSwatch) {
            QPainterPath mark;
            mark.moveTo(r.left() + 4, r.center().y());
            mark.lineTo(r.left() + 7, r.bottom() - 4);
            mark.lineTo(r.right() - 3.5, r.top() + 4.5);
            // A dark tick on light swatches and a white one on the others keeps the mark visible.
            p.setPen(QPen(palette[i].lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white), 1.6, Qt::SolidLine,
                          Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(mark);
        }
    }
    // Opacity slider: checkerboard track, colour ramp and the thumb.
    const QRectF track = sliderRect();
    p.save();
    p.setClipPath(house::roundedPath(track, 6));
    for (int x = 0; x * 6 < track.width(); ++x) {
        for (int y = 0; y * 6 < track.height(); ++y)
            p.fillRect(QRectF(track.left() + x * 6, track.top() + y * 6, 6, 6),
                       (x + y) % 2 ? QColor(0x99, 0x99, 0x99) : QColor(0xDD, 0xDD, 0xDD));
    }
    // The same colour from fully transparent to opaque, so the checkerboard shows through on the
    // left and fades to the right.
    QColor from = m_draft;
    from.setAlpha(0);
    QColor to = m_draft;
    to.setAlpha(255);
    QLinearGradient ramp(track.topLeft(), track.topRight());
    ramp.setColorAt(0, from);
    ramp.setColorAt(1, to);
    p.fillRect(track, ramp);
    // Drops the rounded clip of the track before the thumb is drawn; at 24 pixels the thumb is
    // twice as high as the track and would be cut.
    p.restore();
    const QPointF thumb(track.left() + track.width() * m_draft.alphaF(), track.center().y());
    p.setPen(QPen(Qt::white, 2));
    // The thumb shows the colour without its transparency, or grey when the draft is fully
    // transparent.
    p.setBrush(m_draft.alpha() > 0 ? to : QColor(0x80, 0x80, 0x80));
    p.drawEllipse(thumb, 12, 12);
    p.restore();
}

bool ColorPickerPanel::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    // Swatches hidden by scrolling still have rectangles under the header and footer, so the
    // visible area is tested first.
    if (pickerArea().contains(help->pos())) {
        for (int i = 0; i < 120; ++i) {
            if (swatchRect(i).contains(help->pos())) {
                // Passing the swatch's rectangle makes Qt hide the tip once the pointer leaves
                // that swatch.
                QToolTip::showText(help->globalPos(), ColorPickerPalette::swatchName(i), this, swatchRect(i));
                return true;
            }
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

void ColorPickerPanel::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (!pickerArea().contains(pos))
        return;
    for (int i = 0; i < 120; ++i) {
        if (swatchRect(i).contains(pos.toPoint())) {
            pickSwatch(i);
            return;
        }
    }
    // The target is larger than the track, so the thumb can be grabbed where it sticks out. The
    // value is still measured on the track itself: 50 pixels into a 200 wide track is 0.25.
    const QRectF track = sliderRect().adjusted(-12, -8, 12, 8);
    if (track.contains(pos)) {
        m_draggingSlider = true;
        setOpacity((pos.x() - sliderRect().left()) / sliderRect().width());
    }
}

void ColorPickerPanel::mouseMoveEvent(QMouseEvent* event)
{
    // Once a drag has begun, the pointer may leave the track. A move without the left button ends
    // the drag.
    if (m_draggingSlider && (event->buttons() & Qt::LeftButton))
        setOpacity((event->position().x() - sliderRect().left()) / sliderRect().width());
    else
        m_draggingSlider = false;
}

ColorPickerDropdown::ColorPickerDropdown(const QColor& value, std::function<void(const QColor&)> onChanged,
                                         const QString& title, ColorPickerDropdownOptions options, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_title(title)
    , m_options(std::move(options))
{
    setCursor(Qt::PointingHandCursor);
    if (m_options.trigger) {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        QWidget* t = m_options.trigger();
        // The custom trigger lets mouse events through, so the release arrives at this widget and
        // opens the panel. The function must return a widget, as the result is used without a
        // test.
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(t);
    } else {
        setFixedSize(qRound(m_options.triggerSize), qRound(m_options.triggerSize));
    }
}

ColorPickerDropdown::~ColorPickerDropdown()
{
    if (m_catcher)
        m_catcher->disarm();
    // The panel is a child of the window, not of this widget, so it would outlive the dropdown
    // with callbacks that point to it.
    delete m_panel;
}

// Centres the panel under the trigger and keeps it 8 pixels inside the window. In an 800 by 600
// window with limits 320 and 420, a trigger centred at x = 50 with its bottom at 100 asks for x =
// -110 and gets 8; y stays 100 without an offset. The inner std::max calls keep each upper bound
// at or above the lower one, which std::clamp requires. In a very small window the minimum size
// wins and the panel reaches past the edge.
ColorPickerPanelGeometry ColorPickerDropdown::placePanel(const QRectF& trigger, const QSizeF& window,
                                                         qreal panelMaxWidth, qreal panelMaxHeight,
                                                         const QPointF& offset)
{
    ColorPickerPanelGeometry g;
    const qreal W = window.width();
    const qreal H = window.height();
    g.width = std::clamp(W - 24, 240.0, std::max(240.0, panelMaxWidth));
    g.maxHeight = std::clamp(0.72 * H, 300.0, std::max(300.0, panelMaxHeight));
    const QPointF anchor(trigger.center().x(), trigger.bottom());
    const QPointF pos = anchor - QPointF(g.width / 2, 0) + offset;
    g.x = std::clamp(pos.x(), 8.0, std::max(8.0, W - g.width - 8));
    g.y = std::clamp(pos.y(), 8.0, std::max(8.0, H - g.maxHeight - 8));
    return g;
}

// Changes the trigger without calling the change callback. A panel already open keeps its own
// draft.
void ColorPickerDropdown::setValue(const QColor& value)
{
    m_value = value;
    update();
}

void ColorPickerDropdown::paintEvent(QPaintEvent*)
{
    if (m_options.trigger)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(argb(house::kOutline), 1));
    p.setBrush(m_value);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_options.triggerRadius, m_options.triggerRadius);
}

void ColorPickerDropdown::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        toggle();
}

void ColorPickerDropdown::toggle()
{
    // A press on the trigger while the panel is open has already closed it through the catcher.
    // Without this flag, the release of that same press would open it again.
    if (m_ignoreNextToggle) {
        m_ignoreNextToggle = false;
        return;
    }
    if (m_isOpen)
        close();
    else
        showOverlayPanel();
}

void ColorPickerDropdown::showOverlayPanel()
{
    QWidget* root = window();
    // A trigger that has no size yet gives no place to anchor the panel.
    if (!root || width() <= 0 || height() <= 0)
        return;
    m_triggerRect = PopupPanel::rectInRoot(this);
    const ColorPickerPanelGeometry g = placePanel(QRectF(m_triggerRect), root->size(), m_options.panelMaxWidth,
                                                  m_options.panelMaxHeight, m_options.panelOffset);
    auto* panel = new ColorPickerPanel(
        m_value, g.width, g.maxHeight, m_title, m_options.confirmText, m_options.cancelText, [this] { close(); },
        [this](const QColor& c) {
            // The stored value is not touched here; the trigger shows the new colour once setValue
            // is called with it.
            if (m_onChanged)
                m_onChanged(c);
            close();
        },
        [this](const QColor& c) {
            if (m_options.onDraftChanged)
                m_options.onDraftChanged(c);
        },
        root);
    // Moved back by the shadow margin, so the visible panel and not its shadow lands on the
    // computed point.
    panel->move(qRound(g.x) - kShadow, qRound(g.y) - kShadow);
    m_panel = panel;
    m_catcher = new OutsidePressCatcher(this, [this](QPoint global, bool inside) {
        if (inside)
            return;
        // Remembers that the press was on the trigger, for toggle to skip the release that
        // follows.
        if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global))
            m_ignoreNextToggle = true;
        close();
    });
    m_catcher->addPopup(panel);
    panel->show();
    panel->raise();
    m_isOpen = true;
}

// Also runs from inside the panel's own button callbacks, so the panel is hidden at once but
// deleted later, after those calls have returned. With nothing open, the tests skip the work and
// the state is just reset.
void ColorPickerDropdown::close()
{
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    if (m_catcher)
        m_catcher->disarm();
    m_catcher = nullptr;
    m_isOpen = false;
}

} // namespace morvi
