/*
 * Builds the order entry form of one window and keeps its widgets in step with a
 * CreateOrderController. Controller values notify the page, which queues a single refresh for the
 * next event-loop turn; edits and clicks go the other way into the controller, with
 * m_syncingWidgets holding back the combo handlers while refresh writes. Live prices take a
 * shorter path that rewrites just the button prices and the figures. To open a window, show passes
 * the permission gate, openWindow checks the fields and buildOpenRequest packs them into
 * arguments. The standalone page unpacks those, registers a controller under the window's tag and
 * deletes the page before that controller.
 */
#include "pages/window/create_order/create_order_page.h"

#include <cmath>
#include <stdexcept>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVariantAnimation>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/order_config_service.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/quantity_slider.h"
#include "global/service_registry.h"
#include "pages/home/home_controller.h"
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/create_order/price_tag.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

// The role and active selectors match dynamic properties, which Qt evaluates when a widget is
// styled, so a role has to be set before the widget is first shown. The tab rules here give way to
// paintTabLabel, which puts a sheet on the button itself.
const char* kStyle = R"(
QWidget#create_order_page, QWidget#create_order_body { background: #303030; }
QLabel { color: #B2B2B2; font-size: 12px; }
QLabel[role="value"] { color: #FFFFFF; }
QLineEdit { background: #262626; color: #FFFFFF; border: 1px solid #4A4A4A; border-radius: 4px; padding: 5px 6px; font-size: 13px; }
QLineEdit:focus { border: 1px solid #FF5714; }
QLineEdit[readOnly="true"] { color: #808080; }
QComboBox { background: #262626; color: #FFFFFF; border: 1px solid #4A4A4A; border-radius: 4px; padding: 4px 8px; font-size: 12px; }
QComboBox:focus { border: 1px solid #FF5714; }
QComboBox QAbstractItemView { background: #262626; color: #FFFFFF; selection-background-color: #FF5714; }
QPushButton[role="tile"] { background: #3A3A3A; color: #FFFFFF; border: none; border-radius: 4px; padding: 6px; font-size: 12px; }
QPushButton[role="tab"] { background: transparent; color: #808080; border: none; padding: 8px; font-size: 12px; }
QPushButton[role="tab"][active="true"] { color: #FFFFFF; font-weight: 600; }
QWidget#create_order_info { background: rgba(255,255,255,0.05); border-radius: 4px; }
)";

QLabel* label(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// Lays the children out from left to right and takes them over as children of the new widget. Line
// edits get stretch 1 and other widgets 0, so an edit fills the free width; callers that want
// equal shares, such as the two mode tiles, set the stretches on the returned layout afterwards.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> children, int spacing = 6)
{
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* c : children) {
        c->setParent(w);
        h->addWidget(c, qobject_cast<QLineEdit*>(c) ? 1 : 0);
    }
    return w;
}

// The vertical counterpart of row. The parent may be null for a block that is handed straight on
// to another row or column, since that call reparents it.
QWidget* column(QWidget* parent, std::initializer_list<QWidget*> children, int spacing = 6)
{
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* c : children) {
        c->setParent(w);
        v->addWidget(c);
    }
    return w;
}

// A suffix shown inside an input's right end.
QLabel* attachSuffix(QLineEdit* edit)
{
    auto* suffix = new QLabel(edit);
    // Clicks pass through the label to the edit below, so the text cursor can still be placed at
    // the right end.
    suffix->setAttribute(Qt::WA_TransparentForMouseEvents);
    suffix->setStyleSheet(QStringLiteral("color:#B2B2B2;font-size:12px;background:transparent;"));
    auto* h = new QHBoxLayout(edit);
    h->setContentsMargins(0, 0, 8, 0);
    h->addStretch(1);
    h->addWidget(suffix, 0, Qt::AlignVCenter);
    return suffix;
}

// Sets the suffix and reserves room for it in the edit's right text margin, so that typed text
// stops before it instead of running underneath. A text 30 pixels wide needs 30 + 8 = 38, the 8
// being the right margin of the layout made in attachSuffix. A hidden or empty suffix gives the
// room back.
void fitSuffix(QLineEdit* edit, QLabel* suffix, const QString& text, bool shown)
{
    suffix->setText(text);
    suffix->setVisible(shown && !text.isEmpty());
    const int room = suffix->isVisible() ? suffix->fontMetrics().horizontalAdvance(text) + 8 : 0;
    const QMargins m = edit->textMargins();
    if (m.right() != room)
        edit->setTextMargins(m.left(), m.top(), room, m.bottom());
}

// The space above a row of the form.
void setGapAbove(QWidget* w, int gap)
{
    // The gap lives in the row's own margins and the form layout has no spacing, so a hidden row
    // takes its gap away with it.
    const QMargins m = w->contentsMargins();
    if (m.top() != gap)
        w->setContentsMargins(m.left(), gap, m.right(), m.bottom());
}

// A select whose closed field shows its text at the right end.
class RightAlignedComboBox final : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    // Paints in two passes. The text is removed from the style option first, so the style draws
    // the frame and the arrow without it; the saved text is then drawn by hand, right-aligned in
    // the edit field and 2 pixels in from its edge. Leaving the text in the option would show it
    // twice.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QString text = option.currentText;
        option.currentText.clear();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(field.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, text);
    }
};

// A spot tab's label: grey and regular when inactive, white and semi-bold when active, changing over 180 ms.
void paintTabLabel(QPushButton* tab, double t)
{
    // The colour is blended but the weight can't be, so it switches at the midpoint. At t = 0.5
    // each channel lies halfway between 128 and 255, about 191, and the weight turns from 400 to
    // 600 in the same step.
    const QColor from = QColor::fromRgba(0xFF808080), to = QColor::fromRgba(0xFFFFFFFF);
    const QColor c = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                                      from.greenF() + (to.greenF() - from.greenF()) * t,
                                      from.blueF() + (to.blueF() - from.blueF()) * t);
    tab->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;padding:8px;font-size:12px;"
                                      "color:%1;font-weight:%2;}")
                           .arg(c.name(), t >= 0.5 ? QStringLiteral("600") : QStringLiteral("400")));
}

// Keeps its state on the tab itself: the property "active" holds the last requested state and
// "labelT" the position now painted. refresh calls this on each run, so an unchanged state returns
// early and a running animation isn't restarted. The first call has no earlier state to move from
// and paints the final look at once.
void animateTabLabel(QPushButton* tab, bool active)
{
    const double target = active ? 1.0 : 0.0;
    auto* running = tab->findChild<QVariantAnimation*>(QStringLiteral("tab_label_animation"));
    if (tab->property("active").isValid() && tab->property("active").toBool() == active)
        return;
    const bool first = !tab->property("active").isValid();
    tab->setProperty("active", active);
    if (first) {
        tab->setProperty("labelT", target);
        paintTabLabel(tab, target);
        return;
    }
    // The animation is a named child of the tab: it is made on the first real change, found again
    // by name later and destroyed with the tab.
    if (!running) {
        running = new QVariantAnimation(tab);
        running->setObjectName(QStringLiteral("tab_label_animation"));
        running->setDuration(180);
        QObject::connect(running, &QVariantAnimation::valueChanged, tab, [tab](const QVariant& v) {
            tab->setProperty("labelT", v.toDouble());
            paintTabLabel(tab, v.toDouble());
        });
    }
    running->stop();
    // Starting from the painted position, not from the opposite end, keeps the colour from jumping
    // when the side is switched back within the 180 ms.
    running->setStartValue(tab->property("labelT").toDouble());
    running->setEndValue(target);
    running->start();
}

// Makes the combo show the given (value, text) pairs with the selected value current. The list is
// rebuilt just when a value or a text differs, so a refresh that changes nothing leaves the items
// alone. A selected value that isn't in the list gives index -1, which clears the selection and
// lets the placeholder text appear.
void setComboItems(QComboBox* combo, const QList<QPair<QString, QString>>& items, const QString& selected)
{
    // Clearing and refilling moves the current index. Without the blocker those moves would reach
    // the combo's handler and be taken for the user's choice.
    const QSignalBlocker block(combo);
    bool same = combo->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = combo->itemData(i).toString() == items[i].first && combo->itemText(i) == items[i].second;
    if (!same) {
        combo->clear();
        for (const auto& [value, text] : items)
            combo->addItem(text, value);
    }
    const int index = combo->findData(selected);
    combo->setCurrentIndex(index);
}

// The spot side tabs' bar: its dark ground and bottom edge, the accent tint of the active half with its
// two edges, and the short accent line under it; both slide to a newly active half over 180 ms.
class SpotTabIndicator final : public QWidget
{
public:
    // The indicator is a child of the bar but not in its layout, so it copies the bar's rectangle
    // here and follows it through the event filter. lower() puts it behind the tab buttons, so it
    // must be created after they are in the bar; their transparent background lets it show
    // through. Mouse events pass through it.
    explicit SpotTabIndicator(QWidget* bar)
        : QWidget(bar)
        , m_slide(new QVariantAnimation(this))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_slide->setDuration(180);
        m_slide->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_position = v.toReal();
            update();
        });
        bar->installEventFilter(this);
        setGeometry(bar->rect());
        lower();
    }
    // Moves the highlight to the half of the given side, where 1 is the right half and any other
    // value the left. refresh calls this repeatedly, so a target that is already set returns at
    // once and doesn't restart the slide.
    void setSide(int side)
    {
        const qreal target = side == 1 ? 1 : 0;
        if (target == m_target)
            return;
        m_target = target;
        m_slide->stop();
        // With nothing on screen there is no slide to watch: the position is set directly, so the
        // bar is right from its first frame.
        if (!isVisible()) {
            m_position = target;
            update();
            return;
        }
        // The slide begins wherever the highlight stands now, so a reversal halfway turns back
        // smoothly.
        m_slide->setStartValue(m_position);
        m_slide->setEndValue(target);
        m_slide->start();
    }
    // Width of the line under the active half.
    static qreal lineWidth(qreal half) { return std::clamp(0.72 * half, 80.0, 160.0); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The indicator just watches the bar's resize. The event isn't consumed, so the bar still
        // handles it and lays out its buttons.
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(static_cast<QWidget*>(parent())->rect());
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        // The layers are painted from back to front: ground, bottom edge, tint of the active half,
        // its two side edges, and last the accent line. Changing the order would hide the finer
        // parts under the tint.
        QPainter p(this);
        const QRectF r = rect();
        p.fillRect(r, QColor::fromRgba(0xFF262626));
        p.fillRect(QRectF(0, r.height() - 0.5, r.width(), 0.5), QColor(0, 0, 0, 128));
        const qreal half = r.width() / 2;
        // m_position runs from 0 to 1 and is counted in halves. In a bar 400 wide the active area
        // spans 0 to 200 at position 0, 100 to 300 in the middle of a slide and 200 to 400 at
        // position 1.
        const QRectF active(m_position * half, 0, half, r.height());
        auto accent = [](qreal alpha) {
            QColor c = QColor::fromRgba(0xFFFF5714);
            c.setAlphaF(alpha);
            return c;
        };
        QLinearGradient tint(active.topLeft(), active.bottomLeft());
        tint.setColorAt(0, accent(0.10));
        tint.setColorAt(0.5, accent(0.30));
        tint.setColorAt(1, accent(0.40));
        p.fillRect(active, tint);
        QLinearGradient edge(active.topLeft(), active.bottomLeft());
        edge.setColorAt(0, accent(0.10));
        edge.setColorAt(1, accent(0.60));
        p.fillRect(QRectF(active.left(), 0, 1, r.height()), edge);
        p.fillRect(QRectF(active.right() - 1, 0, 1, r.height()), edge);
        // The width is 0.72 of the half, held between 80 and 160: a half of 100 gives 72 and is
        // raised to 80, one of 150 gives 108, and one of 300 gives 216 and is cut to 160. The line
        // is then centred in the half.
        const qreal w = lineWidth(half);
        const QRectF line(active.left() + (half - w) / 2, r.height() - 1, w, 1);
        QLinearGradient g(line.topLeft(), line.topRight());
        g.setColorAt(0, accent(0));
        g.setColorAt(0.2, accent(0.6));
        g.setColorAt(0.5, accent(1));
        g.setColorAt(0.8, accent(0.6));
        g.setColorAt(1, accent(0));
        p.fillRect(line, g);
    }

private:
    QVariantAnimation* m_slide;
    qreal m_position = 0;
    qreal m_target = 0;
};

QString gradientButtonStyle(const char* top, const char* bottom)
{
    return QStringLiteral("QPushButton { color: #FFFFFF; font-size: 13px; border: none; border-radius: 4px; "
                          "min-height: 36px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }"
                          "QPushButton:disabled { color: #B2B2B2; }")
        .arg(QLatin1String(top), QLatin1String(bottom));
}

} // namespace

