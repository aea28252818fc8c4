/*
 * Shows the futures order history as a grid beside a column of three sub-tabs. Changes to the
 * orders, the search keyword or the chosen tab lead to scheduleRebuild(), which merges them into
 * one rebuild() on the next event loop turn. The rebuild restyles the tabs, swaps the grid's
 * columns if the tab has changed, then filters the controller's rows, picks those of the sub-tab
 * and normalises them for display. The column table decides which columns a tab has and how each
 * cell is built.
 */
#include "pages/home/data_list/futures_order_history_table.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/services/home_data_list/order_history_rows.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/home_tables/futures_open_order_rules.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/home_data_list_page.h"

namespace morvi {

namespace R = OrderRowRules;
namespace H = OrderHistoryRows;

namespace {

constexpr QRgb kText = 0xFFB2B2B2;

// Created without a parent; the grid moves the cell into its row host, which then owns it.
QWidget* text(const QString& t, QRgb color = kText)
{
    return new DataListCellText(t, color);
}

QString triggerText(const JsonObject& row, std::string_view key)
{
    const double v = R::num(row, key);
    // A price that reads as 0 stands for no trigger, so it shows as dashes and not as a number.
    return v != 0 ? GeneralUtils::formatDecimalText(Json(v)) : QStringLiteral("--");
}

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
    tag->setStyleSheet(QStringLiteral("color:#B2B2B2;font-size:11px;background:#303030;border-radius:2px;padding:0 3px;"));
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(tag);
    // The stretch takes the spare width, so the tag's background stays as wide as its text.
    h->addStretch(1);
    v->addLayout(h);
    return w;
}

// One column of the table: a translation key for the title, the row entry, the width in pixels,
// the sub-tabs that show it and the cell builder.
struct Column
{
    const char* title;
    const char* key;
    qreal width;
    // Indexes of the sub-tabs in the order of the tab buttons: {0, 2} shows a column under the
    // first and the third and leaves it out under the second.
    QList<int> tabs;
    std::function<QWidget*(const JsonObject&)> cell;
};

const std::vector<Column>& allColumns()
{
    // Built on the first call and shared after that; the order here is the order on screen.
    static const std::vector<Column> columns{
        {"account", "account", 130, {0, 1, 2}, [](const JsonObject& r) { return HomeDataListPage::buildAccountCell(r); }},
        {"currency", "symbol", 120, {0, 1, 2}, symbolCell},
        {"type", "type", 100, {0, 1, 2}, [](const JsonObject& r) { return text(R::text(r, "typeLabel")); }},
        {"direction", "side", 60, {0, 1, 2},
         [](const JsonObject& r) {
             const QString side = R::text(r, "side");
             // Any side other than exactly "BUY", an empty one included, takes the second colour.
             return text(side, side == QLatin1String("BUY") ? 0xFF32A5E4 : 0xFFED201D);
         }},
        {"average_price", "avgPrice", 100, {0},
         [](const JsonObject& r) {
             // Nothing filled, or an average the exchange did not give: none shown, never 0.
             if (R::trimmed(r, "avgPrice") == QLatin1String("--") || !(R::num(r, "avgPrice") > 0))
                 return text(QStringLiteral("--"));
             return text(GeneralUtils::formatDecimalText(r.contains("avgPrice") ? r.at("avgPrice") : Json(nullptr),
                                                         std::nullopt, true, true, R::text(r, "symbol")));
         }},
        {"price", "price", 100, {0, 2},
         [](const JsonObject& r) {
             // A market order has no price of its own: none shown, never 0.
             if (!(R::num(r, "price") > 0))
                 return text(QStringLiteral("--"));
             return text(GeneralUtils::formatDecimalText(r.at("price"), std::nullopt, true, true, R::text(r, "symbol")));
         }},
        {"executed_quantity", "executedQty", 100, {0, 1, 2},
         [](const JsonObject& r) { return text(home_tables::buildOpenOrderQuoteQtyText(r, true, true)); }},
        {"quantity", "qty", 100, {0, 1, 2},
         [](const JsonObject& r) { return text(home_tables::buildOpenOrderQuoteQtyText(r, false, true)); }},
        {"trigger_condition", "stopPrice", 100, {0, 1, 2}, [](const JsonObject& r) { return text(triggerText(r, "stopPrice")); }},
        {"take_profit", "takeProfitPrice", 100, {1, 2},
         [](const JsonObject& r) { return text(triggerText(r, "takeProfitPrice")); }},
        {"stop_loss", "stopLossPrice", 100, {1, 2}, [](const JsonObject& r) { return text(triggerText(r, "stopLossPrice")); }},
        {"status", "status", 80, {0, 1, 2},
         [](const JsonObject& r) {
             const QString status = H::resolveHistoryStatusText(r, R::text(r, "statusLabel"));
             // The colour follows the raw status, not the resolved text, so a change of wording
             // does not affect it.
             return text(status, R::text(r, "status") == QLatin1String("FILLED") ? 0xFF5ECC89 : 0xFF808080);
         }},
        {"time", "time", 150, {0, 1, 2},
         [](const JsonObject& r) { return text(GeneralUtils::formatTimestamp(r.at("time"))); }},
    };
    return columns;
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
        // The 26 px match the grid's header height, so this line starts level with the divider
        // under the titles. Below that height the max() keeps the line from getting a negative
        // length.
        p.fillRect(QRect(width() - 1, 26, 1, std::max(0, height() - 26)), QColor(0, 0, 0, 77));
    }
};

} // namespace

