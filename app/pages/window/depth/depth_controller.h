#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/market_data/depth_book_model.h"
#include "common/services/market_data/depth_point.h"
#include "common/services/symbol_precision.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// The order book of one depth window: a REST snapshot kept current from the market data hub's
// order-book stream; updates are applied to the book at most once per 200 ms.
class DepthController final : public Controller
{
    Q_OBJECT
public:
    static constexpr qint64 kFlushMs = 200;
    static constexpr int kListRows = 10;

    DepthController();
    ~DepthController() override;

    Rx<QString> symbol;
    Rx<QString> type{QStringLiteral("Spot")};
    Rx<std::optional<QString>> mode;
    // Bumped on every book change.
    Rx<int> bookVersion{0};
    const std::optional<DepthBookModel>& depthBook() const { return m_book; }
    Rx<bool> isLoading{true};
    Rx<std::optional<int>> hoveredBidIndex;
    Rx<std::optional<int>> hoveredAskIndex;

    void setOrderData(const QString& symbol, const QString& type, const std::optional<QString>& mode);
    // Computed once per book change.
    const std::vector<DepthPoint>& bidPoints() const { return m_bidPoints; }
    const std::vector<DepthPoint>& askPoints() const { return m_askPoints; }
    // A payload of the hub's stream.
    void handleDepthPayload(const DepthPayload& payload);
    bool accepts(const DepthPayload& payload) const;
    QString streamKey() const;
    // How the symbol's prices and quantities are written, from the catalogue.
    // Windows holding each exchange stream (platform|symbol|type|mode).
    static int streamHolders(const QString& key);

protected:
    void onInit() override;
    void onClose() override;

private:
    QCoro::Task<void> getDepth();
    void listenToDepthStream();
    void flush();
    void setBook(std::optional<DepthBookModel> book);

    std::optional<DepthBookModel> m_book;
    std::optional<DepthPayload> m_pendingPayload;
    std::vector<DepthPoint> m_bidPoints;
    std::vector<DepthPoint> m_askPoints;
    ScopedTimer m_flushTimer;
    bool m_subscribed = false;
    QString m_subscribedPlatform;
    QString m_heldKey;
    QMetaObject::Connection m_stream;
};

} // namespace morvi
