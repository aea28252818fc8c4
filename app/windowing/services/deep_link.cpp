/*
 * Finds the id of a marketplace extension in a piece of text and opens that extension in the main
 * window. handleStartupDeepLinks() and handleIncomingLink() both go through handleDeepLinkText(),
 * which resolves the id from a flag, the query, the path or the host and then calls
 * openMarketExtensionFromDeepLink(). That step waits for the controllers and works through the
 * callbacks given to setTargets(), kept in one process-wide object. Until they are set, the wait
 * runs to its deadline and the link is dropped.
 */
#include "windowing/services/deep_link.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUrlQuery>

#include "global/clock.h"
#include "global/error_handlers.h"

namespace morvi {

namespace {

const QString kScheme = QStringLiteral("morvi-crypto");

DeepLinkTargets& targets()
{
    static DeepLinkTargets t;
    return t;
}

QString decodeComponent(const QString& value)
{
    return QUrl::fromPercentEncoding(value.toUtf8());
}

// The link ends where the surrounding text resumes: at white space or a quote.
QString cutTrailingText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == u'"' || c == u'\'' || c == u'<' || c == u'>')
            return text.left(i);
    }
    return text;
}

// The host as written: QUrl would turn a numeric id such as "77" into the address "0.0.0.77".
QString hostAsWritten(const QString& link)
{
    const qsizetype start = link.indexOf(QStringLiteral("://"));
    if (start < 0)
        return {};
    QString authority = link.mid(start + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority.remove(0, at + 1);
    static const QRegularExpression port(QStringLiteral(":[0-9]*$"));
    if (!authority.startsWith(u'['))
        authority.remove(port);
    return authority;
}

} // namespace

const QStringList& DeepLinks::flagPrefixes()
{
    static const QStringList prefixes{QStringLiteral("--extension-id="), QStringLiteral("--market-extension-id="),
                                      QStringLiteral("--extend-id="), QStringLiteral("--pid=")};
    return prefixes;
}

// The position is the navigation index: openMarketExtensionFromDeepLink() looks up "/market" and
// passes 4, so inserting or reordering entries changes the page it selects.
const QStringList& DeepLinks::mainRoutes()
{
    static const QStringList routes{QStringLiteral("/home"),     QStringLiteral("/marketIntelligence"),
                                    QStringLiteral("/marketTrade"), QStringLiteral("/bluePrint"),
                                    QStringLiteral("/market"),   QStringLiteral("/analysis")};
    return routes;
}

