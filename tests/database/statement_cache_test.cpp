#include <QStringList>

#include <gtest/gtest.h>

#include "common/services/database/statement_cache.h"
#include "support/qstring_printer.h"

namespace morvi::test {

using namespace Qt::StringLiterals;
namespace {

// A statement past the limit drops the one used longest ago, and only that one; each dropped or cleared
// statement is released once.
TEST(DatabaseStatementCache, DropsTheStatementUsedLongestAgo)
{
    QStringList released;
    StatementCache<QString> cache(3, [&](QString& st) { released << st; });
    for (const QString& sql : {u"a"_s, u"b"_s, u"c"_s})
        cache.insert(sql, sql + u"!"_s);
    ASSERT_NE(cache.find(u"a"_s), nullptr);
    EXPECT_EQ(*cache.find(u"a"_s), u"a!"_s);
    cache.insert(u"d"_s, u"d!"_s);
    EXPECT_EQ(released, QStringList{u"b!"_s});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.contains(u"a"_s) && cache.contains(u"c"_s) && cache.contains(u"d"_s));
    EXPECT_EQ(cache.find(u"b"_s), nullptr);
    // c is the oldest now.
    cache.insert(u"e"_s, u"e!"_s);
    EXPECT_EQ(released, (QStringList{u"b!"_s, u"c!"_s}));
    cache.remove(u"a"_s);
    cache.remove(u"missing"_s);
    EXPECT_EQ(released.size(), 3);
    EXPECT_EQ(released.back(), u"a!"_s);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(released.size(), 5);
}

// The statements used all the time stay held however many others pass through.
TEST(DatabaseStatementCache, KeepsTheStatementsInUseAmongManyOthers)
{
    int released = 0;
    StatementCache<int> cache(16, [&](int&) { ++released; });
    cache.insert(u"hot"_s, 1);
    for (int i = 0; i < 100; ++i) {
        if (!cache.find(u"cold %1"_s.arg(i)))
            cache.insert(u"cold %1"_s.arg(i), i);
        ASSERT_NE(cache.find(u"hot"_s), nullptr) << i;
    }
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_EQ(released, 100 - 15);
}

} // namespace
} // namespace morvi::test
