/*
 * Sends HTTP requests through a Qt network manager chosen by the proxy in force, and turns each
 * outcome into a decoded response or a typed error. request() merges headers and runs the
 * attempts; sendRequest() may pass over a dead proxy; sendOnce() does one exchange, which timers,
 * size limit and cancellation end by aborting the reply. Failures travel back the same way and can
 * clear the login session or reset the transport. A reset leaves no client behind, so
 * rebuildClientIfNeeded() has to run before the next send, and the set of running replies decides
 * when a replaced client may go.
 */
#include "common/services/http_service.h"

#include <coroutine>
#include <cstring>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/app_info_service.h"
#include "common/services/config_service.h"
#include "global/clock.h"
#include "global/json_async.h"
#include "global/service_registry.h"
#include "global/transient_memory.h"

#ifndef MORVI_BACKEND_HOST
// Must be a string literal, since backendBaseUrl() joins it with its neighbours at compile time. A
// build can define its own host.
#define MORVI_BACKEND_HOST "api.morvi-direzi.com"
#endif

namespace morvi {

namespace {

// Counts the first try too, so a GET is repeated at most twice.
constexpr int kMaxAttempts = 3;
constexpr qint64 kSystemProxyCacheMs = 60'000;
constexpr qint64 kLocalProxyBypassMs = 20'000;

// Finds transport failures by their wording. The error constructor uses it to set
// networkLayerCause when the thrower did not.
bool isNetworkLayerText(const QString& text)
{
    const QString t = text.toLower();
    return t.contains(QLatin1String("connection closed before full header"))
        || t.contains(QLatin1String("connection attempt cancelled"))
        || t.contains(QLatin1String("certificate_verify_failed"));
}

// Brings paths to one form for comparison: an empty path becomes "/", and "/api/" becomes "/api".
QString normalizedPath(QString p)
{
    p = p.trimmed();
    if (p.isEmpty())
        p = QStringLiteral("/");
    if (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

int effectivePort(const QUrl& u)
{
    if (u.port() >= 0)
        return u.port();
    const QString s = u.scheme().toLower();
    if (s == QLatin1String("http"))
        return 80;
    if (s == QLatin1String("https"))
        return 443;
    return 0;
}

// Reduces "Bearer abc" and "abc" to the same text, so a header value can be compared with a stored
// token.
QString normalizeToken(QString t)
{
    t = t.trimmed();
    if (t.left(7).compare(QLatin1String("bearer "), Qt::CaseInsensitive) == 0)
        t = t.mid(7).trimmed();
    return t;
}

QString headerValueOrUnknown(const QString& v)
{
    const QString t = v.trimmed();
    if (t.isEmpty() || t == QLatin1String("--"))
        return QStringLiteral("unknown");
    return t;
}

// Applies a proxy directive: the named proxy first, then a direct connection.
class DirectiveProxyFactory final : public QNetworkProxyFactory
{
public:
    explicit DirectiveProxyFactory(QList<QNetworkProxy> proxies)
        : m_proxies(std::move(proxies))
    {
    }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override { return m_proxies; }

private:
    QList<QNetworkProxy> m_proxies;
};

// A request body that can be read once: the transport cannot silently send it a second time
// after the connection drops, so a POST reaches the server at most once.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data, QObject* parent)
        : QIODevice(parent)
        , m_data(std::move(data))
    {
        // The device has to be open before the network manager can read from it.
        open(QIODevice::ReadOnly);
    }
    // A sequential device cannot seek, and together with the refused reset() below this is what
    // stops a replay.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    // Copies at most what is left and moves the position forward; once the data is used up it
    // returns 0.
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_data.size() - m_pos);
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

class SystemProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& q) override { return systemProxyForQuery(q); }
};

QString describeReplyError(QNetworkReply* reply, const QUrl& target, const QNetworkProxy& proxy)
{
    QString text = redactUrlQueries(reply->errorString());
    const auto err = reply->error();
    if (err == QNetworkReply::ConnectionRefusedError || err == QNetworkReply::ProxyConnectionRefusedError) {
        // Through a proxy, a refused socket is the proxy's: a refused target comes back as a 502.
        const bool viaProxy = !proxy.hostName().isEmpty();
        const QString host = viaProxy ? proxy.hostName() : target.host();
        const int port = viaProxy ? proxy.port() : effectivePort(target);
        text = QStringLiteral("SocketException: Connection refused, address = %1, port = %2").arg(host).arg(port);
    }
    return text;
}

} // namespace

