/*
 * Builds the form in which one trade mount is created or edited, and the window page that hosts
 * it. The editor's members hold the current choices and rebuild() makes the active tab's widgets
 * anew from them, so a handler must store a change in a member before it rebuilds. Saving copies
 * the members into one value object and passes it, with a set of dialog callbacks, to
 * saveTradeMountFromEditor; reloading goes through the mount operations and reads the result back
 * into the members. The two share busy flags that keep them from overlapping. Waiting coroutines
 * hold the editor through a QPointer, because the window can close under them.
 */
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_page.h"

#include <algorithm>
#include <map>

#include <QDateTime>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_core/services/param_display.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_service.h"
#include "common/services/config_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/default_dialog_action_scope.h"
#include "common/widgets/quantity_slider.h"
#include "common/widgets/select_widget.h"
#include "common/widgets/text_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/home_controller.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_interval_sync.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_shape_glyphs.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr int kLabelWidth = 88;
constexpr int kGap = 10;
constexpr const char* kGrey = "#808080";
constexpr const char* kFieldStyle =
    "QLineEdit{background:#1E1E1E;color:#FFFFFF;border:1px solid #4B4C4E;border-radius:6px;padding:0 8px;"
    "font-size:12px;selection-background-color:#FF5714;}"
    "QLineEdit:hover{border-color:#6A6B6E;}QLineEdit:focus{border-color:#FF5714;}"
    "QLineEdit[readOnly=\"true\"]{color:#C8C8C8;background:#242424;}";

// Null, arrays and objects have no text here and give an empty string, which the callers treat as
// no value.
QString jsonText(const Json& v)
{
    if (v.is_string())
        return QString::fromUtf8(v.get_string().data(), qsizetype(v.get_string().size()));
    if (v.is_number())
        return NumberFormatUtils::formatPlain(v.to_number<double>());
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A stored risk value as the field shows it: a number in plain form, any other value as its text; "0" for none.
QString formatMountNumber(const Json* v)
{
    // Callers pass the result of if_contains straight in, so a null pointer is normal. An absent
    // key, a JSON null and a blank text all end as "0".
    const QString t = v ? jsonText(*v).trimmed() : QString();
    return t.isEmpty() ? QStringLiteral("0") : t;
}

// The exchange's leverage of a live futures mount, set before it is stored; a refusal is shown with its reason.
QCoro::Task<bool> prepareExchangeLeverageForMount(QPointer<QWidget> context, Json account, int leverage,
                                                  BlueprintTradeMountMarketType market, QString symbol)
{
    const ExchangeLeverageResult result = co_await setExchangeLeverageForMount(account, leverage, market, symbol);
    // The window may have closed while the exchange answered. False then stops the caller, and
    // there is no longer a parent for a notice.
    if (!context)
        co_return false;
    if (result.ok)
        co_return true;
    // A refusal without a reason still gets a notice, with a general text asking to retry.
    QString message = result.message.trimmed();
    if (message.isEmpty())
        message = lookUpText(QStringLiteral("please_retry_later"));
    co_await AppAlertDialog::showNotice(context, message, AppAlertType::warning, lookUpText(QStringLiteral("invalid_leverage")));
    co_return false;
}

QLabel* greyLabel(const QString& key, QWidget* parent)
{
    auto* l = new QLabel(lookUpText(key), parent);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:11px;background:transparent;").arg(QLatin1String(kGrey)));
    l->setFixedWidth(kLabelWidth);
    l->setWordWrap(true);
    return l;
}

// The row takes the field over whatever parent it came with. With top set, the label sits at the
// upper edge with an 8 px margin, level with the first line of a tall field instead of its middle.
QWidget* labelledRow(const QString& labelKey, QWidget* field, QWidget* parent, bool top = false)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    QLabel* label = greyLabel(labelKey, row);
    h->addWidget(label, 0, top ? Qt::AlignTop : Qt::AlignVCenter);
    if (top)
        label->setContentsMargins(0, 8, 0, 0);
    field->setParent(row);
    h->addWidget(field, 1);
    return row;
}

QLineEdit* lineEdit(const QString& text, QWidget* parent, bool readOnly = false)
{
    auto* e = new QLineEdit(text, parent);
    e->setStyleSheet(QString::fromLatin1(kFieldStyle));
    e->setFixedHeight(BlueprintTradeMountEditor::kRowHeight);
    e->setReadOnly(readOnly);
    return e;
}

// Text of at most three lines, cut with an ellipsis.
TextWidget* cappedText(const QString& text, const QColor& color, qreal size, QWidget* parent)
{
    TextStyle style;
    style.color = color;
    style.fontSize = size;
    auto* t = new TextWidget(text, style, parent);
    t->setMaxLines(3);
    t->setOverflow(TextOverflow::ellipsis);
    return t;
}

