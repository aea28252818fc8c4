#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eKeysKey000000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eKeysSecret0000000000000000000000000000000000000000000000000001");

class DialogKeys : public XvfbWindowManagerCase
{
};

} // namespace

// Keys as a desktop user presses them: after a refused sign-in, Enter closes the error box and never sends the sign-in
// again behind it; Escape leaves the box open.
TEST_P(DialogKeys, EnterClosesTheErrorBoxAndEscapeDoesNot)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    // A stored account: the order entry window opens for it.
    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    if (display().hasWindowManager())
        window->activate();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[LoginDialog] shown"), 60000)) << "no start-up sign-in dialog";
    if (!display().hasWindowManager()) {
        ASSERT_TRUE(display().click(window->toScreen(QPoint(664, 331))));
    }
    ASSERT_TRUE(display().type(backend.userEmail));
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(QStringLiteral("wrong-horse")));
    const QImage dialog = window->grabSettled();

    // Twice refused: the error box comes over the dialog; Enter closes it; the second time Escape first, which leaves
    // it open.
    int sent = 0;
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
        ++sent;
        ASSERT_TRUE(app.waitUntil([&] { return backend.requestsTo(QStringLiteral("/api/auth/login")).size() == sent; },
                                  20000));
        QImage error;
        ASSERT_TRUE(app.waitUntil(
            [&] {
                error = window->grab();
                return image::differingShare(dialog, error, dialog.rect()) > 0.01;
            },
            20000))
            << "no error box";
        error = window->grabSettled();
        XvfbDisplay::save(error, QStringLiteral("error-%1").arg(QString::fromLatin1(key)));
        if (QString::fromLatin1(key) == u"Escape") {
            ASSERT_TRUE(display().key(QStringLiteral("Escape")));
            EXPECT_GT(image::differingShare(dialog, window->grabSettled(), dialog.rect()), 0.01) << "Escape closed it";
        }
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
        // The box closes: the picture is the dialog's again.
        EXPECT_TRUE(app.waitUntil([&] { return image::differingShare(dialog, window->grab(), dialog.rect()) < 0.005; },
                                  20000))
            << XvfbDisplay::save(window->grab(), QStringLiteral("error-stays")).toStdString();
        window->grabSettled();
        EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/auth/login")).size(), sent) << "the sign-in went again";
    }

    // The password field has the focus again: the right password signs in.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(backend.userPassword));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[LoginDialog] closed"), 60000)) << "signed in and the dialog closed";

    EXPECT_TRUE(app.stop()) << app.output().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, DialogKeys,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
