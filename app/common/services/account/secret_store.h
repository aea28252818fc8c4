#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

namespace morvi {

// Named secrets kept outside the data folder.
class SecretStore
{
public:
    struct ReadResult
    {
        bool ok = false;    // the store answered
        bool found = false; // it holds a value under the key
        QString value;
        QString error;
    };

    virtual ~SecretStore();
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    // The error text, empty on success.
    virtual QCoro::Task<QString> write(QString key, QString value) = 0;
    virtual QCoro::Task<QString> remove(QString key) = 0;
    virtual QString describe() const = 0;

    // The store of this process: the system keyring; where none answers, a file store in the
    // user's private configuration folder. MORVI_SECRET_STORE=file picks the file store directly
    // (MORVI_SECRET_STORE_DIR overrides its folder).
    static std::unique_ptr<SecretStore> createDefault();
    static QString defaultFileStoreFolder();
};

// The system keyring through QtKeychain. `available` becomes false once it reports no backend.
class KeychainSecretStore final : public SecretStore
{
public:
    explicit KeychainSecretStore(QString service);
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<QString> write(QString key, QString value) override;
    QCoro::Task<QString> remove(QString key) override;
    QString describe() const override { return QStringLiteral("keyring"); }
    bool backendMissing() const { return m_backendMissing; }

private:
    QString m_service;
    bool m_backendMissing = false;
};

// One file per key in a folder of mode 0700, each file of mode 0600, written atomically.
class FileSecretStore final : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<QString> write(QString key, QString value) override;
    QCoro::Task<QString> remove(QString key) override;
    QString describe() const override { return QStringLiteral("file:") + m_folder; }
    const QString& folder() const { return m_folder; }

private:
    QString pathOf(const QString& key) const;
    QString m_folder;
};

// The keyring first; the file store only while the keyring reports that no backend exists.
// A value already in the file store is still found after a keyring appears.
class FallbackSecretStore final : public SecretStore
{
public:
    // Called once, when this store first turns to its file store: the folder and the keyring's error.
    using FallbackListener = std::function<void(const QString& folder, const QString& reason)>;

    FallbackSecretStore(std::unique_ptr<KeychainSecretStore> primary, std::unique_ptr<FileSecretStore> fallback,
                        FallbackListener onFallback = {});
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<QString> write(QString key, QString value) override;
    QCoro::Task<QString> remove(QString key) override;
    QString describe() const override;

private:
    void noteFallback(const QString& why);
    std::unique_ptr<KeychainSecretStore> m_primary;
    std::unique_ptr<FileSecretStore> m_fallback;
    FallbackListener m_onFallback;
    bool m_usingFallback = false;
};

struct AppNotificationRequest;

// Tells the user once per process that, for want of a keyring, their secrets (the master key of the
// API credentials, the login token) are kept in owner-only files, and where. Reports made before the
// app attaches its presenter wait for it; later ones are dropped.
class SecretStoreNotice final
{
public:
    struct Note
    {
        QString folder;
        QString reason;
    };
    using Presenter = std::function<void(const Note&)>;

    // The notice of this process; the default secret store reports to it.
    static SecretStoreNotice& instance();

    void report(Note note);
    void attach(Presenter presenter);
    bool told() const { return m_told; }
    const std::optional<Note>& pending() const { return m_pending; }

    // The notification that tells it, in the current language.
    static AppNotificationRequest request(const Note& note);

private:
    void tell();
    Presenter m_presenter;
    std::optional<Note> m_pending;
    bool m_told = false;
};

} // namespace morvi
