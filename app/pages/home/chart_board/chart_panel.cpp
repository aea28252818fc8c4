/*
 * Builds and paints one chart's panel on the board: a header with buttons, a body showing a
 * loading view, an empty text or the chart, and strips along the edges for resizing. Model
 * notifications are gathered into one queued sync, which picks the body and creates the chart
 * widget on first need or refreshes it with new values. Mouse input is turned into calls on the
 * board, which is told of drags, resizes, hovering and activation, while window commands go to the
 * home controller. Painting is split so that live updates inside the plain body cost just a fill,
 * with the frame under the transparent chart kept in a cached image.
 */
#include "pages/home/chart_board/chart_panel.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <tuple>

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "common/components/chart_space_key_guard.h"
#include "common/models/chart_window_identity.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/order/order_types.h"
#include "common/style/app_theme.h"
#include "common/utils/general_utils.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/text_widget.h"
#include "drawing/tools/drawing_tool_registry.h"
#include "global/service_registry.h"
#include "localization/qix_chart_localizations.h"
#include "pages/home/chart_board/chart_board_links.h"
#include "pages/home/chart_board/chart_window_board.h"
#include "pages/home/home_controller.h"
#include "pages/window/blueprint_trade_mount/blueprint_mount_badge.h"
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/depth/depth_page.h"

namespace morvi {

namespace {

// Its alpha must stay 255 for paintFrame's shortcuts, and paintChartBackdrop fills the plain body
// with it directly.
constexpr QRgb kPanelBackground = 0xFF1E1E1E;
constexpr QRgb kHeaderActiveTop = 0xFF3A3A3A;
constexpr QRgb kHeaderActiveBottom = 0xFF2E2E2E;
constexpr QRgb kHeaderIdle = 0xFF262626;
constexpr QRgb kActiveText = 0xFFFFFFFF;
constexpr QRgb kIdleText = 0xFF8A8A8A;
constexpr QRgb kBorder = 0xFF303030;
// Shared by the header's top corners, the panel frame and the shadow, so the three outlines match.
// The shadow's slice size is derived from it too.
constexpr qreal kRadius = 4;

// An empty result means no tag: the market type is something else, or the platform service threw.
// The header then creates no tag label.
QString contractTagFor(const ChartWindowModel& model)
{
    if (model.marketType() != QLatin1String("Futures"))
        return {};
    try {
        return TradePlatform::getTradePlatformService().buildContractTag(model.symbol());
    } catch (const std::exception&) {
        return {};
    }
}

// Describes the chart by its values for closeChartWindow. A missing extra becomes an empty string.
OpenChartWindowArgs closeArgs(const ChartWindowModel& m)
{
    OpenChartWindowArgs a;
    a.symbol = m.symbol();
    a.prefix = m.prefix();
    a.suffix = m.suffix();
    a.interval = m.interval();
    a.mode = m.mode();
    a.type = m.marketType();
    a.extra = m.extra().value_or(QString());
    return a;
}

// Moves a chart into its standalone window and closes it on the board; on failure the chart stays on the board.
void openStandalone(std::function<HomeController*()> controller, ChartWindowModelPtr chart)
{
    auto& open = ChartBoardLinks::instance().openStandaloneWindow;
    if (!open)
        return;
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine's frame, whereas captures would die with the lambda object while the task
    // is still suspended.
    auto run = [](std::function<HomeController*()> controller, ChartWindowModelPtr chart,
                  std::function<QCoro::Task<std::optional<QString>>(ChartWindowModelPtr)> open) -> QCoro::Task<void> {
        std::optional<QString> windowId;
        try {
            windowId = co_await open(chart);
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[ChartBoard][new-window] refused symbol=%1 reason=%2")
                                      .arg(chart->symbol(), QString::fromUtf8(e.what()));
        }
        // Asked for after the wait, because the board may have gone while the window was opening.
        HomeController* c = controller();
        // A disengaged id means the window did not open, so the chart stays on the board. An empty
        // but present id still counts as opened.
        if (!windowId || !c)
            co_return;
        c->closeChartWindow(closeArgs(*chart));
        qDebug().noquote() << QStringLiteral("[ChartBoard][new-window] symbol=%1 window=%2").arg(chart->symbol(), *windowId);
    };
    (void)run(std::move(controller), std::move(chart), open);
}

} // namespace

// Created on the first call and shared by the whole process. It is returned by reference so that
// the provider can fill in the functions later.
ChartBoardLinks& ChartBoardLinks::instance()
{
    static ChartBoardLinks links;
    return links;
}

// Joins the two halves only if both are there; with one missing, the full symbol is shown instead
// of a partial name.
QString chartPanelTitle(const ChartWindowModel& model)
{
    if (!model.prefix().isEmpty() && !model.suffix().isEmpty())
        return model.prefix() + model.suffix();
    return model.symbol();
}

// Moves the unit to the front: "15m" becomes "M15", "4h" becomes "H4" and "1M" becomes "MN1". The
// test is case-sensitive because m is minutes and M is months; an unknown unit is just
// upper-cased.
QString chartIntervalLabel(const QString& raw)
{
    const QString interval = raw.trimmed();
    if (interval.isEmpty())
        return {};
    const QChar last = interval.back();
    const QString rest = interval.left(interval.size() - 1);
    if (last == u'm')
        return QStringLiteral("M") + rest;
    if (last == u'h')
        return QStringLiteral("H") + rest;
    if (last == u'd')
        return QStringLiteral("D") + rest;
    if (last == u'w')
        return QStringLiteral("W") + rest;
    if (last == u'M')
        return QStringLiteral("MN") + rest;
    return interval.toUpper();
}

// Takes the last price if it is positive, otherwise the close of the newest candle, and 0 if there
// are no candles. quickPrices uses it where a live quote is missing.
double chartReferencePrice(const ChartWindowModel& model)
{
    // The cast is there to reach the accessors; the model is only read here.
    auto& m = const_cast<ChartWindowModel&>(model);
    if (m.lastPriceRx().value() > 0)
        return m.lastPriceRx().value();
    const qix::KLineList& candles = m.klines().value();
    if (!candles.isEmpty())
        return candles.back().close;
    return 0;
}

// ---- header ----

ChartPanelHeader::ChartPanelHeader(ChartWindowBoard* board, ChartWindowModelPtr model, QWidget* parent)
    : QWidget(parent)
    , m_board(board)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("chart_panel_header"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(0);
    m_icon = IconWidget::svg(QStringLiteral("assets/svg/chart_icon.svg"), IconOptions{.size = 14});
    row->addWidget(m_icon);
    row->addSpacing(8);
    m_title = new TextWidget(chartPanelTitle(*m_model), TextStyle{QColor::fromRgba(kIdleText), 12, 600, std::nullopt});
    m_title->setObjectName(QStringLiteral("chart_panel_title"));
    m_title->setMaxLines(1);
    m_title->setOverflow(TextOverflow::ellipsis);
    m_title->setSoftWrap(false);
    // The labels let mouse events through, so a press or double click on the text reaches the
    // header and can drag or maximise the panel.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_title, 0);
    row->addSpacing(6);
    const QString tag = contractTagFor(*m_model);
    // The label exists just for charts with a tag, which is why applyColors and changeEvent test
    // it first.
    if (!tag.isEmpty()) {
        m_tag = new TextWidget(tag, TextStyle{QColor::fromRgba(kIdleText), 10, 400, std::nullopt});
        m_tag->setObjectName(QStringLiteral("chart_panel_contract_tag"));
        m_tag->setMaxLines(1);
        m_tag->setSoftWrap(false);
        m_tag->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_tag);
    }
    m_arrow = IconWidget::svg(QStringLiteral("assets/svg/arrow_right.svg"), IconOptions{.size = 14});
    row->addWidget(m_arrow);
    row->addSpacing(6);
    m_interval = new TextWidget(chartIntervalLabel(m_model->interval()),
                                TextStyle{QColor::fromRgba(kIdleText), 12, 600, std::nullopt});
    m_interval->setObjectName(QStringLiteral("chart_panel_interval"));
    m_interval->setSoftWrap(false);
    m_interval->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_interval);
    // Takes up the free width, which pushes the buttons to the right edge.
    row->addStretch(1);

    struct Spec
    {
        const char* icon;
        const char* tooltip;
        std::function<void()> action;
    };
    // The button actions may outlive the board, so they hold a guarded pointer and ask it for the
    // controller at each tap. The chart is held by a shared pointer and stays valid as long as the
    // buttons do.
    QPointer<ChartWindowBoard> b = board;
    ChartWindowModelPtr chart = m_model;
    auto controller = [b]() -> HomeController* { return b ? b->controller() : nullptr; };
    const Spec specs[] = {
        {"assets/svg/min.svg", "minimize_window",
         [controller, chart] {
             if (auto* c = controller())
                 c->minimizeChartWindow(chart);
         }},
        {"assets/svg/maximize.svg", "maximize_restore_window",
         [controller, chart] {
             if (auto* c = controller()) {
                 // toggleChartMaximized takes no chart, so this one is made the active chart
                 // before the call.
                 c->setActiveChartWindowKey(chart->id());
                 c->toggleChartMaximized();
             }
         }},
        {"assets/svg/new_window.svg", "new_window",
         [controller, chart] {
             openStandalone(controller, chart);
         }},
        {"assets/svg/close.svg", "close_window",
         [controller, chart] {
             if (auto* c = controller())
                 c->closeChartWindow(closeArgs(*chart));
         }},
    };
    int index = 0;
    for (const Spec& s : specs) {
        if (index > 0)
            row->addSpacing(5);
        auto* icon = IconWidget::svg(QString::fromLatin1(s.icon), IconOptions{.size = 12});
        auto* button = ButtonWidget::iconButton(icon, ButtonWidgetOptions{
                                                          .onTap = s.action,
                                                          .iconColor = QColor::fromRgba(kIdleText),
                                                          .iconHoverColor = QColor::fromRgba(kActiveText),
                                                          .hoverBackgroundColor = QColor(255, 255, 255, 24),
                                                          .tooltip = QString::fromLatin1(s.tooltip),
                                                          .borderRadius = 3,
                                                          .width = 20,
                                                          .height = 20,
                                                          .padding = QMargins(4, 4, 4, 4),
                                                      });
        button->setObjectName(QStringLiteral("chart_panel_button_%1").arg(index));
        m_buttons.append(button);
        row->addWidget(button);
        ++index;
    }
    // m_active has its starting value here, and setActive returns early when nothing changes, so
    // the first colours are set directly.
    applyColors();
}