QWidget* hint(const QString& key, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("mount_hint"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#mount_hint{background:#2E2E2E;border-radius:6px;}"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(10, 10, 10, 10);
    v->addWidget(cappedText(key, QColor(QLatin1String(kGrey)), 12, box));
    return box;
}

// An empty item list gives a dimmed control that cannot be used but still shows its display text,
// such as a message that nothing is available. That text is captured here, so it changes only when
// the dropdown is built again.
QWidget* dropdown(const QVariant& value, const QString& display, QList<AppDropdownItem> items,
                  std::function<void(const QVariant&)> onChanged, QWidget* parent,
                  std::function<QWidget*(const QVariant&)> displayBuilder = {})
{
    // Must be read before the items are moved into the widget below, after which the list says
    // nothing about what was offered.
    const bool enabled = !items.isEmpty();
    SelectWidgetOptions o;
    o.height = BlueprintTradeMountEditor::kRowHeight;
    o.displayTextOf = [display](const QVariant&) { return display; };
    o.displayBuilder = std::move(displayBuilder);
    o.backgroundColor = QColor(0x1E, 0x1E, 0x1E);
    o.borderColor = QColor(0x4B, 0x4C, 0x4E);
    // Invalid values stop here, so the callers' handlers can convert the value without testing it.
    auto guarded = [enabled, onChanged](const QVariant& v) {
        if (enabled && v.isValid() && onChanged)
            onChanged(v);
    };
    auto* w = new SelectWidget(value, std::move(items), guarded, o, parent);
    if (!enabled) {
        w->setEnabled(false);
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* dim = new QGraphicsOpacityEffect(w);
        dim->setOpacity(0.62);
        w->setGraphicsEffect(dim);
    }
    return w;
}

// No document, no such key and a value without a text form all give an empty string, which
// readonlyText() then turns into "-".
QString metadataText(const std::optional<BlueprintDocument>& document, std::string_view key)
{
    if (!document)
        return {};
    const Json* v = document->metadata().if_contains(key);
    return v ? jsonText(*v).trimmed() : QString();
}

QString readonlyText(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QStringLiteral("-") : t;
}

BlueprintController* editorController()
{
    return trade_mount::builtEditorController();
}

// Linear per channel, alpha included: t of 0 gives a and 1 gives b. Grey 0x80 (about 0.50) towards
// white at t of 0.5 gives about 0.75.
QColor mixColor(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Shared by the highlight and the title colours, so that both finish at the same moment.
constexpr int kTabSlideMs = 180;

// The animation only asks its owner to repaint; the owner's paintEvent reads the current value
// itself. Being a child of the owner, it is deleted with it.
QVariantAnimation* slideAnimation(QWidget* owner)
{
    auto* a = new QVariantAnimation(owner);
    a->setDuration(kTabSlideMs);
    a->setEasingCurve(QEasingCurve::InOutCubic);
    QObject::connect(a, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
    return a;
}

// The tab bar: four equal tabs over a highlight and an accent underline that slide to the active tab.
class MountTabBar final : public QWidget
{
public:
    explicit MountTabBar(QWidget* parent)
        : QWidget(parent)
        , m_slide(slideAnimation(this))
    {
        setObjectName(QStringLiteral("mount_tab_bar"));
    }
    // A visible bar slides to the new tab, a hidden one jumps. Indexes outside 0 to 3 are clamped,
    // and the tab already active is ignored so that a rebuild does not restart the slide.
    void setActive(int index)
    {
        index = std::clamp(index, 0, 3);
        if (index == m_index)
            return;
        // Read before m_index changes, since position() falls back on m_index when nothing runs.
        // Starting from the drawn position avoids a jump: halfway from tab 0 to tab 2 it is 1.0,
        // and a click on tab 3 then slides from 1.0 to 3.0.
        const double from = position();
        m_index = index;
        // With the animation stopped, position() returns the new index at once. The editor's
        // constructor comes this way, as the bar is not shown yet.
        if (!isVisible()) {
            m_slide->stop();
            return;
        }
        m_slide->stop();
        m_slide->setStartValue(from);
        m_slide->setEndValue(double(index));
        m_slide->start();
    }
    // Counted in tabs, from 0 to 3, with fractions while a slide runs.
    double position() const
    {
        return m_slide->state() == QAbstractAnimation::Running ? m_slide->currentValue().toDouble() : double(m_index);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Kept as a fraction so that four tabs fill any width: at 450 px a tab is 112.5 px, tab 2
        // starts at 225, and the underline is min(96.5, 200) = 96.5 px wide with 8 px free on
        // either side.
        const double tab = width() / 4.0;
        const double left = position() * tab;
        p.fillRect(QRectF(left, 0, tab, height() - 1), QColor(255, 87, 20, 22));
        const double line = std::min(tab - 16, 200.0);
        p.fillRect(QRectF(left + (tab - line) / 2, height() - 1, line, 1), QColor::fromRgba(trade_mount::kAccent));
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0x3A, 0x3A, 0x3C));
    }

private:
    int m_index = 0;
    QVariantAnimation* m_slide;
};

// One tab title, white when active, grey otherwise; the colour changes along with the slide.
class MountTabButton final : public QWidget
{
public:
    MountTabButton(const QString& titleKey, bool active, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_title(lookUpText(titleKey))
        , m_active(active)
        , m_onTap(std::move(onTap))
        , m_fade(slideAnimation(this))
    {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(BlueprintTradeMountEditor::kTabBarHeight);
    }
    void setActive(bool active)
    {
        if (active == m_active)
            return;
        // Taken before m_active changes, as amount() falls back on it when no fade runs. A fade
        // turned round midway continues from the grey it has reached.
        const double from = amount();
        m_active = active;
        m_fade->stop();
        // A hidden button skips the fade; with the animation stopped, amount() gives the final
        // colour directly.
        if (isVisible()) {
            m_fade->setStartValue(from);
            m_fade->setEndValue(active ? 1.0 : 0.0);
            m_fade->start();
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(mixColor(QColor(0x80, 0x80, 0x80), Qt::white, amount()));
        QFont f = font();
        f.setPixelSize(13);
        f.setBold(m_active);
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, QFontMetrics(f).elidedText(m_title, Qt::ElideRight, width() - 8));
    }
    // Only a left release inside the button counts, so dragging off it before letting go cancels.
    // The callback may rebuild the tab content, but the buttons live in the tab bar and survive
    // that.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    // Share of white in the title colour: 0 for grey, 1 for white, in between while fading.
    double amount() const
    {
        return m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : (m_active ? 1.0 : 0.0);
    }

    QString m_title;
    bool m_active;
    std::function<void()> m_onTap;
    QVariantAnimation* m_fade;
};

// A read-only bordered text of several lines: as tall as its wrapped text within its line bounds, scrolling
// past the last one.
class MountReadOnlyText final : public QPlainTextEdit
{
public:
    MountReadOnlyText(const QString& text, int minLines, int maxLines, QWidget* parent)
        : QPlainTextEdit(text, parent)
        , m_minLines(minLines)
        , m_maxLines(maxLines)
    {
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("QPlainTextEdit{color:#C8C8C8;font-size:12px;background:#242424;border:1px solid #4B4C4E;"
                                     "border-radius:6px;padding:3px 4px;}"));
        // Only a first estimate, because the layout has not yet given the widget its width;
        // resizeEvent corrects it.
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QPlainTextEdit::resizeEvent(e);
        // Only a new width changes the wrapping. fitHeight() sets the height itself and so causes
        // another resize, which this test keeps from calling it again.
        if (e->size().width() != e->oldSize().width())
            fitHeight();
    }

private:
    // Measures the wrapped text at the present width, turns it into whole lines within the bounds
    // and fixes the widget's height to that. The result holds only for this width.
    void fitHeight()
    {
        // Has to match the 12 px of the style sheet, or the measured lines would differ from the
        // drawn ones.
        QFont f = font();
        f.setPixelSize(12);
        const QFontMetrics fm(f);
        const int margin = int(document()->documentMargin());
        // While the scroll bar is hidden, 14 px are taken off as if it were there. The text then
        // wraps at nearly the same width either way, so the bar's coming and going hardly changes
        // the line count. The floor of 40 px covers a widget without a real width yet.
        const int textWidth = std::max(40, viewport()->width() - 2 * margin - (verticalScrollBar()->isVisible() ? 0 : 14));
        const int wrapped = fm.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, toPlainText()).height();
        // Rounds up to whole lines: with a line spacing of 15, a wrapped height of 46 gives (46 +
        // 14) / 15 = 4 lines. The bounds then apply, 3 to 5 for the description.
        const int lines = std::clamp((wrapped + fm.lineSpacing() - 1) / std::max(1, fm.lineSpacing()), m_minLines, m_maxLines);
        // The difference between height() and the viewport's height is what frame, border and
        // padding take; without adding it back the last line would be cut.
        const int h = lines * (fm.lineSpacing() + 1) + 2 * margin + height() - viewport()->height();
        if (h != height())
            setFixedHeight(h);
    }

    int m_minLines;
    int m_maxLines;
};

// A blueprint choice: its name on one line with an ellipsis, then an accent check mark on the chosen one.
class MountCheckedItem final : public QWidget
{
public:
    MountCheckedItem(QString text, bool checked)
        : m_text(std::move(text))
        , m_checked(checked)
    {
        setMinimumHeight(20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        // Room for the mark is reserved only when there is one: of 200 px the name gets 180 when
        // checked and all 200 otherwise.
        const int mark = m_checked ? 20 : 0;
        const QRect textRect(0, 0, width() - mark, height());
        p.setPen(QColor(0xE6, 0xE6, 0xE6));
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(m_text, Qt::ElideRight, textRect.width()));
        if (m_checked) {
            // The mark reaches 5 px to either side of this point, from width - 13 to width - 3,
            // which keeps it within the 20 px left free by the text.
            const QPointF c(width() - 8, height() / 2.0);
            p.setPen(QPen(QColor::fromRgba(trade_mount::kAccent), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            const QPointF pts[] = {c + QPointF(-5, 0), c + QPointF(-1.5, 3.5), c + QPointF(5, -3.5)};
            p.drawPolyline(pts, 3);
        }
    }

private:
    QString m_text;
    bool m_checked;
};

// The trigger of a colour value: a framed 26 px square holding an 18 px swatch, or the no-colour mark for a
// colour with alpha 0.
class MountColorSwatch final : public QWidget
{
public:
    explicit MountColorSwatch(QColor color)
        : m_color(color)
    {
        setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x4B, 0x4C, 0x4E), 1));
        p.setBrush(QColor(0x1E, 0x1E, 0x1E));
        // The half pixel inset centres the 1 px pen on whole pixels, which gives a sharp frame
        // with antialiasing on.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        // 4 + 18 + 4 px fill the fixed 26 px square.
        const QRect swatch(4, 4, 18, 18);
        if (m_color.alpha() == 0) {
            p.setPen(QColor(0x80, 0x80, 0x80));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(swatch.adjusted(3, 3, -3, -3));
            p.drawLine(swatch.adjusted(3, 3, -3, -3).bottomLeft(), swatch.adjusted(3, 3, -3, -3).topRight());
        } else {
            p.fillRect(swatch, m_color);
        }
    }

private:
    QColor m_color;
};

// A colour value: the swatch opens the colour panel under it; only a confirmed colour is reported.
QWidget* mountColorButton(QColor color, const QString& title, std::function<void(QString)> onChange)
{
    ColorPickerDropdownOptions o;
    // The swatch keeps the colour captured here. A newly chosen colour becomes visible when the
    // tile is built again, which buildParamTile() arranges.
    o.trigger = [color] { return new MountColorSwatch(color); };
    o.panelMaxWidth = 320;
    o.panelMaxHeight = 520;
    o.panelOffset = QPointF(0, 8);
    o.confirmText = QStringLiteral("confirm");
    o.cancelText = QStringLiteral("cancel");
    auto* picker = new ColorPickerDropdown(
        color, [onChange = std::move(onChange)](const QColor& chosen) {
            if (chosen.isValid() && onChange)
                onChange(trade_mount::formatColorValue(chosen));
        },
        title, o);
    picker->setObjectName(QStringLiteral("mount_color_picker"));
    picker->setFixedSize(26, 26);
    return picker;
}

} // namespace

