#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/services/order/order_row_rules.h"

namespace morvi {

// An exchange's own rules on its account rows: the fields its orders are told apart by and the
// identity tests of its rows. The generic row rules ask the one of a row's platform; a platform
// without one keeps the neutral answers below. Each exchange's lives in its own folder and is
// listed in order_row_exchanges.cpp.
class OrderRowExchange
{
public:
    // Rules and order paths
    // Whether the exchange's positions take the live prices of the market feed.
    virtual bool appliesLivePricesToPositions() const { return true; }
    // Whether a futures snapshot settles the triggered TP/SL legs still pending from the exchange's events.
    virtual bool settlesTriggeredTpSlFromSnapshot() const { return false; }
    // Whether an empty futures open-order list replaces the rows shown (`recentSocket`: the socket
    // changed them within the window a list waits for).
    virtual bool replacesRowsOnEmptyFuturesList(bool /*recentSocket*/) const { return false; }
    // Whether an empty position list fetched with the open orders leaves the positions shown.
    virtual bool keepsPositionsOnEmptyList() const { return false; }
    // Whether an empty spot open-order list leaves the rows shown as they are.
    virtual bool keepsRowsOnEmptySpotList(bool /*recentSocket*/) const { return false; }
    // Whether an empty spot open-order list is first checked for a passing gap of the exchange.
    virtual bool checksTransientEmptySpotList() const { return false; }
    // Whether the quote quantity of a coin-margined futures order goes to the exchange as given.
    virtual bool sendsCoinFuturesQuoteQuantity() const { return false; }
    // Whether the lists of a placed order wait for the exchange's events instead of a refresh at once.
    virtual bool skipsRefreshAfterSubmit(bool /*futures*/) const { return false; }
    // Whether a futures cancel takes the order's group (its entry and TP/SL legs) with it.
    virtual bool cancelsFuturesGroups() const { return false; }
    // Whether a futures cancel logs each of its steps.
    virtual bool tracesFuturesCancel() const { return false; }
    // Whether a spot cancel refreshes the lists at once.
    virtual bool refreshesAfterSpotCancel() const { return true; }
    // Whether spot orders are placed as order lists (an entry and its legs, kept and cancelled as one).
    virtual bool placesSpotOrderLists() const { return false; }
    // A trigger order of a trade line, also told apart by its slot (side, type, quantity and price).
    virtual bool keysTriggerOrderBySlot(const OrderRowRules::Row& /*row*/) const { return false; }
    // Whether a position's TP/SL is set as its trading stop: the direction checked first and the
    // prices shown before the exchange reports them.
    virtual bool setsPositionTpSlAsTradingStop() const { return false; }
    // Whether the TP/SL orders of a position are removed locally once the whole position is closed.
    virtual bool dropsTpSlOrdersOfClosedPosition() const { return false; }
    // Whether an entry of the row's attached TP/SL ("attachAlgoOrds") sets a limit take profit.
    virtual bool isLimitTakeProfitAttach(const OrderRowRules::Row& /*entry*/) const { return false; }

    using Row = OrderRowRules::Row;
    using IdentityTest = OrderRowRules::IdentityTest;

    virtual ~OrderRowExchange() = default;

    // Upper-case platform key, as OrderRowRules::platformOf reads it.
    virtual std::string_view platformKey() const = 0;

    // --- order identity ---
    // Whether an order key also reads one of the id fields only some exchanges use ("planId",
    // "clientOid", "orderLinkId").
    virtual bool keysOrdersByOwnIdField(std::string_view /*field*/) const { return false; }
    // Whether an order without an id is keyed by its group key.
    virtual bool keysOrdersByGroup() const { return false; }
    // The identity tests beyond the shared order key and client id, tried in this order.
    virtual std::span<const IdentityTest> identityTests() const { return {}; }
    // A test of an optimistic amend's slot, tried after the identity tests where asked for.
    virtual std::optional<IdentityTest> amendSlotTest() const { return std::nullopt; }
    // Whether an optimistic amend is the order under a new client id ("__localNewClientOid"), which a
    // merge writes over the held ids.
    virtual bool amendsByNewClientId() const { return false; }

    // --- TP/SL legs, positions and tags ---
    // Whether a take profit of this open order is a limit leg priced by its order price.
    virtual bool hasLimitTakeProfitLeg(const Row& /*row*/) const { return false; }
    // How long a position's TP/SL set locally is held against lists that do not show it yet
    // (ms; -1: until the exchange shows a change; 0: not held).
    virtual std::int64_t positionTpSlProtectWindowMs() const { return 0; }
    // What sets apart two positions of one contract and side (HTX: an isolated one); empty for none.
    virtual QString positionSlotSuffix(const Row& /*row*/) const { return {}; }
    // A one-way position, which fills the slot of either side.
    virtual bool isOneWayPosition(const Row& /*row*/) const { return false; }
    // Whether a plan or algo order protects its position like a reduce-only one.
    virtual bool plansProtectPositions() const { return false; }
    // Whether a closing order is tagged with the side of the position it closes.
    virtual bool tagsCloseOrdersByPosition() const { return false; }
    // Whether the row is held locally past a list that does not show it yet (its own marks).
    virtual bool isLocallyHeldOpenOrder(const Row& /*row*/, std::int64_t /*now*/) const { return false; }

