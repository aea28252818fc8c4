/*
 * Parses, normalizes and orders version texts. The public functions all lead to match, which
 * expects trimmed text and yields the parts of a version or nothing. normalize writes those parts
 * back in canonical form, and compare normalizes both sides before it parses them, so a text that
 * is no version takes part as 0.1.0. Only isValid tells such a text apart. Nothing is kept between
 * calls but the compiled pattern.
 */
#include "blueprint_core/models/version.h"

#include <optional>

#include <QRegularExpression>
#include <QStringList>

#include "blueprint_core/models/json_text.h"

namespace morvi {

namespace {

struct SemVerParts
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    QString prerelease;
    QString build;
};

const QRegularExpression& semverPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.\-]+))?(?:\+([0-9A-Za-z.\-]+))?$)"));
    return re;
}

bool isAsciiDigits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// \d in the pattern also matches non-ASCII digits; only ASCII runs that fit 64 bits count.
std::optional<SemVerParts> match(const QString& trimmed)
{
    const auto m = semverPattern().match(trimmed);
    if (!m.hasMatch())
        return std::nullopt;
    SemVerParts p;
    qint64* fields[3] = {&p.major, &p.minor, &p.patch};
    for (int i = 0; i < 3; ++i) {
        const QString digits = m.captured(i + 1);
        if (!isAsciiDigits(digits))
            return std::nullopt;
        // 9223372036854775808 is one more than a qint64 holds; toLongLong then clears ok and the
        // whole text counts as no version.
        bool ok = false;
        *fields[i] = digits.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    p.prerelease = m.captured(4);
    p.build = m.captured(5);
    return p;
}

SemVerParts parse(const QString& value)
{
    return match(BlueprintSemVer::normalize(value)).value_or(SemVerParts{0, 1, 0, {}, {}});
}

std::optional<qint64> numericPart(const QString& s)
{
    bool ok = false;
    const qint64 n = s.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

int comparePrerelease(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    // An empty part means a release, which ranks above its own pre-releases: 1.0.0 is newer than
    // 1.0.0-rc.1.
    if (a.isEmpty())
        return 1;
    if (b.isEmpty())
        return -1;
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (i >= pa.size())
            return -1;
        if (i >= pb.size())
            return 1;
        const auto na = numericPart(pa[i]);
        const auto nb = numericPart(pb[i]);
        if (na && nb) {
            if (*na != *nb)
                return *na < *nb ? -1 : 1;
        } else if (na) {
            return -1;
        } else if (nb) {
            return 1;
        } else {
            const int c = QString::compare(pa[i], pb[i], Qt::CaseSensitive);
            if (c != 0)
                return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

QString BlueprintSemVer::normalize(const QString& value)
{
    const auto p = match(value.trimmed());
    if (!p)
        return QStringLiteral("0.1.0");
    // Writing the parsed numbers drops a leading "v" and leading zeros: "v01.2.3" becomes "1.2.3".
    QString out = QStringLiteral("%1.%2.%3").arg(p->major).arg(p->minor).arg(p->patch);
    if (!p->prerelease.isEmpty())
        out += u'-' + p->prerelease;
    if (!p->build.isEmpty())
        out += u'+' + p->build;
    return out;
}

QString BlueprintSemVer::normalize(const Json& value)
{
    return normalize(value.is_null() ? QString() : blueprintTextForm(value));
}

bool BlueprintSemVer::isValid(const QString& value)
{
    return match(value.trimmed()).has_value();
}

int BlueprintSemVer::compare(const QString& a, const QString& b)
{
    const SemVerParts pa = parse(a);
    const SemVerParts pb = parse(b);
    if (pa.major != pb.major)
        return pa.major < pb.major ? -1 : 1;
    if (pa.minor != pb.minor)
        return pa.minor < pb.minor ? -1 : 1;
    if (pa.patch != pb.patch)
        return pa.patch < pb.patch ? -1 : 1;
    // The build part takes no part in the order: 1.2.3+a and 1.2.3+b compare equal, although
    // normalize keeps both build texts.
    return comparePrerelease(pa.prerelease, pb.prerelease);
}

bool BlueprintSemVer::isNewerThan(const QString& a, const QString& b)
{
    return compare(a, b) > 0;
}

} // namespace morvi
