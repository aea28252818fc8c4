/*
 * Keeps the exchange accounts of the database in a memory cache, with their plain credentials in a
 * separate map by account id, and runs account switches. Saves, deletions and renames write to the
 * database first; the cache follows, either rebuilt by initAccountCache or edited in one record.
 * Encrypting and decrypting need the master key, which getOrCreateMasterKey reads from the secret
 * store or creates there. Cached records carry blank credentials, and filled ones are copies made
 * on request. loginAccountWithProgress runs a switch as six tasks in a row and publishes their
 * state as it goes.
 */
#include "common/services/account/api_account_service.h"

#include <algorithm>
#include <memory>

#include <QDebug>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/account/credential_cipher.h"
#include "common/services/account/secret_store.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "global/clock.h"
#include "global/next_signal.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

QString rowTag(const ApiAccount& row)
{
    return QStringLiteral("id=%1 platform=%2 name=%3").arg(row.id).arg(row.platform, row.name);
}

// Takes an integer or its text: 1 and " 1 " both give 1, and text that does not parse gives 0.
int toInt(const Json& v)
{
    if (v.is_int64())
        return int(v.get_int64());
    if (v.is_uint64())
        return int(v.get_uint64());
    bool ok = false;
    const int n = JsonRead::asStr(v).trimmed().toInt(&ok);
    return ok ? n : 0;
}

int field(const Json& m, std::string_view key)
{
    return toInt(JsonRead::field(m, key));
}

Json withCredentials(Json account, const ApiAccountService::PlainCredentialBundle& c)
{
    // A value that is not an object comes back unchanged.
    if (auto* o = account.if_object()) {
        (*o)["apiKey"] = toStd(c.apiKey);
        (*o)["apiSecret"] = toStd(c.apiSecret);
        (*o)["apiPassphrase"] = toStd(c.apiPassphrase);
    }
    return account;
}

Json withoutCredentials(Json account)
{
    // The empty bundle overwrites the three fields with empty texts and does not remove them, so
    // the record keeps its shape.
    return withCredentials(std::move(account), {});
}

bool blank(const QString& s)
{
    return s.trimmed().isEmpty();
}

} // namespace

ApiAccountService::ApiAccountService(std::unique_ptr<SecretStore> secrets)
    : m_secrets(std::move(secrets))
{
}

ApiAccountService::~ApiAccountService() = default;

ApiAccountService& ApiAccountService::to()
{
    return find<ApiAccountService>();
}

void ApiAccountService::setSecretStore(std::unique_ptr<SecretStore> secrets)
{
    m_secrets = std::move(secrets);
    // The cached key came from the previous store; dropping it makes the next use read the new
    // one.
    m_masterKey.reset();
}

// --- order and picking -------------------------------------------------------------------------

QDateTime ApiAccountService::toDateTime(const Json& v)
{
    // Integers are milliseconds since the epoch. Text is tried as ISO with milliseconds, then as
    // plain ISO, then as a millisecond count. What fits none of these gives the epoch itself,
    // which sorts as the oldest.
    if (v.is_int64() || v.is_uint64())
        return QDateTime::fromMSecsSinceEpoch(JsonRead::asInt(v));
    if (v.is_string()) {
        const QString text = JsonRead::asStr(v).trimmed();
        QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(text, Qt::ISODate);
        if (dt.isValid())
            return dt;
        bool ok = false;
        const qint64 ms = text.toLongLong(&ok);
        if (ok)
            return QDateTime::fromMSecsSinceEpoch(ms);
    }
    return QDateTime::fromMSecsSinceEpoch(0);
}

// Negative when a goes first: the higher isDefault wins, then the later updatedAt, so with equal
// flags 10:00 goes before 09:00. A full tie gives 0, and the stable sorts that use this then keep
// the existing order.
int ApiAccountService::compareAccountOrder(const Json& a, const Json& b)
{
    const int da = field(a, "isDefault");
    const int db = field(b, "isDefault");
    if (da != db)
        return da > db ? -1 : 1;
    const qint64 ta = toDateTime(JsonRead::field(a, "updatedAt")).toMSecsSinceEpoch();
    const qint64 tb = toDateTime(JsonRead::field(b, "updatedAt")).toMSecsSinceEpoch();
    if (ta != tb)
        return ta > tb ? -1 : 1;
    return 0;
}

std::optional<Json> ApiAccountService::pickCurrentAccountMap(const QList<Json>& accounts)
{
    auto firstWhere = [&](std::string_view key) -> std::optional<Json> {
        std::optional<Json> best;
        // The strict comparison keeps the earlier of two accounts that tie.
        for (const Json& a : accounts)
            if (field(a, key) == 1 && (!best || compareAccountOrder(a, *best) < 0))
                best = a;
        return best;
    };
    // An account with isDefault 1 wins whatever its status; status 1 is looked at only when there
    // is no such account.
    if (auto d = firstWhere("isDefault"))
        return d;
    return firstWhere("status");
}

