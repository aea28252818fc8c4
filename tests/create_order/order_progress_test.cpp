#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "global/clock.h"
#include "pages/window/create_order/create_order_page.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

// While an order is sent the progress panel says so, however long the answer takes; the window
// beneath it is not dimmed.
TEST(OrderProgressPanel, SaysItIsSendingUntilItIsRemoved)
{
    Translation::ensureRegistered();
    ManualClock clock(1'700'000'000'000);
    Clock::setInstance(&clock);
    {
        QWidget host;
        host.resize(400, 400);
        OrderDialog panel(&host);
        panel.resize(400, 400);
        host.show();
        const QString sending = lookUpText(QStringLiteral("sending_order_to_exchange"));
        panel.show();
        EXPECT_EQ(panel.text(), sending);
        clock.advance(60'000);
        spinUntil([] { return false; }, 20);
        EXPECT_EQ(panel.text(), sending);
        QImage image(panel.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0) << "a transparent barrier";
    }
    Clock::setInstance(nullptr);
}