// Also the sort key of availableSymbolOptions(), so one symbol's markets stand next to each other
// in the list.
QString MountSymbolOption::displayText() const
{
    return symbol + QStringLiteral(" / ") + BlueprintTradeMountDialog::mountMarketLabel(marketType);
}

// --- editor state ---------------------------------------------------------------------------------------

BlueprintTradeMountEditor::BlueprintTradeMountEditor(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    setObjectName(QStringLiteral("blueprint_trade_mount_editor"));
    // Comes before any widget, because the active tab, the checkbox and the first tab content are
    // built from the members it sets.
    initState();
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* tabBar = new MountTabBar(this);
    m_tabBar = tabBar;
    tabBar->setActive(m_activeTabIndex);
    auto* th = new QHBoxLayout(tabBar);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(0);
    v->addWidget(tabBar);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    v->addWidget(m_scroll, 1);
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("mount_footer"));
    footer->setFixedHeight(kFooterHeight);
    footer->setStyleSheet(QStringLiteral("QWidget#mount_footer{border-top:1px solid #3A3A3C;}"));
    auto* fh = new QHBoxLayout(footer);
    fh->setContentsMargins(16, 0, 16, 0);
    fh->setSpacing(10);
    m_autoTrading = new AppCheckbox(m_autoTradingEnabled, [this](bool on) { setAutoTradingEnabled(on); },
                                    QStringLiteral("blueprint_trade_mount_enable_auto_trading"), footer);
    fh->addWidget(m_autoTrading);
    fh->addStretch(1);
    ButtonWidgetOptions small;
    small.height = 32;
    small.padding = QMargins(16, 0, 16, 0);
    m_reload = ButtonWidget::secondary(QStringLiteral("reload"), [this] { runDetached(reloadMount()); }, small, footer);
    m_cancel = ButtonWidget::secondary(QStringLiteral("cancel"), [this] {
        if (m_in.onClose)
            m_in.onClose();
    }, small, footer);
    ButtonWidgetOptions primary = small;
    // The editor is passed as a parameter and not captured: a coroutine copies its parameters into
    // its own frame, while captures belong to the lambda object, which is a temporary here and
    // gone after the first suspension.
    primary.onTap = [this] { runDetached([](QPointer<BlueprintTradeMountEditor> self) -> QCoro::Task<void> {
        if (self)
            co_await self->save();
    }(this)); };
    primary.defaultDialogAction = true;
    m_confirm = ButtonWidget::primary(QStringLiteral("confirm"), primary, footer);
    fh->addWidget(m_reload);
    fh->addWidget(m_cancel);
    fh->addWidget(m_confirm);
    v->addWidget(footer);
    // The position of each key is the tab index that rebuild() and markRefusedField() work with: 0
    // info, 1 parameters, 2 risk, 3 author. Changing the order means changing those too.
    for (int i = 0; i < 4; ++i) {
        static const char* keys[] = {"mount_info", "parameters", "risk_control", "author"};
        auto* tab = new MountTabButton(QLatin1String(keys[i]), i == m_activeTabIndex, [this, i] { setActiveTab(i); }, tabBar);
        tab->setObjectName(QStringLiteral("mount_tab_%1").arg(i));
        th->addWidget(tab, 1);
        m_tabs << tab;
    }
    // Last, since it reaches into the tab buttons, the scroll area and the footer buttons made
    // above.
    rebuild();
}

BlueprintTradeMountEditor::~BlueprintTradeMountEditor() = default;

// Operations handed in with the inputs take the place of the shared ones of the process.
TradeMountOperations& BlueprintTradeMountEditor::ops() const
{
    return m_in.operations ? *m_in.operations : BlueprintTradeMountDialog::operations();
}

// Fills the members from the mount being edited, else from the other inputs, else with defaults:
// paper mode, normal direction, futures. The order matters. The blueprint list is filtered by
// market, the leverage limit depends on market and symbol, and the parameter defaults need the
// chosen blueprint.
void BlueprintTradeMountEditor::initState()
{
    const std::optional<BlueprintTradeMount>& mount = m_in.initialMount;
    m_activeTabIndex = std::clamp(m_in.initialTabIndex, 0, 3);
    const QString requestedSymbol =
        trade_mount::normalizeMountSymbol(mount ? mount->symbol() : m_in.symbol.value_or(QString()));
    // Only a symbol given as an input locks the field; the symbol of an initial mount alone leaves
    // the dropdown in place.
    m_symbolLocked = !m_in.symbol.value_or(QString()).trimmed().isEmpty();
    const std::vector<MountSymbolOption> options = availableSymbolOptions();
    const QString requestedMarket = mount ? blueprintTradeMountName(mount->marketType()) : m_in.marketType.value_or(QString());
    std::optional<MountSymbolOption> initial;
    {
        // Looks for the requested symbol in the requested market, then the symbol in any market,
        // then takes the first option. The find only fills gaps: a symbol or market that was given
        // explicitly wins over it below.
        const QString market = trade_mount::normalizeMarketName(requestedMarket);
        for (const MountSymbolOption& o : options)
            if (o.symbol == requestedSymbol && o.marketType == market) {
                initial = o;
                break;
            }
        if (!initial)
            for (const MountSymbolOption& o : options)
                if (o.symbol == requestedSymbol) {
                    initial = o;
                    break;
                }
        if (!initial && !options.empty())
            initial = options.front();
    }
    // A requested symbol is kept even when no open chart shows it.
    m_symbol = !requestedSymbol.isEmpty() ? requestedSymbol : initial ? initial->symbol : QString();
    if (mount)
        m_marketType = blueprintTradeMountName(mount->marketType());
    else if (m_in.marketType && !m_in.marketType->trimmed().isEmpty())
        m_marketType = trade_mount::normalizeMarketName(*m_in.marketType);
    else if (initial)
        m_marketType = initial->marketType;
    else
        m_marketType = QStringLiteral("futures");
    // New mounts begin in paper mode, so trading live takes a deliberate choice in the form.
    m_runtimeMode = mount ? blueprintTradeMountName(mount->runtimeMode()) : QStringLiteral("paper");
    m_orderDirectionMode = mount ? blueprintTradeMountName(mount->orderDirectionMode()) : QStringLiteral("normal");
    // On for a new mount; for an existing one it mirrors whether the mount is running.
    m_autoTradingEnabled = !mount || mount->status() == BlueprintTradeMountStatus::running;
    // The id of a new mount is made once per editor from the clock in microseconds, so a second
    // attempt after a refused save carries the same id.
    m_mountId = mount ? mount->id()
                      : QStringLiteral("mount_") + QString::number(Clock::instance().epochUs());
    // An id that is unknown or does not support the market is replaced by
    // resolveInitialBlueprintId().
    const QString requestedId = mount ? mount->blueprintId() : m_in.blueprintId.value_or(QString());
    m_blueprintId = resolveInitialBlueprintId(availableBlueprints(), requestedId);
    if (mount) {
        m_maxOrderValueText = formatMountNumber(mount->riskConfig().if_contains("maxOrderValue"));
        m_maxDailyOrdersText = formatMountNumber(mount->riskConfig().if_contains("maxDailyOrders"));
    }
    const Json* lev = mount ? mount->riskConfig().if_contains("leverage") : nullptr;
    // "leverage" wins and "lever" is read only in its absence. applyMountSnapshotToEditor()
    // follows the same rule.
    if (mount && !lev)
        lev = mount->riskConfig().if_contains("lever");
    m_leverageText = QString::number(trade_mount::normalizeLeverage(lev ? *lev : Json(), maxLeverageForCurrentSymbol()));
    if (mount)
        m_parameterValues = mount->parameterValues();
    // Not a reset: the mount's own values stay and only parameters it lacks are filled in.
    syncParameterDefaults(false);
}

// Picks the requested blueprint, else the one active in the blueprint editor, else the first. Each
// must be among the available ones, so the result is a usable id, or empty when the list is empty.
QString BlueprintTradeMountEditor::resolveInitialBlueprintId(const std::vector<BlueprintDocument>& available,
                                                            const QString& requested) const
{
    auto has = [&available](const QString& id) {
        return std::any_of(available.begin(), available.end(), [&](const BlueprintDocument& d) { return d.id() == id; });
    };
    if (!requested.trimmed().isEmpty() && has(requested.trimmed()))
        return requested.trimmed();
    if (auto* editor = editorController())
        if (const std::optional<BlueprintDocument> active = editor->activeBlueprint(); active && has(active->id()))
            return active->id();
    return available.empty() ? QString() : available.front().id();
}

