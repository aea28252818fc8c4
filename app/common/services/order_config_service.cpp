/*
 * Reads stored name/value rows into an observable map and two parsed integers, then applies each
 * later change to the integer, the map and the database, in that order. Until init has finished,
 * readers see the defaults set in the class.
 */
#include "common/services/order_config_service.h"

#include "common/services/database_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

const QString kAccountModel = QStringLiteral("acccount_model");
const QString kLever = QStringLiteral("lever");

int parseInt(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

OrderConfigService::OrderConfigService(QObject* parent)
    : Controller(parent)
{
}

OrderConfigService::~OrderConfigService() = default;

OrderConfigService& OrderConfigService::to()
{
    return find<OrderConfigService>();
}

QCoro::Task<void> OrderConfigService::init()
{
    co_await loadFromDb();
}

QCoro::Task<void> OrderConfigService::loadFromDb()
{
    const QList<OrderConfig> rows = co_await DatabaseService::to().getOrderConfigs();
    // Collected by name first, so when a name occurs twice the later row wins.
    QMap<QString, QString> map;
    for (const OrderConfig& row : rows)
        map.insert(row.name, row.value);
    // Replaces the whole map, so names no longer in the table disappear from it.
    m_orderConfigMap.update([&](QMap<QString, QString>& m) { m = map; });
    m_accountModel.set(parseInt(map.value(kAccountModel, QStringLiteral("0")), 0));
    // A missing row and unparsable text end the same way: "20" gives 20, while "abc" or no row
    // gives 10.
    m_lever.set(parseInt(map.value(kLever, QStringLiteral("10")), 10));
}

QCoro::Task<void> OrderConfigService::updateLever(int n)
{
    m_lever.set(n);
    const QString text = QString::number(n);
    m_orderConfigMap.update([&](QMap<QString, QString>& m) { m.insert(kLever, text); });
    co_await DatabaseService::to().upsertOrderConfig(kLever, text);
}

QCoro::Task<void> OrderConfigService::updateAccountModel(int n)
{
    m_accountModel.set(n);
    const QString text = QString::number(n);
    m_orderConfigMap.update([&](QMap<QString, QString>& m) { m.insert(kAccountModel, text); });
    co_await DatabaseService::to().upsertOrderConfig(kAccountModel, text);
}

} // namespace morvi
