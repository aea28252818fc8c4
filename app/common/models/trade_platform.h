#pragma once

#include <stdexcept>
#include <vector>

#include <QString>

#include "global/json.h"

namespace morvi {

// The exchange catalogue: one string-keyed record per exchange.
namespace TradePlatform {

// The five records in catalogue order; each holds at least "name" and "value".
const std::vector<Json>& entries();
// Reads the catalogue again (after MORVI_ENDPOINTS_FILE changed).
void reload();
// True when the text equals, exactly, the "value" of one of the records.
bool isPlatformValue(const QString& value);

// A missing catalogue key is a configuration error.
class TradePlatformConfigError : public std::runtime_error
{
public:
    TradePlatformConfigError(QString textKey, QString key, QString platform)
        : std::runtime_error((textKey + ": " + platform + "." + key).toStdString())
        , textKey(std::move(textKey))
    {
    }
    QString textKey;
};

// The text under key in the platform's record; throws TradePlatformConfigError when missing or empty.
QString getPlatformValue(const QString& key, const QString& platform);

} // namespace TradePlatform

} // namespace morvi
