/*
 * Shows the futures open orders of the current account in sub-tabs and turns inline edits and
 * cancel clicks into order requests. Rows arrive through setRows(), and rebuild() has the board
 * sort them into an assembly, from which both the tab counts and the grid's rows are taken. New
 * rows, a tab switch and the board's pending or rebuild signals all lead to that same rebuild().
 * Edits and cancels are coroutines that can outlast the view, so they hold the view and the board
 * through guarded pointers and check these before use.
 */
#include "pages/home/data_list/orders/futures_open_orders_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "common/trading/table_order_use_cases.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "pages/home/data_list/orders/order_grid.h"

namespace morvi {

using namespace home_tables;

namespace {

const QColor kGreen = QColor::fromRgba(0xFF5ECC89);
const QColor kRed = QColor::fromRgba(0xFFED201D);
const QColor kBlue = QColor::fromRgba(0xFF32A5E4);

QString withSymbol(double v, const Row& row)
{
    return GeneralUtils::formatDecimalText(Json(v), std::nullopt, true, true, qtext(row, "symbol"));
}

QString plain(double v)
{
    return GeneralUtils::formatDecimalText(v);
}

// Joins the account, symbol and four order ids into one key, so equal order ids of two accounts
// stay apart. Empty ids keep their separators: account A, symbol S, order 12, client id x and no
// algo ids give "A_S_12_x__".
QString identityKeys(const Row& row)
{
    return QStringList{qtext(row, "accountKey"), qtext(row, "symbol"), qtext(row, "orderId"), qtext(row, "clientOrderId"),
                       qtext(row, "clientAlgoId"), qtext(row, "algoId")}
        .join(u'_');
}

OrderColumn accountColumn()
{
    return {QStringLiteral("account"), QStringLiteral("account"), 130, 48, Qt::AlignLeft | Qt::AlignVCenter,
            OrderColumn::Kind::text, [](const Row& r) { return orderAccountCell(r); }, {}};
}

OrderColumn symbolColumn()
{
    return {QStringLiteral("symbol"), QStringLiteral("currency"), 120, 48, Qt::AlignLeft | Qt::AlignVCenter,
            OrderColumn::Kind::text,
            [](const Row& r) {
                // Any row not flagged as perpetual is labelled as a delivery contract.
                const bool perpetual = strictFlag(r, "isPerpetual");
                return OrderCell{q(normalizeSymbol(text(r, "symbol"))), Qt::white,
                                 perpetual ? QStringLiteral("perpetual") : QStringLiteral("delivery_label")};
            },
            {}};
}

// The unified label is resolved for the conditional tab only. A row with an unknown outcome is
// tested first, so it keeps its plain typeLabel there too, in amber.
OrderColumn typeColumn(bool unified)
{
    return {QStringLiteral("type"), QStringLiteral("order_type"), 100, 48, Qt::AlignLeft | Qt::AlignVCenter,
            OrderColumn::Kind::text,
            [unified](const Row& r) {
                // A write whose outcome is unknown reads so on every tab.
                if (strictFlag(r, "__outcomeUnknown"))
                    return OrderCell{q(text(r, "typeLabel")), QColor::fromRgba(0xFFF0A020)};
                return OrderCell{unified ? resolveUnifiedConditionalOrderTypeLabel(r) : q(text(r, "typeLabel"))};
            },
            {}};
}

OrderColumn sideColumn()
{
    return {QStringLiteral("side"), QStringLiteral("direction"), 60, 48, Qt::AlignLeft | Qt::AlignVCenter,
            OrderColumn::Kind::text,
            [](const Row& r) {
                const QString side = q(text(r, "side"));
                // Only the exact text "BUY" is blue; every other value, an empty one included, is
                // red.
                return OrderCell{side, side == QLatin1String("BUY") ? kBlue : kRed};
            },
            {}};
}

OrderColumn textColumn(const char* key, const char* title, int width, std::function<QString(const Row&)> f)
{
    return {QString::fromLatin1(key), QString::fromLatin1(title), width, 48, Qt::AlignLeft | Qt::AlignVCenter,
            OrderColumn::Kind::text, [f = std::move(f)](const Row& r) { return OrderCell{f(r)}; }, {}};
}

OrderColumn operateColumn()
{
    return {QStringLiteral("operate"), QStringLiteral("action"), 104, 92, Qt::AlignRight | Qt::AlignVCenter,
            OrderColumn::Kind::cancel, {}, {}};
}

// The key is both the column's name and the row field it reads, and onEdit compares the same text
// to pick the value to change, so a renamed key must change in both places. The prefix keeps the
// price, take-profit and stop-loss editors of one row apart, since identityKeys() is the same for
// all three.
OrderColumn editColumn(const char* key, const char* title, std::optional<QColor> color, const char* label,
                       const char* prefix, bool canClear, bool conditional)
{
    OrderColumn c{QString::fromLatin1(key), QString::fromLatin1(title), 100, 48, Qt::AlignLeft | Qt::AlignVCenter,
                  OrderColumn::Kind::edit, {}, {}};
    const QString field = QString::fromLatin1(key);
    const bool isPrice = field == QLatin1String("price");
    c.cell = [field, color](const Row& r) {
        // Zero and negative values count as not set and show "--".
        const double v = num(r, s(field));
        return OrderCell{v > 0 ? withSymbol(v, r) : QStringLiteral("--"), color.value_or(QColor::fromRgba(0xFFB2B2B2))};
    };
    c.edit = [field, color, label = QString::fromLatin1(label), prefix = QString::fromLatin1(prefix), canClear,
              conditional, isPrice](const Row& r) -> std::optional<OrderEditSpec> {
        // HTX conditional orders show their TP and SL as plain coloured text.
        if (conditional && shouldDisableConditionalInlineTpSlEdit(r))
            return std::nullopt;
        const double v = num(r, s(field));
        OrderEditSpec spec;
        // The price is formatted even at 0, while a take profit or stop loss of 0 shows "--". In
        // either case initialValue stays unset unless the value is above 0, so a placeholder zero
        // is not offered as a starting value.
        spec.displayText = isPrice || v > 0 ? withSymbol(v, r) : QStringLiteral("--");
        spec.labelKey = label;
        if (v > 0)
            spec.initialValue = v;
        spec.canClear = canClear;
        spec.color = color;
        spec.controlKey = prefix + identityKeys(r);
        return spec;
    };
    return c;
}

// The sub-tab bar's dark panel, its divider on the right edge from 26 px below the top.
class TypeTabPanel final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF1A1B1E));
        // The lower bound of 0 keeps the divider's height from going negative while the panel is
        // less than 26 px high.
        p.fillRect(QRect(width() - 1, 26, 1, std::max(0, height() - 26)), QColor(0, 0, 0, 77));
    }
};

} // namespace