QString redactUrlQueries(const QString& text)
{
    // Signed calls carry keys, signatures and tokens in the query: error texts keep only the path.
    static const QRegularExpression withQuery(QStringLiteral("((?:https?|wss?)://[^\\s?#]*)\\?[^\\s#]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(withQuery, QStringLiteral("\\1?<redacted>"));
    return out;
}

// The text checks read the members cause and message, not the parameters, which have been moved
// from by then. Both members therefore have to be declared before networkLayerCause, because
// members are initialised in declaration order.
HttpRequestError::HttpRequestError(Kind k, QString msg, QString c, std::optional<HttpResponseInfo> resp, bool netLayer)
    : kind(k)
    , response(std::move(resp))
    , cause(std::move(c))
    , message(std::move(msg))
    , networkLayerCause(netLayer || isNetworkLayerText(cause) || isNetworkLayerText(message))
{
    m_what = details().toUtf8();
}

QString HttpRequestError::kindName(Kind k)
{
    switch (k) {
    case Kind::connectTimeout: return QStringLiteral("connectTimeout");
    case Kind::sendTimeout: return QStringLiteral("sendTimeout");
    case Kind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case Kind::badCertificate: return QStringLiteral("badCertificate");
    case Kind::badStatus: return QStringLiteral("badStatus");
    case Kind::cancelled: return QStringLiteral("cancelled");
    case Kind::connectionFailed: return QStringLiteral("connectionFailed");
    case Kind::bodyTooLarge: return QStringLiteral("bodyTooLarge");
    case Kind::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

// Decides how request() ends: a network failure is retried or returned as a response with an error
// text, while anything else is thrown to the caller. For badStatus and unknown the kind says too
// little, so the flag set at construction decides.
bool HttpRequestError::isNetworkFailure() const
{
    switch (kind) {
    case Kind::connectTimeout:
    case Kind::sendTimeout:
    case Kind::receiveTimeout:
    case Kind::badCertificate:
    case Kind::connectionFailed:
        return true;
    case Kind::badStatus:
    case Kind::unknown:
        return networkLayerCause;
    case Kind::cancelled:
    case Kind::bodyTooLarge:
        return false;
    }
    return false;
}

QString HttpRequestError::details() const
{
    // The most specific text wins: the cause, then the message, then the bare kind name. A 503
    // without a cause reads "HttpRequestError(type=badStatus status=503): status 503".
    QString detail = cause.trimmed();
    if (detail.isEmpty())
        detail = message.trimmed();
    if (detail.isEmpty())
        detail = kindName(kind);
    QString head = QStringLiteral("HttpRequestError(type=") + kindName(kind);
    if (response && response->statusCode > 0)
        head += QStringLiteral(" status=") + QString::number(response->statusCode);
    return head + QStringLiteral("): ") + detail;
}

namespace {

// The raw body is kept in every case; the shape only controls what lands in data. An object or
// list request that meets another JSON type leaves data as it was, so callers have to handle that
// rather than expect an error.
HttpServiceResponse shapeResponse(const HttpResponseInfo& info, HttpDataShape shape, std::optional<Json> parsed)
{
    HttpServiceResponse r;
    r.statusCode = info.statusCode;
    r.headers = info.headers;
    r.body = info.body;
    if (info.body.isEmpty())
        return r;
    // Without a parse result the whole body becomes one JSON string, so plain text still reaches
    // callers that ask for any or text.
    Json value = parsed ? std::move(*parsed) : Json(info.body.toStdString());
    switch (shape) {
    case HttpDataShape::any: r.data = std::move(value); break;
    case HttpDataShape::object:
        if (value.is_object())
            r.data = std::move(value);
        break;
    case HttpDataShape::list:
        if (value.is_array())
            r.data = std::move(value);
        break;
    case HttpDataShape::text:
        // A JSON string is handed over unquoted; every other JSON value is given back as the raw
        // body text.
        r.data = value.is_string() ? std::move(value) : Json(info.body.toStdString());
        break;
    }
    return r;
}

} // namespace

HttpServiceResponse decodeHttpResponse(const HttpResponseInfo& info, HttpDataShape shape)
{
    if (info.body.isEmpty())
        return shapeResponse(info, shape, std::nullopt);
    return shapeResponse(info, shape, parseJson(info.body.toUtf8()));
}

// Takes the response by value, because the coroutine still needs it after the parse has been
// awaited.
QCoro::Task<HttpServiceResponse> decodeHttpResponseAsync(HttpResponseInfo info, HttpDataShape shape)
{
    if (info.body.isEmpty())
        co_return shapeResponse(info, shape, std::nullopt);
    std::optional<Json> parsed = co_await parseJsonAsync(info.body.toUtf8());
    co_return shapeResponse(info, shape, std::move(parsed));
}

// Later layers win. Names are compared without case, so "content-type" in a later layer replaces
// an earlier "Content-Type" and takes over its place in the list. A name repeated within one layer
// also keeps only its last value.
HttpHeaders mergeHeaders(const QList<HttpHeaders>& layers)
{
    HttpHeaders out;
    for (const HttpHeaders& layer : layers) {
        for (const auto& [name, value] : layer) {
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const auto& p) { return p.first.compare(name, Qt::CaseInsensitive) == 0; });
            if (it != out.end())
                *it = {name, value};
            else
                out.append({name, value});
        }
    }
    return out;
}

HttpService::HttpService()
    : m_proxyPrefs([] {
        // The preferences are looked up at every call, so a changed setting takes effect with the
        // next attempt. Without a config service the defaults apply.
        auto* config = tryFind<ConfigService>();
        if (!config)
            return ProxyPreferences{};
        return ProxyPreferences{config->proxyUrl().value(), config->useSystemProxy().value()};
    })
    , m_systemReader([](bool* ok) { return ProxySelection::readWindowsProxyInfo(ok); })
{
}

HttpService::~HttpService()
{
    // The current client has no parent and must be deleted by hand. The direct client and replaced
    // clients that are still busy are children of this service.
    delete m_client;
}

HttpService& HttpService::to()
{
    return find<HttpService>();
}

QString HttpService::backendBaseUrl()
{
    const QString env = qEnvironmentVariable("MORVI_BACKEND_URL").trimmed();
    if (!env.isEmpty())
        return env;
    return QStringLiteral("https://" MORVI_BACKEND_HOST "/api");
}

// Sets the base header layer for all requests and creates the first client. Finding the proxy can
// involve a blocking registry query.
QCoro::Task<void> HttpService::init()
{
    m_defaultHeaders = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    rebuildClientIfNeeded();
    co_return;
}

// Decides whether a request gets the client information headers, so that other servers do not
// receive them. An absolute URL must match the backend in scheme, host, port and path; text
// without a scheme counts when it starts with a slash.
bool HttpService::isAppBackendRequest(const QString& pathText, const QString& finalUrl)
{
    const QUrl url(finalUrl);
    if (!url.scheme().isEmpty()) {
        const QUrl base(backendBaseUrl());
        const bool sameOrigin = url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
            && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && effectivePort(url) == effectivePort(base);
        if (!sameOrigin)
            return false;
        const QString basePath = normalizedPath(base.path());
        const QString path = normalizedPath(url.path());
        // The added slash keeps the match on whole path segments: with the base "/api",
        // "/api/user" belongs to the backend and "/apiv2" does not.
        return basePath == QLatin1String("/") || path == basePath || path.startsWith(basePath + u'/');
    }
    return pathText.trimmed().startsWith(u'/');
}

// For a locale of fr and CA this gives X-Locale fr, X-Language fr-CA and Accept-Language
// "fr-CA,fr;q=0.9,en;q=0.8". Every Chinese locale sends zh_CN as X-Locale, while X-Language keeps
// the real region. Without a locale, en and US are used.
HttpHeaders HttpService::localeHeaders()
{
    QString language = QStringLiteral("en");
    QString region = QStringLiteral("US");
    if (const auto& loc = TranslationHost::current().locale()) {
        language = loc->languageCode.trimmed().toLower();
        region = loc->countryCode.trimmed().toUpper();
    }
    QString xLocale;
    if (language == QLatin1String("zh"))
        xLocale = QStringLiteral("zh_CN");
    else if (language == QLatin1String("en") || language.isEmpty())
        xLocale = QStringLiteral("en");
    else
        xLocale = language;
    const QString xLanguage = region.isEmpty() ? language : language + u'-' + region;
    return {{QStringLiteral("X-Locale"), xLocale},
            {QStringLiteral("X-Language"), xLanguage},
            {QStringLiteral("Accept-Language"), buildAcceptLanguageHeader(xLanguage)}};
}

QString HttpService::buildAcceptLanguageHeader(const QString& xLanguage)
{
    const QString language = xLanguage.section(u'-', 0, 0);
    if (language == QLatin1String("zh"))
        return xLanguage + QStringLiteral(",zh;q=0.9,en;q=0.8");
    if (language == QLatin1String("en"))
        return xLanguage + QStringLiteral(",en;q=0.9");
    return xLanguage + u',' + language + QStringLiteral(";q=0.9,en;q=0.8");
}

// Without the app info service the three version headers are still sent, with the value "unknown".
HttpHeaders HttpService::clientInfoHeaders()
{
    HttpHeaders h = localeHeaders();
    QString display, version, build;
    if (auto* info = tryFind<AppInfoService>()) {
        display = info->displayVersion.value();
        version = info->version.value();
        build = info->buildNumber.value();
    }
    h.append({QStringLiteral("X-Client-OS"), clientOsName()});
    h.append({QStringLiteral("X-Client-OS-Version"), QSysInfo::productVersion()});
    h.append({QStringLiteral("X-Client-Version"), headerValueOrUnknown(display)});
    h.append({QStringLiteral("X-Client-Version-Name"), headerValueOrUnknown(version)});
    h.append({QStringLiteral("X-Client-Build"), headerValueOrUnknown(build)});
    return h;
}

QString HttpService::clientOsName()
{
    return QStringLiteral("Windows");
}

bool HttpService::requestCarriesCurrentAuthToken(const HttpHeaders& headers, const QString& token)
{
    const QString wanted = normalizeToken(token);
    // An empty token must not match, or an empty auth header would count as carrying the current
    // session.
    if (wanted.isEmpty())
        return false;
    for (const auto& [name, value] : headers) {
        const QString n = name.trimmed().toLower();
        if (n != QLatin1String("authorization") && n != QLatin1String("x-auth-token")
            && n != QLatin1String("access-token") && n != QLatin1String("token"))
            continue;
        if (normalizeToken(value) == wanted)
            return true;
    }
    return false;
}

// Ends the session only when the rejected request carried the token that is current now. A late
// 401 for an older token therefore leaves a newer login alone.
QCoro::Task<void> HttpService::clearAuthSessionOnUnauthorized(int status, const HttpHeaders& headers)
{
    if (status != 401)
        co_return;
    auto* gate = tryFind<AuthSessionGate>();
    if (!gate)
        co_return;
    if (!requestCarriesCurrentAuthToken(headers, gate->currentAuthToken().trimmed()))
        co_return;
    // A failure while clearing is dropped, so the caller still gets the error of its own request.
    try {
        co_await gate->clearSession();
    } catch (...) {
    }
}

bool HttpService::isLocalProxyBypassActive()
{
    if (!m_bypassUntil)
        return false;
    if (Clock::instance().nowMs() < *m_bypassUntil)
        return true;
    // The end of the bypass is noticed on the first question after it; no timer is involved.
    m_bypassUntil.reset();
    return false;
}

std::optional<SystemProxyInfo> HttpService::readSystemProxyInfo()
{
    const qint64 now = Clock::instance().nowMs();
    // The time is stored apart from the reading, so "no proxy" is cached for a minute as well and
    // does not start the query each time.
    if (m_cachedSystemProxyAt && now - *m_cachedSystemProxyAt < kSystemProxyCacheMs)
        return m_cachedSystemProxy;
    bool ok = true;
    std::optional<SystemProxyInfo> reading = m_systemReader(&ok);
    // A failed query keeps the old reading and its old time, so the next call tries again instead
    // of waiting another minute.
    if (!ok)
        return m_cachedSystemProxy;
    m_cachedSystemProxy = reading;
    m_cachedSystemProxyAt = now;
    return reading;
}

// Sources are asked in a fixed order: the user's proxy, the environment, then the system if it is
// enabled. During a bypass, local proxies are skipped in favour of a direct connection; a remote
// proxy stays in use.
ResolvedProxySetting HttpService::resolveProxySetting()
{
    const ProxyPreferences prefs = m_proxyPrefs();
    QString text = prefs.proxyUrl.trimmed();
    if (text.isEmpty())
        text = ProxySelection::readEnvProxy().value_or(QString());
    if (!text.isEmpty()) {
        if (isLocalProxyBypassActive() && ProxySelection::isLocalProxyUrl(text))
            return ResolvedProxySetting::direct();
        return ResolvedProxySetting{ProxySelection::normalizeProxyUrl(text), false};
    }
    if (!prefs.useSystemProxy)
        return ResolvedProxySetting::direct();
    const std::optional<SystemProxyInfo> info = readSystemProxyInfo();
    if (!info)
        return ResolvedProxySetting::direct();
    // Automatic configuration may lead to a local proxy without showing it, so the bypass covers
    // it too.
    if (isLocalProxyBypassActive() && (info->automatic || (info->proxyUrl && ProxySelection::isLocalProxyUrl(*info->proxyUrl))))
        return ResolvedProxySetting::direct();
    if (info->automatic)
        return ResolvedProxySetting::system();
    if (info->proxyUrl)
        return ResolvedProxySetting{ProxySelection::normalizeProxyUrl(*info->proxyUrl), false};
    return ResolvedProxySetting::direct();
}

// Replaces the client only when the cache key has changed. It runs before each attempt, which
// picks up new settings and also creates a client after resetNetwork() has removed the old one.
void HttpService::rebuildClientIfNeeded()
{
    const ResolvedProxySetting setting = resolveProxySetting();
    const QString key = setting.cacheKey();
    if (m_client && key == m_transportKey)
        return;
    if (m_client) {
        // Requests still running on the old client finish there.
        QNetworkAccessManager* old = m_client;
        m_client = nullptr;
        if (std::none_of(m_inFlight.begin(), m_inFlight.end(), [old](QNetworkReply* r) { return r->manager() == old; }))
            old->deleteLater();
        else
            old->setParent(this);
    }
    m_client = new QNetworkAccessManager;
    m_transportKey = key;
    // Stays at NoProxy in system mode too, so sendRequest() makes no direct second try there.
    m_clientProxy = QNetworkProxy(QNetworkProxy::NoProxy);
    if (setting.useSystem) {
        m_client->setProxyFactory(new SystemProxyFactory);
    } else if (const auto directive = ProxySelection::buildFindProxyDirective(setting.proxyUrl)) {
        QUrl u(setting.proxyUrl->trimmed());
        if (u.host().isEmpty())
            u = QUrl(QStringLiteral("http://") + setting.proxyUrl->trimmed());
        const bool socks = directive->startsWith(QLatin1String("SOCKS5"));
        const int port = directive->section(u':', -1).section(u';', 0, 0).toInt();
        QNetworkProxy proxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, u.host(), quint16(port));
        m_client->setProxyFactory(new DirectiveProxyFactory({proxy, QNetworkProxy(QNetworkProxy::NoProxy)}));
        m_clientProxy = proxy;
    } else if (key == QLatin1String("direct")) {
        m_client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
}

// Drops everything learned about the route: the system reading, the client and its key. For the
// next 20 seconds local proxies are bypassed.
void HttpService::resetNetwork()
{
    m_cachedSystemProxy.reset();
    m_cachedSystemProxyAt.reset();
    QNetworkAccessManager* old = m_client;
    m_client = nullptr;
    m_transportKey.clear();
    m_bypassUntil = Clock::instance().nowMs() + kLocalProxyBypassMs;
    if (old) {
        // Works on a copy, because abort() emits finished and a resumed sendOnce() erases its
        // reply from the set. Replies of the direct client belong to another manager and keep
        // running.
        const std::set<QNetworkReply*> replies = m_inFlight;
        for (QNetworkReply* r : replies)
            if (r->manager() == old)
                r->abort();
        old->deleteLater();
    }
}

// Resets the transport only when a local or system proxy is the likely culprit. A refusal has to
// name a local address; a connect timeout counts if the client uses the system proxy or a local
// one. Timeouts through a remote proxy change nothing.
void HttpService::handleRetriableNetworkError(const QString& errorText, bool timeout)
{
    bool reset = ProxySelection::isLocalProxyConnectionRefused(errorText);
    if (!reset && timeout) {
        if (m_transportKey == QLatin1String("system"))
            reset = true;
        else if (m_transportKey.startsWith(QLatin1String("proxy:"))
                 && ProxySelection::isLocalProxyUrl(m_transportKey.mid(6)))
            reset = true;
    }
    if (reset)
        resetNetwork();
}

// Created at first use and kept apart from the main client, so falling back for one request leaves
// the chosen transport in place.
QNetworkAccessManager* HttpService::directClient()
{
    if (!m_directClient) {
        m_directClient = new QNetworkAccessManager(this);
        m_directClient->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    return m_directClient;
}

// The reference parameters stay valid because request() awaits this call and its frame owns them.
QCoro::Task<HttpResponseInfo> HttpService::sendRequest(const QByteArray& method, const QUrl& url,
                                                       const HttpHeaders& headers,
                                                       const std::optional<QByteArray>& body, HttpCancelToken* cancel,
                                                       SendLimits limits, bool* written)
{
    bool proxyFailed = false;
    // A copy, since another request may rebuild the client and change the member while this one is
    // waiting.
    const QNetworkProxy proxy = m_clientProxy;
    if (proxy.type() == QNetworkProxy::NoProxy)
        co_return co_await sendOnce(m_client, proxy, method, url, headers, body, cancel, limits, written, &proxyFailed);
    // The directive is "PROXY host:port; DIRECT", but the network manager only ever tries the
    // first entry: a proxy that cannot be reached is passed over here.
    std::optional<HttpRequestError> failure;
    try {
        co_return co_await sendOnce(m_client, proxy, method, url, headers, body, cancel, limits, written, &proxyFailed);
    } catch (const HttpRequestError& e) {
        // The error is kept and handled below, as co_await is not allowed inside a catch block.
        failure = e;
    }
    // Going direct is allowed only if the proxy was at fault and nothing was sent; otherwise the
    // server could get the request twice.
    if (!proxyFailed || *written)
        throw *failure;
    // A refused local proxy also starts the local-proxy bypass.
    handleRetriableNetworkError(failure->cause.isEmpty() ? failure->details() : failure->cause,
                                failure->kind == HttpRequestError::Kind::connectTimeout);
    qDebug().noquote() << "[HttpService][proxy-fallback] direct host=" + url.host()
                       << "proxy=" + proxy.hostName() + u':' + QString::number(proxy.port());
    co_return co_await sendOnce(directClient(), QNetworkProxy(QNetworkProxy::NoProxy), method, url, headers, body,
                                cancel, limits, written, &proxyFailed);
}

QCoro::Task<HttpResponseInfo> HttpService::sendOnce(QNetworkAccessManager* client, QNetworkProxy proxy,
                                                    const QByteArray& method, const QUrl& url,
                                                    const HttpHeaders& headers, const std::optional<QByteArray>& body,
                                                    HttpCancelToken* cancel, SendLimits limits, bool* written,
                                                    bool* proxyFailed)
{
    *proxyFailed = false;
    QNetworkRequest req(url);
    // Redirects are followed, except from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& [name, value] : headers)
        req.setRawHeader(name.toUtf8(), value.toUtf8());
    QNetworkReply* reply = nullptr;
    // Every write goes out with a one-shot body (empty when there is none): the network layer resends a
    // request on a connection that closed before the answer only when it can rewind the body, so a
    // write that may already have reached the server is never sent twice.
    const bool write = method != "GET" && method != "HEAD";
    if (body || write) {
        const QByteArray bytes = body.value_or(QByteArray());
        // A sequential device does not tell its total size, so the length has to be set by hand.
        req.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        // Without this Qt may buffer the upload, and a buffered copy could be sent again, which
        // would defeat the one-shot body.
        req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* device = new OneShotBody(bytes, nullptr);
        reply = client->sendCustomRequest(req, method, device);
        // The device has to live as long as the upload, but the reply that should own it exists
        // only after the send.
        device->setParent(reply);
    } else {
        reply = client->sendCustomRequest(req, method);
    }
    m_inFlight.insert(reply);

    enum class Abort { none, connectTimeout, receiveTimeout, deadline, tooLarge, cancelled };
    // Holds the first cause of an abort. It is stored before abort() is called, because abort()
    // emits finished and the code after the wait reads it to choose the error.
    auto aborted = std::make_shared<Abort>(Abort::none);
    auto sent = std::make_shared<bool>(false);

    // However the bytes trickle in, the request ends by its deadline.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, aborted] {
        *aborted = Abort::deadline;
        reply->abort();
    });
    // At least one millisecond, so a used-up budget still ends the request through the timer.
    deadline.start(std::max(1, limits.deadlineMs));
    const qint64 maxBody = limits.maxBodyBytes;
    auto refuseIfTooLarge = [reply, aborted, maxBody](qint64 size) {
        if (size > maxBody && *aborted == Abort::none) {
            *aborted = Abort::tooLarge;
            reply->abort();
        }
    };

    // One timer covers two phases: until the request is sent it limits connecting, and from then
    // on it limits the silence between two signs of progress.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, reply, [reply, aborted, sent] {
        *aborted = *sent ? Abort::receiveTimeout : Abort::connectTimeout;
        reply->abort();
    });
    watchdog.start(m_connectTimeoutMs);
    const int receiveMs = m_receiveTimeoutMs;
    auto restartReceive = [&watchdog, sent, receiveMs] {
        if (*sent)
            watchdog.start(receiveMs);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [sent, &watchdog, receiveMs] {
        *sent = true;
        watchdog.start(receiveMs);
    });
    // Response headers prove that the request went out, even if requestSent was not seen.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, sent, restartReceive, refuseIfTooLarge] {
        *sent = true;
        restartReceive();
        // An announced length over the limit ends the request before the body is downloaded.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseIfTooLarge(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [restartReceive, refuseIfTooLarge](qint64 received, qint64 total) {
                         restartReceive();
                         // The total is -1 when the server gives no length, so the bytes received
                         // then decide: 5000 and -1 are checked as 5000.
                         refuseIfTooLarge(std::max(received, total));
                     });
    if (cancel) {
        // A token cancelled before the call sends no further signal, so it is checked once by
        // hand.
        if (cancel->isCancelled()) {
            *aborted = Abort::cancelled;
            reply->abort();
        }
        QObject::connect(cancel, &HttpCancelToken::cancelled, reply, [reply, aborted] {
            *aborted = Abort::cancelled;
            reply->abort();
        });
    }

    // An abort above may already have finished the reply; waiting for a signal that has passed
    // would never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (ServiceRegistry::instance().isTearingDown())
        co_await std::suspend_always{};  // aborted by the teardown: its caller may be gone
    watchdog.stop();
    deadline.stop();
    // The reply has to leave the set before the check below, or it would keep its own client
    // alive.
    m_inFlight.erase(reply);
    reply->deleteLater();
    // Only a replaced client qualifies: the direct client is also a child of this service and is
    // excluded by name.
    if (client != m_client && client != m_directClient && client->parent() == this
        && std::none_of(m_inFlight.begin(), m_inFlight.end(), [client](QNetworkReply* r) { return r->manager() == client; }))
        client->deleteLater();

    *written = *sent || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();

    HttpResponseInfo info;
    info.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QString n = QString::fromLatin1(name).toLower();
        const QString v = QString::fromUtf8(value);
        // Names are lower-cased and repeated headers joined with a comma, so "X-Tag: a" and
        // "x-tag: b" end up as "a,b" under x-tag.
        info.headers.insert(n, info.headers.contains(n) ? info.headers.value(n) + u',' + v : v);
    }
    using Kind = HttpRequestError::Kind;
    // Thrown before the body is read, so an oversized answer is not converted to text.
    if (*aborted == Abort::tooLarge) {
        // Shown in units of 1024 × 1024 bytes with up to four digits: 1572864 becomes "1.5".
        const QString limit = QString::number(double(maxBody) / (1024.0 * 1024.0), 'g', 4);
        throw HttpRequestError(Kind::bodyTooLarge,
                               lookUpTextWithParams(QStringLiteral("http_answer_too_large"), {{QStringLiteral("limit"), limit}}),
                               QStringLiteral("answer larger than %1 bytes").arg(maxBody));
    }
    info.body = QString::fromUtf8(reply->readAll());
    // A large answer's buffers and its parse are given back once its reader is done.
    TransientMemory::releaseAfter(info.body.size());

    // The stored reason goes first, because the reply itself reports every abort as a cancelled
    // operation.
    switch (*aborted) {
    case Abort::tooLarge: break;
    case Abort::cancelled: throw HttpRequestError(Kind::cancelled, QStringLiteral("request cancelled"));
    case Abort::deadline:
        throw HttpRequestError(Kind::receiveTimeout, QStringLiteral("answer not complete within %1 ms").arg(limits.deadlineMs));
    case Abort::connectTimeout:
        // A proxy may have taken a write without the network layer reporting it sent: only a read
        // goes another way after a timeout.
        *proxyFailed = proxy.type() != QNetworkProxy::NoProxy && !write;
        throw HttpRequestError(Kind::connectTimeout, QStringLiteral("connection timed out after %1 ms").arg(m_connectTimeoutMs));
    case Abort::receiveTimeout:
        throw HttpRequestError(Kind::receiveTimeout, QStringLiteral("no data received for %1 ms").arg(m_receiveTimeoutMs));
    case Abort::none: break;
    }
    // The response travels with the error, so callers can read the status and body of a refusal.
    // Status 0 means that no answer came and is handled below.
    if (info.statusCode > 0 && (info.statusCode < 200 || info.statusCode > 299))
        throw HttpRequestError(Kind::badStatus, QStringLiteral("status %1").arg(info.statusCode), {}, info);
    const auto err = reply->error();
    // Both conditions are needed: a connection that breaks in the middle of a 200 answer has a
    // status but also an error, and must not pass as complete.
    if (err == QNetworkReply::NoError && info.statusCode > 0)
        co_return info;
    const QString cause = describeReplyError(reply, url, proxy);
    // Through a proxy, a socket that never got connected is the proxy's: the target's own
    // failures come back from the proxy as an answer. A write goes another way only when the proxy
    // could not be reached at all; a closed or silent proxy may have passed it on.
    const bool proxyUnreachable = err == QNetworkReply::ProxyConnectionRefusedError
        || err == QNetworkReply::ProxyNotFoundError || err == QNetworkReply::ConnectionRefusedError
        || err == QNetworkReply::HostNotFoundError;
    const bool proxyLost = err == QNetworkReply::ProxyTimeoutError || err == QNetworkReply::ProxyConnectionClosedError
        || err == QNetworkReply::TimeoutError;
    *proxyFailed = proxy.type() != QNetworkProxy::NoProxy && (proxyUnreachable || (proxyLost && !write));
    switch (err) {
    case QNetworkReply::NoError:
        throw HttpRequestError(Kind::unknown, QStringLiteral("no status in the answer"), cause, {}, true);
    case QNetworkReply::SslHandshakeFailedError: throw HttpRequestError(Kind::badCertificate, {}, cause, {}, true);
    case QNetworkReply::TimeoutError: throw HttpRequestError(Kind::connectTimeout, {}, cause, {}, true);
    case QNetworkReply::OperationCanceledError:  // aborted by a network reset
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        throw HttpRequestError(Kind::connectionFailed, {}, cause, {}, true);
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        throw HttpRequestError(Kind::unknown, {}, cause, {}, true);
    default:
        // No answer at all: the transport failed underneath the request.
        throw HttpRequestError(Kind::unknown, {}, cause, {}, info.statusCode == 0);
    }
}

