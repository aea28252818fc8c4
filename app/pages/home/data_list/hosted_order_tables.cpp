/*
 * Registers the factories for the second Futures tab and the first four Spot tabs of the home data
 * list. Each factory builds a table and wraps it in a host widget together with a feed closure
 * that pulls rows from the controller and pushes them into the table. Change signals carry no
 * data: they only ask the host for a feed, which then reads the current state afresh. Tables and
 * controller are held in the feeds through guarded pointers, so a feed that finds either one gone
 * does nothing.
 */
#include "pages/home/data_list/hosted_order_tables.h"

#include <functional>

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/services/order_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/service_registry.h"
#include "pages/home/data_list/futures_positions_table.h"
#include "pages/home/data_list/home_data_list_page.h"
#include "pages/home/data_list/orders/futures_open_orders_view.h"
#include "pages/home/data_list/orders/spot_order_tables.h"

namespace morvi {

namespace {

namespace T = home_tables;

// Holds one table of the orders folder and feeds it once per turn of the loop after a change.
class TableHost final : public QWidget
{
public:
    // The first feed runs directly at the end of construction, so the table is filled before the
    // page gets the host back. Later feeds go through schedule().
    TableHost(HomeDataListController& controller, QWidget* table, std::function<void()> feed)
        : m_controller(&controller)
        , m_feed(std::move(feed))
    {
        setObjectName(QStringLiteral("hosted_order_table"));
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        // The layout makes the host the table's parent, so the table is destroyed with it.
        l->addWidget(table);
        // Every host listens to all five lists, whichever table it holds, because a feed may read
        // several: the trades feed also needs order history and open orders. Without an order
        // service, only the keyword triggers later feeds.
        if (auto* orders = tryFind<OrderService>())
            for (RxNotifier* n : {orders->futuresOpenOrders().notifier(), orders->spotOpenOrders().notifier(),
                                  orders->spotOrderHistory().notifier(), orders->spotTradeHistory().notifier(),
                                  orders->futuresOrderHistory().notifier()})
                connect(n, &RxNotifier::changed, this, [this] { schedule(); });
        connect(controller.searchKeyword.notifier(), &RxNotifier::changed, this, [this] { schedule(); });
        m_feed();
    }

private:
    // Three changes in one turn of the loop give one feed: the first sets the flag and posts the
    // timer, the other two return early.
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the feed, so a change raised while feeding posts another run instead
            // of being swallowed.
            m_scheduled = false;
            if (m_controller)
                m_feed();
        });
    }

    QPointer<HomeDataListController> m_controller;
    std::function<void()> m_feed;
    bool m_scheduled = false;
};

// The tables' alerts: a notice over the page (an error unless told otherwise), titled as the table asks.
std::function<QCoro::Task<void>(QString, QString)> alertsOver(QWidget* page, AppAlertType type = AppAlertType::error)
{
    // The callback can be kept by an order task that outlasts the page. With the page gone the
    // notice is dropped and the task goes on.
    QPointer<QWidget> context(page);
    return [context, type](QString title, QString message) -> QCoro::Task<void> {
        if (!context)
            co_return;
        AppAlertDialogOptions o;
        o.title = title;
        o.showCancelButton = false;
        AppAlertDialog::open(context->window(), message, type, o);
        co_return;
    };
}

} // namespace

