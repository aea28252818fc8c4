/*
 * Shows the open futures positions and starts the actions on them: closing in full or in part,
 * changing take profit and stop loss, and opening a depth or chart window. Signals from the order
 * service and the controller are folded into one deferred rebuild, which hands filtered rows to
 * the grid, and buildCell draws them column by column. Buttons, dialogs, menu and shortcuts meet
 * in closeFuturesPosition and submitPositionTpSlChange, which pass an intent and callbacks to a
 * use case. Busy marks and pending prices live in the controller, so setting them comes back here
 * as a rebuild.
 */
#include "pages/home/data_list/futures_positions_table.h"

#include <cmath>

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/trading/table_order_use_cases.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/text_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/house_style.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/quantity_slider.h"
#include "global/service_registry.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/home_data_list_page.h"
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"
#include "pages/window/depth/depth_page.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kBlue = 0xFF32A5E4;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kText = 0xFFB2B2B2;

// The enumerators are indices into columnDefs in the constructor, and buildCell switches on them.
// Both lists must keep the same order: a column inserted in one alone puts the cells after it
// under the wrong headings.
enum Column
{
    cAccount,
    cSymbol,
    cSide,
    cSize,
    cOpen,
    cLiquidation,
    cTp,
    cSl,
    cMargin,
    cCurrent,
    cPnl,
    cReturn,
    cOperate,
};

double num(const JsonObject& row, std::string_view key)
{
    return HomeDataListController::asNum(row, key);
}

QString decimal(const JsonObject& row, double value)
{
    return GeneralUtils::formatDecimalText(Json(value), std::nullopt, true, true, R::text(row, "symbol"));
}

// A price, size or profit the row does not hold is "--", never 0.
bool given(const JsonObject& row, std::string_view key)
{
    // A null value counts as not held, just like an absent key. The check has to come before num,
    // whose plain double cannot tell a missing figure from a true zero.
    const Json* v = row.if_contains(key);
    return v && !v->is_null();
}

QWidget* textLabel(const QString& text, QRgb color, int size = 12)
{
    return new DataListCellText(text, color, size);
}

// The symbol's small tags (background #303030, corners 2, 3 of horizontal padding, 4 apart), drawn
// smaller as a whole when the cell is narrower than they are.
class SymbolTags final : public QWidget
{
public:
    explicit SymbolTags(QStringList texts)
        : m_texts(std::move(texts))
    {
        setObjectName(QStringLiteral("position_symbol_tags"));
        // The mouse goes through to the widgets behind, so the tags do not swallow clicks meant
        // for the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Ignored lets a layout make the widget narrower than its sizeHint; paintEvent then
        // shrinks the drawing to fit.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(tagHeight());
    }

    QStringList texts() const { return m_texts; }

    QSize sizeHint() const override { return QSize(int(std::ceil(naturalWidth())), tagHeight()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal natural = naturalWidth();
        // Shrinks but never enlarges: tags 120 wide in a widget of 90 get a scale of 0.75, in one
        // of 200 they stay at 1.
        const qreal scale = natural > width() && natural > 0 ? width() / natural : 1.0;
        // The shift comes before the scale, so it counts in unscaled units and centres the smaller
        // drawing. With a tag height of 16 and a scale of 0.75 the tags are 12 high, and 2 go
        // above them.
        p.translate(0, (height() - tagHeight() * scale) / 2);
        p.scale(scale, scale);
        p.setFont(tagFont());
        const QFontMetricsF fm(tagFont());
        qreal x = 0;
        for (const QString& t : m_texts) {
            const QRectF box(x, 0, fm.horizontalAdvance(t) + 2 * kPad, tagHeight());
            QPainterPath path;
            path.addRoundedRect(box, 2, 2);
            p.fillPath(path, QColor::fromRgba(0xFF303030));
            p.setPen(QColor::fromRgba(0xFFB2B2B2));
            p.drawText(box, Qt::AlignCenter, t);
            // For a QRectF right() is exactly x plus width, so the steps add up to naturalWidth.
            x = box.right() + kGap;
        }
    }

private:
    static constexpr qreal kPad = 3;
    static constexpr qreal kGap = 4;

    static QFont tagFont() { return house::font(10); }
    static int tagHeight() { return int(std::ceil(QFontMetricsF(tagFont()).height())) + 2; }

    // Must use the font, padding and gap of paintEvent, because the scale is derived from this
    // sum. Texts 50 and 30 wide give 56 + 36 and one gap of 4, so 96. The max keeps an empty list
    // from counting a gap of minus one.
    qreal naturalWidth() const
    {
        const QFontMetricsF fm(tagFont());
        qreal w = 0;
        for (const QString& t : m_texts)
            w += fm.horizontalAdvance(t) + 2 * kPad;
        return w + kGap * std::max<qsizetype>(0, m_texts.size() - 1);
    }

    QStringList m_texts;
};

// The dialog's first field takes the typing, its text selected.
void focusEditorOf(InputWidget* input)
{
    QPointer<InputWidget> guard(input);
    // Waits for the next pass of the event loop, when the caller has finished opening the dialog.
    // The timer is bound to the input, so nothing runs if the input is deleted before that.
    QTimer::singleShot(0, input, [guard] {
        if (!guard || !guard->editor())
            return;
        guard->editor()->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(guard->editor()))
            edit->selectAll();
    });
}

