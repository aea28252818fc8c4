/*
 * Lets the user edit a chart's background image, its opacity, mode and position, on a working copy
 * of the input. Each control calls a setter that changes one member and then refresh, which writes
 * the members back to the preview and controls. Picking a file runs as a coroutine that may finish
 * after the dialog is gone. Nothing is handed over until confirm, which closes the surrounding
 * overlay route with the result; cancel closes it with an empty value.
 */
#include "pages/window/settings/chart_background_image_dialog.h"

#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/select_widget.h"
#include "common/widgets/text_widget.h"
#include "pages/window/settings/settings_widgets.h"

namespace morvi {

using house::argb;

namespace {

// The preview's box: a dark well with the image drawn inside.
class PreviewWell final : public QWidget
{
public:
    explicit PreviewWell(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(100, 100);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xFF3E3E3E), 1));
        p.setBrush(QColor(0xFF1E1E1E));
        // The half-pixel inset puts the 1-pixel pen on pixel centres: the outline runs from 0.5 to
        // 99.5 in the 100-pixel box, so it stays crisp and is not cut at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Adding the control to the row's layout makes the row its parent, whatever parent it was created
// with. The label takes the spare width and pushes the control to the right.
QWidget* labelledRow(const QString& labelKey, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(new TextWidget(labelKey, TextStyle{argb(house::kText), 12, 400, {}}, row), 1);
    h->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

} // namespace

// Rounds to the nearest whole percent, halves upwards, so 0.125 reads "13%". The slider position
// uses the same rounding, which keeps text and handle in agreement.
QString ChartBackgroundImageDialog::percentText(double opacity)
{
    return QString::number(static_cast<int>(std::lround(opacity * 100))) + u'%';
}

// Members are initialised in the order the class declares them, so m_input must stay declared
// ahead of those that read it. A NaN or infinite opacity becomes 0, since clamp would let NaN
// through; a finite 1.7 becomes 1.0.
ChartBackgroundImageDialog::ChartBackgroundImageDialog(Input input, QWidget* parent)
    : QWidget(parent)
    , m_input(std::move(input))
    , m_imagePath(m_input.imagePath.trimmed())
    , m_opacity(std::isfinite(m_input.opacity) ? std::clamp(m_input.opacity, 0.0, 1.0) : 0.0)
    , m_mode(m_input.mode)
    , m_position(m_input.position)
{
    setObjectName(QStringLiteral("chart_background_image_dialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // Preview beside the buttons and the opacity row.
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* well = new PreviewWell(this);
    m_preview = new ImageThumbnail(QSize(100, 100), false, well);
    m_preview->move(0, 0);
    top->addWidget(well, 0, Qt::AlignTop);

    auto* side = new QVBoxLayout;
    side->setSpacing(12);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    ButtonWidgetOptions small;
    small.height = 30;
    small.textSize = 12;
    m_choose = ButtonWidget::secondary(QStringLiteral("chart_background_image_choose"), [this] { handlePickImage(); },
                                       small, this);
    m_choose->setObjectName(QStringLiteral("chart_background_image_choose"));
    m_clear = ButtonWidget::secondary(QStringLiteral("clear_label"), [this] { clearImage(); }, small, this);
    m_clear->setObjectName(QStringLiteral("chart_background_image_clear"));
    buttons->addWidget(m_choose, 1);
    buttons->addWidget(m_clear, 1);
    side->addLayout(buttons);

    auto* opacityRow = new QHBoxLayout;
    opacityRow->setSpacing(8);
    opacityRow->addWidget(new TextWidget(QStringLiteral("chart_background_image_opacity"),
                                         TextStyle{argb(house::kText), 12, 400, {}}, this),
                          1);
    m_percent = new TextWidget(percentText(m_opacity), TextStyle{Qt::white, 12, 500, {}}, this);
    m_percent->setObjectName(QStringLiteral("chart_background_image_opacity_percent"));
    opacityRow->addWidget(m_percent, 0, Qt::AlignRight);
    side->addLayout(opacityRow);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("chart_background_image_opacity_slider"));
    // Set before the value, because a slider's default range ends at 99 and would cut off 100.
    m_slider->setRange(0, 100);
    // The slider holds whole percents only. An input opacity of 0.333 shows as 33 but stays 0.333
    // in m_opacity until the slider is moved.
    m_slider->setValue(static_cast<int>(std::lround(m_opacity * 100)));
    m_slider->setFixedHeight(18);
    // The negative margin centres the handle: 12 pixels on a 4-pixel groove leaves 4 to stick out
    // on each side.
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal{height:4px;background:#4A4A4A;border-radius:2px;}"
        "QSlider::sub-page:horizontal{background:#FF5714;border-radius:2px;}"
        "QSlider::handle:horizontal{width:12px;height:12px;margin:-4px 0;border-radius:6px;background:#FFFFFF;}"));
    // Connected after the initial setValue. A signal at that point would reach refresh through
    // setOpacity, before the mode and position selects exist.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) { setOpacity(v / 100.0); });
    side->addWidget(m_slider);
    side->addStretch(1);
    top->addLayout(side, 1);
    column->addLayout(top);

    // Mode and position.
    auto makeSelect = [this](QVariant value, QList<AppDropdownItem> items, std::function<void(const QVariant&)> onChanged,
                             std::function<QString(const QVariant&)> displayText) {
        SelectWidgetOptions o;
        o.menuWidth = 170;
        o.width = 170;
        o.displayTextOf = std::move(displayText);
        return new SelectWidget(std::move(value), std::move(items), std::move(onChanged), o, this);
    };
    QList<AppDropdownItem> modeItems;
    // Choices and their order come from the input, and enumName stands in when the caller gave no
    // label function. The enum travels as an int inside the QVariant, and the callbacks below cast
    // it back.
    for (auto m : m_input.modes)
        modeItems.append({QVariant::fromValue(static_cast<int>(m)), m_input.modeLabel ? m_input.modeLabel(m) : enumName(m), {}});
    m_modeSelect = makeSelect(
        static_cast<int>(m_mode), modeItems,
        [this](const QVariant& v) { setMode(static_cast<ChartBackgroundImageMode>(v.toInt())); },
        [this](const QVariant& v) {
            const auto m = static_cast<ChartBackgroundImageMode>(v.toInt());
            return m_input.modeLabel ? m_input.modeLabel(m) : enumName(m);
        });
    m_modeSelect->setObjectName(QStringLiteral("chart_background_image_mode"));
    column->addWidget(labelledRow(QStringLiteral("chart_background_image_mode"), m_modeSelect, this));

    QList<AppDropdownItem> positionItems;
    for (auto p : m_input.positions)
        positionItems.append(
            {QVariant::fromValue(static_cast<int>(p)), m_input.positionLabel ? m_input.positionLabel(p) : enumName(p), {}});
    m_positionSelect = makeSelect(
        static_cast<int>(m_position), positionItems,
        [this](const QVariant& v) { setPosition(static_cast<ChartBackgroundImagePosition>(v.toInt())); },
        [this](const QVariant& v) {
            const auto p = static_cast<ChartBackgroundImagePosition>(v.toInt());
            return m_input.positionLabel ? m_input.positionLabel(p) : enumName(p);
        });
    m_positionSelect->setObjectName(QStringLiteral("chart_background_image_position"));
    column->addWidget(labelledRow(QStringLiteral("chart_background_image_position"), m_positionSelect, this));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    ButtonWidgetOptions action;
    action.height = 32;
    action.width = 88;
    m_cancel = ButtonWidget::secondary(QStringLiteral("cancel"), [this] { cancel(); }, action, this);
    // Copies the cancel button's options so that both are 88 by 32, then adds the tap handler.
    ButtonWidgetOptions primary = action;
    primary.onTap = [this] { confirm(); };
    m_confirm = ButtonWidget::primary(QStringLiteral("confirm"), primary, this);
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    column->addSpacing(4);
    column->addLayout(actions);

    // Must come last, as refresh uses widgets created throughout the constructor.
    refresh();
}

// The single place where state reaches the widgets, except for the slider, which setOpacity moves
// itself. A new setter should change its member and then call this.
void ChartBackgroundImageDialog::refresh()
{
    m_preview->setPath(m_imagePath);
    m_preview->setImageOpacity(m_opacity);
    m_percent->setText(percentText(m_opacity));
    m_choose->setLoading(m_isPickingImage);
    m_modeSelect->setValue(static_cast<int>(m_mode));
    m_positionSelect->setValue(static_cast<int>(m_position));
}

void ChartBackgroundImageDialog::handlePickImage()
{
    // A second tap while a pick is running is ignored, as is any tap when the caller supplied no
    // pick function.
    if (m_isPickingImage || !m_input.pick)
        return;
    m_isPickingImage = true;
    refresh();
    QPointer<ChartBackgroundImageDialog> self(this);
    // The pointer and the pick function are parameters and not captures: parameters are copied
    // into the coroutine frame, while the temporary lambda is gone at the end of this statement.
    runGuarded([](QPointer<ChartBackgroundImageDialog> self, PickFunction pick) -> QCoro::Task<void> {
        std::optional<QString> picked;
        try {
            picked = co_await pick();
        } catch (...) {
            // Ends the loading state before the error is passed on; otherwise the flag would stay
            // set and block later picks.
            if (self) {
                self->m_isPickingImage = false;
                self->refresh();
            }
            throw;
        }
        // The dialog may have been closed while the picker was open.
        if (!self)
            co_return;
        self->m_isPickingImage = false;
        // No result or a blank path leaves the current image as it was. Removing the image is left
        // to clearImage.
        if (picked && !picked->trimmed().isEmpty())
            self->m_imagePath = picked->trimmed();
        self->refresh();
    }(self, m_input.pick));
}

// Changes the working copy only, so cancelling afterwards still hands back no change.
void ChartBackgroundImageDialog::clearImage()
{
    m_imagePath.clear();
    refresh();
}

void ChartBackgroundImageDialog::setOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    const int steps = static_cast<int>(std::lround(m_opacity * 100));
    // A move that came from the slider already matches and skips this. For a call from elsewhere
    // the signal is blocked, or the slider would call back with its rounded value and turn 0.333
    // into 0.33.
    if (m_slider->value() != steps) {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(steps);
    }
    refresh();
}

// Called by the mode select; refresh also brings the select into line when the mode is set from
// elsewhere.
void ChartBackgroundImageDialog::setMode(ChartBackgroundImageMode mode)
{
    m_mode = mode;
    refresh();
}

void ChartBackgroundImageDialog::setPosition(ChartBackgroundImagePosition position)
{
    m_position = position;
    refresh();
}

// Walks up the parents to the nearest dialog route and pops it. Outside a route nothing happens.
// It returns straight after the pop, as closing may take this dialog with it.
void ChartBackgroundImageDialog::closeWith(const QVariant& result)
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<OverlayDialogRoute*>(w)) {
            route->pop(result);
            return;
        }
    }
}

void ChartBackgroundImageDialog::confirm()
{
    // The result travels as a typed value in a QVariant, so the receiver can tell it from the
    // invalid QVariant that cancel sends.
    closeWith(QVariant::fromValue(result()));
}

void ChartBackgroundImageDialog::cancel()
{
    closeWith({});
}

} // namespace morvi
