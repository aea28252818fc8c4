// The indicator settings dialog, its registry and the panels, driven through their widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "chart_test_support.h"
#include "indicator_test_support.h"
#include "indicators/band_renderers.h"
#include "indicators/indicator_factory.h"
#include "indicators/kdj_renderer.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"
#include "widget/indicator_settings/band_settings_panels.h"
#include "widget/indicator_settings/indicator_settings_dialog.h"
#include "widget/indicator_settings/line_settings_panels.h"
#include "widget/indicator_settings/profile_settings_panels.h"

namespace qix {
namespace {

// The registry test and the screenshot test both walk this list, so an id added here must have a
// panel with a reset hook and must open in the dialog. The spelling is the one createIndicator is
// called with, such as "DonChian" with its inner capital.
const QStringList kIds = {"MACD", "MA", "RSI", "BOLL", "EMA", "WMA", "VWAP", "SuperTrend", "SAR", "ATR", "CCI",
    "DonChian", "KDJ", "MFI", "OBV", "VOL", "VPVR", "TPO", "Market Structure"};

// A panel on its own, with its settings actions and a count of change callbacks.
struct PanelRig
{
    // Creates a new renderer for the id, so the rig starts from default values and shares nothing
    // with other rigs.
    explicit PanelRig(const QString& id)
        : instance(IndicatorInstance::fromRenderer(createIndicator(id)))
    {
        build();
    }
    // Keeps the renderer it is handed. A test can change values before the panel reads them, or
    // give one renderer to two rigs, which then work on the same object.
    explicit PanelRig(IndicatorRendererPtr renderer)
        : instance(IndicatorInstance::fromRenderer(std::move(renderer)))
    {
        build();
    }
    void build()
    {
        // The panel stays null when the registry has none for the renderer's type, and the
        // registry test checks for that. The callback captures this and the panel receives the
        // address of actions, so a rig has to stay where it was built while its panel lives.
        panel.reset(IndicatorSettingsRegistry::buildPanel({instance, nullptr, [this] { ++changes; }, &actions}));
        if (panel) {
            panel->resize(390, 900);
            panel->show();
            QApplication::processEvents();
        }
    }
    // Collects the input fields that are not hidden within the panel, after pending events have
    // run so that a queued redraw is finished. The field numbers in the test tables are positions
    // in this list, so reordering or hiding a row shifts them. The panel must exist.
    QList<ChartInputWidget*> inputs() const
    {
        QApplication::processEvents();
        QList<ChartInputWidget*> out;
        for (auto* w : panel->findChildren<ChartInputWidget*>())
            if (w->isVisibleTo(panel.get()))
                out.push_back(w);
        return out;
    }
    QStringList texts() const
    {
        QStringList out;
        for (auto* w : inputs())
            out << w->lineEdit()->text();
        return out;
    }
    // Uses the same visibility filter as inputs(), so the caption of a hidden row does not count
    // as present.
    QStringList labels() const
    {
        QApplication::processEvents();
        QStringList out;
        for (auto* w : panel->findChildren<ChartTextWidget*>())
            if (w->isVisibleTo(panel.get()))
                out << w->text();
        return out;
    }
    // Types like a user: the old text is selected and erased, then the new text arrives one key at
    // a time, and the panel sees each step. Typing "25" passes through an empty field and "2"
    // first. The field is looked up anew on every call, but the pointer is kept between the keys,
    // so a field must survive its own edits.
    void type(int field, const QString& text)
    {
        QLineEdit* e = inputs().at(field)->lineEdit();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }
    // The cast is unchecked: R has to be the renderer's real type for the id the rig was built
    // with.
    template<typename R>
    R& renderer() const
    {
        return static_cast<R&>(*instance.renderer);
    }
    IndicatorInstance instance;
    // The panel installs its reset hook here; tests call reset() on it in place of clicking a
    // button.
    IndicatorSettingsActions actions;
    // Number of times the panel has reported a change since it was built.
    int changes = 0;
    // Declared last so that it is destroyed first: a panel clears its hook in actions on the way
    // out, and actions must still exist then.
    std::unique_ptr<IndicatorSettingsPanel> panel;
};

// The lookup goes by the exact type, so a subclass without its own entry gets no panel, not even
// through its base class.
TEST(IndicatorSettingsRegistry, OnePanelPerExactRendererType)
{
    for (const QString& id : kIds) {
        PanelRig rig(id);
        ASSERT_TRUE(rig.panel) << id.toStdString();
        EXPECT_TRUE(rig.actions.hasReset()) << id.toStdString();
    }
    // The temporary rig lives until the end of the full expression, so the panel is still there
    // when its type is checked.
    EXPECT_TRUE(dynamic_cast<MACDSettingsPanel*>(PanelRig("MACD").panel.get()));
    EXPECT_TRUE(dynamic_cast<DonchianSettingsPanel*>(PanelRig("DonChian").panel.get()));
    class OwnMA final : public MovingAverageRenderer
    {
    public:
        OwnMA()
            : MovingAverageRenderer("x", {5})
        {
        }

    protected:
        // Nothing is calculated, because only the type matters for the panel lookup.
        void compute(const std::vector<double>&, int, indicators::Series&, size_t) const override {}
    };
    EXPECT_FALSE(PanelRig(std::make_shared<OwnMA>()).panel);
    // A panel going away clears its hook; a newer hook stays.
    PanelRig rig("MA");
    // Destroys only the panel; the rig's actions stay alive and can be asked whether the hook is
    // gone.
    rig.panel.reset();
    EXPECT_FALSE(rig.actions.hasReset());
}

TEST(IndicatorSettingsPanels, NumberFieldsAcceptOnlyValidText)
{
    struct Case
    {
        const char* id;
        // Position in PanelRig::inputs(), counted from 0 over the visible fields.
        int field;
        const char* typed;
        // Reads the one renderer value that the field edits, widened to double so that whole
        // periods and fractions share a table.
        std::function<double(const IndicatorInstance&)> read;
        // The value after the last key. Where a field refuses text, this is the last prefix it
        // accepted, or the default if it accepted none.
        double expected;
    };
    // EMA "2.5" ends at 2: the key "2" is accepted, while "2." and "2.5" leave it alone. MA "-4"
    // never forms a valid period, so the default 7 stays. Percent fields store a fraction: 12.5
    // becomes 0.125, and 150 is capped at 1.0.
    const Case cases[] = {
        {"MA", 0, "25", [](const IndicatorInstance& i) { return static_cast<MARenderer&>(*i.renderer).periods[0]; }, 25},
        {"MA", 0, "", [](const IndicatorInstance& i) { return static_cast<MARenderer&>(*i.renderer).periods[0]; }, 7},
        {"MA", 0, "0", [](const IndicatorInstance& i) { return static_cast<MARenderer&>(*i.renderer).periods[0]; }, 7},
        {"MA", 0, "-4", [](const IndicatorInstance& i) { return static_cast<MARenderer&>(*i.renderer).periods[0]; }, 7},
        {"EMA", 1, "2.5", [](const IndicatorInstance& i) { return static_cast<EMARenderer&>(*i.renderer).periods[1]; }, 2},
        {"RSI", 2, "30", [](const IndicatorInstance& i) { return static_cast<RSIRenderer&>(*i.renderer).periods[2]; }, 30},
        {"ATR", 0, "20", [](const IndicatorInstance& i) { return static_cast<ATRRenderer&>(*i.renderer).period; }, 20},
        {"VWAP", 0, "abc", [](const IndicatorInstance& i) { return static_cast<VWAPRenderer&>(*i.renderer).period; }, 14},
        {"BOLL", 1, "2.5", [](const IndicatorInstance& i) { return static_cast<BollRenderer&>(*i.renderer).stdMultiplier; }, 2.5},
        {"BOLL", 0, "2.5", [](const IndicatorInstance& i) { return static_cast<BollRenderer&>(*i.renderer).period; }, 2},
        {"SuperTrend", 1, "0", [](const IndicatorInstance& i) { return static_cast<SuperTrendRenderer&>(*i.renderer).multiplier; }, 3},
        {"SAR", 0, "0.3", [](const IndicatorInstance& i) { return static_cast<SARRenderer&>(*i.renderer).step; }, 0.3},
        {"SAR", 1, "-1", [](const IndicatorInstance& i) { return static_cast<SARRenderer&>(*i.renderer).maxStep; }, 0.2},
        {"MACD", 0, "", [](const IndicatorInstance& i) { return static_cast<MACDRenderer&>(*i.renderer).shortPeriod; }, 12},
        {"MACD", 1, "40", [](const IndicatorInstance& i) { return static_cast<MACDRenderer&>(*i.renderer).longPeriod; }, 40},
        {"KDJ", 1, "0", [](const IndicatorInstance& i) { return static_cast<KDJRenderer&>(*i.renderer).ma1; }, 3},
        {"OBV", 1, "21", [](const IndicatorInstance& i) { return static_cast<OBVRenderer&>(*i.renderer).emaPeriod; }, 21},
        {"VOL", 0, "0", [](const IndicatorInstance& i) { return static_cast<VolumeRenderer&>(*i.renderer).maPeriods[0]; }, 7},
        {"VOL", 1, "30", [](const IndicatorInstance& i) { return static_cast<VolumeRenderer&>(*i.renderer).maPeriods[1]; }, 30},
        // Profiles clamp instead of refusing.
        {"VPVR", 0, "5", [](const IndicatorInstance& i) { return static_cast<VolumeProfileRenderer&>(*i.renderer).rows; }, 8},
        {"VPVR", 1, "150", [](const IndicatorInstance& i) { return static_cast<VolumeProfileRenderer&>(*i.renderer).valueAreaPercent; }, 1.0},
        {"VPVR", 1, "0", [](const IndicatorInstance& i) { return static_cast<VolumeProfileRenderer&>(*i.renderer).valueAreaPercent; }, 0.1},
        {"VPVR", 4, "12.5", [](const IndicatorInstance& i) { return static_cast<VolumeProfileRenderer&>(*i.renderer).opacity; }, 0.125},
        {"TPO", 1, "100", [](const IndicatorInstance& i) { return static_cast<MarketProfileRenderer&>(*i.renderer).periodSize; }, 96},
        {"TPO", 1, "0", [](const IndicatorInstance& i) { return static_cast<MarketProfileRenderer&>(*i.renderer).periodSize; }, 1},
        {"TPO", 4, "30", [](const IndicatorInstance& i) { return static_cast<MarketProfileRenderer&>(*i.renderer).cellSize; }, 24},
        {"TPO", 4, "7.5", [](const IndicatorInstance& i) { return static_cast<MarketProfileRenderer&>(*i.renderer).cellSize; }, 7.5},
        {"TPO", 3, "60", [](const IndicatorInstance& i) { return static_cast<MarketProfileRenderer&>(*i.renderer).maxWidthRatio; }, 0.55},
        {"Market Structure", 0, "50", [](const IndicatorInstance& i) { return static_cast<MarketStructureRenderer&>(*i.renderer).swingLength; }, 50},
        // Typed key by key: 5 is applied, 51 is out of range.
        {"Market Structure", 0, "51", [](const IndicatorInstance& i) { return static_cast<MarketStructureRenderer&>(*i.renderer).swingLength; }, 5},
        {"Market Structure", 0, "0", [](const IndicatorInstance& i) { return static_cast<MarketStructureRenderer&>(*i.renderer).swingLength; }, 3},
        {"Market Structure", 0, "3.5", [](const IndicatorInstance& i) { return static_cast<MarketStructureRenderer&>(*i.renderer).swingLength; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " field " + std::to_string(c.field) + " '" + c.typed + "'");
        // A new rig for each row, since the rows with refused text expect the untouched default.
        PanelRig rig(c.id);
        rig.type(c.field, QString::fromLatin1(c.typed));
        // Read straight after the last key with no event processing in between, so the panel has
        // to write to the renderer while the key is handled. The text check that follows shows
        // that clamping does not rewrite the field: VPVR rows hold 8 while the field still says
        // "5".
        EXPECT_DOUBLE_EQ(c.read(rig.instance), c.expected);
        // What was typed stays in the field.
        EXPECT_EQ(rig.inputs().at(c.field)->lineEdit()->text(), QString::fromLatin1(c.typed));
    }
}

TEST(IndicatorSettingsPanels, ShowTheRendererValuesAndResetToDefaults)
{
    struct Case
    {
        const char* id;
        // Runs on the renderer before the panel is built, so the first texts prove that the panel
        // reads the renderer and not fixed defaults.
        std::function<void(IndicatorRenderer&)> change;
        QStringList shownAfterChange;
        QStringList shownAfterReset;
    };
    // Texts are compared as strings, so number formatting is tested too: a BOLL multiplier reset
    // to 2 must read "2.0", and a TPO opacity of 0.875 must read "87.5".
    const Case cases[] = {
        {"MACD", [](IndicatorRenderer& r) { static_cast<MACDRenderer&>(r).signalPeriod = 5; }, {"12", "26", "5"}, {"12", "26", "9"}},
        {"KDJ", [](IndicatorRenderer& r) { static_cast<KDJRenderer&>(r).period = 14; }, {"14", "3", "3"}, {"9", "3", "3"}},
        {"BOLL", [](IndicatorRenderer& r) { static_cast<BollRenderer&>(r).stdMultiplier = 2.5; }, {"20", "2.5"}, {"20", "2.0"}},
        {"SuperTrend", [](IndicatorRenderer&) {}, {"10", "3.0"}, {"10", "3.0"}},
        {"SAR", [](IndicatorRenderer& r) { static_cast<SARRenderer&>(r).step = 0.05; }, {"0.05", "0.2"}, {"0.02", "0.2"}},
        {"VWAP", [](IndicatorRenderer& r) { static_cast<VWAPRenderer&>(r).period = 30; }, {"30"}, {"14"}},
        {"CCI", [](IndicatorRenderer&) {}, {"9"}, {"9"}},
        {"OBV", [](IndicatorRenderer&) {}, {"7", "7"}, {"7", "7"}},
        {"VOL", [](IndicatorRenderer& r) { static_cast<VolumeRenderer&>(r).maPeriods = {9, 21}; }, {"9", "21"}, {"7", "14"}},
        {"VPVR", [](IndicatorRenderer&) {}, {"100", "70", "28.0", "72", "46"}, {"100", "70", "28.0", "72", "46"}},
        {"TPO", [](IndicatorRenderer& r) { static_cast<MarketProfileRenderer&>(r).opacity = 0.875; },
            {"32", "1", "70", "32", "12", "87.5"}, {"32", "1", "70", "32", "12", "88"}},
        {"Market Structure", [](IndicatorRenderer& r) { static_cast<MarketStructureRenderer&>(r).swingLength = 8; }, {"8"}, {"3"}},
        {"RSI", [](IndicatorRenderer& r) { static_cast<RSIRenderer&>(r).periods = {5, 10, 15}; }, {"5", "10", "15"}, {"6", "12", "24"}},
        {"MFI", [](IndicatorRenderer&) {}, {"7", "14", "21"}, {"7", "14", "21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto renderer = createIndicator(c.id);
        c.change(*renderer);
        PanelRig rig(renderer);
        EXPECT_EQ(rig.texts(), c.shownAfterChange);
        // Reset must report exactly one change, however many values it writes. That holds even for
        // rows such as CCI, whose values already are the defaults.
        const int before = rig.changes;
        rig.actions.reset();
        EXPECT_EQ(rig.texts(), c.shownAfterReset);
        EXPECT_EQ(rig.changes, before + 1);
    }

    // Reset writes the renderer's defaults, and the panels' own reset colours where they have them.
    PanelRig macd("MACD");
    // The reference is taken before the reset and read after it, so reset has to write into this
    // same renderer and not put a new one in its place.
    auto& m = macd.renderer<MACDRenderer>();
    m.shortPeriod = 3;
    m.showDIF = false;
    macd.actions.reset();
    EXPECT_EQ(m.shortPeriod, 12);
    EXPECT_TRUE(m.showDIF);

    PanelRig ms("Market Structure");
    ms.actions.reset();
    EXPECT_EQ(ms.renderer<MarketStructureRenderer>().upColor.rgba(), 0xFF22C55Eu);
    EXPECT_EQ(ms.renderer<MarketStructureRenderer>().downColor.rgba(), 0xFFEF4444u);
    PanelRig vp("VPVR");
    // A colour unlike the expected one, so the value checked below can only come from the reset.
    vp.renderer<VolumeProfileRenderer>().upColor = Qt::white;
    vp.actions.reset();
    EXPECT_EQ(vp.renderer<VolumeProfileRenderer>().upColor.rgba(), 0xFF22C55Eu);

    // Reset of a moving-average panel brings back all ten lines.
    PanelRig ema("EMA");
    ema.type(0, "3");
    auto& e = ema.renderer<EMARenderer>();
    EXPECT_EQ(e.periods[0], 3);
    ema.actions.reset();
    // Checks the stored list first and then the fields, where the seven lines after 7, 25 and 99
    // show 0.
    EXPECT_EQ(e.periods, EMARenderer::defaultPeriods());
    EXPECT_EQ(ema.texts(), QStringList({"7", "25", "99", "0", "0", "0", "0", "0", "0", "0"}));
}

TEST(IndicatorSettingsPanels, SwitchesAndColoursApplyAtOnce)
{
    PanelRig rig("MACD");
    auto& m = rig.renderer<MACDRenderer>();
    auto checks = rig.panel->findChildren<ChartCheckWidget*>();
    ASSERT_EQ(checks.size(), 2);
    // The first switch belongs to the DIF line. The click has to reach the renderer and count as
    // one change before any events are processed.
    QTest::mouseClick(checks[0], Qt::LeftButton);
    EXPECT_FALSE(m.showDIF);
    EXPECT_EQ(rig.changes, 1);
    QApplication::processEvents();
    // The redrawn panel shows the switch off.
    auto redrawn = rig.panel->findChildren<ChartCheckWidget*>();
    // The switches are searched again because a redraw may replace the widgets found earlier. Only
    // visible ones count, so a hidden leftover cannot satisfy the check.
    bool sawOff = false;
    for (auto* c : redrawn)
        sawOff = sawOff || (c->isVisibleTo(rig.panel.get()) && !c->value());
    EXPECT_TRUE(sawOff);

    // A colour picked in the swatch's panel reaches the renderer.
    QWidget window;
    window.resize(900, 900);
    // The panel is moved into the window before the window is shown, so both appear together.
    rig.panel->setParent(&window);
    window.show();
    QApplication::processEvents();
    ChartColorPickerDropdown* swatch = nullptr;
    for (auto* d : rig.panel->findChildren<ChartColorPickerDropdown*>())
        if (d->isVisibleTo(rig.panel.get()) && !swatch)
            swatch = d;
    ASSERT_TRUE(swatch);
    swatch->open();
    ASSERT_TRUE(swatch->panel());
    // Sets only the picker's draft; the click on the confirm button is what hands the colour over.
    swatch->panel()->setDraftColor(0xFF123456);
    QTest::mouseClick(swatch->panel()->confirmButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(m.difColor.rgba(), 0xFF123456u);
    // One change for the switch and one for the confirmed colour; opening the picker and setting
    // the draft add none.
    EXPECT_EQ(rig.changes, 2);
    // The rig owns the panel through a unique_ptr, while a QWidget deletes its children. The
    // window is destroyed before the rig, so without this line the panel would be deleted twice.
    rig.panel->setParent(nullptr);
}

TEST(IndicatorSettingsPanels, MarketProfileRowsFollowTheStyle)
{
    PanelRig rig("TPO");
    // Reads the labels anew on each call and matches whole strings, so "Block Color" matches
    // neither "Block Colors" nor "Up Block Color".
    auto has = [&](const char* text) { return rig.labels().contains(QString::fromUtf8(text)); };
    EXPECT_FALSE(has("Block Colors"));
    EXPECT_TRUE(has("TPO Value Area Color"));
    EXPECT_FALSE(has("Up Block Color"));
    // The panel of a renderer in the blocks style, with and without the up and down colours.
    rig.renderer<MarketProfileRenderer>().tpoStyle = MarketProfileTpoStyle::blocks;
    // A direct write to the renderer does not notify the panel already open, so a second rig is
    // built on the same renderer and reads the new style as it is made.
    PanelRig blocks(rig.instance.renderer);
    EXPECT_TRUE(blocks.labels().contains("Block Colors"));
    EXPECT_TRUE(blocks.labels().contains("Up Block Color"));
    EXPECT_TRUE(blocks.labels().contains("Down Block Color"));
    // Without the split, one "Block Color" row takes the place of the separate up and down rows.
    rig.renderer<MarketProfileRenderer>().splitBullBear = false;
    PanelRig single(rig.instance.renderer);
    EXPECT_TRUE(single.labels().contains("Block Color"));
    EXPECT_FALSE(single.labels().contains("Up Block Color"));
}

TEST(IndicatorSettingsPanels, NewActionsTakeTheHook)
{
    PanelRig rig("CCI");
    IndicatorSettingsActions other;
    // A copy of the current inputs with only the actions changed, so the instance and the change
    // callback stay the same.
    IndicatorSettingsInputs in = rig.panel->inputs();
    in.actions = &other;
    rig.panel->setInputs(in);
    EXPECT_FALSE(rig.actions.hasReset());
    EXPECT_TRUE(other.hasReset());
    // The panel now points at other, which was declared after the rig and is destroyed before it.
    // Dropping the panel here lets it clear its hook while other still exists.
    rig.panel.reset();
    EXPECT_FALSE(other.hasReset());
}

TEST(IndicatorSettingsDialog, HeaderFooterAndClosing)
{
    struct Case
    {
        const char* id;
        // A given name replaces the title: VOL named "Volume" shows "Volume". Without one the
        // title comes from the indicator, and "DonChian" is shown as "Donchian".
        std::optional<QString> name;
        QString title;
        QString subtitle;
    };
    const Case cases[] = {
        {"DonChian", std::nullopt, "Donchian", "Donchian Channel"},
        {"VPVR", std::nullopt, "VPVR", "Visible Range Volume Profile"},
        {"VOL", QStringLiteral("Volume"), "Volume", ""},
        {"VOL", std::nullopt, "VOL", ""},
        {"Market Structure", std::nullopt, "Market Structure", "Price Action Market Structure"},
        {"MA", std::nullopt, "MA", "Moving Average"},
    };
    for (const Case& c : cases) {
        // Declared before the dialog, whose closing callback holds a reference to it.
        int closed = 0;
        IndicatorSettingsDialog dialog(IndicatorInstance::fromRenderer(createIndicator(c.id), c.name), nullptr, [] {},
            [&] { ++closed; });
        EXPECT_EQ(dialog.title(), c.title) << c.id;
        EXPECT_EQ(dialog.subtitle(), c.subtitle) << c.id;
        EXPECT_TRUE(dialog.resetButton()->params().isEnabled);
        QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
        EXPECT_EQ(closed, 1) << c.id;
    }

    // A renderer without a panel: the text, and Reset disabled.
    auto fake = std::make_shared<test::FakeIndicatorForSettings>();
    IndicatorSettingsDialog none(IndicatorInstance::fromRenderer(fake), nullptr, [] {}, [] {});
    EXPECT_FALSE(none.panel());
    // With no panel there is no reset hook to call, so the button is disabled.
    EXPECT_FALSE(none.resetButton()->params().isEnabled);
    bool found = false;
    for (auto* t : none.findChildren<ChartTextWidget*>())
        found = found || t->text() == "This indicator has no configurable options";
    EXPECT_TRUE(found);
}

TEST(IndicatorSettingsDialog, OpensOverTheWindowDragsAndCloses)
{
    QWidget window;
    window.resize(1200, 800);
    window.show();
    int changes = 0;
    bool closed = false;
    auto instance = IndicatorInstance::fromRenderer(createIndicator("MA"));
    ChartOverlayDialog* overlay = showIndicatorSettingsDialog(&window, instance, [&] { ++changes; }, nullptr,
        [&] { closed = true; });
    ASSERT_TRUE(overlay);
    QApplication::processEvents();
    auto* dialog = qobject_cast<IndicatorSettingsDialog*>(overlay->content());
    ASSERT_TRUE(dialog);
    // The dialog keeps to 420 by 560 at most, although the window is much larger.
    EXPECT_LE(dialog->width(), 420);
    EXPECT_LE(dialog->height(), 560);
    // Taken after events have run, so the dialog is already placed and the drag can be checked as
    // an exact offset.
    const QPoint start = dialog->pos();
    dialog->dragBy(QPoint(50, -20));
    EXPECT_EQ(dialog->pos(), start + QPoint(50, -20));
    // A period typed in the panel reaches the renderer and repaints.
    auto* input = dialog->panel()->findChildren<ChartInputWidget*>().value(0);
    ASSERT_TRUE(input);
    // With the old text selected, the single key "9" replaces it in one edit, which is why exactly
    // one change is expected below.
    input->lineEdit()->selectAll();
    QTest::keyClicks(input->lineEdit(), "9");
    EXPECT_EQ(static_cast<MARenderer&>(*instance.renderer).periods[0], 9);
    EXPECT_EQ(changes, 1);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(closed);
    // Reopening shows the new period, centred again.
    ChartOverlayDialog* again = showIndicatorSettingsDialog(&window, instance, [] {}, nullptr);
    QApplication::processEvents();
    // The dialog is fetched again from the new overlay. The period survives because it lives in
    // the instance's renderer, while the drag offset belongs to the closed dialog and starts from
    // zero.
    auto* d2 = qobject_cast<IndicatorSettingsDialog*>(again->content());
    ASSERT_TRUE(d2);
    EXPECT_EQ(d2->dragOffset(), QPoint());
    EXPECT_EQ(d2->panel()->findChildren<ChartInputWidget*>().value(0)->lineEdit()->text(), "9");
    // Closes the overlay from code, with no result, before the window goes out of scope.
    again->finish(std::nullopt);
}

TEST(IndicatorSettingsDialog, EveryPanelRendered)
{
    QWidget window;
    window.resize(900, 1100);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(0xFF131722));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    window.show();
    for (const QString& id : kIds) {
        auto instance = IndicatorInstance::fromRenderer(createIndicator(id));
        ChartOverlayDialog* overlay = showIndicatorSettingsDialog(&window, instance, [] {}, nullptr);
        QApplication::processEvents();
        auto* dialog = overlay->content();
        ASSERT_TRUE(dialog);
        QString name = id;
        // Only affects the file name: "Market Structure" is saved as
        // settings_Market_Structure.png.
        name.replace(' ', '_');
        dialog->grab().save(test::outputDir("chart/indicators") + "/settings_" + name + ".png");
        // Each overlay is finished and its events are run before the next one opens, so dialogs do
        // not pile up in the shared window.
        overlay->finish(std::nullopt);
        QApplication::processEvents();
    }
    // The chart's language reaches the dialog's texts.
    auto style = std::make_shared<QixChartStyle>();
    // The style holds a plain pointer to the texts, so they have to outlive the dialog that uses
    // the style.
    style->localizations = &QixChartLocalizations::forLanguage(QixChartLocalizations::Language::zhCN);
    IndicatorSettingsDialog zh(IndicatorInstance::fromRenderer(createIndicator("MACD")), style, [] {}, [] {});
    // This dialog is created without an overlay, so the test gives it a size before grabbing it.
    zh.resize(420, 400);
    zh.grab().save(test::outputDir("chart/indicators") + "/settings_MACD_zh_CN.png");
    QStringList shown;
    for (auto* t : zh.findChildren<ChartTextWidget*>())
        shown << t->text();
    // One text is the label of a MACD field and the other the general word for settings, so both
    // must come from the chosen language.
    EXPECT_TRUE(shown.contains(QString::fromUtf8("快线周期")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("设置")));
}

} // namespace
} // namespace qix
