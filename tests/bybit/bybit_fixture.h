#pragma once

#include "common/services/bybit/bybit_service.h"
#include "support/exchange_fixture.h"
#include "support/fake_bybit.h"

namespace morvi::test {

inline constexpr const char* kBybitKey = "BYBITKEY123456789A";
inline constexpr const char* kBybitSecret = "9xFz3TqLmP0bYv7WcR2sNd8KeJh4UaGo5iQp";

// The Bybit service as the active source, and a fake Bybit behind the catalogue.
class BybitFixture : public ExchangeFixture<BybitService, FakeBybit>
{
protected:
    BybitFixture() : ExchangeFixture("ByBit", kBybitKey, kBybitSecret) {}
};

} // namespace morvi::test
