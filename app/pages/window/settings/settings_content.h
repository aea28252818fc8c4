/*
 * Declares the settings window's navigation column and the content widget that hosts it. Edits
 * gather in optional and pointer members of the content widget, not in the stored settings, so
 * leaving without Confirm has nothing to undo. Confirming runs the save coroutine, which reports
 * through its bool whether the copies were applied, and a success leads on to the close callback.
 * The static label functions turn enum values and ids into display text, and the row builders take
 * such functions and change callbacks to wire a control to its copy.
 */
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/models/app_chart_settings.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/button_widget.h"
#include "pages/window/settings/settings_widgets.h"

class QScrollArea;
class QVariantAnimation;

namespace morvi {

// Names are enough for the pointers declared here, but QPointer casts from QObject to its target
// type, so code that reads the QPointer members below needs the full class definitions.
class AppToggleSwitch;
class ButtonWidget;
class ColorPickerDropdown;
class ConfigService;
class ImageThumbnail;
class InputTextController;
class InputWidget;
class SelectWidget;
class TextWidget;

// The settings window's navigation column: two entries with a sliding highlight band.
class SettingsNav final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 150;
    static constexpr int kEntryHeight = 42;
    static constexpr int kTop = 30;
    static constexpr int kAnimationMs = 180;

    // onSelect is stored for the widget's lifetime, so whatever it captures must live at least as
    // long as the column.
    SettingsNav(QStringList titleKeys, int selected, std::function<void(int)> onSelect, QWidget* parent = nullptr);
    void setSelected(int index);
    int selected() const { return m_selected; }
    // Top of the highlight band as drawn now.
    double bandTop() const { return m_bandTop; }
    bool isAnimating() const;
    // QList::value() checks the range, so an index such as -1 or one past the end gives null
    // instead of asserting.
    QWidget* entry(int index) const { return m_entries.value(index); }

protected:
    // Qt paints a parent before its child widgets, so whatever is drawn here lies underneath them.
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_titleKeys;
    int m_selected;
    // -1 matches no entry; passed to entry() it yields null.
    int m_previous = -1;
    std::function<void(int)> m_onSelect;
    QList<QWidget*> m_entries;
    // Has no default, so the constructor must set it before bandTop() or a paint reads it.
    double m_bandTop;
    double m_bandFrom = 0;
    double m_progress = 1;
    QVariantAnimation* m_anim = nullptr;
};

// The settings window's content: navigation, the selected tab and the action row. Every
// control edits a working copy; Confirm applies them all through ConfigService.
class SettingsContent final : public QWidget
{
    Q_OBJECT
public:
    SettingsContent(std::function<void()> onClose, int initialTabIndex, QWidget* parent = nullptr);
    ~SettingsContent() override;

    int selectedTab() const { return m_selectedTab; }
    void selectTab(int index);

    // Working copies, created from the settings when first needed.
    QString tempAppLocaleId();
    QString tempTimeZoneId();
    QString tempTimeFormatId();
    InputTextController* spotQuickTradeAmountController();
    InputTextController* futuresQuickTradeAmountController();
    // Hands out a reference into m_tempChart's storage. Writing through it changes the copy but
    // redraws nothing, which is what updateTempChart() adds; resetting the optional leaves the
    // reference dangling.
    AppChartSettings& tempChart();
    void setTempAppLocaleId(const QString& id);
    void setTempTimeZoneId(const QString& id);
    void setTempTimeFormatId(const QString& id);
    // Changes one chart working copy and redraws the Chart tab.
    void updateTempChart(const std::function<void(AppChartSettings&)>& change);
    bool showQuickTradeAmountError() const { return m_showQuickTradeAmountError; }

    // Confirm: false (nothing applied) when an amount is invalid.
    QCoro::Task<bool> save();
    void restoreDefaults();
    // Runs Confirm and closes the window when it succeeded.
    void confirm();

    // Labels of the selects.
    static QString appLocaleLabel(const QString& id);
    static QString selectableAppLocaleId(const QString& id);
    static QString chartStyleLabel(ChartStyle style);
    static QString pointerModeLabel(ChartPointerMode mode);
    static QString priceAxisAlignmentLabel(PriceAxisAlignment alignment);
    static QString chartBackgroundImageModeLabel(ChartBackgroundImageMode mode);
    static QString chartBackgroundImagePositionLabel(ChartBackgroundImagePosition position);
    // An empty result means no amount. A parsed 0 still holds a value, so test has_value() and not
    // the number.
    static std::optional<double> parseQuickTradeAmount(const QString& text);
    static bool acceptsQuickTradeAmountText(const QString& text);

    // The background image pick: file dialog, checks, import. Nothing when cancelled or refused.
    QCoro::Task<std::optional<QString>> pickChartBackgroundImage();
    void showChartBackgroundImageDialog();
    // Static, with a QPointer in place of this, because the widget can be destroyed while the
    // coroutine is suspended. Both parameters are taken by value and so live in the coroutine
    // frame; self must be tested again after each co_await.
    static QCoro::Task<void> showChartBackgroundImageError(QPointer<SettingsContent> self, QString message);

