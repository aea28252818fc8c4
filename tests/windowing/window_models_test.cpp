/*
 * Pins down the value types that describe a window before any native window is involved. A request
 * supplies the title, arguments and singleton key, and an entry takes its own copy of them when it
 * is made. Entries are then changed by building a modified copy with copyWith. The chrome tests
 * cover equality, hashing and the blend between two themes.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "common/i18n/translation.h"
#include "common/models/app_window_chrome_config.h"
#include "global/clock.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

using namespace morvi;

TEST(AppWindowOpenRequest, BlankTitleFallsBackToTheScenesDefaultTitle)
{
    AppWindowOpenRequest depth(AppWindowSceneType::depth, QStringLiteral("   "));
    EXPECT_EQ(depth.resolvedTitle(), QStringLiteral("深度窗口"));
    // Trimming applies to real titles too: the outer blanks go, the one between symbol and
    // interval stays.
    AppWindowOpenRequest chart(AppWindowSceneType::chart, QStringLiteral("  BTCUSDT 15m "));
    EXPECT_EQ(chart.resolvedTitle(), QStringLiteral("BTCUSDT 15m"));
}

TEST(AppWindowOpenRequest, IdsAreSceneIdUnderscoreMicrosAndNeverRepeat)
{
    ManualClock clock;  // time stands still: ids must still differ
    Clock::setInstance(&clock);
    AppWindowOpenRequest a(AppWindowSceneType::createOrder);
    AppWindowOpenRequest b(AppWindowSceneType::createOrder);
    // The clock is put back before the checks, because the instance is shared by the whole process
    // and must not point at a local object after the test ends.
    Clock::setInstance(nullptr);
    EXPECT_TRUE(a.id.startsWith(QStringLiteral("create_order_")));
    bool ok = false;
    // Everything after the prefix has to parse as one number; an id made unique by an ending such
    // as "_2" would turn ok false.
    a.id.mid(QStringLiteral("create_order_").size()).toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(a.id, b.id);
}

TEST(AppWindowEntry, ArgumentsAreACopyAndEachEntryCopyHoldsAFreshMap)
{
    AppWindowOpenRequest r(AppWindowSceneType::chart);
    EXPECT_TRUE(AppWindowEntry::fromRequest(r).arguments().isEmpty());
    r.arguments.insert(QStringLiteral("symbol"), QStringLiteral("BTCUSDT"));
    r.singletonKey = QStringLiteral("  key ");
    const AppWindowEntry e = AppWindowEntry::fromRequest(r);
    // Changed after the entry was made, so the entry must still say BTCUSDT.
    r.arguments.insert(QStringLiteral("symbol"), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(e.arguments().value(QStringLiteral("symbol")).toString(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(e.singletonKey(), QStringLiteral("key"));
    EXPECT_EQ(e.lifecycleState(), AppWindowLifecycleState::pending);

    const AppWindowEntry same = e;
    EXPECT_TRUE(AppWindowEntry::sameForScope(e, same));
    // Even an empty change set gives a new arguments map. A plain C++ copy counts as the same for
    // scope, this one does not, although creation time and content are equal.
    const AppWindowEntry copied = e.copyWith({});
    EXPECT_NE(copied.argumentsRef(), e.argumentsRef());
    EXPECT_FALSE(AppWindowEntry::sameForScope(e, copied));
    EXPECT_EQ(copied.createdAt(), e.createdAt());
}

TEST(AppWindowEntry, CopyWithViewIdGivenAsNoneClearsItAndOmittedKeepsIt)
{
    const AppWindowEntry e = AppWindowEntry::placeholder(3);
    EXPECT_EQ(e.id(), QStringLiteral("placeholder_3"));
    EXPECT_TRUE(e.canReuseAsPlaceholder());
    EXPECT_EQ(e.copyWith({.title = QStringLiteral("x")}).viewId(), 3);
    // An empty optional passed explicitly is a value: view id 3 becomes none. The title copy above
    // leaves the field out and keeps 3.
    const AppWindowEntry cleared = e.copyWith({.viewId = std::optional<qint64>()});
    EXPECT_FALSE(cleared.viewId().has_value());
    EXPECT_FALSE(e.copyWith({.lifecycleState = AppWindowLifecycleState::detached}).canReuseAsPlaceholder());
}

TEST(AppWindowEntry, WellKnownEntries)
{
    Translation::ensureRegistered();
    const AppWindowEntry main = AppWindowEntry::mainWindow(0);
    EXPECT_EQ(main.id(), QStringLiteral("main_window"));
    EXPECT_EQ(main.title(), QStringLiteral("Morvi Direzi"));
    EXPECT_EQ(main.chrome(), AppWindowChromeConfig::allFlagsOff());
    EXPECT_EQ(main.lifecycleState(), AppWindowLifecycleState::attached);
    EXPECT_EQ(AppWindowEntry::placeholder(7).title(), QStringLiteral("Idle window"));
}

TEST(AppWindowChromeConfig, EqualFieldsGiveEqualConfigsAndHashes)
{
    AppWindowChromeConfig a;
    a.fixedSize = true;
    a.titleBarColor = QColor(0xFF2E2E2E);
    AppWindowChromeConfig b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or a hashed container could hold both. Unequal values may
    // share a hash, so the changed b is compared by value alone.
    EXPECT_EQ(qHash(a), qHash(b));
    b.backgroundColor = QColor(0xFF303030);
    EXPECT_NE(a, b);
    EXPECT_TRUE(AppWindowChromeConfig().showSystemTitleBar);
}

TEST(WindowChromeTheme, LerpBlendsColoursAndSwitchesFlagsAtHalf)
{
    WindowChromeTheme a{QColor(0, 0, 0), false, false, false};
    WindowChromeTheme b{QColor(200, 100, 50), true, true, true};
    const auto early = a.lerp(b, 0.49);
    EXPECT_FALSE(early.customTitleBar);
    // The switch includes 0.5 itself, while 0.49 still gives the flags of a. Colours are halfway
    // there: 200, 100, 50 from black gives 100, 50, 25.
    const auto half = a.lerp(b, 0.5);
    EXPECT_TRUE(half.customTitleBar);
    EXPECT_TRUE(half.fixedSize);
    EXPECT_EQ(half.titleBarColor, QColor(100, 50, 25));
    // With the flags off the theme still reports a custom title bar, so this field is not a plain
    // copy of an enabled flag.
    EXPECT_EQ(WindowChromeTheme::fromConfig(AppWindowChromeConfig::allFlagsOff()).customTitleBar, true);
}