// --- OrderDialog -----------------------------------------------------------------------------------

OrderDialog::OrderDialog(QWidget* parent)
    : QWidget(parent)
{
    // This overlay starts hidden; the page stretches it over its whole area and shows it while
    // progressVisible is set. Though it paints just the box in the middle, it covers the form, so
    // mouse clicks land on it and not on the inputs below.
    setObjectName(QStringLiteral("order_progress_dialog"));
    setAttribute(Qt::WA_NoSystemBackground);
    m_title = new QLabel(this);
    m_text = new QLabel(this);
    m_loader = new MugLoader(this);
    m_loader->setFixedSize(24, 24);
    m_title->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:13px;font-weight:600;"));
    m_text->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:12px;"));
    retranslate();
    hide();
}

void OrderDialog::retranslate()
{
    m_title->setText(lookUpText(QStringLiteral("order_execution")));
    m_text->setText(lookUpText(QStringLiteral("sending_order_to_exchange")));
}

QString OrderDialog::text() const
{
    return m_text->text();
}

bool OrderDialog::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LanguageChange:
        retranslate();
        break;
    default:
        break;
    }
    // The base handler must still run for a language change as well, because it passes the event
    // on to the child widgets.
    return QWidget::event(event);
}

// Draws a box of 300 by 96 in the middle of the page, with a title strip of 34 above a dividing
// line, and places the child widgets relative to it. On a page of 360 by 500 the box starts at
// (30, 202), the title at x 42 and the loader at (46, 255). The 19 centres the 24-high loader in
// the 62 left below the line.
void OrderDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - 300) / 2.0, (height() - 96) / 2.0, 300, 96);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    p.fillPath(path, QColor::fromRgba(0xFF303030));
    p.setPen(QColor::fromRgba(0xFF4B4C4E));
    p.drawPath(path);
    p.drawLine(QPointF(box.left(), box.top() + 34), QPointF(box.right(), box.top() + 34));
    // The children are positioned while painting because the box has no layout; they follow the
    // overlay's size since a resize brings a new paint.
    m_title->setGeometry(int(box.left() + 12), int(box.top()), 276, 34);
    m_loader->move(int(box.left() + 16), int(box.top() + 34 + 19));
    m_text->setGeometry(int(box.left() + 52), int(box.top() + 34), 236, 62);
}

// --- CreateOrderPage -------------------------------------------------------------------------------

CreateOrderPage::CreateOrderPage(CreateOrderController* controller, QString title, QString windowId,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_title(std::move(title))
    , m_windowId(std::move(windowId))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("create_order_page"));
    setAttribute(Qt::WA_StyledBackground);
    setMinimumWidth(kWidth);
    // The widgets have to exist before the watchers are connected and the first refresh writes to
    // them. Without a controller the form is still built but stays unfilled, as refresh returns at
    // once.
    build();
    if (m_controller) {
        m_controller->windowContext = this;
        m_controller->bindManagedWindowId(m_windowId);
        // The callback is stored in the controller, which may outlive the page, so it holds a
        // guarded pointer. CreateOrderOutcomes::closeWindow awaits it when no managed window can
        // be closed or the window is still there after the manager's attempt.
        QPointer<CreateOrderPage> self(this);
        m_controller->closeWindowCallback = [self]() -> QCoro::Task<void> {
            if (self && self->m_onClose)
                self->m_onClose();
            co_return;
        };
        // The page is the context object, so these connections end with it. Several values
        // changing in one turn lead to one refresh, because scheduleRefresh drops repeated
        // requests while one is waiting.
        auto watch = [this](RxNotifier* n) { connect(n, &RxNotifier::changed, this, [this] { scheduleRefresh(); }); };
        CreateOrderController& c = *m_controller;
        for (RxNotifier* n : {c.symbol.notifier(), c.type.notifier(), c.orderType.notifier(), c.timeInForce.notifier(),
                              c.spotSide.notifier(), c.quantityUnitMode.notifier(), c.quantityPercent.notifier(),
                              c.availableBalance.notifier(), c.triggerPriceType.notifier(),
                              c.tpSlEnabled.notifier(), c.spotProfitUnitMode.notifier(),
                              c.spotStopLossUnitMode.notifier(), c.quantitySliderActive.notifier(),
                              c.progressVisible.notifier(), c.submitting.notifier()})
            watch(n);
        // Live prices touch only the price tags and the figures.
        for (RxNotifier* n : {c.currentPrice.notifier(), c.buyTradePrice.notifier(), c.sellTradePrice.notifier(),
                              c.canOpenLong.notifier(), c.canOpenShort.notifier(), c.buyQuantity.notifier(),
                              c.sellQuantity.notifier()})
            connect(n, &RxNotifier::changed, this, [this] { schedulePriceRefresh(); });
        // A typed price queues the light refresh too, without rebuilding the options and rows of
        // the form.
        connect(c.priceInput, &InputTextController::textChanged, this, [this] { schedulePriceRefresh(); });
        if (auto* orders = tryFind<OrderConfigService>()) {
            watch(orders->lever().notifier());
            watch(orders->accountModel().notifier());
        }
        if (auto* config = tryFind<ConfigService>())
            watch(config->defaultDataSource().notifier());
        // The controller's general update signal carries an id; ids other than "createOrder" don't
        // concern this form.
        connect(m_controller, &Controller::updated, this, [this](const QString& id) {
            if (id == QLatin1String("createOrder"))
                scheduleRefresh();
        });
    }
    // Run directly and not queued, so the form is filled before the constructor returns.
    refresh();
}

CreateOrderPage::~CreateOrderPage() = default;

// Ties a line edit and a controller input together in both directions and makes Return submit the
// order. The input must not be null. No loop arises: textEdited fires for typing but not for
// setText, and the way back writes just when the texts differ.
void CreateOrderPage::bindEdit(QLineEdit* edit, InputTextController* input)
{
    edit->setText(input->text());
    connect(edit, &QLineEdit::textEdited, input, [input](const QString& t) {
        input->setText(t);
        input->setCursorPosition(int(t.size()));
    });
    connect(input, &InputTextController::textChanged, edit, [edit](const QString& t) {
        // setText would move the cursor to the end. When the change came from typing in this edit
        // the texts already match, so the cursor stays where the user put it.
        if (edit->text() != t)
            edit->setText(t);
    });
    connect(edit, &QLineEdit::returnPressed, this, [this] {
        if (m_controller)
            m_controller->submitCurrentOrderByKeyboard();
    });
}