// Offers what is on charts right now, in the home view and in standalone chart windows. It is
// gathered anew on each call, so a chart opened or closed meanwhile shows up at the next rebuild.
std::vector<MountSymbolOption> BlueprintTradeMountEditor::availableSymbolOptions() const
{
    std::map<QString, MountSymbolOption> byKey;
    auto add = [&byKey](const QString& symbol, const QString& type) {
        const QString s = trade_mount::normalizeMountSymbol(symbol);
        // Charts that have no symbol offer nothing to mount on.
        if (s.isEmpty())
            return;
        MountSymbolOption o{s, trade_mount::normalizeMarketName(type)};
        // The first entry under a key stays, so the same symbol and market on a home chart and in
        // a separate window give one option.
        byKey.try_emplace(o.key(), o);
    };
    if (auto* home = tryFind<HomeController>())
        for (const ChartWindowModelPtr& m : home->chartWindows)
            if (m)
                add(m->symbol(), m->marketType());
    if (auto* manager = tryFind<AppWindowManagerService>())
        for (const AppWindowEntry& e : manager->windows())
            if (e.sceneType() == AppWindowSceneType::chart)
                add(e.arguments().value(QStringLiteral("symbol")).toString(), e.arguments().value(QStringLiteral("type")).toString());
    std::vector<MountSymbolOption> out;
    for (auto& [k, o] : byKey)
        out.push_back(o);
    // The map is ordered by key; the list has to follow the text the user reads.
    std::sort(out.begin(), out.end(), [](const MountSymbolOption& a, const MountSymbolOption& b) {
        return a.displayText() < b.displayText();
    });
    return out;
}

// Filtered by m_marketType, so whoever changes the market must resolve m_blueprintId again, as
// handleSymbolChanged() does.
std::vector<BlueprintDocument> BlueprintTradeMountEditor::availableBlueprints() const
{
    std::vector<BlueprintDocument> out;
    const BlueprintTradeMountMarketType market = resolveBlueprintTradeMountMarketType(Json(m_marketType.toStdString()));
    for (const BlueprintDocument& d : trade_mount::workspaceDocuments())
        if (blueprintSupportsTradeMountMarket(d, market))
            out.push_back(d);
    return out;
}

// None when m_blueprintId is not in the list for the present market, even though the member still
// holds the id.
std::optional<BlueprintDocument> BlueprintTradeMountEditor::selectedBlueprint() const
{
    // The vector is a temporary that lives until the loop ends and belongs to nobody else, so the
    // match can be moved out instead of copied.
    for (BlueprintDocument& d : availableBlueprints())
        if (d.id() == m_blueprintId)
            return std::move(d);
    return std::nullopt;
}

std::vector<BlueprintProjectParameterOption> BlueprintTradeMountEditor::parameters() const
{
    const std::optional<BlueprintDocument> document = selectedBlueprint();
    return document ? trade_mount::exposedParameters(*document) : std::vector<BlueprintProjectParameterOption>{};
}

// The limit depends on market, symbol and platform, so it is worked out on every call and not
// stored. Outside futures it is 1.
int BlueprintTradeMountEditor::maxLeverageForCurrentSymbol() const
{
    if (m_marketType != u"futures")
        return 1;
    const std::optional<Json> account = BlueprintTradeMountDialog::currentAccountSnapshot();
    QString platform = trade_mount::accountPlatformOf(account);
    auto* config = tryFind<ConfigService>();
    // The account's own platform comes first, then the active exchange of the configuration, then
    // its default data source.
    if (platform.isEmpty() && config) {
        platform = config->resolveActiveExchangePlatform().trimmed();
        if (platform.isEmpty())
            platform = config->defaultDataSource().value().trimmed();
    }
    // Stays empty without a configuration service; resolveMaxLeverage() is then called with no
    // catalogue to consult.
    trade_mount::SymbolRowLookup lookup;
    if (config)
        lookup = [config](const QString& p, const QString& s, const QString& mode) {
            return config->findSymbolCatalogItem(true, p, s, mode);
        };
    return trade_mount::resolveMaxLeverage(m_marketType, platform, m_symbol, lookup, TradePlatform::entries());
}

// With reset false, existing values stay and gaps are filled; with true the blueprint's values
// replace everything. Stored a = 5 with a blueprint exposing a = 1 and b = 2 gives a = 5, b = 2
// without reset, and a = 1, b = 2 with it.
void BlueprintTradeMountEditor::syncParameterDefaults(bool reset)
{
    if (reset)
        m_parameterValues.clear();
    for (const BlueprintProjectParameterOption& p : parameters()) {
        const std::string id = p.id().toStdString();
        if (!m_parameterValues.contains(id))
            m_parameterValues[id] = p.value;
    }
}

void BlueprintTradeMountEditor::setActiveTab(int index)
{
    const int i = std::clamp(index, 0, 3);
    // Returning early keeps a click on the open tab from rebuilding its fields and losing focus
    // and scroll position.
    if (i == m_activeTabIndex)
        return;
    m_activeTabIndex = i;
    rebuild();
    // The scroll area is shared by the tabs, so the offset of the last one would otherwise carry
    // over.
    m_scroll->verticalScrollBar()->setValue(0);
}

// The values belong to the parameters of the former blueprint, so they are cleared and not merged.
void BlueprintTradeMountEditor::handleBlueprintChanged(const QString& id)
{
    m_blueprintId = id;
    syncParameterDefaults(true);
    rebuild();
}

// The key comes from a list built earlier. If its chart has closed since, no option matches and
// the editor stays as it was.
void BlueprintTradeMountEditor::handleSymbolChanged(const QString& key)
{
    for (const MountSymbolOption& o : availableSymbolOptions()) {
        if (o.key() != key)
            continue;
        m_symbol = o.symbol;
        m_marketType = o.marketType;
        // Needs the new market, which decides the blueprints on offer. The present blueprint is
        // kept if it supports that market.
        m_blueprintId = resolveInitialBlueprintId(availableBlueprints(), m_blueprintId);
        // The limit of the new symbol can be lower than the leverage entered for the old one.
        clampLeverageControllerToCurrentMax();
        syncParameterDefaults(true);
        rebuild();
        return;
    }
}

// A number is clamped at once and written back into the field: with a limit of 20, typing 200
// leaves 20 and typing 0 leaves 1. An empty text does not read as a number and stays, so the field
// can be cleared before typing a new value.
void BlueprintTradeMountEditor::handleLeverageChanged(const QString& text)
{
    m_leverageText = text;
    clearRefusalMark(QStringLiteral("mount_leverage_field"));
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        setLeverageValue(v);
    // Needed besides setLeverageValue(), which returns without touching the slider when field and
    // member already agree. Typing 12 under a limit of 20 is such a case.
    if (m_leverageSlider)
        m_leverageSlider->setValue(trade_mount::sliderPercentForLeverage(
            trade_mount::normalizeLeverage(Json(m_leverageText.toStdString()), maxLeverageForCurrentSymbol()),
            maxLeverageForCurrentSymbol()));
}

// The buttons and the slider rely on this clamp: minus at 1 asks for 0 and gets 1. The limit must
// be at least 1, as std::clamp requires ordered bounds.
void BlueprintTradeMountEditor::setLeverageValue(int leverage)
{
    syncLeverageControllerText(std::clamp(leverage, 1, maxLeverageForCurrentSymbol()));
}

// The one place that brings member, field and slider to the same value. Field and slider can be
// null, because the leverage row exists only in the info tab of a futures mount.
void BlueprintTradeMountEditor::syncLeverageControllerText(int leverage)
{
    const QString text = QString::number(leverage);
    if (m_leverageText == text && (!m_leverageEdit || m_leverageEdit->text() == text))
        return;
    m_leverageText = text;
    if (m_leverageEdit && m_leverageEdit->text() != text) {
        // Keeps setText() from announcing a change the user did not type. The cursor then goes to
        // the end, so that typing can go on after a corrected number.
        const QSignalBlocker block(m_leverageEdit.data());
        m_leverageEdit->setText(text);
        m_leverageEdit->setCursorPosition(int(text.size()));
    }
    if (m_leverageSlider)
        m_leverageSlider->setValue(trade_mount::sliderPercentForLeverage(leverage, maxLeverageForCurrentSymbol()));
}

// Outside futures there is no leverage row, so the text is left as it stands.
void BlueprintTradeMountEditor::clampLeverageControllerToCurrentMax()
{
    if (m_marketType != u"futures")
        return;
    syncLeverageControllerText(trade_mount::normalizeLeverage(Json(m_leverageText.toStdString()), maxLeverageForCurrentSymbol()));
}

