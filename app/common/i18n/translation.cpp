#include "common/i18n/translation.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace morvi {

namespace {

const LanguageTable& loadTable(const QString& id)
{
    struct Store
    {
        std::mutex mutex;
        QHash<QString, LanguageTable*> tables;
    };
    static Store store;
    {
        std::lock_guard lock(store.mutex);
        if (auto* t = store.tables.value(id))
            return *t;
    }
    // Parsed outside the lock, so the tables can load in parallel; the first one stored wins.
    const QString path = QStringLiteral(":/i18n/%1.json").arg(id);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TranslationTableError("language table missing: " + path.toStdString());
    auto parsed = std::make_unique<LanguageTable>(parseLanguageTable(file.readAll(), path));
    std::lock_guard lock(store.mutex);
    if (auto* t = store.tables.value(id))
        return *t;
    auto* table = parsed.release();
    store.tables.insert(id, table);  // immutable from here on, shared by all threads
    return *table;
}

} // namespace

LanguageTable parseLanguageTable(const QByteArray& bytes, const QString& name)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw TranslationTableError("language table malformed: " + name.toStdString() + ": "
                                    + (doc.isObject() || err.error != QJsonParseError::NoError
                                           ? err.errorString().toStdString() + " at offset " + std::to_string(err.offset)
                                           : std::string("not an object")));
    LanguageTable table;
    const QJsonObject obj = doc.object();
    table.reserve(obj.size());
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (!it.value().isString())
            throw TranslationTableError("language table malformed: " + name.toStdString() + ": value of "
                                        + it.key().toStdString() + " is not a string");
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

const QStringList& Translation::localeIds()
{
    static const QStringList ids{QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW"),
                                 QStringLiteral("vi_VN"), QStringLiteral("pt_PT"), QStringLiteral("ko_KR")};
    return ids;
}

std::vector<std::pair<QString, const LanguageTable*>> Translation::keys()
{
    std::vector<std::pair<QString, const LanguageTable*>> out;
    for (const QString& id : localeIds())
        out.emplace_back(id, &loadTable(id));
    return out;
}

const LanguageTable* Translation::table(const QString& localeId)
{
    if (!localeIds().contains(localeId))
        return nullptr;
    return &loadTable(localeId);
}

void Translation::ensureRegistered()
{
    auto& host = TranslationHost::current();
    host.registerTables(keys());
    host.setFallbackLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    if (!host.locale())
        host.setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
}

TranslationHost& TranslationHost::current()
{
    thread_local TranslationHost host;
    return host;
}

void TranslationHost::registerTables(const std::vector<std::pair<QString, const LanguageTable*>>& tables)
{
    for (const auto& [id, table] : tables) {
        auto it = std::find_if(m_translations.begin(), m_translations.end(),
                               [&](const auto& p) { return p.first == id; });
        if (it != m_translations.end())
            it->second = table;
        else
            m_translations.emplace_back(id, table);
    }
}

void TranslationHost::clear()
{
    m_locale.reset();
    m_fallback.reset();
    m_translations.clear();
}

std::optional<QString> TranslationHost::find(const QString& key) const
{
    if (!m_locale)
        return std::nullopt;
    auto tableOf = [this](const QString& id) -> const LanguageTable* {
        for (const auto& [tid, table] : m_translations)
            if (tid == id)
                return table;
        return nullptr;
    };
    // Exact language and country.
    if (!m_locale->countryCode.isEmpty()) {
        if (const LanguageTable* t = tableOf(m_locale->languageCode + u'_' + m_locale->countryCode)) {
            auto it = t->constFind(key);
            if (it != t->constEnd())
                return *it;
        }
    }
    // Same language: the last registered id with that language part wins.
    const LanguageTable* sameLanguage = nullptr;
    for (const auto& [tid, table] : m_translations) {
        if (tid.section(u'_', 0, 0) == m_locale->languageCode)
            sameLanguage = table;
    }
    if (sameLanguage) {
        auto it = sameLanguage->constFind(key);
        if (it != sameLanguage->constEnd())
            return *it;
    }
    if (m_fallback) {
        for (const QString& id : {m_fallback->id(), m_fallback->languageCode}) {
            if (const LanguageTable* t = tableOf(id)) {
                auto it = t->constFind(key);
                if (it != t->constEnd())
                    return *it;
            }
        }
    }
    return std::nullopt;
}

QString fillTextParams(QString text, const TextParams& params)
{
    for (const auto& [name, value] : params)
        text.replace(u'@' + name, value);
    return text;
}

QString lookUpText(const QString& key)
{
    return TranslationHost::current().lookUp(key);
}

QString lookUpTextWithParams(const QString& key, const TextParams& params)
{
    std::optional<QString> text = TranslationHost::current().find(key);
    if (!text)
        return key;  // a missing key is shown as itself, unfilled
    if (params.isEmpty())
        return *text;
    return fillTextParams(std::move(*text), params);
}

} // namespace morvi
