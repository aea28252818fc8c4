#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// The textual key that names one exchange account. One form is made, "<platform>:id:<id>" (by
// resolve); keys written earlier as "id:<id>" are read into it with the account's platform, and the
// older "<platform>::<name>" of accounts without an id stays as it is.
class AccountKeyUtils
{
public:
    struct Parts
    {
        QString platform; // trimmed, upper case
        QString id;
        QString name;
    };

    static QString resolve(const Json& account);
    // A key in the one form: "id:<id>" with a platform becomes "<platform>:id:<id>"; other keys
    // are returned trimmed.
    static QString canonical(const QString& key, const QString& platform);
    static QString legacy(const Json& account);
    static bool keysReferToSameAccount(const QString& left, const QString& right, const QString& leftPlatformHint = {},
                                       const QString& rightPlatformHint = {});
    static bool matchesAccount(const Json& account, const QString& key, const QString& platformHint = {});
    static Parts parse(const QString& key);
    static QString normalizePlatform(const QString& platform) { return platform.trimmed().toUpper(); }
    static bool samePlatform(const QString& a, const QString& b) { return normalizePlatform(a) == normalizePlatform(b); }

private:
    static QString text(const Json& account, std::string_view field);
};

} // namespace morvi
