#pragma once

#include <optional>

#include <QString>

namespace morvi {

// The proxy a transport client is built for.
struct ResolvedProxySetting
{
    std::optional<QString> proxyUrl;
    bool useSystem = false;

    // "system", "proxy:<url>" or "direct".
    QString cacheKey() const;

    static ResolvedProxySetting direct() { return {}; }
    static ResolvedProxySetting system() { return {std::nullopt, true}; }
    static ResolvedProxySetting proxy(const QString& url) { return {url, false}; }
};

// One reading of the Windows proxy settings.
struct SystemProxyInfo
{
    std::optional<QString> proxyUrl;
    bool automatic = false;
    static SystemProxyInfo automaticConfig() { return {std::nullopt, true}; }
};

namespace ProxySelection {

// "" -> none; http://, https://, socks5:// kept; anything else gets "http://".
std::optional<QString> normalizeProxyUrl(const QString& text);
bool isLocalProxyUrl(const QString& text);
// First non-blank of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy.
std::optional<QString> readEnvProxy();
// "PROXY host:port; DIRECT" / "SOCKS5 host:port; DIRECT"; none without a usable host.
std::optional<QString> buildFindProxyDirective(const std::optional<QString>& proxyUrl);

// Parsers of `reg query` output (plain text, testable anywhere).
QString readWindowsRegValue(const QString& output, const QString& name);
std::optional<QString> parseWindowsProxyServer(const QString& text);
std::optional<SystemProxyInfo> systemProxyInfoFromRegOutput(const QString& output);

// Runs `reg query` on Windows; elsewhere there is no system reading.
// nullopt with ok=false means the query itself failed (keep the previous reading).
std::optional<SystemProxyInfo> readWindowsProxyInfo(bool* ok);

bool isLocalProxyConnectionRefused(const QString& errorText);

} // namespace ProxySelection

} // namespace morvi
