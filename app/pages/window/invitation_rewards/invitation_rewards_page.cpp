#include "pages/window/invitation_rewards/invitation_rewards_page.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/services/account/backend_request.h"
#include "common/services/http_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_table.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/tappable.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kGrey = 0xFF808080;
const QString kSingletonKey = QStringLiteral("invitation_rewards_window_singleton");

// A number as the backend may send it: an integer, a truncated double, or a numeric text.
std::optional<qint64> strictInt(const Json& v)
{
    if (v.is_int64())
        return v.as_int64();
    if (v.is_uint64())
        return qint64(v.as_uint64());
    if (v.is_double())
        return std::isfinite(v.as_double()) ? std::optional<qint64>(qint64(v.as_double())) : std::nullopt;
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.as_string()).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

qint64 toInt(const Json& v)
{
    return strictInt(v).value_or(0);
}

// The text form of a value, trimmed; empty when absent.
QString textOf(const Json& obj, const char* key)
{
    const Json& v = JsonRead::field(obj, key);
    if (v.is_null())
        return {};
    if (v.is_string())
        return fromJsonString(v.as_string()).trimmed();
    if (v.is_bool())
        return v.as_bool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number())
        return QString::fromStdString(writeJson(v)).trimmed();
    return {};
}

Json normalizeMap(const Json& v)
{
    return v.is_object() ? v : Json(JsonObject());
}

QString firstNotEmpty(std::initializer_list<QString> texts)
{
    for (const QString& t : texts)
        if (!t.trimmed().isEmpty())
            return t.trimmed();
    return {};
}

// A link without embedded credentials: "https://user:pass@host/..." loses its user info.
QString withoutUserInfo(const QString& link)
{
    QUrl url(link);
    if (!url.isValid() || url.userInfo().isEmpty())
        return link;
    url.setUserInfo(QString());
    return url.toString();
}

QString fallbackText(const QString& text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("--") : text.trimmed();
}

// One record tab: white bold on a dark box when active, grey otherwise.
class RecordTab final : public Tappable<QWidget>
{
public:
    RecordTab(const QString& key, std::function<void()> onTap, QWidget* parent)
        : Tappable<QWidget>(std::move(onTap), parent)
    {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(12, 5, 12, 5);
        m_text = new TextWidget(key, TextStyle{QColor::fromRgba(kGrey), 13, 400, std::nullopt}, this);
        m_text->setSoftWrap(false);
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(m_text);
    }
    void setActive(bool active)
    {
        m_active = active;
        m_text->setColor(active ? QColor(Qt::white) : QColor::fromRgba(kGrey));
        m_text->setWeight(active ? 600 : 400);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_active)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(0xFF3A3A3A));
        p.setBrush(QColor::fromRgba(0xFF333333));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    TextWidget* m_text;
    bool m_active = false;
};

} // namespace

InvitationRewardRecord InvitationRewardRecord::fromJson(const Json& json)
{
    InvitationRewardRecord r;
    r.uid = toInt(JsonRead::field(json, "uid"));
    r.registrationTime = textOf(json, "registration_time");
    r.subscriptionLevel = textOf(json, "subscription_level");
    return r;
}

QString InvitationRewardRecord::displaySubscription() const
{
    const QString level = subscriptionLevel.trimmed().toUpper();
    return level.isEmpty() ? QStringLiteral("--") : level;
}

InvitationCommissionRecord InvitationCommissionRecord::fromJson(const Json& json)
{
    InvitationCommissionRecord r;
    r.uid = toInt(JsonRead::field(json, "payer_user_id"));
    r.commissionAmount = textOf(json, "commission_amount");
    r.currency = textOf(json, "currency");
    r.createdAt = textOf(json, "created_at");
    return r;
}

QString InvitationCommissionRecord::displayCommission() const
{
    const QString amount = commissionAmount.trimmed();
    if (amount.isEmpty())
        return QStringLiteral("--");
    const QString cur = currency.trimmed();
    return cur.isEmpty() ? amount : amount + QLatin1Char(' ') + cur;
}

void InvitationRewardsController::onReady()
{
    loadRewards();
    loadInviteRecords();
}

QString InvitationRewardsController::currentToken()
{
    auto* auth = tryFind<AuthService>();
    return auth ? auth->currentAuthToken().trimmed() : QString();
}