// Whatever is not exactly "live" becomes paper, so an unexpected value cannot turn on live
// trading. setOrderDirectionMode() falls back on "normal" in the same way.
void BlueprintTradeMountEditor::setRuntimeMode(const QString& mode)
{
    m_runtimeMode = mode == u"live" ? QStringLiteral("live") : QStringLiteral("paper");
    rebuild();
}

void BlueprintTradeMountEditor::setOrderDirectionMode(const QString& mode)
{
    m_orderDirectionMode = mode == u"reverse" ? QStringLiteral("reverse") : QStringLiteral("normal");
    rebuild();
}

// Called by the checkbox and also when a reloaded mount is applied, hence the widget is set as
// well. The footer is not remade by rebuild(), so nothing else would update it.
void BlueprintTradeMountEditor::setAutoTradingEnabled(bool enabled)
{
    m_autoTradingEnabled = enabled;
    if (m_autoTrading)
        m_autoTrading->setValue(enabled);
}

// Does not rebuild: for text fields this runs on each key press, and a rebuild would delete the
// field being typed in. Controls that need a fresh look rebuild on their own.
void BlueprintTradeMountEditor::setParameterRaw(const BlueprintProjectParameterOption& parameter, const QString& raw)
{
    // Stored at once: a text that does not read gives the schema's default.
    m_parameterValues[parameter.id().toStdString()] = BlueprintController::parseParamRawValue(parameter.param, raw);
}

void BlueprintTradeMountEditor::markRefusedField(const QString& objectName, const QString& reason)
{
    m_refusedField = objectName;
    m_refusedReason = reason;
    // The tab follows from the object name given when the field was built: "mount_param_" for
    // parameters, "mount_max_" for the two risk limits, anything else for the info tab. A renamed
    // field has to keep its prefix.
    const int tab = objectName.startsWith(u"mount_param_") ? 1 : objectName.startsWith(u"mount_max_") ? 2 : 0;
    // Switching the tab rebuilds it, and rebuild() applies the mark at its end; on the open tab
    // the mark is applied directly.
    if (tab != m_activeTabIndex)
        setActiveTab(tab);
    else
        applyRefusalMark();
}

// Called after every rebuild, because the new widgets know nothing of an earlier refusal. If the
// field is on another tab none is found, and the mark waits until that tab is opened.
void BlueprintTradeMountEditor::applyRefusalMark()
{
    if (m_refusedField.isEmpty())
        return;
    if (auto* edit = findChild<QLineEdit*>(m_refusedField)) {
        edit->setProperty("refused", true);
        edit->setStyleSheet(QString::fromLatin1(kFieldStyle) + QStringLiteral("QLineEdit{border-color:#F6465D;}"));
        edit->setToolTip(m_refusedReason);
    }
}

// Editing one field leaves the mark on another alone.
void BlueprintTradeMountEditor::clearRefusalMark(const QString& objectName)
{
    if (m_refusedField.isEmpty() || m_refusedField != objectName)
        return;
    if (auto* edit = findChild<QLineEdit*>(m_refusedField)) {
        edit->setProperty("refused", false);
        edit->setStyleSheet(QString::fromLatin1(kFieldStyle));
        edit->setToolTip(QString());
    }
    // Forgetting the name is what ends the refusal; otherwise the next rebuild would mark the
    // field again.
    m_refusedField.clear();
    m_refusedReason.clear();
}

// Prefers the stored mount to the snapshot the window was opened with, as the store may have
// changed since. The snapshot serves when the store no longer has the id, and a new mount gives
// none.
std::optional<BlueprintTradeMount> BlueprintTradeMountEditor::currentEditingMount() const
{
    if (!m_in.initialMount || m_in.initialMount->id().trimmed().isEmpty())
        return std::nullopt;
    if (std::optional<BlueprintTradeMount> stored = ops().mountById(m_in.initialMount->id().trimmed()))
        return stored;
    return m_in.initialMount;
}

// Overwrites the form with the given mount, edits not yet saved included. Market and symbol are
// set before the leverage, whose limit depends on them, and the blueprint before the parameter
// defaults.
void BlueprintTradeMountEditor::applyMountSnapshotToEditor(const BlueprintTradeMount& mount)
{
    m_blueprintId = mount.blueprintId();
    m_symbol = trade_mount::normalizeMountSymbol(mount.symbol());
    m_marketType = blueprintTradeMountName(mount.marketType());
    m_runtimeMode = blueprintTradeMountName(mount.runtimeMode());
    m_orderDirectionMode = blueprintTradeMountName(mount.orderDirectionMode());
    setAutoTradingEnabled(mount.status() == BlueprintTradeMountStatus::running);
    m_maxOrderValueText = formatMountNumber(mount.riskConfig().if_contains("maxOrderValue"));
    m_maxDailyOrdersText = formatMountNumber(mount.riskConfig().if_contains("maxDailyOrders"));
    const Json* lev = mount.riskConfig().if_contains("leverage");
    if (!lev)
        lev = mount.riskConfig().if_contains("lever");
    m_leverageText = QString::number(trade_mount::normalizeLeverage(lev ? *lev : Json(), maxLeverageForCurrentSymbol()));
    m_parameterValues = mount.parameterValues();
    syncParameterDefaults(false);
    rebuild();
}

// The callbacks are used while the save waits on dialogs and the exchange, when the editor may be
// destroyed. They therefore capture a QPointer or plain copies, never this.
TradeMountSaveDialogs BlueprintTradeMountEditor::windowDialogs()
{
    QPointer<BlueprintTradeMountEditor> self(this);
    TradeMountSaveDialogs d;
    // Lets the save ask between its steps whether there is still an editor to report to.
    d.alive = [self] { return bool(self); };
    d.passPermissionGate = [self]() -> QCoro::Task<bool> {
        co_return co_await BlueprintTradeMountDialog::passPermissionGate(QPointer<QWidget>(self.data()));
    };
    d.currentAccount = []() { return BlueprintTradeMountDialog::currentTradeMountAccount(); };
    d.warn = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await AppAlertDialog::showNotice(QPointer<QWidget>(self.data()), message, AppAlertType::warning,
                                                lookUpText(title));
    };
    d.confirmReplace = [self](BlueprintTradeMount existing) -> QCoro::Task<bool> {
        co_return co_await BlueprintTradeMountDialog::confirmReplace(QPointer<QWidget>(self.data()), existing);
    };
    d.prepareLeverage = [self](Json account, int leverage, BlueprintTradeMountMarketType market,
                               QString symbol) -> QCoro::Task<bool> {
        co_return co_await prepareExchangeLeverageForMount(QPointer<QWidget>(self.data()), account, leverage, market,
                                                           symbol);
    };
    // Copied now, so that the interval sync needs nothing from the editor when it runs.
    const QString sourceWindowId = m_in.sourceWindowId.value_or(QString());
    const QString sourceKey = m_in.sourceChartWindowKey.value_or(QString());
    const QString sourceInterval = m_in.sourceChartInterval.value_or(QString());
    d.syncInterval = [sourceWindowId, sourceKey, sourceInterval](BlueprintDocument document, QString market,
                                                                 QString symbol) -> QCoro::Task<void> {
        // False turns the fallback off: without a source window, chart key or source interval, no
        // chart is changed merely for showing the same symbol.
        co_await BlueprintTradeMountChartIntervalSync::syncForDocument(document, market, symbol, false, sourceInterval,
                                                                       sourceKey, sourceWindowId);
    };
    d.nowMs = [] { return Clock::instance().epochMs(); };
    return d;
}

