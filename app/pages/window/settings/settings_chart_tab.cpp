/*
 * Builds the chart page of the settings and ties each control to one member of the temporary chart
 * settings. Changes flow from a control through a small setter to updateTempChart; refreshChartTab
 * carries values the other way, from tempChart() into controls it looks up by string key. The row
 * builders file their controls under those keys, so both sides must spell them alike. The
 * background image takes a longer path: a dialog edits its four values together, a coroutine
 * checks and imports the chosen file, and the settings change only when the dialog returns a
 * result.
 */
#include <memory>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <QCoro/QCoroFuture>

#include "common/components/chart_tool_bar_options.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/house_style.h"
#include "common/widgets/select_widget.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "common/components/chart_tool_bar_options.h"
#include "pages/window/settings/chart_background_image_dialog.h"
#include "pages/window/settings/settings_content.h"
#include "pages/window/settings/settings_dialog.h"
#include "pages/window/settings/settings_widgets.h"

namespace morvi {

namespace {

constexpr QRgb kSectionTitle = 0xFFFFFFFF;
constexpr QRgb kPanelFill = 0xFF2F2F2F;
constexpr QRgb kPanelBorder = 0xFF3A3A3A;
constexpr QRgb kLabel = 0xFFD9D9D9;
constexpr QRgb kDescription = 0xFF808080;

class Panel final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kPanelBorder), 1));
        p.setBrush(QColor::fromRgba(kPanelFill));
        // The half-pixel inset centres the 1-pixel pen on whole pixels; on the bare rectangle,
        // antialiasing would blur the border and its outer half would be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// An empty descriptionKey leaves out the second line, as the dropdown rows do. The description is
// held to one line with an ellipsis, so a long text cannot make the row taller.
QWidget* labelBlock(const QString& key, const QString& descriptionKey, qreal labelSize, int labelWeight, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(new TextWidget(key, TextStyle{QColor::fromRgba(kLabel), labelSize, labelWeight, {}}, block));
    if (!descriptionKey.isEmpty()) {
        auto* d = new TextWidget(descriptionKey, TextStyle{QColor::fromRgba(kDescription), 11, 400, {}}, block);
        d->setMaxLines(1);
        d->setOverflow(TextOverflow::ellipsis);
        column->addWidget(d);
    }
    return block;
}

// The left part takes the spare width and the right one keeps its own size. Adding them to the
// layout moves both under the new row widget, so the parent they were created with is temporary.
QWidget* row(QWidget* left, QWidget* right, QWidget* parent)
{
    auto* r = new QWidget(parent);
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    h->addWidget(left, 1);
    h->addWidget(right, 0, Qt::AlignRight | Qt::AlignVCenter);
    return r;
}

template <class E>
QList<E> allOf(const QStringList& names)
{
    // Only the number of names counts, not their text: three names give the members numbered 0, 1
    // and 2. This holds as long as the enum runs from 0 without gaps and has one name for each
    // member.
    QList<E> out;
    for (int i = 0; i < names.size(); ++i)
        out.append(static_cast<E>(i));
    return out;
}

AppAlertDialogOptions chartBackgroundImageAlertOptions()
{
    AppAlertDialogOptions o;
    o.title = QStringLiteral("chart_background_image");
    o.confirmText = QStringLiteral("confirm");
    o.showCancelButton = false;
    return o;
}

QString importFailedText()
{
    return lookUpText(QStringLiteral("chart_background_image_import_failed"));
}

} // namespace

// ---- labels ----

QString SettingsContent::chartStyleLabel(ChartStyle style)
{
    // The same translated names as the chart tool bar's style menu.
    return resolveChartStyleLabel(style);
}

QString SettingsContent::pointerModeLabel(ChartPointerMode mode)
{
    // Any mode other than mouse gets the crosshair text.
    return lookUpText(mode == ChartPointerMode::mouse ? QStringLiteral("mouse_pointer") : QStringLiteral("crosshair_pointer"));
}

QString SettingsContent::priceAxisAlignmentLabel(PriceAxisAlignment alignment)
{
    // There is no default case, so compilers that check enum switches can point out a new member.
    // The return below handles a number that matches no member.
    switch (alignment) {
    case PriceAxisAlignment::left: return lookUpText(QStringLiteral("axis_left"));
    case PriceAxisAlignment::right: return lookUpText(QStringLiteral("axis_right"));
    case PriceAxisAlignment::none: return lookUpText(QStringLiteral("axis_hidden"));
    }
    return {};
}

