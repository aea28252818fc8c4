/*
 * Builds the footer's items once in the constructor and refreshes them in place whenever a service
 * value changes. Settings, ping, version and update state come from services looked up in the
 * registry, while account, position, login and dialog calls go through MainShellLinks; where
 * either is absent, a fallback is used or the step is skipped. FooterSummary turns the raw JSON
 * into rows, texts and colours, and the widgets here only show them. The account summary is the
 * exception to refreshing in place: its whole row is built anew and handed over with a content
 * key. Taps on feedback and update run as coroutines that can outlive the footer.
 */
#include "pages/main/footer_widgets.h"

#include <algorithm>

#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "common/i18n/translation.h"
#include "common/services/app_info_service.h"
#include "common/services/app_update_service.h"
#include "common/services/config_service.h"
#include "common/services/kline_ping_service.h"
#include "common/style/app_theme.h"
#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/hover_auto_scroll.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/main/footer_summary.h"
#include "pages/shell/main_shell_links.h"

namespace morvi {

namespace {

constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kAccent = 0xFFFF5714;

// Every footer text is held to one line without wrapping, since the row has a fixed height and a
// second line would be cut off.
TextWidget* text(const QString& key, QRgb color, qreal size = 12, int weight = 400)
{
    auto* t = new TextWidget(key, TextStyle{QColor::fromRgba(color), size, weight, std::nullopt});
    t->setMaxLines(1);
    t->setSoftWrap(false);
    return t;
}

// Passing the host to the constructor installs the layout on it, so each widget added later
// becomes a child of the host at once. The margins are cleared because a layout otherwise takes
// them from the style.
QHBoxLayout* row(QWidget* host, int spacing = 0)
{
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The short vertical line between the right-hand items.
class FooterSeparator final : public QWidget
{
public:
    FooterSeparator() { setFixedSize(2, 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The bar is 1.5 wide inside a widget 2 wide, so 0.25 is left free on each side.
        p.fillRect(QRectF(0.25, 0, 1.5, 20), QColor::fromRgba(0xFF3A3A3A));
    }
};

// Content that runs its action on release.
class FooterTapArea final : public QWidget
{
public:
    explicit FooterTapArea(std::function<void()> onTap)
        : m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The position is relative to this widget, so a press that slides off before the release
        // does nothing. An empty action is skipped, because calling an empty std::function throws.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// Goes into the summary's content keys, so the same figures get a different key in another
// language. Language "en" with country "US" gives "en-US", an empty country gives just "en", and
// without a locale the result is "en-US".
QString languageTag()
{
    const std::optional<AppLocale>& locale = TranslationHost::current().locale();
    if (!locale)
        return QStringLiteral("en-US");
    return locale->countryCode.isEmpty() ? locale->languageCode : locale->languageCode + u'-' + locale->countryCode;
}

QString timeZoneId()
{
    if (auto* config = tryFind<ConfigService>())
        return config->timeZoneId().value();
    return AppTimeZoneUtils::fallbackTimeZoneId;
}

QString timeFormatId()
{
    if (auto* config = tryFind<ConfigService>())
        return config->timeFormatId().value();
    return AppTimeFormatUtils::defaultId;
}

// Both links are std::function members that may be unset, so each is tested before the call. With
// neither set, resolveCurrentAccount gets no current account and an empty list.
std::optional<Json> currentAccount()
{
    const MainShellLinks& links = MainShellLinks::instance();
    std::optional<Json> current;
    if (links.currentLoggedInAccount)
        current = links.currentLoggedInAccount();
    const std::vector<Json> accounts = links.apiAccounts ? links.apiAccounts() : std::vector<Json>{};
    return FooterSummary::resolveCurrentAccount(current, accounts);
}

// Without an account the result is a null Json, a payload FooterSummary accepts and turns into no
// rows.
Json balanceOf(const std::optional<Json>& account)
{
    if (!account)
        return Json();
    return JsonRead::field(*account, "balance");
}

} // namespace

// The order matters: the build methods create the widgets, bindServices attaches listeners that
// write to them, and the rebuild calls then fill in the first values. The summary needs no such
// call because it is built with its content. m_nowMs is set before the body so that the first
// rebuildClock has a time to show.
FooterWidgets::FooterWidgets(QWidget* parent)
    : QWidget(parent)
    , m_nowMs(Clock::instance().epochMs())
{
    setObjectName(QStringLiteral("footer"));
    // It fills its whole area, so an update inside it repaints none of the widgets behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The extra pixel is the line paintEvent draws along the top; the layout's top margin of 1
    // keeps the items below it.
    setFixedHeight(kRowHeight + 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 1, 15, 0);
    layout->setSpacing(0);
    layout->addWidget(buildLatency());
    layout->addSpacing(12);
    // The account summary goes in with its first content: its row is laid out once.
    QWidget* summaryRow = buildAccountSummary();
    // m_summaryKey is written by the buildAccountSummary call above. That call has to stay a
    // statement of its own: as an argument here it could run after the key was read, since C++
    // leaves the order of arguments open.
    m_summary = new HoverAutoScroll(m_summaryKey, summaryRow, 35, 12, 3000);
    m_summary->setObjectName(QStringLiteral("footer_summary"));
    m_summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With no minimum width and the only stretch in this layout, the summary takes whatever the
    // other items leave and is the one that gives way when the window narrows.
    m_summary->setMinimumWidth(0);
    m_summary->setFixedHeight(kRowHeight);
    layout->addWidget(m_summary, 1);
    // Tight gaps around the separators, and the feedback and version items as wide as their texts in
    // the current language: at the restored width the account summary needs the room.
    const auto addItem = [layout](QWidget* item, int width) {
        layout->addSpacing(6);
        layout->addWidget(new FooterSeparator);
        layout->addSpacing(6);
        // A width of 0 means the item keeps to its size hint, which follows its text; any positive
        // width is fixed.
        if (width > 0)
            item->setFixedWidth(width);
        else
            item->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        layout->addWidget(item);
    };
    addItem(buildTimeZone(), 180);
    // Room for the widest date order, so the clock never moves its neighbours.
    QFont clockFont = font();
    clockFont.setPixelSize(12);
    const QFontMetrics clockMetrics(clockFont);
    const int clockText = std::max(clockMetrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")),
                                   clockMetrics.horizontalAdvance(QStringLiteral("May 00, 0000 00:00:00")));
    // 18 is the clock icon of 12 plus the gap of 6 set in buildClock, and 4 is slack. A change to
    // the icon or gap there has to be made here too.
    addItem(buildClock(), 18 + clockText + 4);
    addItem(buildFeedback(), 0);
    addItem(buildVersion(), 0);

    bindServices();
    rebuildLatency();
    rebuildTimeZone();
    rebuildClock();
    rebuildVersion();
    armClock();
}

// Waits for the rest of the current second: at a time ending in 250 ms the delay is 750, and
// exactly on a second it is 1000, never 0. Adding 1000 before the second modulo keeps the result
// in range for a negative time as well: -250 gives 750, so the delay is 250.
void FooterWidgets::armClock()
{
    // On the second: the seconds shown change with the wall clock's, in the frame of the charts' countdowns.
    const qint64 now = Clock::instance().epochMs();
    // A single shot that is armed again from the clock each time, so a late tick shortens the next
    // wait instead of adding up as drift.
    m_clockTimer = Clock::singleShot(1000 - (now % 1000 + 1000) % 1000, this, [this] {
        // A hidden footer skips the formatting but keeps the timer going, so the first tick after
        // it is shown again brings the time up to date.
        if (isVisible()) {
            m_nowMs = Clock::instance().epochMs();
            rebuildClock();
        }
        armClock();
    });
}

FooterWidgets::~FooterWidgets() = default;

// Runs once, from the constructor. A service that is not registered by then is skipped and not
// looked for again, so its later changes would not reach the footer. Each listener is tied to this
// widget as its context.
void FooterWidgets::bindServices()
{
    if (auto* ping = tryFind<KlinePingService>())
        ping->latencyMs.listen(this, [this](const auto&) { rebuildLatency(); });
    if (auto* config = tryFind<ConfigService>()) {
        config->marketMode().listen(this, [this](const auto&) { rebuildSummary(); });
        config->timeZoneId().listen(this, [this](const auto&) {
            rebuildTimeZone();
            rebuildClock();
        });
        config->timeFormatId().listen(this, [this](const auto&) {
            rebuildTimeZone();
            rebuildClock();
        });
        connect(config, &ConfigService::uiLocaleChanged, this, [this] {
            // The language is part of the content key, so the summary is built again although no
            // figure changed.
            rebuildSummary();
            rebuildTimeZone();
            // The menu is filled again, in the new language, when it next opens.
            m_timeZone->setItems({});
        });
    }
    if (auto* update = tryFind<AppUpdateService>())
        update->updateAvailable.listen(this, [this](const auto&) { rebuildVersion(); });
    if (auto* info = tryFind<AppInfoService>())
        info->version.listen(this, [this](const auto&) { rebuildVersion(); });
    MainShellLinks& links = MainShellLinks::instance();
    connect(&links, &MainShellLinks::accountsChanged, this, [this] { rebuildSummary(); });
    connect(&links, &MainShellLinks::positionsChanged, this, [this] { rebuildSummary(); });
}

// Like the other build methods, returns a widget without a parent; adding it to the constructor's
// layout gives it one. The icon and "--" are placeholders until rebuildLatency runs.
QWidget* FooterWidgets::buildLatency()
{
    auto* slot = new QWidget;
    slot->setObjectName(QStringLiteral("footer_latency"));
    // Room for the icon and a latency of five digits: the account summary beside it needs the rest.
    slot->setFixedWidth(66);
    auto* layout = row(slot);
    m_latencyIcon = IconWidget::svg(QStringLiteral("assets/svg/signal_0.svg"), IconOptions{.size = 10});
    m_latencyText = text(QStringLiteral("--"), kGrey);
    layout->addWidget(m_latencyIcon);
    layout->addSpacing(3);
    layout->addWidget(m_latencyText);
    layout->addStretch(1);
    return slot;
}

void FooterWidgets::rebuildLatency()
{
    std::optional<qint64> latency;
    if (auto* ping = tryFind<KlinePingService>())
        latency = ping->latencyMs.value();
    const LatencyLevel level = FooterSummary::latencyLevel(latency);
    // Pings arrive often but mostly stay within one level, so the icon is only set when its name
    // differs.
    if (m_latencyIcon->name() != level.icon)
        m_latencyIcon->setName(level.icon);
    m_latencyText->setText(level.text);
    m_latencyText->setColor(QColor::fromRgba(level.color));
}

// Builds a new row on every call and sets m_summaryKey from the very rows it shows, so key and
// content always belong together. Without any row a single "--" stands in for the amounts.
QWidget* FooterWidgets::buildSpotAccountSummary()
{
    const std::vector<BalanceRow> rows = FooterSummary::resolveAllBalances(balanceOf(currentAccount()));
    auto* host = new QWidget;
    auto* layout = row(host);
    layout->addWidget(text(QStringLiteral("current_assets"), kGrey));
    layout->addSpacing(8);
    if (rows.empty())
        layout->addWidget(text(QStringLiteral("--"), kWhite, 12, 600));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            layout->addSpacing(12);
        layout->addWidget(
            text(rows[i].asset.trimmed() + u' ' + FooterSummary::formatAmount(rows[i].amount), kWhite, 12, 600));
    }
    m_summaryKey = FooterSummary::spotContentKey(rows, languageTag());
    return host;
}

// The balance comes from the account and the three figures from the positions link; if that link
// is unset, they stay at 0. As in the spot variant, the key is made from the same values as the
// texts.
QWidget* FooterWidgets::buildFuturesAccountSummary()
{
    const std::optional<Json> account = currentAccount();
    const QString balance = FooterSummary::futuresBalanceText(balanceOf(account));
    FuturesFigures figures;
    const MainShellLinks& links = MainShellLinks::instance();
    if (links.currentAccountFuturesPositions)
        figures = FooterSummary::sumFuturesPositions(links.currentAccountFuturesPositions());
    auto* host = new QWidget;
    auto* layout = row(host);
    const auto item = [layout](const QString& label, const QString& value, QRgb color, bool first) {
        if (!first)
            layout->addSpacing(12);
        layout->addWidget(text(label, kGrey));
        layout->addSpacing(4);
        layout->addWidget(text(value, color, 12, 600));
    };
    item(QStringLiteral("account_balance"), balance, kWhite, true);
    item(QStringLiteral("unrealized_pnl"), FooterSummary::formatAmount(figures.unrealizedPnl),
         FooterSummary::pnlColor(figures.unrealizedPnl), false);
    item(QStringLiteral("total_position_size"), FooterSummary::formatAmount(figures.positionSize), kWhite, false);
    item(QStringLiteral("total_margin"), FooterSummary::formatAmount(figures.margin), kWhite, false);
    m_summaryKey = FooterSummary::futuresContentKey(balance, figures, languageTag());
    return host;
}

// Besides returning the row, it leaves m_summaryRow pointing at it and, through the builder it
// picks, m_summaryKey describing it. Callers read the key only after this returns.
QWidget* FooterWidgets::buildAccountSummary()
{
    QString mode;
    if (auto* config = tryFind<ConfigService>())
        mode = config->marketMode().value();
    m_summaryRow = FooterSummary::isFuturesMode(mode) ? buildFuturesAccountSummary() : buildSpotAccountSummary();
    m_summaryRow->setFixedHeight(kRowHeight);
    return m_summaryRow;
}

void FooterWidgets::rebuildSummary()
{
    QWidget* row = buildAccountSummary();
    m_summary->setContent(m_summaryKey, row);
}

QStringList FooterWidgets::summaryTexts() const
{
    QStringList out;
    if (!m_summaryRow)
        return out;
    // Widgets were added to the row from left to right and became its children in that order,
    // which is the order findChildren lists them in. Labels and values therefore alternate as on
    // screen.
    for (TextWidget* t : m_summaryRow->findChildren<TextWidget*>())
        out << t->shownText();
    return out;
}

QWidget* FooterWidgets::buildTimeZone()
{
    auto* trigger = new QWidget;
    trigger->setCursor(Qt::PointingHandCursor);
    auto* triggerRow = row(trigger, 4);
    m_timeZoneLabel = text(QString(), kGrey);
    m_timeZoneLabel->setOverflow(TextOverflow::ellipsis);
    // Ignored drops the label's own text width from the layout, so a long zone name is cut with an
    // ellipsis within the item's fixed width instead of pushing the arrow out.
    m_timeZoneLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    triggerRow->addWidget(m_timeZoneLabel, 1);
    triggerRow->addWidget(IconWidget::svg(QStringLiteral("assets/svg/arrow_down.svg"),
                                          IconOptions{.size = 10, .color = QColor::fromRgba(kGrey)}));
    m_timeZone = new AppDropdown(trigger);
    m_timeZone->setMenuWidth(250);
    m_timeZone->setMaxHeight(800);
    m_timeZone->setOnChanged([](const QVariant& value) {
        const QString id = value.toString();
        if (id.isEmpty())
            return;
        // The lambda captures nothing and takes its values as parameters, because parameters are
        // copied into the coroutine's frame while captures would die with the temporary lambda at
        // the first suspension. Nobody awaits the task, so a failure is caught and logged inside
        // it. The label is not touched here; it follows the timeZoneId listener.
        if (auto* config = tryFind<ConfigService>())
            [](ConfigService* c, QString zone) -> QCoro::Task<void> {
                try {
                    co_await c->updateTimeZoneId(zone);
                } catch (const std::exception& e) {
                    qDebug().noquote() << "[Footer] time zone update failed:" << e.what();
                }
            }(config, id);
    });
    // Every zone's current offset is costly to build: the list is filled when the menu first opens.
    m_timeZone->setOnOpenChanged([this](bool open) {
        // An empty list is the sign that the menu needs filling. The locale handler in
        // bindServices clears the items for exactly this check, while closing or opening a filled
        // menu does nothing.
        if (!open || !m_timeZone->items().isEmpty())
            return;
        QList<AppDropdownItem> items;
        for (const AppTimeZoneOption& option : AppTimeZoneUtils::supportedOptions())
            items << AppDropdownItem{option.id, option.label, {}};
        m_timeZone->setItems(std::move(items));
    });

    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("footer_time_zone"));
    auto* layout = row(host);
    layout->addWidget(IconWidget::svg(QStringLiteral("assets/svg/time_zone.svg"), IconOptions{.size = 12}));
    layout->addSpacing(6);
    layout->addWidget(m_timeZone, 1);
    return host;
}

void FooterWidgets::rebuildTimeZone()
{
    m_timeZoneLabel->setText(FooterSummary::resolveTimeZoneLabel(timeZoneId()));
}

QWidget* FooterWidgets::buildClock()
{
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("footer_clock"));
    auto* layout = row(host);
    layout->addWidget(IconWidget::svg(QStringLiteral("assets/svg/time.svg"), IconOptions{.size = 12}));
    layout->addSpacing(6);
    m_clockText = text(QString(), kGrey);
    layout->addWidget(m_clockText, 1);
    return host;
}

// Formats the stored m_nowMs rather than reading the clock, so a change of zone or format shows
// the same instant in its new form and only the timer moves the time on.
void FooterWidgets::rebuildClock()
{
    m_clockText->setText(AppTimeFormatUtils::formatTimestamp(m_nowMs, QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                                             timeFormatId(), timeZoneId()));
}

QWidget* FooterWidgets::buildFeedback()
{
    auto* host = new FooterTapArea([this] { handleFeedbackTap(); });
    host->setObjectName(QStringLiteral("footer_feedback"));
    auto* layout = row(host);
    layout->addWidget(IconWidget::svg(QStringLiteral("assets/svg/feedback.svg"), IconOptions{.size = 12}));
    layout->addSpacing(6);
    layout->addWidget(text(QStringLiteral("feedback"), kGrey), 1);
    m_feedback = host;
    return host;
}

// Holds both the version text and the update button; rebuildVersion shows exactly one of them. The
// layout gives a hidden widget no room, so the item is as wide as the visible one.
QWidget* FooterWidgets::buildVersion()
{
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("footer_version"));
    auto* layout = row(host);
    m_versionText = text(QString(), kGrey);
    layout->addWidget(m_versionText);
    auto* update = new FooterTapArea([this] { handleUpdateTap(); });
    update->setObjectName(QStringLiteral("footer_update_button"));
    auto* updateRow = row(update);
    updateRow->addWidget(text(QStringLiteral("update_available_short"), kAccent, 13));
    layout->addWidget(update);
    layout->addStretch(1);
    m_updateButton = update;
    return host;
}