QString InvitationRewardsController::buildInviteLink(const QString& code)
{
    const QString c = code.trimmed();
    if (c.isEmpty())
        return {};
    const QUrl api(HttpService::backendBaseUrl());
    if (!api.isValid() || api.scheme().isEmpty() || api.host().isEmpty())
        return c;
    QUrl link;
    link.setScheme(api.scheme());
    link.setHost(api.host());
    if (api.port() != -1)
        link.setPort(api.port());
    link.setPath(QStringLiteral("/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("invite_code"), c);
    link.setQuery(query);
    return link.toString(QUrl::FullyEncoded);
}

QString InvitationRewardsController::amountText(const Json& value)
{
    JsonObject holder;
    holder["v"] = value;
    const QString text = textOf(Json(std::move(holder)), "v");
    return text.isEmpty() ? QStringLiteral("0.00") : text;
}

QString InvitationRewardsController::resolveErrorMessage(const QString& failure)
{
    QString text = failure;
    if (text.startsWith(QStringLiteral("Exception: ")))
        text = text.mid(11);
    return text;
}

std::vector<InvitationRewardRecord> InvitationRewardsController::readInviteRecords(const Json& value)
{
    std::vector<InvitationRewardRecord> out;
    if (!value.is_array())
        return out;
    for (const Json& item : value.as_array())
        if (item.is_object())
            out.push_back(InvitationRewardRecord::fromJson(item));
    return out;
}

std::vector<InvitationCommissionRecord> InvitationRewardsController::readCommissionRecords(const Json& value)
{
    std::vector<InvitationCommissionRecord> out;
    if (!value.is_array())
        return out;
    for (const Json& item : value.as_array())
        if (item.is_object())
            out.push_back(InvitationCommissionRecord::fromJson(item));
    return out;
}

QCoro::Task<void> InvitationRewardsController::load(Slot slot, QString path, QList<std::pair<QString, QString>> query,
                                                     std::function<void(const Json& body)> apply)
{
    if (m_closed)
        co_return;
    const QString token = currentToken();
    if (token.isEmpty()) {
        slot.error.set(lookUpText(QStringLiteral("invitation_rewards_login_required")));
        co_return;
    }
    QPointer<InvitationRewardsController> self(this);
    slot.loading.set(true);
    slot.error.set(QString());
    QString failure;
    try {
        SignedInBackendRequest request;
        request.path = path;
        request.token = token;
        for (const auto& [k, v] : query)
            request.query.append({k, v});
        const BackendReply reply = co_await sendSignedInBackendRequest(request);
        if (!self || m_closed)
            co_return;
        if (!reply.reached()) {
            failure = reply.networkFailure;
        } else {
            const Json* code = reply.code();
            const QString failed = lookUpText(QString::fromLatin1(slot.failureKey));
            // A code that is present but not a number counts as 0.
            if (!code) {
                failure = failed;
            } else if (toInt(*code) != 0) {
                const QString msg = textOf(reply.body, "msg");
                failure = msg.isEmpty() ? failed : msg;
            } else {
                apply(reply.body);
            }
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || m_closed)
        co_return;
    if (!failure.isEmpty())
        slot.error.set(resolveErrorMessage(failure));
    slot.loading.set(false);
}

QCoro::Task<void> InvitationRewardsController::loadRewards()
{
    co_await load(Slot{rewardsLoading, rewardsError, "invitation_rewards_load_failed"},
                  QStringLiteral("/user/invitation-rewards"), {}, [this](const Json& body) {
                      const Json data = normalizeMap(JsonRead::field(body, "data"));
                      const QString code = textOf(data, "invite_code");
                      inviteCode.set(code);
                      inviteLink.set(withoutUserInfo(firstNotEmpty({textOf(data, "invite_link"), buildInviteLink(code)})));
                      invitedCount.set(toInt(JsonRead::field(data, "invited_count")));
                      totalCommission.set(amountText(JsonRead::field(data, "total_commission")));
                      currentCommission.set(amountText(JsonRead::field(data, "current_commission")));
                  });
}

QCoro::Task<void> InvitationRewardsController::loadInviteRecords()
{
    const QList<std::pair<QString, QString>> query{{QStringLiteral("page"), QStringLiteral("1")},
                                                   {QStringLiteral("limit"), QString::number(kPageLimit)}};
    co_await load(Slot{inviteRecordsLoading, inviteRecordsError, "invitation_rewards_records_load_failed"},
                  QStringLiteral("/user/invite-records"), query, [this](const Json& body) {
                      const Json data = normalizeMap(JsonRead::field(body, "data"));
                      const Json records = normalizeMap(JsonRead::field(data, "records"));
                      inviteRecordList.set(readInviteRecords(JsonRead::field(records, "data")));
                  });
}

QCoro::Task<void> InvitationRewardsController::loadCommissionRecords()
{
    const QList<std::pair<QString, QString>> query{{QStringLiteral("page"), QStringLiteral("1")},
                                                   {QStringLiteral("limit"), QString::number(kPageLimit)}};
    co_await load(Slot{commissionRecordsLoading, commissionRecordsError, "invitation_rewards_commission_load_failed"},
                  QStringLiteral("/user/commission-records"), query, [this](const Json& body) {
                      const Json data = normalizeMap(JsonRead::field(body, "data"));
                      commissionRecordList.set(readCommissionRecords(JsonRead::field(data, "data")));
                      m_commissionRecordsLoaded = true;
                  });
}

void InvitationRewardsController::setActiveTab(InvitationRewardsTab tab)
{
    if (tab == activeTab.value())
        return;
    activeTab.set(tab);
    if (tab == InvitationRewardsTab::commissionRecords && !m_commissionRecordsLoaded)
        loadCommissionRecords();
}

QCoro::Task<void> InvitationRewardsController::copyInvitationLink(QPointer<QWidget> context)
{
    const QString link = inviteLink.value().trimmed();
    if (link.isEmpty())
        co_return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(link);
    co_await AppAlertDialog::showNotice(context, lookUpText(QStringLiteral("invitation_rewards_copy_success")),
                                        AppAlertType::success);
}

// --- page --------------------------------------------------------------------------------------

InvitationRewardsPage::InvitationRewardsPage(const QString& tagPrefix, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("invitation_rewards_page"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#invitation_rewards_page{background:#262626;}"));
    m_tag = QStringLiteral("%1_%2_%3")
                .arg(tagPrefix)
                .arg(QDateTime::currentMSecsSinceEpoch() * 1000)
                .arg(quintptr(this), 0, 16);
    m_controller = &ServiceRegistry::instance().putIfAbsent<InvitationRewardsController>(
        [] { return std::make_unique<InvitationRewardsController>(); }, false, m_tag);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_loading = new LoadingBar(false);
    m_loading->attachTo(this);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    column->addWidget(body, 1);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    const std::pair<const char*, QRgb> tileDefs[] = {{"invitation_rewards_current_commission", kGreen},
                                                     {"invitation_rewards_total_commission", kGreen},
                                                     {"invitation_rewards_invited_count", kAccent}};
    for (const auto& [key, colour] : tileDefs) {
        auto* tile = new QWidget;
        tile->setObjectName(QStringLiteral("invitation_tile"));
        tile->setAttribute(Qt::WA_StyledBackground);
        tile->setStyleSheet(QStringLiteral("#invitation_tile{background:#303030; border-radius:6px;}"));
        auto* tl = new QVBoxLayout(tile);
        tl->setContentsMargins(14, 10, 14, 10);
        tl->setSpacing(6);
        auto* label = new TextWidget(QString::fromLatin1(key), TextStyle{QColor::fromRgba(kGrey), 12, 400, std::nullopt});
        label->setSoftWrap(false);
        label->setOverflow(TextOverflow::ellipsis);
        auto* value = new TextWidget(QString(), TextStyle{QColor::fromRgba(colour), 18, 700, std::nullopt});
        value->setSoftWrap(false);
        value->setOverflow(TextOverflow::ellipsis);
        tl->addWidget(label);
        tl->addWidget(value);
        m_tiles.push_back(value);
        tiles->addWidget(tile, 1);
    }
    layout->addLayout(tiles);

    layout->addSpacing(4);
    layout->addWidget(new TextWidget(QStringLiteral("invitation_rewards_invite_link"),
                                     TextStyle{QColor::fromRgba(0xFFB2B2B2), 12, 400, std::nullopt}));
    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(10);
    auto* linkBox = new QWidget;
    linkBox->setObjectName(QStringLiteral("invitation_link_box"));
    linkBox->setAttribute(Qt::WA_StyledBackground);
    linkBox->setStyleSheet(QStringLiteral("#invitation_link_box{background:#1E1E1E; border:1px solid #3A3A3A; border-radius:4px;}"));
    linkBox->setFixedHeight(32);
    auto* boxLayout = new QHBoxLayout(linkBox);
    boxLayout->setContentsMargins(10, 0, 10, 0);
    // Selectable, never editable.
    m_link = new QLineEdit;
    m_link->setReadOnly(true);
    m_link->setFrame(false);
    m_link->setStyleSheet(QStringLiteral("QLineEdit{background:transparent; color:#E6E6E6; font-size:12px; border:none;}"));
    boxLayout->addWidget(m_link, 1);
    linkRow->addWidget(linkBox, 1);
    ButtonWidgetOptions copy;
    copy.width = 96;
    copy.height = 32;
    m_copy = ButtonWidget::secondary(lookUpText(QStringLiteral("invitation_rewards_copy_link")),
                                     [this] {
                                         if (m_controller)
                                             m_controller->copyInvitationLink(this);
                                     },
                                     copy);
    linkRow->addWidget(m_copy);
    layout->addLayout(linkRow);
    m_error = new TextWidget(QString(), TextStyle{QColor::fromRgba(kRed), 12, 400, std::nullopt});
    m_error->setMaxLines(2);
    m_error->setOverflow(TextOverflow::ellipsis);
    layout->addWidget(m_error);

    layout->addSpacing(6);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(6);
    const std::pair<const char*, InvitationRewardsTab> tabDefs[] = {
        {"invitation_rewards_records_title", InvitationRewardsTab::inviteRecords},
        {"invitation_rewards_commission_records_title", InvitationRewardsTab::commissionRecords}};
    for (const auto& [key, tab] : tabDefs) {
        auto* t = new RecordTab(QString::fromLatin1(key), [this, tab = tab] {
            if (m_controller)
                m_controller->setActiveTab(tab);
        }, body);
        m_tabs.push_back(t);
        tabs->addWidget(t);
    }
    tabs->addStretch(1);
    layout->addLayout(tabs);
    m_table = new AppTable(AppTableConfig{});
    layout->addWidget(m_table, 1);

    InvitationRewardsController* c = m_controller;
    for (RxNotifier* n : {c->rewardsLoading.notifier(), c->rewardsError.notifier(), c->inviteLink.notifier(),
                          c->totalCommission.notifier(), c->currentCommission.notifier(), c->invitedCount.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { rebuildFigures(); });
    for (RxNotifier* n : {c->activeTab.notifier(), c->inviteRecordList.notifier(), c->commissionRecordList.notifier(),
                          c->inviteRecordsLoading.notifier(), c->commissionRecordsLoading.notifier(),
                          c->inviteRecordsError.notifier(), c->commissionRecordsError.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { rebuildTable(); });
    rebuildFigures();
    rebuildTable();
}

InvitationRewardsPage::~InvitationRewardsPage()
{
    if (ServiceRegistry::instance().isRegistered<InvitationRewardsController>(m_tag))
        ServiceRegistry::instance().remove<InvitationRewardsController>(m_tag);
}

QString InvitationRewardsPage::linkText() const
{
    return m_link->text();
}

QStringList InvitationRewardsPage::tileValues() const
{
    QStringList out;
    for (TextWidget* t : m_tiles)
        out << t->shownText();
    return out;
}

void InvitationRewardsPage::rebuildFigures()
{
    if (!m_controller)
        return;
    InvitationRewardsController& c = *m_controller;
    m_loading->setLoading(c.rewardsLoading.value());
    m_loading->setVisible(c.rewardsLoading.value());
    auto usdt = [](const QString& v) { return v.trimmed().isEmpty() ? QStringLiteral("--") : v + QStringLiteral(" USDT"); };
    m_tiles[0]->setText(usdt(c.currentCommission.value()));
    m_tiles[1]->setText(usdt(c.totalCommission.value()));
    m_tiles[2]->setText(QString::number(c.invitedCount.value()));
    m_link->setText(fallbackText(c.inviteLink.value()));
    m_copy->setButtonEnabled(!c.inviteLink.value().trimmed().isEmpty());
    const QString error = c.rewardsError.value().trimmed();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

void InvitationRewardsPage::rebuildTable()
{
    if (!m_controller)
        return;
    InvitationRewardsController& c = *m_controller;
    const bool invites = c.activeTab.value() == InvitationRewardsTab::inviteRecords;
    static_cast<RecordTab*>(m_tabs[0])->setActive(invites);
    static_cast<RecordTab*>(m_tabs[1])->setActive(!invites);
    auto column = [](const char* key, const char* title, qreal width, qreal minWidth) {
        AppTableColumn col;
        col.key = QString::fromLatin1(key);
        col.title = lookUpText(QString::fromLatin1(title));
        col.width = width;
        col.minWidth = minWidth;
        return col;
    };
    AppTableConfig config;
    config.headerHeight = 34;
    config.rowHeight = 28;
    config.paginated = true;
    config.showFooter = true;
    config.pageSize = 20;
    auto rows = std::make_shared<std::vector<Json>>();
    QString emptyKey;
    QString error;
    if (invites) {
        config.columns = {column("uid", "invitation_rewards_uid", 100, 70),
                          column("subscription", "subscription_level", 160, 90),
                          column("registrationTime", "invitation_rewards_registration_time", 220, 130)};
        for (const InvitationRewardRecord& r : c.inviteRecordList.value()) {
            JsonObject row;
            row["uid"] = toStd(QString::number(r.uid));
            row["subscription"] = toStd(r.displaySubscription());
            row["registrationTime"] = toStd(fallbackText(r.registrationTime));
            rows->push_back(Json(std::move(row)));
        }
        config.showHeaderLoadingBar = c.inviteRecordsLoading.value();
        emptyKey = QStringLiteral("invitation_rewards_records_empty");
        error = c.inviteRecordsError.value().trimmed();
    } else {
        config.columns = {column("uid", "invitation_rewards_uid", 100, 70),
                          column("commission", "invitation_rewards_commission", 160, 100),
                          column("createdAt", "invitation_rewards_created_at", 220, 130)};
        for (const InvitationCommissionRecord& r : c.commissionRecordList.value()) {
            JsonObject row;
            row["uid"] = toStd(QString::number(r.uid));
            row["commission"] = toStd(r.displayCommission());
            row["createdAt"] = toStd(fallbackText(r.createdAt));
            rows->push_back(Json(std::move(row)));
        }
        config.showHeaderLoadingBar = c.commissionRecordsLoading.value();
        emptyKey = QStringLiteral("invitation_rewards_commission_records_empty");
        error = c.commissionRecordsError.value().trimmed();
    }
    config.rows = rows;
    config.emptyPlaceholder = [emptyKey, error] {
        auto* message = new TextWidget(error.isEmpty() ? emptyKey : error,
                                       TextStyle{QColor::fromRgba(error.isEmpty() ? kGrey : kRed), 12, 400, std::nullopt});
        message->setObjectName(QStringLiteral("invitation_panel_message"));
        message->setMaxLines(4);
        message->setTextAlign(Qt::AlignCenter);
        return message;
    };
    m_table->setConfig(std::move(config));
}

InvitationRewardsStandalonePage::InvitationRewardsStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("invitation_rewards_standalone_page"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#invitation_rewards_standalone_page{background:#262626;}"));
    const QString windowId = entry.id();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    WindowTitleBar::Options bar;
    bar.title = entry.title();
    bar.onClose = [windowId] {
        if (!ServiceRegistry::instance().isRegistered<AppWindowManagerService>())
            return;
        [](QString id) -> QCoro::Task<void> {
            try {
                co_await morvi::find<AppWindowManagerService>().closeWindow(id);
            } catch (const std::exception& e) {
                qWarning().noquote() << "[InvitationRewards] close failed:" << e.what();
            }
        }(windowId);
    };
    bar.height = 34;
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    layout->addWidget(new WindowTitleBar(bar, this));
    m_page = new InvitationRewardsPage(QStringLiteral("invitation_rewards_") + windowId, this);
    layout->addWidget(m_page, 1);
}

namespace InvitationRewardsDialog {

QCoro::Task<void> show(QWidget* context)
{
    std::optional<QString> parent;
    if (AppWindowSceneScope* scope = AppWindowSceneScope::maybeOf(context))
        parent = scope->entry().id();
    co_await openWindow(parent);
}

QCoro::Task<void> openWindow(std::optional<QString> parentWindowId)
{
    if (!ServiceRegistry::instance().isRegistered<AppWindowManagerService>())
        throw std::logic_error(
            lookUpText(QStringLiteral("invitation_rewards_window_manager_not_registered")).toStdString());
    AppWindowOpenRequest request(AppWindowSceneType::invitationRewards, QStringLiteral("invitation_rewards_title"));
    request.singletonKey = kSingletonKey;
    request.containerType = AppWindowContainerType::modalDialog;
    request.minSize = QSizeF(620, 620);
    request.preferredSize = QSizeF(620, 620);
    AppWindowChromeConfig chrome;
    chrome.fixedSize = true;
    chrome.disableMaximizeButton = true;
    chrome.showSystemTitleBar = false;
    chrome.titleBarColor = QColor::fromRgba(0xFF2E2E2E);
    request.chrome = chrome;
    if (parentWindowId && !parentWindowId->trimmed().isEmpty())
        request.parentWindowId = parentWindowId->trimmed();
    co_await find<AppWindowManagerService>().openWindow(std::move(request));
}

} // namespace InvitationRewardsDialog

} // namespace morvi
