/*
 * Declares the widget that edits one trade mount and the page that shows it in its own window. The
 * page turns a window entry into an Inputs value and holds the editor built for it. The editor
 * keeps its working values as plain members, with the risk limits and leverage as typed text, and
 * the accessors expose them to the screen and to the save. Change handlers write those members,
 * and save() and reloadMount() are coroutines that report through tasks. A refused save is
 * remembered as a field name with a reason until that field is edited.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/models/blueprint_trade_mount.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"
#include "windowing/models/app_window_entry.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace morvi {

class ButtonWidget;
class AppCheckbox;
class QuantitySliderBar;
class TradeMountOperations;

// One symbol a mount may take: an open chart's symbol and market.
struct MountSymbolOption
{
    QString symbol;
    QString marketType; // "spot" or "futures"
    // Joins symbol and market, so one symbol open in both markets gives two distinct keys:
    // BTCUSDT|spot and BTCUSDT|futures.
    QString key() const { return symbol + u'|' + marketType; }
    QString displayText() const;
};

// The mount editor of the trade-mount window: its working values, the four tabs and the footer.
class BlueprintTradeMountEditor final : public QWidget
{
    Q_OBJECT
public:
    // An optional without a value means "not given", which is different from a given but empty
    // string.
    struct Inputs
    {
        std::optional<BlueprintTradeMount> initialMount;
        // May be empty, and calling an empty std::function throws, so test it before the call.
        std::function<void()> onClose;
        std::optional<QString> blueprintId;
        std::optional<QString> symbol;
        std::optional<QString> marketType;
        std::optional<QString> sourceChartWindowKey;
        std::optional<QString> sourceChartInterval;
        std::optional<QString> sourceWindowId;
        std::optional<QString> preconfirmedReplaceMountId;
        int initialTabIndex = 0;
        // The store and runtime; the process's when not given (tests give their own).
        TradeMountOperations* operations = nullptr;
        // The save's dialogs; the window's own when not given.
        std::optional<TradeMountSaveDialogs> dialogs;
    };

    static constexpr int kTabBarHeight = 36;
    static constexpr int kRowHeight = 32;
    static constexpr int kFooterHeight = 56;

    explicit BlueprintTradeMountEditor(Inputs inputs, QWidget* parent = nullptr);
    ~BlueprintTradeMountEditor() override;

    // The values, as the screen and the save read them.
    int activeTabIndex() const { return m_activeTabIndex; }
    const QString& blueprintId() const { return m_blueprintId; }
    const QString& symbol() const { return m_symbol; }
    bool symbolLocked() const { return m_symbolLocked; }
    const QString& marketType() const { return m_marketType; }
    const QString& runtimeMode() const { return m_runtimeMode; }
    const QString& orderDirectionMode() const { return m_orderDirectionMode; }
    bool autoTradingEnabled() const { return m_autoTradingEnabled; }
    const QString& mountId() const { return m_mountId; }
    const JsonObject& parameterValues() const { return m_parameterValues; }
    // The text as it stands in the field, which may be blank or not a number; leverageRefusal
    // decides whether it can be used.
    const QString& leverageText() const { return m_leverageText; }
    const QString& maxOrderValueText() const { return m_maxOrderValueText; }
    const QString& maxDailyOrdersText() const { return m_maxDailyOrdersText; }
    bool isSaving() const { return m_saving; }
    bool isReloading() const { return m_reloading; }

    std::vector<MountSymbolOption> availableSymbolOptions() const;
    std::vector<BlueprintDocument> availableBlueprints() const;
    std::optional<BlueprintDocument> selectedBlueprint() const;
    std::vector<BlueprintProjectParameterOption> parameters() const;
    int maxLeverageForCurrentSymbol() const;

    // The change handlers of the screen.
    void setActiveTab(int index);
    void handleBlueprintChanged(const QString& id);
    void handleSymbolChanged(const QString& key);
    void handleLeverageChanged(const QString& text);
    void setLeverageValue(int leverage);
    void setRuntimeMode(const QString& mode);
    void setOrderDirectionMode(const QString& mode);
    void setAutoTradingEnabled(bool enabled);
    void setParameterRaw(const BlueprintProjectParameterOption& parameter, const QString& raw);
    // Stores the text unparsed, so half-typed input is kept as it is. The mark is cleared because
    // the refusal was about the old text. The name passed here must equal the object name given to
    // markRefusedField, or the red border would stay after the edit.
    void setMaxOrderValueText(const QString& text)
    {
        m_maxOrderValueText = text;
        clearRefusalMark(QStringLiteral("mount_max_order_value"));
    }
    // Works like setMaxOrderValueText, under this field's own object name, so editing one limit
    // does not ask to clear the other's mark.
    void setMaxDailyOrdersText(const QString& text)
    {
        m_maxDailyOrdersText = text;
        clearRefusalMark(QStringLiteral("mount_max_daily_orders"));
    }
    // The field a refused save marked (its object name), "" for none.
    const QString& refusedField() const { return m_refusedField; }

    // A coroutine: the call can return before the work is done, so take the result by awaiting the
    // task and not by reading the editor straight after the call.
    QCoro::Task<TradeMountSaveResult> save();
    QCoro::Task<void> reloadMount();


    QWidget* tabButton(int index) const;
    ButtonWidget* confirmButton() const { return m_confirm; }

private:
    void initState();
    void rebuild();
    void rebuildFooter();
    QWidget* buildInfoTab();
    QWidget* buildParameterTab();
    QWidget* buildRiskTab();
    QWidget* buildAuthorTab();
    QWidget* buildLeverageRow(QWidget* parent);
    QWidget* buildParamTile(const BlueprintProjectParameterOption& parameter, QWidget* parent);
    void syncLeverageControllerText(int leverage);
    void clampLeverageControllerToCurrentMax();
    void syncParameterDefaults(bool reset);
    void applyMountSnapshotToEditor(const BlueprintTradeMount& mount);
    QString resolveInitialBlueprintId(const std::vector<BlueprintDocument>& available, const QString& requested) const;
    std::optional<BlueprintTradeMount> currentEditingMount() const;
    TradeMountOperations& ops() const;
    TradeMountSaveDialogs windowDialogs();
    // Shows the refused field: its tab, its border in red and the reason as its tip.
    void markRefusedField(const QString& objectName, const QString& reason);
    void applyRefusalMark();
    void clearRefusalMark(const QString& objectName);

    Inputs m_in;
    QString m_blueprintId;
    QString m_symbol;
    // This and the next two defaults are also what buildMount falls back to: text other than
    // "spot", "live" or "reverse" is stored as futures, paper and normal.
    QString m_marketType = QStringLiteral("futures");
    QString m_runtimeMode = QStringLiteral("paper");
    QString m_orderDirectionMode = QStringLiteral("normal");
    // True does not by itself start a new mount: without an initial mount, buildMount sets the
    // status to stopped either way.
    bool m_autoTradingEnabled = true;
    QString m_mountId;
    bool m_symbolLocked = false;
    int m_activeTabIndex = 0;
    bool m_saving = false;
    bool m_reloading = false;
    JsonObject m_parameterValues;
    // "0" and a blank field mean the same for both risk limits, since the risk parsers read blank
    // as 0. Leverage differs: leverageRefusal turns a blank text down.
    QString m_maxOrderValueText = QStringLiteral("0");
    QString m_maxDailyOrdersText = QStringLiteral("0");
    QString m_leverageText = QStringLiteral("10");

    // Set and cleared together with m_refusedReason, as a reason without its field could not be
    // shown anywhere.
    QString m_refusedField;
    QString m_refusedReason;

    QList<QWidget*> m_tabs;
    QWidget* m_tabBar = nullptr;
    QWidget* m_underline = nullptr;
    QScrollArea* m_scroll = nullptr;
    // QPointer turns null when the widget is destroyed, so code that runs after the tabs are
    // rebuilt can test these two before use. The raw pointers around them give no such sign.
    QPointer<QLineEdit> m_leverageEdit;
    QPointer<QuantitySliderBar> m_leverageSlider;
    AppCheckbox* m_autoTrading = nullptr;
    ButtonWidget* m_reload = nullptr;
    ButtonWidget* m_cancel = nullptr;
    ButtonWidget* m_confirm = nullptr;
};

// The scene of a "blueprintTradeMount" window: the title bar over the editor.
class BlueprintTradeMountStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit BlueprintTradeMountStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    static BlueprintTradeMountStandalonePage* fromEntry(const AppWindowEntry& entry)
    {
        // Created without a parent, so the caller owns the page until it is given one.
        return new BlueprintTradeMountStandalonePage(entry);
    }
    // "initialTabIndex" read as an integer (0 when it does not read), held to 0..3.
    static int parseTabIndex(const QVariant& value);
    // The window's arguments as the editor's inputs.
    static BlueprintTradeMountEditor::Inputs inputsFromEntry(const AppWindowEntry& entry);

    BlueprintTradeMountEditor* editor() const { return m_editor; }

private:
    BlueprintTradeMountEditor* m_editor = nullptr;
};

} // namespace morvi
