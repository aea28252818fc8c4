/*
 * Shows a draggable settings window for one indicator, with an editor panel chosen by the
 * renderer's runtime type. showIndicatorSettingsDialog opens an overlay whose builder creates the
 * dialog, and the constructor asks the registry for a panel and places it in a scroll area between
 * header and footer. Panel and footer are linked by a shared IndicatorSettingsActions object: it
 * says whether a reset is available, and its changed signal rebuilds the footer buttons. The close
 * icon and the confirm button both end in the onClose callback, which pops the overlay route.
 */
#include "widget/indicator_settings/indicator_settings_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "indicators/band_renderers.h"
#include "indicators/kdj_renderer.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"
#include "widget/indicator_settings/band_settings_panels.h"
#include "widget/indicator_settings/line_settings_panels.h"
#include "widget/indicator_settings/profile_settings_panels.h"

namespace qix {

using Key = IndicatorSettingsTexts;

namespace {

// Wraps a panel constructor as a Builder. The panel is created without a parent, so whoever calls
// the builder has to adopt or delete it.
template<typename Panel>
IndicatorSettingsRegistry::Builder make()
{
    return [](IndicatorSettingsInputs in) -> IndicatorSettingsPanel* { return new Panel(std::move(in)); };
}

} // namespace

// The map is built on first use and then shared. Keys are exact types: a class derived from a
// listed renderer finds no entry until it gets its own line here.
const std::unordered_map<std::type_index, IndicatorSettingsRegistry::Builder>& IndicatorSettingsRegistry::registry()
{
    static const std::unordered_map<std::type_index, Builder> map = {
        {typeid(MARenderer), make<MASettingsPanel>()},
        {typeid(EMARenderer), make<EMASettingsPanel>()},
        {typeid(BollRenderer), make<BollSettingsPanel>()},
        {typeid(WMARenderer), make<WMASettingsPanel>()},
        {typeid(VWAPRenderer), make<VWAPSettingsPanel>()},
        {typeid(MACDRenderer), make<MACDSettingsPanel>()},
        {typeid(VolumeRenderer), make<VolumeSettingsPanel>()},
        {typeid(VolumeProfileRenderer), make<VolumeProfileSettingsPanel>()},
        {typeid(MarketProfileRenderer), make<MarketProfileSettingsPanel>()},
        {typeid(MarketStructureRenderer), make<MarketStructureSettingsPanel>()},
        {typeid(RSIRenderer), make<RSISettingsPanel>()},
        {typeid(MFIRenderer), make<MFISettingsPanel>()},
        {typeid(KDJRenderer), make<KDJSettingsPanel>()},
        {typeid(OBVRenderer), make<OBVSettingsPanel>()},
        {typeid(ATRRenderer), make<ATRSettingsPanel>()},
        {typeid(CCIRenderer), make<CCISettingsPanel>()},
        {typeid(DonChianRenderer), make<DonchianSettingsPanel>()},
        {typeid(SARRenderer), make<SARSettingsPanel>()},
        {typeid(SuperTrendRenderer), make<SuperTrendSettingsPanel>()},
    };
    return map;
}

bool IndicatorSettingsRegistry::hasPanel(const IndicatorRenderer& renderer)
{
    // typeid on a reference to a polymorphic object gives its dynamic type, which is what the map
    // is keyed by.
    return registry().count(typeid(renderer)) > 0;
}

// Returns null both when the instance has no renderer and when its type is not registered; the
// dialog shows a plain message in either case. The lookup finishes before inputs is moved into the
// builder, because r refers to the renderer held through inputs.
IndicatorSettingsPanel* IndicatorSettingsRegistry::buildPanel(IndicatorSettingsInputs inputs)
{
    if (!inputs.instance.renderer)
        return nullptr;
    const IndicatorRenderer& r = *inputs.instance.renderer;
    const auto it = registry().find(typeid(r));
    return it == registry().end() ? nullptr : it->second(std::move(inputs));
}

// A null style is replaced by a default one, so the other methods can dereference m_style without
// a check. The actions object is created before the panel because the panel's inputs carry a
// pointer to it.
IndicatorSettingsDialog::IndicatorSettingsDialog(IndicatorInstance instance, QixChartStylePtr style,
    std::function<void()> onChanged, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_instance(std::move(instance))
    , m_style(style ? std::move(style) : std::make_shared<const QixChartStyle>())
    , m_onClose(std::move(onClose))
    , m_actions(new IndicatorSettingsActions(this))
{
    setAttribute(Qt::WA_StyledBackground, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFF222428));
    pal.setColor(QPalette::Base, QColor(0xFF222428));
    pal.setColor(QPalette::Text, QColor(0xFFB2B2B2));
    pal.setColor(QPalette::WindowText, QColor(0xFFB2B2B2));
    setPalette(pal);
    const IndicatorSettingsTexts texts(m_style->texts());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    outer->setSpacing(0);

    m_titleBar = new QWidget(this);
    m_titleBar->setFixedHeight(34);
    m_titleBar->setCursor(Qt::SizeAllCursor);
    // Dragging is handled in eventFilter. The title label lets mouse events through, so a drag can
    // also start on the text.
    m_titleBar->installEventFilter(this);
    auto* tb = new QHBoxLayout(m_titleBar);
    tb->setContentsMargins(12, 0, 8, 0);
    ChartTextWidget::Style ts;
    ts.fontSize = 13;
    ts.color = QColor(0xFFB2B2B2);
    ts.softWrap = false;
    tb->addWidget(new ChartTextWidget(texts.text(Key::settings), ts), 1);
    ChartButtonParams cp;
    cp.type = ButtonWidgetType::icon;
    cp.icon = ChartIconSpec{IconWidgetType::svg, QStringLiteral("assets/svg/close.svg"), 12, 0xFF808080};
    cp.color = 0xFF808080;
    cp.hoverColor = 0xFFFFFFFF;
    cp.tooltip = m_style->texts().closeAction();
    cp.width = 22;
    cp.height = 22;
    cp.onTap = [this] {
        if (m_onClose)
            m_onClose();
    };
    m_close = new ChartButtonWidget(cp, m_titleBar);
    tb->addWidget(m_close);
    outer->addWidget(m_titleBar);

    m_header = new QWidget(this);
    QWidget* header = m_header;
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(15, 8, 15, 10);
    hv->setSpacing(4);
    ChartTextWidget::Style titleStyle;
    titleStyle.fontSize = 15;
    titleStyle.color = QColor(Qt::white);
    hv->addWidget(new ChartTextWidget(title(), titleStyle));
    ChartTextWidget::Style subStyle;
    subStyle.fontSize = 12;
    subStyle.color = QColor(0xFF808080);
    hv->addWidget(new ChartTextWidget(subtitle(), subStyle));
    outer->addWidget(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    m_holder = holder;
    holder->setAutoFillBackground(false);
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(15, 4, 15, 4);
    // The layout call below gives the unparented panel to holder. onChanged is moved away here, so
    // it must not be used later in this constructor.
    m_panel = IndicatorSettingsRegistry::buildPanel({m_instance, m_style, std::move(onChanged), m_actions});
    if (m_panel) {
        hl->addWidget(m_panel);
    } else {
        // With no panel there is nothing to reset, so any handler is cleared before the footer
        // reads hasReset.
        m_actions->clearOnReset();
        ChartTextWidget::Style ns;
        ns.fontSize = 12;
        ns.color = QColor(0xFFB2B2B2);
        hl->addWidget(new ChartTextWidget(texts.text(Key::indicatorNoConfigurableItems), ns));
    }
    // Takes up spare height so that a short panel stays at the top of the scroll area.
    hl->addStretch(1);
    m_scroll->setWidget(holder);
    outer->addWidget(m_scroll, 1);

    m_footer = new QWidget(this);
    auto* fl = new QHBoxLayout(m_footer);
    fl->setContentsMargins(15, 12, 15, 0);
    fl->setSpacing(10);
    fl->addStretch(1);
    outer->addWidget(m_footer);
    // The first build reads the reset state left by the panel's construction; the connection after
    // it covers later changes.
    rebuildFooter();
    connect(m_actions, &IndicatorSettingsActions::changed, this, &IndicatorSettingsDialog::rebuildFooter);
    setFixedWidth(420);
}

IndicatorSettingsDialog::~IndicatorSettingsDialog()
{
    // Disconnecting first keeps a changed signal sent during teardown from rebuilding the footer.
    // The panel is deleted by hand because QObject would otherwise delete the children in its own
    // order, and the actions object was added before the scroll area that holds the panel.
    disconnect(m_actions, nullptr, this, nullptr);
    delete m_panel; // before the actions it refers to
    m_panel = nullptr;
    m_actions->clearOnReset();
}

QString IndicatorSettingsDialog::title() const
{
    return IndicatorSettingsTexts(m_style->texts()).indicatorDisplayName(m_instance.name);
}

// Falls back from the localised subtitle to the renderer's full name, then to an empty string, for
// which the label hides itself.
QString IndicatorSettingsDialog::subtitle() const
{
    const QString s = IndicatorSettingsTexts(m_style->texts()).indicatorSubtitle(m_instance.name);
    if (!s.isEmpty())
        return s;
    return m_instance.renderer && m_instance.renderer->fullName() ? *m_instance.renderer->fullName() : QString();
}

// Replaces both buttons instead of updating them, so the enabled state of the reset button is
// taken afresh from the actions object each time.
void IndicatorSettingsDialog::rebuildFooter()
{
    auto* fl = static_cast<QHBoxLayout*>(m_footer->layout());
    for (ChartButtonWidget* b : {m_reset, m_confirm}) {
        if (b) {
            b->hide();
            // Deletion waits for the event loop, since a rebuild can be set off from within a
            // button's own click handler. Hiding first takes the old button out of the layout at
            // once.
            b->deleteLater();
        }
    }
    const IndicatorSettingsTexts texts(m_style->texts());
    ChartButtonWidget::SecondaryOptions so;
    so.isEnabled = m_actions->hasReset();
    // The guarded pointer turns a click into a no-op if the actions object is already gone.
    QPointer<IndicatorSettingsActions> actions = m_actions;
    m_reset = ChartButtonWidget::secondary(texts.text(Key::resetDefaults), [actions] {
        if (actions)
            actions->reset();
    }, 32, 96, so, m_footer);
    // Confirm just closes, as the close icon does; the dialog holds no pending edits to commit or
    // roll back.
    m_confirm = ChartButtonWidget::primary(m_style->texts().confirm(), [this] {
        if (m_onClose)
            m_onClose();
    }, 32, 96, 4, m_footer);
    fl->addWidget(m_reset);
    fl->addWidget(m_confirm);
}

void IndicatorSettingsDialog::dragBy(QPoint delta)
{
    // The running total is kept as well as the position, so that a later re-centring can add the
    // user's offset back.
    m_dragOffset += delta;
    move(pos() + delta);
}

// Sizes the dialog to its content within the window. Width is 420 or the window width if smaller;
// height is capped at 70 percent of the window but never drops below 120. In a window 800 high the
// cap is 560, so content wanting 400 gets 400 and content wanting 900 gets 560 and scrolls.
void IndicatorSettingsDialog::fitTo(QSize window)
{
    const int maxHeight = int(window.height() * 0.7);
    setFixedWidth(std::min(420, window.width()));
    const QMargins m = layout()->contentsMargins();
    // The holder's hint is used rather than the scroll area's, because it reflects the full
    // content height.
    const int want = m_titleBar->height() + m_header->sizeHint().height() + m_holder->sizeHint().height()
        + m_footer->sizeHint().height() + m.top() + m.bottom() + 4;
    setFixedHeight(std::max(120, std::min(maxHeight, want)));
}

// Serves two watched objects: the title bar for dragging, and the parent overlay for resizing.
// Title bar mouse presses, moves and releases are consumed, while other events go on to the base
// class.
bool IndicatorSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleBar) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                m_dragFrom = e->globalPosition().toPoint();
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (m_dragFrom) {
                // Global coordinates are needed because the title bar moves along with the dialog,
                // which would distort local ones. Moving from (500, 300) to (510, 305) shifts the
                // dialog by (10, 5), and the new point becomes the base for the next step.
                const QPoint now = e->globalPosition().toPoint();
                dragBy(now - *m_dragFrom);
                m_dragFrom = now;
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            m_dragFrom.reset();
            return true;
        default:
            break;
        }
    }
    // The zero timer runs after the current resize handling, so this position is applied last, and
    // having this as its context cancels it if the dialog is destroyed. With a 1000 x 800 parent,
    // a 420 x 400 dialog and an offset of (10, 5), the centre position (290, 200) becomes (300,
    // 205).
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The overlay re-centres its content on resize; keep the dragged offset.
        QTimer::singleShot(0, this, [this] {
            if (parentWidget()) {
                fitTo(parentWidget()->size());
                const QSize s = size();
                move(QPoint((parentWidget()->width() - s.width()) / 2, (parentWidget()->height() - s.height()) / 2)
                    + m_dragOffset);
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

void IndicatorSettingsDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The half-pixel inset puts the 1 px border on pixel centres, which keeps straight edges sharp
    // under antialiasing.
    body.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(body, QColor(0xFF222428));
    p.setPen(QPen(QColor(0xFF3A3C40), 1));
    p.drawPath(body);
    // The rounded shape gives the top corners the body's radius, and the added rectangle squares
    // off the bottom ones. Merging them yields a single outline that ends at 34.5, in line with
    // the title bar's fixed height of 34.
    QPainterPath title;
    title.addRoundedRect(QRectF(0.5, 0.5, width() - 1, 34), 4, 4);
    title.addRect(QRectF(0.5, 20, width() - 1, 14.5));
    p.fillPath(title.simplified(), QColor(0xFF2B2D31));
}

ChartOverlayDialog* showIndicatorSettingsDialog(QWidget* context, const IndicatorInstance& instance,
    std::function<void()> onChanged, QixChartStylePtr style, std::function<void()> onClosed)
{
    // The builder captures copies of its inputs, so it does not depend on this function's
    // arguments still existing when it runs.
    std::function<QWidget*(ChartDialogRoute<bool>)> builder = [instance, onChanged, style](ChartDialogRoute<bool> route) -> QWidget* {
        auto* dialog = new IndicatorSettingsDialog(instance, style, onChanged, [route] { route.pop(); });
        if (route.dialog()) {
            dialog->fitTo(route.dialog()->size());
            // Lets the dialog see the overlay's resize events. The filter reacts to them only
            // while the overlay is also the dialog's parent.
            route.dialog()->installEventFilter(dialog);
        }
        return dialog;
    };
    // The route's result is ignored, so onClosed runs the same way whatever value the dialog
    // closed with.
    std::function<void(std::optional<bool>)> done = [onClosed](std::optional<bool>) {
        if (onClosed)
            onClosed();
    };
    return showChartOverlayDialog<bool>(context, builder, done);
}

} // namespace qix
