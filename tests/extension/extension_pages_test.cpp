/*
 * Checks the extension market at two levels: formatting, Markdown and layout helpers called
 * directly, and whole pages driven through a controller against a fake backend. The fixture fills
 * the fake market, registers the services and keeps the controller; page tests then start a load,
 * run the event loop until state or pictures arrive, and inspect the widgets. Language,
 * environment variables, the service registry and the picture cache are shared by the whole
 * process, so whatever a test changes there must be put back before the next one runs.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

#include <QCoreApplication>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "accounts/backend_session.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "common/i18n/translation.h"
#include "blueprint_app/marketplace/extension_service.h"
#include "pages/extension/extension_controller.h"
#include "pages/extension/extension_details/extension_details_page.h"
#include "pages/extension/extension_page.h"
#include "pages/extension/widgets/market_controls.h"
#include "pages/extension/widgets/market_list_view.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The locale goes to the shared host and stays in force after the call, so a test that switches
// language has to switch back.
void setLanguage(const char* language, const char* country)
{
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(language), QString::fromLatin1(country)});
}

} // namespace

TEST(ExtensionFormats, DownloadCountsSizesDatesAndAddresses)
{
    setLanguage("en", "US");
    // The values sit on both sides of each change of format. 9999 is 9.999 thousands and rounds to
    // "10.0k", while 10000 already drops the decimal; 1234567 stays in thousands and rounds up to
    // 1235.
    const std::pair<qint64, const char*> counts[] = {{999, "999"}, {1000, "1.0k"}, {9999, "10.0k"}, {10000, "10k"},
                                                     {1234567, "1235k"}};
    for (const auto& [n, text] : counts)
        EXPECT_EQ(formatExtensionInstalls(n), text) << n;
    setLanguage("zh", "CN");
    // Chinese keeps the "k" form below 10000 and then counts in ten-thousands: 123456 is 12.3456
    // of them, shown as 12 without a decimal.
    EXPECT_EQ(formatExtensionInstalls(9999), "10.0k");
    EXPECT_EQ(formatExtensionInstalls(10000), QStringLiteral("1.0万"));
    EXPECT_EQ(formatExtensionInstalls(123456), QStringLiteral("12万"));
    setLanguage("en", "US");

    // Units step at 1024, not 1000, and the decimals shrink as the number grows: 1024 gives 1.00
    // but 10240 gives 10.0. Zero reads as a dash, not as "0 B".
    const std::pair<qint64, const char*> sizes[] = {{0, "-"}, {1023, "1023 B"}, {1024, "1.00 KB"}, {10240, "10.0 KB"},
                                                    {1048576, "1.00 MB"}};
    for (const auto& [n, text] : sizes)
        EXPECT_EQ(MarketDates::formatFileSize(n), text) << n;

    // A fixed day keeps the results independent of the clock. The second date lies a week ahead
    // and still reads "Today", the third is 45 days back, and the fourth is 394 days back, just
    // past a year.
    const QDate today(2026, 12, 29);
    EXPECT_EQ(MarketDates::formatRelativeMarketDate("2026-12-29 08:00:00", today), "Today");
    EXPECT_EQ(MarketDates::formatRelativeMarketDate("2027-01-05", today), "Today");
    EXPECT_EQ(MarketDates::formatRelativeMarketDate("2026-11-14", today), "1mo ago");
    EXPECT_EQ(MarketDates::formatRelativeMarketDate("2025-11-30", today), "1y ago");
    EXPECT_EQ(MarketDates::formatRelativeMarketDate("garbage", today), "-");
    // Both numbers name the same instant, the second being the first times 1000. Only successful
    // parsing is checked here, not the resulting date.
    EXPECT_TRUE(MarketDates::parseMarketDate("1767000000"));     // seconds
    EXPECT_TRUE(MarketDates::parseMarketDate("1767000000000"));  // milliseconds
    // A time of exactly midnight is left out; any other time keeps hours and minutes but loses its
    // seconds.
    EXPECT_EQ(MarketDates::formatChangelogDate("2026-12-01 00:00:00"), "2026-12-01");
    EXPECT_EQ(MarketDates::formatChangelogDate("2026-12-01 08:30:00"), "2026-12-01 08:30");
    EXPECT_EQ(MarketDates::dashIfEmptyMarketText(" NULL "), "-");

    // The base address ends in a path, yet pictures resolve against host and port alone, with or
    // without a leading slash. An address that is already absolute passes through unchanged.
    qputenv("MORVI_BACKEND_URL", "http://127.0.0.2:8123/api");
    EXPECT_EQ(resolveExtensionApiImageUrl("img/a.png"), "http://127.0.0.2:8123/img/a.png");
    EXPECT_EQ(resolveExtensionApiImageUrl("/img/a.png"), "http://127.0.0.2:8123/img/a.png");
    EXPECT_EQ(resolveExtensionApiImageUrl("https://cdn/x.png"), "https://cdn/x.png");
    qunsetenv("MORVI_BACKEND_URL");

    // Markdown from the backend loses its pictures before it is laid out.
    EXPECT_EQ(MarketMarkdownView::cleanMarkdown("a ![logo](https://evil/x.png) b"), "a logo b");
}

// A single line break inside a paragraph shows as a line break; quotes and code blocks stand on their panels,
// and code is drawn at 11 px.
TEST(ExtensionFormats, MarkdownBreaksPanelsAndCode)
{
    MarketMarkdownView view;
    view.resize(400, 100);
    view.setMarketMarkdown(QStringLiteral("first line\nsecond line\n\n> quoted\n\n```\nlet a = 1\nlet b = 2\n```\n\nuse `x` here"));
    QString plain = view.document()->toPlainText();
    // Standard Markdown would join these two lines with a space. Line separators are turned into
    // newlines first, so either form of break compares equal.
    plain.replace(QChar::LineSeparator, u'\n');
    EXPECT_TRUE(plain.startsWith(QStringLiteral("first line\nsecond line"))) << plain.toStdString();
    const std::vector<MarketMarkdownView::Panel> panels = view.panels();
    // Has to stop the test on failure, because the next lines index both entries. The count also
    // shows that the inline code at the end gets no panel.
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].kind, MarketMarkdownView::Panel::quote);
    EXPECT_EQ(panels[1].kind, MarketMarkdownView::Panel::code);
    bool inlineCodeSeen = false;
    // A fragment is a run of text in one format, so the inline "x" forms its own. The flag proves
    // the loop met it; without the flag, the size check would pass even if no text were marked as
    // code.
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontFixedPitch()) {
                EXPECT_EQ(it.fragment().charFormat().font().pixelSize(), 11) << it.fragment().text().toStdString();
                inlineCodeSeen = inlineCodeSeen || it.fragment().text() == u"x";
            }
    EXPECT_TRUE(inlineCodeSeen);
    view.grab().save(morvi::test::outputDir(QStringLiteral("extension")) + QStringLiteral("/markdown_panels.png"));
    // Fenced code keeps its own line breaks.
    EXPECT_EQ(MarketMarkdownView::cleanMarkdown("```\na\nb\n```"), "```\na\nb\n```");
}

TEST(ExtensionFormats, PanelBoundsFollowThePageWidth)
{
    // At 700 both limits meet at 260, which leaves a single possible width; at 1600 only the upper
    // limit has grown.
    const auto narrow = ExtensionPage::panelBounds(700);
    EXPECT_EQ(narrow.minWidth, 260);
    EXPECT_EQ(narrow.maxWidth, 260);
    const auto wide = ExtensionPage::panelBounds(1600);
    EXPECT_EQ(wide.minWidth, 260);
    EXPECT_EQ(wide.maxWidth, 1079);
    // Market items one pixel narrower than their list: 499 wide is compact, 500 is not.
    MarketListView list(MarketListView::Kind::market);
    // Qt holds back the resize event of a hidden widget until it is shown, so the list must be
    // visible before its width is varied.
    list.show();
    // A list of 500 gives items of 499, still compact; 501 gives items of 500, which are not.
    for (const auto& [listWidth, compact] : {std::pair{500, true}, std::pair{501, false}}) {
        list.resize(listWidth, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(list.isCompact(), compact) << listWidth;
    }
}

namespace {

// Each test gets a fresh fixture, and with it its own temporary folder, backend session and
// services. Pages are built inside the tests, so they are gone before TearDown releases the
// services.
class ExtensionPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setLanguage("en", "US");
        // Set before the session and services are built, so whatever reads it from then on lands
        // in the temporary folder.
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        session = std::make_unique<BackendSession>();
        FakeMarket& market = session->backend.market;
        market.seed(60);
        // A long description and 200 comments on the first extension.
        FakeMarket::Entry* first = market.entry("ext-1");
        QString detail;
        // Forty sections make the details page long enough to scroll well past the 300 px that the
        // market test needs.
        for (int i = 0; i < 40; ++i)
            detail += QStringLiteral("### Section %1\n\nParagraph with **bold**, `code` and a [link](https://example.invalid).\n\n"
                                     "> quoted line\n\n- item a\n- item b\n\n")
                          .arg(i + 1);
        first->detail = detail;
        QJsonArray comments;
        // Scores cycle from 1 to 5, and every tenth comment, starting with the first, carries a
        // reply with another nested in it: 20 of the 200. The tags in the text are there to show
        // up as plain characters.
        for (int i = 0; i < 200; ++i)
            comments.append(QJsonObject{{"uid", QString::number(2000 + i)},
                                        {"score", 1 + i % 5},
                                        {"details", QStringLiteral("Comment %1 <b>not bold</b>").arg(i + 1)},
                                        {"created_at", "2026-12-01 10:00:00"},
                                        {"replies", i % 10 == 0 ? QJsonArray{QJsonObject{{"role", "admin"}, {"details", "Reply"},
                                                                                           {"replies", QJsonArray{QJsonObject{{"details", "Nested"}}}}}}
                                                                : QJsonArray()}});
        first->comments = comments;
        auto& reg = ServiceRegistry::instance();
        reg.put(std::make_unique<ExtensionService>());
        reg.put(std::make_unique<BlueprintWorkspaceService>());
        // The registry owns the controller and put returns a reference to it, so this pointer is
        // borrowed and dangles once TearDown resets the registry.
        controller = &reg.put(std::make_unique<ExtensionController>());
        controller->setWorkspace(std::make_unique<MarketWorkspace>(program.filePath("data/blueprint")));
        // The first callback swallows alerts, so a message cannot hold up a test.
        controller->setPrompts({[](const QString&, const QString&, AppAlertType) {}, {}});
    }
    void TearDown() override
    {
        // Services go first, while the session with its fake backend is still alive.
        ServiceRegistry::instance().reset();
        session.reset();
        qunsetenv("MORVI_PROGRAM_DIR");
        setLanguage("en", "US");
    }

    QTemporaryDir program;
    std::unique_ptr<BackendSession> session;
    ExtensionController* controller = nullptr;
};

} // namespace

TEST_F(ExtensionPages, PicturesThatAreSlowHugeOrNoPicturesGiveWayToTheStandIn)
{
    MarketThumbnailCache& cache = MarketThumbnailCache::instance();
    // The cache is shared, so the short limit applies to everyone until the last line restores the
    // default. The checks between use EXPECT, which lets the function run on to that line after a
    // failure.
    cache.setTimeoutMs(600);
    FakeBackend& backend = session->backend;
    backend.route("/market/img/endless.png", [](const auto&) { return FakeHttpServer::Reply::withFault(FakeHttpServer::Fault::endlessBody); });
    const QStringList urls{resolveExtensionApiImageUrl("/market/img/slow.png"), resolveExtensionApiImageUrl("/market/img/endless.png"),
                           resolveExtensionApiImageUrl("market/img/broken.png"), QStringLiteral("file:///etc/passwd")};
    // The first request returns an empty picture and starts the load; the wait below then only
    // polls for failure. The local file address has to end as failed too.
    for (const QString& url : urls)
        EXPECT_TRUE(cache.pixmap(url).isNull());
    EXPECT_TRUE(spinUntil([&] { return std::all_of(urls.begin(), urls.end(), [&](const QString& u) { return cache.hasFailed(u); }); },
                          5000));
    cache.setTimeoutMs(MarketThumbnailCache::kTimeoutMs);
}

TEST_F(ExtensionPages, MarketWithSixtyCardsAndDetailsWithTwoHundredComments)
{
    for (const auto& [language, country] : {std::pair{"en", "US"}, std::pair{"zh", "CN"}}) {
        setLanguage(language, country);
        ExtensionPage page;
        page.resize(1400, 900);
        page.show();
        await(controller->loadMarket(true));
        ASSERT_EQ(page.marketList()->items().size(), 60u);
        // Pictures that load, fail (not a picture) and are missing; the silent one keeps its stand-in.
        MarketThumbnailCache& cache = MarketThumbnailCache::instance();
        const QString ok = resolveExtensionApiImageUrl("/market/img/0.png");
        const QString broken = resolveExtensionApiImageUrl("market/img/broken.png");
        // The results are dropped on purpose: these calls only start the two loads that the wait
        // then watches.
        cache.pixmap(ok);
        cache.pixmap(broken);
        ASSERT_TRUE(spinUntil([&] { return !cache.pixmap(ok).isNull() && cache.hasFailed(broken); }, 10000));
        pumpFor(100);
        saveWidgetPng(&page, "extension", QStringLiteral("market-%1").arg(language));
        EXPECT_TRUE(page.filtersInRail());
        // The filter divider has 14 px above and below it.
        auto* divider = page.findChild<QWidget*>(QStringLiteral("extension-filter-divider"));
        auto* categoryChips = page.findChild<QWidget*>(QStringLiteral("extension-category-chips"));
        auto* marketChips = page.findChild<QWidget*>(QStringLiteral("extension-market-type-chips"));
        // The widgets are found by object name, so renaming one in the page makes its pointer null
        // and stops the test here.
        ASSERT_TRUE(divider && categoryChips && marketChips);
        const QWidget* marketGroup = marketChips->parentWidget();
        // Positions are mapped to the page because the widgets need not share a parent. The second
        // gap starts at y = 1, below the 1 px line: with the divider at 200, the chips end at 186
        // and the market group begins at 215.
        EXPECT_EQ(divider->mapTo(&page, QPoint(0, 0)).y() - categoryChips->mapTo(&page, QPoint(0, categoryChips->height())).y(), 14);
        EXPECT_EQ(marketGroup->mapTo(&page, QPoint(0, 0)).y() - divider->mapTo(&page, QPoint(0, 1)).y(), 14);
        // A rail shorter than its filters scrolls, so the market types stay reachable.
        page.resize(1400, 260);
        pumpFor(50);
        auto* rail = page.findChild<QScrollArea*>(QStringLiteral("extension-filters-scroll"));
        ASSERT_TRUE(rail);
        EXPECT_GT(rail->verticalScrollBar()->maximum(), 0);
        page.resize(1400, 900);
        pumpFor(50);

        // The front item has to be the entry given 200 comments in SetUp, or the wait below runs
        // out.
        await(controller->selectExtension(page.marketList()->items().front()));
        ASSERT_TRUE(spinUntil([&] { return controller->state.comments.size() == 200u; }, 10000));
        ASSERT_TRUE(page.detailsPage());
        pumpFor(200);
        saveWidgetPng(&page, "extension", QStringLiteral("details-%1").arg(language));
        // Backend texts are shown as sent: a comment's markup is text, not looked up or rendered.
        const auto labels = page.detailsPage()->findChildren<PlainTextLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [](const PlainTextLabel* l) { return l->fullText() == "Comment 1 <b>not bold</b>"; }));
        // The names and the description can be selected.
        for (const char* name : {"extension-details-top-name", "extension-details-name", "extension-details-describe"}) {
            auto* label = page.detailsPage()->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_TRUE(label) << name;
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << name;
        }
        // The name appears in the top bar from exactly 300 px. No events are run between scrolling
        // and checking, so the page must react to the scroll bar at once.
        page.detailsPage()->body()->verticalScrollBar()->setValue(299);
        EXPECT_FALSE(page.detailsPage()->isNameShownInTopBar());
        page.detailsPage()->body()->verticalScrollBar()->setValue(300);
        EXPECT_TRUE(page.detailsPage()->isNameShownInTopBar());
        QScrollBar* bar = page.detailsPage()->body()->verticalScrollBar();
        bar->setValue(bar->maximum() - 1500);
        pumpFor(50);
        saveWidgetPng(&page, "extension", QStringLiteral("details-comments-%1").arg(language));
        // Closing must remove the details page immediately, and it lets the next language start
        // from the market list with the same controller.
        controller->closeDetail();
        EXPECT_FALSE(page.detailsPage());
    }
}