void registerHostedOrderTables()
{
    HomeDataListPage::registerTable(QStringLiteral("Futures"), 1, [](HomeDataListController& c, HomeDataListPage& p) {
        auto* view = new FuturesOpenOrdersView(&c.futuresOpenOrderBoard);
        view->showError = alertsOver(&p);
        view->showWarning = alertsOver(&p, AppAlertType::warning);
        // A stored tab outside the range is pulled in, so 5 becomes 2. This happens before the
        // signal is connected, so restoring the tab does not write back to the controller.
        view->setSelectedTab(std::clamp(c.futuresOpenOrderTypeTab.value(), 0, 2));
        QObject::connect(view, &FuturesOpenOrdersView::selectedTabChanged, view,
                         [&c](int tab) { c.futuresOpenOrderTypeTab.set(tab); });
        QPointer<FuturesOpenOrdersView> v(view);
        QPointer<HomeDataListController> controller(&c);
        return new TableHost(c, view, [v, controller] {
            if (!v || !controller)
                return;
            // The filter must be set first, because setRows() assembles from the board at once and
            // takes rows that are not yet filtered.
            controller->futuresOpenOrderBoard.setListFilter(controller->listFilter());
            v->setRows(controller->currentFuturesOpenOrderRowRefs());
        });
    });
    HomeDataListPage::registerTable(QStringLiteral("Spot"), 0, [](HomeDataListController& c, HomeDataListPage& p) {
        c.spotOpenOrderBoard.setStoredAccounts(c.listFilter().storedAccounts);
        auto* table = new SpotOpenOrdersTable(&c.spotOpenOrderBoard);
        table->showError = alertsOver(&p);
        table->showWarning = alertsOver(&p, AppAlertType::warning);
        QPointer<HomeDataListPage> page(&p);
        // The page is asked when the menu is needed, and a page already destroyed gives null.
        table->menuHost = [page]() -> ContextMenuHost* { return page ? page->menuHost() : nullptr; };
        table->openChart = [page](const T::Row& row) { FuturesPositionsTable::openChartWindowForRow(page, row); };
        QPointer<SpotOpenOrdersTable> t(table);
        QPointer<HomeDataListController> controller(&c);
        return new TableHost(c, table, [t, controller] {
            if (t && controller)
                t->setRows(T::shareAll(controller->buildCurrentSpotOpenOrderRows()), controller->listFilter());
        });
    });
    HomeDataListPage::registerTable(QStringLiteral("Spot"), 1, [](HomeDataListController& c, HomeDataListPage&) {
        auto* table = new SpotOrderHistoryTable;
        QPointer<SpotOrderHistoryTable> t(table);
        QPointer<HomeDataListController> controller(&c);
        return new TableHost(c, table, [t, controller] {
            if (t && controller)
                t->setRows(T::shareAll(controller->applyFilters(controller->buildCurrentSpotOrderHistoryRows())));
        });
    });
    HomeDataListPage::registerTable(QStringLiteral("Spot"), 2, [](HomeDataListController& c, HomeDataListPage&) {
        auto* table = new SpotTradesTable;
        QPointer<SpotTradesTable> t(table);
        QPointer<HomeDataListController> controller(&c);
        return new TableHost(c, table, [t, controller] {
            if (!t || !controller)
                return;
            // Trades are completed from the orders of every account's history, then the account's open orders.
            std::vector<JsonObject> history;
            if (auto* orders = tryFind<OrderService>())
                for (const OrderRow& r : orders->spotOrderHistory())
                    history.push_back(r);
            // Only the trades go through applyFilters(). The two lookup lists are passed without
            // it, so a filter on the trades does not also take away the orders that complete them.
            t->setRows(T::shareAll(controller->applyFilters(controller->buildCurrentSpotTradeRows())),
                       T::shareAll(history), T::shareAll(controller->buildCurrentSpotOpenOrderRows()));
        });
    });
    HomeDataListPage::registerTable(QStringLiteral("Spot"), 3, [](HomeDataListController& c, HomeDataListPage&) {
        auto* table = new SpotAssetsTable;
        QPointer<SpotAssetsTable> t(table);
        QPointer<HomeDataListController> controller(&c);
        return new TableHost(c, table, [t, controller] {
            // This feed hands over the account and the keyword instead of rows, so narrowing by
            // keyword is left to the table.
            if (t && controller)
                t->setAccount(controller->currentLoginAccount(), controller->searchKeyword.value());
        });
    });
}

} // namespace morvi