FuturesOrderHistoryTable::FuturesOrderHistoryTable(HomeDataListController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_grid(new DataListGrid)
{
    setObjectName(QStringLiteral("futures_order_history_table"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new TypeTabPanel;
    bar->setObjectName(QStringLiteral("futuresOrderHistoryTypeTabs"));
    bar->setFixedWidth(130);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(10, 12, 10, 0);
    column->setSpacing(8);
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(bar);
        b->setObjectName(QStringLiteral("futuresOrderHistoryTab%1").arg(i));
        b->setFixedHeight(30);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this, i] {
            // A click just stores the index. The buttons and the grid follow from the change
            // notification, so a tab set from elsewhere takes the same path.
            if (m_controller)
                m_controller->futuresOrderHistoryTypeTab.set(i);
        });
        column->addWidget(b);
        m_tabs << b;
    }
    column->addStretch(1);
    layout->addWidget(bar);
    layout->addWidget(m_grid, 1);
    // Without a registered order service the table still works from the controller's own
    // notifications.
    if (auto* orders = tryFind<OrderService>())
        connect(orders->futuresOrderHistory().notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    if (m_controller) {
        for (RxNotifier* n : {m_controller->searchKeyword.notifier(), m_controller->futuresOrderHistoryTypeTab.notifier()})
            connect(n, &RxNotifier::changed, this, [this] { scheduleRebuild(); });
        connect(m_controller->futuresRefreshLoading.notifier(), &RxNotifier::changed, this, [this] {
            if (m_controller)
                m_grid->setHeaderLoading(m_controller->futuresRefreshLoading.value());
        });
        // The notifier reports changes alone, so a refresh already under way has to be picked up
        // here.
        m_grid->setHeaderLoading(m_controller->futuresRefreshLoading.value());
    }
    // Runs after the tab buttons and the grid exist, since it fills both.
    rebuild();
}

int FuturesOrderHistoryTable::selectedTab() const
{
    // Clamped to the three tabs: a stored 5 gives 2 and -1 gives 0, so some tab is always marked
    // as selected.
    return m_controller ? std::clamp(m_controller->futuresOrderHistoryTypeTab.value(), 0, 2) : 0;
}

void FuturesOrderHistoryTable::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change signalled while it runs schedules another one
        // and is not lost.
        m_rebuildScheduled = false;
        rebuild();
    });
}

void FuturesOrderHistoryTable::rebuild()
{
    if (!m_controller)
        return;
    const int selected = selectedTab();
    const QStringList keys{QStringLiteral("market_limit_tab"), QStringLiteral("take_profit_stop_loss"),
                           QStringLiteral("conditional_entrust_tab")};
    for (int i = 0; i < m_tabs.size(); ++i) {
        QPushButton* b = m_tabs[i];
        const QString label = lookUpText(keys[i]);
        b->setToolTip(label);
        // One line, cut with an ellipsis inside the 130 px bar.
        QFont font = b->font();
        // Matches the 12 px of the style sheets below; measuring with another size would cut the
        // label at the wrong place.
        font.setPixelSize(12);
        // The room is the bar's 130 less its side margins (10 + 10), the button's padding (10 +
        // 10) and its borders (1 + 1), which leaves 88 px. The full label stays in the tooltip.
        b->setText(QFontMetrics(font).elidedText(label, Qt::ElideRight, 130 - 20 - 20 - 2));
        b->setStyleSheet(i == selected
                             ? QStringLiteral("QPushButton { background: #303030; border: 1px solid #4B4C4E;"
                                              " border-radius: 4px; color: white; font-size: 12px; padding: 0 10px; }")
                             : QStringLiteral("QPushButton { background: transparent; border: 1px solid #303030;"
                                              " border-radius: 4px; color: #808080; font-size: 12px; padding: 0 10px; }"));
    }
    // setColumns() deletes the row widgets, so it runs only when the tab differs from the one the
    // columns were built for. It must come before setRows(), which builds cells from the current
    // columns.
    if (m_columnsOf != selected) {
        QList<DataListColumn> columns;
        for (const Column& c : allColumns()) {
            if (!c.tabs.contains(selected))
                continue;
            // The minimum width and the alignment are left at their defaults, 48 px and left.
            DataListColumn d;
            d.titleKey = QString::fromLatin1(c.title);
            d.key = QString::fromLatin1(c.key);
            d.width = c.width;
            // The previous cell is ignored, so a rebuild makes new cells while the grid keeps the
            // row hosts.
            d.cell = [cell = c.cell](const JsonObject& row, QWidget*) { return cell(row); };
            columns.append(d);
        }
        m_grid->setColumns(columns);
        m_columnsOf = selected;
    }
    std::vector<JsonObject> rows;
    // Filters and the sub-tab choice work on the rows before normalisation; the cell builders
    // receive them after it.
    for (const JsonObject& r :
         H::rowsOfSubTab(m_controller->applyFilters(m_controller->buildCurrentFuturesOrderHistoryRows()), selected))
        rows.push_back(H::normalizeHistoryOrderDisplayRow(r));
    // No identity is passed, so rows are matched by index, and a selection stays at its position
    // even if another order has moved there.
    m_grid->setRows(std::move(rows));
}

} // namespace morvi
