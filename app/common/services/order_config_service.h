#pragma once

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// Default margin mode and leverage of futures orders, kept observable and written
// straight back to the order_config table.
class OrderConfigService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrderConfigService)

public:
    explicit OrderConfigService(QObject* parent = nullptr);
    ~OrderConfigService() override;

    static OrderConfigService& to();

    QCoro::Task<void> init();

    // 0 cross ("cross_margin"), 1 isolated ("isolated_margin").
    Rx<int>& accountModel() { return m_accountModel; }
    Rx<int>& lever() { return m_lever; }
    Rx<QMap<QString, QString>>& orderConfigMap() { return m_orderConfigMap; }

    // Values are not bounded here; callers bound them. A database error propagates after
    // the observable value has changed.
    QCoro::Task<void> updateLever(int n);
    QCoro::Task<void> updateAccountModel(int n);

private:
    QCoro::Task<void> loadFromDb();

    Rx<int> m_accountModel{0};
    Rx<int> m_lever{10};
    Rx<QMap<QString, QString>> m_orderConfigMap;
};

} // namespace morvi