QString ChartPanelHeader::titleText() const
{
    return m_title->shownText();
}

QString ChartPanelHeader::intervalText() const
{
    return m_interval->shownText();
}

void ChartPanelHeader::changeEvent(QEvent* event)
{
    // The contract tag is a text of the current language ("Perp", "永续"), not a key the label looks up.
    if (event->type() == QEvent::LanguageChange && m_tag && m_model)
        m_tag->setText(contractTagFor(*m_model));
    QWidget::changeEvent(event);
}

// The board can call this freely: an unchanged state causes no recolouring and no repaint.
void ChartPanelHeader::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    applyColors();
    update();
}

void ChartPanelHeader::applyColors()
{
    const QColor c = QColor::fromRgba(m_active ? kActiveText : kIdleText);
    m_icon->setColor(c);
    m_arrow->setColor(c);
    m_title->setColor(c);
    m_interval->setColor(c);
    if (m_tag)
        m_tag->setColor(c);
}

// Rounds the two top corners and keeps the bottom ones square, so that the header joins the body
// without a notch.
void ChartPanelHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + kRadius);
    path.quadTo(r.topLeft(), QPointF(r.left() + kRadius, r.top()));
    path.lineTo(r.right() + 1 - kRadius, r.top());
    path.quadTo(QPointF(r.right() + 1, r.top()), QPointF(r.right() + 1, r.top() + kRadius));
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    if (m_active) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor::fromRgba(kHeaderActiveTop));
        g.setColorAt(1, QColor::fromRgba(kHeaderActiveBottom));
        p.fillPath(path, g);
    } else {
        p.fillPath(path, QColor::fromRgba(kHeaderIdle));
    }
}

// Any button activates the chart, but only the left one starts a drag.
void ChartPanelHeader::mousePressEvent(QMouseEvent* event)
{
    if (!m_board)
        return;
    m_board->activate(m_model);
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Global positions are used because the header moves along with the panel; local ones
        // would shift under the pointer during the drag.
        m_board->startDrag(m_model, event->globalPosition());
    }
    event->accept();
}

