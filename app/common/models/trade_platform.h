#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>

#include "global/json.h"

namespace morvi {

class TradePlatformService;

// The exchange catalogue: one string-keyed record per exchange, in the order Binance, ByBit, OKX,
// Bitget, HTX. MORVI_ENDPOINTS_FILE (a JSON object of exchange name -> fields) replaces any field of
// a record; "ws://" and "http://" addresses are accepted there for loopback hosts only.
namespace TradePlatform {

const std::vector<Json>& entries();
// Reads the catalogue again (after MORVI_ENDPOINTS_FILE changed).
void reload();
// When MORVI_ENDPOINTS_FILE names a file that is missing, unreadable or not a JSON object: the text key
// that says so ("endpoints_file_missing", "endpoints_file_unreadable") and the path. The app must not
// start then: without the file every exchange would be reached at its real host.
struct EndpointsFileProblem
{
    QString textKey;
    QString path;
};
std::optional<EndpointsFileProblem> endpointsFileProblem();
// True when the text equals, exactly, the "value" of one of the records.
bool isPlatformValue(const QString& value);

// A catalogue look-up that failed; what() is the translated text.
class TradePlatformConfigError : public std::runtime_error
{
public:
    TradePlatformConfigError(QString textKey, const QString& message)
        : std::runtime_error(message.toStdString())
        , textKey(std::move(textKey))
    {
    }
    QString textKey;
};

// " bybit " -> "ByBit"; unknown names come back trimmed.
QString normalizePlatformName(const QString& name);
// An exchange as the notices write it, whatever case it came in: "BINANCE" -> "Binance", "bybit" -> "Bybit".
QString displayName(const QString& platform);
// A symbol as the notices write it, in the app's own form: "BTC-USDT-SWAP" and "btc-usdt" -> "BTCUSDT".
QString displaySymbol(const QString& symbol);

// The text under key in the named exchange's record; none when the key or the exchange is absent.
std::optional<QString> getInfoByPlatform(const QString& platform, const QString& key);
// The same for the active market-data source (ConfigService.defaultDataSource).
std::optional<QString> getInfo(const QString& key);
// Throw "trade_platform_platform_key_config_missing" / "trade_platform_config_missing" for a missing or empty value.
QString getPlatformValue(const QString& key, const QString& platform);
QString getTradePlatformUrl(const QString& key);
// The active market-data source, normalised ("Binance" when the settings are not registered).
QString activeDataSource();
// The exchange service of the active source; throws "trade_platform_service_unsupported" for an unknown name.
TradePlatformService& getTradePlatformService();

// Whether an address may replace a catalogue entry: plain-text schemes only for loopback hosts.
bool isAcceptedEndpointOverride(const QString& url);

} // namespace TradePlatform

} // namespace morvi
