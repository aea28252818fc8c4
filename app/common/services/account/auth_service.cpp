#include "common/services/account/auth_service.h"

#include <algorithm>
#include <limits>

#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "common/i18n/translation.h"
#include "common/services/log_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

const QStringList kTokenNames{QStringLiteral("access_token"), QStringLiteral("access-token"), QStringLiteral("token"),
                              QStringLiteral("authorization"), QStringLiteral("x-auth-token"),
                              QStringLiteral("auth-token")};

QString textOf(const JsonObject& o, std::string_view key)
{
    const auto it = o.find(key);
    if (it == o.end() || it->value().is_null())
        return {};
    if (it->value().is_object() || it->value().is_array())
        return QString::fromStdString(writeJson(it->value()));
    return JsonRead::asStr(it->value());
}

JsonObject objectOf(const JsonObject& o, std::string_view key)
{
    const auto it = o.find(key);
    return it != o.end() && it->value().is_object() ? it->value().get_object() : JsonObject();
}

std::optional<JsonObject> parseBody(const QString& body)
{
    const std::optional<Json> parsed = parseJson(body.toUtf8());
    if (parsed && parsed->is_object())
        return parsed->get_object();
    return std::nullopt;
}

} // namespace

AuthService::AuthService(std::unique_ptr<SecretStore> secrets, QString preferencesPath)
    : m_secrets(std::move(secrets))
    , m_preferencesPath(std::move(preferencesPath))
{
}

AuthService::~AuthService() = default;

AuthService& AuthService::to()
{
    return find<AuthService>();
}

SecretStore& AuthService::secrets()
{
    if (!m_secrets)
        m_secrets = SecretStore::createDefault();
    return *m_secrets;
}

QSettings& AuthService::preferences()
{
    if (!m_preferences) {
        QString path = m_preferencesPath;
        if (path.isEmpty()) {
            QString base = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
            if (base.isEmpty())
                base = QDir::home().filePath(QStringLiteral(".config/morvi"));
            path = QDir(base).filePath(QStringLiteral("preferences.ini"));
        }
        m_preferences = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    return *m_preferences;
}

// --- helpers -----------------------------------------------------------------------------------

qint64 AuthService::toInt(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(std::min<std::uint64_t>(v.get_uint64(), std::numeric_limits<qint64>::max()));
    if (v.is_null() || v.is_object() || v.is_array())
        return -1;
    bool ok = false;
    const qint64 n = JsonRead::asStr(v).trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

JsonObject AuthService::normalizeMap(const Json& v)
{
    return v.is_object() ? v.get_object() : JsonObject();
}

HttpHeaders AuthService::buildAuthHeaders(const QString& token)
{
    const QString t = token.trimmed();
    const QString bearer = t.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive) ? t : QStringLiteral("Bearer ") + t;
    return {{QStringLiteral("Authorization"), bearer},
            {QStringLiteral("X-Auth-Token"), t},
            {QStringLiteral("x-auth-token"), t},
            {QStringLiteral("access-token"), t},
            {QStringLiteral("token"), t}};
}

QString AuthService::extractTokenFromCookieChain(const QString& chain)
{
    for (const QString& raw : chain.split(u';')) {
        const QString piece = raw.trimmed();
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = piece.left(eq).trimmed().toLower();
        const QString value = piece.mid(eq + 1).trimmed();
        if (kTokenNames.contains(name) && !value.isEmpty())
            return value;
    }
    return {};
}

QString AuthService::normalizeTokenCandidate(const QString& candidate)
{
    QString c = candidate.trimmed();
    if (c.isEmpty())
        return {};
    if (c.size() >= 2 && ((c.startsWith(u'"') && c.endsWith(u'"')) || (c.startsWith(u'\'') && c.endsWith(u'\'')))) {
        c = c.mid(1, c.size() - 2).trimmed();
        if (c.isEmpty())
            return {};
    }
    if (c.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive))
        return c.mid(7).trimmed();
    if (const qsizetype eq = c.indexOf(u'='); eq >= 0) {
        const QString name = c.left(eq).trimmed().toLower();
        const QString rest = c.mid(eq + 1);
        if (kTokenNames.contains(name))
            return rest.trimmed();
        if (name == QLatin1String("set-cookie") || name == QLatin1String("cookie"))
            return extractTokenFromCookieChain(rest);
    }
    if (c.contains(u';'))
        return extractTokenFromCookieChain(c);
    return c;
}

