/*
 * Converts OKX swap sizes, which count contracts, into base-asset figures on order, position and
 * history rows. A contract's value is looked up in a process-wide table and then in the symbol
 * catalogue, whose hits are added to the table. The apply functions write the derived keys beside
 * "qty" and leave "qty" itself alone. When no value is known, swap rows are only marked as
 * counting contracts.
 */
#include "common/services/okx/okx_contract_values.h"

#include <cmath>

#include <QHash>

#include "common/services/config_service.h"
#include "common/services/okx/okx_service.h"
#include "global/service_registry.h"

namespace morvi::okx {

namespace {

// One table shared by all callers and built at first use. Its keys are trimmed, upper-case
// instrument ids, so every access must normalise the id the same way.
QHash<QString, double>& remembered()
{
    static QHash<QString, double> values;
    return values;
}

// Zero, negative and unreadable values are passed over, so a "ctVal" of 0 does not hide a usable
// "contractValue" behind it.
std::optional<double> positiveOf(const Json& row, std::initializer_list<std::string_view> keys)
{
    if (!row.is_object())
        return std::nullopt;
    for (auto k : keys)
        if (const auto d = finite(row.get_object().if_contains(k)); d && *d > 0)
            return d;
    return std::nullopt;
}

double number(const bj::object& row, std::string_view key)
{
    return finite(row.if_contains(key)).value_or(0);
}

bool isSwap(const QString& instId)
{
    return instId.trimmed().toUpper().endsWith(QLatin1String("-SWAP"));
}

} // namespace

void rememberContractValue(const QString& instId, double value)
{
    if (std::isfinite(value) && value > 0)
        remembered().insert(instId.trimmed().toUpper(), value);
}

void forgetContractValues()
{
    remembered().clear();
}

// A hit from the catalogue is remembered, but a miss is not, so an instrument that enters the
// catalogue later is found on the next call.
std::optional<double> knownContractValue(const QString& instId)
{
    const QString key = instId.trimmed().toUpper();
    if (key.isEmpty())
        return std::nullopt;
    if (auto it = remembered().constFind(key); it != remembered().constEnd())
        return *it;
    auto* config = tryFind<ConfigService>();
    if (!config)
        return std::nullopt;
    const Json item = config->findSymbolCatalogItem(true, QStringLiteral("OKX"), key);
    std::optional<double> v = positiveOf(item, {"ctVal", "contractVal", "contractValue"});
    if (!v && item.is_object())
        if (const Json* extra = item.get_object().if_contains("extra"))
            v = positiveOf(ConfigService::parseSymbolExtra(*extra), {"ctVal", "contractVal", "contractValue"});
    if (v)
        rememberContractValue(key, *v);
    return v;
}

QCoro::Task<std::optional<double>> contractValue(OkxService& service, QString instId)
{
    // From the symbol catalogue only: nothing is asked of the exchange.
    (void)service;
    co_return knownContractValue(instId);
}

// Three contracts of 0.01 give a "baseQty" of 0.03, and at a price of 50000 a "quoteQty" of 1500.
// As "qty" is not changed, applying the value twice gives the same figures.
void applyContractValue(bj::object& row, double contractValue, bool position)
{
    if (!(std::isfinite(contractValue) && contractValue > 0))
        return;
    const double base = number(row, "qty") * contractValue;
    row["qtyUnit"] = "contract";
    row["contractValue"] = contractValue;
    row["baseQty"] = base;
    if (position) {
        const double current = number(row, "currentPrice");
        if (current > 0)
            row["notional"] = base * current;
        return;
    }
    const double executed = number(row, "executedQty") * contractValue;
    row["baseExecutedQty"] = executed;
    double price = number(row, "price");
    if (!(price > 0))
        price = number(row, "stopPrice");
    // Without an average fill price the order's own price stands in, or its stop price when it has
    // none. The value executed is then an estimate at that price.
    const double avg = number(row, "avgPrice") > 0 ? number(row, "avgPrice") : price;
    // A market order has no price of its own: its value is at the price it filled at.
    if (const double at = price > 0 ? price : avg; at > 0)
        row["quoteQty"] = base * at;
    if (avg > 0)
        row["quoteExecutedQty"] = executed * avg;
}

// Five contracts of 0.01 closed at 60000 make a notional of 3000. With leverage 10 the margin is
// 300, and a realised profit of 30 gives a "pnlRatio" of 10 percent. A notional or margin already
// in the row is kept.
void applyContractValueToHistory(bj::object& row, double contractValue)
{
    if (!(std::isfinite(contractValue) && contractValue > 0))
        return;
    // The closed size stays in contracts, as in the open positions.
    const double base = number(row, "qty") * contractValue;
    row["qtyUnit"] = "contract";
    row["contractValue"] = contractValue;
    // The figures the exchange did not give are made from the base size.
    if (!row.contains("notional")) {
        const double close = number(row, "closePrice");
        const double price = close > 0 ? close : number(row, "openAvgPrice");
        if (price > 0 && base > 0)
            row["notional"] = price * base;
    }
    if (!row.contains("margin")) {
        const double notional = number(row, "notional");
        const double leverage = number(row, "leverage");
        const double margin = notional > 0 && leverage > 0 ? notional / leverage : 0;
        const double pnl = number(row, "realizedPnl");
        row["margin"] = margin;
        // Without a usable leverage the ratio is taken on the notional instead, and with neither
        // it is 0, so there is no division by zero.
        row["pnlRatio"] = margin > 0 ? pnl / margin * 100 : notional > 0 ? pnl / notional * 100 : 0.0;
    }
}

void applyKnownContractValue(bj::object& row, const QString& instId, bool position)
{
    if (!isSwap(instId))
        return;
    if (const auto v = knownContractValue(instId)) {
        applyContractValue(row, *v, position);
        return;
    }
    row["qtyUnit"] = "contract";
}

// The rows are changed in place through the reference while this coroutine runs, so the list must
// outlive the await. Rows that are not objects or not swaps are skipped.
QCoro::Task<void> applyContractValues(OkxService& service, QList<Json>& rows, bool positions, bool history)
{
    for (Json& row : rows) {
        if (!row.is_object())
            continue;
        const QString instId = text(row.get_object().if_contains("symbol"));
        if (!isSwap(instId))
            continue;
        const std::optional<double> v = co_await contractValue(service, instId);
        if (!v) {
            row.get_object()["qtyUnit"] = "contract";
            continue;
        }
        if (history)
            applyContractValueToHistory(row.get_object(), *v);
        else
            applyContractValue(row.get_object(), *v, positions);
    }
}

} // namespace morvi::okx
