#pragma once

// The edits the home order tables send: a futures open order's price, TP or SL, and a spot open
// order's TP/SL. The exchange side is a seam (HomeTableEditGateway): every futures change goes to the
// trading domain's FuturesOpenOrderModifyUseCase, every spot TP/SL change to SpotOpenOrderTpSlModifyUseCase;
// the flows around them hold the pending values and report refusals and failures.

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "common/services/order/order_types.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/home_tables/spot_open_order_rules.h"

namespace morvi::home_tables {

class HomeTableEditGateway
{
public:
    virtual ~HomeTableEditGateway() = default;
    // A futures open order's change: the use case's refusals, pending row and paths.
    virtual QCoro::Task<bool> runFuturesOpenOrderModify(FuturesOpenOrderModifyIntent intent,
                                                        FuturesOpenOrderModifyCallbacks callbacks);
    // A spot open order's TP/SL change: the use case's refusals, pending values and paths.
    virtual QCoro::Task<bool> runSpotOpenOrderTpSlModify(SpotOpenOrderTpSlModifyIntent intent,
                                                         SpotOpenOrderTpSlModifyCallbacks callbacks);
    // The account of a spot order with its credentials.
    virtual QCoro::Task<std::optional<OrderAccount>> resolveSpotAccount(QString accountKey);

    // The one in use: the default over OrderService unless another was installed (not owned).
    static HomeTableEditGateway& current();
    static void install(HomeTableEditGateway* gateway);
};

struct EditFeedback
{
    // An error alert: title (may be empty for the default title) and message.
    std::function<QCoro::Task<void>(QString title, QString message)> showError;
    // Whether the page has gone (nothing is touched after it).
    std::function<bool()> isClosed;
};

struct FuturesOpenOrderEditRequest
{
    Row row;  // a table row
    std::optional<double> price;
    std::optional<double> tp;
    std::optional<double> sl;
    bool clearTp = false;
    bool clearSl = false;
};

// Sends a futures open-order change: refusals first, then the pending row, then the exchange; a failed
// change removes the pending row so the live one shows. True when it went through or nothing changed.
QCoro::Task<bool> submitFuturesOpenOrderEdit(QPointer<FuturesOpenOrderBoard> board, FuturesOpenOrderEditRequest request,
                                             EditFeedback feedback);

struct SpotOpenOrderTpSlEditRequest
{
    Row row;  // a spot display row
    std::optional<double> tp;
    std::optional<double> sl;
    bool clearTp = false;
    bool clearSl = false;
};

QCoro::Task<bool> submitSpotOpenOrderTpSlEdit(QPointer<SpotOpenOrderBoard> board, SpotOpenOrderTpSlEditRequest request,
                                              EditFeedback feedback);

// A user's price text in the form the tables show (digits with a point, whatever the system's locale; a
// comma is refused), whole text only; no value for an empty, unparsable or non-finite text.
std::optional<double> parseInputDouble(const QString& text);

} // namespace morvi::home_tables