QString SettingsContent::chartBackgroundImageModeLabel(ChartBackgroundImageMode mode)
{
    switch (mode) {
    case ChartBackgroundImageMode::stretch: return lookUpText(QStringLiteral("chart_background_image_mode_stretch"));
    case ChartBackgroundImageMode::tile: return lookUpText(QStringLiteral("chart_background_image_mode_tile"));
    case ChartBackgroundImageMode::original: return lookUpText(QStringLiteral("chart_background_image_mode_original"));
    }
    return {};
}

QString SettingsContent::chartBackgroundImagePositionLabel(ChartBackgroundImagePosition position)
{
    // Indexed by the enum's number, so the order must match it: rows from top to bottom, each from
    // left to right. The middle row and middle column give 1 * 3 + 1 = 4, the centre. For a number
    // outside the list, value() returns an empty key instead of reading past the end.
    static const QStringList keys{
        QStringLiteral("chart_background_image_position_top_left"),
        QStringLiteral("chart_background_image_position_top_center"),
        QStringLiteral("chart_background_image_position_top_right"),
        QStringLiteral("chart_background_image_position_center_left"),
        QStringLiteral("chart_background_image_position_center"),
        QStringLiteral("chart_background_image_position_center_right"),
        QStringLiteral("chart_background_image_position_bottom_left"),
        QStringLiteral("chart_background_image_position_bottom_center"),
        QStringLiteral("chart_background_image_position_bottom_right"),
    };
    return lookUpText(keys.value(static_cast<int>(position)));
}

// ---- rows ----

QWidget* SettingsContent::buildSectionTitle(const QString& key, QWidget* parent)
{
    auto* t = new TextWidget(key, TextStyle{QColor::fromRgba(kSectionTitle), 13, 600, {}}, parent);
    t->setObjectName(key);
    return t;
}

