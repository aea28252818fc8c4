/*
 * Declares static helpers that build, parse and compare account keys without storing anything.
 */
#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// The textual key that names one exchange account: "<platform>:id:<id>", "id:<id>" or the
// older "<platform>::<name>".
class AccountKeyUtils
{
public:
    // One key need not fill all fields: "id:<id>" names no platform, and the older form has a name
    // but no id.
    struct Parts
    {
        QString platform; // trimmed, upper case
        QString id;
        QString name;
    };

    static QString resolve(const Json& account);
    static QString legacy(const Json& account);
    static bool keysReferToSameAccount(const QString& left, const QString& right, const QString& leftPlatformHint = {},
                                       const QString& rightPlatformHint = {});
    static bool matchesAccount(const Json& account, const QString& key, const QString& platformHint = {});
    static Parts parse(const QString& key);
    static QString normalizePlatform(const QString& platform) { return platform.trimmed().toUpper(); }
    // Case and outer spaces do not count: " bybit" and "ByBit" both become "BYBIT". Two blank
    // platforms are equal as well.
    static bool samePlatform(const QString& a, const QString& b) { return normalizePlatform(a) == normalizePlatform(b); }

private:
    static QString text(const Json& account, std::string_view field);
};

} // namespace morvi
