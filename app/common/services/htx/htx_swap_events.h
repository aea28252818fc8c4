#pragma once

#include <map>
#include <optional>

#include <QString>

#include "common/services/htx/htx_swap_orders.h"
#include "global/json.h"

namespace morvi {

class HtxContractMeta;
class HtxTpSlPoll;
class OrderService;

// The swap order pushes of HTX accounts: rows moved by their status, fills applied to the positions at once.
class HtxSwapOrderPushes
{
public:
    HtxSwapOrderPushes(HtxContractMeta& meta, HtxTpSlPoll& tpsl) : m_meta(meta), m_tpsl(tpsl) {}

    void applySwapOrderEvent(OrderService& orders, const QString& accountKey, const QString& topic,
                             const htx::bj::object& frame);
    // The account's TP/SL polling runs while one of these positions has a quantity above 0.
    void syncTpSlPollingByPositions(const QString& accountKey, const std::vector<JsonObject>& positions);
    // Each row at the symbol's last close, with its margin ratio on the account's balance.
    void pricePositions(OrderService& orders, const QString& accountKey, std::vector<JsonObject>& rows);
    // Writes the account's position rows, decorated and priced.
    void applyDecoratedPositions(OrderService& orders, const QString& accountKey, std::vector<JsonObject> rows);

private:
    // Whether the positions changed.
    bool applyFillToPositions(OrderService& orders, const QString& accountKey, const htx::bj::object& raw,
                              const JsonObject& row, const std::optional<htx::ContractMeta>& meta);

    HtxContractMeta& m_meta;
    HtxTpSlPoll& m_tpsl;
    // Contracts of each order's fills already applied to the positions ("<account>|<order id>").
    struct AppliedFill
    {
        double raw = 0;
        double contracts = 0;
    };
    std::map<QString, AppliedFill> m_appliedSwapFills;
};

} // namespace morvi
