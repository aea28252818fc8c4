/*
 * Turns proxy settings from user text, environment variables and the Windows registry into forms
 * an HTTP client can use. Loose text such as host:port is first made into a URL, which then yields
 * a PROXY or SOCKS5 directive and the answer whether the proxy runs on this machine. The registry
 * path runs a reg query, picks single values out of its plain text and reduces them to a fixed
 * proxy, automatic configuration or nothing. No results are kept between calls, so any caching is
 * up to the caller.
 */
#include "common/services/http_proxy_selection.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

namespace morvi {

// Clients are kept or replaced by comparing this key, so settings that need different transports
// must give different keys. The system flag wins over a URL, and a blank URL counts as direct.
QString ResolvedProxySetting::cacheKey() const
{
    if (useSystem)
        return QStringLiteral("system");
    const QString url = proxyUrl.value_or(QString()).trimmed();
    if (!url.isEmpty())
        return QStringLiteral("proxy:") + url;
    return QStringLiteral("direct");
}

namespace ProxySelection {

namespace {

QUrl parseProxyUrl(const QString& text)
{
    const QString t = text.trimmed();
    QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        url = QUrl(QStringLiteral("http://") + t, QUrl::StrictMode);
    return url;
}

QString stripEnclosing(QString v, QChar q)
{
    if (v.size() >= 2 && v.startsWith(q) && v.endsWith(q))
        return v.mid(1, v.size() - 2);
    return v;
}

} // namespace

std::optional<QString> normalizeProxyUrl(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))
        || text.startsWith(QLatin1String("socks5://")))
        return text;
    return QStringLiteral("http://") + text;
}

bool isLocalProxyUrl(const QString& text)
{
    const QUrl url = parseProxyUrl(text);
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
        || host == QLatin1String("[::1]");
}

std::optional<QString> readEnvProxy()
{
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        const QString v = qEnvironmentVariable(name).trimmed();
        if (!v.isEmpty())
            return v;
    }
    return std::nullopt;
}

std::optional<QString> buildFindProxyDirective(const std::optional<QString>& proxyUrl)
{
    if (!proxyUrl || proxyUrl->trimmed().isEmpty())
        return std::nullopt;
    const QUrl url = parseProxyUrl(*proxyUrl);
    if (url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const bool socks = scheme.startsWith(QLatin1String("socks"));
    int port = url.port();
    if (port < 0)
        port = socks ? 1080 : (scheme == QLatin1String("https") ? 443 : 80);
    const QString hostPort = url.host() + u':' + QString::number(port);
    return (socks ? QStringLiteral("SOCKS5 ") : QStringLiteral("PROXY ")) + hostPort + QStringLiteral("; DIRECT");
}

QString readWindowsRegValue(const QString& output, const QString& name)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    const QStringList lines = output.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(name))
            continue;
        const QStringList parts = line.split(ws, Qt::SkipEmptyParts);
        if (parts.size() < 3)
            return {};
        QString v = parts.mid(2).join(u' ');
        v = stripEnclosing(v, u'\'');
        v = stripEnclosing(v, u'"');
        return v.trimmed();
    }
    return {};
}

std::optional<QString> parseWindowsProxyServer(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (!t.contains(u'='))
        return normalizeProxyUrl(t);
    QMap<QString, QString> servers;
    for (const QString& part : t.split(u';')) {
        const QStringList pieces = part.split(u'=');
        if (pieces.size() != 2)
            continue;
        servers.insert(pieces[0].trimmed().toLower(), pieces[1].trimmed());
    }
    if (servers.contains(QStringLiteral("https")))
        return normalizeProxyUrl(servers.value(QStringLiteral("https")));
    if (servers.contains(QStringLiteral("http")))
        return normalizeProxyUrl(servers.value(QStringLiteral("http")));
    return std::nullopt;
}

std::optional<SystemProxyInfo> systemProxyInfoFromRegOutput(const QString& output)
{
    // Automatic configuration is tested first, so a script URL or auto-detection hides a fixed
    // server that is enabled at the same time.
    if (!readWindowsRegValue(output, QStringLiteral("AutoConfigURL")).isEmpty())
        return SystemProxyInfo::automaticConfig();
    const QString autoDetect = readWindowsRegValue(output, QStringLiteral("AutoDetect"));
    if (autoDetect == QLatin1String("0x1") || autoDetect == QLatin1String("1"))
        return SystemProxyInfo::automaticConfig();
    const QString enable = readWindowsRegValue(output, QStringLiteral("ProxyEnable"));
    const QString server = readWindowsRegValue(output, QStringLiteral("ProxyServer"));
    if ((enable == QLatin1String("0x1") || enable == QLatin1String("1")) && !server.isEmpty()) {
        if (auto url = parseWindowsProxyServer(server); url && !url->isEmpty())
            return SystemProxyInfo{url, false};
    }
    return std::nullopt;
}

std::optional<SystemProxyInfo> readWindowsProxyInfo(bool* ok)
{
#ifdef Q_OS_WIN
    QProcess reg;
    reg.start(QStringLiteral("reg"),
              {QStringLiteral("query"),
               QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings")});
    // Both waits block the calling thread, for up to five seconds each. Only a process that does
    // not start or finish in time sets ok to false; a non-zero exit code counts as a valid reading
    // without a proxy.
    if (!reg.waitForStarted(5000) || !reg.waitForFinished(5000)) {
        reg.kill();
        *ok = false;
        return std::nullopt;
    }
    *ok = true;
    if (reg.exitStatus() != QProcess::NormalExit || reg.exitCode() != 0)
        return std::nullopt;
    return systemProxyInfoFromRegOutput(QString::fromLocal8Bit(reg.readAllStandardOutput()));
#else
    *ok = true;
    return std::nullopt;
#endif
}

bool isLocalProxyConnectionRefused(const QString& errorText)
{
    const QString t = errorText.toLower();
    // Matches the wording that describeReplyError() builds for a refused socket, so the two texts
    // have to change together.
    return t.contains(QLatin1String("connection refused"))
        && (t.contains(QLatin1String("address = 127.0.0.1")) || t.contains(QLatin1String("address = localhost")));
}

} // namespace ProxySelection

} // namespace morvi