// The board may be null: its signals are then not connected and rebuild() returns early, leaving
// the tabs without labels and the grid without columns.
FuturesOpenOrdersView::FuturesOpenOrdersView(FuturesOpenOrderBoard* board, QWidget* parent)
    : QWidget(parent)
    , m_board(board)
    , m_grid(new OrderGrid(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TypeTabPanel(this);
    bar->setObjectName(QStringLiteral("futuresOpenOrderTypeTabs"));
    bar->setFixedWidth(130);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(10, 12, 10, 0);
    column->setSpacing(8);
    for (int i = 0; i < futuresOrderTypeTabs().size(); ++i) {
        auto* button = new QPushButton(bar);
        button->setObjectName(QStringLiteral("futuresOpenOrderTab%1").arg(i));
        button->setFixedHeight(30);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, i] { setSelectedTab(i); });
        column->addWidget(button);
        // A button's position in this list is its tab index, which rebuild() and tabButton() rely
        // on.
        m_tabs << button;
    }
    column->addStretch(1);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);

    // A missing value means the cell was cleared. Take profit with 65000 passes that price and
    // clearTp false; with no value it passes none and clearTp true. For the price no clear flag is
    // raised, matching its column, which is built with canClear false. Any key other than the
    // first two is treated as the stop loss, so a further editable column needs its own branch
    // here.
    m_grid->onEdit = [this](Row row, QString columnKey, std::optional<double> value) -> QCoro::Task<bool> {
        const bool clear = !value;
        const std::optional<double> none;
        bool ok = false;
        if (columnKey == QLatin1String("price"))
            ok = co_await submitInlineModify(std::move(row), value, none, none, false, false);
        else if (columnKey == QLatin1String("takeProfitPrice"))
            ok = co_await submitInlineModify(std::move(row), none, value, none, clear, false);
        else
            ok = co_await submitInlineModify(std::move(row), none, none, value, false, clear);
        co_return ok;
    };
    // The grid calls this as a plain function, so the coroutine is started here and its end needs
    // no action.
    m_grid->onEditError = [this](const QString& message) {
        QCoro::connect(presentError(lookUpText(QStringLiteral("modify_failed")), message), this, [] {});
    };
    m_grid->isCanceling = [this](const Row& row) { return m_board && m_board->isCanceling(row); };
    // The result is dropped because the outcome shows by other ways: the canceling mark through
    // the board's signal, and problems through the alert callbacks.
    m_grid->onCancel = [this](const Row& row) { QCoro::connect(cancelOrder(row), this, [](bool) {}); };
    if (m_board) {
        // A change in the canceling set refreshes only the cancel state, while the two signals
        // below can change the rows themselves and need a full rebuild.
        connect(m_board, &FuturesOpenOrderBoard::cancelingChanged, m_grid, &OrderGrid::refreshCancelState);
        connect(m_board, &FuturesOpenOrderBoard::pendingChanged, this, &FuturesOpenOrdersView::rebuild);
        connect(m_board, &FuturesOpenOrderBoard::rebuildRequested, this, &FuturesOpenOrdersView::rebuild);
    }
    // Gives the buttons their labels and styles and the grid its columns before the first rows
    // arrive.
    rebuild();
}