void FooterWidgets::rebuildVersion()
{
    auto* update = tryFind<AppUpdateService>();
    // Without the update service the update counts as not available, and the version text stays
    // visible.
    const bool available = update && update->updateAvailable.value();
    auto* info = tryFind<AppInfoService>();
    m_versionText->setText(info ? info->version.value() : AppInfoService::kUnknown);
    m_versionText->setVisible(!available);
    m_updateButton->setVisible(available);
}

// The footer may be destroyed while a dialog is open, so after every co_await it is reached only
// through the QPointer. Without an ensurePermission link the tap is allowed as it is.
QCoro::Task<void> FooterWidgets::handleFeedbackTap()
{
    QPointer<FooterWidgets> self(this);
    MainShellLinks& links = MainShellLinks::instance();
    bool allowed = true;
    if (links.ensurePermission) {
        auto loginRequest = [self]() -> QCoro::Task<bool> {
            MainShellLinks& l = MainShellLinks::instance();
            if (!self || !l.showLoginDialog)
                co_return false;
            co_await l.showLoginDialog(self.data());
            // Whether the login worked is read from the session, not from the dialog: closing it
            // without logging in gives false, and so does an unset isLoggedIn link.
            co_return l.isLoggedIn && l.isLoggedIn();
        };
        allowed = co_await links.ensurePermission(this, QStringLiteral("feedback"), loginRequest);
    }
    // self is tested before isVisible, which would otherwise be called on a destroyed footer. A
    // footer hidden in the meantime opens no page.
    if (!allowed || !self || !self->isVisible())
        co_return;
    if (links.showFeedbackPage)
        co_await links.showFeedbackPage(self.data());
}

