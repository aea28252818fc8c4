#pragma once

#include <memory>
#include <optional>
#include <set>

#include <QList>
#include <QMap>
#include <QNetworkProxy>
#include <QPair>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/http_proxy_selection.h"
#include "global/controller.h"
#include "global/json.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace morvi {

using HttpQuery = QList<QPair<QString, QString>>;
using HttpHeaders = QList<QPair<QString, QString>>;

struct HttpResponseInfo
{
    int statusCode = 0;
    QMap<QString, QString> headers;  // lower-case names
    QString body;
};

// Raised for a status outside 200..299, a cancellation, or a failure that is not a network failure.
class HttpRequestError : public std::exception
{
public:
    enum class Kind {
        connectTimeout,
        sendTimeout,
        receiveTimeout,
        badCertificate,
        badStatus,
        cancelled,
        connectionFailed,
        unknown,
        bodyTooLarge,  // the answer is larger than the caller allows
    };

    HttpRequestError(Kind kind, QString message, QString cause = {}, std::optional<HttpResponseInfo> response = {},
                     bool networkLayerCause = false);

    Kind kind;
    std::optional<HttpResponseInfo> response;
    QString cause;
    QString message;
    bool networkLayerCause = false;

    static QString kindName(Kind k);
    bool isNetworkFailure() const;
    // A connect, send or receive time limit passed.
    bool isTimeout() const { return kind == Kind::connectTimeout || kind == Kind::sendTimeout || kind == Kind::receiveTimeout; }
    // "HttpRequestError(type=<kind> status=<n>): <detail>"
    QString details() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The shape of `data` a caller asks for.
enum class HttpDataShape { any, object, list, text };

struct HttpServiceResponse
{
    std::optional<Json> data;
    int statusCode = 0;
    QMap<QString, QString> headers;
    QString body;
    std::optional<QString> error;
    // No answer because a connect, receive or whole-request time limit passed.
    bool timedOut = false;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// Aborts the requests it is given to.
class HttpCancelToken final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }
    bool isCancelled() const { return m_cancelled; }
signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

// Collects the status codes (> 0) of status errors met by the requests that carry it.
class HttpStatusProbe
{
public:
    void record(int status) { m_codes.append(status); }
    const QList<int>& codes() const { return m_codes; }

private:
    QList<int> m_codes;
};

inline constexpr qint64 kHttpDefaultMaxBodyBytes = 32LL * 1024 * 1024;

struct HttpRequestOptions
{
    HttpQuery query;
    HttpHeaders headers;
    QPointer<HttpCancelToken> cancel;
    HttpDataShape shape = HttpDataShape::any;
    std::shared_ptr<HttpStatusProbe> probe;
    // A longer answer is refused with HttpRequestError::Kind::bodyTooLarge.
    qint64 maxBodyBytes = kHttpDefaultMaxBodyBytes;
    // Limit for the whole request, retries included; 0 takes the service's default.
    int deadlineMs = 0;
};

// What the HTTP client reads of the settings to pick a proxy.
struct ProxyPreferences
{
    QString proxyUrl;
    bool useSystemProxy = true;
};

// Login session hooks the client needs: the current token and clearing the session on a 401.
class AuthSessionGate
{
public:
    virtual ~AuthSessionGate() = default;
    virtual QString currentAuthToken() const = 0;
    virtual QCoro::Task<void> clearSession() = 0;
};

class HttpService final : public Controller
{
    Q_OBJECT
public:
    HttpService();
    ~HttpService() override;

    static HttpService& to();
    // "https://" + host + "/api"; MORVI_BACKEND_URL overrides it.
    static QString backendBaseUrl();

    QCoro::Task<void> init();

    QCoro::Task<HttpServiceResponse> get(QString url, HttpRequestOptions options = {});
    // A Json string body is sent as it is; an object or array as compact JSON; null sends nothing.
    QCoro::Task<HttpServiceResponse> post(QString url, Json body = nullptr, HttpRequestOptions options = {});
    QCoro::Task<HttpServiceResponse> put(QString url, HttpRequestOptions options = {});
    QCoro::Task<HttpServiceResponse> del(QString url, HttpRequestOptions options = {});

    // Runs action with a fresh probe; onStatusErrors gets the recorded codes once, also when it throws.
    template <class T, class Action, class OnErrors>
    static QCoro::Task<T> runWithHttpStatusErrorProbe(Action action, OnErrors onStatusErrors)
    {
        auto probe = std::make_shared<HttpStatusProbe>();
        std::exception_ptr failure;
        std::optional<T> result;
        try {
            result.emplace(co_await action(probe));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!probe->codes().isEmpty())
            onStatusErrors(QList<int>(probe->codes()));
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*result);
    }