// Creates the widgets once; the order in which rows join the form layout is their order on screen.
// Rows for every order type are built here, and refresh later decides which are visible. The title
// bar stays outside the scroll area, so it remains in place while the form scrolls.
void CreateOrderPage::build()
{
    setStyleSheet(QString::fromLatin1(kStyle));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_centerText = new QLabel;
    m_centerText->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:12px;"));
    WindowTitleBar::Options bar;
    bar.title = m_title;
    bar.onClose = [this] {
        if (!m_onClose)
            return;
        // This runs from a click on the title bar. Qt doesn't support exceptions leaving an event
        // handler, so a failing close is logged here and the window stays usable.
        try {
            m_onClose();
        } catch (const std::exception& error) {
            qDebug().noquote() << QStringLiteral("关闭创建订单窗口失败: ") + QString::fromUtf8(error.what());
        }
    };
    bar.centerView = m_centerText;
    bar.height = kTitleBarHeight;
    bar.cornerRadius = 0;
    // A page opened without a window id is embedded in other content and gets a bar that doesn't
    // act on a native window.
    bar.nativeWindow = !m_windowId.trimmed().isEmpty();
    m_titleBar = new WindowTitleBar(bar, this);
    outer->addWidget(m_titleBar);

    // The form scrolls when the window is lower than it.
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("create_order_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#create_order_scroll{background:#303030;border:none;}"));
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("create_order_body"));
    holder->setAttribute(Qt::WA_StyledBackground);
    auto* hv = new QVBoxLayout(holder);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->setSpacing(0);
    // The form sits in its own widget above a stretch: in a tall window the stretch takes the
    // spare height and m_body keeps its natural one. desiredWindowHeight relies on this size hint,
    // so rows belong in m_body and not in the holder.
    m_body = new QWidget(holder);
    m_body->setObjectName(QStringLiteral("create_order_form_body"));
    auto* v = new QVBoxLayout(m_body);
    v->setContentsMargins(0, 0, 0, 15);
    v->setSpacing(0);
    hv->addWidget(m_body);
    hv->addStretch(1);
    scroll->setWidget(holder);
    outer->addWidget(scroll, 1);

    // Spot side tabs.
    m_buyTab = new QPushButton;
    m_sellTab = new QPushButton;
    for (QPushButton* t : {m_buyTab, m_sellTab}) {
        t->setProperty("role", "tab");
        t->setFocusPolicy(Qt::NoFocus);
        t->setCursor(Qt::PointingHandCursor);
    }
    m_buyTab->setObjectName(QStringLiteral("create_order_buy_tab"));
    m_sellTab->setObjectName(QStringLiteral("create_order_sell_tab"));
    // The click changes nothing but spotSide. Its notifier queues a refresh, which then updates
    // both tabs, the indicator, the figures and the submit button.
    connect(m_buyTab, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->spotSide.set(0);
    });
    connect(m_sellTab, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->spotSide.set(1);
    });
    m_tabs = row(m_body, {m_buyTab, m_sellTab}, 0);
    m_tabs->setFixedHeight(36);
    m_tabIndicator = new SpotTabIndicator(m_tabs);
    v->addWidget(m_tabs);

    auto* form = new QWidget(m_body);
    m_form = form;
    auto* f = new QVBoxLayout(form);
    f->setContentsMargins(15, 0, 15, 0);
    f->setSpacing(0);
    v->addWidget(form);

    // Margin mode and leverage tiles.
    m_marginTile = new QPushButton;
    m_leverTile = new QPushButton;
    for (QPushButton* t : {m_marginTile, m_leverTile}) {
        t->setProperty("role", "tile");
        t->setFocusPolicy(Qt::NoFocus);
        t->setCursor(Qt::PointingHandCursor);
    }
    m_marginTile->setObjectName(QStringLiteral("create_order_margin_tile"));
    m_leverTile->setObjectName(QStringLiteral("create_order_lever_tile"));
    connect(m_marginTile, &QPushButton::clicked, this, [this] { showAccountModeDialog(); });
    connect(m_leverTile, &QPushButton::clicked, this, [this] { showLeverageDialog(); });
    m_modeRow = row(form, {m_marginTile, m_leverTile}, 10);
    // row gives buttons no stretch, so the equal shares of the two tiles are set here.
    static_cast<QHBoxLayout*>(m_modeRow->layout())->setStretch(0, 1);
    static_cast<QHBoxLayout*>(m_modeRow->layout())->setStretch(1, 1);
    f->addWidget(m_modeRow);

    // Order type (first in the tab order: the window opens with it focused).
    m_typeTitle = label(nullptr);
    m_typeCombo = new QComboBox;
    m_typeCombo->setObjectName(QStringLiteral("create_order_type_select"));
    m_typeCombo->setFixedHeight(32);
    // Changes made by refresh must not return to the controller as a choice of the user, and index
    // -1 stands for no selection and has no value to send. The order type decides which rows are
    // visible, so the window height is asked for again as well.
    connect(m_typeCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_syncingWidgets || !m_controller || index < 0)
            return;
        m_controller->setOrderType(m_typeCombo->itemData(index).toString());
        scheduleResizeWindowToContent();
    });
    m_typeRow = column(form, {m_typeTitle, m_typeCombo});
    f->addWidget(m_typeRow);

    // Trigger price.
    m_triggerTitle = label(nullptr);
    m_triggerEdit = new QLineEdit;
    m_triggerEdit->setObjectName(QStringLiteral("create_order_trigger_input"));
    m_triggerTypeCombo = new QComboBox;
    m_triggerTypeCombo->setFixedHeight(30);
    m_triggerTypeCombo->view()->setMinimumWidth(88);
    connect(m_triggerTypeCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncingWidgets && m_controller && index >= 0)
            m_controller->setTriggerPriceType(m_triggerTypeCombo->itemData(index).toString());
    });
    m_triggerSuffix = attachSuffix(m_triggerEdit);
    m_triggerRow = column(form, {m_triggerTitle, row(nullptr, {m_triggerEdit, m_triggerTypeCombo})});
    f->addWidget(m_triggerRow);

    // Limit price.
    m_priceTitle = label(nullptr);
    m_priceEdit = new QLineEdit;
    m_priceEdit->setObjectName(QStringLiteral("create_order_price_input"));
    m_priceSuffix = attachSuffix(m_priceEdit);
    m_priceRow = column(form, {m_priceTitle, m_priceEdit});
    f->addWidget(m_priceRow);

    // Spot market orders: a read-only price field.
    m_marketPriceTitle = label(nullptr);
    m_marketPriceField = new QLineEdit;
    m_marketPriceField->setReadOnly(true);
    m_marketPriceField->setFocusPolicy(Qt::NoFocus);
    m_marketPriceRow = column(form, {m_marketPriceTitle, m_marketPriceField});
    f->addWidget(m_marketPriceRow);

    // Quantity.
    m_quantityTitle = label(nullptr);
    m_quantityEdit = new QLineEdit;
    m_quantityEdit->setObjectName(QStringLiteral("create_order_quantity_input"));
    m_unitCombo = new RightAlignedComboBox;
    m_unitCombo->setObjectName(QStringLiteral("create_order_unit_select"));
    m_unitCombo->setFixedHeight(30);
    m_unitCombo->setMinimumWidth(72);
    m_unitCombo->view()->setMinimumWidth(100);
    connect(m_unitCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncingWidgets && m_controller && index >= 0)
            m_controller->setQuantityUnitMode(m_unitCombo->itemData(index).toString());
    });
    m_slider = new QuantitySliderBar;
    m_slider->setObjectName(QStringLiteral("create_order_quantity_slider"));
    m_slider->onChange = [this](double pct) {
        if (m_controller)
            m_controller->onQuantityPercentChanged(pct);
    };
    m_slider->onStart = [this] {
        if (m_controller)
            m_controller->quantitySliderActive.set(true);
    };
    m_slider->onEnd = [this] {
        if (m_controller)
            m_controller->quantitySliderActive.set(false);
    };
    // An interrupted drag ends like a finished one. Otherwise quantitySliderActive would stay on
    // and the slider would keep its active look.
    m_slider->onCancel = m_slider->onEnd;
    m_quantityRow = new QWidget(form);
    auto* q = new QVBoxLayout(m_quantityRow);
    q->setContentsMargins(0, 0, 0, 0);
    q->setSpacing(0);
    m_quantityTitle->setParent(m_quantityRow);
    q->addWidget(m_quantityTitle);
    q->addSpacing(6);
    // refresh reaches the whole quantity block by going two parents up from m_quantityEdit. The
    // nesting of edit, this row and m_quantityRow therefore has to stay as it is, or refresh would
    // hide the wrong widget.
    q->addWidget(row(m_quantityRow, {m_quantityEdit, m_unitCombo}));
    q->addSpacing(8);
    m_slider->setParent(m_quantityRow);
    q->addWidget(m_slider);
    f->addWidget(m_quantityRow);

    // TP/SL box and time in force.
    m_tpSlCheck = new AppCheckbox(false, [this](bool on) {
        if (m_syncingWidgets || !m_controller)
            return;
        m_controller->tpSlEnabled.set(on);
        // The tick is read back from the controller, so it shows the value held there even if a
        // listener changed it again during set.
        m_tpSlCheck->setValue(m_controller->tpSlEnabled.value());
        scheduleResizeWindowToContent();
    }, QStringLiteral("take_profit_stop_loss"));
    m_tpSlCheck->setObjectName(QStringLiteral("create_order_tpsl_checkbox"));
    m_tpSlCheck->setFocusPolicy(Qt::TabFocus);
    m_tifTitle = label(nullptr);
    m_tifCombo = new QComboBox;
    m_tifCombo->setObjectName(QStringLiteral("create_order_tif_select"));
    m_tifCombo->setFixedSize(50, 22);
    m_tifCombo->view()->setMinimumWidth(88);
    m_tifCombo->setStyleSheet(QStringLiteral("QComboBox#create_order_tif_select{background:transparent;border:none;"
                                             "color:#FFFFFF;padding:0 2px;font-size:12px;}"));
    // Click focus keeps this small select out of the Tab sequence, as with the two unit selects of
    // the take-profit and stop-loss inputs.
    m_tifCombo->setFocusPolicy(Qt::ClickFocus);
    connect(m_tifCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncingWidgets && m_controller && index >= 0)
            m_controller->timeInForce.set(m_tifCombo->itemData(index).toString());
    });
    auto* spacer = new QWidget;
    m_optionsRow = row(form, {m_tpSlCheck, spacer, m_tifTitle, m_tifCombo});
    // The empty widget at index 1 takes the free width and so pushes the time-in-force title and
    // select to the right end.
    static_cast<QHBoxLayout*>(m_optionsRow->layout())->setStretch(1, 1);
    // "effective_time", 8, the select.
    static_cast<QHBoxLayout*>(m_optionsRow->layout())->setSpacing(0);
    // Before this call the items are the checkbox 0, the spacer 1, the title 2 and the select 3.
    // Inserting at 3 puts the gap of 8 between title and select; the other neighbours stay without
    // spacing.
    static_cast<QHBoxLayout*>(m_optionsRow->layout())->insertSpacing(3, 8);
    f->addWidget(m_optionsRow);

    // TP/SL inputs.
    m_tpTitle = label(nullptr);
    m_slTitle = label(nullptr);
    m_tpEdit = new QLineEdit;
    m_slEdit = new QLineEdit;
    m_tpEdit->setObjectName(QStringLiteral("create_order_tp_input"));
    m_slEdit->setObjectName(QStringLiteral("create_order_sl_input"));
    m_tpUnit = new QComboBox;
    m_slUnit = new QComboBox;
    m_tpSuffix = attachSuffix(m_tpEdit);
    m_slSuffix = attachSuffix(m_slEdit);
    // These selects show a unit for spot orders. For futures refresh hides them and shows the
    // quote asset as a suffix inside the edits instead.
    for (QComboBox* u : {m_tpUnit, m_slUnit}) {
        u->setFixedWidth(72);
        u->setFocusPolicy(Qt::ClickFocus);
    }
    connect(m_tpUnit, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncingWidgets && m_controller && index >= 0)
            m_controller->setSpotProfitUnitMode(m_tpUnit->itemData(index).toString());
    });
    connect(m_slUnit, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncingWidgets && m_controller && index >= 0)
            m_controller->setSpotStopLossUnitMode(m_slUnit->itemData(index).toString());
    });
    QWidget* tpBlock = column(nullptr, {m_tpTitle, row(nullptr, {m_tpEdit, m_tpUnit})});
    QWidget* slBlock = column(nullptr, {m_slTitle, row(nullptr, {m_slEdit, m_slUnit})});
    m_tpSlRow = row(form, {tpBlock, slBlock}, 10);
    static_cast<QHBoxLayout*>(m_tpSlRow->layout())->setStretch(0, 1);
    static_cast<QHBoxLayout*>(m_tpSlRow->layout())->setStretch(1, 1);
    f->addWidget(m_tpSlRow);

    // Submit.
    m_futuresButton = new FuturesOrderButton(form);
    // Direction 1 is the sell side and becomes the argument true; any other direction buys. The
    // submission is a coroutine that goes on after this handler has returned, so its result is
    // reported through the controller and not here.
    m_futuresButton->onPress = [this](int direction) {
        if (!m_controller)
            return;
        m_controller->rememberFuturesSubmitDirection(direction);
        runDetached(m_controller->submitFuturesOrder(direction == 1));
    };
    m_futuresButtonRow = column(form, {m_futuresButton}, 0);
    f->addWidget(m_futuresButtonRow);
    m_spotButton = new QPushButton(form);
    m_spotButton->setObjectName(QStringLiteral("create_order_spot_button"));
    m_spotButton->setFocusPolicy(Qt::NoFocus);
    m_spotButton->setCursor(Qt::PointingHandCursor);
    connect(m_spotButton, &QPushButton::clicked, this, [this] {
        // Without a login account or for an ineligible pair the button has no action.
        if (m_controller && m_controller->canSubmitSpotOrder())
            runDetached(m_controller->submitSpotOrder(m_controller->spotSide.value() == 1));
    });
    m_spotButtonRow = column(form, {m_spotButton}, 0);
    f->addWidget(m_spotButtonRow);

    // Figures.
    m_infoBox = new QWidget(form);
    m_infoBox->setObjectName(QStringLiteral("create_order_info"));
    m_infoBox->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(m_infoBox);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);
    // The pairs are made once without a place in the grid. refreshPrices arranges them for the
    // market at hand, three for spot and four for futures, and hides the rest.
    for (int i = 0; i < 6; ++i) {
        auto* l = label(m_infoBox);
        auto* val = label(m_infoBox);
        val->setProperty("role", "value");
        val->setObjectName(QStringLiteral("create_order_info_value_%1").arg(i));
        m_infoLabels << l;
        m_infoValues << val;
    }
    m_infoRow = column(form, {m_infoBox}, 0);
    f->addWidget(m_infoRow);

    m_progress = new OrderDialog(this);

    // setTabOrder needs both widgets in the same window, so the chain is set after the rows are in
    // the page. It runs from the order type through trigger, price, quantity and unit to the
    // take-profit and stop-loss inputs. Hidden inputs are skipped by Qt while tabbing, so one
    // chain serves the different order types.
    QWidget::setTabOrder(m_typeCombo, m_triggerEdit);
    QWidget::setTabOrder(m_triggerEdit, m_triggerTypeCombo);
    QWidget::setTabOrder(m_triggerTypeCombo, m_priceEdit);
    QWidget::setTabOrder(m_priceEdit, m_quantityEdit);
    QWidget::setTabOrder(m_quantityEdit, m_unitCombo);
    QWidget::setTabOrder(m_unitCombo, m_tpSlCheck);
    QWidget::setTabOrder(m_tpSlCheck, m_tpEdit);
    QWidget::setTabOrder(m_tpEdit, m_slEdit);

    if (m_controller) {
        // Binding copies the input's present text at once. Texts preset by setOrderData, which
        // runs before the page is made, therefore appear without a change signal.
        bindEdit(m_priceEdit, m_controller->priceInput);
        bindEdit(m_triggerEdit, m_controller->triggerPriceInput);
        bindEdit(m_quantityEdit, m_controller->quantityInput);
        bindEdit(m_tpEdit, m_controller->takeProfitInput);
        bindEdit(m_slEdit, m_controller->stopLossInput);
    }
    // Comes last, since it writes to widgets from nearly every section above.
    retranslate();
}

