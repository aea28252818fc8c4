/*
 * Builds account keys from stored account records and compares keys written in different forms.
 * resolve and legacy make a key from a record, parse splits a key into platform, id and name, and
 * keysReferToSameAccount compares two split keys by id, or by name when neither has an id.
 * matchesAccount joins both halves by trying a record's current key and then its legacy key
 * against a given one.
 */
#include "common/utils/account_key_utils.h"

#include <QRegularExpression>

namespace morvi {

QString AccountKeyUtils::text(const Json& account, std::string_view field)
{
    // A missing field and a blank one both come back as an empty string, so callers need only
    // isEmpty().
    const Json* v = JsonRead::find(account, field);
    return v ? JsonRead::asStr(*v).trimmed() : QString();
}

QString AccountKeyUtils::resolve(const Json& account)
{
    if (!account.is_object())
        return {};
    const QString id = text(account, "id");
    const QString platform = text(account, "platform");
    // Id 42 on platform "abc" gives "abc:id:42". The platform keeps its case here; parse
    // upper-cases it for comparison.
    if (!id.isEmpty() && !platform.isEmpty())
        return platform + QStringLiteral(":id:") + id;
    if (!id.isEmpty())
        return QStringLiteral("id:") + id;
    return legacy(account);
}

QString AccountKeyUtils::canonical(const QString& key, const QString& platform)
{
    const QString k = key.trimmed();
    const QString p = platform.trimmed();
    if (p.isEmpty() || !k.startsWith(QLatin1String("id:"), Qt::CaseInsensitive))
        return k;
    // mid(3) drops "id:", so "id: 42" with platform "abc" becomes "abc:id:42". A bare "id:" has
    // nothing to qualify and is returned as it is.
    const QString id = k.mid(3).trimmed();
    return id.isEmpty() ? k : p + QStringLiteral(":id:") + id;
}

QString AccountKeyUtils::legacy(const Json& account)
{
    if (!account.is_object())
        return {};
    const QString id = text(account, "id");
    if (!id.isEmpty())
        return QStringLiteral("id:") + id;
    const QString platform = text(account, "platform");
    const QString name = JsonRead::has(account, "name") ? text(account, "name") : text(account, "account");
    if (platform.isEmpty() && name.isEmpty())
        return {};
    return platform + QStringLiteral("::") + name;
}

AccountKeyUtils::Parts AccountKeyUtils::parse(const QString& key)
{
    // The platform part cannot contain a colon, so "id:42" fails here and is left to idOnly. The
    // id part may contain colons.
    static const QRegularExpression current(QStringLiteral("^([^:]+):id:(.+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression idOnly(QStringLiteral("^id:(.+)$"), QRegularExpression::CaseInsensitiveOption);
    const QString k = key.trimmed();
    if (const auto m = current.match(k); m.hasMatch())
        return {normalizePlatform(m.captured(1)), m.captured(2).trimmed(), {}};
    if (const auto m = idOnly.match(k); m.hasMatch())
        return {{}, m.captured(1).trimmed(), {}};
    const qsizetype sep = k.indexOf(QStringLiteral("::"));
    // A separator at position 0 means no platform: "::main" parses to empty parts, and only an
    // identical key can match it.
    if (sep <= 0)
        return {};
    return {normalizePlatform(k.left(sep)), {}, k.mid(sep + 2).trimmed()};
}

bool AccountKeyUtils::keysReferToSameAccount(const QString& left, const QString& right, const QString& leftPlatformHint,
                                             const QString& rightPlatformHint)
{
    const QString l = left.trimmed();
    const QString r = right.trimmed();
    if (l.isEmpty() || r.isEmpty())
        return false;
    const Parts lp = parse(l);
    const Parts rp = parse(r);
    // Identical keys with ids still go on to the platform check, because "id:42" under two
    // different platform hints names two accounts.
    if (l == r) {
        if (lp.id.isEmpty() && rp.id.isEmpty())
            return true;
    } else if (lp.id.isEmpty() || rp.id.isEmpty()) {
        // Parsed keys hold an id or a name, not both, so an id key never matches a name key. Names
        // are compared with case, platforms without.
        if (lp.name.isEmpty())
            return false;
        if (!rp.name.isEmpty() && samePlatform(lp.platform, rp.platform))
            return lp.name == rp.name;
        return false;
    } else if (lp.id != rp.id) {
        return false;
    }
    // A platform written in the key outranks the hint. If one side still has none, equal ids are
    // enough.
    const QString lPlatform = lp.platform.isEmpty() ? leftPlatformHint.trimmed() : lp.platform;
    const QString rPlatform = rp.platform.isEmpty() ? rightPlatformHint.trimmed() : rp.platform;
    if (!lPlatform.isEmpty() && !rPlatform.isEmpty() && !samePlatform(lPlatform, rPlatform))
        return false;
    return true;
}

bool AccountKeyUtils::matchesAccount(const Json& account, const QString& key, const QString& platformHint)
{
    if (key.trimmed().isEmpty())
        return false;
    const QString platform = text(account, "platform");
    // The record's own platform is the hint for its key, platformHint the one for the given key.
    if (keysReferToSameAccount(resolve(account), key, platform, platformHint))
        return true;
    return keysReferToSameAccount(legacy(account), key, platform, platformHint);
}

} // namespace morvi
