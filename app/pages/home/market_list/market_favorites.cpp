/*
 * Creates the one shared notifier on first use and returns it.
 */
#include "pages/home/market_list/market_favorites.h"

namespace morvi {

MarketFavorites& MarketFavorites::instance()
{
    static MarketFavorites favorites;
    return favorites;
}

} // namespace morvi