void ChartPanelHeader::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && m_board)
        m_board->updateDrag(m_model, event->globalPosition());
    event->accept();
}

void ChartPanelHeader::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button during a drag does not end it.
    if (m_dragging && m_board && event->button() == Qt::LeftButton) {
        m_dragging = false;
        m_board->endDrag(m_model);
    }
    event->accept();
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so no new
// drag starts and the release that follows finds m_dragging false.
void ChartPanelHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The title area: everything left of the buttons.
    const int buttonsLeft = m_buttons.isEmpty() ? width() : m_buttons.front()->geometry().left();
    // A double click among the buttons must not maximise the panel, so it counts only to the left
    // of the first button.
    if (event->position().x() < buttonsLeft && m_board && m_board->controller()) {
        m_board->controller()->setActiveChartWindowKey(m_model->id());
        m_board->controller()->toggleChartMaximized();
    }
    event->accept();
}

// ---- resize bands ----

namespace {

// An invisible strip along the left, right or bottom edge that resizes its panel.
class ResizeBand final : public QWidget
{
public:
    ResizeBand(ChartPanel* panel, ChartWindowBoard* board)
        : QWidget(panel)
        , m_panel(panel)
        , m_board(board)
    {
        setObjectName(QStringLiteral("chart_panel_resize_band"));
        // Without tracking, move events arrive only while a button is down, and the resize cursor
        // would not appear on hovering.
        setMouseTracking(true);
        setAttribute(Qt::WA_NoSystemBackground);
        // The band draws nothing: a repaint of the chart strips under it need not reach it.
        setUpdatesEnabled(false);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (!m_board || e->button() != Qt::LeftButton)
            return;
        m_board->activate(m_panel->model());
        // The hit test runs in panel coordinates, not the band's own. A press near the end of the
        // left band, low on the panel, therefore gives bottomLeft, and the bands need not know
        // about corners.
        if (auto handle = chart_board::hitResizeHandle(panelPos(e), m_panel->size())) {
            m_active = true;
            m_board->startResize(m_panel->model(), e->globalPosition(), *handle);
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!m_board)
            return;
        // While a resize runs, moves feed it; otherwise the board just learns where the pointer
        // hovers.
        if (m_active)
            m_board->updateResize(m_panel->model(), e->globalPosition());
        else
            m_board->hoverPanel(m_panel->model(), panelPos(e));
        // During a resize the cursor follows the handle that was grabbed, since the pointer may be
        // well away from the edge once the panel has reached its minimum size.
        setCursor(m_active ? chart_board::cursorForHandle(m_board->activeResizeHandle())
                           : chart_board::cursorForHandle(chart_board::hitResizeHandle(panelPos(e), m_panel->size())));
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (m_active && m_board) {
            m_active = false;
            m_board->endResize(m_panel->model());
        }
        e->accept();
    }
    void leaveEvent(QEvent*) override
    {
        // A leave in the middle of a resize is ignored, so the board does not drop the hover state
        // while the drag goes on.
        if (m_board && !m_active)
            m_board->leavePanel(m_panel->model());
    }

private:
    // Hit tests and hovering both expect the panel's coordinates. The position is rounded to whole
    // pixels first.
    QPointF panelPos(QMouseEvent* e) const { return mapTo(m_panel, e->position().toPoint()); }
    ChartPanel* m_panel;
    QPointer<ChartWindowBoard> m_board;
    bool m_active = false;
};

} // namespace

// ---- panel ----

ChartPanel::ChartPanel(ChartWindowBoard* board, ChartWindowModelPtr model, QWidget* parent)
    : QWidget(parent)
    , m_board(board)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("chart_panel_") + m_model->id());
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_header = new ChartPanelHeader(board, m_model, this);

    // The loading view, the empty text and the chart frame share the same body rectangle; syncBody
    // shows one of them at a time.
    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("chart_panel_loading"));
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->addStretch(1);
    m_loadingTitle = new TextWidget(m_model->prefix() + m_model->suffix(),
                                    TextStyle{QColor::fromRgba(AppColors::kSeed), 22, 700, std::nullopt});
    m_loadingTitle->setTextAlign(Qt::AlignCenter);
    loadingColumn->addWidget(m_loadingTitle, 0, Qt::AlignHCenter);
    loadingColumn->addSpacing(20);
    // Created without a parent; adding it to the column's layout gives it one.
    auto* barHost = new QWidget;
    barHost->setFixedSize(300, 4);
    m_loadingBar = new LoadingBar(true, 100, 2, 2000, barHost);
    m_loadingBar->attachTo(barHost);
    loadingColumn->addWidget(barHost, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);

    m_empty = new TextWidget(QStringLiteral("no_candlestick_data"), TextStyle{QColor::fromRgba(kIdleText), 13, 400,
                                                                              std::nullopt},
                             this);
    m_empty->setObjectName(QStringLiteral("chart_panel_empty"));
    m_empty->setTextAlign(Qt::AlignCenter);
    // A blueprint dropped on the body opens the trade-mount editor for this chart, whatever the body shows.
    BlueprintTradeMountDropTarget::install(m_loading, mountTarget());
    BlueprintTradeMountDropTarget::install(m_empty, mountTarget());

    // Stays empty until syncChart builds the chart, which happens the first time there are candles
    // to show.
    m_chartFrame = new QWidget(this);
    m_chartFrame->setObjectName(QStringLiteral("chart_panel_chart_frame"));
    // Their order is left, right, bottom. layoutBody pairs them with its rectangles by index.
    for (int i = 0; i < 3; ++i)
        m_bands.append(new ResizeBand(this, board));

    // Only what the panel shows re-syncs it; a drag step touches position only.
    for (RxNotifier* n : {m_model->klines().notifier(), m_model->lastPriceRx().notifier(),
                          m_model->isLoadingRx().notifier(), m_model->isLoadingMore().notifier(),
                          m_model->quickTradeAmount().notifier(), m_model->showQuickTrade().notifier(),
                          m_model->showTradeLines().notifier(), m_model->tradeLines().notifier(),
                          m_model->priceAlertLines().notifier(), m_model->indicators().notifier(),
                          m_model->isMaximized().notifier()})
        connect(n, &RxNotifier::changed, this, [this] { scheduleSync(); });
    // The live quick prices, several times a second, reach only the pads.
    for (RxNotifier* n : {m_model->liveQuickBuyPrice().notifier(), m_model->liveQuickSellPrice().notifier()})
        connect(n, &RxNotifier::changed, this, [this] { scheduleSync(true); });
    if (HomeController* c = board ? board->controller() : nullptr)
        connect(c->chartPointerMode.notifier(), &RxNotifier::changed, this, [this] { scheduleSync(); });
    // The configuration service may not be registered; the panel then simply does not follow its
    // settings.
    if (auto* config = tryFind<ConfigService>())
        connect(config->chartSettings().notifier(), &RxNotifier::changed, this, [this] { scheduleSync(); });
    // The header and the layout change at once, ahead of the queued sync that the same
    // notification also schedules.
    connect(m_model->isMaximized().notifier(), &RxNotifier::changed, this, [this] {
        m_header->setVisible(!maximized());
        layoutBody();
        update();
    });
    // Sets the first state directly, since notifications only report later changes.
    syncBody();
}