// Stacks the rows from top to bottom in list order. They arrive under another parent and move
// under the panel here, which then owns them.
QWidget* SettingsContent::buildPanel(const QList<QWidget*>& rows, int spacing, QWidget* parent)
{
    auto* panel = new Panel(parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(spacing);
    for (QWidget* r : rows) {
        r->setParent(panel);
        column->addWidget(r);
    }
    return panel;
}

// The select widget works with QVariant, so a member travels as its number: it goes in through
// static_cast<int> and comes back through toInt() and a cast to E. label is a plain function
// pointer, so the lambdas can copy it and use it long after this call.
template <class E>
QWidget* SettingsContent::buildEnumDropdownRow(const QString& key, const QList<E>& members, E value,
                                               QString (*label)(E), std::function<void(E)> onChanged, QWidget* parent)
{
    QList<AppDropdownItem> items;
    for (E m : members)
        items.append({static_cast<int>(m), label(m), {}});
    SelectWidgetOptions o;
    o.width = 150;
    o.menuWidth = 150;
    o.searchable = false;
    // An invalid variant means nothing is chosen. It shows the prompt text here and is dropped by
    // the change handler below, so no made-up member reaches the settings.
    o.displayTextOf = [label](const QVariant& v) {
        return v.isValid() ? label(static_cast<E>(v.toInt())) : lookUpText(QStringLiteral("please_select"));
    };
    auto* select = new SelectWidget(
        static_cast<int>(value), items, [onChanged](const QVariant& v) {
            if (v.isValid())
                onChanged(static_cast<E>(v.toInt()));
        },
        o, parent);
    select->setObjectName(key);
    // refreshChartTab finds the control again by this key.
    m_selects.insert(key, select);
    return row(labelBlock(key, {}, 12, 400, parent), select, parent);
}

QWidget* SettingsContent::buildSwitchRow(const QString& key, bool value, std::function<void(bool)> onChanged,
                                         QWidget* parent)
{
    auto* toggle = new AppToggleSwitch(value, std::move(onChanged), Qt::AlignRight, parent);
    toggle->setObjectName(key);
    m_toggles.insert(key, toggle);
    // The description key is derived: show_grid also uses show_grid_description. A new switch
    // therefore needs text under both keys.
    return row(labelBlock(key, key + QStringLiteral("_description"), 12, 400, parent), toggle, parent);
}

// Joins two widgets: the swatch is the visible trigger, while the picker holds the value and runs
// the choosing. Both are filed under the same key, and refreshChartTab has to update both.
QWidget* SettingsContent::buildColorRow(const QString& key, QColor value, std::function<void(QColor)> onChanged,
                                        QWidget* parent)
{
    auto* swatch = new ColorSwatchTrigger(value);
    // The confirm callback needs the picker, which does not exist until its constructor has
    // returned. The callback therefore shares this holder, which is filled right afterwards. A
    // QPointer inside it does not keep the picker alive and turns null once the picker is
    // destroyed.
    auto holder = std::make_shared<QPointer<ColorPickerDropdown>>();
    // Every draft and the confirmed colour become the working colour; a cancelled pick
    // reports the starting colour again as a draft.
    auto apply = [swatch, onChanged = std::move(onChanged)](const QColor& c) {
        swatch->setColor(c);
        if (onChanged)
            onChanged(c);
    };
    ColorPickerDropdownOptions o;
    o.onDraftChanged = apply;
    o.trigger = [swatch] { return swatch; };
    o.confirmText = QStringLiteral("confirm");
    o.cancelText = QStringLiteral("cancel");
    auto* picker = new ColorPickerDropdown(
        value,
        [apply, holder](const QColor& c) {
            // Confirming also updates the picker's own value; drafts go through apply alone and
            // leave that value as it was.
            if (*holder)
                (*holder)->setValue(c);
            apply(c);
        },
        QStringLiteral("choose_color"), o, parent);
    *holder = picker;
    picker->setObjectName(key);
    m_colors.insert(key, picker);
    m_colorSwatches.insert(key, swatch);
    return row(labelBlock(key, key + QStringLiteral("_description"), 12, 500, parent), picker, parent);
}

// Sits among the colour rows but is not filed under a key. The button and thumbnail are kept in
// members instead, and refreshChartTab updates the thumbnail through its pointer.
QWidget* SettingsContent::buildChartBackgroundImageRow(QWidget* parent)
{
    auto* thumb = new ImageThumbnail(QSize(40, 40), true);
    ButtonWidgetOptions o;
    o.width = 40;
    o.height = 40;
    o.padding = QMargins(0, 0, 0, 0);
    o.border = true;
    o.borderColor = QColor(0xFF3E3E3E);
    o.backgroundColor = QColor(0xFF222222);
    o.borderRadius = 6;
    o.tooltip = QStringLiteral("chart_background_image");
    o.onTap = [this] { showChartBackgroundImageDialog(); };
    auto* button = new ButtonWidget(ButtonWidgetType::child, o, thumb, parent);
    button->setObjectName(QStringLiteral("chart_background_image"));
    m_backgroundImageButton = button;
    m_backgroundImageThumb = thumb;
    thumb->setPath(tempChart().chartBackgroundImagePath);
    return row(labelBlock(QStringLiteral("chart_background_image"), QStringLiteral("chart_background_image_description"),
                          12, 500, parent),
               button, parent);
}

// ---- tab ----

QWidget* SettingsContent::buildChartTab()
{
    // Supplies the starting values of the controls. Later changes do not go through this reference
    // but through updateTempChart.
    AppChartSettings& c = tempChart();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settings_chart_tab"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;}"
        "QScrollBar:vertical{width:6px;background:transparent;margin:2px;}"
        "QScrollBar::handle:vertical{background:#4A4A4A;border-radius:3px;min-height:30px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    // The style sheet makes the scroll area itself transparent, so the viewport and the body each
    // fill their own background from this palette.
    QPalette pal = scroll->palette();
    pal.setColor(QPalette::Window, QColor(0xFF282828));
    scroll->setPalette(pal);
    scroll->viewport()->setPalette(pal);
    scroll->viewport()->setAutoFillBackground(true);
    m_chartScroll = scroll;

    auto* body = new QWidget;
    body->setPalette(pal);
    body->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 14, 20);
    column->setSpacing(10);

    // Turns a pointer to a member into a change handler: set(&S::showGrid) called with true runs
    // s.showGrid = true. The inner lambda refers to v and member by reference, so it relies on
    // updateTempChart running it before returning.
    auto set = [this](auto member) {
        return [this, member](auto v) { updateTempChart([&](AppChartSettings& s) { s.*member = v; }); };
    };
    using S = AppChartSettings;

    // Written out by hand, so this fixes both the menu order and what is offered; a new ChartStyle
    // member stays out of the menu until it is added here.
    static const QList<ChartStyle> styles{ChartStyle::bars, ChartStyle::candles, ChartStyle::hollowCandles,
                                          ChartStyle::line, ChartStyle::stepLine, ChartStyle::area};
    column->addWidget(buildSectionTitle(QStringLiteral("basic_display_section"), body));
    column->addWidget(buildPanel(
        {
            buildEnumDropdownRow<ChartStyle>(QStringLiteral("chart_type"), styles, c.chartStyle, &chartStyleLabel,
                                             set(&S::chartStyle), body),
            buildSwitchRow(QStringLiteral("show_grid"), c.showGrid, set(&S::showGrid), body),
            buildSwitchRow(QStringLiteral("show_current_price_line"), c.showCurrentPrice, set(&S::showCurrentPrice), body),
            buildSwitchRow(QStringLiteral("order_horizontal_line"), c.showTradeLines, set(&S::showTradeLines), body),
            buildSwitchRow(QStringLiteral("show_ohlc"), c.showOhlc, set(&S::showOhlc), body),
        },
        12, body));
    column->addSpacing(10);

    column->addWidget(buildSectionTitle(QStringLiteral("colors_section"), body));
    column->addWidget(buildPanel(
        {
            buildColorRow(QStringLiteral("primary_color"), c.baseColor, set(&S::baseColor), body),
            buildColorRow(QStringLiteral("background_color"), c.backgroundColor, set(&S::backgroundColor), body),
            buildChartBackgroundImageRow(body),
            buildColorRow(QStringLiteral("rise_color"), c.upColor, set(&S::upColor), body),
            buildColorRow(QStringLiteral("fall_color"), c.downColor, set(&S::downColor), body),
            buildColorRow(QStringLiteral("grid_color"), c.gridColor, set(&S::gridColor), body),
            buildColorRow(QStringLiteral("axis_text_color"), c.axisTextColor, set(&S::axisTextColor), body),
            buildColorRow(QStringLiteral("open_position_trade_line"), c.entryTradeLineColor,
                          set(&S::entryTradeLineColor), body),
            buildColorRow(QStringLiteral("take_profit_trade_line"), c.takeProfitTradeLineColor,
                          set(&S::takeProfitTradeLineColor), body),
            buildColorRow(QStringLiteral("stop_loss_trade_line"), c.stopLossTradeLineColor,
                          set(&S::stopLossTradeLineColor), body),
            buildColorRow(QStringLiteral("limit_order_trade_line"), c.limitOrderTradeLineColor,
                          set(&S::limitOrderTradeLineColor), body),
        },
        14, body));
    column->addSpacing(10);

    static const QList<ChartPointerMode> modes{ChartPointerMode::crosshair, ChartPointerMode::mouse};
    static const QList<PriceAxisAlignment> alignments{PriceAxisAlignment::left, PriceAxisAlignment::right,
                                                      PriceAxisAlignment::none};
    column->addWidget(buildSectionTitle(QStringLiteral("axis_interaction_section"), body));
    // Built ahead of the panel so that its pointer can be kept; its place on screen comes from the
    // list below, right after the price axis switch.
    QWidget* priceAxisRow = buildEnumDropdownRow<PriceAxisAlignment>(QStringLiteral("price_axis_position"), alignments,
                                                                     c.priceAxisAlignment, &priceAxisAlignmentLabel,
                                                                     set(&S::priceAxisAlignment), body);
    m_priceAxisRow = priceAxisRow;
    column->addWidget(buildPanel(
        {
            buildEnumDropdownRow<ChartPointerMode>(QStringLiteral("pointer_mode"), modes, c.pointerMode,
                                                   &pointerModeLabel, set(&S::pointerMode), body),
            buildSwitchRow(QStringLiteral("show_price_axis"), c.showPriceAxis, set(&S::showPriceAxis), body),
            priceAxisRow,
            buildSwitchRow(QStringLiteral("show_time_axis"), c.showTimeAxis, set(&S::showTimeAxis), body),
            buildSwitchRow(QStringLiteral("show_kline_countdown"), c.showKlineCountdown, set(&S::showKlineCountdown),
                           body),
        },
        12, body));
    // Takes up the spare height, so the panels stay at the top when the window is taller than the
    // content.
    column->addStretch(1);
    // The scroll area takes ownership of the body. Qt wants the body's layout in place before this
    // call, which is why it comes after the rows.
    scroll->setWidget(body);
    // Applies what the row builders leave out, such as greying the position select when the price
    // axis starts switched off. It takes effect only if m_selectedTab is already 1 at this point.
    refreshChartTab();
    return scroll;
}