// The layout makes both widgets children of the returned one, so the caller gives up their
// ownership and has just one widget to pass on.
QWidget* twoLines(QWidget* top, QWidget* bottom)
{
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(top);
    v->addWidget(bottom);
    return w;
}

} // namespace

FuturesPositionsTable::FuturesPositionsTable(HomeDataListController* controller, HomeDataListPage* page,
                                             QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_page(page)
    , m_grid(new DataListGrid(this))
{
    setObjectName(QStringLiteral("futures_positions_table"));
    struct ColumnDef
    {
        const char* title;
        const char* key;
        qreal width;
    };
    static const ColumnDef columnDefs[] = {
        {"account", "account", 130},
        {"currency", "symbol", 120},
        {"direction", "side", 60},
        {"position_size", "notional", 100},
        {"average_open_price", "openAvgPrice", 100},
        {"estimated_liquidation_price", "closePrice", 100},
        {"take_profit", "tp", 100},
        {"stop_loss", "sl", 100},
        {"margin", "margin", 100},
        {"current_price", "currentPrice", 100},
        {"unrealized_pnl", "unrealizedPnl", 100},
        {"return_rate", "pnlRatio", 100},
        {"action", "operate", 160},
    };
    QList<DataListColumn> columns;
    for (int i = 0; i < int(std::size(columnDefs)); ++i) {
        DataListColumn c;
        c.titleKey = QString::fromLatin1(columnDefs[i].title);
        c.key = QString::fromLatin1(columnDefs[i].key);
        c.width = columnDefs[i].width;
        if (i == cOperate) {
            c.alignment = Qt::AlignRight | Qt::AlignVCenter;
        }
        // The index into columnDefs reaches buildCell as a Column value. The previous widget goes
        // along so that the take profit and stop loss cells can survive a rebuild.
        c.cell = [this, i](const JsonObject& row, QWidget* previous) { return buildCell(i, row, previous); };
        columns.append(c);
    }
    m_grid->setColumns(columns);
    m_grid->onRowSecondaryTap = [this](const JsonObject& row, const QPoint& global) {
        showFuturesPositionContextMenu(row, global);
    };
    if (auto* orders = tryFind<OrderService>())
        connect(orders->futuresPositions().notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    if (m_controller) {
        // Pending prices change the take profit and stop loss cells, the closing keys change the
        // two buttons, and the keyword changes which rows are shown. None of these needs a new
        // position from the order service, so each has to trigger a rebuild itself.
        for (RxNotifier* n : {m_controller->pendingFuturesTp.notifier(), m_controller->pendingFuturesSl.notifier(),
                              m_controller->futuresClosingKeys.notifier(),
                              m_controller->futuresPartialClosingKeys.notifier(),
                              m_controller->searchKeyword.notifier()})
            connect(n, &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    }
    rebuild();
}

FuturesPositionsTable::~FuturesPositionsTable() = default;

void FuturesPositionsTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grid is placed by hand, as no layout holds it.
    m_grid->setGeometry(rect());
}

void FuturesPositionsTable::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared first because rebuild also asks the controller to reconcile pending
        // prices. A change signalled during the rebuild must find the flag down, or its pass would
        // be lost.
        m_rebuildScheduled = false;
        rebuild();
    });
}

void FuturesPositionsTable::rebuild()
{
    if (!m_controller)
        return;
    const std::vector<JsonObject> rows = m_controller->buildCurrentFuturesPositionRows();
    // Reconciling gets the unfiltered rows, so a position hidden by the search keyword is still
    // part of it.
    m_controller->scheduleReconcilePendingFuturesTpSl(rows);
    std::vector<JsonObject> display;
    for (const JsonObject& row : m_controller->applyFuturesPositionFilters(rows))
        display.push_back(m_controller->buildPositionDisplayRow(row));
    logShownRows(display);
    // The close key identifies the row for the grid. It is the same key by which the shortcut
    // handlers find a position again.
    m_grid->setRows(std::move(display), [](const JsonObject& r) { return HomeDataListController::buildFuturesCloseKey(r); });
}

// Writes what the table shows to the debug log, but not on each rebuild, since prices can change
// many times a second. Figures are written with six decimals, and one the row does not hold as
// "--".
void FuturesPositionsTable::logShownRows(const std::vector<JsonObject>& display)
{
    QStringList keys;
    QStringList rows;
    const auto figure = [](const JsonObject& row, std::string_view key) {
        const Json* v = row.if_contains(key);
        return v && !v->is_null() ? QString::number(num(row, key), 'f', 6) : QStringLiteral("--");
    };
    for (const JsonObject& row : display) {
        keys << HomeDataListController::buildFuturesCloseKey(row);
        rows << R::text(row, "symbol") + u' ' + R::text(row, "side") + QStringLiteral(" size=") + figure(row, "notional")
                + QStringLiteral(" price=") + figure(row, "currentPrice") + QStringLiteral(" open=")
                + figure(row, "openAvgPrice") + QStringLiteral(" pnl=") + figure(row, "unrealizedPnl");
    }
    const QString joinedKeys = keys.join(u',');
    const QString joined = rows.join(QStringLiteral("; "));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The same text is not logged twice in a row. While the same positions stand in the same
    // order, a new price 1200 ms after the last line is passed over and one after 3000 ms is
    // logged; a position that opens, closes or moves changes the keys and is logged at once. The
    // stored values stay untouched on a skip, so the 3 seconds count from the last line written.
    if (joined == m_loggedRows || (joinedKeys == m_loggedKeys && now - m_loggedAtMs < 3000))
        return;
    m_loggedRows = joined;
    m_loggedKeys = joinedKeys;
    m_loggedAtMs = now;
    qDebug().noquote() << QStringLiteral("[FuturesPositionsTable][rows] shown=%1 %2").arg(display.size()).arg(joined);
}