// The TP/SL tab has no editable cells, the conditional tab edits take profit and stop loss, and
// any other index gets the market/limit columns, where the price can be edited as well. On that
// last set an unknown index falls back without an error.
QList<OrderColumn> FuturesOpenOrdersView::columnsOf(int tab, FuturesOpenOrdersView*)
{
    // A trigger price that resolves to 0 or less shows "--".
    const auto trigger = [](const Row& r) {
        const double v = resolveOpenOrderTriggerPrice(r);
        return v > 0 ? plain(v) : QStringLiteral("--");
    };
    // The key is checked before at() is called, so a row without a time hands the formatter a null
    // value.
    const auto time = [](const Row& r) { return GeneralUtils::formatTimestamp(r.contains("time") ? r.at("time") : Json()); };
    if (tab == tpSlTab)
        return {accountColumn(), symbolColumn(), typeColumn(false), sideColumn(),
                textColumn("stopPrice", "trigger_condition", 100, trigger),
                textColumn("qty", "order_volume", 100, [](const Row& r) { return buildOpenOrderQuoteQtyText(r, false, true); }),
                textColumn("price", "entrust_price", 100,
                           [](const Row& r) {
                               const double v = num(r, "price");
                               // On this tab an order without a positive price is shown as a
                               // market order.
                               return v > 0 ? withSymbol(v, r) : QStringLiteral("market_price");
                           }),
                textColumn("time", "time", 150, time),
                textColumn("status", "status", 80, [](const Row& r) { return resolveUnifiedTpSlStatusLabel(r); }),
                operateColumn()};
    if (tab == conditionalTab)
        return {accountColumn(), symbolColumn(), typeColumn(true), sideColumn(),
                textColumn("stopPrice", "trigger_condition", 100, trigger),
                textColumn("qty", "order_volume", 100, [](const Row& r) { return buildOpenOrderQuoteQtyText(r, false, true); }),
                textColumn("price", "entrust_price", 100,
                           [](const Row& r) {
                               // Asked before the price is read, so an order that triggers at
                               // market says so even if its row carries a price. A remaining row
                               // without a positive price shows "--" and is not taken for a market
                               // order, unlike on the TP/SL tab.
                               if (isMarketTriggerConditionalOrder(r))
                                   return QStringLiteral("market_price");
                               const double v = num(r, "price");
                               return v > 0 ? withSymbol(v, r) : QStringLiteral("--");
                           }),
                editColumn("takeProfitPrice", "take_profit", kGreen, "take_profit", "open_cond_tp_", true, true),
                editColumn("stopLossPrice", "stop_loss", kRed, "stop_loss", "open_cond_sl_", true, true),
                textColumn("time", "time", 150, time), operateColumn()};
    return {accountColumn(), symbolColumn(), typeColumn(false), sideColumn(),
            editColumn("price", "order_price", std::nullopt, "order_hint", "open_price_", false, false),
            textColumn("qty", "order_quantity", 100, [](const Row& r) { return buildOpenOrderQuoteQtyText(r); }),
            textColumn("executedQty", "executed_quantity", 100, [](const Row& r) { return buildOpenOrderQuoteQtyText(r, true); }),
            editColumn("takeProfitPrice", "take_profit", kGreen, "take_profit_hint", "open_tp_", true, false),
            editColumn("stopLossPrice", "stop_loss", kRed, "stop_loss_hint", "open_sl_", true, false), operateColumn()};
}

