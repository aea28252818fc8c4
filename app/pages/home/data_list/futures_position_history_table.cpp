/*
 * Turns the controller's closed futures positions into the rows of a grid that fills the widget.
 * The constructor sets the columns, subscribes to the order service's history, the search keyword
 * and the refresh-loading flag, then fills the grid once directly. Later changes of history or
 * keyword go through scheduleRebuild, which folds a burst of signals into one rebuild, while the
 * loading flag goes straight to the grid header. A rebuild filters the raw rows, turns what is
 * left into display rows, and the column cell functions read those.
 */
#include "pages/home/data_list/futures_position_history_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/services/home_data_list/position_history_rows.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/home_data_list_page.h"

namespace morvi {

namespace R = OrderRowRules;
namespace P = PositionHistoryRows;

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kBlue = 0xFF32A5E4;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kText = 0xFFB2B2B2;

// Zero is grey, and so is NaN, since both comparisons fail for it: 12.5 gives green, -3 red.
QRgb signColor(double v)
{
    return v > 0 ? kGreen : (v < 0 ? kRed : kGrey);
}

// The tag's row ends in a stretch, so the label keeps its own width instead of filling the cell.
// Perpetual or delivery is worked out from the symbol, not read from a field of the row.
QWidget* symbolCell(const JsonObject& row)
{
    const QString symbol = R::text(row, "symbol");
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(new DataListCellText(GeneralUtils::normalizeSymbolPair(symbol), 0xFFFFFFFF));
    auto* tag = new QLabel(lookUpText(GeneralUtils::resolveIsPerpetual(symbol) ? QStringLiteral("perpetual")
                                                                              : QStringLiteral("delivery_label")));
    tag->setStyleSheet(QStringLiteral("color:#B2B2B2;font-size:10px;background:#303030;border-radius:2px;padding:0 3px;"));
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(tag);
    h->addStretch(1);
    v->addLayout(h);
    return w;
}

} // namespace

FuturesPositionHistoryTable::FuturesPositionHistoryTable(HomeDataListController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_grid(new DataListGrid(this))
{
    setObjectName(QStringLiteral("futures_position_history_table"));
    using Cell = std::function<QWidget*(const JsonObject&)>;
    // Title key, column key, width and cell builder. The two keys are independent: the
    // realized_pnl title heads the column keyed unrealizedPnl.
    const std::vector<std::tuple<const char*, const char*, qreal, Cell>> columnDefs{
        {"account", "account", 130, [](const JsonObject& r) { return HomeDataListPage::buildAccountCell(r); }},
        {"currency", "symbol", 120, symbolCell},
        {"direction", "side", 100,
         [](const JsonObject& r) -> QWidget* {
             const QString side = R::text(r, "side");
             // A side that is not exactly BUY is red, an empty one included.
             return new DataListCellText(side, side == QLatin1String("BUY") ? kBlue : kRed);
         }},
        {"closed_quantity", "qty", 100,
         [](const JsonObject& r) -> QWidget* { return new DataListCellText(P::qtyText(r), kText); }},
        {"open_price", "openAvgPrice", 100,
         [](const JsonObject& r) -> QWidget* { return new DataListCellText(P::priceText(r, "openAvgPrice"), kText); }},
        {"average_close_price", "closePrice", 100,
         [](const JsonObject& r) -> QWidget* { return new DataListCellText(P::priceText(r, "closePrice"), kText); }},
        {"realized_pnl", "unrealizedPnl", 100,
         [](const JsonObject& r) -> QWidget* {
             return new DataListCellText(P::pnlText(r), signColor(P::pnlOf(r)));
         }},
        {"return_rate", "pnlRatio", 100,
         [](const JsonObject& r) -> QWidget* {
             return new DataListCellText(P::pnlRatioText(r), signColor(P::resolvePnlRatio(r)));
         }},
        {"status", "statusLabel", 100,
         [](const JsonObject& r) -> QWidget* {
             const QString status = R::text(r, "statusLabel");
             return new DataListCellText(status, P::statusColor(status));
         }},
        {"open_time", "openTime", 150,
         [](const JsonObject& r) -> QWidget* {
             // at() throws on an absent key, so the display row must carry openTime, and closeTime
             // for the next column.
             return new DataListCellText(GeneralUtils::formatTimestamp(r.at("openTime")), kText);
         }},
        {"close_position_time", "closeTime", 150,
         [](const JsonObject& r) -> QWidget* {
             return new DataListCellText(GeneralUtils::formatTimestamp(r.at("closeTime")), kText);
         }},
    };
    QList<DataListColumn> columns;
    for (const auto& [title, key, width, cell] : columnDefs) {
        DataListColumn c;
        c.titleKey = QString::fromLatin1(title);
        c.key = QString::fromLatin1(key);
        c.width = width;
        // The second argument, the cell's previous widget, is ignored: no cell is reused here.
        c.cell = [cell](const JsonObject& row, QWidget*) { return cell(row); };
        columns.append(c);
    }
    m_grid->setColumns(columns);
    if (auto* orders = tryFind<OrderService>())
        connect(orders->futuresPositionHistory().notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    if (m_controller) {
        connect(m_controller->searchKeyword.notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
        connect(m_controller->futuresRefreshLoading.notifier(), &RxNotifier::changed, this, [this] {
            if (m_controller)
                m_grid->setHeaderLoading(m_controller->futuresRefreshLoading.value());
        });
        // The signal reports later changes, so the present state is applied once by hand.
        m_grid->setHeaderLoading(m_controller->futuresRefreshLoading.value());
    }
    rebuild();
}

void FuturesPositionHistoryTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grid is in no layout; without this call it would not follow the widget's size.
    m_grid->setGeometry(rect());
}

void FuturesPositionHistoryTable::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change signalled while it runs can queue another
        // pass.
        m_rebuildScheduled = false;
        rebuild();
    });
}

void FuturesPositionHistoryTable::rebuild()
{
    // Once the controller is gone the grid keeps its last rows.
    if (!m_controller)
        return;
    std::vector<JsonObject> rows;
    // The filter sees the rows before buildDisplayRow has worked on them, so it must rely on raw
    // fields.
    for (const JsonObject& row : m_controller->applyFilters(m_controller->buildCurrentFuturesPositionHistoryRows()))
        rows.push_back(P::buildDisplayRow(row));
    m_grid->setRows(std::move(rows));
}

} // namespace morvi
