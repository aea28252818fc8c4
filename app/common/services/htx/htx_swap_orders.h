#pragma once

#include <optional>

#include <QHash>
#include <QSet>
#include <QString>

#include "common/services/htx/htx_rest.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi::htx {

// Contract size (base units per contract) and price tick of one swap contract.
struct ContractMeta
{
    double contractSize = 1.0;
    double priceTick = 0.0001;
};

// The metadata of a futures catalogue row ("extra" and "price_place"); none without a row or without a
// contract size above 0.
std::optional<ContractMeta> contractMetaFromCatalogueRow(const Json& row);

// Whole contracts of a request. A quantity on the contract grid is never floored below itself by
// binary rounding: 0.3 at a contract size of 0.1 is 3 contracts.
struct VolumeCheck
{
    bool valid = false;
    qint64 volume = 0;
    QString message;
    double rawVolume = 0;
    bool adjusted = false;
    bool promotedToMinVolume = false;
};
// A close-all order under one contract may be sent as one contract.
bool canPromoteCloseAllToMinVolume(bool inContracts, const OrderRequest& request);
// A strategy's percent order sized in quote units may be raised to one contract while one contract's
// value stays within its available capital and its risk limit.
bool canPromoteBlueprintPercentOrderToMinVolume(const ContractMeta& meta, bool inContracts, const OrderRequest& request);
VolumeCheck checkOrderVolume(const std::optional<ContractMeta>& meta, const OrderRequest& request);

// The price on the tick, rounded half away from zero; 0 for a price not above 0.
double normalizePrice(const std::optional<ContractMeta>& meta, double price);
// Decimals of a tick, 0 to 12 (8 when none fits).
int tickDecimals(double tick);
// 1 to 18 digits stay; any other id becomes 18 digits derived from it alone, so the same id always
// gives the same exchange id (for the submission and for its look-up).
QString normalizeClientOrderId(const QString& id);

QString resolveDirection(OrderSide side);
QString resolveOffset(const OrderRequest& request);
int resolveLeverage(const OrderRequest& request, int defaultLeverage);
QString resolveOrderPriceType(const OrderRequest& request);

// "ge" (rises to the trigger) or "le": the extras' trigger_type/triggerType, the algoOrderType, else the
// trigger against the reference price; none when neither gives a direction.
std::optional<QString> resolveTriggerType(const OrderRequest& request);
QString resolveTriggerOrderPriceType(const OrderRequest& request);
// The fields of a trigger order, the same on the socket and over REST (reduce_only included).
// A standalone take-profit or stop-loss order (a stop type marked TP/SL, or reduce-only with a TP/SL algo type).
bool isTpSlOrderRequest(const OrderRequest& request);
// "tp" or "sl"; none when neither the extras nor a trigger direction tell.
std::optional<QString> resolveTpSlOrderSide(const OrderRequest& request);
// The fields of a TP/SL order of one leg (socket and REST alike; HTX takes no client id for it).
JsonObject tpSlOrderFields(const OrderRequest& request, const QString& contractCode, const ContractMeta& meta,
                           qint64 volume, const QString& leg);
// The client id goes with it, so an order whose answer is lost can be looked up by it.
JsonObject triggerOrderFields(const OrderRequest& request, const QString& contractCode, const ContractMeta& meta,
                              qint64 volume, int leverage, const QString& triggerType, const QString& clientOrderId);
// An account row of one raw trigger order (the open-order tab 2); none without an order id.
std::optional<Json> mapSwapTriggerRow(const bj::object& raw, const std::optional<ContractMeta>& meta);
// A row of the trigger history (tab 2) or the TP/SL history (tab 1), labelled by its trigger state:
// 1 and 2 waiting, 3 and 4 triggered, 5 failed, 6 cancelled.
std::optional<Json> mapSwapTriggerHistoryRow(const bj::object& raw, const std::optional<ContractMeta>& meta, bool tpsl);

// The take-profit and stop-loss trigger prices a normal order is placed with (0 when none).
struct AttachedTpSl
{
    double takeProfit = 0;
    double stopLoss = 0;
};
AttachedTpSl attachedTpSlOf(const OrderRequest& request);
// Writes the attached TP/SL of a normal order into its body: trigger, order price and price type per leg.
void appendAttachedTpSl(JsonObject& body, const OrderRequest& request, const ContractMeta& meta);

// The fields of a normal swap order, shared by the socket request and the REST body.
JsonObject normalOrderFields(const OrderRequest& request, const QString& contractCode, const ContractMeta& meta,
                             qint64 volume, const QString& clientOrderId, int leverage);

// Trade socket replies.
bool isOrderWsSuccess(const bj::value& reply);
QString orderWsMessage(const bj::value& reply);
// Code 2001 with "invalid.op/ch": the socket refused the operation's name (nothing was placed).
bool isInvalidWsOp(const bj::value& reply);
std::optional<QString> wsCid(const bj::value& frame);
// The auth answer of a trade socket: none when the frame is not one. 2005 (already) is success.
std::optional<bool> tradeWsAuthAnswer(const bj::value& frame);
// The order id of a reply ("data"."order_id_str"/"order_id", also inside "tp_order"/"sl_order").
std::optional<QString> extractOrderId(const bj::object& reply);