// Ends in one of three dialogs: a plain notice when there is no native updater, a confirmation
// when the update flow can be opened, or a warning when it cannot or when opening it fails.
QCoro::Task<void> FooterWidgets::handleUpdateTap()
{
    QPointer<FooterWidgets> self(this);
    auto* update = tryFind<AppUpdateService>();
    if (!update)
        co_return;
    const auto yesNo = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    qDebug().noquote() << "[Updater][footer][tap] availableVersion=" + update->availableVersion.value()
                              + " updateAvailable=" + yesNo(update->updateAvailable.value())
                              + " canOpenUpdateFlow=" + yesNo(update->canOpenNativeUpdateFlow());
    if (!update->updateAvailable.value())
        co_return;
    if (!update->hasNativeUpdater()) {
        // No updater to hand over to: say which build is out and where to get it.
        AppAlertDialogOptions info;
        info.title = QStringLiteral("update_available_short");
        info.confirmText = QStringLiteral("close_label");
        info.showCancelButton = false;
        info.width = 420;  // room for the link on one line
        const QString link = update->downloadUrl.value();
        const TextParams params{{QStringLiteral("version"), update->availableVersion.value()},
                                {QStringLiteral("url"), link}};
        const QString message = lookUpTextWithParams(
            link.isEmpty() ? QStringLiteral("update_download_by_hand_message") : QStringLiteral("update_download_link_message"),
            params);
        co_await AppAlertDialog::show(self.data(), message, AppAlertType::caution, info);
        co_return;
    }
    if (update->canOpenUpdateFlow()) {
        AppAlertDialogOptions options;
        options.title = QStringLiteral("update_available_short");
        options.confirmText = QStringLiteral("confirm");
        options.cancelText = QStringLiteral("cancel");
        // A mandatory update hides both the close and the cancel button, leaving confirm as the
        // only button offered.
        const bool optional = !update->mandatory.value();
        options.showCloseButton = optional;
        options.showCancelButton = optional;
        const std::optional<bool> answer = co_await AppAlertDialog::show(
            this, QStringLiteral("update_open_native_flow_message"), AppAlertType::caution, options);
        // A dialog that ends without an answer counts as a refusal.
        const bool confirmed = answer.value_or(false);
        qDebug().noquote() << "[Updater][footer][dialog-result] confirmed=" + yesNo(confirmed);
        if (!confirmed || !self)
            co_return;
        const bool opened = co_await update->openUpdateFlow();
        // Only a failed opening goes on to the warning below, and only while the footer still
        // exists and is visible.
        if (opened || !self || !self->isVisible())
            co_return;
    }
    AppAlertDialogOptions warning;
    warning.title = QStringLiteral("update_available_short");
    warning.confirmText = QStringLiteral("close_label");
    co_await AppAlertDialog::show(self.data(), QStringLiteral("update_feed_unavailable_message"), AppAlertType::warning,
                                  warning);
}

// The full fill is required by WA_OpaquePaintEvent: Qt no longer clears the background, so any
// area left out would keep stale pixels. The line is drawn second, over the fill.
void FooterWidgets::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(AppColors::kPageBackground));
    p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(0xFF3A3A3A));
}

} // namespace morvi
