#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "global/next_signal.h"
#include "support/async_wait.h"

using namespace morvi;

namespace {

class Named : public QObject
{
    Q_OBJECT
public:
    void rename(const QString& name) { emit renamed(name); }
signals:
    void renamed(const QString& name);
};

QCoro::Task<void> takeOne(Named* obj, QStringList* seen)
{
    const std::optional<std::tuple<QString>> got = co_await nextSignal(obj, &Named::renamed);
    seen->push_back(got ? std::get<0>(*got) : QStringLiteral("(none)"));
}

} // namespace

TEST(NextSignal, AnEmissionQueuedBehindTheOneAwaitedFindsTheWaitOver)
{
    Named obj;
    QStringList seen;
    auto waiting = test::startVoid(takeOne(&obj, &seen));
    // Both calls are queued before either is delivered: the first ends the wait and its coroutine, the second
    // must not reach the waiter that went with it.
    obj.rename(QStringLiteral("first"));
    obj.rename(QStringLiteral("second"));
    ASSERT_TRUE(test::spinUntil([&] { return !seen.isEmpty(); }, 5000));
    test::pumpFor(50);
    EXPECT_EQ(seen, QStringList{QStringLiteral("first")});

    // A later wait sees only what is emitted after it began.
    auto again = test::startVoid(takeOne(&obj, &seen));
    obj.rename(QStringLiteral("third"));
    ASSERT_TRUE(test::spinUntil([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen.back(), QStringLiteral("third"));
}

TEST(NextSignal, AWaitOnAnObjectAlreadyGoneEndsEmpty)
{
    QStringList seen;
    auto* obj = new Named;
    QPointer<Named> gone(obj);
    delete obj;
    auto waiting = test::startVoid(takeOne(gone.data(), &seen));
    ASSERT_TRUE(test::spinUntil([&] { return !seen.isEmpty(); }, 5000));
    EXPECT_EQ(seen, QStringList{QStringLiteral("(none)")});
}

#include "next_signal_test.moc"
