/*
 * Looks up contract metadata in the symbol catalogue and keeps each hit in a map, keyed by margin
 * kind and contract code. The resolving call fills that map. The synchronous getter only reads it,
 * so it answers none until a USDT resolve has succeeded for the same code.
 */
#include "common/services/htx/htx_contract_meta.h"

#include "common/services/config_service.h"
#include "common/services/htx/htx_service.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

QString htxName()
{
    return QString::fromLatin1(kPlatform);
}

} // namespace

QCoro::Task<std::optional<ContractMeta>> HtxContractMeta::resolveContractMeta(QString contractCode, bool usdt)
{
    // The prefix keeps the two margin kinds apart: BTC-USD with usdt false is stored as
    // COIN::BTC-USD.
    const QString cacheKey = (usdt ? QStringLiteral("USDT::") : QStringLiteral("COIN::")) + contractCode;
    if (auto it = m_contractMetaCache.find(cacheKey); it != m_contractMetaCache.end())
        co_return it->second;
    if (auto* config = tryFind<ConfigService>()) {
        for (const QString& candidate : ConfigService::buildSymbolLookupCandidates(contractCode)) {
            const Json row = config->findSymbolCatalogItem(true, htxName(), candidate,
                                                           usdt ? QStringLiteral("USDT") : QStringLiteral("COIN"));
            if (auto meta = contractMetaFromCatalogueRow(row)) {
                // Stored under the code asked for, not the candidate that matched, so the same
                // spelling hits the map next time.
                m_contractMetaCache[cacheKey] = *meta;
                co_return meta;
            }
        }
    }
    // Not in the catalogue: none, and nothing cached (the next call looks again).
    co_return std::nullopt;
}

std::optional<ContractMeta> HtxContractMeta::cachedUsdt(const QString& contractCode) const
{
    if (auto it = m_contractMetaCache.find(QStringLiteral("USDT::") + contractCode); it != m_contractMetaCache.end())
        return it->second;
    return std::nullopt;
}

} // namespace morvi