// Sets the texts that depend on the language alone, both at construction and after a language
// change. Texts that also depend on the controller's state, such as the option lists, the quantity
// title and the figures, are left to the refresh queued at the end.
void CreateOrderPage::retranslate()
{
    m_typeTitle->setText(lookUpText(QStringLiteral("trade_type")));
    m_triggerTitle->setText(lookUpText(QStringLiteral("trigger_price")));
    m_marketPriceTitle->setText(lookUpText(QStringLiteral("price")));
    m_marketPriceField->setPlaceholderText(lookUpText(QStringLiteral("market_order_execution")));
    // The checkbox was given a text key and not a translated text, so a repaint is enough here.
    m_tpSlCheck->update();
    m_tifTitle->setText(lookUpText(QStringLiteral("effective_time")));
    // Shown while nothing is selected.
    m_typeCombo->setPlaceholderText(lookUpText(QStringLiteral("please_select")));
    m_tifCombo->setPlaceholderText(QStringLiteral("\u2014"));
    m_tpTitle->setText(lookUpText(QStringLiteral("take_profit")));
    m_slTitle->setText(lookUpText(QStringLiteral("stop_loss")));
    m_buyTab->setText(lookUpText(QStringLiteral("buy")));
    m_sellTab->setText(lookUpText(QStringLiteral("sell")));
    m_futuresButton->setLabels(lookUpText(QStringLiteral("buy_to_open_long")),
                               lookUpText(QStringLiteral("sell_to_open_short")));
    scheduleRefresh();
}

void CreateOrderPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void CreateOrderPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlay is in no layout and has to be fitted to the page by hand.
    m_progress->setGeometry(rect());
    // A page left shorter than its form (the frame took part of the window) asks for the height it lacks.
    if (m_contentReady && height() < m_body->sizeHint().height() + kTitleBarHeight)
        scheduleResizeWindowToContent();
}

// Prepares the content on the first show; later shows return early. A page without a window id has
// no window height to wait for and is ready at once. Otherwise the form is made invisible and deaf
// to the mouse, the height is requested one frame later, and a timer then reveals the content.
void CreateOrderPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_initialResizeScheduled)
        return;
    m_initialResizeScheduled = true;
    if (m_windowId.trimmed().isEmpty()) {
        m_contentReady = true;
        return;
    }
    // Hidden until the window has taken its height: no jump on the first frame.
    auto* effect = new QGraphicsOpacityEffect(m_body);
    effect->setOpacity(0);
    m_body->setGraphicsEffect(effect);
    m_body->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // While the window is still lower than the form a scroll bar would appear for a moment and
    // narrow the content, so it's kept off until the reveal.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPointer<CreateOrderPage> self(this);
    Clock::instance().afterFrame([self] {
        if (!self)
            return;
        self->scheduleResizeWindowToContent();
        // The reveal depends on time and not on the manager's answer, so the form appears even if
        // the window couldn't take the requested height. The page may be gone by then, hence the
        // guarded pointer.
        Clock::singleShot(kContentRevealMs, self, [self] {
            if (!self)
                return;
            self->m_contentReady = true;
            // Removing the effect also deletes it, so the form is painted directly again from here
            // on.
            self->m_body->setGraphicsEffect(nullptr);
            self->m_body->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            self->m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            // Focus can be given just to a visible widget, and the order type is the start of the
            // tab chain.
            if (self->m_typeCombo->isVisible())
                self->m_typeCombo->setFocus(Qt::OtherFocusReason);
            qDebug().noquote() << "[CreateOrder] content shown";
        });
    });
}

