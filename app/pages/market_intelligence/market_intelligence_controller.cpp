/*
 * Keeps one dashboard's selection bound to a live insight pipeline and turns the pipeline's
 * updates into observable state. A new symbol or timeframe, or a reconnected kline socket, leads
 * to bindLiveInsight(), which builds a query for the coordinator; the coordinator's updates return
 * through handleUpdate() into the state. onInit() sets up the pipeline and the listeners; without
 * a coordinator, binding does nothing. onClose() takes both down and lets the pipeline finish its
 * disposal detached. The scope widget at the end lets nested widgets find the controller of the
 * dashboard they sit in.
 */
#include "pages/market_intelligence/market_intelligence_controller.h"

#include <QDateTime>
#include <QDebug>
#include <QVBoxLayout>

#include "common/market_intelligence/live/market_insight_live_data_source.h"
#include "common/market_intelligence/providers/market_insight_derivative_provider.h"
#include "common/market_intelligence/providers/market_insight_trade_provider.h"
#include "common/market_intelligence/services/market_intelligence_service.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi {

MarketIntelligenceController::MarketIntelligenceController(const QString& initialSymbol,
                                                           const QString& initialTimeframe, bool strictInitialSymbol)
    : m_state(normalizeInitialSymbol(initialSymbol),
              initialTimeframe.trimmed().isEmpty() ? QString::fromLatin1(kDefaultTimeframe) : initialTimeframe.trimmed())
    , m_strict(strictInitialSymbol)
{
}

MarketIntelligenceController::~MarketIntelligenceController()
{
    // After onClose() the list is empty and this does nothing; it matters when the controller is
    // destroyed without having been closed, as the listeners capture this.
    for (const QMetaObject::Connection& c : m_watchers)
        QObject::disconnect(c);
    QObject::disconnect(m_updates);
}

QString MarketIntelligenceController::normalizeInitialSymbol(const QString& symbol)
{
    QString s = symbol;
    // The slash goes first so that "BTC/USDT" and "BTCUSDT" reach the pair normaliser in the same
    // form.
    s.remove(QLatin1Char('/'));
    s = GeneralUtils::normalizeSymbolPair(s);
    return s.isEmpty() ? QString::fromLatin1(kDefaultSymbol) : s;
}

QString MarketIntelligenceController::normalizeTimeframe(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    // Only a capital H, D or W at the end is lowered, so "1W" becomes "1w". M is left out on
    // purpose of the test: lowering "1M" would turn it into "1m", a different timeframe.
    if (t.endsWith(QLatin1Char('H')) || t.endsWith(QLatin1Char('D')) || t.endsWith(QLatin1Char('W')))
        return t.toLower();
    return t;
}

// The label is the identity of a symbol in this class: the options, the selection and the row
// lookup all compare it as text. Prefix and suffix are used only when both are present, so "btc"
// and "usdt" give "BTCUSDT"; with one of them missing the row's own symbol is normalised instead.
QString MarketIntelligenceController::buildSymbolLabel(const SymbolModel& row)
{
    const QString prefix = row.prefix.value_or(QString()).trimmed().toUpper();
    const QString suffix = row.suffix.value_or(QString()).trimmed().toUpper();
    if (!prefix.isEmpty() && !suffix.isEmpty())
        return prefix + suffix;
    return GeneralUtils::normalizeSymbolPair(row.symbol).trimmed().toUpper();
}

// Scans the market list on each call and returns a copy of the row, so the result stays valid when
// the list changes later. Without the stream service or a matching row the result is empty, and
// bindLiveInsight() then works from the label alone.
std::optional<SymbolModel> MarketIntelligenceController::selectedSymbolModel(const QString& label)
{
    auto* streams = tryFind<StreamService>();
    if (!streams)
        return std::nullopt;
    for (const SymbolModel& row : streams->marketData())
        if (buildSymbolLabel(row) == label)
            return row;
    return std::nullopt;
}

QStringList MarketIntelligenceController::symbolOptions() const
{
    QStringList out;
    auto* streams = tryFind<StreamService>();
    if (!streams)
        return out;
    // Rows that share a label are offered once, at the place of the first one. That is also the
    // row selectedSymbolModel() finds for the label.
    QSet<QString> seen;
    for (const SymbolModel& row : streams->marketData()) {
        const QString label = buildSymbolLabel(row);
        if (label.isEmpty() || seen.contains(label))
            continue;
        seen.insert(label);
        out.append(label);
    }
    return out;
}

