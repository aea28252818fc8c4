/*
 * Runs the change of a position's take profit and stop loss against a scripted sender and a
 * recorder of callbacks. An intent is checked and compared with the row, shown as pending, sent,
 * and on failure taken back with an error. The second test covers the step before that, where the
 * dialog's two texts become an intent.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/position_tp_sl_modify.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Records what would go to the exchange and answers as told.
class ScriptedSender final : public PositionTpSlSender
{
public:
    QStringList sent;
    // Success unless a test replaces it before the use case runs.
    OrderResult answer = OrderResult::ok(QStringLiteral("BINANCE"), std::nullopt, std::nullopt);
    // Notes the request before answering, so a refused one is recorded too. The row is ignored;
    // only the prices and flags are compared.
    QCoro::Task<OrderResult> send(JsonObject, std::optional<double> tp, std::optional<double> sl, bool clearTp,
                                  bool clearSl) override
    {
        // A dash means no price was passed. The two flags stand side by side, so "clear=10" clears
        // TP and leaves SL.
        sent << QStringLiteral("tp=%1 sl=%2 clear=%3%4")
                    .arg(tp ? QString::number(*tp) : QStringLiteral("-"), sl ? QString::number(*sl) : QStringLiteral("-"))
                    .arg(clearTp)
                    .arg(clearSl);
        co_return answer;
    }
};

// Writes all callbacks into one list, so a test checks their order as well as their content. The
// callbacks hold a pointer to this object, which must outlive the run they are passed to.
struct Recorder
{
    QStringList events;
    PositionTpSlCallbacks callbacks()
    {
        return {.setPending = [this](const JsonObject&, std::optional<double> tp, std::optional<double> sl) {
                    events << QStringLiteral("pending tp=%1 sl=%2")
                                  .arg(tp ? QString::number(*tp) : QStringLiteral("-"),
                                       sl ? QString::number(*sl) : QStringLiteral("-"));
                },
                .clearPending = [this](const JsonObject&, bool tp, bool sl) {
                    events << QStringLiteral("clear tp=%1 sl=%2").arg(tp).arg(sl);
                },
                .showError = [this](QString message) -> QCoro::Task<void> {
                    events << QStringLiteral("error ") + message;
                    co_return;
                }};
    }
};

// A position with a TP of 100 and, since 0 means none, no SL.
JsonObject position()
{
    return {{"platform", "Binance"}, {"accountKey", "Binance:id:1"}, {"symbol", "BTCUSDT"}, {"side", "BUY"},
            {"qty", 0.3}, {"tp", 100.0}, {"sl", 0.0}};
}

} // namespace

TEST(PositionTpSlUseCase, PendingFirstAndGoneAgainOnFailure)
{
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    struct Case
    {
        const char* name;
        FuturesPositionTpSlModifyIntent intent;
        bool fails;
        bool result;
        QStringList sent;
        QStringList events;
    };
    // The row defaults to the position above; only the case without a quantity passes another.
    const auto intent = [](std::optional<double> tp, std::optional<double> sl, bool clearTp, bool clearSl,
                           JsonObject row = position()) { return FuturesPositionTpSlModifyIntent{row, tp, sl, clearTp, clearSl}; };
    JsonObject noQty = position();
    noQty["qty"] = 0;
    // Only real changes are sent: 100 + 1e-9 counts as the row's own TP of 100, so that case sends
    // SL 90 alone. A request that changes nothing succeeds without sending, while one that asks
    // for nothing fails with a message. Clearing shows as a pending 0. On failure both pending
    // values go before the error appears.
    const std::vector<Case> cases{
        {"a new TP", intent(105, std::nullopt, false, false), false, true, {"tp=105 sl=- clear=00"}, {"pending tp=105 sl=-"}},
        {"the same TP, a new SL", intent(100 + 1e-9, 90, false, false), false, true, {"tp=- sl=90 clear=00"},
         {"pending tp=- sl=90"}},
        {"cleared TP", intent(std::nullopt, std::nullopt, true, false), false, true, {"tp=- sl=- clear=10"},
         {"pending tp=0 sl=-"}},
        {"nothing changed", intent(100, std::nullopt, false, false), false, true, {}, {}},
        {"failure", intent(105, 90, false, false), true, false, {"tp=105 sl=90 clear=00"},
         {"pending tp=105 sl=90", "clear tp=1 sl=1", "error -4130 rejected"}},
        {"nothing asked", intent(std::nullopt, std::nullopt, false, false), false, false, {},
         {"error " + lookUpText(QStringLiteral("please_enter_tp_or_sl"))}},
        {"no quantity", intent(105, std::nullopt, false, false, noQty), false, false, {},
         {"error " + lookUpText(QStringLiteral("missing_account_symbol_quantity_cannot_set_tp_sl"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the use case, so the test can still read the requests afterwards.
        auto sender = std::make_shared<ScriptedSender>();
        if (c.fails)
            sender->answer = OrderResult::fail(QStringLiteral("-4130 rejected"), QStringLiteral("BINANCE"), std::nullopt);
        Recorder r;
        EXPECT_EQ(await(FuturesPositionTpSlModifyUseCase(sender).execute(c.intent, r.callbacks())), c.result);
        // An empty list here shows that the use case stopped before reaching the sender.
        EXPECT_EQ(sender->sent, c.sent);
        EXPECT_EQ(r.events, c.events);
    }
}

TEST(PositionTpSlUseCase, DialogTextsBecomeTheIntent)
{
    const auto parse = [](const QString& t) { return t.trimmed().toDouble(); };
    JsonObject row = position();
    // A blank TP over the row's 100 asks to clear it, and "95" sets a new SL.
    FuturesPositionTpSlModifyIntent i = FuturesPositionTpSlModifyIntent::fromPositionInput(parse, row, QStringLiteral(" "),
                                                                                           QStringLiteral("95"));
    EXPECT_TRUE(i.clearTp);  // the row has a TP
    EXPECT_EQ(i.sl, 95);
    EXPECT_FALSE(i.clearSl);
    // Without a TP in the row there is nothing to clear, so a blank field asks for nothing.
    row["tp"] = 0;
    i = FuturesPositionTpSlModifyIntent::fromPositionInput(parse, row, QString(), QStringLiteral("0"));
    EXPECT_FALSE(i.clearTp);
    EXPECT_FALSE(i.tp);
    // The typed "0" must not become a stop price of 0.
    EXPECT_FALSE(i.sl);
}