ChartPanel::~ChartPanel() = default;

// Loading wins over the other states, so a reload hides candles that are already there. The
// returned names are compared as text in syncBody, scheduleSync and the painting code.
QString ChartPanel::bodyState() const
{
    if (m_model->isLoadingRx().value())
        return QStringLiteral("loading");
    if (m_model->klines().value().isEmpty())
        return QStringLiteral("empty");
    return QStringLiteral("chart");
}

void ChartPanel::setActive(bool active)
{
    m_header->setActive(active);
}

// The attribute also covers the children, so the chart, the buttons and the resize bands stop
// receiving the mouse together.
void ChartPanel::setInputEnabled(bool enabled)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

void ChartPanel::refreshCursor()
{
    if (!m_board)
        return;
    // The panel being resized keeps the cursor of the grabbed handle; other panels take the
    // board's current cursor.
    const bool resizingThis = m_board->resizingWindowId() == m_model->id();
    const Qt::CursorShape shape = resizingThis ? chart_board::cursorForHandle(m_board->activeResizeHandle())
                                               : m_board->panelCursor();
    setCursor(shape);
}

// Merges a burst of notifications into one sync on the next turn of the event loop. A quick price
// followed by a candle change, for example, leads to a single full sync.
void ChartPanel::scheduleSync(bool quickPricesOnly)
{
    // Once a full sync has been asked for, a later price-only request must not downgrade it, so
    // the flag only accumulates until the timer runs.
    m_syncAll = m_syncAll || !quickPricesOnly;
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    // With the panel as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work starts, so a notification raised during the sync queues another
        // one instead of being lost.
        m_syncQueued = false;
        const bool all = std::exchange(m_syncAll, false);
        // The short path needs an existing chart, a live model and candles on show; otherwise a
        // price change falls through to the full sync.
        if (!all && m_chart && !m_model->isDisposed() && bodyState() == QLatin1String("chart")) {
            const auto [buy, sell] = quickPrices();
            m_chart->setQuickPrices(buy, sell);
            return;
        }
        syncBody();
    });
}

std::pair<double, double> ChartPanel::quickPrices() const
{
    ChartWindowModel& m = *m_model;
    const double reference = chartReferencePrice(m);
    // Each side falls back on its own: with a live buy price of 101.5, no live sell price and a
    // reference of 101.2, the pair is 101.5 and 101.2.
    return {m.liveQuickBuyPrice().value().value_or(reference), m.liveQuickSellPrice().value().value_or(reference)};
}

// Used once, when the chart is created. Later refreshes pass just chartLook and keep the handlers
// installed here.
qix::QixChartWidgetParams ChartPanel::buildChartParams() const
{
    qix::QixChartWidgetParams p = chartLook();
    addChartHandlers(p);
    return p;
}

// Reads the current values from the model, the settings and the controller. It runs at each full
// sync with candles on show, so costly lookups need caching, as with the interval name below.
qix::QixChartWidgetParams ChartPanel::chartLook() const
{
    ChartWindowModel& m = *m_model;
    HomeController* controller = m_board ? m_board->controller() : nullptr;

    qix::QixChartWidgetParams p;
    p.controller = m.chartController();
    p.data = m.klines().value();
    p.drawingController = m.drawingController();
    p.indicators = QList<qix::IndicatorRendererPtr>(m.indicators().begin(), m.indicators().end());
    p.currentPrice = m.lastPriceRx().value();
    p.quickTradeEnabled = m.showQuickTrade().value();
    // The header is hidden while maximised, so the chart itself then shows the symbol.
    p.showSymbolInfo = m.isMaximized().value();
    p.style = m.chartStyle();
    const bool futures = m.marketType().trimmed().compare(QLatin1String("FUTURES"), Qt::CaseInsensitive) == 0;
    p.visualController = m.visualController();
    p.symbolName = m.prefix() + m.suffix();
    p.symbolPrefix = m.prefix();
    p.symbolSuffix = m.suffix();
    p.isFutures = futures;
    // Looked up in the platform catalogue: once per interval, not at every live update.
    if (m_intervalName.first != m.interval() || m_intervalName.second.isEmpty())
        m_intervalName = {m.interval(), GeneralUtils::getIntervalName(m.interval())};
    p.intervalLabel = m_intervalName.second;
    if (auto* config = tryFind<ConfigService>())
        p.showOhlc = config->chartSettings().value().showOhlc;
    // syncChart creates the overlay before it builds the parameters; in the reverse order the
    // chart would start without one.
    p.topRightOverlay = m_overlay;
    // Without a controller the pointer mode keeps the default of the parameter struct.
    if (controller)
        p.pointerMode = controller->chartPointerMode.value() == ChartPointerMode::mouse ? qix::ChartPointerMode::mouse
                                                                                         : qix::ChartPointerMode::crosshair;
    p.showCrosshairActionButton = true;
    p.showTradeLines = m.showTradeLines().value();
    p.tradeLines = m.displayTradeLines();
    p.priceAlertLines = m.priceAlertLines().value();
    p.quickTradeAmount = m.quickTradeAmount().value();
    std::tie(p.quickBuyPrice, p.quickSellPrice) = quickPrices();
    return p;
}