void SettingsContent::refreshChartTab()
{
    // Does nothing while another tab is selected or before the page is built. No value is lost by
    // that, since buildChartTab reads the current settings again.
    if (m_selectedTab != 1 || !m_chartScroll)
        return;
    const AppChartSettings& c = tempChart();
    // Null lookups are skipped here and in the two helpers below, so a key that differs from the
    // one in buildChartTab goes unnoticed and its control simply stops following the settings.
    auto setSelect = [this](const char* key, int v) {
        if (auto* s = select(QLatin1String(key)))
            s->setValue(v);
    };
    setSelect("chart_type", static_cast<int>(c.chartStyle));
    setSelect("pointer_mode", static_cast<int>(c.pointerMode));
    setSelect("price_axis_position", static_cast<int>(c.priceAxisAlignment));
    auto setToggle = [this](const char* key, bool v) {
        if (auto* t = toggle(QLatin1String(key)))
            t->setValue(v);
    };
    setToggle("show_grid", c.showGrid);
    setToggle("show_current_price_line", c.showCurrentPrice);
    setToggle("order_horizontal_line", c.showTradeLines);
    setToggle("show_ohlc", c.showOhlc);
    setToggle("show_price_axis", c.showPriceAxis);
    setToggle("show_time_axis", c.showTimeAxis);
    setToggle("show_kline_countdown", c.showKlineCountdown);
    // The picker's value and the visible swatch are separate widgets. Updating just the picker
    // would leave the old colour on the trigger.
    auto setColor = [this](const char* key, const QColor& v) {
        if (auto* p = colorPicker(QLatin1String(key)))
            p->setValue(v);
        if (auto* t = colorSwatch(QLatin1String(key)))
            t->setColor(v);
    };
    setColor("primary_color", c.baseColor);
    setColor("background_color", c.backgroundColor);
    setColor("rise_color", c.upColor);
    setColor("fall_color", c.downColor);
    setColor("grid_color", c.gridColor);
    setColor("axis_text_color", c.axisTextColor);
    setColor("open_position_trade_line", c.entryTradeLineColor);
    setColor("take_profit_trade_line", c.takeProfitTradeLineColor);
    setColor("stop_loss_trade_line", c.stopLossTradeLineColor);
    setColor("limit_order_trade_line", c.limitOrderTradeLineColor);
    if (m_backgroundImageThumb)
        m_backgroundImageThumb->setPath(c.chartBackgroundImagePath);
    // The position select follows the price axis switch: greyed out and deaf while it is off.
    if (auto* s = select(QStringLiteral("price_axis_position"))) {
        s->setEnabled(c.showPriceAxis);
        // The cast gives null when no opacity effect is installed. The effect is added only when
        // the axis is off and none exists, and removed only when the axis is on and one does, so
        // repeated refreshes do not create it again.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(s->graphicsEffect());
        if (!c.showPriceAxis && !effect) {
            effect = new QGraphicsOpacityEffect(s);
            effect->setOpacity(0.55);
            s->setGraphicsEffect(effect);
        } else if (c.showPriceAxis && effect) {
            // Passing null also deletes the installed effect, so the pointer must not be used
            // after this.
            s->setGraphicsEffect(nullptr);
        }
    }
}