// Copies the form, awaits the save and then reports back into the form, closing the window only
// for the outcome saved. Each step after the await first depends on the editor still existing.
QCoro::Task<TradeMountSaveResult> BlueprintTradeMountEditor::save()
{
    // A second press during a save or a reload does nothing and returns editorClosed without a
    // mount.
    if (m_saving || m_reloading)
        co_return TradeMountSaveResult{TradeMountSaveOutcome::editorClosed, std::nullopt, std::nullopt};
    QPointer<BlueprintTradeMountEditor> self(this);
    qDebug().noquote() << QStringLiteral("[BlueprintTradeMount][save] start id=%1 symbol=%2").arg(m_mountId, m_symbol);
    // Set before anything is awaited, so that a quick second press already meets the guard above.
    m_saving = true;
    rebuildFooter();
    // Everything is copied before the first wait, so edits made while dialogs are open do not
    // change what is being saved.
    TradeMountEditorValues v;
    v.mountId = m_mountId;
    v.document = selectedBlueprint();
    if (v.document)
        v.blueprintName = trade_mount::blueprintDisplayName(*v.document);
    v.symbol = m_symbol;
    v.marketType = m_marketType;
    v.runtimeMode = m_runtimeMode;
    v.orderDirectionMode = m_orderDirectionMode;
    v.autoTradingEnabled = m_autoTradingEnabled;
    v.parameterValues = m_parameterValues;
    v.maxOrderValueText = m_maxOrderValueText;
    v.maxDailyOrdersText = m_maxDailyOrdersText;
    v.leverageText = m_leverageText;
    v.maxLeverage = maxLeverageForCurrentSymbol();
    v.initialMount = m_in.initialMount;
    v.preconfirmedReplaceMountId = m_in.preconfirmedReplaceMountId.value_or(QString());
    // Fetched while the editor surely exists, because ops() reads the inputs.
    TradeMountOperations& operations = ops();
    TradeMountSaveDialogs dialogs = m_in.dialogs ? *m_in.dialogs : windowDialogs();
    TradeMountSaveResult result;
    try {
        result = co_await saveTradeMountFromEditor(std::move(v), operations, std::move(dialogs));
    } catch (...) {
        // Without clearing the flag, the confirm button would stay in its loading state and each
        // later save would be turned away. The exception still goes on to the caller.
        if (self) {
            self->m_saving = false;
            self->rebuildFooter();
        }
        throw;
    }
    // Must come before any member is touched, as the editor may have been deleted during the wait.
    if (!self)
        co_return result;
    m_saving = false;
    // Done before marking a field, since the mark can switch tabs and build the leverage row from
    // this text.
    if (result.normalizedLeverage)
        syncLeverageControllerText(*result.normalizedLeverage);
    if (!result.refusedField.isEmpty())
        markRefusedField(result.refusedField, result.refusedReason);
    rebuildFooter();
    qDebug().noquote() << QStringLiteral("[BlueprintTradeMount][save] id=%1 outcome=%2").arg(m_mountId).arg(int(result.outcome));
    // Comes last because it can close the window; after it only the local result is used.
    if (result.outcome == TradeMountSaveOutcome::saved && m_in.onClose)
        m_in.onClose();
    co_return result;
}

// Has the operations reload the blueprint of the stored mount, then refreshes the form from the
// store. It does nothing for a new mount or while a save or another reload runs.
QCoro::Task<void> BlueprintTradeMountEditor::reloadMount()
{
    if (m_saving || m_reloading)
        co_return;
    const std::optional<BlueprintTradeMount> editing = currentEditingMount();
    if (!editing)
        co_return;
    QPointer<BlueprintTradeMountEditor> self(this);
    m_reloading = true;
    rebuildFooter();
    try {
        co_await ops().reloadTradeMountBlueprint(editing->id());
    } catch (...) {
        if (self) {
            self->m_reloading = false;
            self->rebuildFooter();
        }
        throw;
    }
    if (!self)
        co_return;
    // Read again instead of using the copy from before the wait, which does not show what the
    // reload changed.
    if (const std::optional<BlueprintTradeMount> again = currentEditingMount())
        applyMountSnapshotToEditor(*again);
    // Cleared only after the snapshot is applied, so the rebuild inside that step still leaves the
    // footer buttons disabled.
    m_reloading = false;
    rebuildFooter();
}

// --- screen ------------------------------------------------------------------------------------------------

QWidget* BlueprintTradeMountEditor::tabButton(int index) const
{
    // QList::value() gives a null pointer for an index out of range.
    return m_tabs.value(index);
}

// Replaces the content of the active tab with widgets made from the members. The tab bar and
// footer stay and are only updated. The casts hold because the constructor puts nothing but these
// two classes into m_tabs and m_tabBar.
void BlueprintTradeMountEditor::rebuild()
{
    for (int i = 0; i < m_tabs.size(); ++i)
        static_cast<MountTabButton*>(m_tabs[i])->setActive(i == m_activeTabIndex);
    if (m_tabBar)
        static_cast<MountTabBar*>(m_tabBar)->setActive(m_activeTabIndex);
    QWidget* content = nullptr;
    switch (m_activeTabIndex) {
    case 1: content = buildParameterTab(); break;
    case 2: content = buildRiskTab(); break;
    case 3: content = buildAuthorTab(); break;
    default: content = buildInfoTab(); break;
    }
    // The style below selects by this name, so the transparent background does not pass on to the
    // fields inside.
    content->setObjectName(QStringLiteral("mount_tab_content"));
    content->setStyleSheet(QStringLiteral("QWidget#mount_tab_content{background:transparent;}"));
    // The scroll area deletes the former content here, so pointers to its fields must not be used
    // afterwards.
    m_scroll->setWidget(content);
    // Has to follow setWidget(): the search by name goes through the editor's children, and the
    // new fields join them only there.
    applyRefusalMark();
    rebuildFooter();
}

// Reload needs an existing mount as well as an idle editor. The confirm button only shows the
// state of the save; during a reload it is the guard in save() that turns a press away.
void BlueprintTradeMountEditor::rebuildFooter()
{
    const bool busy = m_saving || m_reloading;
    if (m_autoTrading)
        m_autoTrading->setEnabledState(!busy);
    if (m_reload) {
        m_reload->setButtonEnabled(m_in.initialMount.has_value() && !busy);
        m_reload->setLoading(m_reloading);
    }
    if (m_cancel)
        m_cancel->setButtonEnabled(!busy);
    if (m_confirm)
        m_confirm->setLoading(m_saving);
}

QWidget* BlueprintTradeMountEditor::buildInfoTab()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(kGap);
    QPointer<BlueprintTradeMountEditor> self(this);
    // Symbol.
    const std::vector<MountSymbolOption> options = availableSymbolOptions();
    // A symbol given when the editor was opened cannot be changed, so it is shown as text and the
    // open charts do not matter.
    if (m_symbolLocked) {
        QLineEdit* e = lineEdit(m_symbol, page, true);
        e->setObjectName(QStringLiteral("mount_symbol"));
        v->addWidget(labelledRow(QStringLiteral("symbol"), e, page));
    } else if (!options.empty()) {
        const MountSymbolOption* current = &options.front();
        for (const MountSymbolOption& o : options)
            if (o.symbol == m_symbol && o.marketType == m_marketType)
                current = &o;
        QList<AppDropdownItem> items;
        for (const MountSymbolOption& o : options)
            items.append(AppDropdownItem{o.key(), o.displayText(), {}});
        v->addWidget(labelledRow(QStringLiteral("symbol"),
                                 dropdown(current->key(), current->displayText(), items,
                                          [self](const QVariant& key) {
                                              if (self)
                                                  self->handleSymbolChanged(key.toString());
                                          },
                                          page),
                                 page));
    } else {
        v->addWidget(hint(QStringLiteral("no_available_options"), page));
    }
    // Since a change of symbol rebuilds the tab, the row comes and goes with the market.
    if (m_marketType == u"futures")
        v->addWidget(buildLeverageRow(page));
    // Blueprint.
    const std::vector<BlueprintDocument> blueprints = availableBlueprints();
    const std::optional<BlueprintDocument> selected = selectedBlueprint();
    auto nameOf = [](const BlueprintDocument& d) { return trade_mount::blueprintDisplayName(d); };
    QList<AppDropdownItem> items;
    // The builder of an item can run after this loop has ended, so it holds the name and check
    // state by value and not the document.
    for (const BlueprintDocument& d : blueprints)
        items.append(AppDropdownItem{d.id(), nameOf(d), [name = nameOf(d), checked = d.id() == m_blueprintId]() -> QWidget* {
                                         return new MountCheckedItem(name, checked);
                                     }});
    // With no blueprint for this market the list is empty, and dropdown() shows the message in a
    // disabled control.
    QWidget* blueprintField = dropdown(selected ? QVariant(selected->id()) : QVariant(),
                                       selected ? nameOf(*selected) : lookUpText(QStringLiteral("no_available_blueprints")),
                                       items,
                                       [self](const QVariant& id) {
                                           if (self)
                                               self->handleBlueprintChanged(id.toString());
                                       },
                                       page);
    blueprintField->setObjectName(QStringLiteral("mount_blueprint_field"));
    v->addWidget(labelledRow(QStringLiteral("blueprint"), blueprintField, page));
    // Runtime mode and entry direction.
    const QList<AppDropdownItem> modes{{QStringLiteral("paper"), lookUpText(QStringLiteral("paper_trading")), {}},
                                       {QStringLiteral("live"), lookUpText(QStringLiteral("live_trading")), {}}};
    v->addWidget(labelledRow(QStringLiteral("runtime_mode"),
                             dropdown(m_runtimeMode,
                                      lookUpText(m_runtimeMode == u"live" ? QStringLiteral("live_trading")
                                                                           : QStringLiteral("paper_trading")),
                                      modes,
                                      [self](const QVariant& m) {
                                          if (self)
                                              self->setRuntimeMode(m.toString());
                                      },
                                      page),
                             page));
    const QList<AppDropdownItem> directions{
        {QStringLiteral("normal"), lookUpText(QStringLiteral("open_order_direction_normal")), {}},
        {QStringLiteral("reverse"), lookUpText(QStringLiteral("open_order_direction_reverse")), {}}};
    v->addWidget(labelledRow(QStringLiteral("open_order_direction"),
                             dropdown(m_orderDirectionMode,
                                      lookUpText(m_orderDirectionMode == u"reverse"
                                                     ? QStringLiteral("open_order_direction_reverse")
                                                     : QStringLiteral("open_order_direction_normal")),
                                      directions,
                                      [self](const QVariant& m) {
                                          if (self)
                                              self->setOrderDirectionMode(m.toString());
                                      },
                                      page),
                             page));
    v->addSpacing(8);
    v->addWidget(labelledRow(QStringLiteral("blueprint_version"),
                             lineEdit(selected ? readonlyText(selected->version()) : QStringLiteral("-"), page, true), page));
    // At least 3 lines tall even when there is only "-", and scrolling beyond 5.
    auto* description = new MountReadOnlyText(readonlyText(metadataText(selected, "description")), 3, 5, page);
    description->setObjectName(QStringLiteral("mount_description"));
    v->addWidget(labelledRow(QStringLiteral("description"), description, page, true));
    v->addStretch(1);
    return page;
}

