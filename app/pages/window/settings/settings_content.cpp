/*
 * Builds the settings window's body: a painted navigation strip on the left, one tab at a time on
 * the right and a fixed row of buttons below it. Edits go into working copies that are filled from
 * ConfigService on first use, and the setters then call a refresh that pushes those copies back
 * into the controls. The copies belong to the content widget, so they outlast the tab widgets,
 * which are thrown away on a tab or language switch. Confirming checks the two amounts first, then
 * writes the settings one after another and closes. Controls are found by their translation key,
 * so builders and refresh code must use the same strings.
 */
#include "pages/window/settings/settings_content.h"

#include <cmath>
#include <memory>

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoro/QCoroFuture>

#include "common/components/chart_tool_bar_options.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/house_style.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/select_widget.h"
#include "common/widgets/tappable.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/window/settings/chart_background_image_dialog.h"
#include "pages/window/settings/settings_dialog.h"
#include "pages/window/settings/settings_widgets.h"

namespace morvi {

using house::argb;

namespace {

// These colours are 0xAARRGGBB with alpha FF. QColor::fromRgba reads the alpha byte, so leaving it
// out of a new constant would make that colour fully transparent.
constexpr QRgb kNavBackground = 0xFF232323;
constexpr QRgb kContentBackground = 0xFF282828;
constexpr QRgb kDivider = 0xFF3B3B3B;
constexpr QRgb kBand = 0xFF333333;
constexpr QRgb kTitleSelected = 0xFFFFFFFF;
constexpr QRgb kTitleIdle = 0xFF8A8A8A;
constexpr QRgb kLabel = 0xFFD9D9D9;
constexpr QRgb kError = 0xFFE02D2D;

// The position in this list is the tab index that selectTab() switches on: 0 builds the general
// tab, 1 the chart tab. The strings are translation keys, looked up when the navigation paints.
const QStringList& tabTitleKeys()
{
    static const QStringList keys{QStringLiteral("general_tab"), QStringLiteral("chart_tab")};
    return keys;
}

// Blends each channel linearly: t = 0 gives a, t = 1 gives b. From the idle grey 0x8A (138) to
// white (255), t = 0.5 gives about 196. Alpha is not blended; the result is opaque.
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Fills its rectangle with one colour.
class Fill final : public QWidget
{
public:
    Fill(QRgb color, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(m_color)); }

private:
    QRgb m_color;
};

// Which select entry a language id shows, from the device's resolved locale for "system".
QString localeEntryFor(const AppLocale& locale)
{
    // Both codes are lowercased first, so "TW" and "tw" compare alike.
    const QString language = locale.languageCode.toLower();
    const QString region = locale.countryCode.toLower();
    // Chinese is the one language split by region: "tw" gives zh_TW, and zh with another region or
    // with none gives zh_CN.
    if (language == u"zh")
        return region == u"tw" ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    if (language == u"vi")
        return QStringLiteral("vi_VN");
    if (language == u"pt")
        return QStringLiteral("pt_PT");
    if (language == u"ko")
        return QStringLiteral("ko_KR");
    // Languages without an entry fall back to English, so the result is in every case an id that
    // localeEntries() holds.
    return QStringLiteral("en_US");
}

// Pairs of locale id and the language's own name. The names are not translated, so readers can
// find their language whatever the window currently shows. An id returned by localeEntryFor() has
// to appear here, or the select has no entry for it.
const QList<QPair<QString, QString>>& localeEntries()
{
    static const QList<QPair<QString, QString>> entries{
        {QStringLiteral("en_US"), QStringLiteral("English")},
        {QStringLiteral("vi_VN"), QStringLiteral("Tiếng Việt")},
        {QStringLiteral("pt_PT"), QStringLiteral("Português")},
        {QStringLiteral("ko_KR"), QStringLiteral("한국어")},
        {QStringLiteral("zh_CN"), QStringLiteral("简体中文")},
        {QStringLiteral("zh_TW"), QStringLiteral("繁體中文")},
    };
    return entries;
}

// The label takes all the spare width through its stretch of 1, while the control keeps its own
// size at the right edge. Adding both to the layout also makes them children of the row.
QWidget* labelledControlRow(QWidget* label, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(label, 1);
    h->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

} // namespace

// ---- navigation ----

SettingsNav::SettingsNav(QStringList titleKeys, int selected, std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_titleKeys(std::move(titleKeys))
    , m_selected(selected)
    , m_onSelect(std::move(onSelect))
    , m_bandTop(kTop + kEntryHeight * selected)
{
    setObjectName(QStringLiteral("settings_nav"));
    setFixedWidth(kWidth);
    // Entries are placed by hand, without a layout. paintEvent() and the band use the same kTop +
    // kEntryHeight * i, so a change to this formula has to be made in all of them or taps land
    // beside the drawn titles.
    for (int i = 0; i < m_titleKeys.size(); ++i) {
        // The nav draws the entry; the widget only takes the tap.
        auto* entry = new Tappable<QWidget>([this, i] {
            if (m_onSelect)
                m_onSelect(i);
        }, this);
        entry->setObjectName(QStringLiteral("settings_tab_%1").arg(i));
        entry->setGeometry(0, kTop + kEntryHeight * i, kWidth, kEntryHeight);
        m_entries.append(entry);
    }
    // The animation only runs a progress from 0 to 1; the handler turns it into a band position
    // and a repaint.
    m_anim = new QVariantAnimation(this);
    m_anim->setDuration(kAnimationMs);
    m_anim->setEasingCurve(QEasingCurve::InOutCubic);
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
        // The target is worked out on each tick from the current selection. Moving from entry 0 to
        // entry 1, a progress of 0.5 puts the band at kTop + kEntryHeight / 2.
        const double target = kTop + kEntryHeight * m_selected;
        m_bandTop = m_bandFrom + (target - m_bandFrom) * m_progress;
        update();
    });
}

void SettingsNav::setSelected(int index)
{
    // Selecting the shown entry again does nothing, so a rebuild of the same tab does not replay
    // the slide.
    if (index == m_selected)
        return;
    // The slide starts from where the band is now, not from the old entry's resting place, so a
    // second tap in mid-slide continues without a jump.
    m_bandFrom = m_bandTop;
    m_previous = m_selected;
    m_selected = index;
    m_progress = 0;
    // QAbstractAnimation::start() does nothing while the animation is running, so it has to be
    // stopped first to begin again from 0.
    m_anim->stop();
    m_anim->start();
}