// Makes the same two passes as pickCurrentAccountMap, on database rows: the newest default, else
// the newest row with status 1. The two choices must agree, because
// ensureCurrentLoggedInCredentialsLoaded puts the credentials of the row picked here onto the
// record picked there.
std::optional<ApiAccount> ApiAccountService::pickLoggedInAccountRecord(const QList<ApiAccount>& rows)
{
    std::optional<ApiAccount> best;
    for (const ApiAccount& r : rows)
        if (r.isDefault == 1 && (!best || r.updatedAt > best->updatedAt))
            best = r;
    if (best)
        return best;
    for (const ApiAccount& r : rows) {
        if (r.status != 1)
            continue;
        if (!best || r.isDefault > best->isDefault || (r.isDefault == best->isDefault && r.updatedAt > best->updatedAt))
            best = r;
    }
    return best;
}

Json ApiAccountService::accountMap(const ApiAccount& row)
{
    JsonObject o;
    o["id"] = row.id;
    o["platform"] = toStd(row.platform);
    o["name"] = toStd(row.name);
    o["status"] = row.status;
    o["isDefault"] = row.isDefault;
    o["lastCheckedAt"] = toStd(row.lastCheckedAt);
    o["message"] = toStd(row.message);
    // Blank on purpose: the plain values are kept in m_credentials and are added only to copies
    // that are handed out.
    o["apiKey"] = "";
    o["apiSecret"] = "";
    o["apiPassphrase"] = "";
    o["updatedAt"] = toStd(row.updatedAt.toString(Qt::ISODateWithMs));
    return o;
}

// One filled cipher is enough. initAccountCache uses this to tell a row whose credentials could
// not be read from one that has none stored.
bool ApiAccountService::hasEncryptedCredentials(const ApiAccount& row)
{
    return !blank(row.apiKeyCipher) || !blank(row.apiSecretCipher) || !blank(row.apiPassphraseCipher);
}

std::optional<Json> ApiAccountService::currentLoggedInAccount() const
{
    return pickCurrentAccountMap(m_accounts);
}

// Loads nothing: when the credentials are not in the map yet, the record comes back with its blank
// fields. ensureCurrentLoggedInCredentialsLoaded is the variant that fetches them.
std::optional<Json> ApiAccountService::currentAccountWithLoadedCredentials() const
{
    std::optional<Json> current = currentLoggedInAccount();
    if (!current)
        return current;
    const auto it = m_credentials.find(JsonRead::integer(*current, "id"));
    if (it != m_credentials.end())
        return withCredentials(*current, it->second);
    return current;
}

void ApiAccountService::sortAccountCacheInPlace()
{
    if (m_accounts.size() < 2)
        return;
    std::stable_sort(m_accounts.begin(), m_accounts.end(),
                     [](const Json& a, const Json& b) { return compareAccountOrder(a, b) < 0; });
}

void ApiAccountService::setCredentialProblem(const QString& key)
{
    // Setting the same key again sends no signal; an empty key stands for no problem.
    if (m_credentialProblem == key)
        return;
    m_credentialProblem = key;
    emit credentialProblemChanged();
}

// --- master key and cipher ---------------------------------------------------------------------

