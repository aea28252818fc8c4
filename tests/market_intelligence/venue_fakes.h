/*
 * Gives tests one way to handle five exchange fakes of different types. startVenue() picks the
 * fake and its request paths, startedVenue() builds and starts it, and the returned VenueFake owns
 * it from then on. Tests can loop over allVenues() and use the same code for each exchange.
 */
#pragma once

#include <memory>

#include <QString>

#include "support/fake_binance.h"
#include "support/fake_bitget.h"
#include "support/fake_bybit.h"
#include "support/fake_htx.h"
#include "support/fake_okx.h"

namespace morvi::test {

// One of the five exchange fakes, started, with the paths the market-intelligence providers read.
struct VenueFake
{
    // Tells which concrete type holder has; installEndpoints() casts on the strength of it, so the
    // two must never disagree.
    FakeVenue venue;
    QString name;  // the exchange's display name
    std::unique_ptr<QObject> holder;
    // Points into the object owned by holder and lives only as long as that does. It is null when
    // the fake could not start, so check it before calling url().
    FakeHttpServer* rest = nullptr;
    QString openInterestPath;
    QString fundingPath;
    QString spotTradesPath;
    QString futuresTradesPath;

    QString url() const { return rest->baseUrl(); }
    bool installEndpoints(const QString& path) const
    {
        // The casts are unchecked. A venue paired with another fake's object would be undefined
        // behaviour, not a false return.
        switch (venue) {
        case FakeVenue::Binance: return static_cast<FakeBinance*>(holder.get())->installEndpoints(path);
        case FakeVenue::ByBit: return static_cast<FakeBybit*>(holder.get())->installEndpoints(path);
        case FakeVenue::OKX: return static_cast<FakeOkx*>(holder.get())->installEndpoints(path);
        case FakeVenue::Bitget: return static_cast<FakeBitget*>(holder.get())->installEndpoints(path);
        case FakeVenue::HTX: return static_cast<FakeHtx*>(holder.get())->installEndpoints(path);
        }
        return false;
    }
};

// F must derive from QObject and offer rest and start().
template <class F>
VenueFake startedVenue(FakeVenue v, const char* name, const char* oi, const char* funding, const char* spot,
                       const char* futures)
{
    auto fake = std::make_unique<F>();
    // The fields are filled by position, and the four paths are all strings, so a swapped pair
    // would still compile. The address of rest stays valid after the move below, since only the
    // owning pointer moves and not the fake.
    VenueFake out{v, QString::fromLatin1(name), nullptr, &fake->rest, QString::fromLatin1(oi), QString::fromLatin1(funding),
                  QString::fromLatin1(spot), QString::fromLatin1(futures)};
    if (!fake->start())
        out.rest = nullptr;
    // The fake is handed over even after a failed start, so it is still destroyed with the result.
    out.holder = std::move(fake);
    return out;
}

inline VenueFake startVenue(FakeVenue v)
{
    switch (v) {
    case FakeVenue::Binance:
        return startedVenue<FakeBinance>(v, "Binance", "/futures/data/openInterestHist", "/fapi/v1/fundingRate",
                                         "/api/v3/aggTrades", "/fapi/v1/aggTrades");
    case FakeVenue::ByBit:
        // Spot and futures trades share a path here, as they do for OKX and Bitget. A test cannot
        // tell the two markets apart by path for these venues.
        return startedVenue<FakeBybit>(v, "ByBit", "/v5/market/open-interest", "/v5/market/funding/history",
                                       "/v5/market/recent-trade", "/v5/market/recent-trade");
    case FakeVenue::OKX:
        return startedVenue<FakeOkx>(v, "OKX", "/api/v5/rubik/stat/contracts/open-interest-history",
                                     "/api/v5/public/funding-rate-history", "/api/v5/market/trades", "/api/v5/market/trades");
    case FakeVenue::Bitget:
        return startedVenue<FakeBitget>(v, "Bitget", "/api/v3/market/open-interest", "/api/v3/market/history-fund-rate",
                                        "/api/v3/market/fills", "/api/v3/market/fills");
    case FakeVenue::HTX:
        return startedVenue<FakeHtx>(v, "HTX", "/linear-swap-api/v1/swap_his_open_interest",
                                     "/linear-swap-api/v1/swap_historical_funding_rate", "/market/history/trade",
                                     "/linear-swap-ex/market/history/trade");
    }
    return {};
}

inline const std::vector<FakeVenue>& allVenues()
{
    // Built on first use and shared by all callers, so the returned reference stays valid for the
    // rest of the run.
    static const std::vector<FakeVenue> all{FakeVenue::Binance, FakeVenue::ByBit, FakeVenue::OKX, FakeVenue::Bitget,
                                            FakeVenue::HTX};
    return all;
}

} // namespace morvi::test
