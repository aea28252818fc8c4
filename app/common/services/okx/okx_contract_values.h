#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "common/services/okx/okx_rest.h"
#include "global/json.h"

// The size of one swap contract (its "ctVal") and the rows that hold contracts turned into base units.
namespace morvi {
class OkxService;
}

namespace morvi::okx {

// Remembered, else from the symbol catalogue; none when neither knows the instrument.
std::optional<double> knownContractValue(const QString& instId);
// As above; nothing is asked of the exchange.
QCoro::Task<std::optional<double>> contractValue(OkxService& service, QString instId);
void rememberContractValue(const QString& instId, double value);
void forgetContractValues();

// A row whose "qty" (and "executedQty") count contracts: its unit, the contract value and the base
// quantities ("baseQty", "baseExecutedQty"); the notional and quote values follow the base quantity.
void applyContractValue(bj::object& row, double contractValue, bool position);
// A closed position's size, in contracts on the exchange, becomes base units (the history never closes).
void applyContractValueToHistory(bj::object& row, double contractValue);
// The remembered or catalogued value applied; a swap row without one is marked as counting contracts
// and carries no base figures, so nothing shows its contracts as base units.
void applyKnownContractValue(bj::object& row, const QString& instId, bool position);
// The contract values of the rows' instruments, each read once.
QCoro::Task<void> applyContractValues(OkxService& service, QList<Json>& rows, bool positions, bool history = false);

} // namespace morvi::okx
