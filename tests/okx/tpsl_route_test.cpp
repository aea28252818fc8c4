#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/okx/okx_trade_lines.h"
#include "global/json.h"
#include "support/qstring_printer.h"

using namespace morvi;

// Which amend an OKX swap order's TP/SL change takes: its attached TP/SL only for a normal order that
// has them; an order id that only repeats the algo id is no normal order; type texts and labels in any case.
TEST(OkxTpSlRoute, AttachedOrAlgoAmend)
{
    Translation::ensureRegistered();
    using Route = OkxFuturesTpSlModifyRouteResolver;
    struct Case
    {
        const char* row;
        bool normal, algo, useAlgo;
        const char* attachOrderId;
        const char* attachClientOrderId;
    };
    const Case cases[] = {
        {R"({"isAlgo":true,"orderId":"5","algoId":"7","attachAlgoOrds":[{"tpTriggerPx":"9"}]})", true, true, false, "5", ""},
        {R"({"isAlgo":true,"orderId":"7","algoId":"7","attachAlgoOrds":[{"tpTriggerPx":"9"}]})", false, true, true, "", ""},
        {R"({"clientOrderId":"","clOrdId":"c9","algoId":"7"})", false, true, false, "", "c9"},
        {R"({"clientOrderId":"a","clOrdId":"b","attachAlgoOrds":[{}]})", true, false, false, "", "b"},
        {R"({"algoId":"7","typeLabel":" TAKE PROFIT "})", false, true, true, "", ""},
        {R"({"algoId":"7","ordType":"Conditional"})", false, true, true, "", ""},
        {R"({"algoId":"7","type":"limit"})", false, true, false, "", ""},
        {R"({"orderId":"5","isAlgo":true})", true, false, false, "5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const OrderRow row = parseJson(c.row)->as_object();
        EXPECT_EQ(Route::hasNormalOrderIdentity(row), c.normal);
        EXPECT_EQ(Route::hasAlgoIdentity(row), c.algo);
        EXPECT_EQ(Route::shouldUseAlgoAmend(row), c.useAlgo);
        EXPECT_EQ(Route::resolveAttachAmendOrderId(row), QString::fromLatin1(c.attachOrderId));
        EXPECT_EQ(Route::resolveAttachAmendClientOrderId(row), QString::fromLatin1(c.attachClientOrderId));
    }
}