void FuturesPositionsTable::showError(const QString& message, const QString& title)
{
    showErrorOver(this, message, title);
}

// Takes the widget to report over as an argument, so openChartWindowForRow can use it with a
// context other than this table. With a null context the message is dropped.
void FuturesPositionsTable::showErrorOver(QWidget* context, const QString& message, const QString& title)
{
    if (!context)
        return;
    AppAlertDialogOptions o;
    o.title = title;
    o.showCancelButton = false;
    // Opened over the whole window that holds the context, not over the context itself.
    AppAlertDialog::open(context->window(), message, AppAlertType::error, o);
}

// Makes the widget for one cell of a display row. Only the take profit and stop loss columns look
// at the previous widget; the others build anew. An index outside the enum gives null.
QWidget* FuturesPositionsTable::buildCell(int column, const JsonObject& row, QWidget* previous)
{
    const QString symbol = R::text(row, "symbol");
    switch (column) {
    case cAccount:
        return HomeDataListPage::buildAccountCell(row, QColor(Qt::white));
    case cSymbol: {
        auto* name = textLabel(GeneralUtils::normalizeSymbolPair(symbol), 0xFFFFFFFF);
        const QString kind = lookUpText(R::isTrue(row, "isPerpetual") ? QStringLiteral("perpetual")
                                                                       : QStringLiteral("delivery_label"));
        // Every margin type but CROSS is labelled isolated, a missing one included.
        const QString margin = lookUpText(R::upperTrimmed(row, "marginType") == QLatin1String("CROSS")
                                              ? QStringLiteral("cross_margin_mode_label")
                                              : QStringLiteral("isolated_margin_mode_label"));
        // Leverage is rounded to a whole number, halves away from zero: 20 is shown as 20x and
        // 12.5 as 13x.
        auto* tags = new SymbolTags(
            {kind, margin + u' ' + QString::number(std::llround(num(row, "leverage"))) + u'x'});
        return twoLines(name, tags);
    }
    case cSide: {
        const QString side = R::text(row, "side");
        return textLabel(side, side == QLatin1String("BUY") ? kBlue : kRed);
    }
    case cSize:
        if (!given(row, "notional"))
            return textLabel(QStringLiteral("--"), kText);
        // Shown by magnitude, as the direction has its own column: -2500 and 2500 look the same
        // here.
        return textLabel(decimal(row, std::abs(num(row, "notional"))), kText);
    case cOpen:
        if (!given(row, "openAvgPrice"))
            return textLabel(QStringLiteral("--"), kText);
        return textLabel(decimal(row, num(row, "openAvgPrice")), kText);
    case cLiquidation:
        // 0 is what an exchange sends when it estimates none.
        if (!(num(row, "closePrice") > 0))
            return textLabel(QStringLiteral("--"), kText);
        return textLabel(decimal(row, num(row, "closePrice")), kText);
    case cTp:
    case cSl: {
        const bool tp = column == cTp;
        const double value = num(row, tp ? "tp" : "sl");
        InlineTpSlCell::Options o;
        // A value of 0 stands for a leg that is not set. It is shown as "--", and initialValue
        // stays empty because it is filled from a positive price alone.
        o.displayText = value != 0 ? decimal(row, value) : QStringLiteral("--");
        o.labelKey = tp ? QStringLiteral("take_profit_hint") : QStringLiteral("stop_loss_hint");
        if (value > 0)
            o.initialValue = value;
        o.color = QColor::fromRgba(tp ? kGreen : kRed);
        // A leg sent without a verdict: the price it was sent at, said to be of unknown outcome.
        if (value > 0 && R::isTrue(row, tp ? "tpOutcomeUnknown" : "slOutcomeUnknown")) {
            o.displayText = lookUpTextWithParams(QStringLiteral("position_tpsl_leg_outcome_unknown"),
                                                 {{QStringLiteral("price"), o.displayText}});
            o.color = QColor::fromRgba(0xFFF0A020);
        }
        // Names the leg, the account and the position, but no price. A rebuild that brings a new
        // price for the same leg therefore finds the same identity.
        o.identity = QStringList{tp ? QStringLiteral("tp") : QStringLiteral("sl"), R::text(row, "accountKey"), symbol,
                                 R::text(row, "positionSide"), R::text(row, "side")}
                         .join(u'_');
        QPointer<FuturesPositionsTable> self(this);
        // The row is captured by value, because the confirmation comes long after the reference
        // passed to buildCell has ended. The price goes into the argument of this cell's own leg,
        // and the other leg is left empty.
        o.onConfirm = [self, row, tp](double v) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            co_return co_await self->submitPositionTpSlChange(row, tp ? std::optional(v) : std::nullopt,
                                                              tp ? std::nullopt : std::optional(v));
        };
        o.onClear = [self, row, tp]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            // Removing a leg is asked for by flag, with both prices empty: the take profit cell
            // sends clearTp true and clearSl false, the stop loss cell the reverse.
            co_return co_await self->submitPositionTpSlChange(row, std::nullopt, std::nullopt, tp, !tp);
        };
        o.onError = [self](const QString& message) {
            if (self && self->m_page)
                self->m_page->showTpSlModifyErrorDialog(message);
        };
        // On the same identity the widget is kept and just gets new options, so a rebuild does not
        // tear down a cell the user may be typing in. A different position or leg at this place
        // gets a new widget.
        if (auto* cell = qobject_cast<InlineTpSlCell*>(previous); cell && cell->identity() == o.identity) {
            cell->updateOptions(std::move(o));
            return cell;
        }
        return new InlineTpSlCell(std::move(o));
    }
    case cMargin: {
        // marginRatio is a fraction and is multiplied here: 0.0534 is shown as 5.34%.
        const QString ratio = QString::number(num(row, "marginRatio") * 100, 'f', 2) + u'%';
        return twoLines(textLabel(decimal(row, num(row, "margin")), kText), textLabel(ratio, kText));
    }
    case cCurrent:
        if (!given(row, "currentPrice"))
            return textLabel(QStringLiteral("--"), kText);
        return textLabel(decimal(row, num(row, "currentPrice")), kText);
    case cPnl: {
        if (!given(row, "unrealizedPnl"))
            return textLabel(QStringLiteral("--"), kGrey);
        const double pnl = num(row, "unrealizedPnl");
        // A profit of exactly 0 is green; grey is kept for a figure the row does not hold.
        return textLabel(decimal(row, pnl), pnl >= 0 ? kGreen : kRed);
    }
    case cReturn: {
        if (!given(row, "pnlRatio"))
            return textLabel(QStringLiteral("--"), kGrey);
        const double ratio = num(row, "pnlRatio");
        // pnlRatio is shown as it comes, without the factor of 100 used for the margin ratio, so
        // the row must already hold percent: 5.34 is shown as 5.34%.
        return textLabel(QString::number(ratio, 'f', 2) + u'%', ratio > 0 ? kGreen : (ratio < 0 ? kRed : kGrey));
    }
    case cOperate: {
        const bool all = m_controller && m_controller->isFuturesPositionAllClosing(row);
        const bool partial = m_controller && m_controller->isFuturesPositionPartialClosing(row);
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("position_operate"));
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        const auto button = [&](const char* label, bool loading, std::function<void()> onTap) {
            ButtonWidgetOptions o;
            // Either kind of closing blocks both buttons, so a second close cannot be started from
            // the cell while one runs. The loading sign appears just on the button whose own kind
            // is running.
            o.onTap = (all || partial) ? nullptr : std::move(onTap);
            o.isEnabled = !(all || partial);
            o.loading = loading;
            o.loadingColor = QColor::fromRgba(kGrey);
            o.tooltip = loading ? QStringLiteral("closing_label") : QString::fromLatin1(label);
            o.backgroundColor = QColor::fromRgba(0xFF222222);
            o.height = 22;
            o.padding = QMargins(8, 0, 8, 0);
            o.textColor = QColor::fromRgba(kText);
            o.textSize = 11;
            auto* b = ButtonWidget::secondary(QString::fromLatin1(label), o.onTap, o);
            // The ellipsis, the zero minimum width and the Ignored policy belong together. If one
            // were missing, a long translated label could hold the button wider than its half of
            // the cell.
            if (auto* text = qobject_cast<TextWidget*>(b->content()))
                text->setOverflow(TextOverflow::ellipsis);
            b->setMinimumWidth(0);
            b->setSizePolicy(QSizePolicy::Ignored, b->sizePolicy().verticalPolicy());
            b->setObjectName(QStringLiteral("position_") + QString::fromLatin1(label));
            b->setProperty("closeKey", HomeDataListController::buildFuturesCloseKey(row));
            h->addWidget(b, 1);
            return b;
        };
        QPointer<FuturesPositionsTable> self(this);
        button("partial_close", partial, [self, row] {
            if (self)
                self->showFuturesPartialCloseDialog(row);
        });
        button("close_all_positions", all, [self, row] {
            // The task is started and not awaited. Its outcome is seen through the callbacks set
            // up in closeFuturesPosition: the busy mark on the row and the error dialog.
            if (self)
                (void)self->closeFuturesPosition(row, true);
        });
        // The two buttons share the cell equally; a label too long for its half ends in an ellipsis.
        return w;
    }
    default:
        return nullptr;
    }
}