    // --- trigger orders ---
    // A trigger order whose table price is its trigger price (the row has a positive trigger).
    virtual bool showsTriggerAsOpenOrderPrice(const Row& /*row*/) const { return false; }
    // What the spot cancel rule reads of an open order's row.
    struct SpotCancelFacts
    {
        QString type;  // upper-case type or order type
        QString planType;  // lower-case
        bool limitText = false;  // its label says limit
        bool noMode = false;  // neither product type nor mode
        bool priced = false;  // a price for a trade-line change
        std::function<bool(std::initializer_list<const char*>)> labelHas;  // its label has one of these texts
    };
    // Whether the trigger is the line of a spot open order that the cancel rule reads.
    virtual bool cancelsSpotOrderByTrigger(const Row& /*row*/, const SpotCancelFacts& /*facts*/) const { return false; }

    // --- trade lines ---
    // What an order placed again by its trade line carries of the old one, after its position side;
    // `attachTpSl` adds the old order's inline TP/SL.
    virtual void addLimitModifyExtra(bool /*isFutures*/, const Row& /*row*/, JsonObject& /*out*/,
                                     const std::function<void()>& /*attachTpSl*/) const
    {
    }

    // List keeping
    // The keys the open-order lists file a row under for its identity tests and de-duplication.
    enum class ListKeys : std::uint8_t
    {
        none,
        idsAndGroup,       // ids and group key per symbol
        idsAndSignature,   // ids, every row of the symbol and rows without both ids
        ids,               // ids per symbol
        amendIdsAndSlots,  // amend ids, every row of the symbol and rows of an optimistic amend
    };
    virtual ListKeys listKeys() const { return ListKeys::none; }
    // Whether its open orders go through the lists' de-duplication and TP/SL keep stages.
    virtual bool dedupsOpenOrders() const { return false; }
    // How a spot open-order list is de-duplicated after one row is written.
    enum class SpotDedup : std::uint8_t { none, byIdentity, triggerRows };
    virtual SpotDedup spotOpenOrderDedup() const { return SpotDedup::none; }
    // The test beyond the shared order key that finds an order still among the open orders.
    virtual IdentityTest stillOpenTest() const { return nullptr; }
    // Whether a plain futures open order's inline TP/SL set here is held over a list replace leg by
    // leg ("__localHtxPreserveTpUntil", "__localHtxPreserveSlUntil").
    virtual bool holdsOpenOrderTpSlPerLeg() const { return false; }
    // Whether a futures open order's inline TP/SL set here is held over a list replace as one
    // ("__localBitgetPreserveTpSlUntil" or an optimistic amend).
    virtual bool holdsOpenOrderTpSlTogether() const { return false; }
    // Whether a futures open order canceled here is kept out of its list a while.
    virtual bool suppressesCanceledOpenOrders() const { return false; }
    // The legs a TP/SL child order listed on its own reads as; none for a row that is not one. A
    // child whose leg changed here is kept out of the list a while.
    struct TpSlChildLegs
    {
        bool takeProfit = false;
        bool stopLoss = false;
    };
    virtual std::optional<TpSlChildLegs> listedTpSlChild(const Row& /*row*/) const { return std::nullopt; }
    // Whether the row is a spot trigger order of a trade line, which the lists keep through the
    // line's resubmit.
    virtual bool isSpotTriggerTradeLineRow(const Row& /*row*/) const { return false; }
    // Whether an open order's TP/SL waits for the legs sent once its trigger fills (a leg does not).
    virtual bool awaitsTriggeredTpSlLegs(const Row& /*row*/) const { return false; }
    // Whether a position's TP/SL is taken from its closing open orders, which also let a captured
    // one start a new hold.
    virtual bool seedsPositionTpSlFromOpenOrders() const { return false; }
    // Whether a position's TP/SL captured before a list replace starts a new hold when none is fresh.
    virtual bool reseedsCapturedPositionTpSl() const { return false; }
    // Whether an open order's TP/SL seen in its list plays the cue of a pending TP/SL change.
    virtual bool playsTpSlCueFromOpenOrders() const { return true; }
    // Whether a socket update of a list plays its cue (the exchange may cue it elsewhere).
    enum class CueList : std::uint8_t { futuresOpenOrders, spotOpenOrders, futuresPositions };
    enum class SocketCue : std::uint8_t { play, skip, skipIfPendingOpenOrderCue };
    virtual SocketCue socketListCue(CueList /*list*/) const { return SocketCue::play; }
    // Whether the lists send the TP/SL legs of a futures trigger order once it fills.
    virtual bool sendsTriggeredTpSlOnFill() const { return false; }
    // The exchange whose triggered TP/SL legs the lists send; none without one.
    static const OrderRowExchange* sendingTriggeredTpSlOnFill();
};

// The row rules of an upper-case platform key, compared exactly; none for a platform without its own.
const OrderRowExchange* orderRowExchange(const QString& upperPlatform);
// The row rules of the row's platform (OrderRowRules::isPlatform); none for a platform without its own.
const OrderRowExchange* orderRowExchangeOf(const OrderRowRules::Row& row);

} // namespace morvi