// Runs a member function on the next event-loop turn, at most once for any number of requests made
// before it. The caller names the flag that records a waiting run, so the refresh, the price
// refresh and the resize are held apart. Five notifiers firing in one turn, for example, post one
// call, and the four later requests find the flag set and return.
void CreateOrderPage::postOnce(bool CreateOrderPage::*pending, void (CreateOrderPage::*run)())
{
    if (this->*pending)
        return;
    this->*pending = true;
    QPointer<CreateOrderPage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pending, run] {
            if (!self)
                return;
            // The flag is cleared before the call. A request made during the run is then posted
            // for the next turn, where clearing it afterwards would lose that request.
            self->*pending = false;
            (self.data()->*run)();
        },
        Qt::QueuedConnection);
}

void CreateOrderPage::scheduleRefresh()
{
    postOnce(&CreateOrderPage::m_refreshScheduled, &CreateOrderPage::refresh);
}

// Fills the order type select from the controller's options; the caller has checked that the
// controller exists. The key is "value", or "name" where that is empty, and the label is looked up
// from "name", or from the key. An option with just the name LIMIT thus gets the key LIMIT and its
// translated label. Options with a blank key are left out.
void CreateOrderPage::rebuildTypeOptions()
{
    QList<QPair<QString, QString>> items;
    for (const Json& o : m_controller->resolveOrderTypeOptions()) {
        QString key = JsonRead::str(o, "value");
        if (key.isEmpty())
            key = JsonRead::str(o, "name");
        if (key.trimmed().isEmpty())
            continue;
        const QString name = JsonRead::str(o, "name");
        items.append({key, lookUpText(name.isEmpty() ? key : name)});
    }
    const QString selected = m_controller->orderType.value().value_or(QString());
    // A selected type that the options no longer offer is added under its raw key, so the select
    // still shows what the controller holds instead of the placeholder.
    if (!selected.isEmpty() && std::none_of(items.begin(), items.end(), [&](const auto& i) { return i.first == selected; }))
        items.append({selected, selected});
    setComboItems(m_typeCombo, items, selected);
}