QCoro::Task<ApiAccountService::MasterKeyResult> ApiAccountService::getOrCreateMasterKey()
{
    // One read-or-create at a time: later callers wait and then find the key.
    while (m_masterKeyPending)
        co_await nextSignal(this, &ApiAccountService::masterKeySettled);
    // The loop above tests the flag again after each wake-up, because another waiter may already
    // have begun a new attempt. After a failed attempt the key is still unset here, so a caller
    // that waited goes on to try for itself.
    if (m_masterKey)
        co_return MasterKeyResult{m_masterKey, {}};
    if (!m_secrets)
        m_secrets = SecretStore::createDefault();
    // No co_await stands between the loop's last test and this line, so two callers on the same
    // thread cannot both get here.
    m_masterKeyPending = true;
    MasterKeyResult result;
    try {
        const QString name = QString::fromLatin1(kMasterKeyName);
        const SecretStore::ReadResult read = co_await m_secrets->read(name);
        // A store that cannot be read is not the same as a missing key: creating one in this case
        // could overwrite a key that still exists.
        if (!read.ok) {
            qWarning().noquote() << "[account][master-key-unavailable] store=" << m_secrets->describe()
                                 << "error=" << read.error;
            result.error = QStringLiteral("account_secret_store_unavailable");
        } else if (read.found && !read.value.trimmed().isEmpty()) {
            // Decoding is strict, so a stray character fails the whole text and is not skipped.
            // The result must also have exactly kKeyBytes bytes.
            const auto decoded = QByteArray::fromBase64Encoding(read.value.trimmed().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded && (*decoded).size() == CredentialCipher::kKeyBytes) {
                result.key = *decoded;
            } else {
                // Never replaced: a new key would make every stored credential unreadable for good.
                qWarning().noquote() << "[account][master-key-unreadable] store=" << m_secrets->describe();
                result.error = QStringLiteral("account_master_key_unavailable");
            }
        } else {
            // A lost key leaves the encrypted rows unreadable; saving an account again stores it under the new key.
            const QByteArray fresh = CredentialCipher::randomBytes(CredentialCipher::kKeyBytes);
            const QString encoded = QString::fromLatin1(fresh.toBase64());
            const QString error = co_await m_secrets->write(name, encoded);
            // The new key counts only once it is stored. Used after a failed write, it would
            // encrypt rows that could not be decrypted after a restart.
            if (error.isEmpty()) {
                result.key = fresh;
                qDebug().noquote() << "[account][master-key-created] store=" << m_secrets->describe();
            } else {
                qWarning().noquote() << "[account][master-key-store-failed] store=" << m_secrets->describe()
                                     << "error=" << error;
                result.error = QStringLiteral("account_secret_store_unavailable");
            }
        }
    } catch (const std::exception& e) {
        result.error = QStringLiteral("account_secret_store_unavailable");
        qWarning().noquote() << "[account][master-key-unavailable] error=" << e.what();
    }
    // A failure is not remembered, so the next call tries the store again.
    if (result.key)
        m_masterKey = result.key;
    // The catch above turns an exception into an error text so that this point is still reached;
    // otherwise waiters would hang. The flag is cleared before the signal because a woken waiter
    // tests it again.
    m_masterKeyPending = false;
    emit masterKeySettled();
    co_return result;
}

void ApiAccountService::installEncryptor()
{
    // The lambda holds its own copy of the key and does not reach back into this object. It keeps
    // the key known at this moment, so both callers obtain the master key first; without one it
    // would give no encrypted text.
    const std::optional<QByteArray> key = m_masterKey;
    find<DatabaseService>().setCredentialEncryptor([key](const QString& plain) -> std::optional<EncryptedText> {
        if (!key)
            return std::nullopt;
        return CredentialCipher::encrypt(*key, plain);
    });
}

// Throws AccountError with a text key in both failure cases: when there is no master key, and when
// the value does not decrypt with it.
QCoro::Task<QString> ApiAccountService::decryptText(EncryptedText value)
{
    const MasterKeyResult key = co_await getOrCreateMasterKey();
    if (!key.key)
        throw AccountError(key.error);
    QString error;
    const std::optional<QString> plain = CredentialCipher::decrypt(*key.key, value, &error);
    if (!plain)
        throw AccountError(QStringLiteral("account_credentials_unreadable"));
    co_return *plain;
}

QCoro::Task<QString> ApiAccountService::decryptApiKey(QString cipher, QString mac, QString nonce)
{
    // The parameters run cipher, mac, nonce, but the value is filled as cipher, nonce, mac. All
    // three are QString, so a swap would still compile.
    EncryptedText value{cipher, nonce, mac};
    co_return co_await decryptText(std::move(value));
}

QCoro::Task<QString> ApiAccountService::decryptApiPassphrase(QString cipher, QString mac, QString nonce)
{
    // An account may have no passphrase, so missing parts give an empty text and no error.
    if (cipher.isEmpty() || mac.isEmpty() || nonce.isEmpty())
        co_return QString();
    EncryptedText value{cipher, nonce, mac};
    co_return co_await decryptText(std::move(value));
}