bool SettingsNav::isAnimating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void SettingsNav::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor::fromRgba(kNavBackground));
    // The band slides to the selected entry.
    const QRectF band(8, m_bandTop + 3, width() - 16, kEntryHeight - 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kBand));
    p.drawRoundedRect(band, 6, 6);
    p.setBrush(argb(house::kAccent));
    // The accent strip is 3 wide and stops 10 short of the band at the top and bottom; a radius of
    // 1.5, half its width, rounds its ends fully.
    p.drawRoundedRect(QRectF(band.left(), band.top() + 10, 3, band.height() - 20), 1.5, 1.5);
    for (int i = 0; i < m_titleKeys.size(); ++i) {
        // Selected: white 600; other: grey 400; the style follows the band's progress.
        double t = 0;  // 0: idle look, 1: selected look
        // Only the new and the previous entry blend; the others stay idle. At progress 0.25 the
        // new title has t = 0.25 and the one before it t = 0.75.
        if (i == m_selected)
            t = m_progress;
        else if (i == m_previous)
            t = 1 - m_progress;
        const QColor color = mix(QColor::fromRgba(kTitleIdle), QColor::fromRgba(kTitleSelected), t);
        // The weight cannot fade, so it switches halfway: at progress 0.25 the previous title is
        // still 600 and the new one still 400.
        const int weight = t >= 0.5 ? 600 : 400;
        p.setFont(house::font(13, weight));
        p.setPen(color);
        const QRectF r(24, kTop + kEntryHeight * i, width() - 32, kEntryHeight);
        // The title is translated on each paint, so a language change needs only an update() of
        // this widget.
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, lookUpText(m_titleKeys.at(i)));
    }
}

// ---- content ----

SettingsContent::SettingsContent(std::function<void()> onClose, int initialTabIndex, QWidget* parent)
    : QWidget(parent)
    , m_config(&morvi::find<ConfigService>())
    , m_onClose(std::move(onClose))
    , m_selectedTab(std::clamp(initialTabIndex, 0, 1))
{
    // The initial tab was clamped to 0..1 above, so an index outside the range opens the nearest
    // tab instead of an empty one.
    setObjectName(QStringLiteral("settings_content"));
    // Trade lines switched on a chart while the window is open move the window's switch too.
    m_chartSettingsWorker = m_config->chartSettings().listen(this, [this](const AppChartSettings& stored) {
        // With no working copy there is nothing to adjust, because tempChart() will read the
        // stored values when it is first needed. When the switch already agrees, the refresh is
        // skipped.
        if (!m_tempChart || m_tempChart->showTradeLines == stored.showTradeLines)
            return;
        // Only this one field is taken over. Copying the whole stored object would wipe the user's
        // other unsaved chart edits.
        m_tempChart->showTradeLines = stored.showTradeLines;
        refreshChartTab();
    });
    buildContent();
}

SettingsContent::~SettingsContent()
{
    // The listener uses m_tempChart and the tab's widgets, so it is cut off here, before the
    // members are destroyed.
    disconnect(m_chartSettingsWorker);
}

void SettingsContent::buildContent()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The navigation has to exist before the selectTab() call at the end, which calls
    // setSelected() on it.
    m_nav = new SettingsNav(tabTitleKeys(), m_selectedTab, [this](int i) { selectTab(i); }, this);
    row->addWidget(m_nav);
    auto* divider = new Fill(kDivider, this);
    divider->setFixedWidth(1);
    row->addWidget(divider);

    auto* right = new Fill(kContentBackground, this);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The host holds the one tab on show and takes all the spare height, so the buttons below keep
    // their place when tabs are swapped.
    m_tabHost = new QWidget(right);
    auto* hostLayout = new QVBoxLayout(m_tabHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    column->addWidget(m_tabHost, 1);
    column->addWidget(buildBottomActions());
    row->addWidget(right, 1);

    // The index equals m_selectedTab here, but m_tab is still null, and that is what makes
    // selectTab() build the first tab.
    selectTab(m_selectedTab);
    // The first call only built the tab.
}

void SettingsContent::selectTab(int index)
{
    // This has to be worked out before m_selectedTab is overwritten on the next line; afterwards
    // the two would be equal every time.
    const bool rebuild = index != m_selectedTab || !m_tab;
    m_selectedTab = index;
    m_nav->setSelected(index);
    if (!rebuild)
        return;
    if (m_tab) {
        // The old tab leaves the layout and the screen at once but is deleted only from the event
        // loop, so a handler of one of its controls that is still on the call stack can finish.
        m_tabHost->layout()->removeWidget(m_tab);
        m_tab->hide();
        m_tab->deleteLater();
        m_tab = nullptr;
    }
    // These point into the tab being discarded. m_amountError and m_chartScroll also serve as the
    // "tab is built" tests in the two refresh methods, so they must be null until the new tab sets
    // them.
    m_amountError = nullptr;
    m_spotInput = nullptr;
    m_futuresInput = nullptr;
    // The maps only find widgets by key; the widgets themselves go with their tab. Emptying them
    // makes the lookups return null instead of a control of the old tab.
    m_selects.clear();
    m_toggles.clear();
    m_colors.clear();
    m_colorSwatches.clear();
    m_chartScroll = nullptr;
    if (index == 0)
        m_tab = buildGeneralTab();
    else if (index == 1)
        m_tab = buildChartTab();
    else
        m_tab = new QWidget;
    // Tabs are built without a parent; the layout makes this one a child of the host, which then
    // owns it.
    m_tabHost->layout()->addWidget(m_tab);
    m_tab->show();
}

void SettingsContent::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange && m_tab) {
        // Rebuild the shown tab with the new language; the working copies stay.
        const int index = m_selectedTab;
        m_tabHost->layout()->removeWidget(m_tab);
        m_tab->hide();
        m_tab->deleteLater();
        // A null m_tab is what forces the rebuild, since the index passed below has not changed.
        m_tab = nullptr;
        selectTab(index);
        // setSelected() returned early for the same index, so the navigation needs its own repaint
        // to show the translated titles.
        m_nav->update();
    }
    QWidget::changeEvent(event);
}

QWidget* SettingsContent::buildBottomActions()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("settings_actions"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 16);
    row->setSpacing(10);
    // The stretch takes the spare width and keeps the buttons together at the right.
    row->addStretch(1);
    ButtonWidgetOptions o;
    o.height = 32;
    m_restoreButton = ButtonWidget::secondary(QStringLiteral("restore_default"), [this] { restoreDefaults(); }, o, bar);
    m_restoreButton->setObjectName(QStringLiteral("settings_restore_default"));
    // Cancel only calls the close callback. The config update calls sit in save() alone, so the
    // edits in the working copies are not applied.
    m_cancelButton = ButtonWidget::secondary(QStringLiteral("cancel"), [this] {
        if (m_onClose)
            m_onClose();
    }, o, bar);
    m_cancelButton->setObjectName(QStringLiteral("settings_cancel"));
    // The confirm button shares the height of 32 with the other two. Its tap handler travels
    // inside the options, while secondary() takes it as an argument.
    ButtonWidgetOptions primary = o;
    primary.width = 88;
    primary.onTap = [this] { confirm(); };
    m_confirmButton = ButtonWidget::primary(QStringLiteral("confirm"), primary, bar);
    m_confirmButton->setObjectName(QStringLiteral("settings_confirm"));
    row->addWidget(m_restoreButton);
    row->addWidget(m_cancelButton);
    row->addWidget(m_confirmButton);
    return bar;
}

