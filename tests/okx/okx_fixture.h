#pragma once

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "common/services/okx/okx_contract_values.h"
#include "common/services/okx/okx_service.h"
#include "support/exchange_fixture.h"
#include "support/fake_okx.h"

namespace morvi {
class OrderService;
}

namespace morvi::test {

inline constexpr const char* kOkxKey = "OKXKEY-5d1b7c2e";
inline constexpr const char* kOkxSecret = "22582BD0CFF14C41EDBF1AB98506286D";
inline constexpr const char* kOkxPassphrase = "Pass phrase&1";

// The OKX service as the active source, and a fake OKX behind the catalogue.
class OkxFixture : public ExchangeFixture<OkxService, FakeOkx>
{
protected:
    OkxFixture() : ExchangeFixture("OKX", kOkxKey, kOkxSecret, kOkxPassphrase) {}
    void SetUp() override
    {
        okx::forgetContractValues();
        ExchangeFixture::SetUp();
        catalogueInstruments();
    }
    // The symbol catalogue as the backend serves it: each of the fake's instruments, its fields as extra.
    void catalogueInstruments()
    {
        auto rows = [](const QByteArray& list, const char* type) {
            std::vector<Json> out;
            const std::optional<Json> all = parseJson(list);
            if (!all || !all->is_array())
                return out;
            for (const Json& i : all->get_array()) {
                QString symbol = JsonRead::str(i, "instId");
                symbol.remove(QStringLiteral("-SWAP"));
                JsonObject row;
                row["platform"] = "OKX";
                row["type"] = type;
                row["mode"] = "USDT";
                row["symbol"] = symbol.remove(u'-').toStdString();
                row["extra"] = i;
                out.emplace_back(std::move(row));
            }
            return out;
        };
        config().futuresSymbolCatalog().assignAll(rows(fake.swapInstruments, "Futures"));
        config().spotSymbolCatalog().assignAll(rows(fake.spotInstruments, "Spot"));
    }
};

// OKX's own replacement of a spot trigger order at a new trigger (okx_trade_lines_access.cpp; the test
// suite named after the class keeps its header out of the test files).
QCoro::Task<OrderResult> replaceOkxSpotTriggerPrice(OrderService& orders, QString accountKey, OrderRow row, QString symbol,
                                                    double newTriggerPrice);

} // namespace morvi::test