// ---- background image ----

QCoro::Task<void> SettingsContent::showChartBackgroundImageError(QPointer<SettingsContent> self, QString message)
{
    // The settings page can be destroyed while the caller was waiting, in which case there is no
    // parent left for the alert. Both parameters are taken by value because a coroutine keeps its
    // own copies, while a reference could dangle across a suspension.
    if (!self)
        co_return;
    co_await AppAlertDialog::show(self, message, AppAlertType::error, chartBackgroundImageAlertOptions());
}

QCoro::Task<std::optional<QString>> SettingsContent::pickChartBackgroundImage()
{
    // Each co_await below may resume after this object is gone, so the alerts get this guarded
    // pointer instead of this.
    QPointer<SettingsContent> self(this);
    QString chosen = co_await SettingsDialog::chooseImageFile(window());
    chosen = chosen.trimmed();
    // An empty path means no file was chosen, so the flow ends quietly, without an alert. A path
    // of blanks alone counts as empty after trimming.
    if (chosen.isEmpty())
        co_return std::nullopt;
    // The file is checked in a worker before anything is copied.
    const BackgroundImageCheck check = co_await BackgroundImageFiles::checkAsync(chosen);
    // The log gets the numeric reason, the user the matching text. The import is not reached for a
    // refused file.
    if (check != BackgroundImageCheck::ok) {
        qDebug().noquote() << "[Settings] background image refused reason=" << static_cast<int>(check);
        co_await showChartBackgroundImageError(self, BackgroundImageFiles::errorText(check));
        co_return std::nullopt;
    }
    // Declared outside the try block because C++ forbids co_await in a catch handler, and the
    // alert needs one. An exception and an empty result therefore both leave this unset and meet
    // in the check below.
    std::optional<QString> imported;
    try {
        imported = co_await morvi::find<ConfigService>().importChartBackgroundImage(chosen);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Settings] background image import failed error=" << e.what();
    }
    if (!imported) {
        co_await showChartBackgroundImageError(self, importFailedText());
        co_return std::nullopt;
    }
    // The path of the imported copy, not the one the user chose.
    co_return imported;
}