void ChartPanel::addChartHandlers(qix::QixChartWidgetParams& p) const
{
    // They hold only the board, the model and the panel, which stay for the chart's life.
    QPointer<ChartWindowBoard> board = m_board;
    // A weak reference, so that the handlers do not keep a closed chart's model alive. Each
    // handler locks it and does nothing if the model is gone.
    std::weak_ptr<ChartWindowModel> weak = m_model;
    auto home = [board]() -> HomeController* { return board ? board->controller() : nullptr; };
    p.onLoadMore = [home, weak](std::function<void()> done) {
        auto model = weak.lock();
        HomeController* c = home();
        // There is nothing to load once the model or the controller is gone, but done still runs,
        // so the chart is not left waiting for an answer.
        if (!model || !c) {
            if (done)
                done();
            return;
        }
        // As in openStandalone, the state goes in as parameters because the coroutine outlives
        // this lambda object. The shared model pointer keeps the chart's data alive during the
        // load.
        auto run = [](QPointer<HomeController> c, ChartWindowModelPtr model,
                      std::function<void()> done) -> QCoro::Task<void> {
            if (c)
                co_await c->loadMoreHistory(model);
            if (done)
                done();
        };
        (void)run(QPointer<HomeController>(c), std::move(model), std::move(done));
    };
    p.onIndicatorRemoved = [home, weak](const qix::IndicatorInstance& instance) {
        if (auto model = weak.lock())
            if (auto* c = home())
                c->removeChartIndicatorFromWidget(instance, model);
    };
    // The handlers below need the panel's window as a parent, so they check that the panel still
    // exists before using it.
    QPointer<const QWidget> self = this;
    p.onCrosshairActionSelected = [home, weak, self](const qix::QixCrosshairActionDetails& details) {
        auto model = weak.lock();
        HomeController* c = home();
        if (!model || !c || !self)
            return;
        c->handleCrosshairAction(const_cast<QWidget*>(self->window()), details, model);
    };
    // Called with intermediate values as the line changes; the commit belongs to the end handler
    // that follows.
    p.onPriceAlertLineChanged = [weak](const qix::QixPriceAlertLineChangeDetails& d) {
        if (auto model = weak.lock())
            model->updatePriceAlertLine(d);
    };
    p.onPriceAlertLineChangeEnd = [weak](const qix::QixPriceAlertLineChangeDetails& d) {
        if (auto model = weak.lock())
            model->commitPriceAlertLine(d);
    };
    p.onPriceAlertLineRemoveRequested = [weak](const qix::QixPriceAlertLineRemoveDetails& d) {
        if (auto model = weak.lock())
            model->removePriceAlertLine(d);
    };
    // Copies the chart's details into the arguments before the page opens, so the detached task
    // does not depend on the model.
    p.onDepthTap = [weak, self] {
        auto model = weak.lock();
        if (!model || !self)
            return;
        DepthOpenArgs args;
        args.symbol = model->symbol();
        args.type = model->marketType();
        args.mode = model->modeValue();
        runDetached(DepthPage::show(const_cast<QWidget*>(self->window()), std::move(args)));
    };
    p.onTradeLineTap = [weak](const qix::QixTradeLineTapDetails& d) {
        if (auto model = weak.lock())
            model->handleTradeLineTap(d);
    };
    p.onTradeLineChanged = [weak](const qix::QixTradeLineChangeDetails& d) {
        if (auto model = weak.lock())
            model->updateTradeLine(d);
    };
    // As in the chart window: the task's own error is reported, never dropped; the model lives until it ends.
    p.onTradeLineChangeEnd = [weak](const qix::QixTradeLineChangeDetails& d) {
        // The model and the details are passed by value into the coroutine, so both last until the
        // commit finishes, even if the panel closes meanwhile.
        if (auto model = weak.lock())
            runDetached([](auto keep, qix::QixTradeLineChangeDetails details) -> QCoro::Task<void> {
                co_await keep->commitTradeLine(std::move(details));
            }(model, d));
    };
    p.onTradeLineRemoveRequested = [weak](const qix::QixTradeLineRemoveDetails& d) {
        if (auto model = weak.lock())
            runDetached([](auto keep, qix::QixTradeLineRemoveDetails details) -> QCoro::Task<void> {
                co_await keep->removeTradeLine(std::move(details));
            }(model, d));
    };
    // Setting the amount notifies the panel, which queues a sync that hands the value back to the
    // chart.
    p.onQuickAmountChanged = [weak](double amount) {
        if (auto model = weak.lock())
            model->quickTradeAmount().set(amount);
    };
    // An order needs both the model and the controller; with either gone the tap does nothing.
    p.onQuickBuyTap = [home, weak] {
        if (auto model = weak.lock())
            if (auto* c = home())
                c->submitQuickTradeOrder(model, OrderSide::buy);
    };
    p.onQuickSellTap = [home, weak] {
        if (auto model = weak.lock())
            if (auto* c = home())
                c->submitQuickTradeOrder(model, OrderSide::sell);
    };
}

// Brings the visible parts in line with the model. It may run often, so geometry is touched only
// when bodyLayout differs from what the last layout recorded.
void ChartPanel::syncBody()
{
    // A closed chart's controllers are gone; its panel is about to go too.
    if (m_model->isDisposed() || !m_model->chartController())
        return;
    const QString state = bodyState();
    m_loading->setVisible(state == QLatin1String("loading"));
    m_loadingBar->setLoading(state == QLatin1String("loading"));
    m_empty->setVisible(state == QLatin1String("empty"));
    m_chartFrame->setVisible(state == QLatin1String("chart"));
    // A hidden history badge takes no room, so the mounted blueprint's badge keeps the corner.
    if (m_historyBadge)
        m_historyBadge->setLoadingInRow(m_model->isLoadingMore().value(), [this] {
            if (m_chart)
                m_chart->setParamsKeepingHandlers(chartLook());
        });
    // The chart is created or refreshed only while it is on show. During loading it keeps its old
    // parameters and catches up on the next sync with candles.
    if (state == QLatin1String("chart"))
        syncChart();
    if (!(bodyLayout() == m_bodyLayout))
        layoutBody();
}

// The key of everything layoutBody depends on. The number of children and the last child reveal a
// widget that was added or raised above the resize bands, which then have to go back on top.
ChartPanel::BodyLayout ChartPanel::bodyLayout() const
{
    const QObjectList& kids = children();
    return {size(), maximized(), m_chart, kids.size(), kids.isEmpty() ? nullptr : kids.constLast()};
}

