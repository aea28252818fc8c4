#pragma once

#include <map>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/htx/htx_swap_orders.h"

namespace morvi {

class HtxService;

// The contract size and tick of HTX swap contracts: the catalogue's, else swap_contract_info;
// cached once found.
class HtxContractMeta
{
public:
    explicit HtxContractMeta(HtxService& service) : m_service(service) {}

    QCoro::Task<std::optional<htx::ContractMeta>> resolveContractMeta(QString contractCode, bool usdt);
    // The metadata of a USDT contract already resolved; none before.
    std::optional<htx::ContractMeta> cachedUsdt(const QString& contractCode) const;

private:
    HtxService& m_service;
    std::map<QString, htx::ContractMeta> m_contractMetaCache;
};

} // namespace morvi