std::optional<QString> DeepLinks::normalizeDeepLinkId(const QString& raw)
{
    const QString id = decodeComponent(raw).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

bool DeepLinks::isSupportedDeepLinkScheme(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    return scheme == kScheme || scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme.isEmpty();
}

std::optional<QString> DeepLinks::pickQueryValue(const QUrl& uri)
{
    const QUrlQuery query(uri);
    // The order of these names decides, not the order in the link: "?id=5&extensionId=7" gives 7.
    // A blank value falls through to the next name.
    for (const QString& name : {QStringLiteral("extensionId"), QStringLiteral("extendId"), QStringLiteral("id"),
                                QStringLiteral("pid")}) {
        const QString value = decodeComponent(query.queryItemValue(name, QUrl::FullyEncoded)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

std::optional<QString> DeepLinks::resolveMarketExtensionIdFromUri(const QUrl& uri)
{
    return resolveMarketExtensionIdFromUri(uri, uri.host(QUrl::FullyEncoded));
}

std::optional<QString> DeepLinks::resolveMarketExtensionIdFromUri(const QUrl& uri, const QString& host)
{
    if (std::optional<QString> fromQuery = pickQueryValue(uri))
        return fromQuery;

    QStringList raw;
    if (!host.isEmpty())
        raw << host;
    raw << uri.path(QUrl::FullyEncoded).split(u'/');
    QStringList segments;
    for (const QString& s : raw) {
        const QString decoded = decodeComponent(s).trimmed();
        if (!decoded.isEmpty())
            segments << decoded;
    }
    if (segments.isEmpty())
        return std::nullopt;

    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString lower = segments[i].toLower();
        if (lower == QLatin1String("extension") || lower == QLatin1String("extensions")
            || lower == QLatin1String("extend")) {
            if (i + 1 < segments.size())
                return normalizeDeepLinkId(segments[i + 1]);
            break;
        }
    }
    if (uri.scheme().toLower() == kScheme && segments.size() == 1)
        return normalizeDeepLinkId(segments.front());
    return std::nullopt;
}

std::optional<QString> DeepLinks::resolveMarketExtensionIdFromText(const QString& text)
{
    QString link = text.trimmed();
    if (link.isEmpty())
        return std::nullopt;
    // A flag settles the matter: all that follows it is the id, and a blank one gives nothing
    // instead of being read as a link.
    for (const QString& prefix : flagPrefixes()) {
        if (link.startsWith(prefix))
            return normalizeDeepLinkId(link.mid(prefix.size()));
    }
    const qsizetype at = link.toLower().indexOf(kScheme + QStringLiteral("://"));
    if (at >= 0)
        link = cutTrailingText(link.mid(at));
    QUrl uri(link, QUrl::TolerantMode);
    QString host = uri.host().isEmpty() ? QString() : hostAsWritten(link);
    const QString written = hostAsWritten(link);
    if ((!uri.isValid() || uri.host().isEmpty()) && !written.isEmpty()) {
        // An id is no host name: "my%20ext" or 64 characters fail the URL's host rules. The rest of
        // the link is read with a stand-in host, the id as written.
        const qsizetype start = link.indexOf(QStringLiteral("://")) + 3;
        static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
        const qsizetype end = link.indexOf(authorityEnd, start);
        const QUrl rest(link.left(start) + QStringLiteral("id") + (end >= 0 ? link.mid(end) : QString()),
                        QUrl::TolerantMode);
        if (rest.isValid()) {
            uri = rest;
            host = written;
        }
    }
    if (!uri.isValid() || !isSupportedDeepLinkScheme(uri))
        return std::nullopt;
    return resolveMarketExtensionIdFromUri(uri, host);
}

void DeepLinks::setTargets(DeepLinkTargets t)
{
    targets() = std::move(t);
}

QCoro::Task<bool> DeepLinks::waitForMainControllers()
{
    const qint64 deadline = Clock::instance().nowMs() + kControllersDeadlineMs;
    for (;;) {
        // Fetched again each round, so callbacks set during the wait are seen. Checking before the
        // deadline test gives the controllers one more chance after the last sleep.
        const DeepLinkTargets& t = targets();
        if (t.mainControllersRegistered && t.mainControllersRegistered())
            co_return true;
        if (Clock::instance().nowMs() >= deadline)
            co_return false;
        co_await sleepFor(kControllersPollMs);
    }
}

QCoro::Task<void> DeepLinks::openMarketExtensionFromDeepLink(QString extensionId)
{
    if (!co_await waitForMainControllers()) {
        qDebug().noquote() << "Ignore market deep link before controllers are ready.";
        co_return;
    }
    // A copy, because opening the detail page suspends below: setTargets() may replace the shared
    // object meanwhile, and the callback must outlive the task it started.
    const DeepLinkTargets t = targets();
    if (t.setActiveNavIndex)
        t.setActiveNavIndex(int(mainRoutes().indexOf(QStringLiteral("/market"))));
    if (t.focusCurrentWindow)
        t.focusCurrentWindow();
    if (t.openExtensionDetailById)
        co_await t.openExtensionDetailById(extensionId);
}

QCoro::Task<bool> DeepLinks::handleDeepLinkText(QString text)
{
    const std::optional<QString> id = resolveMarketExtensionIdFromText(text);
    if (!id)
        co_return false;
    // The result tells whether an id was found: a link dropped because the controllers were not
    // ready in time still gives true, and the startup loop then tries no further argument.
    co_await openMarketExtensionFromDeepLink(*id);
    co_return true;
}

QCoro::Task<void> DeepLinks::handleStartupDeepLinks(QStringList arguments)
{
    QString failure;
    try {
        for (const QString& argument : arguments) {
            if (co_await handleDeepLinkText(argument))
                co_return;
        }
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!failure.isEmpty())
        reportUnhandledError(failure, false);
}

// Takes the text by value because the channel starts this without awaiting it: the coroutine needs
// its own copy while suspended, and no caller is left to catch an error.
QCoro::Task<void> DeepLinks::handleIncomingLink(QString text)
{
    QString failure;
    try {
        co_await handleDeepLinkText(std::move(text));
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!failure.isEmpty())
        reportUnhandledError(failure, false);
}

} // namespace morvi
