#include "pages/window/depth/depth_controller.h"

#include <algorithm>

#include <QDebug>
#include <QHash>
#include <QPointer>

#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

QHash<QString, int>& holders()
{
    static QHash<QString, int> counts;
    return counts;
}

QString activePlatform()
{
    auto* config = tryFind<ConfigService>();
    return config ? config->defaultDataSource().value() : QStringLiteral("Binance");
}

TradePlatformService* serviceOf(const QString& platform)
{
    try {
        return &TradePlatformRouter::getService(platform);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[Depth] no exchange service: ") + QString::fromUtf8(e.what());
        return nullptr;
    }
}

} // namespace

DepthController::DepthController() = default;

DepthController::~DepthController()
{
    if (!m_heldKey.isEmpty() && holders().value(m_heldKey) > 0)
        holders()[m_heldKey] -= 1;
}

int DepthController::streamHolders(const QString& key)
{
    return holders().value(key);
}

void DepthController::setOrderData(const QString& s, const QString& t, const std::optional<QString>& m)
{
    symbol.set(s.trimmed().toUpper());
    type.set(t.trimmed());
    mode.set(m && !m->trimmed().isEmpty() ? std::optional<QString>(m->trimmed()) : std::nullopt);
}

QString DepthController::streamKey() const
{
    return QStringList{m_subscribedPlatform.isEmpty() ? activePlatform() : m_subscribedPlatform, symbol.value(),
                       type.value(), mode.value().value_or(QString())}
        .join(u'|');
}

bool DepthController::accepts(const DepthPayload& p) const
{
    const QString key = symbol.value().trimmed();
    if (key.isEmpty() || p.symbol.toUpper() != key.toUpper())
        return false;
    const QString contract = p.mode.value_or(QString()).trimmed().toUpper();
    const QString modeKey = mode.value().value_or(QString()).trimmed().toUpper();
    if (type.value().trimmed().toUpper() == QLatin1String("FUTURES"))
        return modeKey.isEmpty() || contract == modeKey;
    return contract.isEmpty();
}

void DepthController::onInit()
{
    const QString s = symbol.value().trimmed();
    if (s.isEmpty())
        return;
    QPointer<DepthController> self(this);
    m_live = std::make_unique<LiveDepthBook>(s, [self](const QString&) {
        // A gap in the stream: the book is loaded again; updates meanwhile are kept by the book.
        if (self)
            self->reload();
    });
    if (auto* stream = tryFind<WebSocketStreamService>())
        m_stream = connect(stream, &WebSocketStreamService::depth, this,
                           [this](const DepthPayload& p) { handleDepthPayload(p); });
    update(QStringLiteral("depth"));
    reload();
}

void DepthController::reload()
{
    if (m_loading)
        return;
    [](QPointer<DepthController> self) -> QCoro::Task<void> {
        if (self)
            co_await self->loadSnapshot();
    }(this);
}

QCoro::Task<void> DepthController::loadSnapshot()
{
    QPointer<DepthController> self(this);
    const QString platform = m_subscribedPlatform.isEmpty() ? activePlatform() : m_subscribedPlatform;
    TradePlatformService* service = serviceOf(platform);
    // Without an exchange service the window keeps its loading bar and subscribes nothing.
    if (!service)
        co_return;
    m_loading = true;
    std::shared_ptr<DepthBookModel> book;
    try {
        const QString contractType = mode.value().value_or(QString());
        book = co_await service->getDepth(contractType, symbol.value(), type.value());
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[Depth] snapshot failed: ") + QString::fromUtf8(e.what());
        if (self)
            self->m_loading = false;
        co_return;
    }
    if (!self)
        co_return;
    m_loading = false;
    isLoading.set(false);
    if (book) {
        m_live->applySnapshot(book->normalizedSorted());
        outOfStep.set(m_live->isOutOfStep());
        m_hasSnapshot = true;
        m_dirty = true;
        publish();
    }
    if (!m_subscribed) {
        m_subscribed = true;
        m_subscribedPlatform = platform;
        m_heldKey = streamKey();
        const bool first = holders().value(m_heldKey) == 0;
        holders()[m_heldKey] += 1;
        if (first)
            [](TradePlatformService* s, QString m, QString sym, QString t) -> QCoro::Task<void> {
                co_await s->depthSubscribe(std::move(m), std::move(sym), std::move(t));
            }(service, mode.value().value_or(QString()), symbol.value(), type.value());
    }
}

void DepthController::handleDepthPayload(const DepthPayload& payload)
{
    if (!m_live || !accepts(payload))
        return;
    const LiveDepthBook::Result r = m_live->apply(payload);
    outOfStep.set(m_live->isOutOfStep());
    if (r == LiveDepthBook::Result::Applied) {
        m_dirty = true;
        scheduleFlush();
    }
}

void DepthController::scheduleFlush()
{
    if (m_flushTimer.isActive())
        return;
    m_flushTimer = Clock::singleShot(kFlushMs, this, [this] { publish(); });
}

void DepthController::publish()
{
    if (!m_dirty || !m_live || !m_hasSnapshot)
        return;
    m_dirty = false;
    DepthBookModel model = m_live->toModel(DepthBookModel::kMaxLevelsPerSide);
    m_bidPoints = buildDepthPoints(model.bids, true);
    m_askPoints = buildDepthPoints(model.asks, false);
    m_book = std::move(model);
    bookVersion.set(bookVersion.value() + 1);
}

void DepthController::onClose()
{
    m_flushTimer.cancel();
    disconnect(m_stream);
    if (!m_subscribed)
        return;
    m_subscribed = false;
    const QString key = m_heldKey;
    m_heldKey.clear();
    int& count = holders()[key];
    count = std::max(0, count - 1);
    if (count > 0)
        return;
    holders().remove(key);
    // At the exchange it was subscribed to, whatever the active one is now.
    if (TradePlatformService* service = serviceOf(m_subscribedPlatform))
        [](TradePlatformService* s, QString m, QString sym, QString t) -> QCoro::Task<void> {
            co_await s->depthUnsubscribe(std::move(m), std::move(sym), std::move(t));
        }(service, mode.value().value_or(QString()), symbol.value(), type.value());
}

} // namespace morvi