// ---- working copies ----

QString SettingsContent::tempAppLocaleId()
{
    // The first call copies the stored id; later calls return the copy, edited or not. A change
    // made to the config after that first call is therefore not picked up here. The time zone and
    // time format copies work the same way.
    if (!m_tempAppLocaleId)
        m_tempAppLocaleId = m_config->appLocaleId().value();
    return *m_tempAppLocaleId;
}

QString SettingsContent::tempTimeZoneId()
{
    if (!m_tempTimeZoneId)
        m_tempTimeZoneId = m_config->timeZoneId().value();
    return *m_tempTimeZoneId;
}

QString SettingsContent::tempTimeFormatId()
{
    if (!m_tempTimeFormatId)
        m_tempTimeFormatId = m_config->timeFormatId().value();
    return *m_tempTimeFormatId;
}

// The working copy of an amount is the text itself, not a number, so unfinished input such as
// "12." is kept when the tab is rebuilt. The controller has this widget as parent for the same
// reason: it must outlive the input that shows it.
InputTextController* SettingsContent::spotQuickTradeAmountController()
{
    if (!m_spotQuickTradeAmountController)
        m_spotQuickTradeAmountController = new InputTextController(
            NumberFormatUtils::formatPlain(m_config->spotQuickTradeDefaultAmount().value()), this);
    return m_spotQuickTradeAmountController;
}

InputTextController* SettingsContent::futuresQuickTradeAmountController()
{
    if (!m_futuresQuickTradeAmountController)
        m_futuresQuickTradeAmountController = new InputTextController(
            NumberFormatUtils::formatPlain(m_config->futuresQuickTradeDefaultAmount().value()), this);
    return m_futuresQuickTradeAmountController;
}

// Returns a reference to the working copy itself, so a change made through it is an edit. Call
// refreshChartTab() afterwards, or go through updateTempChart(), to bring the controls in line.
AppChartSettings& SettingsContent::tempChart()
{
    if (!m_tempChart)
        m_tempChart = m_config->chartSettings().value();
    return *m_tempChart;
}

void SettingsContent::setTempAppLocaleId(const QString& id)
{
    // An empty id means that nothing was chosen; the previous choice is kept, so save() is not
    // handed an empty one from here.
    if (id.isEmpty())
        return;
    m_tempAppLocaleId = id;
    refreshGeneralTab();
}

void SettingsContent::setTempTimeZoneId(const QString& id)
{
    if (id.isEmpty())
        return;
    m_tempTimeZoneId = id;
    refreshGeneralTab();
}

void SettingsContent::setTempTimeFormatId(const QString& id)
{
    if (id.isEmpty())
        return;
    m_tempTimeFormatId = id;
    refreshGeneralTab();
}

// The rows and the background image dialog edit the chart copy through this method. The change
// runs before the refresh, so the refresh already sees the new value and can update controls that
// depend on it, such as the price axis select.
void SettingsContent::updateTempChart(const std::function<void(AppChartSettings&)>& change)
{
    change(tempChart());
    refreshChartTab();
}

std::optional<double> SettingsContent::parseQuickTradeAmount(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !ConfigService::isValidQuickTradeDefaultAmount(value))
        return std::nullopt;
    return value;
}

// Filters text while it is being typed, so it has to let unfinished numbers through: "12." and "."
// pass, and the lone dot is refused only later by parseQuickTradeAmount(). "-1", "1e5", "1.2.3"
// and more than 16 decimals do not pass.
bool SettingsContent::acceptsQuickTradeAmountText(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d*\\.?\\d{0,16}$"));
    return text.isEmpty() || pattern.match(text).hasMatch();
}

void SettingsContent::handleQuickTradeAmountChanged()
{
    // Typing never raises the error, it only clears it; save() is what raises it.
    if (!m_showQuickTradeAmountError)
        return;
    // One message serves both inputs, so it goes away only when both amounts are valid. Correcting
    // the spot amount while the futures one is still wrong leaves it standing.
    if (parseQuickTradeAmount(spotQuickTradeAmountController()->text())
        && parseQuickTradeAmount(futuresQuickTradeAmountController()->text())) {
        m_showQuickTradeAmountError = false;
        refreshGeneralTab();
    }
}

// ---- confirm and restore ----

QCoro::Task<bool> SettingsContent::save()
{
    // Both amounts are checked before the first write, so a wrong amount leaves every setting as
    // it was stored.
    const auto spot = parseQuickTradeAmount(spotQuickTradeAmountController()->text());
    const auto futures = parseQuickTradeAmount(futuresQuickTradeAmountController()->text());
    if (!spot || !futures) {
        // If the chart tab is showing, the refresh below returns early; the flag stays set, and
        // the message appears when the general tab is next built.
        m_showQuickTradeAmountError = true;
        refreshGeneralTab();
        co_return false;
    }
    // The values as they stand now; the window may go away while the steps run.
    const QString locale = tempAppLocaleId();
    const QString timeZone = tempTimeZoneId();
    const QString timeFormat = tempTimeFormatId();
    const AppChartSettings chart = tempChart();
    // The pointer is copied into the coroutine like the values above it. From the first co_await
    // on, no member may be touched, because this widget may be gone.
    ConfigService* config = m_config;
    // Each write finishes before the next begins. An exception in one of them skips the rest, and
    // with them the closing in confirm(), while the earlier writes stay in place.
    co_await config->updateAppLocaleId(locale);
    co_await config->updateTimeZoneId(timeZone);
    co_await config->updateTimeFormatId(timeFormat);
    // The futures amount comes first in this struct. Both are doubles, so swapping them would
    // compile and store each amount under the other market.
    co_await config->updateQuickTradeDefaultAmounts(QuickTradeDefaultAmounts{*futures, *spot});
    co_await config->updateChartSettings(chart);
    co_return true;
}

void SettingsContent::confirm()
{
    QPointer<SettingsContent> self(this);
    // The lambda captures nothing and takes the pointer as a parameter on purpose. A coroutine
    // copies its parameters into its own frame, whereas captures live in the lambda object, which
    // is gone before the first suspension ends.
    runGuarded([](QPointer<SettingsContent> self) -> QCoro::Task<void> {
        const bool saved = co_await self->save();
        // The widget may have been deleted during the writes, so self is tested before its members
        // are read. m_closed keeps a second confirm that was already under way from calling the
        // close callback again.
        if (saved && self && !self->m_closed && self->m_onClose) {
            // Set before the call, because the callback may delete this widget.
            self->m_closed = true;
            self->m_onClose();
        }
    }(self));
}