void SettingsContent::showChartBackgroundImageDialog()
{
    const AppChartSettings& c = tempChart();
    ChartBackgroundImageDialog::Input input;
    input.imagePath = c.chartBackgroundImagePath;
    input.opacity = c.chartBackgroundImageOpacity;
    input.mode = c.chartBackgroundImageMode;
    input.position = c.chartBackgroundImagePosition;
    // The choices come from the name lists, so a mode or position that gains a name there is
    // offered without a change here, though its label function also needs an entry.
    input.modes = allOf<ChartBackgroundImageMode>(chartBackgroundImageModeNames());
    input.positions = allOf<ChartBackgroundImagePosition>(chartBackgroundImagePositionNames());
    input.modeLabel = &chartBackgroundImageModeLabel;
    input.positionLabel = &chartBackgroundImagePositionLabel;
    QPointer<SettingsContent> self(this);
    // The dialog stores this callback and may call it after the settings page is gone; it then
    // answers as if no file had been picked.
    input.pick = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        co_return co_await self->pickChartBackgroundImage();
    };
    auto* dialog = new ChartBackgroundImageDialog(std::move(input));
    // The lambda captures nothing and takes its data as parameters, because parameters are copied
    // into the coroutine frame. Captures would live in the lambda object, a temporary destroyed at
    // the end of this statement while the coroutine is still waiting for the dialog.
    runGuarded([](QPointer<SettingsContent> self, ChartBackgroundImageDialog* dialog) -> QCoro::Task<void> {
        const QVariant result = co_await AppDialog::show(self, dialog, QStringLiteral("chart_background_image"), 380,
                                                         QColor(0, 0, 0, 89));
        // Closing without a result gives a variant that does not convert, so the settings stay
        // untouched, even if an image was imported while the dialog was open.
        if (!self || !result.canConvert<ChartBackgroundImageDialogResult>())
            co_return;
        const auto r = result.value<ChartBackgroundImageDialogResult>();
        // The four values are written in one update, so a new image is not stored with the old
        // opacity, mode or position.
        self->updateTempChart([&](AppChartSettings& s) {
            s.chartBackgroundImagePath = r.imagePath;
            s.chartBackgroundImageOpacity = r.opacity;
            s.chartBackgroundImageMode = r.mode;
            s.chartBackgroundImagePosition = r.position;
        });
    }(self, dialog));
}

} // namespace morvi
