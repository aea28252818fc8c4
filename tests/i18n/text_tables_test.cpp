/*
 * Checks the translation tables against a JSON manifest and against the English table, then checks
 * run-time lookup and the table parser. The table tests read through one manifest parsed on first
 * use and a small lookup helper that goes straight to a locale's table, so they depend on no
 * current locale. Placeholder checks extract the @names from both texts and pair them off one by
 * one. The lookup test instead goes through the shared translation host, sets a locale for each
 * case and clears the host when done.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "common/i18n/translation.h"
#include "global/json.h"

using namespace morvi;

namespace {

const Json& manifest()
{
    // Parsed once, on the first call, and kept for the whole run. A file that can't be opened or
    // parsed gives an empty object, so the tests see missing sections rather than a null value.
    static const Json m = [] {
        // The directory macro must be a string literal, because it is joined to the path at
        // compile time.
        QFile f(QStringLiteral(MORVI_TEST_SOURCE_DIR "/i18n/fixtures/text_table_manifest.json"));
        if (!f.open(QIODevice::ReadOnly))
            return Json(JsonObject());
        return parseJson(f.readAll()).value_or(Json(JsonObject()));
    }();
    return m;
}

// Reads the table directly, with no fallback to another language: an absent key gives an empty
// string. The locale must have a table, since the pointer is dereferenced at once.
QString text(const QString& locale, const QString& key)
{
    const LanguageTable* t = Translation::table(locale);
    auto it = t->constFind(key);
    return it == t->constEnd() ? QString() : *it;
}

QStringList placeholders(const QString& s)
{
    // The match is greedy over letters, digits and underscores, so "@countd ago" yields "@countd",
    // not "@count". Repeated placeholders stay in the list as separate entries.
    static const QRegularExpression re(QStringLiteral("@[A-Za-z0-9_]+"));
    QStringList out;
    for (auto it = re.globalMatch(s); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

// Pairs the English placeholders with the translation's; "@countd" in "@countd ago"
// is the placeholder "@count" followed by text, which a translation may write bare.
bool samePlaceholders(const QStringList& english, QStringList translated)
{
    QStringList en = english;
    std::sort(en.begin(), en.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& e : en) {
        // An exact match uses up one entry only, so a placeholder that appears twice in English
        // must also appear twice in the translation.
        if (translated.removeOne(e))
            continue;
        // No exact match: look for the longest remaining placeholder that is a prefix of the
        // English one with only letters after it. For "@countd" against "@count" the rest is "d",
        // which pairs; for "@count_2" the rest is "_2", which does not.
        int best = -1;
        for (int i = 0; i < translated.size(); ++i) {
            const QString& t = translated[i];
            const QString rest = e.mid(t.size());
            if (e.startsWith(t) && !rest.isEmpty()
                && std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetter(); })
                && (best < 0 || t.size() > translated[best].size()))
                best = i;
        }
        if (best < 0)
            return false;
        translated.removeAt(best);
    }
    // Anything left over is a placeholder English doesn't have, which would never be filled in.
    return translated.isEmpty();
}

} // namespace

TEST(TextTables, AllSixHoldTheSameKeysAndNoEmptyText)
{
    // An empty key list would let the loop below pass without checking anything.
    ASSERT_FALSE(manifest().at("keys").as_array().empty());
    QSet<QString> expected;
    for (const auto& k : manifest().at("keys").as_array())
        expected.insert(fromJsonString(k.get_string()));
    const LanguageTable& en = *Translation::table("en_US");
    for (const QString& key : expected)
        EXPECT_TRUE(en.contains(key)) << key.toStdString();
    // The manifest is a minimum for English, which may hold more keys; the other tables must then
    // match English exactly, so both a missing and an extra key fail.
    const QSet<QString> enKeys(en.keyBegin(), en.keyEnd());
    for (const QString& id : Translation::localeIds()) {
        const LanguageTable& t = *Translation::table(id);
        EXPECT_EQ(QSet<QString>(t.keyBegin(), t.keyEnd()), enKeys) << id.toStdString();
        for (auto it = t.begin(); it != t.end(); ++it)
            EXPECT_FALSE(it.value().isEmpty()) << id.toStdString() << " " << it.key().toStdString();
    }
}

TEST(TextTables, EveryTranslationCarriesTheEnglishPlaceholders)
{
    const LanguageTable& en = *Translation::table("en_US");
    for (const QString& id : Translation::localeIds()) {
        const LanguageTable& t = *Translation::table(id);
        // A key absent from the translation reads as empty text here, so it fails only if the
        // English text has placeholders; the key comparison above covers the rest.
        for (auto it = en.begin(); it != en.end(); ++it)
            EXPECT_TRUE(samePlaceholders(placeholders(it.value()), placeholders(t.value(it.key()))))
                << id.toStdString() << " " << it.key().toStdString() << ": " << t.value(it.key()).toStdString();
    }
}

TEST(TextTables, EnglishTextsAreExact)
{
    const JsonObject& english = manifest().at("english").as_object();
    ASSERT_FALSE(english.empty());
    for (const auto& kv : english)
        EXPECT_EQ(text("en_US", QString::fromStdString(std::string(kv.key()))), fromJsonString(kv.value().as_string()))
            << kv.key();
    // Spot checks of bytes that are easy to lose.
    EXPECT_EQ(text("en_US", "extension_days_ago"), "@countd ago");
    EXPECT_EQ(text("en_US", "extension_downloads"), "@count downloads");
}

TEST(TextTables, PerLanguageRulesHold)
{
    // A rule without "locales" runs for every id after the first. English can't take part in a
    // differs_from_english rule, as it would be compared with itself.
    auto loc = [](const Json& rule) {
        QStringList out;
        if (JsonRead::has(rule, "locales")) {
            for (const auto& l : rule.at("locales").as_array())
                out.append(fromJsonString(l.get_string()));
        } else {
            out = Translation::localeIds().mid(1);
        }
        return out;
    };
    auto key = [](const Json& v) { return fromJsonString(v.get_string()); };
    for (const Json& rule : manifest().at("rules").as_array()) {
        const std::string type(rule.at("type").as_string());
        const std::string where = writeJson(rule);
        for (const QString& l : loc(rule)) {
            if (type == "same_as_english" || type == "differs_from_english") {
                for (const auto& k : rule.at("keys").as_array()) {
                    const bool same = text(l, key(k)) == text("en_US", key(k));
                    // One comparison serves both opposite rule types: the expected result is true
                    // for the first and false for the second.
                    EXPECT_EQ(same, type == "same_as_english") << l.toStdString() << " " << where;
                }
            } else if (type == "equal" || type == "not_equal") {
                const bool same = text(l, key(rule.at("a"))) == text(l, key(rule.at("b")));
                EXPECT_EQ(same, type == "equal") << l.toStdString() << " " << where;
            } else if (type == "contains" || type == "not_contains") {
                const QString hay = text(l, key(rule.at("key")));
                // The text searched for is either given in the rule or taken from another key in
                // the same language; "literal" wins if both are present.
                const QString needle = JsonRead::has(rule, "literal") ? key(rule.at("literal")) : text(l, key(rule.at("text_of")));
                const bool ignoreCase = JsonRead::boolean(rule, "ignore_case");
                const bool found = hay.contains(needle, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
                EXPECT_EQ(found, type == "contains") << l.toStdString() << " " << where;
            } else {
                // A misspelt rule type fails instead of being skipped.
                ADD_FAILURE() << "unknown rule " << where;
            }
        }
    }
}

TEST(TextLookUp, ThroughTheRealRegistry)
{
    auto& host = TranslationHost::current();
    host.clear();
    Translation::ensureRegistered();
    struct Case
    {
        AppLocale locale;
        const char* key;
        QString expected;
    };
    // Expected texts come from the tables, so rewording one doesn't break the test. zh_HK resolves
    // to zh_TW, pt_BR to pt_PT, and de_DE to English; an unknown key comes back as itself.
    const Case cases[] = {
        {{"zh", "CN"}, "extension_installed", text("zh_CN", "extension_installed")},
        {{"ko", "KR"}, "extension_installed", text("ko_KR", "extension_installed")},
        {{"zh", "HK"}, "extension_installed", text("zh_TW", "extension_installed")},
        {{"pt", "BR"}, "extension_installed", text("pt_PT", "extension_installed")},
        {{"de", "DE"}, "extension_installed", text("en_US", "extension_installed")},
        {{"vi", "VN"}, "no_such_key_anywhere", "no_such_key_anywhere"},
    };
    for (const auto& c : cases) {
        host.setLocale(c.locale);
        EXPECT_EQ(lookUpText(c.key), c.expected) << c.locale.id().toStdString() << " " << c.key;
    }
    // If these two were equal, the zh_CN case above could not tell a real lookup from the English
    // fallback.
    EXPECT_NE(text("zh_CN", "extension_installed"), text("en_US", "extension_installed"));
    host.setLocale(AppLocale{"en", "US"});
    // The parameter "count" fills the front of "@countd" and leaves the "d", giving "3d ago".
    EXPECT_EQ(lookUpTextWithParams("extension_days_ago", {{"count", "3"}}), "3d ago");
    EXPECT_EQ(lookUpText("extension_downloads"), "@count downloads");
    EXPECT_EQ(lookUpTextWithParams("platform_spot_adapter_unavailable", {{"platform", "Bitget"}}),
              "Bitget spot adapter is unavailable");
    EXPECT_EQ(lookUpTextWithParams("group_cancel_partial_failed", {{"success", "1"}, {"total", "3"}, {"message", "M"}}),
              "Grouped cancel partially failed (1/3): M");
    host.clear();
}

TEST(TextTables, MalformedTableFailsLoudlyWithItsName)
{
    struct Case
    {
        QByteArray bytes;
        const char* fragment;
    };
    const Case cases[] = {
        {"{\"a\": \"x\",", "malformed"},
        {"[\"a\"]", "not an object"},
        {"{\"a\": 1}", "value of a"},
    };
    for (const auto& c : cases) {
        try {
            // The path only labels the error, as the content comes from the bytes passed in; the
            // message must carry both that name and the reason.
            parseLanguageTable(c.bytes, ":/i18n/ko_KR.json");
            ADD_FAILURE() << "no error for " << c.bytes.toStdString();
        } catch (const TranslationTableError& e) {
            EXPECT_NE(std::string(e.what()).find("ko_KR.json"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
    // An empty object is a valid table with no entries, not an error.
    EXPECT_EQ(parseLanguageTable("{}", "x").size(), 0);
}