// Gives the row's plain credentials, or an empty bundle when they cannot be had. A complete set of
// plain texts in the row is taken before the ciphers are looked at. Standard exceptions are logged
// here and do not reach the caller.
QCoro::Task<ApiAccountService::PlainCredentialBundle> ApiAccountService::resolvePlainCredential(ApiAccount row)
{
    PlainCredentialBundle plain{row.apiKey.trimmed(), row.apiSecret.trimmed(), row.apiPassphrase.trimmed()};
    if (plain.complete()) {
        // Written by an older version: encrypt it now; a failure is tried again at the next read.
        try {
            const MasterKeyResult key = co_await getOrCreateMasterKey();
            if (!key.key)
                throw AccountError(key.error);
            // The database service must have the encryptor before it is handed the plain values.
            installEncryptor();
            co_await find<DatabaseService>().updateApiAccountCredentials(row.id, plain.apiKey, plain.apiSecret,
                                                                         plain.apiPassphrase);
            qDebug().noquote() << "[account][legacy-migrated]" << rowTag(row);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[account][legacy-migrate-failed]" << rowTag(row) << "error=" << e.what();
        }
        // Returned even when the encryption above failed, so the account can still be used.
        co_return plain;
    }
    // Key and secret each need their cipher, nonce and mac. The passphrase is not tested, as it
    // may be absent.
    if (blank(row.apiKeyCipher) || blank(row.apiKeyNonce) || blank(row.apiKeyMac) || blank(row.apiSecretCipher)
        || blank(row.apiSecretNonce) || blank(row.apiSecretMac))
        co_return PlainCredentialBundle{};
    try {
        PlainCredentialBundle out;
        out.apiKey = co_await decryptApiKey(row.apiKeyCipher, row.apiKeyMac, row.apiKeyNonce);
        out.apiSecret = co_await decryptApiKey(row.apiSecretCipher, row.apiSecretMac, row.apiSecretNonce);
        out.apiPassphrase =
            co_await decryptApiPassphrase(row.apiPassphraseCipher, row.apiPassphraseMac, row.apiPassphraseNonce);
        co_return out;
    } catch (const AccountError& e) {
        qWarning().noquote() << "[account][credential-decrypt-failed]" << rowTag(row) << "error=" << e.textKey;
        // An AccountError carries a text key that can be published as the credential problem;
        // other exceptions are just logged.
        setCredentialProblem(e.textKey);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][credential-decrypt-failed]" << rowTag(row) << "error=" << e.what();
    }
    co_return PlainCredentialBundle{};
}

// --- loading -----------------------------------------------------------------------------------

QCoro::Task<std::optional<ApiAccount>> ApiAccountService::getCurrentLoggedInAccountRecord()
{
    const QList<ApiAccount> rows = co_await find<DatabaseService>().getApiAccounts();
    co_return pickLoggedInAccountRecord(rows);
}

QCoro::Task<void> ApiAccountService::initAccountCache(bool verifyNow)
{
    // The number of this load. A later call raises m_cacheGeneration, and the comparison before
    // the assignment below then shows that this result is stale.
    const quint64 generation = ++m_cacheGeneration;
    DatabaseService& db = find<DatabaseService>();
    QList<ApiAccount> rows = co_await db.getApiAccounts();
    QList<Json> maps;
    std::map<qint64, PlainCredentialBundle> credentials;
    if (!rows.isEmpty()) {
        const std::optional<ApiAccount> picked = pickLoggedInAccountRecord(rows);
        if (picked) {
            const auto defaults = std::count_if(rows.begin(), rows.end(), [](const ApiAccount& r) { return r.isDefault == 1; });
            // Brings the stored flags to exactly one default, on the picked row. With two
            // defaults, or with none but a row of status 1, the picked account is stored as the
            // logged-in one, and the rows are read again because their flags have changed.
            if (defaults != 1 || picked->isDefault != 1) {
                co_await db.switchLoggedInApiAccount(picked->platform, picked->name);
                rows = co_await db.getApiAccounts();
            }
        }
        bool problem = false;
        for (const ApiAccount& row : rows) {
            Json map = accountMap(row);
            try {
                // Other rows are not decrypted here; ensureAccountCredentialsLoaded fetches theirs
                // on demand.
                if (row.isDefault == 1 || row.status == 1) {
                    const PlainCredentialBundle c = co_await resolvePlainCredential(row);
                    // An incomplete bundle is a problem only when the row holds ciphers; an
                    // account stored without credentials is not reported.
                    if (c.complete())
                        credentials[row.id] = c;
                    else if (hasEncryptedCredentials(row))
                        problem = true;
                }
            } catch (const std::exception& e) {
                // A row that fails is logged and still listed below, so it does not hide the other
                // accounts.
                qWarning().noquote() << "[account][cache-load-failed]" << rowTag(row) << "error=" << e.what();
            }
            // A balance written by an exchange service survives a reload of the same account.
            for (const Json& old : std::as_const(m_accounts))
                if (JsonRead::integer(old, "id") == row.id)
                    if (const Json* balance = JsonRead::find(old, "balance"))
                        map.as_object()["balance"] = *balance;
            maps.append(std::move(map));
        }
        // resolvePlainCredential may have set the text during the loop, so it is cleared only when
        // no row had a problem.
        if (!problem)
            setCredentialProblem({});
    }
    std::stable_sort(maps.begin(), maps.end(), [](const Json& a, const Json& b) { return compareAccountOrder(a, b) < 0; });
    // Overlapping loads: the last one started wins.
    if (generation != m_cacheGeneration)
        co_return;
    // Both members are replaced with no suspension in between, so listeners see records and
    // credentials of the same load.
    m_accounts = std::move(maps);
    m_credentials = std::move(credentials);
    emit accountsChanged();
    if (verifyNow && m_verifyCurrent)
        co_await m_verifyCurrent();
    if (auto* config = tryFind<ConfigService>())
        co_await config->syncExchangePlatformWithAccount();
}

