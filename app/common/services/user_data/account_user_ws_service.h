#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/user_data/account_balance.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class MarketFrameDecoder;
class TradePlatformService;
class WebSocketMessageStream;

// The private user-data session of the logged-in exchange account: its socket, login, keep-alive,
// reconnects, the routing of its events and the account's balance.
class AccountUserWsService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountUserWsService)

public:
    static constexpr qint64 kKeepAliveMs = 1'800'000;
    static constexpr qint64 kWsBalanceRefreshMs = 20'000;
    static constexpr qint64 kOrderRefreshThrottleMs = 8'000;
    static constexpr qint64 kBitgetBalanceThrottleMs = 3'000;
    static constexpr qint64 kBalanceSyncWindowMs = 1'500;
    static constexpr qint64 kOpenOrderSyncWindowMs = 800;
    // Listen-key refusals in a row after which the session stops trying and says so.

    AccountUserWsService();
    ~AccountUserWsService() override;

    static AccountUserWsService& to();

    // Wiring; services are looked up at call time where not given.
    void setAccountStore(UserDataAccountStore* store);
    void setOrderSink(UserDataOrderSink* sink) { m_orderSink = sink; }
    // The market mode to follow ("Futures" or "Spot"); ConfigService's when not set.
    void setMarketMode(Rx<QString>* mode);
    // The chart symbols (HTX spot sessions subscribe their order events per symbol); ConfigService's when not set.
    void setChartSymbols(Rx<QStringList>* symbols);
    using ServiceLookup = std::function<TradePlatformService&(const QString& platform)>;
    void setServiceLookup(ServiceLookup lookup) { m_serviceLookup = std::move(lookup); }
    // Shows a warning to the user (title and message are finished texts).
    using NoticePresenter = std::function<void(const QString& title, const QString& message)>;
    void setNoticePresenter(NoticePresenter presenter) { m_notice = std::move(presenter); }

    QCoro::Task<void> init();
    void syncNow();
    QCoro::Task<void> syncNowAsync();
    bool isUserWsReady(const QString& accountKey) const;
    // Reconnects every operational session in the current mode; concurrent callers share one round.
    QCoro::Task<void> reconnectAllSessionsByMarketMode();

    // "id:<id>", else "<platform>::<name>".
    static QString accountKeyOf(const Json& record);
    // "status" 1 and no "message".
    static bool isOperational(const Json& record);

    // What tests and diagnostics see of a session.
    struct SessionState
    {
        QString platform;
        QString wsKey;
        QString businessWsKey;
        std::optional<QString> listenKey;
        bool ready = false;
        bool connecting = false;
        int reconnectAttempts = 0;
        bool reconnectPending = false;
        bool keepAliveActive = false;
        bool balanceTimerActive = false;
        bool orderPollActive = false;
        bool isFutures = false;
        QString lastError;
    };
    std::optional<SessionState> sessionState(const QString& accountKey) const;
    QStringList sessionKeys() const;

signals:
    // A session completed a connect (login included) or a REST fallback.
    void sessionConnected(const QString& accountKey);

protected:
    void onClose() override;

