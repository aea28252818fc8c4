#pragma once

namespace morvi {

// End-to-end hook, inert unless MORVI_E2E_BINANCE_ORDER is set ("symbol:price:quantity:clientOrderId"):
// once an account is logged in it places one futures limit buy through the order service, finds it
// in the open-order list, cancels it and prints each step as "[e2e][binance-order][...]" lines.
class BinanceOrderProbe
{
public:
    static void startIfRequested();
};

} // namespace morvi