// Writes the whole state of the controller into the widgets: visibility of rows, texts, option
// lists, gaps and, through refreshPrices, the figures. It changes nothing in the controller, so it
// may run at any time after build.
void CreateOrderPage::refresh()
{
    if (!m_controller)
        return;
    // The flag is reset by hand at the end. Nothing between may return early, or the selects would
    // go on ignoring the user.
    m_syncingWidgets = true;
    CreateOrderController& c = *m_controller;
    const bool spot = c.isSpotOrder();
    const QString t = c.orderType.value().value_or(QString());
    const bool market = t == QLatin1String("MARKET");
    const bool limit = t == QLatin1String("LIMIT");
    const bool marketStop = t == QLatin1String("MARKET_STOP_LOSS");
    const bool limitStop = t == QLatin1String("LIMIT_STOP_LOSS");
    // With no type selected, or with one that isn't among these four, the quantity, option and
    // take-profit rows stay hidden.
    const bool known = market || limit || marketStop || limitStop;

    // For prefix BTC and suffix USDT this reads BTCUSDT for spot, and BTCUSDT followed by the word
    // for perpetual for futures.
    m_centerText->setText(QStringLiteral(" ") + c.prefix.value() + c.suffix.value()
                          + (spot ? QString() : QStringLiteral(" ") + lookUpText(QStringLiteral("perpetual"))));
    m_tabs->setVisible(spot);
    static_cast<SpotTabIndicator*>(m_tabIndicator)->setSide(c.spotSide.value());
    animateTabLabel(m_buyTab, c.spotSide.value() == 0);
    animateTabLabel(m_sellTab, c.spotSide.value() == 1);
    m_modeRow->setVisible(!spot);
    auto* orders = tryFind<OrderConfigService>();
    // Account model 1 means isolated margin; any other value, or a missing service, is shown as
    // cross. In the same way the leverage tile falls back to 10x without the service.
    m_marginTile->setText(lookUpText(orders && orders->accountModel().value() == 1 ? QStringLiteral("isolated_margin")
                                                                                   : QStringLiteral("cross_margin")));
    m_leverTile->setText(QString::number(orders ? orders->lever().value() : 10) + QStringLiteral("x"));

    rebuildTypeOptions();
    m_triggerRow->setVisible(marketStop || limitStop);
    m_triggerTypeCombo->setVisible(!c.isSpotStopLossOrderType());
    // A trigger price type other than "mark" is shown as "latest", so the select isn't left empty
    // by an unexpected value.
    setComboItems(m_triggerTypeCombo,
                  {{QStringLiteral("latest"), lookUpText(QStringLiteral("latest"))},
                   {QStringLiteral("mark"), lookUpText(QStringLiteral("mark_price"))}},
                  c.triggerPriceType.value() == QLatin1String("mark") ? QStringLiteral("mark") : QStringLiteral("latest"));
    m_priceRow->setVisible(limit || limitStop);
    m_priceTitle->setText(lookUpText(spot && limit ? QStringLiteral("trigger_price_short") : QStringLiteral("entrust_price")));
    fitSuffix(m_priceEdit, m_priceSuffix, c.suffix.value(), true);
    // A spot stop order's trigger is one input with the quote asset inside it.
    fitSuffix(m_triggerEdit, m_triggerSuffix, c.suffix.value(), c.isSpotStopLossOrderType());
    m_marketPriceRow->setVisible(spot && market);

    m_quantityTitle->setText(spot ? c.spotQuantityMainLabel() : lookUpText(QStringLiteral("quantity")));
    QList<QPair<QString, QString>> units;
    // Spot lists the quote asset first and futures the base asset first: for BTC and USDT the
    // lists are USDT, BTC and BTC, USDT. Spot leaves out a blank asset and doesn't list the same
    // asset twice, which would give two entries with the same value.
    if (spot) {
        if (!c.suffix.value().trimmed().isEmpty())
            units.append({c.suffix.value(), c.suffix.value()});
        if (!c.prefix.value().trimmed().isEmpty() && c.prefix.value() != c.suffix.value())
            units.append({c.prefix.value(), c.prefix.value()});
    } else {
        units = {{c.prefix.value(), c.prefix.value()}, {c.suffix.value(), c.suffix.value()}};
    }
    setComboItems(m_unitCombo, units, c.quantityUnitLabel());
    m_slider->setValue(std::clamp(c.quantityPercent.value(), 0.0, 100.0));
    m_slider->setActive(c.quantitySliderActive.value());

    // Going up two parents from the edit gives m_quantityRow, through the inner row that also
    // holds the unit select.
    const bool rows = known;
    for (QWidget* w : {static_cast<QWidget*>(m_quantityEdit->parentWidget()->parentWidget()), m_optionsRow})
        w->setVisible(rows);
    m_tpSlCheck->setVisible(c.shouldShowTpSlCheckbox());
    m_tpSlCheck->setValue(c.tpSlEnabled.value());
    // Time in force is offered for futures orders that carry a limit price. The title and the
    // select vanish for the rest, while the options row itself stays for the checkbox.
    const bool withTif = !spot && (limit || limitStop);
    m_tifTitle->setVisible(withTif);
    m_tifCombo->setVisible(withTif);
    QList<QPair<QString, QString>> tif;
    for (const QString& o : c.resolveTimeInForceOptions())
        tif.append({o, o});
    setComboItems(m_tifCombo, tif, c.timeInForce.value().value_or(QString()));
    // Three conditions must meet: a known order type, the box ticked, and for spot a type that
    // permits these inputs. The box can therefore stay ticked in the controller while the inputs
    // are hidden.
    const bool showTpSl = rows && c.tpSlEnabled.value() && (!spot || !c.shouldHideSpotTpSlOption());
    m_tpSlRow->setVisible(showTpSl);
    m_tpUnit->setVisible(spot);
    m_slUnit->setVisible(spot);
    fitSuffix(m_tpEdit, m_tpSuffix, c.suffix.value(), !spot);
    fitSuffix(m_slEdit, m_slSuffix, c.suffix.value(), !spot);
    if (spot) {
        QList<QPair<QString, QString>> tpUnits;
        if (!c.suffix.value().trimmed().isEmpty())
            tpUnits.append({c.suffix.value().trimmed(), c.suffix.value().trimmed()});
        // Per cent is offered even when the quote asset is blank, so the list is never empty. The
        // stored value is PERCENT and % is just its label.
        tpUnits.append({QStringLiteral("PERCENT"), QStringLiteral("%")});
        setComboItems(m_tpUnit, tpUnits, c.spotProfitUnitLabel());
        setComboItems(m_slUnit, tpUnits, c.spotStopLossUnitLabel());
    }

    m_futuresButtonRow->setVisible(!spot);
    m_spotButtonRow->setVisible(spot);
    // The gaps between the rows: the futures form starts 15 below the title bar.
    setGapAbove(m_form, spot ? 10 : 15);
    setGapAbove(m_modeRow, 0);
    setGapAbove(m_typeRow, spot ? 0 : 10);
    for (QWidget* w : {m_triggerRow, m_priceRow, m_marketPriceRow, m_quantityRow})
        setGapAbove(w, 10);
    setGapAbove(m_optionsRow, 0);
    setGapAbove(m_tpSlRow, 5);
    setGapAbove(m_futuresButtonRow, 20);
    setGapAbove(m_spotButtonRow, 20);
    setGapAbove(m_infoRow, 10);
    // The button isn't disabled when the order can't be submitted. The arrow cursor tells the
    // user, and the click handler makes the same check and does nothing.
    m_spotButton->setCursor(c.canSubmitSpotOrder() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool sell = c.spotSide.value() == 1;
    m_spotButton->setText(lookUpText(sell ? QStringLiteral("sell") : QStringLiteral("buy")) + QStringLiteral(" ")
                          + c.prefix.value());
    // The style sheet is set just when the side changes, since restyling the button on each
    // refresh would be wasted work. A missing "sell" property reads as false, which equals the buy
    // side, so the test for an empty sheet is what styles a buy button the first time.
    if (m_spotButton->property("sell").toBool() != sell || m_spotButton->styleSheet().isEmpty()) {
        m_spotButton->setProperty("sell", sell);
        m_spotButton->setStyleSheet(sell ? gradientButtonStyle("#EF2726", "#A81F22")
                                         : gradientButtonStyle("#2BA0E1", "#0C73AC"));
    }

    // Called directly and not queued, because the figures depend on the side, unit and type just
    // written and would otherwise lag one turn behind them.
    refreshPrices();

    m_progress->setGeometry(rect());
    m_progress->setVisible(c.progressVisible.value());
    if (m_progress->isVisible())
        m_progress->raise();
    m_syncingWidgets = false;
    scheduleResizeWindowToContent();
}

void CreateOrderPage::schedulePriceRefresh()
{
    postOnce(&CreateOrderPage::m_priceRefreshScheduled, &CreateOrderPage::refreshPrices);
}

// Updates the prices on the futures button and the block of figures. It runs alone for live price
// changes and as a part of refresh. The figures are placed afresh in the grid on each run, because
// spot and futures use different arrangements of the same labels.
void CreateOrderPage::refreshPrices()
{
    if (!m_controller)
        return;
    CreateOrderController& c = *m_controller;
    const bool spot = c.isSpotOrder();
    const bool sell = c.spotSide.value() == 1;
    // The trade price of the side comes first, then the current price if it's above 0, and else
    // there is no price. With no buy trade price and a current price of 101.5 the buy side shows
    // 101.5; with a current price of 0 the formatter gets an empty value.
    auto priceOf = [&c](const std::optional<double>& trade) -> std::optional<double> {
        if (trade)
            return trade;
        return c.currentPrice.value() > 0 ? std::optional<double>(c.currentPrice.value()) : std::nullopt;
    };
    m_futuresButton->setPrices(formatOrderButtonPrice(priceOf(c.buyTradePrice.value()), c.pricePrecision.value()),
                               formatOrderButtonPrice(priceOf(c.sellTradePrice.value()), c.pricePrecision.value()));
    // Figures.
    auto* grid = static_cast<QGridLayout*>(m_infoBox->layout());
    // Deleting a layout item frees just the placement. The labels are children of m_infoBox and
    // live on to be placed again below.
    while (QLayoutItem* item = grid->takeAt(0))
        delete item;
    const QString unit = c.quantityUnitLabel();
    grid->setVerticalSpacing(spot ? 6 : 0);
    // A minimum height outlives the removal of the items. Without this reset the 6 that futures
    // sets for row 2 would remain after a change to spot.
    for (int r = 0; r < 4; ++r)
        grid->setRowMinimumHeight(r, 0);
    QList<QPair<QString, QString>> figures;
    if (spot) {
        figures = {{lookUpText(QStringLiteral("available")),
                    CreateOrderController::formatValueWithUnit(c.availableBalance.value(), c.resolvePreferredBalanceAsset())},
                   {lookUpText(sell ? QStringLiteral("can_sell") : QStringLiteral("can_buy")),
                    CreateOrderController::formatValueWithUnit(c.resolveSpotTradableDisplayQuantity(),
                                                               c.resolveSpotTradableDisplayAsset())},
                   {lookUpTextWithParams(QStringLiteral("estimated_fee_rate"),
                                         {{QStringLiteral("rate"), CreateOrderController::spotEstimatedFeeRateLabel()}}),
                    CreateOrderController::formatValueWithUnit(c.resolveSpotEstimatedFee(), c.suffix.value())}};
        // Spot puts one figure in each row, with the label on the left and the value aligned to
        // the right. Pairs beyond the list are hidden, as they are no longer in the grid and would
        // otherwise stay at their old place.
        for (int i = 0; i < 6; ++i) {
            m_infoLabels[i]->setVisible(i < figures.size());
            m_infoValues[i]->setVisible(i < figures.size());
            if (i < figures.size()) {
                m_infoLabels[i]->setText(figures[i].first);
                m_infoValues[i]->setText(figures[i].second);
                m_infoValues[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                grid->addWidget(m_infoLabels[i], i, 0);
                grid->addWidget(m_infoValues[i], i, 1);
            }
        }
    } else {
        // The two figures for what can be opened are converted to the chosen unit by
        // toDisplayOpenQuantity. The buy and sell quantities below go in as the controller holds
        // them.
        figures = {{lookUpText(QStringLiteral("can_open_long")),
                    CreateOrderController::formatValueWithUnit(c.toDisplayOpenQuantity(c.canOpenLong.value()), unit)},
                   {lookUpText(QStringLiteral("can_open_short")),
                    CreateOrderController::formatValueWithUnit(c.toDisplayOpenQuantity(c.canOpenShort.value()), unit)},
                   {lookUpText(QStringLiteral("buy")), CreateOrderController::formatValueWithUnit(c.buyQuantity.value(), unit)},
                   {lookUpText(QStringLiteral("sell")),
                    CreateOrderController::formatValueWithUnit(c.sellQuantity.value(), unit)}};
        // The limit of 4 equals the number of futures figures above; a further figure needs both
        // changed, or it would never be shown.
        for (int i = 0; i < 6; ++i) {
            const bool on = i < 4;
            m_infoLabels[i]->setVisible(on);
            m_infoValues[i]->setVisible(on);
            if (!on)
                continue;
            m_infoLabels[i]->setText(figures[i].first);
            m_infoValues[i]->setText(figures[i].second);
            m_infoValues[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // Each label over its value; the second pair 6 lower.
            const int col = i % 2 == 0 ? 0 : 1;
            // Figures 0 and 1 take rows 0 (label) and 1 (value) in columns 0 and 1, figures 2 and
            // 3 take rows 3 and 4. Buy thus stands below long and sell below short. Row 2 stays
            // empty and gets its height of 6 after the loop.
            const int r = i < 2 ? 0 : 3;
            grid->addWidget(m_infoLabels[i], r, col);
            grid->addWidget(m_infoValues[i], r + 1, col);
        }
        grid->setRowMinimumHeight(2, 6);
    }

}

// Adds up the form's natural height, the title bar and whatever the window has beyond the page.
// With a form of 500, a window of 640 and a page of 636, the frame is 4 and the result is 504 plus
// the title bar. A page that is its own window has no frame to add, and a negative difference
// counts as 0.
double CreateOrderPage::desiredWindowHeight() const
{
    // The window's frame (a resize border on Linux) takes its share of the window's height too.
    const QWidget* w = window();
    const int frame = w && w != this ? std::max(0, w->height() - height()) : 0;
    return m_body->sizeHint().height() + kTitleBarHeight + frame;
}

void CreateOrderPage::scheduleResizeWindowToContent()
{
    postOnce(&CreateOrderPage::m_resizeScheduled, &CreateOrderPage::resizeWindowToContentNow);
}

// Asks the window manager for the height the form needs. It does nothing for an embedded page or
// without a manager. Calls come through scheduleResizeWindowToContent, so the row changes of one
// turn are measured together.
void CreateOrderPage::resizeWindowToContentNow()
{
    if (m_windowId.trimmed().isEmpty())
        return;
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        return;
    // Rows may just have been shown or hidden. Activating the layout applies those changes before
    // the size hint is read.
    m_body->layout()->activate();
    const double height = desiredWindowHeight();
    // Written as a negated comparison next to the finite check, so NaN, infinity, zero and
    // negative heights all stop here.
    if (!std::isfinite(height) || !(height > 0))
        return;
    // The comparison is with the last request and not with the window's real height: 612.3 after
    // 612.0 is dropped. A window that can't grow, or that the user has made lower, is therefore
    // not asked again and again while the form keeps its height.
    if (m_lastRequestedHeight && std::abs(*m_lastRequestedHeight - height) < 0.5)
        return;
    m_lastRequestedHeight = height;
    manager->resizeManagedWindowHeight(m_windowId.trimmed(), height);
}

// --- dialogs ---------------------------------------------------------------------------------------

void CreateOrderPage::showLeverageDialog()
{
    if (!m_controller)
        return;
    // The dialog stays open after this function has returned and the controller may disappear
    // meanwhile, so the handlers below hold a guarded pointer and test it.
    QPointer<CreateOrderController> c(m_controller);
    // Has to run before the first sync(), which copies leverInput and tempLever into the widgets.
    c->initLeverDialog();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("leverage_dialog"));
    content->setStyleSheet(QString::fromLatin1(kStyle)
                           + QStringLiteral("QPushButton{background:#3A3A3A;color:#FFFFFF;border:none;border-radius:4px;"
                                            "padding:6px 10px;font-size:13px;}"
                                            "QPushButton#confirm{background:#FF5714;}"));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(15, 15, 15, 15);
    v->setSpacing(12);
    auto* minus = new QPushButton(QStringLiteral("-"));
    auto* plus = new QPushButton(QStringLiteral("+"));
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("leverage_input"));
    field->setAlignment(Qt::AlignRight);
    auto* x = label(nullptr);
    x->setText(QStringLiteral("x"));
    v->addWidget(row(content, {minus, field, x, plus}));
    // The slider works in per cent from 0 to 100, while its labels show 1x to 125x. The
    // conversions in sync and onChange have to match this range.
    QuantitySliderBar::Options so;
    so.displayMin = 1;
    so.displayMax = 125;
    so.suffix = QStringLiteral("x");
    so.mapTickLabels = true;
    auto* slider = new QuantitySliderBar(so, content);
    slider->setObjectName(QStringLiteral("leverage_slider"));
    v->addWidget(slider);
    auto* cancel = new QPushButton(lookUpText(QStringLiteral("cancel")));
    auto* confirm = new QPushButton(lookUpText(QStringLiteral("confirm")));
    confirm->setObjectName(QStringLiteral("confirm"));
    // The confirmation in flight: the button shows a loader instead of its text.
    auto* confirmLoading = new MugLoader(confirm);
    confirmLoading->setObjectName(QStringLiteral("confirm_loading"));
    confirmLoading->setFixedSize(20, 19);
    confirmLoading->setAttribute(Qt::WA_TransparentForMouseEvents);
    confirmLoading->hide();
    auto* confirmLayout = new QHBoxLayout(confirm);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    confirmLayout->addWidget(confirmLoading, 0, Qt::AlignCenter);
    QWidget* buttons = row(content, {cancel, confirm}, 10);
    static_cast<QHBoxLayout*>(buttons->layout())->setStretch(0, 1);
    static_cast<QHBoxLayout*>(buttons->layout())->setStretch(1, 1);
    v->addWidget(buttons);
    // The one place that writes controller state into the dialog. It runs once now and then for
    // each change of the four sources connected below; with content as the context, those
    // connections end with the dialog.
    auto sync = [c, field, slider, cancel, confirm, confirmLoading] {
        if (!c)
            return;
        // An equal text isn't written again, since setText would move the cursor while the user
        // types.
        if (field->text() != c->leverInput->text())
            field->setText(c->leverInput->text());
        // Maps 1 to 125 onto 0 to 100 over 124 steps: leverage 1 gives 0, 63 gives 62 / 124 * 100
        // = 50, and 125 gives 100. Values outside are clamped to the ends.
        slider->setValue(std::clamp((c->tempLever.value() - 1) / 124.0 * 100, 0.0, 100.0));
        slider->setActive(c->leverSliderActive.value());
        const bool submitting = c->leverSubmitting.value();
        // While the confirmation runs the dialog can't be cancelled, and the loader takes the
        // place of the button's text.
        cancel->setEnabled(!submitting);
        confirm->setText(submitting ? QString() : lookUpText(QStringLiteral("confirm")));
        confirmLoading->setVisible(submitting);
    };
    sync();
    connect(c->tempLever.notifier(), &RxNotifier::changed, content, sync);
    connect(c->leverSubmitting.notifier(), &RxNotifier::changed, content, sync);
    connect(c->leverSliderActive.notifier(), &RxNotifier::changed, content, sync);
    connect(c->leverInput, &InputTextController::textChanged, content, sync);
    connect(field, &QLineEdit::textEdited, content, [c](const QString& t) {
        if (!c)
            return;
        // The typed text goes into leverInput without its change signal, so sync isn't started by
        // half-typed text. syncTempLeverFromInput gets the same text directly, and the slider
        // follows once tempLever itself changes.
        const QSignalBlocker block(c->leverInput);
        c->leverInput->setText(t);
        c->syncTempLeverFromInput(t);
    });
    connect(minus, &QPushButton::clicked, content, [c] {
        if (c)
            c->updateTempLever(c->tempLever.value() - 1);
    });
    connect(plus, &QPushButton::clicked, content, [c] {
        if (c)
            c->updateTempLever(c->tempLever.value() + 1);
    });
    slider->onChange = [c](double p) {
        // The inverse of the mapping in sync, rounded to a whole leverage: 25 per cent gives 1 +
        // 31 = 32, and 50 per cent gives 63.
        if (c)
            c->updateTempLever(int(std::round(1 + p / 100 * 124)));
    };
    slider->onStart = [c] {
        if (c)
            c->leverSliderActive.set(true);
    };
    slider->onEnd = [c] {
        if (c)
            c->leverSliderActive.set(false);
    };
    slider->onCancel = slider->onEnd;
    OverlayDialogRoute* route = AppDialog::open(this, content, QStringLiteral("adjust_leverage"), 350);
    // The dialog may already be closed in another way when a button handler or the awaited
    // confirmation gets here, so the route is checked before pop.
    QPointer<OverlayDialogRoute> r(route);
    connect(cancel, &QPushButton::clicked, content, [r] {
        if (r)
            r->pop();
    });
    connect(confirm, &QPushButton::clicked, content, [c, r] {
        if (!c)
            return;
        // The lambda captures nothing and takes its pointers as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures belong to this temporary lambda and would
        // be gone after the first suspension.
        runDetached([](QPointer<CreateOrderController> c, QPointer<OverlayDialogRoute> r) -> QCoro::Task<void> {
            const bool ok = co_await c->confirmLeverDialog();
            // A confirmation that returns false leaves the dialog open, so the user can change the
            // value or try again.
            if (ok && r)
                r->pop();
        }(c, r));
    });
}

// Lets the user choose the margin mode. The choice is a shared integer, 0 for cross and 1 for
// isolated, since the handlers use it after this function has returned. Nothing is stored until
// the confirm button passes it to the order settings.
void CreateOrderPage::showAccountModeDialog()
{
    auto* orders = tryFind<OrderConfigService>();
    auto choice = std::make_shared<int>(orders ? orders->accountModel().value() : 0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("account_mode_dialog"));
    content->setStyleSheet(QString::fromLatin1(kStyle));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(15, 15, 15, 15);
    v->setSpacing(10);
    auto* isolated = new QPushButton(lookUpText(QStringLiteral("isolated_margin")));
    auto* cross = new QPushButton(lookUpText(QStringLiteral("cross_margin")));
    isolated->setObjectName(QStringLiteral("isolated_option"));
    cross->setObjectName(QStringLiteral("cross_option"));
    // Isolated has no click handler. It appears selected when it's the stored mode, but once cross
    // has been clicked this dialog offers no way back to it.
    isolated->setCursor(Qt::ForbiddenCursor);
    cross->setCursor(Qt::PointingHandCursor);
    // The small check badge in the bottom-left corner of the selected tile.
    auto badgeOf = [](QPushButton* tile) {
        auto* badge = new QLabel(QStringLiteral("\u2713"), tile);
        badge->setObjectName(QStringLiteral("selected_badge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(14, 12);
        badge->setStyleSheet(QStringLiteral("background:#FF5714;color:#FFFFFF;font-size:9px;border-top-right-radius:4px;"
                                            "border-bottom-left-radius:4px;"));
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* corner = new QGridLayout(tile);
        corner->setContentsMargins(1, 1, 1, 1);
        corner->addWidget(badge, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
        return badge;
    };
    QLabel* isolatedBadge = badgeOf(isolated);
    QLabel* crossBadge = badgeOf(cross);
    // Repaints both tiles from the shared choice, so the badges and the borders can't disagree. It
    // runs once at the start and after a click on cross.
    auto paint = [isolated, cross, choice, isolatedBadge, crossBadge] {
        isolatedBadge->setVisible(*choice == 1);
        crossBadge->setVisible(*choice == 0);
        // Selection outweighs the disabled look: a stored isolated mode gets the accent border and
        // white text although it's passed as not enabled. Unselected, it falls back to the darker
        // ground and grey text.
        auto style = [](bool selected, bool enabled) {
            return QStringLiteral("QPushButton{border-radius:4px;padding:8px;font-size:12px;border:1px solid %1;"
                                  "background:%2;color:%3;}")
                .arg(selected ? QStringLiteral("#FF5714") : QStringLiteral("#4A4A4A"),
                     selected ? QStringLiteral("rgba(255,87,20,0.12)")
                              : (enabled ? QStringLiteral("#3A3A3A") : QStringLiteral("#2A2A2A")),
                     enabled || selected ? QStringLiteral("#FFFFFF") : QStringLiteral("#808080"));
        };
        isolated->setStyleSheet(style(*choice == 1, false));
        cross->setStyleSheet(style(*choice == 0, true));
    };
    paint();
    connect(cross, &QPushButton::clicked, content, [choice, paint] {
        *choice = 0;
        paint();
    });
    QWidget* options = row(content, {isolated, cross}, 10);
    static_cast<QHBoxLayout*>(options->layout())->setStretch(0, 1);
    static_cast<QHBoxLayout*>(options->layout())->setStretch(1, 1);
    v->addWidget(options);
    auto* line = new QWidget(content);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#4B4C4E;"));
    v->addWidget(line);
    for (const auto& [title, body] : {std::pair{"cross_margin_mode_label", "cross_margin_mode_description"},
                                      std::pair{"isolated_margin_mode_label", "isolated_margin_mode_description"}}) {
        // The label shows rich text, so the translated parts are escaped; a < or & in them would
        // otherwise be read as markup.
        auto* text = new QLabel(QStringLiteral("<b style='color:#FFFFFF'>%1</b> %2")
                                    .arg(lookUpText(QLatin1String(title)).toHtmlEscaped(),
                                         lookUpText(QLatin1String(body)).toHtmlEscaped()),
                                content);
        text->setWordWrap(true);
        v->addWidget(text);
    }
    auto* confirm = new QPushButton(lookUpText(QStringLiteral("confirm")), content);
    confirm->setStyleSheet(QStringLiteral("QPushButton{background:#FF5714;color:#FFFFFF;border:none;border-radius:4px;"
                                          "padding:8px;font-size:13px;}"));
    v->addWidget(confirm);
    OverlayDialogRoute* route = AppDialog::open(this, content, QStringLiteral("account_mode"), 350);
    QPointer<OverlayDialogRoute> r(route);
    connect(confirm, &QPushButton::clicked, content, [choice, r] {
        // The choice is read at the click and handed over by value, and the lambda takes
        // parameters instead of captures for the same reason as in the leverage dialog. The dialog
        // closes after the update, or at once where there is no service to store it.
        runDetached([](int value, QPointer<OverlayDialogRoute> r) -> QCoro::Task<void> {
            if (auto* orders = tryFind<OrderConfigService>())
                co_await orders->updateAccountModel(value);
            if (r)
                r->pop();
        }(*choice, r));
    });
}

// --- opening ---------------------------------------------------------------------------------------

AppWindowOpenRequest CreateOrderPage::buildOpenRequest(const CreateOrderOpenArgs& args)
{
    // Turns a missing or blank text into an invalid QVariant, which readArguments later takes as
    // absent. Side and order type are also put in upper case, so " limit " becomes LIMIT, while
    // the mode and the price text keep their case.
    auto opt = [](const std::optional<QString>& v, bool upper) -> QVariant {
        if (!v || v->trimmed().isEmpty())
            return QVariant();
        return upper ? v->trimmed().toUpper() : v->trimmed();
    };
    AppWindowOpenRequest request(AppWindowSceneType::createOrder, lookUpText(QStringLiteral("order")));
    request.titleKey = QStringLiteral("order");
    AppWindowArguments a;
    a.insert(QStringLiteral("symbol"), args.symbol.trimmed().toUpper());
    // The type is trimmed but not put in upper case, because the controller compares it with
    // "Spot" exactly.
    a.insert(QStringLiteral("type"), args.type.trimmed());
    a.insert(QStringLiteral("prefix"), args.prefix.trimmed().toUpper());
    a.insert(QStringLiteral("suffix"), args.suffix.trimmed().toUpper());
    a.insert(QStringLiteral("mode"), opt(args.mode, false));
    // A live price, where the caller has one, takes precedence over the price passed with the
    // request.
    a.insert(QStringLiteral("currentPrice"), args.livePrice.value_or(args.currentPrice));
    a.insert(QStringLiteral("initialOrderSide"), opt(args.initialOrderSide, true));
    a.insert(QStringLiteral("initialOrderType"), opt(args.initialOrderType, true));
    a.insert(QStringLiteral("initialOrderPrice"),
             args.initialOrderPrice ? QVariant(*args.initialOrderPrice) : QVariant());
    // The number of decimals is held between 0 and 12: 15 becomes 12 and -1 becomes 0.
    a.insert(QStringLiteral("initialOrderPricePrecision"),
             args.initialOrderPricePrecision ? QVariant(std::clamp(*args.initialOrderPricePrecision, 0, 12)) : QVariant());
    a.insert(QStringLiteral("initialOrderPriceText"), opt(args.initialOrderPriceText, false));
    request.arguments = a;
    request.containerType = AppWindowContainerType::modalDialog;
    // No minimum height is set, since the page asks for its own height once its form is laid out.
    // The preferred height is just the starting size.
    request.minSize = QSizeF(kWidth, 0);
    request.preferredSize = QSizeF(kWidth, kPreferredHeight);
    request.chrome.disableMaximizeButton = true;
    request.chrome.fixedSize = false;
    request.chrome.showSystemTitleBar = false;
    request.chrome.darkWindowTitleBar = false;
    request.chrome.linuxUseDialogTypeHint = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF303030);
    if (args.parentWindowId && !args.parentWindowId->trimmed().isEmpty())
        request.parentWindowId = args.parentWindowId->trimmed();
    return request;
}

// Checks the request and opens the window, returning the manager's result. A missing manager
// throws logic_error and a blank symbol, type, prefix or suffix throws invalid_argument; the
// caller meets them when it awaits the task. The arguments are taken by value so that they outlive
// the caller's own copy while the coroutine waits.
QCoro::Task<QString> CreateOrderPage::openWindow(CreateOrderOpenArgs args)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(QStringLiteral("create_order_window_manager_not_registered")).toStdString());
    if (args.symbol.trimmed().isEmpty() || args.type.trimmed().isEmpty() || args.prefix.trimmed().isEmpty()
        || args.suffix.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("order_window_required_fields")).toStdString());
    co_return co_await manager->openWindow(buildOpenRequest(args));
}

