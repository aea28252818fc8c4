#pragma once

#include "common/services/htx/htx_service.h"
#include "support/exchange_fixture.h"
#include "support/fake_htx.h"

namespace morvi::test {

inline constexpr const char* kHtxKey = "e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx";
inline constexpr const char* kHtxSecret = "b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx";

// The HTX service as the active source, and a fake HTX behind the catalogue.
class HtxFixture : public ExchangeFixture<HtxService, FakeHtx>
{
protected:
    HtxFixture() : ExchangeFixture("HTX", kHtxKey, kHtxSecret) {}
};

} // namespace morvi::test