// Returns a function rather than a value, so the target is read at the time of use. It yields an
// empty target once the model is gone.
MountChartTargetSource ChartPanel::mountTarget() const
{
    std::weak_ptr<ChartWindowModel> weak(m_model);
    return [weak]() -> MountChartTarget {
        const ChartWindowModelPtr m = weak.lock();
        return m ? MountChartTarget{m->symbol(), m->marketType(), m->interval(), m->id()} : MountChartTarget{};
    };
}

void ChartPanel::syncChart()
{
    // Built once, ahead of the chart, because the chart's first parameters already refer to it.
    if (!m_overlay) {
        m_overlay = new QWidget(m_chartFrame);
        m_overlay->setObjectName(QStringLiteral("chart_panel_top_right_overlay"));
        auto* row = new QHBoxLayout(m_overlay);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The mounted blueprint's badge takes clicks; the rest of the overlay lets them through to the chart.
        row->addWidget(new ChartMountedBlueprintBadge(mountTarget(), m_overlay), 0, Qt::AlignVCenter);
        const QString text = m_model->chartStyle().texts().loadingHistory();
        m_historyBadge = new ChartHistoryLoadingBadge(m_model->isLoadingMore().value(), text);
        m_historyBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Starts hidden unless older candles are being loaded at this moment; syncBody keeps it up
        // to date afterwards.
        m_historyBadge->setVisible(m_model->isLoadingMore().value());
        row->addWidget(m_historyBadge);
    }
    if (!m_chart) {
        // The drawing tools' object factories, as a chart window registers them: without them no tool on a board
        // chart makes a drawing until some chart window was opened.
        qix::registerDrawingTools();
        m_chart = new qix::QixChartWidget(buildChartParams(), m_chartFrame);
        m_chart->setObjectName(QStringLiteral("chart_panel_chart"));
        BlueprintTradeMountDropTarget::install(m_chart, mountTarget());
        // Gives the model a reference to the widget that shows it.
        m_model->chartKey() = m_chart;
        // The chart covers most of the body and takes the presses there, so the panel watches them
        // to activate itself and open the menu.
        m_chart->installEventFilter(this);
        m_chart->setBackdrop([this](QPainter& p, const QRegion& region) { paintChartBackdrop(p, region); });
        // Space pressed over the chart goes nowhere else (no focused button, no board shortcut).
        m_chartGuard = new ChartSpaceKeyGuard(m_chart, {}, m_chartFrame);
        // Stops the guard's layout from imposing a minimum size, so that layoutBody can make it as
        // small as the panel requires.
        m_chartGuard->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        // Placed before it is shown, so the chart does not first appear with a default size.
        layoutBody();
        m_chartGuard->show();
        m_chart->show();
    } else {
        // Refreshing the existing widget keeps the handlers from its creation, which stay valid
        // because they look up the model and the board on each call.
        m_chart->setParamsKeepingHandlers(chartLook());
    }
}

// The area below the header, or the whole panel while maximised, when the header is hidden. The
// height stops at 0 for a panel shorter than its header.
QRect ChartPanel::bodyRect() const
{
    const int top = maximized() ? 0 : ChartPanelHeader::kHeight;
    return QRect(0, top, width(), std::max(0, height() - top));
}

// The part of the body that neither the border nor the rounded corners reach, so one plain colour
// is right for it. In a panel 400 wide it covers x from 4 to 395. The side margin must not be
// smaller than the corner radius.
QRect ChartPanel::plainBodyRect() const
{
    return bodyRect().adjusted(4, 0, -4, -6);
}

// Safe to call before the chart exists. It is the one place that sets the geometry of the
// children, and it ends by recording the layout it was made for.
void ChartPanel::layoutBody()
{
    const bool max = maximized();
    m_header->setGeometry(0, 0, width(), ChartPanelHeader::kHeight);
    m_header->setVisible(!max);
    const QRect body = bodyRect();
    m_loading->setGeometry(body);
    m_empty->setGeometry(body);
    m_chartFrame->setGeometry(body);
    // Side margins keep the chart off the border: a body of 400 x 260 gives a chart area of 390 x
    // 259, or 384 x 260 when maximised.
    const int side = max ? 8 : 5;
    const int bottom = max ? 0 : 1;
    if (m_chartGuard)
        m_chartGuard->setGeometry(side, 0, std::max(0, body.width() - 2 * side), std::max(0, body.height() - bottom));
    // Resize bands over the left, right and bottom edges (none while maximised).
    const int band = int(chart_board::kResizeBand);
    // The left band is one pixel wider because hitResizeHandle counts x = 8 as a hit, which makes
    // nine pixels from 0 to 8. The bands overlap at the bottom corners, and the hit test sorts out
    // which handle is meant.
    const QRect rects[] = {{0, 0, band + 1, height()}, {width() - band, 0, band, height()},
                           {0, height() - band, width(), band}};
    // Raising repaints what lies under a band: only when another child went over them.
    QList<QWidget*> top;
    // Qt keeps children in stacking order with the topmost last, so the last widgets, as many as
    // there are bands, are compared with the bands themselves.
    const QObjectList& kids = children();
    for (auto it = kids.crbegin(); it != kids.crend() && top.size() < m_bands.size(); ++it)
        if (auto* w = qobject_cast<QWidget*>(*it))
            top.prepend(w);
    const bool bandsOnTop = top.size() == m_bands.size() && std::equal(top.cbegin(), top.cend(), m_bands.cbegin());
    for (int i = 0; i < m_bands.size(); ++i) {
        m_bands[i]->setGeometry(rects[i]);
        m_bands[i]->setVisible(!max);
        if (!bandsOnTop)
            m_bands[i]->raise();
    }
    // Recorded after raising, because raise reorders the children. An earlier record would differ
    // from the next check and force a needless layout.
    m_bodyLayout = bodyLayout();
}

void ChartPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutBody();
}

void ChartPanel::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    QPainter p(this);
    paintFrame(p, event->region());
}