// Opens an order window for a widget: first the permission gate, if one is installed, then the
// parent window, then openWindow. Failures to open are logged and not passed on, so callers learn
// nothing of them from the task.
QCoro::Task<void> CreateOrderPage::show(QWidget* context, CreateOrderOpenArgs args)
{
    QPointer<QWidget> ctx(context);
    qDebug().noquote() << QStringLiteral("[CreateOrder][show] symbol=%1 type=%2").arg(args.symbol, args.type);
    if (const auto& gate = HomeController::hooks().ensureCreateOrderPermission) {
        const bool allowed = co_await gate(context);
        if (!allowed) {
            qDebug().noquote() << QStringLiteral("[CreateOrder][show] refused by the permission gate");
            co_return;
        }
    }
    // A context that was given but died while the gate was waiting ends the attempt. A null
    // context from the start is allowed and opens a window without looking for a parent.
    if (context && !ctx)
        co_return;
    // When the widget lives in a managed window, that window becomes the parent and replaces a
    // parent id given in the arguments.
    if (AppWindowSceneScope* scope = ctx ? AppWindowSceneScope::maybeOf(ctx.data()) : nullptr) {
        const QString id = scope->entry().id().trimmed();
        if (!id.isEmpty())
            args.parentWindowId = id;
    }
    try {
        co_await openWindow(std::move(args));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[CreateOrder][open] failed: ") + QString::fromUtf8(e.what());
    }
}

