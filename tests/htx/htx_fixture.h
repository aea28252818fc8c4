#pragma once

#include "common/services/config_service.h"
#include "common/services/htx/htx_service.h"
#include "support/exchange_fixture.h"
#include "support/fake_htx.h"

namespace morvi::test {

inline constexpr const char* kHtxKey = "e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx";
inline constexpr const char* kHtxSecret = "b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx";

// The HTX service as the active source, and a fake HTX behind the catalogue. The spot catalogue holds
// the fake's spot symbols with their precision as HTX publishes it, the swap catalogue its contracts.
class HtxFixture : public ExchangeFixture<HtxService, FakeHtx>
{
protected:
    HtxFixture() : ExchangeFixture("HTX", kHtxKey, kHtxSecret) {}
    void SetUp() override
    {
        ExchangeFixture::SetUp();
        auto row = [](const char* symbol, int amountPrecision) {
            return Json(JsonObject{{"platform", "HTX"},
                                   {"symbol", symbol},
                                   {"price_place", 2},
                                   {"extra", JsonObject{{"amount-precision", amountPrecision}, {"value-precision", 8}}}});
        };
        config().spotSymbolCatalog().assignAll({row("BTCUSDT", 6), row("ETHUSDT", 4)});
        // The swap contracts of the fake with their sizes, as the catalogue carries them.
        std::vector<Json> contracts;
        for (const auto& [code, size] : fake.contractSizes)
            contracts.push_back(Json(JsonObject{{"platform", "HTX"},
                                         {"symbol", code.toStdString()},
                                         {"mode", "USDT"},
                                         {"price_place", 1},
                                         {"extra", JsonObject{{"contract_size", size}, {"price_tick", 0.1}}}}));
        config().futuresSymbolCatalog().assignAll(contracts);
    }
};

} // namespace morvi::test