    // Headers and backend detection, exposed for tests and callers that sign requests.
    static bool isAppBackendRequest(const QString& pathText, const QString& finalUrl);
    static HttpHeaders localeHeaders();
    static HttpHeaders clientInfoHeaders();
    // The operating system this build runs on: "Windows", "macOS" or "Linux".
    static QString clientOsName();
    static QString buildAcceptLanguageHeader(const QString& xLanguage);
    static bool requestCarriesCurrentAuthToken(const HttpHeaders& headers, const QString& token);
    const HttpHeaders& defaultHeaders() const { return m_defaultHeaders; }

    // Proxy selection.
    ResolvedProxySetting resolveProxySetting();
    QString transportKey() const { return m_transportKey; }
    bool isLocalProxyBypassActive();
    void handleRetriableNetworkError(const QString& errorText, bool timeout);

    // Settings source (the settings service in the app; tests set their own).
    void setProxyPreferencesSource(std::function<ProxyPreferences()> source) { m_proxyPrefs = std::move(source); }
    // System proxy reader (the registry query on Windows); tests set their own.
    void setSystemProxyReader(std::function<std::optional<SystemProxyInfo>(bool* ok)> reader)
    {
        m_systemReader = std::move(reader);
    }
    void setTimeouts(int connectMs, int receiveMs)
    {
        m_connectTimeoutMs = connectMs;
        m_receiveTimeoutMs = receiveMs;
    }
    // Default limit for a whole request: an answer that trickles in never outlives it.
    void setRequestDeadline(int ms) { m_deadlineMs = ms; }

private:
    struct Attempt;

    QCoro::Task<HttpServiceResponse> request(QByteArray method, QString url, std::optional<QByteArray> body,
                                             HttpRequestOptions options);
    struct SendLimits
    {
        qint64 maxBodyBytes = kHttpDefaultMaxBodyBytes;
        int deadlineMs = 0;
    };
    QCoro::Task<HttpResponseInfo> sendRequest(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                              const std::optional<QByteArray>& body, HttpCancelToken* cancel,
                                              SendLimits limits, bool* written);
    // One try on one client; proxyFailed tells that the proxy itself could not be reached.
    QCoro::Task<HttpResponseInfo> sendOnce(QNetworkAccessManager* client, QNetworkProxy proxy, const QByteArray& method,
                                           const QUrl& url, const HttpHeaders& headers,
                                           const std::optional<QByteArray>& body, HttpCancelToken* cancel,
                                           SendLimits limits, bool* written, bool* proxyFailed);
    QNetworkAccessManager* directClient();
    void rebuildClientIfNeeded();
    void resetNetwork();
    std::optional<SystemProxyInfo> readSystemProxyInfo();
    QCoro::Task<void> clearAuthSessionOnUnauthorized(int status, const HttpHeaders& headers);

    HttpHeaders m_defaultHeaders;
    QNetworkAccessManager* m_client = nullptr;
    QString m_transportKey;
    QNetworkProxy m_clientProxy;
    // Without a proxy: where "PROXY host:port; DIRECT" goes when the proxy cannot be reached.
    QNetworkAccessManager* m_directClient = nullptr;
    std::set<QNetworkReply*> m_inFlight;
    std::optional<SystemProxyInfo> m_cachedSystemProxy;
    std::optional<qint64> m_cachedSystemProxyAt;
    std::optional<qint64> m_bypassUntil;
    std::function<ProxyPreferences()> m_proxyPrefs;
    std::function<std::optional<SystemProxyInfo>(bool*)> m_systemReader;
    int m_connectTimeoutMs = 15000;
    int m_receiveTimeoutMs = 30000;
    int m_deadlineMs = 120000;
};

// Replaces the query of every URL in text ("...?signature=..." -> "...?<redacted>").
QString redactUrlQueries(const QString& text);
HttpServiceResponse decodeHttpResponse(const HttpResponseInfo& info, HttpDataShape shape);
// The same, with a large body parsed on a worker thread.
QCoro::Task<HttpServiceResponse> decodeHttpResponseAsync(HttpResponseInfo info, HttpDataShape shape);
HttpHeaders mergeHeaders(const QList<HttpHeaders>& layers);

} // namespace morvi