void FuturesOpenOrdersView::setRows(Rows rows)
{
    m_rows = std::move(rows);
    rebuild();
}

// Out-of-range indexes are clamped, so -1 selects the first tab. Choosing the current tab again
// does nothing and emits nothing, which stops a listener that sets the tab back from looping. The
// signal comes after rebuild(), so listeners already find the new tab's table.
void FuturesOpenOrdersView::setSelectedTab(int tab)
{
    tab = std::clamp(tab, 0, int(futuresOrderTypeTabs().size()) - 1);
    if (tab == m_selected)
        return;
    m_selected = tab;
    rebuild();
    emit selectedTabChanged(tab);
}

int FuturesOpenOrdersView::tabCount(int tab) const
{
    // There is no assembly before the first rebuild with a board, and the count is 0 until then.
    return m_assembly ? m_assembly->countOfTab(tab) : 0;
}

QStringList FuturesOpenOrdersView::tabLabels() const
{
    QStringList labels;
    for (int i = 0; i < futuresOrderTypeTabs().size(); ++i) {
        const int count = tabCount(i);
        // A count of 3 adds "(3)" to the tab's name; a count of 0 adds nothing.
        labels << lookUpText(futuresOrderTypeTabs()[i]) + (count >= 1 ? QStringLiteral("(%1)").arg(count) : QString());
    }
    return labels;
}

QPushButton* FuturesOpenOrdersView::tabButton(int tab) const
{
    // Gives null for an index without a button.
    return m_tabs.value(tab);
}

// Brings labels, button styles, columns and rows in line with the board and the selected tab.
// Without a board it leaves everything as it is, so a view that outlives its board keeps its last
// contents.
void FuturesOpenOrdersView::rebuild()
{
    if (!m_board)
        return;
    m_board->scheduleReconcile(m_rows);
    // The assembly has to be replaced before tabLabels() runs, because the counts are read from
    // it. It covers all tabs, so the labels of unselected tabs stay current too.
    m_assembly = m_board->assemble(m_rows, true);
    const QStringList labels = tabLabels();
    for (int i = 0; i < m_tabs.size(); ++i) {
        QPushButton* b = m_tabs[i];
        // The tooltip carries the full label, since the button's own text may be cut.
        b->setToolTip(labels.value(i));
        // One line, cut with an ellipsis inside the 130 px bar (10 px inset and 10 px padding either side).
        QFont font = b->font();
        // Matches the 12 px of the style sheet below; measuring with another size would cut the
        // text at the wrong place.
        font.setPixelSize(12);
        // This leaves 88 px for the text; the final 2 px are the button's border, 1 px on either
        // side.
        b->setText(QFontMetrics(font).elidedText(labels.value(i), Qt::ElideRight, 130 - 20 - 20 - 2));
        const bool on = i == m_selected;
        b->setStyleSheet(on ? QStringLiteral("QPushButton { background: #303030; border: 1px solid #4B4C4E;"
                                             " border-radius: 4px; color: white; font-size: 12px; padding: 0 10px; }")
                            : QStringLiteral("QPushButton { background: transparent; border: 1px solid #303030;"
                                             " border-radius: 4px; color: #808080; font-size: 12px; padding: 0 10px; }"));
    }
    // Columns are replaced only when the tab differs from the one shown, so a mere row update
    // leaves them alone. The member starts at -1, which no tab has, so the first pass sets them.
    // They go in before the rows, which are drawn through them.
    if (m_shownColumnsOf != m_selected) {
        m_grid->setColumns(columnsOf(m_selected, this));
        m_shownColumnsOf = m_selected;
    }
    // The second part of the key tells apart rows that share a display key: with split keys a and
    // b, key k becomes "k|a" and "k|b".
    m_grid->setRows(m_tableRows.map(m_assembly->rowsOfTab(m_selected)), [](const Row& r) {
        return resolveDisplayKey(r) + u'|' + qtext(r, "okxTpSlSplitKey");
    });
}