// --- changes -----------------------------------------------------------------------------------

QCoro::Task<void> ApiAccountService::saveAccount(QString apiKey, QString apiPassphrase, QString apiSecret, QString name,
                                                 QString platform)
{
    DatabaseService& db = find<DatabaseService>();
    // The key is obtained before anything is written: without it the save throws and the database
    // is left untouched.
    const MasterKeyResult key = co_await getOrCreateMasterKey();
    if (!key.key)
        throw AccountError(key.error);
    installEncryptor();
    co_await db.upsertApiAccount(platform, name, apiKey, apiSecret, apiPassphrase);
    // The account just saved becomes the logged-in one. The cache is not updated here;
    // saveAccountAndCache does that afterwards.
    co_await db.switchLoggedInApiAccount(platform, name);
}

QCoro::Task<void> ApiAccountService::refreshSymbolsFromDatabaseForActiveAccount()
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        co_return;
    co_await config->syncExchangePlatformWithAccount();
    if (tryFind<StreamService>())
        co_await config->refreshSymbolsFromDatabase();
    else
        co_await ConfigService::getSymbolNavList();
}

QCoro::Task<void> ApiAccountService::saveAccountAndCache(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                         QString name, QString platform)
{
    co_await saveAccount(apiKey, apiPassphrase, apiSecret, name, platform);
    // Unlike deleteAccount, this also asks for the verify hook, as the account may have new
    // credentials.
    co_await initAccountCache(true);
    if (auto* config = tryFind<ConfigService>()) {
        co_await refreshSymbolsFromDatabaseForActiveAccount();
        co_await config->syncSymbolsFromServer();
    }
    // The sync is posted to the event loop, so the save does not wait for it. The service is
    // looked up again when the timer fires because it may be gone by then, and with this object as
    // context the call is dropped if the account service is destroyed first.
    if (tryFind<AccountUserWsService>())
        QTimer::singleShot(0, this, [] {
            if (auto* ws = tryFind<AccountUserWsService>())
                ws->syncNow();
        });
}

QCoro::Task<void> ApiAccountService::deleteAccount(QString name, QString platform)
{
    co_await find<DatabaseService>().deleteApiAccount(platform, name);
    co_await initAccountCache();
    if (auto* config = tryFind<ConfigService>()) {
        co_await refreshSymbolsFromDatabaseForActiveAccount();
        co_await config->syncSymbolsFromServer();
    }
    // Awaited here, unlike in saveAccountAndCache, so the task ends only after this sync returns.
    if (auto* ws = tryFind<AccountUserWsService>())
        co_await ws->syncNowAsync();
}