// Draws in panel coordinates for both paintEvent and the chart's backdrop, so the two match where
// the transparent chart shows the frame.
void ChartPanel::paintFrame(QPainter& p, const QRegion& region) const
{
    const bool max = maximized();
    const QRectF r = rect();
    // A live chart repaints strips of itself; inside the body, away from the frame, they lie on plain background.
    const QRect inner = plainBodyRect();
    const bool opaque = qAlpha(kPanelBackground) == 255;
    // A maximised panel has no rounded frame or border, so filling the region is enough.
    if (max || (opaque && inner.contains(region.boundingRect()))) {
        for (const QRect& part : region)
            p.fillRect(part, QColor::fromRgba(kPanelBackground));
        return;
    }
    if (opaque) {
        // Strips on both sides of the body (the live candle and the price label at the edge): the plain part is
        // filled, and the frame is drawn only where the strips reach it.
        const QRegion plain = region.intersected(inner);
        // Region by region, without antialiasing, which is cheap for the small strips of a live
        // update.
        for (const QRect& part : plain)
            p.fillRect(part, QColor::fromRgba(kPanelBackground));
        // What remains is drawn with the full frame shape, and the clip keeps that drawing off the
        // part already filled.
        p.setClipRegion(region.subtracted(plain));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kPanelBackground));
    p.drawRoundedRect(r, kRadius, kRadius);
    // The body's border along left, right and bottom.
    if (bodyState() == QLatin1String("chart")) {
        p.setPen(QPen(QColor::fromRgba(kBorder), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the centre of the one-pixel pen in the middle of a pixel, so
        // the lines stay sharp. No line is drawn at the top, where the header joins.
        const QRectF body = QRectF(bodyRect()).adjusted(0.5, 0, -0.5, -0.5);
        p.drawLine(body.topLeft(), body.bottomLeft());
        p.drawLine(body.bottomLeft(), body.bottomRight());
        p.drawLine(body.bottomRight(), body.topRight());
    }
}

// The region arrives in the chart's coordinates. Plain parts are filled, and the framed rest is
// copied from an image rebuilt when its key changes.
void ChartPanel::paintChartBackdrop(QPainter& p, const QRegion& region) const
{
    // Drawn once for the chart's place and shown from the image; at a fractional scale the image's pixels would not
    // lie on the screen's.
    const qreal dpr = m_chart->devicePixelRatioF();
    const int scale = int(std::lround(dpr));
    // At a ratio of 2 the image is used; at 1.25 the rounded scale is 1 and differs by 0.25, so
    // the backdrop is drawn directly. A painter that scales or rotates takes the direct way too.
    if (scale < 1 || std::abs(dpr - scale) > 1e-9 || p.transform().type() > QTransform::TxTranslate) {
        drawChartBackdrop(p, region);
        return;
    }
    // In the format of the surface painted on, so that showing it copies pixels.
    const QPaintDevice* surface = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
    // Surfaces that are not images get the premultiplied format, which can hold the transparent
    // parts.
    const QImage::Format format = surface && surface->devType() == QInternal::Image
        ? static_cast<const QImage*>(surface)->format() : QImage::Format_ARGB32_Premultiplied;
    // Holds what the image depends on: the chart's place in the panel, the panel's size, the
    // maximised and body states, the pixel ratio and the format. Anything new that changes the
    // drawing belongs in it, or a stale image would be shown.
    const BackdropKey key{QRect(m_chart->mapTo(this, QPoint()), m_chart->size()), size(), maximized(),
        bodyState() == QLatin1String("chart"), dpr, format};
    const QRect own(QPoint(), key.chart.size());
    // The plain body is one colour: filled.
    const QRect plain = maximized() ? own : plainBodyRect().translated(-key.chart.topLeft()).intersected(own);
    const QRegion framed = region.subtracted(plain);
    for (const QRect& part : region.intersected(plain))
        p.fillRect(part, QColor::fromRgba(kPanelBackground));
    // An update that stays within the plain body ends here and never touches the image.
    if (framed.isEmpty())
        return;
    if (m_backdrop.isNull() || !(key == m_backdropKey)) {
        // Sized in device pixels; the ratio set next lets the drawing code keep using logical
        // coordinates.
        m_backdrop = QImage(own.size() * scale, format);
        m_backdrop.setDevicePixelRatio(dpr);
        m_backdrop.fill(Qt::transparent);
        QPainter image(&m_backdrop);
        drawChartBackdrop(image, QRegion(own));
        m_backdropKey = key;
    }
    // The image replaces the pixels instead of blending with them, so what was there before cannot
    // show through.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : framed) {
        const QRect part = r.intersected(own);
        // The target is in logical pixels and the source in image pixels: at scale 2, a part at
        // (0, 100) of 8 x 20 reads (0, 200) of 16 x 40.
        if (!part.isEmpty())
            p.drawImage(part, m_backdrop, QRect(part.topLeft() * scale, part.size() * scale));
    }
}

// Used for the cached image and for direct drawing alike, so both give the same picture.
void ChartPanel::drawChartBackdrop(QPainter& p, const QRegion& region) const
{
    // The chart's background is transparent: under it lie the body, and along its bottom the frame's border and
    // shadow over the board, painted here as the panel and the board paint them.
    const QPoint offset = m_chart->mapTo(this, QPoint());
    const QRegion own = region.translated(offset);
    // Shifts the origin to the panel's corner, so that paintFrame can work in panel coordinates
    // although the painter belongs to the chart.
    p.translate(-offset);
    p.setClipRegion(own);
    // The rounded corners leave pixels outside the frame, which take the board's colour first;
    // paintFrame then covers the rest. A maximised panel has no such corners.
    if (!maximized())
        for (const QRect& part : own.subtracted(plainBodyRect()))
            p.fillRect(part, QColor::fromRgba(chart_board::kBoardBackground));
    paintFrame(p, own);
}