private:
    struct Session;
    using SessionPtr = std::shared_ptr<Session>;

    QCoro::Task<void> syncAccounts();
    QCoro::Task<void> startForAccount(Json record, QString key);
    void disposeSession(const QString& key);
    bool isAccountKeyOperational(const QString& key) const;
    std::optional<Json> findRecord(const QString& key, int* index = nullptr) const;
    void showNoticeOnce(const QString& key, const QString& title, const QString& message);
    QString marketMode() const;
    bool isFuturesMode() const { return marketMode() == QLatin1String("Futures"); }
    TradePlatformService& serviceFor(const QString& platform);
    // A session is alive until disposed; never reads the service, so it is safe after a co_await.
    static bool alive(const SessionPtr& s);

    QCoro::Task<void> connectSession(SessionPtr s);
    QCoro::Task<void> connectOnce(SessionPtr s, bool isFutures);
    QCoro::Task<void> enterRestFallback(SessionPtr s, bool isFutures);
    void scheduleReconnect(const SessionPtr& s);
    void startKeepAlive(const SessionPtr& s, bool isFutures);
    // Awaits a start-up task that is already running; a failure goes to onError, or is dropped without one.
    static QCoro::Task<void> runSessionStartupTask(QCoro::Task<void> task,
                                                   std::function<void(std::exception_ptr)> onError = {});
    QCoro::Task<void> warmupOrderWs(SessionPtr s, bool isFutures);
    QCoro::Task<void> connectBusinessWs(SessionPtr s, bool isFutures);
    QCoro::Task<void> syncSpotSymbolSubscriptions();
    QCoro::Task<void> syncSpotSymbolSubscriptionsFor(SessionPtr s, bool isFutures);
    void forgetSpotSubscriptions(const QString& platform, const QString& wsKey);
    QCoro::Task<void> installReconnectHook(SessionPtr s, bool isFutures, QString url, QString wsKey);
    QCoro::Task<void> runReconnectHook(std::weak_ptr<Session> weak, bool isFutures, QString wsKey);

    void bindUserWsStream(const SessionPtr& s, bool isFutures, const QString& wsKey);
    void routeMessage(const SessionPtr& s, bool isFutures, const QByteArray& frame, bool isText);
    bool answerHtxPing(const SessionPtr& s, const Json& decoded);

    // One throttled REST action per kind: at most one running and at most one start per window.
    struct FastSync
    {
        qint64 lastStartMs = 0;
        bool inFlight = false;
    };
    enum class SyncKind
    {
        HtxSpotBalance,
        BybitSpotBalance,
        OkxSpotBalance,
        BinanceBalance,
        BinanceSpotOpenOrders,
        BitgetSpotOpenOrders,
    };
    void requestFastSync(const SessionPtr& s, SyncKind kind, bool isFutures);
    QCoro::Task<void> runFastSync(SessionPtr s, SyncKind kind, bool isFutures);
    qint64 windowOf(SyncKind kind) const;

    void scheduleOrderSnapshotRefresh(const SessionPtr& s, bool includeHistory, bool isFutures, bool force = false,
                                      bool skipPositions = false);
    void startOrderPolling(const SessionPtr& s, bool isFutures);
    UserOrderAccount orderAccount(const Session& s) const;

    QCoro::Task<void> refreshBalanceOnce(SessionPtr s, bool isFutures);
    void startBalancePolling(const SessionPtr& s, bool isFutures);
    void startWsBalanceRefreshTimer(const SessionPtr& s, bool isFutures, const QString& wsKey);
    QCoro::Task<void> runWsBalanceTick(SessionPtr s, bool isFutures, QString wsKey);
    void writeBalance(const QString& accountKey, const AccountBalance::AmountMap& amounts);
    void mergeBalanceRows(const QString& accountKey, const QList<Json>& rows);

    UserDataAccountStore* accountStore() const { return m_accountStore.data(); }

    std::vector<std::pair<QString, SessionPtr>> m_sessions;  // insertion order
    std::set<QString> m_starting;                            // keys whose start awaits credentials
    std::set<QString> m_startupErrorShownKeys;
    std::set<QString> m_parkedAccountKeys;
    QPointer<UserDataAccountStore> m_accountStore;
    QMetaObject::Connection m_accountWatch;
    QMetaObject::Connection m_modeWatch;
    QMetaObject::Connection m_symbolsWatch;
    Rx<QStringList>* m_chartSymbols = nullptr;
    Rx<QString>* m_marketMode = nullptr;
    UserDataOrderSink* m_orderSink = nullptr;
    ServiceLookup m_serviceLookup;
    NoticePresenter m_notice;
    std::unique_ptr<MarketFrameDecoder> m_decoder;
    // False once closed: continuations without a session check it before touching the service.
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
    bool m_reconnectRoundRunning = false;
    int m_reconnectRound = 0;
};

} // namespace morvi
