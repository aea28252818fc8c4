#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/account/secret_store.h"
#include "common/services/database/database_models.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {



// A failure the user is shown; `textKey` is the translation key of the message.
class AccountError : public std::runtime_error
{
public:
    explicit AccountError(const QString& key)
        : std::runtime_error(key.toStdString())
        , textKey(key)
    {
    }
    QString textKey;
};

// The precheck of an account switch refused the account; what() is the text to show.
class ApiAccountSwitchPrecheckException : public std::runtime_error
{
public:
    explicit ApiAccountSwitchPrecheckException(const QString& message)
        : std::runtime_error(message.toStdString())
        , text(message)
    {
    }
    QString text;
};

enum class AccountSwitchTaskStatus { pending, running, success, failed };

struct AccountSwitchTaskState
{
    QString id;
    QString title; // text key
    AccountSwitchTaskStatus status = AccountSwitchTaskStatus::pending;
    bool operator==(const AccountSwitchTaskState&) const = default;
};

// The exchange API accounts: the shared account list, the logged-in account and the credentials,
// stored encrypted under a master key kept in the secret store.
//
// The list shown to views never holds credentials: "apiKey", "apiSecret" and "apiPassphrase" are
// always empty there. Credentials live in a separate holder and are handed out only by
// ensureCurrentLoggedInCredentialsLoaded and ensureAccountCredentialsLoaded.
class ApiAccountService final : public UserDataAccountStore
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiAccountService)

public:
    static constexpr const char* kMasterKeyName = "cuw_dsyx_xgpzru_ijc_z8";

    struct PlainCredentialBundle
    {
        QString apiKey;
        QString apiSecret;
        QString apiPassphrase;
        bool complete() const { return !apiKey.isEmpty() && !apiSecret.isEmpty(); }
    };

    explicit ApiAccountService(std::unique_ptr<SecretStore> secrets = {});
    ~ApiAccountService() override;

    static ApiAccountService& to();

    // --- UserDataAccountStore ---
    QList<Json> accounts() const override { return m_accounts; }
    std::optional<Json> currentLoggedInAccount() const override;
    // The current account with the credentials already in memory filled in (none loaded: empty).
    std::optional<Json> currentAccountWithLoadedCredentials() const;
    QCoro::Task<std::optional<Json>> ensureCurrentLoggedInCredentialsLoaded() override;
    // A stored account (a record of accounts()) with its credentials filled in, loaded from the
    // store when not yet in memory; none when the account is gone or its credentials cannot be read.
    QCoro::Task<std::optional<Json>> ensureAccountCredentialsLoaded(Json record);
    QCoro::Task<void> updateAccountVerifyInfo(QString checkedAt, QString message, QString name,
                                              QString platform) override;
    void replaceAccount(int index, Json record) override;

    QCoro::Task<std::optional<ApiAccount>> getCurrentLoggedInAccountRecord();
    QCoro::Task<void> initAccountCache(bool verifyNow = true);
    // Throws AccountError ("account_secret_store_unavailable") or DatabaseError.
    QCoro::Task<void> saveAccount(QString apiKey, QString apiPassphrase, QString apiSecret, QString name,
                                  QString platform);
    QCoro::Task<void> saveAccountAndCache(QString apiKey, QString apiPassphrase, QString apiSecret, QString name,
                                          QString platform);
    QCoro::Task<void> deleteAccount(QString name, QString platform);
    QCoro::Task<void> updateAccountName(QString newName, QString oldName, QString platform);
    void updateAccountVerifyInfoInCache(const QString& lastCheckedAt, const QString& message, const QString& name,
                                        const QString& platform);
    QCoro::Task<bool> isApiKeyExists(QString apiKey);
    // The credentials of a stored row (decrypted, or read from an older plain row).
    QCoro::Task<PlainCredentialBundle> resolveRowCredentials(ApiAccount row);
    // Records a key check in the shared list without re-sorting it; absent parts stay.
    void recordVerifyInfoInCache(const QString& lastCheckedAt, const std::optional<QString>& message,
                                 std::optional<int> status, const QString& name, const QString& platform);

    QCoro::Task<QString> decryptApiKey(QString cipher, QString mac, QString nonce);
    QCoro::Task<QString> decryptApiPassphrase(QString cipher, QString mac, QString nonce);

    // --- account switch ---
    static constexpr qint64 kSwitchTaskTimeoutMs = 20'000;
    using Precheck = std::function<QCoro::Task<std::optional<QString>>()>;
    // Runs the six switch tasks; throws the error of a failed switch. Partial: the hook below is told.
    QCoro::Task<void> loginAccountWithProgress(QString name, QString platform, Precheck precheck);
    Rx<bool>& accountSwitching() { return m_switching; }
    Rx<QString>& accountSwitchTarget() { return m_switchTarget; }
    Rx<double>& accountSwitchProgress() { return m_switchProgress; }
    Rx<QString>& accountSwitchCurrentItem() { return m_switchItem; }
    Rx<QList<AccountSwitchTaskState>>& accountSwitchTasks() { return m_switchTasks; }
    // What the views do around a switch: show and hide the progress layer, the partial-failure alert.
    struct SwitchPresenter
    {
        std::function<void(const QString& label)> show;
        std::function<void()> hide;
        std::function<QCoro::Task<void>()> partialFailure;
    };
    void setSwitchPresenter(SwitchPresenter presenter) { m_switchPresenter = std::move(presenter); }
    static double switchProgressOf(const QList<AccountSwitchTaskState>& tasks);

    // The key check of the current account, run after a reload with verifyNow (the key status watcher).
    using VerifyCurrent = std::function<QCoro::Task<void>()>;
    void setVerifyCurrentAccount(VerifyCurrent verify) { m_verifyCurrent = std::move(verify); }
    void setSecretStore(std::unique_ptr<SecretStore> secrets);

    // Why the credentials could not be read, as a text key; empty when fine.
    const QString& credentialProblem() const { return m_credentialProblem; }

    static int compareAccountOrder(const Json& a, const Json& b);
    static QDateTime toDateTime(const Json& v);
    static std::optional<Json> pickCurrentAccountMap(const QList<Json>& accounts);
    static std::optional<ApiAccount> pickLoggedInAccountRecord(const QList<ApiAccount>& rows);
    static Json accountMap(const ApiAccount& row);
    static bool hasEncryptedCredentials(const ApiAccount& row);