// The common way to a close order for the button, the menu, the shortcut and the partial close
// dialog. The row is taken by value because the coroutine can run on after the caller has
// returned. The table supplies only the intent and the callbacks; the steps themselves are in the
// use case.
QCoro::Task<bool> FuturesPositionsTable::closeFuturesPosition(JsonObject row, bool closeAll,
                                                              std::optional<double> quantityOverride,
                                                              bool fromPartialAction)
{
    // The controller is guarded apart from the table. If the table is destroyed while the request
    // is under way, the busy mark can still be taken off, and only the error dialog is left out.
    QPointer<HomeDataListController> controller = m_controller;
    QPointer<FuturesPositionsTable> self(this);
    FuturesPositionCloseIntent intent;
    intent.row = row;
    intent.closeAll = closeAll;
    intent.quantityOverride = quantityOverride;
    intent.fromPartialAction = fromPartialAction;
    TableOrderCallbacks callbacks;
    callbacks.isBusy = [controller](const JsonObject& r) { return controller && controller->isFuturesPositionClosing(r); };
    callbacks.setBusy = [controller](const JsonObject& r, bool busy, bool partial) {
        if (controller)
            controller->setFuturesPositionClosing(r, busy, partial);
    };
    callbacks.showError = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            self->showError(message, title);
        co_return;
    };
    // The temporary use case lives until the whole co_await expression is finished, so it need not
    // be kept in a variable.
    co_return co_await FuturesPositionCloseUseCase().execute(std::move(intent), std::move(callbacks));
}

