/*
 * Checks how a text key becomes a text: the table of the exact locale is tried first, then a table
 * of the same language, then the fallback locale, and at last the key itself is returned. The
 * chain tests register small tables with the host of the current thread, choose a locale, then
 * look keys up. The registry tests do the same with the shipped tables. Since the host outlives a
 * single test and takes tables by address, tests clear it around their work.
 */
#include <functional>

#include <gtest/gtest.h>

#include "common/i18n/table_loading.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {

// A host over small tables, so the chain is tested apart from the real texts.
class LookUpChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "@countd ago" has a letter right after the parameter name, which shows that names are
        // matched as substrings and not as whole words.
        en = {{"greet", "Hello"}, {"only_en", "English only"}, {"days", "@countd ago"}, {"empty", ""}};
        zhCn = {{"greet", "你好(简)"}};
        zhTw = {{"greet", "你好(繁)"}};
        host().clear();
        // Order matters: zh_TW comes after zh_CN, so it is the table that serves zh locales
        // without an exact match, such as zh_HK.
        host().registerTables({{"en_US", &en}, {"zh_CN", &zhCn}, {"zh_TW", &zhTw}});
        host().setFallbackLocale(AppLocale{"en", "US"});
    }
    // The host was given the addresses of this fixture's tables, so it must be emptied before they
    // are destroyed.
    void TearDown() override { host().clear(); }
    static TranslationHost& host() { return TranslationHost::current(); }
    void setLocale(const char* lang, const char* country)
    {
        host().setLocale(AppLocale{QString::fromUtf8(lang), QString::fromUtf8(country)});
    }
    LanguageTable en, zhCn, zhTw;
};

} // namespace

TEST_F(LookUpChainTest, FollowsExactSameLanguageFallbackThenKey)
{
    struct Case
    {
        const char* lang;
        const char* country;
        const char* key;
        QString expected;
    };
    const Case cases[] = {
        {"zh", "CN", "greet", QStringLiteral("你好(简)")},
        {"zh", "TW", "greet", QStringLiteral("你好(繁)")},
        {"zh", "HK", "greet", QStringLiteral("你好(繁)")},  // same language: the later zh table wins
        {"zh", "", "greet", QStringLiteral("你好(繁)")},    // no country never matches exactly
        {"de", "DE", "greet", QStringLiteral("Hello")},
        {"zh", "CN", "only_en", QStringLiteral("English only")},
        {"zh", "CN", "nowhere", QStringLiteral("nowhere")},
        {"en", "US", "empty", QString()},  // present but empty is returned as is
    };
    for (const auto& c : cases) {
        setLocale(c.lang, c.country);
        EXPECT_EQ(lookUpText(QString::fromUtf8(c.key)), c.expected) << c.lang << "_" << c.country << " " << c.key;
    }
}

TEST_F(LookUpChainTest, UnsetLocaleGivesTheKey)
{
    // The fallback en_US is still set and has "greet", yet it is not consulted: without a locale
    // the chain ends at the key at once.
    host().setLocale(std::nullopt);
    EXPECT_EQ(lookUpText("greet"), "greet");
}

TEST_F(LookUpChainTest, AChangeAfterALookUpAppliesToTheNextOne)
{
    // Both tables are declared outside the loop because registerTables takes their addresses and
    // the look-up after the change reads them.
    LanguageTable zhCnNew{{"greet", "新"}};
    LanguageTable ko{{"greet", "안녕"}};
    struct Case
    {
        const char* name;
        const char* lang;
        const char* country;
        QString before;
        std::function<void()> change;
        QString after;
    };
    const Case cases[] = {
        {"locale", "zh", "CN", QStringLiteral("你好(简)"), [&] { setLocale("zh", "TW"); }, QStringLiteral("你好(繁)")},
        {"a table replaced", "zh", "CN", QStringLiteral("你好(简)"), [&] { host().registerTables({{"zh_CN", &zhCnNew}}); },
         QStringLiteral("新")},
        {"a table added", "ko", "KR", QStringLiteral("Hello"), [&] { host().registerTables({{"ko_KR", &ko}}); },
         QStringLiteral("안녕")},
        {"the fallback", "de", "DE", QStringLiteral("Hello"), [&] { host().setFallbackLocale(AppLocale{"zh", "TW"}); },
         QStringLiteral("你好(繁)")},
        {"cleared", "de", "DE", QStringLiteral("Hello"), [&] { host().clear(); }, QStringLiteral("greet")},
    };
    for (const auto& c : cases) {
        // Run by hand for each case, so that a table or fallback changed by one case does not leak
        // into the next. Without it "新" would still be the zh_CN text afterwards.
        SetUp();
        setLocale(c.lang, c.country);
        ASSERT_EQ(lookUpText("greet"), c.before) << c.name;  // the chain is read before the change
        c.change();
        EXPECT_EQ(lookUpText("greet"), c.after) << c.name;
    }
}

