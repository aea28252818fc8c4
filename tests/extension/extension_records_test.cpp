/*
 * Feeds short JSON literals to the marketplace record parsers and checks the fields and display
 * texts that come out. Most tests go through read, which registers the translations, parses the
 * text and builds a MarketExtension; the comment test takes the same steps in its own lambda. No
 * server or widget takes part, so an expectation rests on the record code alone.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "blueprint_app/marketplace/market_extension.h"
#include "global/json.h"

using namespace morvi;

namespace {

MarketExtension read(const char* json)
{
    Translation::ensureRegistered();
    return MarketExtension::fromJson(parseJson(json)->get_object());
}

} // namespace

TEST(MarketExtensionRecords, IdentityFieldsFallBackOnEachOther)
{
    // Row one trims the blanks and copies the pid to the missing id; row two turns the number 7
    // into text for both. In row three the id inside "extend" wins over the outer 1, while pid "p"
    // stays. In row four a blank pid counts as absent and takes the id.
    const struct
    {
        const char* json;
        const char* id;
        const char* pid;
    } cases[] = {
        {R"({"extend_pid":" 42 "})", "42", "42"},
        {R"({"id":7})", "7", "7"},
        {R"({"id":1,"pid":"p","extend":{"id":"inner","title":"T"}})", "inner", "p"},
        {R"({"extendId":"x","pid":"  "})", "x", "x"},
    };
    for (const auto& c : cases) {
        const MarketExtension e = read(c.json);
        EXPECT_EQ(e.id, c.id) << c.json;
        EXPECT_EQ(e.pid, c.pid) << c.json;
        EXPECT_EQ(e.pidKey(), c.pid) << c.json;
    }
}

TEST(MarketExtensionRecords, LenientScalarsAndLists)
{
    // The empty part between the two commas is dropped, and 12.9 is cut to 12 where rounding would
    // give 13. "maybe" is no boolean, so enabled falls back to true; the same word leaves
    // installed false in the next record, as each field has its own fallback.
    const MarketExtension a = read(R"({"id":"1","category_ids":"3, 7,,9","score":" 4.5 ","download_count":12.9,
                                      "installed":"yes","enabled":"maybe"})");
    EXPECT_EQ(a.categoryIds, (QStringList{"3", "7", "9"}));
    EXPECT_DOUBLE_EQ(a.score, 4.5);
    EXPECT_EQ(a.downloadCount, 12);
    EXPECT_TRUE(a.installed);
    EXPECT_TRUE(a.enabled);
    const MarketExtension b = read(R"({"id":"1","category_ids":[null," ","5"],"score":"n/a","installed":"maybe",
                                      "enabled":"no","latest_version":"junk","author_info":[1]})");
    EXPECT_EQ(b.categoryIds, (QStringList{"5"}));
    EXPECT_DOUBLE_EQ(b.score, 0);
    EXPECT_FALSE(b.installed);
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(b.latestVersion.version.isEmpty());
    EXPECT_TRUE(read(R"({"id":"1","installed":1})").installed);
}

TEST(MarketExtensionRecords, CategoryNamesMarketLabelsAndUpdates)
{
    EXPECT_EQ(read(R"({"id":"1","category_title":"A / B / A"})").category(), "A / B");
    EXPECT_EQ(read(R"({"id":"1"})").category(), "Uncategorized");
    EXPECT_EQ(read(R"({"id":"1","market":"All"})").marketType(), "Spot and Futures");
    EXPECT_EQ(read(R"({"id":"1","market":"spot/futures"})").marketType(), "Spot");
    EXPECT_EQ(read(R"({"id":"1","market":"Options"})").marketType(), "Options");

    const MarketExtension valid = read(R"({"id":"1","installed":true,"installed_version":"1.0.0","version":"2.0.0"})");
    EXPECT_TRUE(valid.hasUpdate());
    // "1.0" is below 2.0.0 but has two parts where the other versions have three, and it reports
    // no update.
    EXPECT_FALSE(read(R"({"id":"1","installed":true,"installed_version":"1.0","version":"2.0.0"})").hasUpdate());
    EXPECT_FALSE(read(R"({"id":"1","installed":false,"installed_version":"1.0.0","version":"2.0.0"})").hasUpdate());

    const MarketExtensionCategory plain = MarketExtensionCategory::fromRaw(Json(" Trend "));
    EXPECT_EQ(plain.id, "Trend");
    EXPECT_EQ(plain.title, "Trend");
    const MarketExtensionCategory titleOnly = MarketExtensionCategory::fromRaw(*parseJson(R"({"title":"Grid"})"));
    EXPECT_EQ(titleOnly.id, "Grid");
}

TEST(MarketExtensionRecords, CommentsNameRolesAndDropEmptyReplies)
{
    Translation::ensureRegistered();
    auto comment = [](const char* json) { return MarketExtensionComment::fromJson(parseJson(json)->get_object()); };
    EXPECT_EQ(comment(R"({"role":"Owner","user_name":"bob","details":"x"})").displayAuthorName(), "Author");
    EXPECT_EQ(comment(R"({"uid":"u1","user_name":"bob"})").displayAuthorName(), "u1");
    EXPECT_EQ(comment(R"({"user":{"nickname":"ann"},"details":"x"})").displayAuthorName(), "ann");
    // Both replies are without text and are dropped, so nothing is left to show. Below, one reply
    // with text is enough for a parent that has none.
    EXPECT_FALSE(comment(R"({"replies":[{},{"details":" "}]})").hasDisplayContent());
    EXPECT_TRUE(comment(R"({"replies":[{"details":"kept"}]})").hasDisplayContent());

    // A reply chain deeper than any page shows is cut, not followed without end.
    std::string deep = R"({"details":"d"})";
    // Each turn wraps the text so far as the single reply of a new comment, giving 501 nested
    // comments.
    for (int i = 0; i < 500; ++i)
        deep = R"({"details":"d","replies":[)" + deep + "]}";
    const auto parsed = parseJson(deep);
    // The JSON parser may refuse such deep nesting itself; then there is no chain to measure.
    if (parsed) {
        MarketExtensionComment c = MarketExtensionComment::fromJson(parsed->get_object());
        int depth = 0;
        for (const MarketExtensionComment* p = &c; !p->replies.empty(); p = &p->replies.front())
            ++depth;
        EXPECT_LE(depth, 16);
    }
}