// Resets the working copies only. Nothing is stored until the user confirms, and cancelling after
// a restore keeps the old settings.
void SettingsContent::restoreDefaults()
{
    const AppChartSettings defaults;
    // "system" is what gets saved; the language select cannot show it and displays the entry that
    // matches the device instead.
    m_tempAppLocaleId = QStringLiteral("system");
    m_tempTimeZoneId = AppTimeZoneUtils::fallbackTimeZoneId;
    m_tempTimeFormatId = AppTimeFormatUtils::defaultId;
    spotQuickTradeAmountController()->setText(NumberFormatUtils::formatPlain(QuickTradeDefaultAmounts{}.spot));
    futuresQuickTradeAmountController()->setText(NumberFormatUtils::formatPlain(QuickTradeDefaultAmounts{}.futures));
    m_tempChart = defaults;
    m_showQuickTradeAmountError = false;
    // Both refreshes are called without asking which tab is up: the one whose tab is not shown
    // returns at once, and that tab reads the copies when it is built.
    refreshGeneralTab();
    refreshChartTab();
}

// ---- labels ----

QString SettingsContent::appLocaleLabel(const QString& id)
{
    const QString normalized = ConfigService::normalizeAppLocaleId(id);
    for (const auto& [value, name] : localeEntries())
        if (value == normalized)
            return name;
    // Reached for an id that has no entry in the list, such as "system" itself. The language
    // select therefore passes ids through selectableAppLocaleId() first.
    return QStringLiteral("English");
}

// Turns a stored id into one the select can show. With "system" stored and a device set to
// Portuguese, this gives "pt_PT", displayed as "Português". It serves the display only: save()
// writes tempAppLocaleId() as it stands.
QString SettingsContent::selectableAppLocaleId(const QString& id)
{
    const QString normalized = ConfigService::normalizeAppLocaleId(id);
    if (normalized != u"system")
        return normalized;
    return localeEntryFor(ConfigService::resolveConfiguredLocale(QStringLiteral("system")));
}

// ---- general tab ----

void SettingsContent::ensureGeneralCopies()
{
    // The accessors are called for their side effect of loading the stored values, so all the
    // general copies are taken at the same moment, before any control is built.
    tempAppLocaleId();
    tempTimeZoneId();
    tempTimeFormatId();
    spotQuickTradeAmountController();
    futuresQuickTradeAmountController();
}

const QList<AppDropdownItem>& SettingsContent::timeZoneItems()
{
    // Labelled in the current language: built again after a switch.
    const auto& locale = TranslationHost::current().locale();
    const QString localeId = locale ? locale->id() : QString();
    // The id of the language the labels were made in is kept beside the list, so the list is
    // rebuilt only after a real switch. With no current locale the id is an empty string, which is
    // compared like any other.
    if (!m_timeZoneItems || m_timeZoneItemsLocale != localeId) {
        QList<AppDropdownItem> items;
        for (const AppTimeZoneOption& o : AppTimeZoneUtils::supportedOptions())
            items.append({o.id, o.label, {}});
        m_timeZoneItems = std::move(items);
        m_timeZoneItemsLocale = localeId;
    }
    // The reference points into the cached list, which a later call may replace after a language
    // switch. Copy it if it has to live longer, as the select's by-value parameter does.
    return *m_timeZoneItems;
}

// Built once and kept for the life of the window content; unlike the time zone labels, these are
// not tied to a language.
const QList<AppDropdownItem>& SettingsContent::timeFormatItems()
{
    if (!m_timeFormatItems) {
        QList<AppDropdownItem> items;
        for (const AppTimeFormatOption& o : AppTimeFormatUtils::options())
            items.append({o.id, o.label, {}});
        m_timeFormatItems = std::move(items);
    }
    return *m_timeFormatItems;
}

QString SettingsContent::timeZoneDisplayText(const QVariant& value)
{
    const QString id = value.toString();
    if (id.isEmpty())
        return lookUpText(QStringLiteral("please_select"));
    for (const AppDropdownItem& item : timeZoneItems())
        if (item.value.toString() == id)
            return item.text;
    // An id that is not in the list is shown as it is, so a stored value without an entry stays
    // visible instead of looking like no choice.
    return id;
}

QString SettingsContent::timeFormatDisplayText(const QVariant& value)
{
    const QString id = value.toString();
    if (id.isEmpty())
        return lookUpText(QStringLiteral("please_select"));
    for (const AppDropdownItem& item : timeFormatItems())
        if (item.value.toString() == id)
            return item.text;
    return id;
}