    // Parts of the screen, for tests and the frame.
    SettingsNav* nav() const { return m_nav; }
    QWidget* tabView() const { return m_tab; }
    ButtonWidget* confirmButton() const { return m_confirmButton; }
    ButtonWidget* cancelButton() const { return m_cancelButton; }
    ButtonWidget* restoreButton() const { return m_restoreButton; }
    TextWidget* quickTradeAmountErrorText() const { return m_amountError; }
    InputWidget* spotAmountInput() const { return m_spotInput; }
    InputWidget* futuresAmountInput() const { return m_futuresInput; }
    SelectWidget* select(const QString& key) const;
    AppToggleSwitch* toggle(const QString& key) const;
    ColorPickerDropdown* colorPicker(const QString& key) const;
    ColorSwatchTrigger* colorSwatch(const QString& key) const;
    ButtonWidget* backgroundImageButton() const { return m_backgroundImageButton; }
    ImageThumbnail* backgroundImageThumbnail() const { return m_backgroundImageThumb; }
    QScrollArea* chartScrollArea() const { return m_chartScroll; }

protected:
    // Qt delivers many kinds of change here, such as language, font, style and enabled state, so
    // the handler has to go by the event type.
    void changeEvent(QEvent* event) override;

private:
    void buildContent();
    QWidget* buildGeneralTab();
    QWidget* buildChartTab();
    QWidget* buildBottomActions();
    void refreshGeneralTab();
    void refreshChartTab();
    void handleQuickTradeAmountChanged();
    void ensureGeneralCopies();
    // The reference points into a cached member list, so it must not be kept across a reset of
    // that cache.
    const QList<AppDropdownItem>& timeZoneItems();
    const QList<AppDropdownItem>& timeFormatItems();
    QString timeZoneDisplayText(const QVariant& value);
    QString timeFormatDisplayText(const QVariant& value);

    // Chart tab rows.
    QWidget* buildSectionTitle(const QString& key, QWidget* parent);
    QWidget* buildPanel(const QList<QWidget*>& rows, int spacing, QWidget* parent);
    // label is a plain function pointer, which fits the static label functions above but not a
    // capturing lambda. E is also deduced from onChanged, and a bare lambda there makes deduction
    // fail, so name E explicitly, as in buildEnumDropdownRow<ChartStyle>(...).
    template <class E>
    QWidget* buildEnumDropdownRow(const QString& key, const QList<E>& members, E value, QString (*label)(E),
                                  std::function<void(E)> onChanged, QWidget* parent);
    QWidget* buildSwitchRow(const QString& key, bool value, std::function<void(bool)> onChanged, QWidget* parent);
    QWidget* buildColorRow(const QString& key, QColor value, std::function<void(QColor)> onChanged, QWidget* parent);
    QWidget* buildChartBackgroundImageRow(QWidget* parent);

    ConfigService* m_config;
    std::function<void()> m_onClose;
    int m_selectedTab;
    bool m_closed = false;

    // Working copies.
    std::optional<QString> m_tempAppLocaleId;
    // Empty means not loaded yet, which stays distinct from a loaded id that is an empty string.
    std::optional<QString> m_tempTimeZoneId;
    std::optional<QString> m_tempTimeFormatId;
    // Null until created, the pointer counterpart of the empty optionals above.
    InputTextController* m_spotQuickTradeAmountController = nullptr;
    InputTextController* m_futuresQuickTradeAmountController = nullptr;
    std::optional<AppChartSettings> m_tempChart;
    bool m_showQuickTradeAmountError = false;
    // Handle for disconnecting one signal; default-constructed it is invalid and tests false.
    QMetaObject::Connection m_chartSettingsWorker;
    std::optional<QList<AppDropdownItem>> m_timeZoneItems;
    std::optional<QList<AppDropdownItem>> m_timeFormatItems;

    // Views.
    SettingsNav* m_nav = nullptr;
    QWidget* m_tabHost = nullptr;
    QWidget* m_tab = nullptr;
    ButtonWidget* m_restoreButton = nullptr;
    ButtonWidget* m_cancelButton = nullptr;
    ButtonWidget* m_confirmButton = nullptr;
    TextWidget* m_amountError = nullptr;
    // Raw pointers like this one do not clear themselves when the widget is deleted, unlike the
    // QPointers below.
    InputWidget* m_spotInput = nullptr;
    InputWidget* m_futuresInput = nullptr;
    // Rows can be destroyed while their keys remain, and the QPointer then reads as null.
    // QMap::value() on a missing key also gives a null QPointer, so callers see both cases alike.
    QMap<QString, QPointer<SelectWidget>> m_selects;
    QMap<QString, QPointer<AppToggleSwitch>> m_toggles;
    QMap<QString, QPointer<ColorPickerDropdown>> m_colors;
    QMap<QString, QPointer<ColorSwatchTrigger>> m_colorSwatches;
    QPointer<ButtonWidget> m_backgroundImageButton;
    QPointer<ImageThumbnail> m_backgroundImageThumb;
    QPointer<QWidget> m_priceAxisRow;
    QScrollArea* m_chartScroll = nullptr;
};

} // namespace morvi