void MarketIntelligenceController::selectSymbol(const QString& label)
{
    // A label that is not in the current list is ignored, so while the list is empty this method
    // changes nothing.
    if (symbolOptions().contains(label))
        m_state.selectedSymbol.set(label);
}

void MarketIntelligenceController::selectTimeframe(const QString& timeframe)
{
    m_state.selectedTimeframe.set(timeframe);
}

QCoro::Task<void> MarketIntelligenceController::refreshDashboard()
{
    // The controller can be closed or destroyed while the symbol list loads. The guard is tested
    // after the wait and before any member is touched; a closed controller has given its
    // coordinator away, hence the second test.
    QPointer<MarketIntelligenceController> self(this);
    auto* streams = tryFind<StreamService>();
    if (!streams)
        co_return;
    co_await streams->getSymbolListData();
    if (!self || !self->m_coordinator)
        co_return;
    co_await self->m_coordinator->refresh();
}

void MarketIntelligenceController::setDataSourceFactory(
    std::function<std::unique_ptr<MarketInsightLiveDataSource>()> factory)
{
    m_sourceFactory = std::move(factory);
}

void MarketIntelligenceController::onInit()
{
    auto* streams = tryFind<StreamService>();
    if (!streams)
        return;
    // The coordinator must exist before the listeners and the first sync, since bindLiveInsight()
    // returns at once without it.
    initializeLiveCoordinator();
    m_watchers << m_state.selectedSymbol.listen(this, [this](const auto&) { bindLiveInsight(false); });
    m_watchers << m_state.selectedTimeframe.listen(this, [this](const auto&) { bindLiveInsight(false); });
    // The list changes with every ticker batch: checked once per turn of the event loop, outside the list's own
    // change (a rebind reaches the market services, which must not run inside their list update).
    m_watchers << QObject::connect(streams->marketData().notifier(), &RxNotifier::changed, this, [this] {
        // Several list changes in one turn share one queued check: the first sets the flag, the
        // others return here. The flag is cleared before the sync runs, so a change that arrives
        // during it queues a new check.
        if (m_syncPending)
            return;
        m_syncPending = true;
        QMetaObject::invokeMethod(this, [this] {
            m_syncPending = false;
            // The queued call can still arrive after onClose(), when the selection must no longer
            // be changed.
            if (!isClosed())
                (void)syncSelectedSymbol();
        }, Qt::QueuedConnection);
    });
    // When the sync changes the selection, the symbol listener registered above does the binding.
    // When it leaves the selection alone no listener fires, so the first bind is started here.
    if (!syncSelectedSymbol())
        bindLiveInsight(true);
    // A reconnected kline socket reloads history, trades and derivatives for the same query.
    if (auto* hub = tryFind<WebSocketStreamService>())
        m_watchers << QObject::connect(hub->klineReconnectVersion().notifier(), &RxNotifier::changed, this,
                                       [this] { bindLiveInsight(true); });
}

void MarketIntelligenceController::onClose()
{
    for (const QMetaObject::Connection& c : m_watchers)
        QObject::disconnect(c);
    m_watchers.clear();
    // Disconnected before the disposal starts, so that updates sent during it do not reach the
    // state of a closed controller.
    QObject::disconnect(m_updates);
    if (m_coordinator) {
        // The coordinator and its source go once the disposal has unsubscribed the streams.
        std::shared_ptr<MarketInsightLiveCoordinator> coordinator(m_coordinator.release());
        std::shared_ptr<MarketInsightLiveDataSource> source(m_source.release());
        // The two objects are passed as coroutine parameters rather than captured. Parameters live
        // in the coroutine's frame across the wait, whereas captures would go with the temporary
        // lambda at the end of this statement.
        runDetached([](std::shared_ptr<MarketInsightLiveCoordinator> c,
                       std::shared_ptr<MarketInsightLiveDataSource> s) -> QCoro::Task<void> {
            co_await c->dispose();
            // The coordinator was built with a plain pointer to the source, so it is released
            // first.
            c.reset();
            s.reset();
        }(std::move(coordinator), std::move(source)));
    }
    // Forgetting the key and the signal history lets a later bind start afresh, with no query
    // taken as already bound.
    m_boundQueryKey.reset();
    m_history = MarketInsightSignalHistoryStore();
}