QCoro::Task<void> FuturesOpenOrdersView::presentError(QString title, QString message)
{
    // An error has no second callback to turn to, while presentWarning() passes showError as its
    // substitute.
    co_await presentOrderNotice(this, showError, {}, false, std::move(title), std::move(message));
}

QCoro::Task<void> FuturesOpenOrdersView::presentWarning(QString title, QString message)
{
    co_await presentOrderNotice(this, showWarning, showError, true, std::move(title), std::move(message));
}

// Sends one inline change through the board. The view may be destroyed while this waits, so
// everything used afterwards lives in the coroutine itself and no member is touched after the
// await.
QCoro::Task<bool> FuturesOpenOrdersView::submitInlineModify(Row row, std::optional<double> price,
                                                            std::optional<double> tp, std::optional<double> sl,
                                                            bool clearTp, bool clearSl)
{
    QPointer<FuturesOpenOrdersView> self(this);
    FuturesOpenOrderEditRequest request{std::move(row), price, tp, sl, clearTp, clearSl};
    EditFeedback feedback;
    feedback.showError = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await self->presentError(std::move(title), std::move(message));
    };
    // Lets the running edit find out that the view it would report to is gone.
    feedback.isClosed = [self] { return !self; };
    QPointer<FuturesOpenOrderBoard> board = m_board;
    const bool ok = co_await submitFuturesOpenOrderEdit(board, std::move(request), std::move(feedback));
    co_return ok;
}

// Cancels one order. Feedback to the user goes through the view and ends with it, but the busy
// mark goes through the board.
QCoro::Task<bool> FuturesOpenOrdersView::cancelOrder(Row row)
{
    QPointer<FuturesOpenOrdersView> self(this);
    QPointer<FuturesOpenOrderBoard> board = m_board;
    TableOrderCallbacks callbacks;
    callbacks.isBusy = [board](const JsonObject& r) { return board && board->isCanceling(r); };
    // Tied to the board and not to the view, so the mark can still be taken off when the view
    // closes during the request. Otherwise the order would stay marked as canceling in the next
    // view on the same board.
    callbacks.setBusy = [board](const JsonObject& r, bool busy, bool) {
        if (board)
            board->setCanceling(r, busy);
    };
    // No alert once the view that started the cancel is gone.
    callbacks.showError = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await self->presentError(std::move(title), std::move(message));
    };
    callbacks.showWarning = [self](QString title, QString message) -> QCoro::Task<void> {
        if (self)
            co_await self->presentWarning(std::move(title), std::move(message));
    };
    // Named: temporaries inside an awaited call are destroyed twice by GCC in a coroutine.
    const OpenOrderCancelUseCase useCase;
    OpenOrderCancelIntent intent{std::move(row), OpenOrderCancelKind::futures};
    const bool done = co_await useCase.execute(std::move(intent), std::move(callbacks));
    co_return done;
}

} // namespace morvi