// Watches presses without consuming them: the base result is returned, so the chart still handles
// the press after the panel has been activated.
bool ChartPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chart && m_board) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            m_board->activate(m_model);
            if (e->button() == Qt::RightButton) {
                openContextMenu(e->globalPosition().toPoint());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing while no menu provider is installed. The host is null if the board is gone.
void ChartPanel::openContextMenu(QPoint globalPos)
{
    if (auto& show = ChartBoardLinks::instance().showChartContextMenu)
        show(m_board ? static_cast<QWidget*>(m_board->contextMenuHost()) : nullptr, globalPos, m_model);
}

// Handles presses on the panel that no child took, in the same order as elsewhere: activate first,
// then resize with the left button or open the menu with the right.
void ChartPanel::mousePressEvent(QMouseEvent* event)
{
    if (!m_board)
        return;
    m_board->activate(m_model);
    if (event->button() == Qt::LeftButton) {
        if (auto handle = chart_board::hitResizeHandle(event->position(), size())) {
            m_resizing = true;
            m_board->startResize(m_model, event->globalPosition(), *handle);
        }
    } else if (event->button() == Qt::RightButton) {
        openContextMenu(event->globalPosition().toPoint());
    }
    event->accept();
}

void ChartPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_board)
        return;
    // The board's own record must agree that this panel is being resized, so a resize the board
    // has already ended gets no further updates. Hovering is reported only while the left button
    // is up.
    if (m_resizing && m_board->resizingWindowId() == m_model->id())
        m_board->updateResize(m_model, event->globalPosition());
    else if (!(event->buttons() & Qt::LeftButton))
        m_board->hoverPanel(m_model, event->position());
    event->accept();
}

void ChartPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is cleared before the board is told, so anything triggered by endResize sees the
    // panel as no longer resizing.
    if (m_resizing && m_board) {
        m_resizing = false;
        m_board->endResize(m_model);
    }
    event->accept();
}

void ChartPanel::leaveEvent(QEvent* event)
{
    // Leaving during a resize is expected and must not reset the hover state.
    if (m_board && !m_resizing)
        m_board->leavePanel(m_model);
    QWidget::leaveEvent(event);
}

namespace {

// The blur of a shadow with blur radius 8 has a sigma of 8 * 0.57735 + 0.5; it fades out within 3 sigma.
constexpr double kShadowSigma = 8 * 0.57735 + 0.5;
// Sigma is about 5.12, so three sigma is about 15.4, rounded up to whole pixels.
constexpr int kShadowSpread = 16;
constexpr int kShadowOffsetY = 4;
// Corners of the nine-slice: the spread outside, the radius and the spread inside.
constexpr int kShadowSlice = 2 * kShadowSpread + int(kRadius);

// A blurred rounded rectangle whose middle row and column stand for any length of straight edge.
const QImage& shadowNineSlice()
{
    // Computed on first use and kept for the life of the process, shared by the shadows of all
    // panels whatever their size.
    static const QImage image = [] {
        // The slice is 2 * 16 + 4 = 36, so the image is 73 pixels square around a shape of 41. Its
        // middle row and column lie 20 pixels inside the shape, beyond the reach of both blur and
        // corner rounding.
        const int n = 2 * kShadowSlice + 1;
        const int rectSize = n - 2 * kShadowSpread;
        QImage shape(n, n, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            QPainter sp(&shape);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.setPen(Qt::NoPen);
            sp.setBrush(Qt::black);
            sp.drawRoundedRect(QRectF(kShadowSpread, kShadowSpread, rectSize, rectSize), kRadius, kRadius);
        }
        std::vector<double> kernel(size_t(2 * kShadowSpread + 1));
        double sum = 0;
        for (int i = -kShadowSpread; i <= kShadowSpread; ++i)
            sum += kernel[size_t(i + kShadowSpread)] = std::exp(-(i * i) / (2 * kShadowSigma * kShadowSigma));
        // Normalised to a sum of 1, so the inside of the shape keeps its full opacity.
        for (double& k : kernel)
            k /= sum;
        std::vector<double> a(size_t(n * n)), b(size_t(n * n));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                a[size_t(y * n + x)] = qAlpha(shape.pixel(x, y)) / 255.0;
        // The blur is separable: one horizontal pass into b, then a vertical one below, with 33
        // samples per pixel each instead of 33 * 33 at once. Samples outside the image count as
        // transparent.
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double v = 0;
                for (int i = -kShadowSpread; i <= kShadowSpread; ++i)
                    if (x + i >= 0 && x + i < n)
                        v += kernel[size_t(i + kShadowSpread)] * a[size_t(y * n + x + i)];
                b[size_t(y * n + x)] = v;
            }
        QImage out(n, n, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double v = 0;
                for (int i = -kShadowSpread; i <= kShadowSpread; ++i)
                    if (y + i >= 0 && y + i < n)
                        v += kernel[size_t(i + kShadowSpread)] * b[size_t((y + i) * n + x)];
                // The shadow reaches a quarter of full opacity, so the highest alpha is 64. Black
                // has zero colour channels, so the value already fits the premultiplied format.
                out.setPixel(x, y, qRgba(0, 0, 0, int(std::lround(std::clamp(v, 0.0, 1.0) * 0.25 * 255))));
            }
        return out;
    }();
    return image;
}

} // namespace

qreal chartPanelCornerRadius()
{
    return kRadius;
}

// The area to repaint when a shadowed panel moves: a panel at (100, 100) of 400 x 300 gives (84,
// 88) of 432 x 332.
QRect chartPanelShadowRect(const QRect& panel)
{
    return panel.adjusted(-kShadowSpread, -kShadowSpread, kShadowSpread, kShadowSpread).translated(0, kShadowOffsetY);
}

void paintChartPanelShadow(QPainter& p, const QRect& panel)
{
    const QImage& src = shadowNineSlice();
    const QRect t = chartPanelShadowRect(panel);
    const int s = kShadowSlice;
    // Below 73 pixels a side, the corner slices would overlap, so the whole image is squeezed into
    // the target instead.
    if (t.width() < 2 * s + 1 || t.height() < 2 * s + 1) {
        p.drawImage(t, src);
        return;
    }
    // Cut positions with exclusive ends, hence the + 1 after right() and bottom(), which name the
    // last pixel. A target 432 wide starting at 84 is cut at 84, 120, 480 and 516.
    const int xs[] = {t.left(), t.left() + s, t.right() + 1 - s, t.right() + 1};
    const int ys[] = {t.top(), t.top() + s, t.bottom() + 1 - s, t.bottom() + 1};
    // The source is cut at 0, 36, 37 and 73: the corners are copied unscaled, and the single
    // middle pixel is stretched over the straight edges.
    const int sx[] = {0, s, s + 1, 2 * s + 1};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawImage(QRect(QPoint(xs[col], ys[row]), QPoint(xs[col + 1] - 1, ys[row + 1] - 1)), src,
                QRect(QPoint(sx[col], sx[row]), QPoint(sx[col + 1] - 1, sx[row + 1] - 1)));
}

} // namespace morvi