namespace {

// The minus ("remove") and plus ("add") glyphs of the leverage box, white, orange under the pointer.
class LeverageStepButton final : public QPushButton
{
public:
    LeverageStepButton(bool add, QWidget* parent)
        : QPushButton(parent)
        , m_add(add)
    {
        setFlat(true);
        // Asks Qt for a repaint when the pointer enters or leaves, without which the colour chosen
        // by underMouse() would lag.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = underMouse() ? QColor(0xFF, 0x57, 0x14) : QColor(Qt::white);
        // The 24-unit glyph box drawn at 20 px: a bar of 14 by 2 units, crossed by another for "add".
        const qreal scale = 20.0 / 24.0;
        const QPointF c = QRectF(rect()).center();
        // Half of 14 units and the 2 unit stroke at 20/24 come to about 5.8 and 1.7 px, so a bar
        // is roughly 11.7 by 1.7 px.
        const qreal half = 7 * scale, stroke = 2 * scale;
        p.fillRect(QRectF(c.x() - half, c.y() - stroke / 2, 2 * half, stroke), color);
        if (m_add)
            p.fillRect(QRectF(c.x() - stroke / 2, c.y() - half, stroke, 2 * half), color);
    }

private:
    bool m_add;
};

} // namespace

// Field, step buttons and slider are three ways to change m_leverageText, and each of them passes
// through setLeverageValue(), which clamps the value and updates the others.
QWidget* BlueprintTradeMountEditor::buildLeverageRow(QWidget* parent)
{
    const int max = maxLeverageForCurrentSymbol();
    auto* column = new QWidget(parent);
    auto* cv = new QVBoxLayout(column);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    auto* box = new QWidget(column);
    box->setObjectName(QStringLiteral("mount_leverage_box"));
    box->setFixedHeight(34);
    box->setStyleSheet(QStringLiteral("QWidget#mount_leverage_box{background:#1E1E1E;border:1px solid #4B4C4E;"
                                      "border-radius:6px;}"));
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto stepButton = [box](bool add) {
        auto* b = new LeverageStepButton(add, box);
        b->setFixedSize(34, 34);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    QPushButton* minus = stepButton(false);
    minus->setObjectName(QStringLiteral("mount_leverage_minus"));
    QPushButton* plus = stepButton(true);
    plus->setObjectName(QStringLiteral("mount_leverage_plus"));
    auto* edit = new QLineEdit(m_leverageText, box);
    edit->setObjectName(QStringLiteral("mount_leverage_field"));
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits only, so no sign can be typed. The empty text is allowed, which lets the user clear
    // the field.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;color:#FFFFFF;font-size:13px;}"));
    auto* unit = new QLabel(QStringLiteral("x"), box);
    unit->setStyleSheet(QStringLiteral("color:#C8C8C8;font-size:13px;background:transparent;"));
    h->addWidget(minus);
    h->addWidget(edit, 1);
    h->addWidget(unit, 1);
    h->addWidget(plus);
    cv->addWidget(box);
    QuantitySliderBar::Options so;
    so.displayMin = 1;
    // Keeps the scale within 1 and kMaxLeverage whatever limit was worked out for the symbol.
    so.displayMax = std::clamp(max, 1, trade_mount::kMaxLeverage);
    so.suffix = QStringLiteral("x");
    so.mapTickLabels = true;
    auto* slider = new QuantitySliderBar(so, column);
    slider->setObjectName(QStringLiteral("mount_leverage_slider"));
    slider->setFixedHeight(26);
    // The slider works in percent, so the leverage is converted here and converted back in
    // onChange.
    slider->setValue(trade_mount::sliderPercentForLeverage(
        trade_mount::normalizeLeverage(Json(m_leverageText.toStdString()), max), max));
    cv->addWidget(slider);
    // Remembered for syncLeverageControllerText(); every build of the row points them at the new
    // widgets.
    m_leverageEdit = edit;
    m_leverageSlider = slider;
    QPointer<BlueprintTradeMountEditor> self(this);
    // textEdited is emitted for typing only and not for setText(), so a corrected number written
    // into the field does not come back here.
    connect(edit, &QLineEdit::textEdited, this, [self](const QString& t) {
        if (self)
            self->handleLeverageChanged(t);
    });
    // Evaluated at each click and not when the row is built, so a step starts from the latest
    // text: 5 goes to 6, and 20 under a limit of 20 asks for 21 and stays at 20.
    auto current = [self] {
        return self ? trade_mount::normalizeLeverage(Json(self->m_leverageText.toStdString()),
                                                     self->maxLeverageForCurrentSymbol())
                    : 1;
    };
    connect(minus, &QPushButton::clicked, this, [self, current] {
        if (self)
            self->setLeverageValue(current() - 1);
    });
    connect(plus, &QPushButton::clicked, this, [self, current] {
        if (self)
            self->setLeverageValue(current() + 1);
    });
    slider->onChange = [self](double percent) {
        if (self)
            self->setLeverageValue(trade_mount::leverageFromSliderPercent(percent, self->maxLeverageForCurrentSymbol()));
    };
    slider->onStart = [slider] { slider->setActive(true); };
    slider->onEnd = [slider] { slider->setActive(false); };
    slider->onCancel = [slider] { slider->setActive(false); };
    auto* row = labelledRow(QStringLiteral("leverage_label"), column, parent, true);
    row->setObjectName(QStringLiteral("mount_leverage_row"));
    return row;
}

// Chooses the control by parameter type. Switches and colours sit to the right of their label in
// one row; choices and text fields stand below it, with the description last.
QWidget* BlueprintTradeMountEditor::buildParamTile(const BlueprintProjectParameterOption& parameter, QWidget* parent)
{
    const std::string id = parameter.id().toStdString();
    const Json* stored = m_parameterValues.if_contains(id);
    // The value edited in this form wins; the blueprint's own value serves only when none is
    // stored.
    const Json value = stored ? *stored : parameter.value;
    const QString display = trade_mount::formatParamDisplayText(parameter.param, value);
    const QString label = parameter.label.trimmed().isEmpty() ? parameter.param.label : parameter.label.trimmed();
    const QString description = parameter.description.trimmed();
    QPointer<BlueprintTradeMountEditor> self(this);
    // Holds its own copy of the parameter, because the vector it came from is gone by the time the
    // user edits.
    auto change = [self, parameter](const QString& raw) {
        if (self)
            self->setParameterRaw(parameter, raw);
    };
    // Captures by reference and is therefore only for use inside this call; it must not be stored
    // in a handler.
    auto settingRow = [&](QWidget* control) {
        auto* row = new QWidget(parent);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(label, row);
        name->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:12px;"));
        texts->addWidget(name);
        if (!description.isEmpty())
            texts->addWidget(cappedText(description, QColor(QLatin1String(kGrey)), 11, row));
        h->addLayout(texts, 1);
        control->setParent(row);
        h->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
        return row;
    };
    if (parameter.param.type == BlueprintParamType::boolType) {
        auto* toggle = new AppToggleSwitch(display == u"true", [change, self](bool on) {
            change(on ? QStringLiteral("true") : QStringLiteral("false"));
        }, Qt::AlignRight);
        return settingRow(toggle);
    }
    if (trade_mount::isColorParam(parameter.param)) {
        // The rebuild waits until the picker that reported has closed.
        auto* button = mountColorButton(trade_mount::resolveColorParamValue(parameter.param, value), label,
                                        [change, self](QString c) {
                                            change(c);
                                            if (self)
                                                QMetaObject::invokeMethod(self.data(), [self] {
                                                    if (self)
                                                        self->rebuild();
                                                }, Qt::QueuedConnection);
                                        });
        return settingRow(button);
    }
    auto* tile = new QWidget(parent);
    auto* v = new QVBoxLayout(tile);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* name = new QLabel(label, tile);
    name->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:12px;"));
    v->addWidget(name);
    if (parameter.param.type == BlueprintParamType::select) {
        const QStringList& optionList = parameter.param.options;
        if (optionList.isEmpty()) {
            v->addWidget(hint(QStringLiteral("no_available_options"), tile));
        } else {
            const QString shown = optionList.contains(display) ? display : optionList.front();
            QList<AppDropdownItem> items;
            const BlueprintParamSchema schema = parameter.param;
            for (const QString& o : optionList) {
                const QString text = formatBlueprintSelectOptionLabel(o, parameter.param).trimmed();
                std::function<QWidget*()> glyph;
                // A glyph is offered only if the option names a known shape and the parameter's
                // key is "shape", so the same word in another list stays plain text.
                if (trade_mount::resolveShapeGlyph(o) && schema.key.trimmed().toLower() == u"shape")
                    glyph = [schema, o] { return trade_mount::buildShapeGlyphPreview(schema, o); };
                items.append(AppDropdownItem{o, text.isEmpty() ? QStringLiteral("-") : text, glyph});
            }
            v->addWidget(dropdown(
                shown.isEmpty() ? QVariant() : QVariant(shown),
                shown.isEmpty() ? lookUpText(QStringLiteral("please_select"))
                                : formatBlueprintSelectOptionLabel(shown, parameter.param),
                items,
                [change, self](const QVariant& o) {
                    change(o.toString());
                    if (self)
                        self->rebuild();
                },
                tile, [schema](const QVariant& o) { return trade_mount::buildShapeGlyphPreview(schema, o.toString()); }));
        }
    } else {
        QLineEdit* edit = lineEdit(display, tile);
        // markRefusedField() finds the field by this name, and its prefix leads to the parameter
        // tab.
        edit->setObjectName(QStringLiteral("mount_param_") + parameter.id());
        // Typed text is stored without a rebuild, which would delete this very field under the
        // cursor.
        connect(edit, &QLineEdit::textEdited, this, change);
        v->addWidget(edit);
    }
    if (!description.isEmpty())
        v->addWidget(cappedText(description, QColor(QLatin1String(kGrey)), 11, tile));
    return tile;
}

QWidget* BlueprintTradeMountEditor::buildParameterTab()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(12);
    // A missing blueprint and a blueprint that exposes no parameters are told apart by different
    // hints.
    if (!selectedBlueprint()) {
        v->addWidget(hint(QStringLiteral("no_available_blueprints"), page));
    } else {
        const std::vector<BlueprintProjectParameterOption> params = parameters();
        if (params.empty())
            v->addWidget(hint(QStringLiteral("no_custom_parameters"), page));
        for (const BlueprintProjectParameterOption& p : params)
            v->addWidget(buildParamTile(p, page));
    }
    v->addStretch(1);
    return page;
}

