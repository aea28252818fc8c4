#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/account/secret_store.h"
#include "common/services/http_service.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

class QSettings;

namespace morvi {

// A login refusal; the message is the text to show.
class LoginError : public std::runtime_error
{
public:
    explicit LoginError(const QString& message)
        : std::runtime_error(message.toStdString())
        , text(message)
    {
    }
    QString text;
};

// The session with the service backend: login, the stored token (secret store) and user
// information (preferences), the periodic user-information refresh and the request headers.
class AuthService final : public Controller, public AuthSessionGate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthService)

public:
    static constexpr const char* kTokenKey = "qix_view_auth_token";
    static constexpr const char* kUserInfoKey = "qix_view_auth_user_info";
    static constexpr qint64 kUserInfoRefreshMs = 20'000;

    // `preferencesPath`: the preferences file; the user's configuration folder when empty.
    explicit AuthService(std::unique_ptr<SecretStore> secrets = {}, QString preferencesPath = {});
    ~AuthService() override;
    static AuthService& to();

    Rx<bool>& isLoggedIn() { return m_isLoggedIn; }
    Rx<std::optional<QString>>& token() { return m_token; }
    Rx<Json>& userInfo() { return m_userInfo; }

    QCoro::Task<void> initFromStorage();
    // Throws LoginError with the text to show.
    QCoro::Task<bool> login(QString email, QString password);
    void startUserInfoWatcher(bool refreshImmediately = true);
    void stopUserInfoWatcher();
    QCoro::Task<bool> refreshUserInfoNow();

    // AuthSessionGate
    QString currentAuthToken() const override { return m_token.value().value_or(QString()); }
    QCoro::Task<void> clearSession() override;

    static HttpHeaders buildAuthHeaders(const QString& token);
    static qint64 toInt(const Json& v);
    static JsonObject normalizeMap(const Json& v);
    static QString normalizeTokenCandidate(const QString& candidate);
    static QString extractTokenFromCookieChain(const QString& chain);
    static QString resolveToken(const JsonObject& body, const JsonObject& data, const QMap<QString, QString>& headers);
    static JsonObject resolveUserInfo(const JsonObject& body, const JsonObject& data, const QString& email);

protected:
    void onClose() override { stopUserInfoWatcher(); }

private:
    SecretStore& secrets();
    QSettings& preferences();
    void logLoginNetworkFailure(const QString& reason);

    std::unique_ptr<SecretStore> m_secrets;
    QString m_preferencesPath;
    std::unique_ptr<QSettings> m_preferences;
    Rx<bool> m_isLoggedIn{false};
    Rx<std::optional<QString>> m_token;
    Rx<Json> m_userInfo{JsonObject()};
    ScopedTimer m_timer;
    bool m_refreshing = false;
};

// The HTTP client finds the session by its own interface type; this forwards to AuthService.
class AuthSessionGateForwarder final : public AuthSessionGate
{
public:
    QString currentAuthToken() const override;
    QCoro::Task<void> clearSession() override;
};

} // namespace morvi
