#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

// A change of a futures position's TP and/or SL as the positions table asks for it.
struct FuturesPositionTpSlModifyIntent
{
    JsonObject row;
    std::optional<double> tp;
    std::optional<double> sl;
    bool clearTp = false;
    bool clearSl = false;

    // tp/sl: the parsed texts when above 0; a blank text clears a leg the row has.
    static FuturesPositionTpSlModifyIntent fromPositionInput(const std::function<double(const QString&)>& parse,
                                                             const JsonObject& row, const QString& tpText,
                                                             const QString& slText);
};

// Sends one position's TP/SL change to the exchange (absent legs untouched; a cleared leg removed).
class PositionTpSlSender
{
public:
    virtual ~PositionTpSlSender() = default;
    virtual QCoro::Task<OrderResult> send(JsonObject row, std::optional<double> tp, std::optional<double> sl,
                                          bool clearTp, bool clearSl) = 0;
};

// Over the order service: at Binance each leg is its own close-position conditional order (a new
// price places the new leg before the old one is cancelled, so the position is never left bare);
// elsewhere the exchange's position TP/SL call.
class OrderServicePositionTpSlSender final : public PositionTpSlSender
{
public:
    QCoro::Task<OrderResult> send(JsonObject row, std::optional<double> tp, std::optional<double> sl, bool clearTp,
                                  bool clearSl) override;
};

struct PositionTpSlCallbacks
{
    std::function<void(const JsonObject& row, std::optional<double> tp, std::optional<double> sl)> setPending;
    std::function<void(const JsonObject& row, bool clearTp, bool clearSl)> clearPending;
    std::function<QCoro::Task<void>(QString message)> showError;
};

class FuturesPositionTpSlModifyUseCase final
{
public:
    explicit FuturesPositionTpSlModifyUseCase(std::shared_ptr<PositionTpSlSender> sender = nullptr);
    QCoro::Task<bool> execute(FuturesPositionTpSlModifyIntent intent, PositionTpSlCallbacks callbacks) const;

private:
    std::shared_ptr<PositionTpSlSender> m_sender;
};

} // namespace morvi
