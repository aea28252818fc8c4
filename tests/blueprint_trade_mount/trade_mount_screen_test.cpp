// The trade-mount editor's screen offscreen, with the shipped grid template in the workspace: the Info tab of a
// futures mount opened from a chart (symbol locked, leverage row, the template chosen), the Parameters tab with the
// template's exposed parameters, a spot mount without the leverage row; in English and in Chinese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/node_catalog.h"
#include "common/i18n/translation.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/default_dialog_action_scope.h"
#include "global/service_registry.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_page.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "support/async_wait.h"
#include "support/test_support.h"

namespace morvi::test {
namespace {

// Takes the first bundled asset whose path contains "Grid" (the match is case-sensitive) and that
// also decodes. A matching file that fails to decode is passed over and the search goes on. An
// empty result means no such asset, which SetUp turns into a fatal failure.
std::optional<BlueprintDocument> gridTemplate()
{
    for (const QString& path : BundledBlueprintTemplates::assetPaths())
        if (path.contains(QStringLiteral("Grid"))) {
            const BlueprintFileCodecService codec;
            const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(BundledBlueprintTemplates::assetBytes(path));
            if (decoded.ok())
                return *decoded.document;
        }
    return std::nullopt;
}

// Each test gets its own workspace service, mount store and operations over a temporary directory.
// The editors reach the store through `ops`, while the workspace is found through the service
// registry.
class TradeMountScreen : public ::testing::Test
{
protected:
    // The order matters: the template has to be decoded before the workspace is filled, and the
    // store has to be loaded before the operations are built on it. A fatal failure here makes
    // gtest skip the test body, so no test runs with a null `ops`.
    void SetUp() override
    {
        Translation::ensureRegistered();
        auto& reg = ServiceRegistry::instance();
        // The registry owns the service; `workspace` only borrows it and must not be used after
        // TearDown resets the registry.
        workspace = &reg.put(std::make_unique<BlueprintWorkspaceService>());
        const std::optional<BlueprintDocument> grid = gridTemplate();
        ASSERT_TRUE(grid);
        document = *grid;
        // The second argument pairs blueprint ids with file paths. It is empty here because only
        // the naming test depends on a path.
        workspace->replaceAll({document}, {});
        store = std::make_unique<BlueprintTradeMountService>(dir.path());
        // load() is a coroutine, so it is waited for before anything uses the store.
        QCoro::waitFor(store->load());
        // The operations keep a raw pointer to the store. The lookup passed last finds no document
        // for any id.
        ops = std::make_unique<LiveTradeMountOperations>(store.get(), LiveTradeMountOperations::Runtime{},
                                                         [](const QString&) { return std::optional<BlueprintDocument>(); });
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    // The symbol is given in lower case with a dash, and the market as the caller spells it, so
    // the tests can see the editor bring both to its own form.
    BlueprintTradeMountEditor::Inputs inputs(const QString& market)
    {
        BlueprintTradeMountEditor::Inputs in;
        in.blueprintId = document.id();
        in.symbol = QStringLiteral("btc-usdt");
        in.marketType = market;
        in.operations = ops.get();
        return in;
    }

    // Declared first and so destroyed last: the store working in this directory is gone before the
    // directory is removed.
    QTemporaryDir dir;
    BlueprintWorkspaceService* workspace = nullptr;
    BlueprintDocument document;
    // Must stay above `ops`, which points into it. Members are destroyed in reverse order, so the
    // operations go first.
    std::unique_ptr<BlueprintTradeMountService> store;
    std::unique_ptr<LiveTradeMountOperations> ops;
};

TEST_F(TradeMountScreen, InfoAndParametersInEnglishAndChinese)
{
    TranslationHost& host = TranslationHost::current();
    // The locale is shared by the whole process, so it is remembered here and put back at the end.
    // It may be empty, meaning none was set.
    const std::optional<AppLocale> before = host.locale();
    for (const QString& id : {QStringLiteral("en_US"), QStringLiteral("zh_CN")}) {
        SCOPED_TRACE(id.toStdString());
        // Splits the id at the underscore: "en_US" gives "en" and "US". The editor is built after
        // this, so its texts are made in the chosen language from the start.
        host.setLocale(AppLocale{id.section(u'_', 0, 0), id.section(u'_', 1, 1)});
        BlueprintTradeMountEditor editor(inputs(QStringLiteral("Futures")));
        editor.resize(450, 480);
        editor.show();
        pumpFor(10);
        // "btc-usdt" went in: the dash is dropped and the letters are raised. In the same way
        // "Futures" comes back as "futures" below.
        EXPECT_EQ(editor.symbol(), QStringLiteral("BTCUSDT"));
        EXPECT_TRUE(editor.symbolLocked());
        EXPECT_EQ(editor.marketType(), QStringLiteral("futures"));
        // Nothing in the inputs asks for a mode, for auto trading or for a leverage, so paper, on
        // and 10 are the editor's own starting values.
        EXPECT_EQ(editor.runtimeMode(), QStringLiteral("paper"));
        EXPECT_TRUE(editor.autoTradingEnabled());
        EXPECT_TRUE(editor.mountId().startsWith(QStringLiteral("mount_")));
        EXPECT_EQ(editor.blueprintId(), document.id());
        EXPECT_EQ(editor.leverageText(), QStringLiteral("10"));
        EXPECT_NE(editor.findChild<QWidget*>(QStringLiteral("mount_leverage_row")), nullptr);
        const auto* symbol = editor.findChild<QLineEdit*>(QStringLiteral("mount_symbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(symbol->isReadOnly());
        saveWidgetPng(&editor, QStringLiteral("blueprint_trade_mount"), QStringLiteral("mount_info_") + id);

        // Every exposed parameter starts at the template's value; typing in one stores its typed value.
        const std::vector<BlueprintProjectParameterOption> params = editor.parameters();
        ASSERT_FALSE(params.empty());
        for (const BlueprintProjectParameterOption& p : params)
            EXPECT_TRUE(editor.parameterValues().contains(p.id().toStdString())) << p.id().toStdString();
        editor.setActiveTab(1);
        pumpFor(10);
        saveWidgetPng(&editor, QStringLiteral("blueprint_trade_mount"), QStringLiteral("mount_parameters_") + id);
        // The field's object name is "mount_param_" followed by the parameter id, and that same id
        // is the key in parameterValues().
        auto* bars = editor.findChild<QLineEdit*>(QStringLiteral("mount_param_n_grid_ohlcv::limit"));
        ASSERT_NE(bars, nullptr);
        bars->setFocus();
        // With the old value selected, the typed digits replace it instead of being added to it.
        bars->selectAll();
        QTest::keyClicks(bars, QStringLiteral("180"));
        // The value is read straight after the last key, without Enter or a change of focus, so
        // every edit has to reach the stored values at once.
        EXPECT_EQ(JsonRead::asNum(*editor.parameterValues().if_contains("n_grid_ohlcv::limit")), 180);
        QTest::keyClicks(bars, QStringLiteral("x"));
        // Text that is no integer stores the schema's default at once; what was typed stays in the field.
        const auto limit = std::find_if(params.begin(), params.end(), [](const BlueprintProjectParameterOption& p) {
            return p.id() == QStringLiteral("n_grid_ohlcv::limit");
        });
        // The iterator is dereferenced just below, so a missing parameter must end the test here.
        ASSERT_NE(limit, params.end());
        EXPECT_EQ(JsonRead::asNum(*editor.parameterValues().if_contains("n_grid_ohlcv::limit")),
                  JsonRead::asNum(limit->param.defaultValue));
        EXPECT_EQ(bars->text(), QStringLiteral("180x"));
        editor.setActiveTab(2);
        pumpFor(10);
        saveWidgetPng(&editor, QStringLiteral("blueprint_trade_mount"), QStringLiteral("mount_risk_") + id);
    }
    host.setLocale(before);
}

// The blueprint list names a shipped template's copy as the resource tree does: in the language of the moment
// while it was never renamed; a renamed copy and the user's own copy by their names.
// Without a blueprint for the market the field says so, dimmed and closed to the pointer; the Parameters tab and
// the version row say the same.
TEST_F(TradeMountScreen, NoBlueprintDimsItsField)
{
    // Takes out the template SetUp put in. The inputs still carry its id, so the editor is opened
    // for a blueprint the workspace does not hold.
    workspace->replaceAll({}, {});
    BlueprintTradeMountEditor editor(inputs(QStringLiteral("futures")));
    editor.resize(450, 480);
    editor.show();
    pumpFor(10);
    auto* field = editor.findChild<QWidget*>(QStringLiteral("mount_blueprint_field"));
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isEnabled());
    // Checked apart from the disabled state: with this attribute Qt delivers mouse events as if
    // the widget were not there.
    EXPECT_TRUE(field->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The cast gives null both for no effect and for an effect of another class, so the next check
    // covers both.
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(field->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.62);
    saveWidgetPng(&editor, QStringLiteral("blueprint_trade_mount"), QStringLiteral("mount_no_blueprint"));
}

// The name depends on three things: the document's metadata, the path the workspace holds for it
// and the current locale. Each case changes one of the first two and then tries both languages.
TEST_F(TradeMountScreen, AShippedTemplateIsNamedInTheLanguageOfTheMoment)
{
    // The cases below rest on the template carrying this key, so the test stops at once without
    // it.
    ASSERT_TRUE(document.metadata().if_contains("template"));
    // Edits a copy of the full metadata, so the renamed document keeps its "template" entry and
    // differs only in its display name.
    JsonObject meta = document.metadata();
    meta["displayName"] = "My grid";
    BlueprintDocument::Changes changes;
    changes.metadata = meta;
    const BlueprintDocument renamed = document.copyWith(changes);
    struct Case
    {
        const char* name;
        const BlueprintDocument* doc;
        QString path;
        QString english;
        QString chinese;
    };
    // filePath() only builds the text of a path; no file is created. The first and third cases use
    // the same document, so this path alone makes one a shipped copy and the other the user's own.
    const QString shipped = dir.filePath(QStringLiteral("data/blueprint/template/grid.qsvb"));
    const QString own = dir.filePath(QStringLiteral("data/blueprint/grid.blueprint"));
    const std::vector<Case> cases = {
        {"shipped copy", &document, shipped, QStringLiteral("Grid Trading"), QString::fromUtf8("\u7f51\u683c\u4ea4\u6613")},
        {"renamed copy", &renamed, shipped, QStringLiteral("My grid"), QStringLiteral("My grid")},
        {"own copy", &document, own, document.name().trimmed(), document.name().trimmed()},
    };
    TranslationHost& host = TranslationHost::current();
    const std::optional<AppLocale> before = host.locale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // blueprintDisplayName() receives just the document, so the path has to be in the
        // workspace before the call.
        workspace->replaceAll({*c.doc}, {{c.doc->id(), c.path}});
        host.setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        EXPECT_EQ(trade_mount::blueprintDisplayName(*c.doc), c.english);
        // Only the locale changes between the two calls. A name stored at the first call would
        // fail the second for the shipped copy.
        host.setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
        EXPECT_EQ(trade_mount::blueprintDisplayName(*c.doc), c.chinese);
    }
    host.setLocale(before);
}

TEST_F(TradeMountScreen, LeverageFollowsTheFieldTheButtonsAndTheMarket)
{
    BlueprintTradeMountEditor futures(inputs(QStringLiteral("futures")));
    futures.show();
    pumpFor(10);
    auto* field = futures.findChild<QLineEdit*>(QStringLiteral("mount_leverage_field"));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    // 300 is above the limit, so the field itself is brought down to 125, not just the value read
    // from it.
    QTest::keyClicks(field, QStringLiteral("300"));
    EXPECT_EQ(field->text(), QStringLiteral("125"));
    EXPECT_EQ(futures.leverageText(), QStringLiteral("125"));
    // At the top of the range plus changes nothing; minus then steps down by one, from 125 to 124.
    QTest::mouseClick(futures.findChild<QWidget*>(QStringLiteral("mount_leverage_plus")), Qt::LeftButton);
    EXPECT_EQ(field->text(), QStringLiteral("125"));
    QTest::mouseClick(futures.findChild<QWidget*>(QStringLiteral("mount_leverage_minus")), Qt::LeftButton);
    EXPECT_EQ(field->text(), QStringLiteral("124"));
    // Letters do not get into the field.
    QTest::keyClicks(field, QStringLiteral("ab"));
    EXPECT_EQ(field->text(), QStringLiteral("124"));

    BlueprintTradeMountEditor spot(inputs(QStringLiteral("spot")));
    spot.show();
    pumpFor(10);
    EXPECT_EQ(spot.marketType(), QStringLiteral("spot"));
    // A null result means the row is never built for a spot mount; a row that was merely hidden
    // would still be found.
    EXPECT_EQ(spot.findChild<QWidget*>(QStringLiteral("mount_leverage_row")), nullptr);
    // A maximum of 1 is how the editor expresses that a spot position has no leverage.
    EXPECT_EQ(spot.maxLeverageForCurrentSymbol(), 1);
}

} // namespace
} // namespace morvi::test
