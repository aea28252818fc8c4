#include "common/i18n/translation.h"
#include "common/i18n/table_loading.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentRun>

namespace morvi {

namespace {

// One slot per shipped table: the first caller parses it, callers meanwhile wait for that parse.
struct TableSlot
{
    std::once_flag once;
    std::unique_ptr<LanguageTable> table;
    std::string error;
    std::atomic<bool> done{false};
    // A preload has queued the parse: later preloads leave it to that one.
    std::atomic<bool> queued{false};
};

TableSlot* slotOf(const QString& id)
{
    static const auto all = [] {
        std::map<QString, std::unique_ptr<TableSlot>> m;
        for (const QString& i : Translation::localeIds())
            m.emplace(i, std::make_unique<TableSlot>());
        return m;
    }();
    const auto it = all.find(id);
    return it == all.end() ? nullptr : it->second.get();
}

const LanguageTable& loadTable(const QString& id)
{
    TableSlot* slot = slotOf(id);
    const QString path = QStringLiteral(":/i18n/%1.json").arg(id);
    if (!slot)
        throw TranslationTableError("language table missing: " + path.toStdString());
    std::call_once(slot->once, [&] {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw TranslationTableError("language table missing: " + path.toStdString());
            slot->table = std::make_unique<LanguageTable>(parseLanguageTable(file.readAll(), path));
        } catch (const TranslationTableError& e) {
            slot->error = e.what();  // kept, so a bad table is parsed only once
        }
        slot->done.store(true, std::memory_order_release);
    });
    if (!slot->table)
        throw TranslationTableError(slot->error);
    return *slot->table;  // immutable from here on, shared by all threads
}

// A shipped table if it has been parsed already, else nullptr.
const LanguageTable* loadedTable(const QString& id)
{
    const TableSlot* slot = slotOf(id);
    return slot && slot->done.load(std::memory_order_acquire) ? slot->table.get() : nullptr;
}

// The table a look-up reads under a registered id: the one given, or the shipped one (parsed on
// first read). A shipped table that does not parse is left out of the chain; start-up parses the
// ones it reads and fails loudly.
const LanguageTable* resolve(const std::pair<QString, const LanguageTable*>& entry)
{
    if (entry.second)
        return entry.second;
    try {
        return &loadTable(entry.first);
    } catch (const TranslationTableError&) {
        return nullptr;
    }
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

QStringList tablesReadFor(const std::optional<AppLocale>& locale)
{
    const AppLocale l = locale.value_or(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    QStringList ids;
    if (!l.countryCode.isEmpty() && Translation::localeIds().contains(l.id()))
        ids << l.id();
    QString sameLanguage;
    for (const QString& id : Translation::localeIds())
        if (id.section(u'_', 0, 0) == l.languageCode)
            sameLanguage = id;
    if (!sameLanguage.isEmpty() && !ids.contains(sameLanguage))
        ids << sameLanguage;
    if (!ids.contains(QStringLiteral("en_US")))
        ids << QStringLiteral("en_US");
    return ids;
}

void preloadTables(const QStringList& ids)
{
    for (const QString& id : ids) {
        TableSlot* slot = slotOf(id);
        if (!slot || loadedTable(id) || slot->queued.exchange(true))
            continue;
        (void)QtConcurrent::run([id] {
            try {
                (void)loadTable(id);
            } catch (const TranslationTableError&) {
                // Reported to whoever reads the table.
            }
        });
    }
}

void Translation::ensureRegistered()
{
    auto& host = TranslationHost::current();
    // A table not parsed yet is registered as null: parsed when a look-up first reads it.
    std::vector<std::pair<QString, const LanguageTable*>> tables;
    for (const QString& id : localeIds())
        tables.emplace_back(id, loadedTable(id));
    host.registerTables(tables);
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
        if (it == m_translations.end())
            m_translations.emplace_back(id, table);
        else if (table || it->second != loadedTable(id))  // a parsed shipped table stays for a null one
            it->second = table;
    }
    m_chainBuilt = false;
}

void TranslationHost::clear()
{
    m_locale.reset();
    m_fallback.reset();
    m_translations.clear();
    m_chainBuilt = false;
}

void TranslationHost::buildChain() const
{
    m_chain.clear();
    m_chainBuilt = true;
    if (!m_locale)
        return;
    const auto add = [this](std::size_t entry) {
        // A table read twice in a row gives nothing new.
        if (m_chain.empty() || m_chain.back().entry != entry)
            m_chain.push_back(ChainStep{entry});
    };
    const auto addId = [&](const QString& id) {
        for (std::size_t i = 0; i < m_translations.size(); ++i)
            if (m_translations[i].first == id)
                return add(i);
    };
    // Exact language and country.
    if (!m_locale->countryCode.isEmpty())
        addId(m_locale->languageCode + u'_' + m_locale->countryCode);
    // Same language: the last registered id with that language part wins.
    for (std::size_t i = m_translations.size(); i-- > 0;) {
        if (m_translations[i].first.section(u'_', 0, 0) == m_locale->languageCode) {
            add(i);
            break;
        }
    }
    if (m_fallback) {
        addId(m_fallback->id());
        addId(m_fallback->languageCode);
    }
}

std::optional<QString> TranslationHost::find(const QString& key) const
{
    if (!m_chainBuilt)
        buildChain();
    for (ChainStep& step : m_chain) {
        // A table is read (a shipped one parsed) only when a look-up gets this far.
        if (!step.resolved) {
            step.table = resolve(m_translations[step.entry]);
            step.resolved = true;
        }
        if (!step.table)
            continue;
        auto it = step.table->constFind(key);
        if (it != step.table->constEnd())
            return *it;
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