TEST_F(LookUpChainTest, NamedParametersArePlainSubstringsInMapOrder)
{
    setLocale("en", "US");
    EXPECT_EQ(lookUpTextWithParams("days", {{"count", "3"}}), "3d ago");
    EXPECT_EQ(lookUpTextWithParams("days", {}), "@countd ago");
    EXPECT_EQ(lookUpTextWithParams("days", {{"other", "x"}}), "@countd ago");
    // A value inserted earlier is searched by later entries, not the other way round.
    EXPECT_EQ(fillTextParams("@a @b", {{"a", "@b"}, {"b", "B"}}), "B B");
    // Entries apply in the order written, not sorted by name: b first turns "@a @b" into "@a @a",
    // then a gives "A A".
    EXPECT_EQ(fillTextParams("@a @b", {{"b", "@a"}, {"a", "A"}}), "A A");
    // b first gives "@a B"; a then inserts "@b", which stays because b has already had its turn.
    EXPECT_EQ(fillTextParams("@a @b", {{"b", "B"}, {"a", "@b"}}), "@b B");
    // A missing key is itself, unfilled.
    EXPECT_EQ(lookUpTextWithParams("missing_@count", {{"count", "1"}}), "missing_@count");
}

TEST(TranslationRegistry, EnsureRegisteredIsIdempotentAndKeepsTheLocale)
{
    auto& host = TranslationHost::current();
    host.clear();
    // Set before registration, to show that ensureRegistered keeps a locale that is already
    // chosen.
    host.setLocale(AppLocale{"vi", "VN"});
    Translation::ensureRegistered();
    Translation::ensureRegistered();
    EXPECT_EQ(host.locale()->id(), "vi_VN");
    ASSERT_EQ(host.translations().size(), 6u);
    EXPECT_EQ(host.translations().front().first, "en_US");
    EXPECT_EQ(host.fallbackLocale()->id(), "en_US");

    // Clearing also drops the locale, so the next registration runs again and falls back to en_US
    // instead of vi_VN.
    host.clear();
    Translation::ensureRegistered();
    EXPECT_EQ(host.locale()->id(), "en_US");
    EXPECT_EQ(Translation::table("xx_XX"), nullptr);
    host.clear();
}

TEST(TranslationRegistry, WorkerThreadsHaveAnEmptyHost)
{
    Translation::ensureRegistered();
    QString seen;
    // The join must come before seen is read, as the worker writes it. The tables registered above
    // belong to this thread's host, so the worker gets the key back.
    std::thread([&] { seen = lookUpText("app_startup_failed_message"); }).join();
    EXPECT_EQ(seen, "app_startup_failed_message");
    EXPECT_NE(lookUpText("app_startup_failed_message"), "app_startup_failed_message");
    TranslationHost::current().clear();
}

// The tables parsed before the first screen: every table the look-up chain of the locale reads,
// so no first look-up parses one on the screen's thread.
TEST(TranslationRegistry, TablesReadForALocaleFollowTheChain)
{
    struct Case
    {
        std::optional<AppLocale> locale;
        QStringList expected;
    };
    // A table that fills two roles is listed once: for zh_TW the exact and the same-language table
    // coincide, and for en_GB the en table is also the fallback. zh_CN lists zh_TW as well, since
    // a key absent from its own table is looked for there next.
    const Case cases[] = {
        {std::nullopt, {"en_US"}},
        {AppLocale{"en", "US"}, {"en_US"}},
        {AppLocale{"en", "GB"}, {"en_US"}},
        {AppLocale{"zh", "CN"}, {"zh_CN", "zh_TW", "en_US"}},
        {AppLocale{"zh", "TW"}, {"zh_TW", "en_US"}},
        {AppLocale{"zh", "HK"}, {"zh_TW", "en_US"}},
        {AppLocale{"pt", ""}, {"pt_PT", "en_US"}},
        {AppLocale{"ko", "KR"}, {"ko_KR", "en_US"}},
        {AppLocale{"de", "DE"}, {"en_US"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tablesReadFor(c.locale), c.expected) << (c.locale ? c.locale->id().toStdString() : "unset");
}

// The shipped tables, registered unparsed, replace a table registered earlier under the same id.
TEST(TranslationRegistry, RegisteringTheShippedTablesReplacesEarlierOnes)
{
    auto& host = TranslationHost::current();
    host.clear();
    const LanguageTable own{{"extension_installed", "own"}};
    host.registerTables({{"ko_KR", &own}});
    host.setLocale(AppLocale{"ko", "KR"});
    Translation::ensureRegistered();
    // Compared with the shipped table's own value, so a change of wording does not break the test.
    EXPECT_EQ(lookUpText("extension_installed"), Translation::table("ko_KR")->value("extension_installed"));
    EXPECT_NE(lookUpText("extension_installed"), "own");
    host.clear();
}