// HTX's status of a normal swap order: 1-3 submitted, 4 partly filled, 5 partly filled then
// cancelled, 6 filled, 7 cancelled, 11 cancelling.
// Ids a cancel reply names as cancelled, first seen first: "successes" texts split at commas and
// blanks ("null" left out), numbers, lists and id fields of maps, at the top and under "data".
QStringList cancelSuccessIds(const bj::object& reply);
// The first error entry a cancel reply carries ("data"."errors", else the top level's); a bare text is
// its message.
struct CancelError
{
    qint64 code = 0;
    QString message;
};
std::optional<CancelError> firstCancelError(const bj::object& reply);
bool isLiveSwapStatus(int status);
// The status of a swap order row from HTX's status (a name or a code of the order's kind): "NEW",
// "PARTIALLY_FILLED", "FILLED", "CANCELED", "CANCELING", "FAILED", "TRIGGERED", and in the history
// "PREPARING", "SUBMITTED", "PARTIALLY_CANCELED"; anything else upper-cased as given.
enum class SwapOrderKind { normal, trigger, tpsl };
QString resolveSwapOrderStatus(const QString& status, SwapOrderKind kind, bool fromHistory);
// The label of such a status; any other status is its own label.
QString swapStatusLabel(const QString& status);
// An account row of one raw swap order; none for a row with neither an order id nor a client id.
std::optional<Json> mapSwapOrderRow(const bj::object& raw, const std::optional<ContractMeta>& meta,
                                    bool fromHistory = false);
// An account row of one raw TP/SL order (swap_cross_tpsl_openorders): a reduce-only conditional
// row whose trigger is its take-profit or stop-loss price by its leg; none without any id.
std::optional<Json> mapSwapTpSlOpenRow(const bj::object& raw, const std::optional<ContractMeta>& meta);
// Whether a raw swap order is a TP/SL order: from a TP/SL list, of TP/SL kind "tp" or "sl", related to
// another order (`hasRelationId`; read from its relation ids when not given), of a take-profit or
// stop-loss algo type, or priced with a TP/SL while it closes.
bool isRawTpSlOrderLike(const bj::object& raw, std::optional<bool> hasRelationId = std::nullopt,
                        std::optional<QString> algoType = std::nullopt, bool isTpSlPath = false);
// The rows of an HTX reply of any shape: under "data" first, else anywhere in the reply; in a map
// the preferred keys, then "orders", "trigger_orders", "triggerOrders", "tpsl_orders", "positions",
// "list", "rows", "data" are walked first, a map that looks like a row is one row, then its other
// values. The first non-empty find wins.
QList<bj::object> extractHtxList(const bj::object& reply, std::initializer_list<const char*> preferred);
// Appends `row` unless its id ("orderId", else "clientOrderId") was seen; a row with neither is kept.
void mergeOrderById(QList<Json>& rows, QSet<QString>& seen, Json row);
// A position's identity: "<symbol>|<position side, else side>"; empty without a symbol or a side.
QString swapPositionIdentity(const JsonObject& row);
// Whether a futures open-order row is an HTX TP/SL order (not an order that carries a TP/SL).
bool isTpSlOpenOrderRow(const JsonObject& row);
// The leg of a TP/SL row: "tp", "sl", or "" when it has both prices or neither.
QString tpSlRowSide(const JsonObject& row);
// The relation TP/SL answer of one order (swap_cross_relation_tpsl_order): its take-profit and
// stop-loss trigger prices, 0 where none is found.
AttachedTpSl relationTpSlFromReply(const bj::object& reply);

// "LONG" or "SHORT" from a raw position's direction or side ("buy", "long", ...); "" when it names neither.
QString swapPositionSideOf(const bj::object& raw);
// A raw position's size in contracts, never negative.
double swapPositionVolumeOf(const bj::object& raw);
// An account row of one raw position; `usdt` says whether it is a USDT-margined contract.
Json mapSwapPositionRow(const bj::object& raw, bool usdt, const std::optional<ContractMeta>& meta);

// "OPEN", "CLOSE" or empty for a match result: its offset, else its trade type (1-2 open, 3-6 close).
QString swapFillOffset(const bj::object& fill);
// A position-history row of one closing match result: the closed size in base units (contracts times the
// contract size, else the turnover at the close price), its prices, net profit, margin, leverage (the fill's,
// else the contract's from leverageByCode, else defaultLeverage) and return.
Json mapSwapClosingFill(const bj::object& fill, const std::optional<ContractMeta>& meta,
                        const QHash<QString, double>& leverageByCode, double defaultLeverage);

} // namespace morvi::htx