signals:
    void masterKeySettled();
    void credentialProblemChanged();

private:
    struct MasterKeyResult
    {
        std::optional<QByteArray> key;
        QString error;
    };
    // Read once, created once when missing (single-flight).
    QCoro::Task<MasterKeyResult> getOrCreateMasterKey();
    QCoro::Task<PlainCredentialBundle> resolvePlainCredential(ApiAccount row);
    // The row's decrypted credentials, kept for its account; nullopt when they are incomplete.
    QCoro::Task<std::optional<PlainCredentialBundle>> hydrateCredentials(ApiAccount row);
    QCoro::Task<QString> decryptText(EncryptedText value);
    void installEncryptor();
    void sortAccountCacheInPlace();
    void setCredentialProblem(const QString& key);
    QCoro::Task<void> refreshSymbolsFromDatabaseForActiveAccount();

    void setSwitchTaskState(const QString& id, AccountSwitchTaskStatus status);
    QCoro::Task<bool> runAccountSwitchTask(std::function<QCoro::Task<void>()> action, QString id, QString title,
                                           bool strict);

    Rx<bool> m_switching{false};
    Rx<QString> m_switchTarget;
    Rx<double> m_switchProgress{0};
    Rx<QString> m_switchItem;
    Rx<QList<AccountSwitchTaskState>> m_switchTasks;
    SwitchPresenter m_switchPresenter;
    QList<Json> m_accounts;
    std::map<qint64, PlainCredentialBundle> m_credentials;
    std::unique_ptr<SecretStore> m_secrets;
    std::optional<QByteArray> m_masterKey;
    bool m_masterKeyPending = false;
    MasterKeyResult m_lastKeyResult;
    quint64 m_cacheGeneration = 0;
    VerifyCurrent m_verifyCurrent;
    QString m_credentialProblem;
};

} // namespace morvi