// Prints eight decimals in fixed notation and then cuts what carries no value: 0.5 becomes
// 0.50000000 and then 0.5, while 3 becomes 3.00000000, then "3." and then 3. The result never has
// an exponent, so it can go straight into the input field. An amount that rounds to nothing at
// eight decimals gives 0.
QString FuturesPositionsTable::formatCloseQuantity(double value)
{
    QString s = QString::number(value, 'f', 8);
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s;
}

// Opens with half the position filled in and the slider at 50, and keeps field and slider in step
// from then on. Returns null, after an error dialog, when the row has no usable quantity.
OverlayDialogRoute* FuturesPositionsTable::showFuturesPartialCloseDialog(const JsonObject& row)
{
    const double q = std::abs(num(row, "qty"));
    // The negated comparison refuses 0 and NaN, and isfinite refuses infinity. This has to come
    // first, as the slider position is later found by dividing by q.
    if (!(q > 0) || !std::isfinite(q)) {
        showError(lookUpText(QStringLiteral("invalid_position_qty_cannot_partial_close")));
        return nullptr;
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("partial_close_dialog"));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(15, 15, 15, 15);
    v->setSpacing(0);
    // The text controller is a child of the content, so the handlers that capture it can use it as
    // long as the dialog's content exists.
    auto* text = new InputTextController(formatCloseQuantity(q * 0.5), content);
    InputWidgetOptions io;
    io.controller = text;
    io.title = QStringLiteral("close_quantity");
    io.hintText = QStringLiteral("please_enter_close_quantity");
    io.textInputAction = QStringLiteral("done");
    auto* input = new InputWidget(io);
    input->setObjectName(QStringLiteral("partial_close_quantity"));
    v->addWidget(input);
    v->addSpacing(10);
    auto* slider = new QuantitySliderBar;
    slider->setObjectName(QStringLiteral("partial_close_slider"));
    slider->setFixedHeight(38);
    slider->setValue(50);
    v->addWidget(slider);
    v->addSpacing(30);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Shared by the two handlers below and true while the slider writes the text. Without it the
    // text's change signal would come back and set the slider from the rounded quantity in the
    // middle of a drag.
    auto syncing = std::make_shared<bool>(false);
    QPointer<OverlayDialogRoute> route;
    // The buttons need the route, which exists only after AppDialog::open at the end. They capture
    // this box, which is filled then and read on a tap; the QPointer in it turns null when the
    // route is destroyed.
    auto routeBox = std::make_shared<QPointer<OverlayDialogRoute>>();
    ButtonWidgetOptions co;
    co.width = 96;
    co.height = 32;
    auto* cancel = ButtonWidget::secondary(QStringLiteral("cancel_label"), [routeBox] {
        if (*routeBox)
            (*routeBox)->pop();
    }, co);
    cancel->setObjectName(QStringLiteral("partial_close_cancel"));
    QPointer<FuturesPositionsTable> self(this);
    ButtonWidgetOptions po = co;
    // The row and q are those of the moment the dialog was opened, and the checks below measure
    // against them. A refused entry leaves the dialog open with its text.
    po.onTap = [self, routeBox, text, row, q] {
        if (!self)
            return;
        const std::optional<double> entered = HomeDataListController::parseInputNumber(text->text());
        if (!entered || !(*entered > 0)) {
            self->showError(lookUpText(QStringLiteral("please_enter_valid_close_quantity")));
            return;
        }
        // The margin matches the eight decimals of formatCloseQuantity. A position of 0.123456789
        // is written as 0.12345679, which is 1e-9 too much, and must still be accepted as the full
        // position.
        if (*entered - q > 1e-8) {
            self->showError(lookUpText(QStringLiteral("close_quantity_cannot_exceed_position")));
            return;
        }
        // The dialog goes first and the order starts after it, so a later failure is reported by
        // its own dialog. An amount within 1e-8 of q also counts as closing all: for a position of
        // 2, entering 2 sets closeAll and entering 1.5 does not.
        if (*routeBox)
            (*routeBox)->pop();
        (void)self->closeFuturesPosition(row, std::abs(q - *entered) <= 1e-8, *entered, true);
    };
    auto* confirm = ButtonWidget::primary(QStringLiteral("confirm_label"), po);
    confirm->setObjectName(QStringLiteral("partial_close_confirm"));
    buttons->addWidget(cancel);
    buttons->addSpacing(10);
    buttons->addWidget(confirm);
    v->addLayout(buttons);
    // Dragging writes the quantity for the percentage: 25 on a position of 0.8 puts 0.2 into the
    // field.
    slider->onChange = [slider, text, syncing, q](double p) {
        const double percent = std::clamp(p, 0.0, 100.0);
        slider->setValue(percent);
        *syncing = true;
        text->setText(formatCloseQuantity(q * percent / 100));
        text->setCursorPosition(int(text->text().size()));
        *syncing = false;
    };
    // The slider is the context of the connection, so the handler ends with it.
    connect(text, &InputTextController::textChanged, slider, [slider, syncing, q](const QString& t) {
        if (*syncing)
            return;
        const double entered = HomeDataListController::parseInputDouble(t);
        // The quantity is limited before the division: for a position of 2, typing 0.5 sets the
        // slider to 25 and typing 5 sets it to 100. The text itself stays as typed, and an amount
        // above the position is refused on confirming.
        slider->setValue(std::clamp(std::clamp(entered, 0.0, q) / q * 100, 0.0, 100.0));
    });
    slider->onStart = [slider] { slider->setActive(true); };
    slider->onEnd = [slider] { slider->setActive(false); };
    *routeBox = AppDialog::open(window(), content, lookUpText(QStringLiteral("partial_close")), 350);
    focusEditorOf(input);
    return *routeBox;
}

