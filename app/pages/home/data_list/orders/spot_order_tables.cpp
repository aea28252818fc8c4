/*
 * Builds four grids for spot open orders, order history, trades and assets, each one a widget
 * around a single OrderGrid whose columns are lambdas that read a row when asked. Setters turn
 * incoming data into display rows and hand them to the grid with an identity function. The
 * open-order table also takes actions: inline edits, the context menu and the TP/SL dialog all end
 * in submitInlineModify or cancelOrder. Its board holds the canceling and pending state, and the
 * board's signals bring changes back as a repaint or a rebuild. The coroutines reach the table
 * through a QPointer after waiting, because it can be destroyed meanwhile.
 */
#include "pages/home/data_list/orders/spot_order_tables.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "common/trading/table_order_use_cases.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "global/service_registry.h"
#include "pages/home/data_list/orders/order_grid.h"
#include "pages/window/depth/depth_page.h"

namespace morvi {

using namespace home_tables;

namespace {

// The values are 0xAARRGGBB, so the leading FF makes them opaque. Green marks take profit, red
// marks stop loss and any side other than BUY, and blue marks BUY.
const QColor kGreen = QColor::fromRgba(0xFF5ECC89);
const QColor kRed = QColor::fromRgba(0xFFED201D);
const QColor kBlue = QColor::fromRgba(0xFF32A5E4);

// The row's own rawSymbol goes to the formatter with the value, so one price column can hold rows
// of different symbols.
QString formatted(double v, const Row& row)
{
    return GeneralUtils::formatDecimalText(Json(v), std::nullopt, true, true, qtext(row, "rawSymbol"));
}

// Within this unnamed namespace the name hides home_tables::text, so a lambda here that wants the
// row reader must qualify it, as the symbol column does. The last member, the edit function, stays
// empty because these columns are read-only.
OrderColumn text(const char* key, const char* title, int width, std::function<OrderCell(const Row&)> cell)
{
    return {QString::fromLatin1(key), QString::fromLatin1(title), width, 48, Qt::AlignLeft | Qt::AlignVCenter,
            OrderColumn::Kind::text, std::move(cell), {}};
}

// Leaves the colour at OrderCell's default grey. The text may also be a key such as
// "market_price", not just a finished value.
OrderCell plainCell(const QString& t)
{
    return OrderCell{t};
}

// The columns the open-order and history tables share.
QList<OrderColumn> sharedLeadingColumns()
{
    // The order of this list is the order on screen. The open-order and history tables append
    // their own columns after it, so a change here moves columns in both.
    return {text("account", "account", 130, [](const Row& r) { return orderAccountCell(r); }),
            text("symbol", "trading_pair", 110, [](const Row& r) { return plainCell(q(normalizeSymbol(home_tables::text(r, "symbol")))); }),
            text("type", "order_type", 100,
                 [](const Row& r) {
                     const QString label = qtext(r, "typeLabel");
                     // A row without a type label still gets a visible placeholder, not a blank
                     // cell.
                     return plainCell(label.isEmpty() ? QStringLiteral("--") : label);
                 }),
            text("side", "direction", 60,
                 [](const Row& r) {
                     const QString side = qtext(r, "side").toUpper();
                     // The side was upper-cased just before, so "buy" and "BUY" both come out
                     // blue. Everything else, an empty side included, is red.
                     return OrderCell{side, side == QLatin1String("BUY") ? kBlue : kRed};
                 }),
            text("triggerPrice", "trigger_price", 100,
                 [](const Row& r) {
                     const double v = num(r, "triggerPrice");
                     // The test is for a price above 0, so zero, negative and NaN values all show
                     // "--".
                     return plainCell(v > 0 ? formatted(v, r) : QStringLiteral("--"));
                 }),
            text("price", "order_price", 100,
                 [](const Row& r) {
                     const double v = num(r, "price");
                     // Unlike the trigger price, an order price that is not above 0 reads as a
                     // market order: price 0 shows the "market_price" key, while 65000 shows the
                     // formatted number.
                     return plainCell(v > 0 ? formatted(v, r) : QStringLiteral("market_price"));
                 }),
            text("executedQty", "executed_quantity", 100, [](const Row& r) { return plainCell(buildSpotQtyText(r, true)); }),
            text("qty", "order_quantity", 100, [](const Row& r) { return plainCell(buildSpotQtyText(r, false)); }),
            text("orderValue", "turnover", 100, [](const Row& r) { return plainCell(buildSpotOrderValueText(r)); })};
}

OrderColumn statusColumn()
{
    // Text and colour are resolved from the same row, so they cannot disagree about the status.
    return text("status", "status", 90, [](const Row& r) { return OrderCell{resolveSpotStatusText(r), resolveSpotStatusColor(r)}; });
}

OrderColumn timeColumn()
{
    return text("time", "time", 150, [](const Row& r) { return plainCell(formatSpotOrderTime(get(r, "time"))); });
}

// The open-order grid matches rows across updates by this key. An order that keeps its key and
// place is merely repainted, and an editor open on it survives.
QString identityOf(const Row& r)
{
    return buildSpotCancelKey(r);
}

} // namespace

// ---- open orders ----

SpotOpenOrdersTable::SpotOpenOrdersTable(SpotOpenOrderBoard* board, QWidget* parent)
    : QWidget(parent)
    , m_board(board)
    , m_grid(new OrderGrid(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    m_grid->setColumns(columns(this));
    // A missing value means the user cleared the price. Just the edited leg is sent: 65000 typed
    // under takeProfitPrice gives tp 65000 and no clear flag, an emptied one gives no tp and
    // clearTp true. The other leg gets neither a value nor a clear flag, which leaves it
    // unchanged. The result goes back to the grid, where true closes the editor.
    m_grid->onEdit = [this](Row row, QString columnKey, std::optional<double> value) -> QCoro::Task<bool> {
        const bool clear = !value;
        {
            const std::optional<double> none;
            bool ok = false;
            if (columnKey == QLatin1String("takeProfitPrice"))
                ok = co_await submitInlineModify(std::move(row), value, none, clear, false);
            else
                ok = co_await submitInlineModify(std::move(row), none, value, false, clear);
            co_return ok;
        }
    };
    m_grid->onEditError = [this](const QString& message) {
        // The coroutine starts with the call itself. QCoro::connect ties the completion callback
        // to this table, so the callback is dropped if the table is destroyed first.
        QCoro::connect(presentError(lookUpText(QStringLiteral("modify_failed")), message), this, [] {});
    };
    // Without a board no order counts as being canceled.
    m_grid->isCanceling = [this](const Row& row) { return m_board && m_board->isCanceling(row); };
    m_grid->onCancel = [this](const Row& row) { QCoro::connect(cancelOrder(row), this, [](bool) {}); };
    m_grid->onContextMenu = [this](const Row& row, const QPoint& pos) { openMenu(row, pos); };
    // The table also works without a board: it then shows the stored prices and gets no canceling
    // or pending updates.
    if (m_board) {
        // A changed canceling set needs new cancel cells and nothing else, whereas a changed
        // pending price alters cell texts and so goes through a full rebuild.
        connect(m_board, &SpotOpenOrderBoard::cancelingChanged, m_grid, &OrderGrid::refreshCancelState);
        connect(m_board, &SpotOpenOrderBoard::pendingChanged, this, &SpotOpenOrdersTable::rebuild);
    }
}

QList<OrderColumn> SpotOpenOrdersTable::columns(SpotOpenOrdersTable* table)
{
    QList<OrderColumn> cols = sharedLeadingColumns();
    // Two passes add take profit first and stop loss second. The lambdas capture takeProfit by
    // value, so each column keeps its own leg after the loop ends.
    for (const bool takeProfit : {true, false}) {
        OrderColumn c{takeProfit ? QStringLiteral("takeProfitPrice") : QStringLiteral("stopLossPrice"),
                      takeProfit ? QStringLiteral("take_profit") : QStringLiteral("stop_loss"), 110, 48,
                      Qt::AlignLeft | Qt::AlignVCenter, OrderColumn::Kind::edit, {}, {}};
        const QColor color = takeProfit ? kGreen : kRed;
        // The column lambdas live in the grid and may be called later, so they hold the table
        // weakly. With no table or no board they fall back to the price stored in the row.
        QPointer<SpotOpenOrdersTable> self(table);
        // A pending value waiting for the exchange shows instead of the stored one.
        auto shown = [self, takeProfit](const Row& r) {
            const double v = num(r, takeProfit ? "takeProfitPrice" : "stopLossPrice");
            if (!self || !self->m_board)
                return v;
            return takeProfit ? self->m_board->displayTp(r, v) : self->m_board->displaySl(r, v);
        };
        // Still needed on an editable column: when the edit function returns nothing, the grid
        // draws this cell as text.
        c.cell = [shown, color](const Row& r) {
            const double d = shown(r);
            return OrderCell{d > 0 ? formatted(d, r) : QStringLiteral("--"), color};
        };
        // Uses the same price source as the cell, so a pending price is both what the user sees
        // and what the editor starts from.
        c.edit = [shown, color, takeProfit](const Row& r) -> std::optional<OrderEditSpec> {
            if (!canModifySpotTpSl(r))
                return std::nullopt;
            const double d = shown(r);
            OrderEditSpec spec;
            spec.displayText = d > 0 ? formatted(d, r) : QStringLiteral("--");
            spec.labelKey = takeProfit ? QStringLiteral("take_profit") : QStringLiteral("stop_loss");
            // With no price above 0 the initial value stays unset, so the editor does not start
            // from a literal 0.
            if (d > 0)
                spec.initialValue = d;
            spec.canClear = true;
            spec.color = color;
            // The key keeps an open editor attached to its order across rebuilds, so it must
            // differ between legs, accounts and orders. For example, account a1, symbol BTCUSDT,
            // order 42 and client id c7 give "spot_open_tp_a1_BTCUSDT_42_c7" for take profit and
            // "spot_open_sl_a1_BTCUSDT_42_c7" for stop loss.
            spec.controlKey = QStringLiteral("spot_open_") + (takeProfit ? QStringLiteral("tp") : QStringLiteral("sl")) + u'_' + qtext(r, "accountKey")
                + u'_' + qtext(r, "symbol") + u'_' + qtext(r, "orderId") + u'_' + qtext(r, "clientOrderId");
            return spec;
        };
        cols << c;
    }
    // The cancel column carries no cell or edit function. Its state and its click go through the
    // grid's isCanceling and onCancel, set in the constructor.
    cols << statusColumn() << timeColumn()
         << OrderColumn{QStringLiteral("operate"), QStringLiteral("action"), 110, 48, Qt::AlignRight | Qt::AlignVCenter,
                        OrderColumn::Kind::cancel, {}, {}};
    return cols;
}

void SpotOpenOrdersTable::setRows(Rows rows, const HomeListFilter& filter)
{
    // Rows and filter are both stored before rebuild runs, because rebuild reads them from the
    // members. It can run again later on a board signal, with no new data passed in.
    m_rows = std::move(rows);
    m_filter = filter;
    if (m_board)
        m_board->setStoredAccounts(filter.storedAccounts);
    rebuild();
}

void SpotOpenOrdersTable::rebuild()
{
    // Pending values are confirmed against the display rows of all the account's orders, so a merged
    // order list shows the prices of its legs.
    if (m_board) {
        // Built from the unfiltered rows on purpose: a pending value on an order hidden by the
        // current filter must still be matched against that order.
        Rows all;
        for (const auto& r : mergeSpotOpenOrdersForUi(m_rows))
            all.push_back(share(buildSpotOpenOrderRow(*r)));
        m_board->scheduleReconcile(all);
    }
    Rows display;
    // Filtering comes before merging here, so a merged order is put together from just the rows
    // that pass the filter.
    for (const auto& r : mergeSpotOpenOrdersForUi(applyFilters(m_rows, m_filter)))
        display.push_back(share(buildSpotOpenOrderRow(*r)));
    m_grid->setRows(std::move(display), identityOf);
}

QStringList SpotOpenOrdersTable::menuEntries(const Row& row) const
{
    // The TP/SL entry appears under the same condition that openTpSlDialog checks. The ids must
    // match both the entry table in openMenu and the branches in runMenuEntry.
    QStringList ids;
    if (canModifySpotTpSl(row))
        ids << QStringLiteral("tp_sl");
    ids << QStringLiteral("cancel") << QStringLiteral("chart") << QStringLiteral("depth");
    return ids;
}

bool SpotOpenOrdersTable::openMenu(const Row& row, const QPoint& globalPos)
{
    // The owner supplies the host through a callback. With no callback or no host, nothing is
    // shown and the result is false.
    ContextMenuHost* host = menuHost ? menuHost() : nullptr;
    if (!host)
        return false;
    struct Entry
    {
        const char* label;
        const char* icon;
        qreal size;
        std::optional<QRgb> color;
    };
    static const QHash<QString, Entry> entries{
        {QStringLiteral("tp_sl"), {"take_profit_stop_loss", "assets/svg/tune.svg", 13, 0xFFFF5714}},
        {QStringLiteral("cancel"), {"cancel_order", "assets/svg/close.svg", 11, 0xFFFF5714}},
        {QStringLiteral("chart"), {"view_chart", "assets/svg/chart_window.svg", 13, std::nullopt}},
        {QStringLiteral("depth"), {"trading_depth", "assets/svg/depth.svg", 13, std::nullopt}}};
    QList<ContextMenuItem> items;
    QPointer<SpotOpenOrdersTable> self(this);
    for (const QString& id : menuEntries(row)) {
        // QHash::value returns an empty Entry for an unknown id, so an id added to menuEntries
        // without a matching entry would show with no label or icon.
        const Entry e = entries.value(id);
        ContextMenuItem item;
        item.id = id;
        item.label = QString::fromLatin1(e.label);
        item.icon = QString::fromLatin1(e.icon);
        item.iconSize = e.size;
        item.iconColor = e.color;
        // The row is captured by copy, so the tap acts on the order the menu was opened for even
        // if the grid has been given new rows. The weak pointer covers a table destroyed while the
        // menu is open.
        item.onTap = [self, id, row] {
            if (self)
                self->runMenuEntry(id, row);
        };
        items << item;
    }
    host->showAt(globalPos, items);
    return true;
}

void SpotOpenOrdersTable::runMenuEntry(const QString& id, const Row& row)
{
    if (id == QLatin1String("tp_sl")) {
        openTpSlDialog(row);
    } else if (id == QLatin1String("cancel")) {
        QCoro::connect(cancelOrder(row), this, [](bool) {});
    } else if (id == QLatin1String("chart")) {
        if (openChart)
            openChart(row);
    } else if (id == QLatin1String("depth")) {
        const QString raw = qtext(row, "rawSymbol");
        // The raw symbol wins and the display symbol is the fallback. Either one is normalized
        // before the depth page gets it.
        const QString symbol = q(normalizeSymbol(s(raw.isEmpty() ? qtext(row, "symbol") : raw)));
        if (symbol.isEmpty()) {
            QCoro::connect(presentError(QString(), lookUpText(QStringLiteral("missing_symbol_cannot_view_depth"))), this,
                           [] {});
            return;
        }
        QCoro::connect(DepthPage::show(this, DepthOpenArgs{symbol, QStringLiteral("Spot"), std::nullopt, std::nullopt}),
                       this, [] {});
    }
}

OverlayDialogRoute* SpotOpenOrdersTable::openTpSlDialog(const Row& row)
{
    // Every refusal in this method shows a message and returns null, so callers must expect a null
    // route.
    if (!canModifySpotTpSl(row)) {
        QCoro::connect(presentError(QString(), resolveSpotTpSlUnsupportedMessage(row)), this, [] {});
        return nullptr;
    }
    const QString raw = qtext(row, "rawSymbol");
    const QString symbol = raw.isEmpty() ? qtext(row, "symbol") : raw;
    // Written as a negated comparison so that a NaN remaining quantity is refused as well as zero
    // or a negative one.
    if (symbol.isEmpty() || !(resolveSpotOpenOrderRemainingQty(row) > 0)) {
        QCoro::connect(
            presentError(QString(), lookUpText(QStringLiteral("missing_symbol_or_remaining_qty_cannot_modify_tpsl"))),
            this, [] {});
        return nullptr;
    }
    auto initial = [&](const char* key) {
        const double v = num(row, key);
        if (!(v > 0))
            return QString();
        // Grouping commas are stripped so the input starts with a plain number: "1,234.5" becomes
        // "1234.5".
        return GeneralUtils::formatDecimalText(Json(v), std::nullopt, false, true, symbol).remove(u',');
    };
    // Created after all the checks, so the early returns above leave no parentless widget behind.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("spotTpSlDialog"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);
    // The same inputs as the position TP/SL dialog; their editors keep the names "tpInput" and "slInput".
    auto field = [&](const char* title, const char* name, const QString& text) {
        InputWidgetOptions io;
        io.controller = new InputTextController(text, content);
        io.title = QString::fromLatin1(title);
        auto* input = new InputWidget(io);
        column->addWidget(input);
        // The cast gives null if the input's editor is not a QLineEdit. confirmDialog then finds a
        // null pointer and submits nothing.
        auto* edit = qobject_cast<QLineEdit*>(input->editor());
        if (edit)
            edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    QPointer<QLineEdit> tp = field("take_profit_price", "tpInput", initial("takeProfitPrice"));
    QPointer<QLineEdit> sl = field("stop_loss_price", "slInput", initial("stopLossPrice"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonWidgetOptions co;
    co.width = 96;
    co.height = 32;
    // Reads m_dialog when tapped, not when built, since the dialog is opened after the buttons are
    // made.
    auto* cancel = ButtonWidget::secondary(QStringLiteral("cancel_label"), [this] {
        if (m_dialog)
            m_dialog->pop();
    }, co);
    cancel->setObjectName(QStringLiteral("tpSlCancel"));
    ButtonWidgetOptions po = co;
    // Keeps its own copy of the row, so confirming compares with the prices the order had when the
    // dialog opened. The inputs are weak pointers because they belong to the dialog and may be
    // gone first.
    po.onTap = [this, row, tp, sl] { QCoro::connect(confirmDialog(row, tp, sl), this, [] {}); };
    auto* confirm = ButtonWidget::primary(QStringLiteral("confirm_label"), po);
    confirm->setObjectName(QStringLiteral("tpSlConfirm"));
    buttons->addWidget(cancel);
    buttons->addSpacing(10);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    m_dialogContent = content;
    m_dialog = AppDialog::open(this, content, lookUpText(QStringLiteral("take_profit_stop_loss")), 350);
    return m_dialog;
}

QCoro::Task<void> SpotOpenOrdersTable::confirmDialog(Row row, QPointer<QLineEdit> tpEdit, QPointer<QLineEdit> slEdit)
{
    // The coroutine may run after the inputs were destroyed; there is then nothing to read or
    // send.
    if (!tpEdit || !slEdit)
        co_return;
    const QString tpText = tpEdit->text().trimmed();
    const QString slText = slEdit->text().trimmed();
    // A text that does not parse to a price above 0 is no value: it neither sets nor clears its leg.
    auto priceOf = [](const QString& t) -> std::optional<double> {
        const double d = parseInputDouble(t).value_or(0);
        return d > 0 ? std::optional<double>(d) : std::nullopt;
    };
    const std::optional<double> tp = priceOf(tpText);
    const std::optional<double> sl = priceOf(slText);
    // Clearing needs both an empty input and a stored price. With take profit stored at 70000, an
    // emptied field gives clearTp true; with none stored, the same empty field asks for nothing.
    // Both flags must be worked out before the row is moved into the call below.
    const bool clearTp = tpText.isEmpty() && num(row, "takeProfitPrice") > 0;
    const bool clearSl = slText.isEmpty() && num(row, "stopLossPrice") > 0;
    QPointer<SpotOpenOrdersTable> self(this);
    const bool ok = co_await submitInlineModify(std::move(row), tp, sl, clearTp, clearSl);
    // The dialog closes on success alone, so after a failure the user's inputs stay in place. The
    // table is checked first, as it may have been destroyed during the wait.
    if (ok && self && self->m_dialog)
        self->m_dialog->pop();
}

QCoro::Task<void> SpotOpenOrdersTable::presentError(QString title, QString message)
{
    // No second handler is given, so an error goes to showError or, if that is not set, straight
    // to the alert.
    co_await presentOrderNotice(this, showError, {}, false, std::move(title), std::move(message));
}

QCoro::Task<void> SpotOpenOrdersTable::presentWarning(QString title, QString message)
{
    // A warning falls back to showError when the owner set no showWarning, and reaches the alert
    // if neither is set.
    co_await presentOrderNotice(this, showWarning, showError, true, std::move(title), std::move(message));
}

QCoro::Task<bool> SpotOpenOrdersTable::submitInlineModify(Row row, std::optional<double> tp, std::optional<double> sl,
                                                          bool clearTp, bool clearSl)
{
    QPointer<SpotOpenOrdersTable> self(this);
    EditFeedback feedback;
    // Passed on to code that may call it after this table is gone, so it goes through the weak
    // pointer and then does nothing.
    feedback.showError = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await self->presentError(std::move(title), std::move(message));
    };
    // Tells the shared edit code that the table has been destroyed while the request was running.
    feedback.isClosed = [self] { return !self; };
    QPointer<SpotOpenOrderBoard> board = m_board;
    SpotOpenOrderTpSlEditRequest request{std::move(row), tp, sl, clearTp, clearSl};
    const bool ok = co_await submitSpotOpenOrderTpSlEdit(board, std::move(request), std::move(feedback));
    co_return ok;
}

QCoro::Task<bool> SpotOpenOrdersTable::cancelOrder(Row row)
{
    QPointer<SpotOpenOrdersTable> self(this);
    QPointer<SpotOpenOrderBoard> board = m_board;
    TableOrderCallbacks callbacks;
    // The busy mark lives on the board, not in this table, so the grid's cancel cell reads the
    // same state this use case sets. With no board, nothing is ever busy and setBusy has no
    // effect.
    callbacks.isBusy = [board](const JsonObject& r) { return board && board->isCanceling(r); };
    callbacks.setBusy = [board](const JsonObject& r, bool busy, bool) {
        if (board)
            board->setCanceling(r, busy);
    };
    callbacks.showError = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await self->presentError(std::move(title), std::move(message));
    };
    callbacks.showWarning = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await self->presentWarning(std::move(title), std::move(message));
    };
    const OpenOrderCancelUseCase useCase;
    OpenOrderCancelIntent intent{std::move(row), OpenOrderCancelKind::spot};
    const bool done = co_await useCase.execute(std::move(intent), std::move(callbacks));
    co_return done;
}

// ---- order history ----

SpotOrderHistoryTable::SpotOrderHistoryTable(QWidget* parent)
    : QWidget(parent)
    , m_grid(new OrderGrid(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    QList<OrderColumn> cols = sharedLeadingColumns();
    cols << text("tpSl", "take_profit_stop_loss", 170,
                 [](const Row& r) {
                     QString tp;
                     QString sl;
                     // Returns the whole text and fills tp and sl with its two parts, so it must
                     // run before they are used.
                     const QString whole = buildSpotTpSlText(r, &tp, &sl);
                     if (whole == QLatin1String("--"))
                         return plainCell(whole);
                     // The tab is the separator the rich cell splits on: tp "65000" and sl "58000"
                     // become "65000\t58000", drawn as green 65000, a grey slash and red 58000.
                     OrderCell cell{tp + u'\t' + sl};
                     cell.rich = true;
                     return cell;
                 })
         << statusColumn() << timeColumn();
    m_grid->setColumns(cols);
}

void SpotOrderHistoryTable::setRows(const Rows& rows)
{
    // The time is added to the cancel key, so history entries of one order with different times
    // count as separate rows.
    m_grid->setRows(m_display.map(rows), [](const Row& r) { return buildSpotCancelKey(r) + u'|' + qtext(r, "time"); });
}

// ---- trades ----

SpotTradesTable::SpotTradesTable(QWidget* parent)
    : QWidget(parent)
    , m_grid(new OrderGrid(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    m_grid->setColumns(
        {text("account", "account", 120, [](const Row& r) { return orderAccountCell(r); }),
         text("symbol", "trading_pair", 110, [](const Row& r) { return plainCell(qtext(r, "symbol")); }),
         text("typeLabel", "order_type", 100,
              [](const Row& r) { return plainCell(present(r, "typeLabel") ? qtext(r, "typeLabel") : QStringLiteral("--")); }),
         text("side", "direction", 60,
              [](const Row& r) {
                  const QString side = qtext(r, "side");
                  return OrderCell{side, side == QLatin1String("BUY") ? kBlue : kRed};
              }),
         text("quoteQty", "turnover", 120, [](const Row& r) { return plainCell(buildSpotTradeQuoteText(r)); }),
         text("price", "price", 100,
              [](const Row& r) {
                  const double v = num(r, "price");
                  return plainCell(v > 0 ? formatDecimal8(v) : QStringLiteral("--"));
              }),
         text("qty", "executed_quantity", 120, [](const Row& r) { return plainCell(buildSpotTradeQtyText(r)); }),
         text("fee", "fee", 120, [](const Row& r) { return plainCell(buildSpotTradeFeeText(r)); }),
         text("time", "time", 150, [](const Row& r) { return plainCell(GeneralUtils::formatTimestamp(r.contains("time") ? r.at("time") : Json())); })});
}

void SpotTradesTable::setRows(const Rows& trades, const Rows& historyOrders, const Rows& openOrders)
{
    // Both order lists go into the row builder along with the trades. The identity joins account,
    // trade and order, for example "a1|77|42", so equal trade ids from two accounts stay apart.
    m_grid->setRows(m_rows.build(trades, historyOrders, openOrders), [](const Row& r) {
        return qtext(r, "accountKey") + u'|' + qtext(r, "tradeId") + u'|' + qtext(r, "orderId");
    });
}

// ---- assets ----

SpotAssetsTable::SpotAssetsTable(QWidget* parent)
    : QWidget(parent)
    , m_grid(new OrderGrid(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    // Replaces the grid's general empty text with one about spot assets.
    m_grid->setEmptyText(QStringLiteral("no_spot_assets"));
    m_grid->setColumns(
        {text("account", "account", 130, [](const Row& r) { return orderAccountCell(r); }),
         text("asset", "asset", 110,
              [](const Row& r) {
                  const QString a = qtext(r, "asset").toUpper();
                  return plainCell(a.isEmpty() ? QStringLiteral("--") : a);
              }),
         text("amount", "balance", 150, [](const Row& r) {
             const double v = num(r, "amount");
             // A balance that is not above 0 shows the placeholder, not a zero.
             return plainCell(v > 0 ? GeneralUtils::formatDecimalText(v) : QStringLiteral("--"));
         })});
}

void SpotAssetsTable::setAccount(const std::optional<JsonObject>& loginAccount, const QString& keyword)
{
    // The asset name is enough as identity because the rows come from one account. It relies on an
    // asset appearing once among that account's rows.
    m_grid->setRows(filterSpotAssetRowsByKeyword(resolveSpotAssetRows(loginAccount), keyword),
                    [](const Row& r) { return qtext(r, "asset"); });
}

} // namespace morvi