QWidget* SettingsContent::buildGeneralTab()
{
    ensureGeneralCopies();
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("settings_general_tab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(24, 24, 24, 12);
    column->setSpacing(12);

    auto label = [tab](const QString& key) {
        auto* t = new TextWidget(key, TextStyle{QColor::fromRgba(kLabel), 12, 400, {}}, tab);
        t->setMaxLines(2);
        t->setOverflow(TextOverflow::ellipsis);
        // The row's height follows the wrapped label, up to its two lines.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        t->setSizePolicy(policy);
        return t;
    };
    // The key does three jobs: translation key of the label, object name of the select and entry
    // in m_selects. refreshGeneralTab() looks the select up by the same string, so both places
    // have to change together.
    auto addSelect = [&](const QString& key, QVariant value, QList<AppDropdownItem> items, int width, int menuWidth,
                         std::function<void(const QVariant&)> onChanged, std::function<QString(const QVariant&)> display) {
        SelectWidgetOptions o;
        o.width = width;
        o.menuWidth = menuWidth;
        o.displayTextOf = std::move(display);
        auto* select = new SelectWidget(std::move(value), std::move(items), std::move(onChanged), o, tab);
        select->setObjectName(key);
        m_selects.insert(key, select);
        column->addWidget(labelledControlRow(label(key), select, tab));
    };

    QList<AppDropdownItem> locales;
    for (const auto& [value, name] : localeEntries())
        locales.append({value, name, {}});
    addSelect(
        QStringLiteral("system_language"), selectableAppLocaleId(tempAppLocaleId()), locales, 120, 150,
        [this](const QVariant& v) { setTempAppLocaleId(v.toString()); },
        [](const QVariant& v) {
            // The value is normalised again here, so even "system" would show a language name
            // rather than a raw id.
            const QString id = v.toString();
            return id.isEmpty() ? lookUpText(QStringLiteral("please_select")) : appLocaleLabel(selectableAppLocaleId(id));
        });
    addSelect(
        QStringLiteral("time_zone"), tempTimeZoneId(), timeZoneItems(), 200, 250,
        [this](const QVariant& v) { setTempTimeZoneId(v.toString()); },
        [this](const QVariant& v) { return timeZoneDisplayText(v); });
    addSelect(
        QStringLiteral("time_format"), tempTimeFormatId(), timeFormatItems(), 150, 150,
        [this](const QVariant& v) { setTempTimeFormatId(v.toString()); },
        [this](const QVariant& v) { return timeFormatDisplayText(v); });

    // The input works on a controller owned by the content widget, so a rebuilt tab shows the text
    // as the user left it.
    auto amountInput = [&](InputTextController* controller) {
        InputWidgetOptions o;
        o.type = InputWidgetType::textBorder;
        o.controller = controller;
        o.textAlign = Qt::AlignRight;
        o.inputFormatters = {InputFormatter{&SettingsContent::acceptsQuickTradeAmountText}};
        o.onChanged = [this](const QString&) { handleQuickTradeAmountChanged(); };
        auto* input = new InputWidget(o, tab);
        input->setFixedSize(120, 32);
        return input;
    };
    m_spotInput = amountInput(spotQuickTradeAmountController());
    m_spotInput->setObjectName(QStringLiteral("spot_quick_trade_default_amount"));
    column->addWidget(labelledControlRow(label(QStringLiteral("spot_quick_trade_default_amount")), m_spotInput, tab));
    m_futuresInput = amountInput(futuresQuickTradeAmountController());
    m_futuresInput->setObjectName(QStringLiteral("futures_quick_trade_default_amount"));
    column->addWidget(
        labelledControlRow(label(QStringLiteral("futures_quick_trade_default_amount")), m_futuresInput, tab));

    // Setting this pointer opens the guard in refreshGeneralTab(). It comes after the selects and
    // inputs, so a refresh during the build would have returned early.
    m_amountError = new TextWidget(QStringLiteral("please_enter_valid_quick_trade_amount"),
                                   TextStyle{QColor::fromRgba(kError), 12, 400, {}}, tab);
    m_amountError->setObjectName(QStringLiteral("please_enter_valid_quick_trade_amount"));
    m_amountError->setTextAlign(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(m_amountError);
    column->addStretch(1);
    // Decides whether the error line shows: a failed save() may have set the flag before this tab
    // was built.
    refreshGeneralTab();
    return tab;
}

void SettingsContent::refreshGeneralTab()
{
    // The copies can change while the other tab is up or during a rebuild, when these controls do
    // not exist.
    if (m_selectedTab != 0 || !m_amountError)
        return;
    if (auto* s = select(QStringLiteral("system_language")))
        s->setValue(selectableAppLocaleId(tempAppLocaleId()));
    if (auto* s = select(QStringLiteral("time_zone")))
        s->setValue(tempTimeZoneId());
    if (auto* s = select(QStringLiteral("time_format")))
        s->setValue(tempTimeFormatId());
    m_amountError->setVisible(m_showQuickTradeAmountError);
}

// Returns null for a key without a control on the current tab, so callers have to test the result.
// The three lookups below behave alike.
SelectWidget* SettingsContent::select(const QString& key) const
{
    return m_selects.value(key);
}

AppToggleSwitch* SettingsContent::toggle(const QString& key) const
{
    return m_toggles.value(key);
}

ColorPickerDropdown* SettingsContent::colorPicker(const QString& key) const
{
    return m_colors.value(key);
}

ColorSwatchTrigger* SettingsContent::colorSwatch(const QString& key) const
{
    return m_colorSwatches.value(key);
}

namespace {

constexpr QRgb kSectionTitle = 0xFFFFFFFF;
constexpr QRgb kPanelFill = 0xFF2F2F2F;
constexpr QRgb kPanelBorder = 0xFF3A3A3A;
constexpr QRgb kDescription = 0xFF808080;

class Panel final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kPanelBorder), 1));
        p.setBrush(QColor::fromRgba(kPanelFill));
        // A pen of width 1 is centred on its path, so moving the edges in by half a pixel puts the
        // border on whole pixels. A panel 100 wide is outlined from 0.5 to 99.5; without this, the
        // border would blur and lose its outer half.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QWidget* labelBlock(const QString& key, const QString& descriptionKey, qreal labelSize, int labelWeight, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(new TextWidget(key, TextStyle{QColor::fromRgba(kLabel), labelSize, labelWeight, {}}, block));
    // An empty key means no description line; the dropdown rows use the block that way.
    if (!descriptionKey.isEmpty()) {
        auto* d = new TextWidget(descriptionKey, TextStyle{QColor::fromRgba(kDescription), 11, 400, {}}, block);
        d->setMaxLines(1);
        d->setOverflow(TextOverflow::ellipsis);
        column->addWidget(d);
    }
    return block;
}

QWidget* row(QWidget* left, QWidget* right, QWidget* parent)
{
    auto* r = new QWidget(parent);
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    h->addWidget(left, 1);
    h->addWidget(right, 0, Qt::AlignRight | Qt::AlignVCenter);
    return r;
}

// Uses only the number of names and casts 0, 1, 2 and so on to the enum: three names give E(0),
// E(1) and E(2). It works only for enums numbered from 0 without gaps, with one name per member.
template <class E>
QList<E> allOf(const QStringList& names)
{
    QList<E> out;
    for (int i = 0; i < names.size(); ++i)
        out.append(static_cast<E>(i));
    return out;
}

AppAlertDialogOptions chartBackgroundImageAlertOptions()
{
    AppAlertDialogOptions o;
    o.title = QStringLiteral("chart_background_image");
    o.confirmText = QStringLiteral("confirm");
    o.showCancelButton = false;
    return o;
}

QString importFailedText()
{
    return lookUpText(QStringLiteral("chart_background_image_import_failed"));
}

} // namespace

// ---- labels ----

QString SettingsContent::chartStyleLabel(ChartStyle style)
{
    // Fixed English names in every language; a style without one of its own shows its member name.
    switch (style) {
    case ChartStyle::bars: return QStringLiteral("Bars");
    case ChartStyle::candles: return QStringLiteral("Candles");
    case ChartStyle::hollowCandles: return QStringLiteral("Hollow Candles");
    case ChartStyle::line: return QStringLiteral("Line");
    case ChartStyle::stepLine: return QStringLiteral("Step Line");
    case ChartStyle::area: return QStringLiteral("Area");
    // A style without a case here still gets a readable label, so adding one to the enum does not
    // break the dropdown.
    default: return enumName(style);
    }
}

QString SettingsContent::pointerModeLabel(ChartPointerMode mode)
{
    // Anything that is not the mouse pointer is labelled as the crosshair, so a third mode would
    // need a case of its own.
    return lookUpText(mode == ChartPointerMode::mouse ? QStringLiteral("mouse_pointer") : QStringLiteral("crosshair_pointer"));
}

QString SettingsContent::priceAxisAlignmentLabel(PriceAxisAlignment alignment)
{
    switch (alignment) {
    case PriceAxisAlignment::left: return lookUpText(QStringLiteral("axis_left"));
    case PriceAxisAlignment::right: return lookUpText(QStringLiteral("axis_right"));
    case PriceAxisAlignment::none: return lookUpText(QStringLiteral("axis_hidden"));
    }
    // Reached only for a value outside the enum, which then shows as empty text.
    return {};
}