OverlayDialogRoute* FuturesPositionsTable::showPositionTpSlDialog(const JsonObject& row)
{
    if (R::text(row, "accountKey").isEmpty() || R::text(row, "symbol").isEmpty() || !(num(row, "qty") > 0)) {
        showError(lookUpText(QStringLiteral("missing_account_symbol_quantity_cannot_set_tp_sl")));
        return nullptr;
    }
    // A leg without a positive price starts as an empty field. Commas are taken out so that the
    // field holds plain digits to be edited and parsed again: 65,000.5 goes in as 65000.5. The row
    // is captured by reference, which holds because the lambda is used only within this call.
    const auto initial = [&row](const char* key) {
        const double v = num(row, key);
        if (!(v > 0))
            return QString();
        return GeneralUtils::formatDecimalText(Json(v), std::nullopt, false, true, R::text(row, "symbol"))
            .remove(u',');
    };
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("position_tp_sl_dialog"));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(15, 15, 15, 15);
    v->setSpacing(10);
    auto* tpText = new InputTextController(initial("tp"), content);
    auto* slText = new InputTextController(initial("sl"), content);
    InputWidget* first = nullptr;
    for (const auto& [title, controller, name] :
         {std::tuple{"take_profit_price", tpText, "position_tp_input"}, std::tuple{"stop_loss_price", slText, "position_sl_input"}}) {
        InputWidgetOptions io;
        io.controller = controller;
        io.title = QString::fromLatin1(title);
        auto* input = new InputWidget(io);
        input->setObjectName(QString::fromLatin1(name));
        v->addWidget(input);
        if (!first)
            first = input;
    }
    // Filled after the dialog has opened, as in the partial close dialog, so that both buttons can
    // reach the route.
    auto routeBox = std::make_shared<QPointer<OverlayDialogRoute>>();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonWidgetOptions co;
    co.width = 96;
    co.height = 32;
    auto* cancel = ButtonWidget::secondary(QStringLiteral("cancel_label"), [routeBox] {
        if (*routeBox)
            (*routeBox)->pop();
    }, co);
    cancel->setObjectName(QStringLiteral("position_tp_sl_cancel"));
    QPointer<FuturesPositionsTable> self(this);
    ButtonWidgetOptions po = co;
    po.onTap = [self, routeBox, tpText, slText, row] {
        if (!self)
            return;
        // Both fields are read at the tap and go into one intent, which also carries the clear
        // flags. The stop loss text is passed ahead of the take profit text, the reverse of the
        // order in submitPositionTpSlChange.
        const FuturesPositionTpSlModifyIntent intent = FuturesPositionTpSlModifyIntent::fromPositionInput(
            &HomeDataListController::parseInputDouble, row, slText->text(), tpText->text());
        QPointer<QObject> guard(self);
        // A coroutine called on the spot. What it needs comes in as parameters, which are copied
        // into the coroutine's frame; captures would stay in the temporary lambda, which is gone
        // once the first suspension returns to the tap handler.
        [](QPointer<FuturesPositionsTable> table, std::shared_ptr<QPointer<OverlayDialogRoute>> box,
           FuturesPositionTpSlModifyIntent i) -> QCoro::Task<void> {
            const bool ok = co_await table->submitPositionTpSlChange(i.row, i.tp, i.sl, i.clearTp, i.clearSl);
            // The dialog closes only on success, so after a failure the typed prices are still
            // there for another try. The box can be null by now if the dialog was cancelled during
            // the request.
            if (ok && *box)
                (*box)->pop();
        }(self, routeBox, intent);
    };
    auto* confirm = ButtonWidget::primary(QStringLiteral("confirm_label"), po);
    confirm->setObjectName(QStringLiteral("position_tp_sl_confirm"));
    buttons->addWidget(cancel);
    buttons->addSpacing(10);
    buttons->addWidget(confirm);
    v->addLayout(buttons);
    *routeBox = AppDialog::open(window(), content, lookUpText(QStringLiteral("take_profit_stop_loss")), 350);
    focusEditorOf(first);
    return *routeBox;
}

