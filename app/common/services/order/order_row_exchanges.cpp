#include "common/services/binance/binance_row_rules.h"
#include "common/services/bitget/bitget_row_rules.h"
#include "common/services/bybit/bybit_row_rules.h"
#include "common/services/htx/htx_row_rules.h"
#include "common/services/okx/okx_row_rules.h"
#include "common/services/order/order_row_exchange.h"

namespace morvi {

namespace {

// The row rules of every supported platform (a new exchange adds one line).
const std::vector<const OrderRowExchange*>& rowExchanges()
{
    static const BinanceRowRules binance;
    static const BybitRowRules bybit;
    static const OkxRowRules okx;
    static const BitgetRowRules bitget;
    static const HtxRowRules htx;
    static const std::vector<const OrderRowExchange*> all{&binance, &bybit, &okx, &bitget, &htx};
    return all;
}

// The exchanges with their platform keys, read once.
struct KeyedExchange
{
    std::string_view key;
    const OrderRowExchange* exchange;
};

const std::vector<KeyedExchange>& keyedExchanges()
{
    static const std::vector<KeyedExchange> all = [] {
        std::vector<KeyedExchange> out;
        for (const OrderRowExchange* e : rowExchanges())
            out.push_back({e->platformKey(), e});
        return out;
    }();
    return all;
}

} // namespace

const OrderRowExchange* orderRowExchange(const QString& upperPlatform)
{
    for (const KeyedExchange& k : keyedExchanges())
        if (upperPlatform == QLatin1String(k.key.data(), qsizetype(k.key.size())))
            return k.exchange;
    return nullptr;
}

const OrderRowExchange* orderRowExchangeOf(const OrderRowRules::Row& row)
{
    // The platform text is read in place once (the answers of OrderRowRules::isPlatform); a text that
    // is not plain ASCII is compared the slow way.
    const Json* v = OrderRowRules::get(row, "platform");
    if (!v || !v->is_string())
        return orderRowExchange(OrderRowRules::platformOf(row));
    std::string_view t(v->get_string().data(), v->get_string().size());
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80)
            return orderRowExchange(OrderRowRules::platformOf(row));
    // Compared in place, letter case aside, against the keys of the text's length.
    static const std::vector<KeyedExchange>& keyed = keyedExchanges();
    for (const KeyedExchange& k : keyed) {
        if (k.key.size() != t.size())
            continue;
        std::size_t i = 0;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != k.key[i])
                break;
        }
        if (i == t.size())
            return k.exchange;
    }
    return nullptr;
}

const OrderRowExchange* OrderRowExchange::sendingTriggeredTpSlOnFill()
{
    for (const OrderRowExchange* e : rowExchanges())
        if (e->sendsTriggeredTpSlOnFill())
            return e;
    return nullptr;
}

} // namespace morvi
