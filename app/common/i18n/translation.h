#pragma once

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace morvi {

using LanguageTable = QHash<QString, QString>;
// Ordered parameter map: name (without "@") -> value.
using TextParams = QList<QPair<QString, QString>>;

// Raised when a language table resource is missing or malformed (start-up fails loudly).
class TranslationTableError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct AppLocale
{
    QString languageCode;
    QString countryCode;  // may be empty
    QString id() const { return countryCode.isEmpty() ? languageCode : languageCode + u'_' + countryCode; }
    bool operator==(const AppLocale&) const = default;
};

// The six language tables, loaded once from ":/i18n/<locale id>.json".
class Translation
{
public:
    // Locale ids in registration order.
    static const QStringList& localeIds();
    // Locale id -> table, in the order of localeIds(). Throws TranslationTableError on a bad table.
    static std::vector<std::pair<QString, const LanguageTable*>> keys();
    // One table read directly (no fallback); nullptr for an unknown id.
    static const LanguageTable* table(const QString& localeId);
    // Registers the tables with this thread's host, sets the fallback to en_US and
    // the current locale to en_US when unset. Idempotent.
    static void ensureRegistered();
};

// Per-thread translation host: worker threads get an empty one, so look-ups there return the key.
class TranslationHost
{
public:
    static TranslationHost& current();

    const std::optional<AppLocale>& locale() const { return m_locale; }
    void setLocale(std::optional<AppLocale> locale)
    {
        m_locale = std::move(locale);
        m_chainBuilt = false;
    }
    const std::optional<AppLocale>& fallbackLocale() const { return m_fallback; }
    void setFallbackLocale(std::optional<AppLocale> l)
    {
        m_fallback = std::move(l);
        m_chainBuilt = false;
    }
    void registerTables(const std::vector<std::pair<QString, const LanguageTable*>>& tables);
    const std::vector<std::pair<QString, const LanguageTable*>>& translations() const { return m_translations; }
    void clear();

    // The text of key along the look-up chain; nullopt when no table has it.
    std::optional<QString> find(const QString& key) const;
    QString lookUp(const QString& key) const { return find(key).value_or(key); }

private:
    // One table a look-up reads, in chain order: the registered entry, and its table once read.
    struct ChainStep
    {
        std::size_t entry = 0;
        bool resolved = false;
        const LanguageTable* table = nullptr;
    };
    void buildChain() const;

    std::optional<AppLocale> m_locale;
    std::optional<AppLocale> m_fallback;
    std::vector<std::pair<QString, const LanguageTable*>> m_translations;
    // The chain of the current locale, fallback and tables; built again after any of them changes.
    mutable std::vector<ChainStep> m_chain;
    mutable bool m_chainBuilt = false;
};

// Parses one table (a flat JSON object of key -> text); throws TranslationTableError naming `name`.
LanguageTable parseLanguageTable(const QByteArray& bytes, const QString& name);

QString lookUpText(const QString& key);
QString lookUpTextWithParams(const QString& key, const TextParams& params);
// Plain placeholder filling, in map order.
QString fillTextParams(QString text, const TextParams& params);

} // namespace morvi