// The common way for the inline cells and the dialog to change the two legs. A price and a clear
// flag are separate for each leg, so an empty price alone does not ask for a removal. The row is
// taken by value, as it must last through the suspension.
QCoro::Task<bool> FuturesPositionsTable::submitPositionTpSlChange(JsonObject row, std::optional<double> tp,
                                                                  std::optional<double> sl, bool clearTp, bool clearSl)
{
    QPointer<HomeDataListController> controller = m_controller;
    QPointer<FuturesPositionsTable> self(this);
    FuturesPositionTpSlModifyIntent intent{row, tp, sl, clearTp, clearSl};
    FuturesPositionTpSlModifyCallbacks callbacks;
    // Pending prices are kept in the controller, whose signal rebuilds the table. They can also be
    // cleared when the table no longer exists, since the controller has its own guard.
    callbacks.setPendingTpSl = [controller](const JsonObject& r, std::optional<double> t, std::optional<double> s) {
        if (controller)
            controller->setPendingFuturesTpSl(r, t, s);
    };
    callbacks.clearPendingTpSl = [controller](const JsonObject& r, bool t, bool s) {
        if (controller)
            controller->clearPendingFuturesTpSl(r, t, s);
    };
    callbacks.showError = [self](QString message) -> QCoro::Task<void> {
        if (self)
            self->showError(message, QStringLiteral("operation_failed"));
        co_return;
    };
    co_return co_await FuturesPositionTpSlModifyUseCase().execute(std::move(intent), std::move(callbacks));
}

void FuturesPositionsTable::showFuturesPositionContextMenu(const JsonObject& row, const QPoint& global)
{
    // Comes before the check for a menu host, so a right click makes this position the target of
    // the shortcuts even when no menu can be shown.
    setFuturesPositionShortcutTarget(row);
    if (m_page)
        m_page->focusShortcutHost();
    ContextMenuHost* host = m_page ? m_page->positionMenuHost() : nullptr;
    if (!host)
        return;
    QPointer<FuturesPositionsTable> self(this);
    const QList<ShortcutScope> scopes{ShortcutScopes::page()};
    const auto item = [&](const char* label, const char* id, const char* icon, const char* command,
                          std::function<void()> action) {
        ContextMenuItem i;
        i.label = QString::fromLatin1(label);
        i.id = QString::fromLatin1(id);
        i.icon = QStringLiteral("assets/svg/") + QLatin1String(icon);
        // The close-all icon is drawn a size larger than the others.
        i.iconSize = i.id == QLatin1String("close") ? 14 : 13;
        // The key shown beside the item is looked up by command id in the page scope; a command
        // without a label there gets an empty text.
        i.shortcut = ShortcutHintService::commandLabel(QString::fromLatin1(command), scopes).value_or(QString());
        i.onTap = std::move(action);
        return i;
    };
    // The menu's actions work on the row as it was when the menu opened, while the shortcut
    // handlers look the position up again by its key.
    host->showAt(global,
                 {item("close_all_positions", "close", "close-all.svg", "futures.position.close_all",
                       [self, row] {
                           if (self)
                               (void)self->closeFuturesPosition(row, true);
                       }),
                  item("partial_close", "partial_close", "partial-close.svg", "futures.position.partial_close",
                       [self, row] {
                           if (self)
                               self->showFuturesPartialCloseDialog(row);
                       }),
                  item("take_profit_stop_loss", "tp_sl", "take_profit_stop.svg", "futures.position.tp_sl",
                       [self, row] {
                           if (self)
                               self->showPositionTpSlDialog(row);
                       }),
                  item("trading_depth", "depth", "depth.svg", "futures.position.depth.open",
                       [self, row] {
                           if (self)
                               self->openDepthWindowByPositionRow(row);
                       }),
                  item("view_chart", "chart", "chart_window.svg", "futures.position.chart.view", [self, row] {
                      if (self)
                          self->openChartWindowByPositionRow(row);
                  })});
}