// --- standalone page -------------------------------------------------------------------------------

std::optional<CreateOrderData> CreateOrderStandalonePage::readArguments(const AppWindowArguments& a)
{
    CreateOrderData d;
    // Separates absent from wrong: a missing value just leaves its field empty, but one of the
    // wrong type sets this flag and the whole set is rejected at the end. A number stored under
    // "symbol", for instance, makes the result nullopt.
    bool bad = false;
    auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant v = a.value(QLatin1String(key));
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        if (v.typeId() != QMetaType::QString) {
            bad = true;
            return std::nullopt;
        }
        return v.toString().trimmed();
    };
    auto number = [&](const char* key) -> std::optional<double> {
        const QVariant v = a.value(QLatin1String(key));
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        const int id = v.typeId();
        // Just these numeric types count. A price given as the text "1.5" is refused and not
        // converted.
        if (id != QMetaType::Double && id != QMetaType::Int && id != QMetaType::LongLong && id != QMetaType::Float) {
            bad = true;
            return std::nullopt;
        }
        return v.toDouble();
    };
    d.symbol = text("symbol").value_or(QString());
    d.type = text("type").value_or(QString());
    d.prefix = text("prefix").value_or(QString());
    d.suffix = text("suffix").value_or(QString());
    d.mode = text("mode");
    d.currentPrice = number("currentPrice");
    d.initialOrderSide = text("initialOrderSide");
    d.initialOrderType = text("initialOrderType");
    d.initialOrderPrice = number("initialOrderPrice");
    // Read as a general number, so a fraction is possible and is cut off: 2.9 becomes 2.
    if (const std::optional<double> p = number("initialOrderPricePrecision"))
        d.initialOrderPricePrecision = int(std::trunc(*p));
    d.initialOrderPriceText = text("initialOrderPriceText");
    if (bad)
        return std::nullopt;
    return d;
}

// Turns a window entry into its content. Usable arguments lead to a controller, registered under a
// tag made from the window id, and a page that works on it. Otherwise the window shows a title bar
// and a message, and no controller is created.
CreateOrderStandalonePage::CreateOrderStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("create_order_standalone_page"));
    const QString windowId = entry.id();
    m_tag = controllerTag(windowId);
    // Captures the id and not this object, so the close may still run while the page is being
    // taken down.
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("CreateOrderStandalonePage{background:#303030;}"));
    const std::optional<CreateOrderData> data = readArguments(entry.arguments());
    // The window's own title as its text key, so that its bar follows a language change.
    const QString title = entry.title() == lookUpText(QStringLiteral("order")) ? QStringLiteral("order") : entry.title();
    // A missing required field was read as an empty string, so this test catches missing and blank
    // fields alike.
    if (!data || data->symbol.isEmpty() || data->type.isEmpty() || data->prefix.isEmpty() || data->suffix.isEmpty()) {
        WindowTitleBar::Options bar;
        bar.title = title;
        bar.onClose = close;
        bar.cornerRadius = 0;
        bar.nativeWindow = true;
        layout->addWidget(new WindowTitleBar(bar));
        auto* text = new QLabel(lookUpText(QStringLiteral("order_window_invalid_params")));
        text->setObjectName(QStringLiteral("invalid_params_text"));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color:#B2B2B2;"));
        layout->addWidget(text, 1);
        return;
    }
    auto controller = std::make_unique<CreateOrderController>();
    // The data goes in before the page exists, so its edits copy the preset texts when they are
    // bound.
    controller->setOrderData(*data);
    controller->bindManagedWindowId(windowId);
    // The registry takes over the controller and returns a reference to it. The tag keeps the
    // controllers of several order windows apart, and the destructor uses it to remove this one.
    CreateOrderController& c = ServiceRegistry::instance().put(std::move(controller), false, m_tag);
    m_page = new CreateOrderPage(&c, title, windowId, close);
    layout->addWidget(m_page);
}

// The page goes before the controller, because its inputs and handlers refer to it. Leaving the
// page to the normal destruction of child widgets would reverse that order, since children are
// destroyed after this body has run.
CreateOrderStandalonePage::~CreateOrderStandalonePage()
{
    delete m_page;
    m_page = nullptr;
    // The controller may have been removed already, or never registered when the arguments were
    // unusable, so its presence is checked first.
    if (!m_tag.isEmpty() && ServiceRegistry::instance().isRegistered<CreateOrderController>(m_tag))
        ServiceRegistry::instance().remove<CreateOrderController>(m_tag, true);
}

} // namespace morvi