// Builds the data source and, on top of it, the coordinator. If the insight service or the socket
// hub is not found, both stay unset and the dashboard keeps its selection without live data.
void MarketIntelligenceController::initializeLiveCoordinator()
{
    auto* service = tryFind<MarketIntelligenceService>();
    auto* hub = tryFind<WebSocketStreamService>();
    if (!service || !hub)
        return;
    // An injected factory replaces the whole source, so the choice of providers below is skipped.
    if (m_sourceFactory) {
        m_source = m_sourceFactory();
    } else {
        std::unique_ptr<MarketInsightDerivativeProvider> derivatives;
        std::unique_ptr<MarketInsightTradeProvider> trades;
        // The exchange-backed providers need both the HTTP and the config service. If either is
        // not registered, the unsupported variants take their place and the source can still be
        // built.
        if (ServiceRegistry::instance().isRegistered<HttpService>()
            && ServiceRegistry::instance().isRegistered<ConfigService>()) {
            // The current account's exchange, else Binance.
            auto exchange = [] {
                // The config service is looked up on each call of the lambda, so the answer
                // follows the account that is active at that moment instead of the one at
                // start-up.
                auto* config = tryFind<ConfigService>();
                return config ? config->resolveActiveExchangePlatform() : QString();
            };
            derivatives = std::make_unique<ExistingMarketInsightDerivativeProvider>(
                exchange, ExistingMarketInsightDerivativeProvider::catalogueBaseUrl(),
                ExistingMarketInsightDerivativeProvider::httpServiceGet());
            trades = std::make_unique<ExistingMarketInsightTradeProvider>(
                exchange, ExistingMarketInsightDerivativeProvider::catalogueBaseUrl(),
                ExistingMarketInsightDerivativeProvider::httpServiceGet());
        } else {
            derivatives = std::make_unique<UnsupportedMarketInsightDerivativeProvider>();
            trades = std::make_unique<UnsupportedMarketInsightTradeProvider>();
        }
        m_source = std::make_unique<ExistingMarketInsightLiveDataSource>(tryFind<StreamService>(), hub,
                                                                          std::move(derivatives), std::move(trades));
    }
    // The coordinator gets a plain pointer, while m_source keeps the ownership; the source
    // therefore has to outlive the coordinator.
    m_coordinator = std::make_unique<MarketInsightLiveCoordinator>(
        [](MarketInsightRequest request) -> QCoro::Task<MarketInsightSnapshot> {
            return MarketIntelligenceService::to().analyze(std::move(request));
        },
        m_source.get());
    m_updates = QObject::connect(m_coordinator.get(), &MarketInsightLiveCoordinator::update, this,
                                 [this](const MarketInsightLiveUpdate& u) { handleUpdate(u); });
}

// Turns the current selection into a query and starts a bind for it. Without force, a query equal
// to the bound one is skipped; with force the same query is bound again, which the first bind and
// a socket reconnect rely on.
void MarketIntelligenceController::bindLiveInsight(bool force)
{
    if (!m_coordinator || m_state.selectedSymbol.value().isEmpty())
        return;
    const std::optional<SymbolModel> row = selectedSymbolModel(m_state.selectedSymbol.value());
    QString symbol;
    // The row's own symbol is preferred, then prefix plus suffix. If both are blank or there is no
    // row, the normalised label is used, so a symbol can be bound before the market list has
    // arrived.
    if (row)
        symbol = row->symbol.isEmpty() ? row->prefix.value_or(QString()) + row->suffix.value_or(QString()) : row->symbol;
    symbol = symbol.trimmed();
    if (symbol.isEmpty())
        symbol = GeneralUtils::normalizeSymbolPair(m_state.selectedSymbol.value());
    if (symbol.isEmpty())
        return;
    auto* config = tryFind<ConfigService>();
    const bool futures = config && config->marketMode().value() == QLatin1String("Futures");
    MarketInsightLiveQuery query;
    query.symbol = symbol;
    query.timeframe = normalizeTimeframe(m_state.selectedTimeframe.value());
    query.marketMode = futures ? MarketInsightMarketMode::futures : MarketInsightMarketMode::spot;
    if (futures && row)
        query.contractMode = row->mode;
    const QString key = query.key();
    if (!force && m_boundQueryKey == key)
        return;
    // Recorded before the bind starts, so a second unforced call for the same query stops above
    // even while the first bind is still running.
    m_boundQueryKey = key;
    runDetached(m_coordinator->bind(query, force));
}

