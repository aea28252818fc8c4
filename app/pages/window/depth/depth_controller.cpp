/*
 * Keeps the order book of one depth window current and turns it into the points its view draws.
 * setOrderData fixes the instrument and attaches to the payload stream, onInit loads a snapshot
 * through getDepth, and the exchange is asked for live updates only once that snapshot has
 * arrived. Payloads that pass accepts are merged until a timer applies them, and setBook publishes
 * the result. Controllers share one holder count per stream, so what getDepth counts up must be
 * counted down once, by onClose or the destructor.
 */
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
    // Covers a controller destroyed without onClose, which empties m_heldKey. value() reads the
    // count without inserting the key.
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
    listenToDepthStream();
}

// Until a subscription exists the active platform is used. BTCUSDT on Binance as Spot without a
// mode gives "Binance|BTCUSDT|Spot|", the last bar included.
QString DepthController::streamKey() const
{
    return QStringList{m_subscribedPlatform.isEmpty() ? activePlatform() : m_subscribedPlatform, symbol.value(),
                       type.value(), mode.value().value_or(QString())}
        .join(u'|');
}

// For futures, an empty mode in this window lets every contract of the symbol through; for other
// types a payload that names a contract is refused.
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

void DepthController::listenToDepthStream()
{
    if (symbol.value().trimmed().isEmpty())
        return;
    // Without this a second setOrderData would deliver each payload twice.
    disconnect(m_stream);
    if (auto* stream = tryFind<WebSocketStreamService>())
        m_stream = connect(stream, &WebSocketStreamService::depth, this,
                           [this](const DepthPayload& p) { handleDepthPayload(p); });
}

void DepthController::onInit()
{
    // The pointer is a parameter, not a capture: parameters live in the coroutine frame, while the
    // lambda object is gone after this statement.
    [](QPointer<DepthController> self) -> QCoro::Task<void> {
        if (self)
            co_await self->getDepth();
    }(this);
    update(QStringLiteral("depth"));
}

QCoro::Task<void> DepthController::getDepth()
{
    QPointer<DepthController> self(this);
    const QString platform = activePlatform();
    TradePlatformService* service = serviceOf(platform);
    // Without an exchange service the window keeps its loading bar and subscribes nothing.
    if (!service)
        co_return;
    std::shared_ptr<DepthBookModel> book;
    try {
        book = co_await service->getDepth(mode.value().value_or(QString()), symbol.value(), type.value());
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[Depth] snapshot failed: ") + QString::fromUtf8(e.what());
        co_return;
    }
    // The controller may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self)
        co_return;
    setBook(book ? std::optional<DepthBookModel>(book->normalizedSorted()) : std::nullopt);
    isLoading.set(false);
    if (m_subscribed)
        co_return;
    const QString active = activePlatform();
    service = serviceOf(active);
    if (!service)
        co_return;
    m_subscribed = true;
    m_subscribedPlatform = active;
    // Built after m_subscribedPlatform is set, so the key names that exchange, and stored so that
    // the release finds the same entry.
    m_heldKey = streamKey();
    // Another window of the same stream keeps it subscribed until the last one closes.
    const bool first = holders().value(m_heldKey) == 0;
    holders()[m_heldKey] += 1;
    if (first)
        [](TradePlatformService* s, QString m, QString sym, QString t) -> QCoro::Task<void> {
            co_await s->depthSubscribe(std::move(m), std::move(sym), std::move(t));
        }(service, mode.value().value_or(QString()), symbol.value(), type.value());
}

void DepthController::handleDepthPayload(const DepthPayload& payload)
{
    if (!accepts(payload))
        return;
    // Updates that wait for the same flush are folded together, so none of their levels is lost.
    m_pendingPayload = m_pendingPayload ? mergeDepthPayloads(*m_pendingPayload, payload) : payload;
    // A running timer is not restarted, so a busy stream cannot postpone the flush: payloads at 0,
    // 50 and 150 ms are applied together at about 200 ms.
    if (!m_flushTimer.isActive())
        m_flushTimer = Clock::singleShot(kFlushMs, this, [this] { flush(); });
}

void DepthController::flush()
{
    std::optional<DepthPayload> payload = std::move(m_pendingPayload);
    // A moved-from optional still holds a value, so without the reset the next payload would be
    // merged into a leftover.
    m_pendingPayload.reset();
    if (!payload || !m_book)
        return;
    setBook(m_book->applyDelta(*payload));
}

void DepthController::setBook(std::optional<DepthBookModel> book)
{
    m_book = std::move(book);
    m_bidPoints = m_book ? buildDepthPoints(m_book->bids, true) : std::vector<DepthPoint>();
    m_askPoints = m_book ? buildDepthPoints(m_book->asks, false) : std::vector<DepthPoint>();
    // Bumped last, so that a listener finds the new points already in place.
    bookVersion.set(bookVersion.value() + 1);
}

void DepthController::onClose()
{
    m_flushTimer.cancel();
    m_pendingPayload.reset();
    disconnect(m_stream);
    if (!m_subscribed)
        return;
    m_subscribed = false;
    const QString key = m_heldKey;
    // Cleared so that the destructor does not count down a second time.
    m_heldKey.clear();
    int& count = holders()[key];
    // With two windows on one stream the first close goes from 2 to 1 and stops below; the second
    // reaches 0, drops the key and unsubscribes.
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