// Ends in one of three ways: a 2xx answer is decoded and returned, a lasting network failure comes
// back as status 0 with an error text, and cancellation, oversized answers or other statuses are
// thrown. The parameters are taken by value so that they outlive the caller's arguments while the
// coroutine waits.
QCoro::Task<HttpServiceResponse> HttpService::request(QByteArray method, QString urlText, std::optional<QByteArray> body,
                                                      HttpRequestOptions options)
{
    const bool absolute = urlText.startsWith(QLatin1String("http://")) || urlText.startsWith(QLatin1String("https://"));
    const QString finalText = absolute ? urlText : QString() + urlText;  // base URL is empty
    QUrl url(finalText);
    if (!options.query.isEmpty()) {
        // Every key and value fully percent-encoded: a "+" must not reach the server as a space.
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        for (const auto& [k, v] : options.query) {
            if (!query.isEmpty())
                query += '&';
            // Added behind a query already in the URL: the key q with the value "a+b c" becomes
            // q=a%2Bb%20c.
            query += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    // The order sets the priority: defaults, then client information, then the caller's own
    // headers, which override both.
    QList<HttpHeaders> layers{m_defaultHeaders};
    if (isAppBackendRequest(urlText, finalText))
        layers.append(clientInfoHeaders());
    layers.append(options.headers);
    const HttpHeaders headers = mergeHeaders(layers);
    // A write that met a network failure may have reached the server: only a GET is sent again.
    const bool resendable = method == "GET";
    const int deadlineMs = options.deadlineMs > 0 ? options.deadlineMs : m_deadlineMs;
    // Runs across all attempts and pauses, so retries share one deadline instead of getting a new
    // one each.
    QElapsedTimer elapsed;
    elapsed.start();

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        rebuildClientIfNeeded();
        std::optional<HttpRequestError> failure;
        bool written = false;
        // Each try gets what is left: with a deadline of 30000 ms and 12000 ms gone, 18000 ms
        // remain.
        SendLimits limits{options.maxBodyBytes, int(std::max<qint64>(1, deadlineMs - elapsed.elapsed()))};
        try {
            HttpResponseInfo info = co_await sendRequest(method, url, headers, body, options.cancel.data(), limits, &written);
            co_return co_await decodeHttpResponseAsync(std::move(info), options.shape);
        } catch (const HttpRequestError& e) {
            failure = e;
        }
        // A cancelled request leaves at once, before any session or transport state is touched.
        if (failure->kind == HttpRequestError::Kind::cancelled)
            throw *failure;
        if (failure->response && failure->response->statusCode > 0 && options.probe)
            options.probe->record(failure->response->statusCode);
        // Runs before the throw below, so a 401 clears the session even though the caller also
        // receives the error.
        co_await clearAuthSessionOnUnauthorized(failure->response ? failure->response->statusCode : 0, headers);
        if (!failure->isNetworkFailure())
            throw *failure;
        handleRetriableNetworkError(failure->cause.isEmpty() ? failure->details() : failure->cause,
                                    failure->kind == HttpRequestError::Kind::connectTimeout);
        // A try goes again only when its pause still ends before the deadline.
        const int pauseMs = (attempt + 1) * 200;
        // The pauses are 200 and 400 ms. With a deadline of 1000 ms, a first failure after 850 ms
        // is final, because 850 + 200 passes it.
        const bool canRetry = resendable && attempt + 1 < kMaxAttempts && elapsed.elapsed() + pauseMs < deadlineMs;
        if (!canRetry) {
            HttpServiceResponse r;
            r.statusCode = 0;
            r.error = failure->details();
            r.timedOut = failure->isTimeout();
            qDebug().noquote() << "[HttpService][network-failure]" << "method=" + QString::fromLatin1(method)
                               << "host=" + url.host() << "attempt=" + QString::number(attempt + 1)
                               << "error=" + *r.error;
            co_return r;
        }
        co_await sleepFor(pauseMs);
    }
    co_return HttpServiceResponse{};
}

QCoro::Task<HttpServiceResponse> HttpService::get(QString url, HttpRequestOptions options)
{
    return request("GET", std::move(url), std::nullopt, std::move(options));
}

// A JSON string is sent as its bare text without quotes, and other values are serialised. Null
// gives no bytes here, and sendOnce() then sends an empty body.
QCoro::Task<HttpServiceResponse> HttpService::post(QString url, Json body, HttpRequestOptions options)
{
    std::optional<QByteArray> bytes;
    if (body.is_string())
        bytes = QByteArray(body.get_string().data(), qsizetype(body.get_string().size()));
    else if (!body.is_null())
        bytes = writeJsonBytes(body);
    return request("POST", std::move(url), std::move(bytes), std::move(options));
}

QCoro::Task<HttpServiceResponse> HttpService::put(QString url, HttpRequestOptions options)
{
    return request("PUT", std::move(url), std::nullopt, std::move(options));
}

QCoro::Task<HttpServiceResponse> HttpService::del(QString url, HttpRequestOptions options)
{
    // Query options are dropped for a delete; parameters have to be part of the URL text itself.
    options.query.clear();
    return request("DELETE", std::move(url), std::nullopt, std::move(options));
}

} // namespace morvi