// Brings the selection in line with the market list and returns true only when it set a new one;
// onInit() uses that to decide who starts the first bind.
bool MarketIntelligenceController::syncSelectedSymbol()
{
    const QStringList options = symbolOptions();
    const QString selected = m_state.selectedSymbol.value();
    // An empty list says nothing about whether the selection is valid, so an existing selection is
    // kept and only an empty one gets the default.
    if (options.isEmpty()) {
        if (selected.isEmpty()) {
            m_state.selectedSymbol.set(QString::fromLatin1(kDefaultSymbol));
            return true;
        }
        return false;
    }
    if (options.contains(selected))
        return false;
    // In strict mode the requested symbol stays even though the list does not have it.
    if (m_strict && !selected.isEmpty())
        return false;
    // With the options ETHUSDT and SOLUSDT and the unlisted selection XRPUSDT, BTCUSDT is not on
    // offer either, so ETHUSDT is selected.
    const QString fallback = options.contains(QString::fromLatin1(kDefaultSymbol)) ? QString::fromLatin1(kDefaultSymbol)
                                                                                   : options.first();
    m_state.selectedSymbol.set(fallback);
    return true;
}

void MarketIntelligenceController::handleUpdate(const MarketInsightLiveUpdate& update)
{
    switch (update.status) {
    case MarketInsightLiveStatus::loading:
        // Loading clears the previous result, so values of the old query are not shown under the
        // new selection.
        m_state.isLoading.set(true);
        m_state.errorMessage.set(std::nullopt);
        m_state.signals_.set({});
        m_state.snapshot.set(std::nullopt);
        break;
    case MarketInsightLiveStatus::ready:
        m_state.isLoading.set(false);
        m_state.errorMessage.set(std::nullopt);
        publishInsightSnapshot(update.snapshot);
        break;
    case MarketInsightLiveStatus::error:
        m_state.isLoading.set(false);
        // A missing message becomes an empty string, not an empty optional: the optional having a
        // value is what marks the error.
        m_state.errorMessage.set(update.message.value_or(QString()));
        // An error without a snapshot leaves the one already shown in place; publishing the empty
        // optional would clear it.
        if (update.snapshot)
            publishInsightSnapshot(update.snapshot);
        break;
    }
}

void MarketIntelligenceController::publishInsightSnapshot(const std::optional<MarketInsightSnapshot>& snapshot)
{
    if (!snapshot) {
        m_state.snapshot.set(std::nullopt);
        m_state.signals_.set({});
        return;
    }
    // Signals first: a reader of the snapshot finds the matching signals in place.
    m_state.signals_.set(m_history.record(*snapshot, QDateTime::currentMSecsSinceEpoch()));
    m_state.snapshot.set(snapshot);
    int ready = 0;
    for (const auto& [m, r] : snapshot->modules)
        ready += r.isReady() ? 1 : 0;
    qDebug().noquote() << QStringLiteral("[MarketIntelligence][snapshot] symbol=%1 timeframe=%2 mode=%3 ready=%4/%5 signals=%6")
                              .arg(snapshot->symbol, snapshot->timeframe, nameOf(snapshot->marketMode))
                              .arg(ready)
                              .arg(snapshot->modules.size())
                              .arg(m_state.signals_.value().size());
}

MarketIntelligenceControllerScope::MarketIntelligenceControllerScope(MarketIntelligenceController* controller,
                                                                     QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("market_intelligence_controller_scope"));
}

void MarketIntelligenceControllerScope::setChild(QWidget* child)
{
    // The layout is made on the first call and reused afterwards. A further child is placed below
    // the earlier ones and does not replace them.
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    if (!layout) {
        layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(child);
}

MarketIntelligenceControllerScope* MarketIntelligenceControllerScope::maybeOf(const QWidget* widget)
{
    // The search starts at the widget itself, so a scope passed in finds itself, and the innermost
    // of nested scopes wins.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* scope = qobject_cast<MarketIntelligenceControllerScope*>(const_cast<QWidget*>(w)))
            return scope;
    return nullptr;
}

MarketIntelligenceController& MarketIntelligenceControllerScope::of(const QWidget* widget)
{
    // The scope holds its controller weakly. If that controller is gone, the lookup goes straight
    // to the registered one and does not try an outer scope.
    if (MarketIntelligenceControllerScope* scope = maybeOf(widget))
        if (scope->controller())
            return *scope->controller();
    return morvi::find<MarketIntelligenceController>();
}

} // namespace morvi