QString AuthService::resolveToken(const JsonObject& body, const JsonObject& data, const QMap<QString, QString>& headers)
{
    QStringList candidates;
    for (const char* k : {"token", "access_token", "Authorization"})
        candidates << textOf(body, k);
    for (const char* k : {"token", "access_token", "accessToken", "auth_token"})
        candidates << textOf(data, k);
    // The HTTP client keeps header names in lower case.
    for (const char* k : {"authorization", "Authorization", "token", "x-auth-token", "X-Auth-Token", "access-token",
                          "Access-Token", "set-cookie", "Set-Cookie", "cookie", "Cookie"})
        candidates << headers.value(QString::fromLatin1(k), headers.value(QString::fromLatin1(k).toLower()));
    for (const QString& c : candidates) {
        const QString t = normalizeTokenCandidate(c);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

JsonObject AuthService::resolveUserInfo(const JsonObject& body, const JsonObject& data, const QString& email)
{
    if (!data.empty())
        return data;
    JsonObject merged;
    for (const char* k : {"user", "result", "profile"})
        for (const auto& kv : objectOf(body, k))
            merged[kv.key()] = kv.value();
    if (merged.empty())
        merged["email"] = toStd(email);
    return merged;
}

// --- session -----------------------------------------------------------------------------------

QCoro::Task<void> AuthService::initFromStorage()
{
    const QString tokenKey = QString::fromLatin1(kTokenKey);
    QString stored;
    const SecretStore::ReadResult read = co_await secrets().read(tokenKey);
    if (read.ok && read.found)
        stored = read.value.trimmed();
    if (stored.isEmpty()) {
        // Written by an older version into the preferences: moved to the secret store once.
        const QString legacy = preferences().value(tokenKey).toString().trimmed();
        if (!legacy.isEmpty()) {
            const QString error = co_await secrets().write(tokenKey, legacy);
            if (error.isEmpty()) {
                preferences().remove(tokenKey);
                preferences().sync();
            } else {
                qWarning().noquote() << "[auth][token-move-failed] error=" << error;
            }
            stored = legacy;
        }
    }
    if (!stored.isEmpty()) {
        m_token.set(stored);
        m_isLoggedIn.set(true);
    }
    const QString info = preferences().value(QString::fromLatin1(kUserInfoKey)).toString();
    if (!info.trimmed().isEmpty())
        if (const std::optional<Json> parsed = parseJson(info.toUtf8()); parsed && parsed->is_object())
            m_userInfo.set(Json(normalizeMap(*parsed)));
}

void AuthService::logLoginNetworkFailure(const QString& reason)
{
    QString line = QStringLiteral("Morvi login request failed at the network layer. method=POST url=")
        + HttpService::backendBaseUrl() + QStringLiteral("/auth/login");
    if (!reason.trimmed().isEmpty())
        line += QStringLiteral(" reason=") + reason.trimmed();
    qWarning().noquote() << line;
    LogService::recordRuntimeLog(line);
    if (auto* log = tryFind<LogService>()) {
        [](LogService* service, QString text) -> QCoro::Task<void> {
            try {
                co_await service->insert(text);
            } catch (const std::exception& e) {
                qWarning().noquote() << "insert login network log failed: " << e.what();
            }
        }(log, line);
    }
}

QCoro::Task<bool> AuthService::login(QString email, QString password)
{
    JsonObject request;
    request["type"] = "Windows";
    request["email"] = toStd(email);
    request["password"] = toStd(password);
    const QString url = HttpService::backendBaseUrl() + QStringLiteral("/auth/login");
    HttpResponseInfo response;
    QString errorText;
    try {
        const Json body = request;
        const HttpServiceResponse r = co_await find<HttpService>().post(url, body);
        response.statusCode = r.statusCode;
        response.headers = r.headers;
        response.body = r.body;
        errorText = r.error.value_or(QString());
    } catch (const HttpRequestError& e) {
        if (e.response)
            response = *e.response;
        errorText = QString::fromUtf8(e.what());
    }
    if (response.statusCode == 0) {
        logLoginNetworkFailure(errorText);
        throw LoginError(lookUpText(QStringLiteral("network_unavailable_retry_later")));
    }
    const JsonObject body = parseBody(response.body).value_or(JsonObject());
    const qint64 code = toInt(body.contains("code") ? body.at("code") : Json());
    QString failure = textOf(body, "msg").trimmed();
    if (failure.isEmpty())
        failure = lookUpText(QStringLiteral("login_failed"));
    if (code != 0)
        throw LoginError(failure);
    const JsonObject data = objectOf(body, "data");
    const QString token = resolveToken(body, data, response.headers);
    if (token.isEmpty())
        throw LoginError(lookUpTextWithParams(QStringLiteral("login_response_missing_token"),
                                              {{QStringLiteral("body"), response.body}}));
    JsonObject user = resolveUserInfo(body, data, email);
    QString finalEmail = email;
    if (const QString e = textOf(user, "email").trimmed(); !e.isEmpty())
        finalEmail = e;
    user["email"] = toStd(finalEmail);
    // The token goes to the secret store only, never into the stored user information.
    for (const char* k : {"token", "access_token", "accessToken", "auth_token"})
        eraseKey(user, k);
    const QString tokenKey = QString::fromLatin1(kTokenKey);
    // A session that cannot be kept is a failed login: nothing of the session changes.
    const QString stored = co_await secrets().write(tokenKey, token);
    if (!stored.isEmpty()) {
        qWarning().noquote() << "[auth][token-store-failed] error=" << stored;
        throw LoginError(lookUpText(QStringLiteral("login_failed")) + QStringLiteral(": ") + stored);
    }
    preferences().setValue(QString::fromLatin1(kUserInfoKey), QString::fromStdString(writeJson(user)));
    preferences().sync();
    if (preferences().status() != QSettings::NoError) {
        qWarning().noquote() << "[auth][user-info-store-failed]";
        co_await secrets().remove(tokenKey);
        throw LoginError(lookUpText(QStringLiteral("login_failed")));
    }
    m_token.set(token);
    m_userInfo.set(Json(user));
    m_isLoggedIn.set(true);
    startUserInfoWatcher(false);
    co_return true;
}

void AuthService::startUserInfoWatcher(bool refreshImmediately)
{
    m_timer.cancel();
    if (!m_isLoggedIn.value() || currentAuthToken().trimmed().isEmpty())
        return;
    if (refreshImmediately)
        refreshUserInfoNow();
    m_timer = Clock::periodic(kUserInfoRefreshMs, this, [this] { refreshUserInfoNow(); });
}

void AuthService::stopUserInfoWatcher()
{
    m_timer.cancel();
}

QCoro::Task<bool> AuthService::refreshUserInfoNow()
{
    if (m_refreshing)
        co_return false;
    const QString token = currentAuthToken().trimmed();
    if (!m_isLoggedIn.value() || token.isEmpty())
        co_return false;
    m_refreshing = true;
    struct Clear
    {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_refreshing};
    try {
        HttpRequestOptions options;
        options.headers = buildAuthHeaders(token);
        const QString url = HttpService::backendBaseUrl() + QStringLiteral("/user/info");
        const HttpServiceResponse r = co_await find<HttpService>().get(url, options);
        if (r.statusCode == 0)
            co_return false;
        const JsonObject body = parseBody(r.body).value_or(JsonObject());
        if (body.contains("code") && toInt(body.at("code")) != 0)
            co_return false;
        JsonObject payload = objectOf(body, "data");
        if (payload.empty())
            payload = objectOf(body, "user");
        if (payload.empty() && body.contains("uid")) {
            payload = body;
            for (const char* k : {"code", "msg", "message"})
                eraseKey(payload, k);
        }
        for (const char* k : {"token", "access_token", "accessToken", "auth_token"})
            eraseKey(payload, k);
        if (payload.empty())
            co_return false;
        // Signed out while the answer was on its way.
        if (currentAuthToken().trimmed() != token)
            co_return false;
        JsonObject merged = normalizeMap(m_userInfo.value());
        for (const auto& kv : payload)
            merged[kv.key()] = kv.value();
        preferences().setValue(QString::fromLatin1(kUserInfoKey), QString::fromStdString(writeJson(merged)));
        preferences().sync();
        m_userInfo.set(Json(merged));
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<void> AuthService::clearSession()
{
    stopUserInfoWatcher();
    m_token.set(std::nullopt);
    m_userInfo.set(Json(JsonObject()));
    m_isLoggedIn.set(false);
    const QString tokenKey = QString::fromLatin1(kTokenKey);
    const QString error = co_await secrets().remove(tokenKey);
    if (!error.isEmpty())
        qWarning().noquote() << "[auth][token-remove-failed] error=" << error;
    preferences().remove(QString::fromLatin1(kTokenKey));
    preferences().remove(QString::fromLatin1(kUserInfoKey));
    preferences().sync();
}

QString AuthSessionGateForwarder::currentAuthToken() const
{
    auto* auth = tryFind<AuthService>();
    return auth ? auth->currentAuthToken() : QString();
}

QCoro::Task<void> AuthSessionGateForwarder::clearSession()
{
    if (auto* auth = tryFind<AuthService>())
        co_await auth->clearSession();
}

} // namespace morvi
