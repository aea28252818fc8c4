#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "global/clock.h"
#include "pages/window/create_order/create_order_page.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

// While an order is sent the progress panel says so; once the answer is overdue it says the outcome is
// unknown while the order is looked up, and it starts over for the next order.
TEST(OrderProgressPanel, SaysTheOutcomeIsUnknownOnceTheAnswerIsOverdue)
{
    Translation::ensureRegistered();
    ManualClock clock(1'700'000'000'000);
    Clock::setInstance(&clock);
    {
        QWidget host;
        host.resize(400, 400);
        OrderDialog panel(&host);
        host.show();
        const QString sending = lookUpText(QStringLiteral("sending_order_to_exchange"));
        const QString unknown = lookUpText(QStringLiteral("order_outcome_unknown_looking_up"));
        panel.show();
        EXPECT_EQ(panel.text(), sending);
        clock.advance(OrderDialog::kAnswerOverdueMs - 1);
        spinUntil([] { return false; }, 20);
        EXPECT_EQ(panel.text(), sending);
        clock.advance(1);
        EXPECT_TRUE(spinUntil([&] { return panel.text() == unknown; }, 2000));
        panel.hide();
        EXPECT_EQ(panel.text(), sending);
        panel.show();
        EXPECT_EQ(panel.text(), sending) << "the next order starts over";
    }
    Clock::setInstance(nullptr);
}