QString SettingsContent::chartBackgroundImageModeLabel(ChartBackgroundImageMode mode)
{
    switch (mode) {
    case ChartBackgroundImageMode::stretch: return lookUpText(QStringLiteral("chart_background_image_mode_stretch"));
    case ChartBackgroundImageMode::tile: return lookUpText(QStringLiteral("chart_background_image_mode_tile"));
    case ChartBackgroundImageMode::original: return lookUpText(QStringLiteral("chart_background_image_mode_original"));
    }
    return {};
}

QString SettingsContent::chartBackgroundImagePositionLabel(ChartBackgroundImagePosition position)
{
    // Indexed by the enum's numeric value, so the order has to match its members. Index 4, for
    // example, is the centre.
    static const QStringList keys{
        QStringLiteral("chart_background_image_position_top_left"),
        QStringLiteral("chart_background_image_position_top_center"),
        QStringLiteral("chart_background_image_position_top_right"),
        QStringLiteral("chart_background_image_position_center_left"),
        QStringLiteral("chart_background_image_position_center"),
        QStringLiteral("chart_background_image_position_center_right"),
        QStringLiteral("chart_background_image_position_bottom_left"),
        QStringLiteral("chart_background_image_position_bottom_center"),
        QStringLiteral("chart_background_image_position_bottom_right"),
    };
    // QStringList::value() gives an empty string for an index out of range, where at() would
    // assert.
    return lookUpText(keys.value(static_cast<int>(position)));
}

// ---- rows ----

QWidget* SettingsContent::buildSectionTitle(const QString& key, QWidget* parent)
{
    auto* t = new TextWidget(key, TextStyle{QColor::fromRgba(kSectionTitle), 13, 600, {}}, parent);
    t->setObjectName(key);
    return t;
}

