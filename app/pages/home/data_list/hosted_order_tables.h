#pragma once

namespace morvi {

// Puts the open-order, history, trade and asset tables of the orders folder into the page's tabs, each
// fed with the login account's rows whenever the order service's lists or the keyword change.
void registerHostedOrderTables();

} // namespace morvi