QCoro::Task<void> ApiAccountService::updateAccountName(QString newName, QString oldName, QString platform)
{
    const QString trimmed = newName.trimmed();
    // The trimmed text is compared, so "main " given for "main" is no change and writes nothing.
    if (trimmed.isEmpty() || trimmed == oldName)
        co_return;
    co_await find<DatabaseService>().updateApiAccountName(platform, oldName, trimmed);
    for (Json& a : m_accounts) {
        if (JsonRead::str(a, "platform") == platform && JsonRead::str(a, "name") == oldName) {
            a.as_object()["name"] = toStd(trimmed);
            a.as_object()["updatedAt"] = toStd(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
            // The new updatedAt can change the order. Sorting moves the very elements this loop
            // runs over, so a may then name another record and the loop has to end.
            sortAccountCacheInPlace();
            emit accountsChanged();
            break;
        }
    }
}

void ApiAccountService::updateAccountVerifyInfoInCache(const QString& lastCheckedAt, const QString& message,
                                                       const QString& name, const QString& platform)
{
    // An account that is not in the cache is skipped without a signal.
    for (Json& a : m_accounts) {
        if (JsonRead::str(a, "platform") == platform && JsonRead::str(a, "name") == name) {
            a.as_object()["lastCheckedAt"] = toStd(lastCheckedAt);
            a.as_object()["message"] = toStd(message);
            a.as_object()["updatedAt"] = toStd(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
            sortAccountCacheInPlace();
            emit accountsChanged();
            return;
        }
    }
}

QCoro::Task<void> ApiAccountService::updateAccountVerifyInfo(QString checkedAt, QString message, QString name,
                                                             QString platform)
{
    // The database comes first: if it throws, the cache keeps its old values and no signal goes
    // out.
    co_await find<DatabaseService>().updateApiAccountVerifyInfo(platform, name, checkedAt, message);
    updateAccountVerifyInfoInCache(checkedAt, message, name, platform);
}

void ApiAccountService::replaceAccount(int index, Json record)
{
    if (index < 0 || index >= m_accounts.size() || !record.is_object())
        return;
    // The record passed in may still hold credentials, for example when it began as a filled copy;
    // blanking them keeps them out of m_accounts. The list is not sorted here, so the caller's
    // index stays valid.
    m_accounts[index] = withoutCredentials(std::move(record));
    emit accountsChanged();
}

// --- credentials -------------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> ApiAccountService::ensureCurrentLoggedInCredentialsLoaded()
{
    // There are three outcomes: none without a current account, the record with blank fields when
    // the credentials cannot be had, and a filled copy otherwise.
    const std::optional<Json> current = currentLoggedInAccount();
    if (!current)
        co_return std::nullopt;
    const qint64 id = JsonRead::integer(*current, "id");
    if (auto it = m_credentials.find(id); it != m_credentials.end() && it->second.complete())
        co_return withCredentials(*current, it->second);
    // Declared outside the try so that the handler can name the row in its log line.
    std::optional<ApiAccount> row;
    try {
        row = co_await getCurrentLoggedInAccountRecord();
        if (!row)
            co_return current;
        const std::optional<PlainCredentialBundle> c = co_await hydrateCredentials(*row);
        if (!c)
            co_return current;
        co_return withCredentials(*current, *c);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][credential-hydrate-failed]" << (row ? rowTag(*row) : QString())
                             << "error=" << e.what();
    }
    co_return current;
}

// In contrast to the variant for the current account, a failure here gives none and not the record
// with blank fields.
QCoro::Task<std::optional<Json>> ApiAccountService::ensureAccountCredentialsLoaded(Json record)
{
    const qint64 id = JsonRead::integer(record, "id");
    if (auto it = m_credentials.find(id); it != m_credentials.end() && it->second.complete())
        co_return withCredentials(std::move(record), it->second);
    try {
        const QList<ApiAccount> rows = co_await find<DatabaseService>().getApiAccounts();
        for (const ApiAccount& row : rows) {
            if (row.id != id)
                continue;
            const std::optional<PlainCredentialBundle> c = co_await hydrateCredentials(row);
            if (!c)
                co_return std::nullopt;
            co_return withCredentials(std::move(record), *c);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][credential-hydrate-failed] id=" + QString::number(id) << "error=" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ApiAccountService::PlainCredentialBundle>> ApiAccountService::hydrateCredentials(ApiAccount row)
{
    const PlainCredentialBundle c = co_await resolvePlainCredential(row);
    // Incomplete bundles are not cached, so a failed attempt is repeated at the next request.
    if (!c.complete())
        co_return std::nullopt;
    m_credentials[row.id] = c;
    qDebug().noquote() << "[account][credential-hydrated]" << rowTag(row);
    co_return c;
}

// Leaves m_credentials alone, in contrast to hydrateCredentials.
QCoro::Task<ApiAccountService::PlainCredentialBundle> ApiAccountService::resolveRowCredentials(ApiAccount row)
{
    co_return co_await resolvePlainCredential(std::move(row));
}

void ApiAccountService::recordVerifyInfoInCache(const QString& lastCheckedAt, const std::optional<QString>& message,
                                                std::optional<int> status, const QString& name,
                                                const QString& platform)
{
    for (Json& a : m_accounts) {
        if (JsonRead::str(a, "platform") != platform || JsonRead::str(a, "name") != name)
            continue;
        JsonObject& o = a.as_object();
        o["lastCheckedAt"] = toStd(lastCheckedAt);
        // An absent message or status leaves the cached value as it was.
        if (message)
            o["message"] = toStd(*message);
        if (status)
            o["status"] = *status;
        o["updatedAt"] = toStd(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        emit accountsChanged();
        return;
    }
}

// Tests the key against the current account alone, not against the whole list: first the cached
// credentials, then the stored row. A blank key, a missing row or an exception counts as no match.
QCoro::Task<bool> ApiAccountService::isApiKeyExists(QString apiKey)
{
    const QString key = apiKey.trimmed();
    if (key.isEmpty())
        co_return false;
    const std::optional<Json> current = currentLoggedInAccount();
    if (current) {
        const auto it = m_credentials.find(JsonRead::integer(*current, "id"));
        if (it != m_credentials.end() && it->second.apiKey.trimmed() == key)
            co_return true;
    }
    std::optional<ApiAccount> row;
    try {
        row = co_await getCurrentLoggedInAccountRecord();
        if (!row)
            co_return false;
        const PlainCredentialBundle c = co_await resolvePlainCredential(*row);
        co_return c.apiKey == key;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][apikey-compare-failed]" << (row ? rowTag(*row) : QString())
                             << "error=" << e.what();
    }
    co_return false;
}

namespace {

QString shortError(const QString& text)
{
    QString t = text;
    t.replace(u'\n', u' ');
    t = t.trimmed();
    if (t.isEmpty())
        return QStringLiteral("unknown_error");
    // A text of exactly 120 characters stays whole; one of 121 becomes 123, the first 120 plus
    // three dots.
    if (t.size() > 120)
        t = t.left(120) + QStringLiteral("...");
    return t;
}

QCoro::Task<void> sleepMs(qint64 ms, QObject* context)
{
    // Suspends the coroutine and leaves the event loop running. Both locals live in the coroutine
    // frame and outlast the wait, which the lambda needs because it holds a reference to fired.
    RxNotifier fired;
    ScopedTimer timer = Clock::singleShot(ms, context, [&fired] { emit fired.changed(); });
    co_await qCoro(&fired, &RxNotifier::changed);
}

} // namespace

double ApiAccountService::switchProgressOf(const QList<AccountSwitchTaskState>& tasks)
{
    // Without this an empty list would compute 0 / 0 below.
    if (tasks.isEmpty())
        return 0;
    double sum = 0;
    // A running task counts 0.45, and a finished one counts 1 whether it succeeded or failed. With
    // six tasks, two finished and one running, this gives 2.45 / 6 * 100, about 40.8.
    for (const AccountSwitchTaskState& t : tasks)
        sum += t.status == AccountSwitchTaskStatus::running ? 0.45
            : (t.status == AccountSwitchTaskStatus::success || t.status == AccountSwitchTaskStatus::failed) ? 1.0
                                                                                                             : 0.0;
    return std::clamp(sum / double(tasks.size()) * 100.0, 0.0, 100.0);
}

void ApiAccountService::setSwitchTaskState(const QString& id, AccountSwitchTaskStatus status)
{
    // The list is changed as a copy and stored whole, and the progress is computed from that same
    // copy, so the two match. An unknown id changes nothing.
    QList<AccountSwitchTaskState> tasks = m_switchTasks.value();
    for (AccountSwitchTaskState& t : tasks) {
        if (t.id == id) {
            t.status = status;
            m_switchTasks.set(tasks);
            m_switchProgress.set(switchProgressOf(tasks));
            return;
        }
    }
}

// Runs one task under a time limit and publishes its state. The strict flag decides what a failure
// does: it is thrown on to the caller, or it is logged and reported as false so that the following
// tasks still run.
QCoro::Task<bool> ApiAccountService::runAccountSwitchTask(std::function<QCoro::Task<void>()> action, QString id,
                                                          QString title, bool strict)
{
    m_switchItem.set(title);
    setSwitchTaskState(id, AccountSwitchTaskStatus::running);
    struct Run
    {
        RxNotifier done;
        bool finished = false;
        std::exception_ptr error;
    };
    // Shared ownership is needed because a timeout does not stop the action: it goes on running
    // and writes to this state when it ends, perhaps after this coroutine has returned.
    auto run = std::make_shared<Run>();
    // Started without co_await: the task runs at once up to its first suspension, and the wait
    // below can then have a time limit. State and action are passed as parameters because those
    // are kept in the coroutine frame, while captures would die with this temporary lambda.
    [](std::shared_ptr<Run> state, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
        try {
            co_await work();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        emit state->done.changed();
    }(run, std::move(action));
    // An action that never suspended has already sent its signal, and waiting for it now would
    // just run into the timeout.
    if (!run->finished) {
        const auto signalled = co_await qCoro(&run->done, &RxNotifier::changed, std::chrono::milliseconds(kSwitchTaskTimeoutMs));
        // finished is tested again so that an action that completed as the time ran out is not
        // marked as timed out.
        if (!signalled && !run->finished)
            run->error = std::make_exception_ptr(std::runtime_error("timed out after 20 seconds"));
    }
    if (!run->error) {
        setSwitchTaskState(id, AccountSwitchTaskStatus::success);
        co_return true;
    }
    setSwitchTaskState(id, AccountSwitchTaskStatus::failed);
    if (strict)
        std::rethrow_exception(run->error);
    try {
        std::rethrow_exception(run->error);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("loginAccountWithProgress soft task failed(%1): ").arg(id)
                             << shortError(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<void> ApiAccountService::loginAccountWithProgress(QString name, QString platform, Precheck precheck)
{
    name = name.trimmed();
    platform = platform.trimmed();
    // A call made during a running switch returns at once without an error, so the task list and
    // the progress belong to one switch at a time.
    if (name.isEmpty() || platform.isEmpty() || m_switching.value())
        co_return;
    const QString label = platform + QStringLiteral(" / ") + name;
    // Set before the first co_await, so the test above already turns away calls that arrive while
    // this one is suspended.
    m_switching.set(true);
    m_switchTarget.set(label);
    m_switchProgress.set(0);
    m_switchItem.set(lookUpTextWithParams(QStringLiteral("switching_account_to"), {{QStringLiteral("account"), label}}));
    // The ids must match those in steps below, because setSwitchTaskState finds a task by its id
    // and ignores one it does not know.
    const QList<AccountSwitchTaskState> fresh{
        {QStringLiteral("precheck"), QStringLiteral("check_permission")},
        {QStringLiteral("login"), QStringLiteral("persist_login_account_state")},
        {QStringLiteral("cache"), QStringLiteral("reload_account_cache")},
        {QStringLiteral("runtime"), QStringLiteral("sync_account_runtime")},
        {QStringLiteral("symbols"), QStringLiteral("sync_account_symbol_catalog")},
        {QStringLiteral("account_ws"), QStringLiteral("reconnect_account_channels")},
    };
    m_switchTasks.set(fresh);
    if (m_switchPresenter.show)
        m_switchPresenter.show(label);
    // Let the loop deliver the mask's paint before the first task starts.
    co_await sleepMs(0, this);

    using Action = std::function<QCoro::Task<void>()>;
    struct Step
    {
        const char* id;
        const char* title;
        bool strict;
        Action action;
    };
    // The order matters: cache rebuilds from the flags that login has stored, and the last three
    // work for the account that is then current. The first three are strict, so a failure there
    // leaves the following steps unrun; a failure in the others only makes the result partial.
    const std::vector<Step> steps{
        {"precheck", "check_permission", true,
         [precheck]() -> QCoro::Task<void> {
             if (!precheck)
                 co_return;
             const std::optional<QString> refusal = co_await precheck();
             // A refusal arrives as text and becomes an exception, so that this strict step ends
             // the switch before login writes anything.
             if (refusal && !refusal->trimmed().isEmpty())
                 throw ApiAccountSwitchPrecheckException(refusal->trimmed());
         }},
        {"login", "persist_login_account_state", true,
         [name, platform]() { return find<DatabaseService>().switchLoggedInApiAccount(platform, name); }},
        {"cache", "reload_account_cache", true, [this]() { return initAccountCache(true); }},
        {"runtime", "sync_account_runtime", false, [this]() { return refreshSymbolsFromDatabaseForActiveAccount(); }},
        {"symbols", "sync_account_symbol_catalog", false,
         []() -> QCoro::Task<void> {
             if (auto* config = tryFind<ConfigService>())
                 co_await config->syncSymbolsFromServer();
         }},
        {"account_ws", "reconnect_account_channels", false,
         []() -> QCoro::Task<void> {
             if (auto* ws = tryFind<AccountUserWsService>())
                 co_await ws->syncNowAsync();
         }},
    };
    std::exception_ptr failure;
    bool partial = false;
    try {
        for (const Step& step : steps) {
            const QString id = QString::fromLatin1(step.id);
            const QString title = lookUpText(QString::fromLatin1(step.title));
            const bool ok = co_await runAccountSwitchTask(step.action, id, title, step.strict);
            if (!ok)
                partial = true;
        }
    } catch (const std::exception& e) {
        // Kept and thrown again at the very end, so that the final text, the switching flag and
        // the presenter are dealt with first.
        failure = std::current_exception();
        qWarning().noquote() << "loginAccountWithProgress failed: " << e.what();
    }
    const bool success = !failure && !partial;
    const QString finalText = lookUpText(failure ? QStringLiteral("account_switch_failed")
                                                 : partial ? QStringLiteral("account_switch_complete_partial")
                                                           : QStringLiteral("account_switch_complete"));
    if (success) {
        QList<AccountSwitchTaskState> tasks = m_switchTasks.value();
        for (AccountSwitchTaskState& t : tasks)
            if (t.status == AccountSwitchTaskStatus::pending)
                t.status = AccountSwitchTaskStatus::success;
        m_switchTasks.set(tasks);
        m_switchProgress.set(100);
    } else {
        // Failed tasks count as done here: a failure in the second task leaves 2 / 6, about 33, as
        // the final progress.
        m_switchProgress.set(switchProgressOf(m_switchTasks.value()));
    }
    m_switchItem.set(finalText);
    m_switching.set(false);
    // Leaves the final text in place for 450 ms before the presenter is hidden.
    co_await sleepMs(450, this);
    if (m_switchPresenter.hide)
        m_switchPresenter.hide();
    // Runs after hide, so its message does not compete with the mask. A strict failure skips it
    // and reaches the caller as the exception below.
    if (partial && !failure && m_switchPresenter.partialFailure)
        co_await m_switchPresenter.partialFailure();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace morvi
