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
    }
};

// OKX's own replacement of a spot trigger order at a new trigger (okx_trade_lines_access.cpp; the test
// suite named after the class keeps its header out of the test files).
QCoro::Task<OrderResult> replaceOkxSpotTriggerPrice(OrderService& orders, QString accountKey, OrderRow row, QString symbol,
                                                    double newTriggerPrice);

} // namespace morvi::test