// The rows arrive with some other parent, in this tab the scroll body, and are moved into the
// panel, which then owns them.
QWidget* SettingsContent::buildPanel(const QList<QWidget*>& rows, int spacing, QWidget* parent)
{
    auto* panel = new Panel(parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(spacing);
    for (QWidget* r : rows) {
        r->setParent(panel);
        column->addWidget(r);
    }
    return panel;
}

// The template is defined in this source file, so it can be used only with enum types instantiated
// here.
template <class E>
QWidget* SettingsContent::buildEnumDropdownRow(const QString& key, const QList<E>& members, E value,
                                               QString (*label)(E), std::function<void(E)> onChanged, QWidget* parent)
{
    QList<AppDropdownItem> items;
    // The select works with QVariant, so members travel as ints and are cast back in both
    // callbacks below.
    for (E m : members)
        items.append({static_cast<int>(m), label(m), {}});
    SelectWidgetOptions o;
    o.width = 150;
    o.menuWidth = 150;
    o.searchable = false;
    o.displayTextOf = [label](const QVariant& v) {
        return v.isValid() ? label(static_cast<E>(v.toInt())) : lookUpText(QStringLiteral("please_select"));
    };
    auto* select = new SelectWidget(
        static_cast<int>(value), items, [onChanged](const QVariant& v) {
            // An invalid value means nothing is chosen; the working copy then keeps its last
            // member.
            if (v.isValid())
                onChanged(static_cast<E>(v.toInt()));
        },
        o, parent);
    select->setObjectName(key);
    m_selects.insert(key, select);
    return row(labelBlock(key, {}, 12, 400, parent), select, parent);
}

QWidget* SettingsContent::buildSwitchRow(const QString& key, bool value, std::function<void(bool)> onChanged,
                                         QWidget* parent)
{
    auto* toggle = new AppToggleSwitch(value, std::move(onChanged), Qt::AlignRight, parent);
    toggle->setObjectName(key);
    m_toggles.insert(key, toggle);
    // The description key is derived from the row's key: "show_grid" looks up
    // "show_grid_description". A new switch therefore needs both translations.
    return row(labelBlock(key, key + QStringLiteral("_description"), 12, 400, parent), toggle, parent);
}

QWidget* SettingsContent::buildColorRow(const QString& key, QColor value, std::function<void(QColor)> onChanged,
                                        QWidget* parent)
{
    auto* swatch = new ColorSwatchTrigger(value);
    // The confirm callback needs the picker, which does not exist until its constructor returns.
    // The callback shares this holder, which is filled right after construction; the QPointer
    // inside turns null if the picker is deleted.
    auto holder = std::make_shared<QPointer<ColorPickerDropdown>>();
    // Every draft and the confirmed colour become the working colour; a cancelled pick
    // reports the starting colour again as a draft.
    auto apply = [swatch, onChanged = std::move(onChanged)](const QColor& c) {
        // The swatch follows at once, while the callback stores the colour in the working copy and
        // refreshes the whole chart tab.
        swatch->setColor(c);
        if (onChanged)
            onChanged(c);
    };
    ColorPickerDropdownOptions o;
    o.onDraftChanged = apply;
    o.trigger = [swatch] { return swatch; };
    o.confirmText = QStringLiteral("confirm");
    o.cancelText = QStringLiteral("cancel");
    auto* picker = new ColorPickerDropdown(
        value,
        [apply, holder](const QColor& c) {
            // The picker takes the confirmed colour as its value, so it starts from that colour
            // when opened again.
            if (*holder)
                (*holder)->setValue(c);
            apply(c);
        },
        QStringLiteral("choose_color"), o, parent);
    *holder = picker;
    picker->setObjectName(key);
    m_colors.insert(key, picker);
    // The swatch is registered apart from its picker because refreshChartTab() has to set the
    // colour on both.
    m_colorSwatches.insert(key, swatch);
    return row(labelBlock(key, key + QStringLiteral("_description"), 12, 500, parent), picker, parent);
}

QWidget* SettingsContent::buildChartBackgroundImageRow(QWidget* parent)
{
    auto* thumb = new ImageThumbnail(QSize(40, 40), true);
    ButtonWidgetOptions o;
    o.width = 40;
    o.height = 40;
    o.padding = QMargins(0, 0, 0, 0);
    o.border = true;
    o.borderColor = QColor(0xFF3E3E3E);
    o.backgroundColor = QColor(0xFF222222);
    o.borderRadius = 6;
    o.tooltip = QStringLiteral("chart_background_image");
    o.onTap = [this] { showChartBackgroundImageDialog(); };
    auto* button = new ButtonWidget(ButtonWidgetType::child, o, thumb, parent);
    button->setObjectName(QStringLiteral("chart_background_image"));
    m_backgroundImageButton = button;
    m_backgroundImageThumb = thumb;
    // Shows the working copy's image when the row is built; later changes reach the thumbnail
    // through refreshChartTab().
    thumb->setPath(tempChart().chartBackgroundImagePath);
    return row(labelBlock(QStringLiteral("chart_background_image"), QStringLiteral("chart_background_image_description"),
                          12, 500, parent),
               button, parent);
}

// ---- tab ----

QWidget* SettingsContent::buildChartTab()
{
    // A reference to the working copy, used below only for starting values. The controls write
    // back through updateTempChart(), not through this name.
    AppChartSettings& c = tempChart();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settings_chart_tab"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so the rows never need the horizontal bar that is
    // switched off on the next line.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;}"
        "QScrollBar:vertical{width:6px;background:transparent;margin:2px;}"
        "QScrollBar::handle:vertical{background:#4A4A4A;border-radius:3px;min-height:30px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    // The style sheet makes the scroll area itself transparent, so the viewport and the body fill
    // their own background with this palette.
    QPalette pal = scroll->palette();
    pal.setColor(QPalette::Window, QColor(0xFF282828));
    scroll->setPalette(pal);
    scroll->viewport()->setPalette(pal);
    scroll->viewport()->setAutoFillBackground(true);
    // From here on refreshChartTab() no longer returns early. Controls that are not built yet are
    // skipped there, because their lookups return null.
    m_chartScroll = scroll;

    auto* body = new QWidget;
    body->setPalette(pal);
    body->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 14, 20);
    column->setSpacing(10);

    // Makes a change handler out of a pointer to a member: set(&S::showGrid) gives a function that
    // takes the new value and runs s.showGrid = v inside updateTempChart(). The generic parameter
    // lets one helper serve switches, colours and enums.
    auto set = [this](auto member) {
        return [this, member](auto v) { updateTempChart([&](AppChartSettings& s) { s.*member = v; }); };
    };
    using S = AppChartSettings;

    // The order here is the order in the menu. A style that is left out cannot be picked, even if
    // chartStyleLabel() knows it.
    static const QList<ChartStyle> styles{ChartStyle::bars, ChartStyle::candles, ChartStyle::hollowCandles,
                                          ChartStyle::line, ChartStyle::stepLine, ChartStyle::area};
    column->addWidget(buildSectionTitle(QStringLiteral("basic_display_section"), body));
    column->addWidget(buildPanel(
        {
            buildEnumDropdownRow<ChartStyle>(QStringLiteral("chart_type"), styles, c.chartStyle, &chartStyleLabel,
                                             set(&S::chartStyle), body),
            buildSwitchRow(QStringLiteral("show_grid"), c.showGrid, set(&S::showGrid), body),
            buildSwitchRow(QStringLiteral("show_current_price_line"), c.showCurrentPrice, set(&S::showCurrentPrice), body),
            buildSwitchRow(QStringLiteral("order_horizontal_line"), c.showTradeLines, set(&S::showTradeLines), body),
            buildSwitchRow(QStringLiteral("show_ohlc"), c.showOhlc, set(&S::showOhlc), body),
        },
        12, body));
    column->addSpacing(10);

    column->addWidget(buildSectionTitle(QStringLiteral("colors_section"), body));
    column->addWidget(buildPanel(
        {
            buildColorRow(QStringLiteral("primary_color"), c.baseColor, set(&S::baseColor), body),
            buildColorRow(QStringLiteral("background_color"), c.backgroundColor, set(&S::backgroundColor), body),
            buildChartBackgroundImageRow(body),
            buildColorRow(QStringLiteral("rise_color"), c.upColor, set(&S::upColor), body),
            buildColorRow(QStringLiteral("fall_color"), c.downColor, set(&S::downColor), body),
            buildColorRow(QStringLiteral("grid_color"), c.gridColor, set(&S::gridColor), body),
            buildColorRow(QStringLiteral("axis_text_color"), c.axisTextColor, set(&S::axisTextColor), body),
            buildColorRow(QStringLiteral("open_position_trade_line"), c.entryTradeLineColor,
                          set(&S::entryTradeLineColor), body),
            buildColorRow(QStringLiteral("take_profit_trade_line"), c.takeProfitTradeLineColor,
                          set(&S::takeProfitTradeLineColor), body),
            buildColorRow(QStringLiteral("stop_loss_trade_line"), c.stopLossTradeLineColor,
                          set(&S::stopLossTradeLineColor), body),
            buildColorRow(QStringLiteral("limit_order_trade_line"), c.limitOrderTradeLineColor,
                          set(&S::limitOrderTradeLineColor), body),
        },
        14, body));
    column->addSpacing(10);

    static const QList<ChartPointerMode> modes{ChartPointerMode::crosshair, ChartPointerMode::mouse};
    static const QList<PriceAxisAlignment> alignments{PriceAxisAlignment::left, PriceAxisAlignment::right,
                                                      PriceAxisAlignment::none};
    column->addWidget(buildSectionTitle(QStringLiteral("axis_interaction_section"), body));
    // Built ahead of its panel so that the row can also be kept in m_priceAxisRow; its place on
    // screen comes from the list below.
    QWidget* priceAxisRow = buildEnumDropdownRow<PriceAxisAlignment>(QStringLiteral("price_axis_position"), alignments,
                                                                     c.priceAxisAlignment, &priceAxisAlignmentLabel,
                                                                     set(&S::priceAxisAlignment), body);
    m_priceAxisRow = priceAxisRow;
    column->addWidget(buildPanel(
        {
            buildEnumDropdownRow<ChartPointerMode>(QStringLiteral("pointer_mode"), modes, c.pointerMode,
                                                   &pointerModeLabel, set(&S::pointerMode), body),
            buildSwitchRow(QStringLiteral("show_price_axis"), c.showPriceAxis, set(&S::showPriceAxis), body),
            priceAxisRow,
            buildSwitchRow(QStringLiteral("show_time_axis"), c.showTimeAxis, set(&S::showTimeAxis), body),
            buildSwitchRow(QStringLiteral("show_kline_countdown"), c.showKlineCountdown, set(&S::showKlineCountdown),
                           body),
        },
        12, body));
    column->addStretch(1);
    // The scroll area takes ownership of the body, so deleting the tab deletes all the rows.
    scroll->setWidget(body);
    // The builders set the starting values but not the dependent state: this call greys out the
    // price axis select when the axis is off.
    refreshChartTab();
    return scroll;
}