// Both limits are kept as the text typed, not as numbers, and go into the save in that form.
QWidget* BlueprintTradeMountEditor::buildRiskTab()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(kGap);
    QPointer<BlueprintTradeMountEditor> self(this);
    QLineEdit* value = lineEdit(m_maxOrderValueText, page);
    // Both names here begin with "mount_max_", by which markRefusedField() leads to this tab.
    value->setObjectName(QStringLiteral("mount_max_order_value"));
    connect(value, &QLineEdit::textEdited, this, [self](const QString& t) {
        if (self)
            self->setMaxOrderValueText(t);
    });
    v->addWidget(labelledRow(QStringLiteral("max_order_value"), value, page));
    QLineEdit* daily = lineEdit(m_maxDailyOrdersText, page);
    daily->setObjectName(QStringLiteral("mount_max_daily_orders"));
    connect(daily, &QLineEdit::textEdited, this, [self](const QString& t) {
        if (self)
            self->setMaxDailyOrdersText(t);
    });
    v->addWidget(labelledRow(QStringLiteral("max_daily_orders"), daily, page));
    v->addStretch(1);
    return page;
}

QWidget* BlueprintTradeMountEditor::buildAuthorTab()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 14, 16, 14);
    auto* author = cappedText(readonlyText(metadataText(selectedBlueprint(), "author")), Qt::white, 12, page);
    author->setObjectName(QStringLiteral("mount_author_text"));
    v->addWidget(labelledRow(QStringLiteral("author"), author, page));
    v->addStretch(1);
    return page;
}

// --- standalone page ----------------------------------------------------------------------------------------

int BlueprintTradeMountStandalonePage::parseTabIndex(const QVariant& value)
{
    // A missing value or one that is not a number gives 0 and others are clamped: "2" gives 2, "7"
    // gives 3 and "-1" gives 0.
    bool ok = false;
    const int i = value.isValid() ? value.toString().trimmed().toInt(&ok) : 0;
    return std::clamp(ok ? i : 0, 0, 3);
}

// Window arguments are loose values, so each is read leniently: what is missing or unreadable
// leaves its input empty, and the window still opens.
BlueprintTradeMountEditor::Inputs BlueprintTradeMountStandalonePage::inputsFromEntry(const AppWindowEntry& entry)
{
    const AppWindowArguments& a = entry.arguments();
    BlueprintTradeMountEditor::Inputs in;
    // The mount travels as JSON text. If the text does not parse or is not an object, the editor
    // opens as for a new mount.
    const QVariant initial = a.value(QStringLiteral("initialMount"));
    if (initial.isValid()) {
        const std::optional<Json> parsed = parseJson(initial.toString().toStdString());
        if (parsed && parsed->is_object()) {
            // fromJson() can throw on an object that is no valid mount; this is logged and treated
            // like a missing one.
            try {
                in.initialMount = BlueprintTradeMount::fromJson(parsed->get_object());
            } catch (const std::exception& e) {
                qDebug().noquote() << "[BlueprintTradeMount][window] unreadable mount:" << e.what();
            }
        }
    }
    // Keeps absent and empty apart: a missing or null argument gives none, while an empty string
    // is passed on as such.
    auto text = [&a](const char* key) -> std::optional<QString> {
        const QVariant v = a.value(QLatin1String(key));
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toString();
    };
    in.blueprintId = text("blueprintId");
    in.symbol = text("symbol");
    in.marketType = text("marketType");
    in.sourceChartWindowKey = text("sourceChartWindowKey");
    in.sourceChartInterval = text("sourceChartInterval");
    in.preconfirmedReplaceMountId = text("preconfirmedReplaceMountId");
    // Not an argument: the window that opened this one is taken as the source chart window for the
    // interval sync.
    in.sourceWindowId = entry.parentWindowId();
    in.initialTabIndex = parseTabIndex(a.value(QStringLiteral("initialTabIndex")));
    return in;
}

BlueprintTradeMountStandalonePage::BlueprintTradeMountStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprint_trade_mount_page"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("BlueprintTradeMountStandalonePage{background:#262626;}"));
    // The closure below outlives this constructor, so it keeps the id and not the entry reference.
    const QString windowId = entry.id();
    // Shared by the title bar and the editor, so a saved mount, the cancel button and the title
    // bar all close the window the same way.
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    WindowTitleBar::Options bar;
    bar.title = entry.title();
    bar.onClose = close;
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    layout->addWidget(new WindowTitleBar(bar, this));
    auto* scope = new DefaultDialogActionScope(this);
    BlueprintTradeMountEditor::Inputs in = inputsFromEntry(entry);
    in.onClose = close;
    m_editor = new BlueprintTradeMountEditor(std::move(in));
    scope->setChild(m_editor);
    layout->addWidget(scope, 1);
}

} // namespace morvi