// Binds the position shortcuts to one position, keeping its close key rather than the row, whose
// figures would grow old between the right click and the key press.
void FuturesPositionsTable::setFuturesPositionShortcutTarget(const JsonObject& row)
{
    const QString closeKey = HomeDataListController::buildFuturesCloseKey(row);
    QPointer<FuturesPositionsTable> self(this);
    // Each command acts on the position as it is now; a position that is gone is only told.
    const auto handler = [self, closeKey](std::function<void(FuturesPositionsTable&, const JsonObject&)> act) {
        // Wraps each action in the same steps: check that table and controller still exist, close
        // the menu, find the position, then act. The actions can therefore take a live table and a
        // current row for granted.
        return bridgeHandler([self, closeKey, act] {
            if (!self || !self->m_controller)
                return;
            // A shortcut may be pressed while the menu is still open, so the menu is closed before
            // the action opens a dialog or window of its own.
            if (self->m_page && self->m_page->positionMenuHost())
                self->m_page->positionMenuHost()->close();
            const std::optional<JsonObject> now = self->m_controller->findCurrentPositionByCloseKey(closeKey);
            if (!now) {
                self->showError(lookUpText(QStringLiteral("position_no_longer_open")));
                return;
            }
            act(*self, *now);
        });
    };
    // The ids repeat those given to the menu items in showFuturesPositionContextMenu. One that is
    // changed here alone would leave the menu showing the key of another command.
    FuturesPositionShortcutBridge::setHandlers({
        {QStringLiteral("futures.position.close_all"),
         handler([](FuturesPositionsTable& t, const JsonObject& r) { (void)t.closeFuturesPosition(r, true); })},
        {QStringLiteral("futures.position.partial_close"),
         handler([](FuturesPositionsTable& t, const JsonObject& r) { t.showFuturesPartialCloseDialog(r); })},
        {QStringLiteral("futures.position.tp_sl"),
         handler([](FuturesPositionsTable& t, const JsonObject& r) { t.showPositionTpSlDialog(r); })},
        {QStringLiteral("futures.position.depth.open"),
         handler([](FuturesPositionsTable& t, const JsonObject& r) { t.openDepthWindowByPositionRow(r); })},
        {QStringLiteral("futures.position.chart.view"),
         handler([](FuturesPositionsTable& t, const JsonObject& r) { t.openChartWindowByPositionRow(r); })},
    });
}

void FuturesPositionsTable::openChartWindowByPositionRow(const JsonObject& row)
{
    openChartWindowForRow(this, row);
}

// Needs a symbol and a bridge with a chart presentation; if either is missing it reports over the
// context and opens nothing. The context serves for these errors alone.
void FuturesPositionsTable::openChartWindowForRow(QWidget* context, const JsonObject& row)
{
    const QString symbol = R::trimmed(row, "symbol").toUpper();
    if (symbol.isEmpty()) {
        showErrorOver(context, lookUpText(QStringLiteral("missing_symbol_cannot_view_chart")));
        return;
    }
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge || !bridge->hasChartPresentation()) {
        showErrorOver(context, lookUpText(QStringLiteral("chart_module_not_initialized")));
        return;
    }
    const auto [prefix, suffix] = HomeDataListController::resolveSymbolPrefixSuffix(symbol);
    auto* config = tryFind<ConfigService>();
    // Without a config service the market counts as Futures, which also turns on the tag lookup
    // below.
    const QString type = config ? config->marketMode().value() : QStringLiteral("Futures");
    QString tag;
    // The contract tag is looked up for futures alone and is not essential: a lookup that throws
    // or finds nothing leaves it empty, and the chart opens all the same.
    if (type == QLatin1String("Futures")) {
        try {
            tag = TradePlatform::getTradePlatformService().getContractTagText(symbol).value_or(QString());
        } catch (const std::exception&) {
        }
    }
    bridge->openChartWindow(R::trimmed(row, "mode"), prefix, suffix, symbol, tag, type);
}

// Reduces a row to USDT or COIN. The mode is asked first, the product type only when the mode is
// blank, and the symbol when neither word settles it. USDC counts as USDT, and those two are
// tested before COIN and INVERSE. With mode and product type blank, BTCUSDC gives USDT and BTCUSD
// gives COIN, which is also the result when nothing matches.
QString FuturesPositionsTable::resolveDepthMode(const JsonObject& row)
{
    QString mode = R::upperTrimmed(row, "mode");
    if (mode.isEmpty())
        mode = R::upperTrimmed(row, "productType");
    if (mode.contains(QLatin1String("USDT")) || mode.contains(QLatin1String("USDC")))
        return QStringLiteral("USDT");
    if (mode.contains(QLatin1String("COIN")) || mode.contains(QLatin1String("INVERSE")))
        return QStringLiteral("COIN");
    const QString symbol = R::upperTrimmed(row, "symbol");
    return symbol.contains(QLatin1String("USDT")) || symbol.contains(QLatin1String("USDC")) ? QStringLiteral("USDT")
                                                                                          : QStringLiteral("COIN");
}

void FuturesPositionsTable::openDepthWindowByPositionRow(const JsonObject& row)
{
    // The depth window gets the normalized pair, while the chart gets the trimmed upper-case
    // symbol. The empty check follows the normalizing, so it covers a blank result as well as a
    // blank field.
    const QString symbol = GeneralUtils::normalizeSymbolPair(R::trimmed(row, "symbol"));
    if (symbol.isEmpty()) {
        showError(lookUpText(QStringLiteral("missing_symbol_cannot_view_depth")));
        return;
    }
    DepthOpenArgs args;
    args.symbol = symbol;
    args.type = QStringLiteral("Futures");
    args.mode = resolveDepthMode(row);
    (void)DepthPage::show(this, args);
}

} // namespace morvi