void SettingsContent::refreshChartTab()
{
    // The chart copy can also change while the general tab is shown, for instance through the
    // listener in the constructor or a restore.
    if (m_selectedTab != 1 || !m_chartScroll)
        return;
    const AppChartSettings& c = tempChart();
    // The keys have to match the ones given to the builders in buildChartTab(). A misspelt key is
    // passed over without a message, and that control simply stops following the copy.
    auto setSelect = [this](const char* key, int v) {
        if (auto* s = select(QLatin1String(key)))
            s->setValue(v);
    };
    setSelect("chart_type", static_cast<int>(c.chartStyle));
    setSelect("pointer_mode", static_cast<int>(c.pointerMode));
    setSelect("price_axis_position", static_cast<int>(c.priceAxisAlignment));
    auto setToggle = [this](const char* key, bool v) {
        if (auto* t = toggle(QLatin1String(key)))
            t->setValue(v);
    };
    setToggle("show_grid", c.showGrid);
    setToggle("show_current_price_line", c.showCurrentPrice);
    setToggle("order_horizontal_line", c.showTradeLines);
    setToggle("show_ohlc", c.showOhlc);
    setToggle("show_price_axis", c.showPriceAxis);
    setToggle("show_time_axis", c.showTimeAxis);
    setToggle("show_kline_countdown", c.showKlineCountdown);
    auto setColor = [this](const char* key, const QColor& v) {
        // The picker holds the value for its next opening and the swatch is what the user sees, so
        // both are set.
        if (auto* p = colorPicker(QLatin1String(key)))
            p->setValue(v);
        if (auto* t = colorSwatch(QLatin1String(key)))
            t->setColor(v);
    };
    setColor("primary_color", c.baseColor);
    setColor("background_color", c.backgroundColor);
    setColor("rise_color", c.upColor);
    setColor("fall_color", c.downColor);
    setColor("grid_color", c.gridColor);
    setColor("axis_text_color", c.axisTextColor);
    setColor("open_position_trade_line", c.entryTradeLineColor);
    setColor("take_profit_trade_line", c.takeProfitTradeLineColor);
    setColor("stop_loss_trade_line", c.stopLossTradeLineColor);
    setColor("limit_order_trade_line", c.limitOrderTradeLineColor);
    if (m_backgroundImageThumb)
        m_backgroundImageThumb->setPath(c.chartBackgroundImagePath);
    // The position select follows the price axis switch: greyed out and deaf while it is off.
    if (auto* s = select(QStringLiteral("price_axis_position"))) {
        s->setEnabled(c.showPriceAxis);
        // Null when the select has no effect yet, which the two branches below use to tell whether
        // it is already dimmed.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(s->graphicsEffect());
        // This refresh runs after every edit, so the effect is created only on the change from on
        // to off; further refreshes with the axis off leave it in place.
        if (!c.showPriceAxis && !effect) {
            effect = new QGraphicsOpacityEffect(s);
            effect->setOpacity(0.55);
            s->setGraphicsEffect(effect);
        } else if (c.showPriceAxis && effect) {
            // QWidget deletes the effect it held when another one or null is set, so no separate
            // delete is needed.
            s->setGraphicsEffect(nullptr);
        }
    }
}

// ---- background image ----

QCoro::Task<void> SettingsContent::showChartBackgroundImageError(QPointer<SettingsContent> self, QString message)
{
    // Callers get here after a co_await, during which the window may have been closed; there is
    // then nothing to show the message on.
    if (!self)
        co_return;
    co_await AppAlertDialog::show(self, message, AppAlertType::error, chartBackgroundImageAlertOptions());
}

QCoro::Task<std::optional<QString>> SettingsContent::pickChartBackgroundImage()
{
    // Taken before the first co_await. After it, this method uses only the guarded pointer, static
    // functions and the service from the registry, not the members.
    QPointer<SettingsContent> self(this);
    QString chosen = co_await SettingsDialog::chooseImageFile(window());
    chosen = chosen.trimmed();
    // An empty path means that no file was chosen. It ends quietly, without an error message.
    if (chosen.isEmpty())
        co_return std::nullopt;
    // A file too large to load behind every chart is refused before it is copied (checked in a worker).
    // One that cannot be decoded is copied all the same and shows nothing; a missing or unreadable one
    // fails its import below.
    const BackgroundImageCheck check = co_await BackgroundImageFiles::checkAsync(chosen);
    if (check == BackgroundImageCheck::tooLarge) {
        qDebug().noquote() << "[Settings] background image refused reason=too_large";
        co_await showChartBackgroundImageError(self, BackgroundImageFiles::errorText(check));
        co_return std::nullopt;
    }
    // Stays empty both when the service returns nothing and when it throws, so one test below
    // covers both failures.
    std::optional<QString> imported;
    try {
        imported = co_await morvi::find<ConfigService>().importChartBackgroundImage(chosen);
    } catch (const std::exception& e) {
        // C++ does not allow co_await inside a catch block, so the handler only logs and the
        // message is shown after it.
        qDebug().noquote() << "[Settings] background image import failed error=" << e.what();
    }
    if (!imported) {
        co_await showChartBackgroundImageError(self, importFailedText());
        co_return std::nullopt;
    }
    co_return imported;
}

void SettingsContent::showChartBackgroundImageDialog()
{
    const AppChartSettings& c = tempChart();
    // The dialog gets copies of the four image settings. Its edits come back only in the result,
    // so closing it without one changes nothing here.
    ChartBackgroundImageDialog::Input input;
    input.imagePath = c.chartBackgroundImagePath;
    input.opacity = c.chartBackgroundImageOpacity;
    input.mode = c.chartBackgroundImageMode;
    input.position = c.chartBackgroundImagePosition;
    input.modes = allOf<ChartBackgroundImageMode>(chartBackgroundImageModeNames());
    input.positions = allOf<ChartBackgroundImagePosition>(chartBackgroundImagePositionNames());
    input.modeLabel = &chartBackgroundImageModeLabel;
    input.positionLabel = &chartBackgroundImagePositionLabel;
    QPointer<SettingsContent> self(this);
    input.pick = [self]() -> QCoro::Task<std::optional<QString>> {
        // The dialog holds this callback, so the content widget is tested again when the user
        // picks a file.
        if (!self)
            co_return std::nullopt;
        co_return co_await self->pickChartBackgroundImage();
    };
    auto* dialog = new ChartBackgroundImageDialog(std::move(input));
    runGuarded([](QPointer<SettingsContent> self, ChartBackgroundImageDialog* dialog) -> QCoro::Task<void> {
        const QVariant result = co_await AppDialog::show(self, dialog, QStringLiteral("chart_background_image"), 380,
                                                         QColor(0, 0, 0, 89));
        // A dialog closed without confirming gives a result of another type or none, and the
        // working copy stays as it is.
        if (!self || !result.canConvert<ChartBackgroundImageDialogResult>())
            co_return;
        const auto r = result.value<ChartBackgroundImageDialogResult>();
        // All four fields change in one call, so the tab refreshes once and never shows a new
        // image with the old mode. As with the other edits, storing them waits for save().
        self->updateTempChart([&](AppChartSettings& s) {
            s.chartBackgroundImagePath = r.imagePath;
            s.chartBackgroundImageOpacity = r.opacity;
            s.chartBackgroundImageMode = r.mode;
            s.chartBackgroundImagePosition = r.position;
        });
    }(self, dialog));
}

} // namespace morvi
