/*
 * Checks adding an account at two levels: AccountAddForm alone, saving through a fake exchange
 * into a temporary database, and AccountAddDialog as real widgets. The store tests bind the fake
 * under platform names in the router, await save() and then compare its result, the logins that
 * reached the fake and the rows in the database. The view tests build the dialog, change its combo
 * box or status and look at visibility, geometry and button state. Router bindings and the locale
 * are reached through static calls and outlive a single test, so the tests that change them set
 * them back at their end.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <QTest>

#include "accounts/account_fixture.h"
#include "common/i18n/translation.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/default_dialog_action_scope.h"
#include "common/widgets/overlay_dialog.h"
#include "common/services/market/trade_platform_router.h"
#include "pages/window/add_account/account_add_dialog.h"
#include "pages/window/login/login_dialog.h"
#include "support/fake_exchange_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Writes the inputs straight into the form's members, with no widget involved. The verification
// status is left alone, so each caller sets it afterwards. All five texts share one type, so
// swapped arguments still compile: remark comes first, then platform.
void fill(AccountAddForm& form, const QString& remark, const QString& platform, const QString& key,
          const QString& secret, const QString& passphrase = {})
{
    form.platform = platform;
    form.remark = remark;
    form.apiKey = key;
    form.apiSecret = secret;
    form.apiPassphrase = passphrase;
}

} // namespace

TEST_F(AccountStoreFixture, AddAccountRefusesIncompleteFormsAndSendsNothing)
{
    FakeExchangeService exchange;
    // The factory hands out a pointer to the local fake, so the binding has to go before the fake
    // does. Both platforms share one fake, which lets a single logins list cover all the cases.
    TradePlatformRouter::bindService(QStringLiteral("Binance"), [&] { return static_cast<TradePlatformService*>(&exchange); });
    TradePlatformRouter::bindService(QStringLiteral("OKX"), [&] { return static_cast<TradePlatformService*>(&exchange); });
    struct Case
    {
        const char* what;
        QString remark, platform, key, secret, passphrase;
        // The status set before save() and the one expected after it: a refusal may move it to
        // failed or leave it as it was.
        VerifyButtonStatus before, after;
    };
    const auto idle = VerifyButtonStatus::idle;
    const auto failed = VerifyButtonStatus::failed;
    const auto success = VerifyButtonStatus::success;
    // Spaces count as missing: a remark of three spaces or a secret of one takes the status from
    // idle to failed. The 16-character remark is refused although the key is verified, and the
    // status stays success. The last case is complete but unverified, and there idle stays idle.
    const Case cases[] = {
        {"blank remark", QStringLiteral("   "), QStringLiteral("Binance"), kKey, kSecret, {}, idle, failed},
        {"remark of 16", QStringLiteral("abcdefghijklmnop"), QStringLiteral("Binance"), kKey, kSecret, {}, success, success},
        {"empty secret", QStringLiteral("main"), QStringLiteral("Binance"), kKey, QStringLiteral(" "), {}, idle, failed},
        {"OKX without passphrase", QStringLiteral("main"), QStringLiteral("OKX"), kKey, kSecret, {}, idle, failed},
        {"not verified", QStringLiteral("main"), QStringLiteral("Binance"), kKey, kSecret, {}, idle, idle},
    };
    QWidget screen;
    for (const Case& c : cases) {
        // A new form for each case, so that no status or text carries over from the one before.
        AccountAddForm form;
        fill(form, c.remark, c.platform, c.key, c.secret, c.passphrase);
        form.verifyStatus().set(c.before);
        EXPECT_FALSE(await(form.save(&screen))) << c.what;
        EXPECT_EQ(form.verifyStatus().value(), c.after) << c.what;
    }
    // Checked once after the loop: a login or a row left by any of the cases would show here.
    EXPECT_TRUE(exchange.logins.isEmpty());
    EXPECT_TRUE(rows().isEmpty());
    TradePlatformRouter::unbindService(QStringLiteral("Binance"));
    TradePlatformRouter::unbindService(QStringLiteral("OKX"));
}

// Takes one form through a refused and then an accepted login, and a second form through a
// repeated key. The login count is what tells a refusal by the exchange from a refusal by the
// form.
TEST_F(AccountStoreFixture, AddAccountStoresOnlyWhatTheExchangeConnected)
{
    FakeExchangeService exchange;
    TradePlatformRouter::bindService(QStringLiteral("Binance"), [&] { return static_cast<TradePlatformService*>(&exchange); });
    QWidget screen;
    AccountAddForm form;
    // The remark is 17 characters with its outer spaces and 15 without them, so it passes only if
    // it is trimmed before its length is judged. The passphrase is there to be dropped, both from
    // the login and from the row.
    fill(form, QStringLiteral(" abcdefghijklmno "), QStringLiteral("Binance"), kKey, kSecret, QStringLiteral("ignored"));
    form.verifyStatus().set(VerifyButtonStatus::success);

    // The exchange is asked and says no, so one login is recorded but no row is written. The
    // status has to stay success, because the same form is saved again below without a new
    // verification.
    exchange.loginResult = false;
    EXPECT_FALSE(await(form.save(&screen)));
    ASSERT_EQ(exchange.logins.size(), 1);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(form.verifyStatus().value(), VerifyButtonStatus::success);
    // The saving flag has to drop after a failure too, not just after a stored account.
    EXPECT_FALSE(form.saving().value());

    exchange.loginResult = true;
    EXPECT_TRUE(await(form.save(&screen)));
    ASSERT_EQ(rows().size(), 1);
    const ApiAccount row = rows()[0];
    EXPECT_EQ(row.name, "abcdefghijklmno"); // 15 characters after trimming
    // The first account in an empty store becomes the default one.
    EXPECT_EQ(row.isDefault, 1);
    EXPECT_TRUE(row.apiKey.isEmpty());
    EXPECT_TRUE(row.apiPassphraseCipher.isEmpty()); // Binance takes no passphrase
    EXPECT_EQ(JsonRead::str(exchange.logins.last(), "apiPassphrase"), QString());

    // The same key again is refused before the exchange is asked.
    AccountAddForm again;
    fill(again, QStringLiteral("second"), QStringLiteral("Binance"), kKey, kSecret);
    again.verifyStatus().set(VerifyButtonStatus::success);
    EXPECT_FALSE(await(again.save(&screen)));
    // Still two logins, the refused and the accepted one of the first form: the repeated key added
    // none.
    EXPECT_EQ(exchange.logins.size(), 2);
    EXPECT_EQ(rows().size(), 1);
    TradePlatformRouter::unbindService(QStringLiteral("Binance"));
}

TEST(AccountAddView, PassphraseFieldOnlyForExchangesThatNeedOne)
{
    Translation::ensureRegistered();
    for (const char* platform : {"Binance", "OKX"}) {
        AccountAddDialog dialog;
        auto* select = dialog.findChild<QComboBox*>();
        ASSERT_TRUE(select);
        // findData matches the value stored with an entry, not its visible text. An unknown
        // platform gives -1, which clears the selection; the assertion on the form's platform then
        // stops the test.
        select->setCurrentIndex(select->findData(QString::fromLatin1(platform)));
        ASSERT_EQ(dialog.form()->platform, QString::fromLatin1(platform));
        dialog.resize(dialog.sizeHint());
        // The qualified call picks QWidget's own show(), whatever show() the dialog class may
        // declare itself.
        dialog.QWidget::show();
        // The last line edit found is taken as the passphrase field, so a field added after it
        // would change what is tested. isVisible() is true only when the parents are shown as
        // well, hence the show() before it.
        const bool shown = !dialog.findChildren<QLineEdit*>().isEmpty()
            && dialog.findChildren<QLineEdit*>().last()->isVisible();
        EXPECT_EQ(shown, AccountAddForm::needPassphrase(QString::fromLatin1(platform))) << platform;
        // An unset variable reads as an empty string, so an ordinary run writes no pictures.
        const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            dialog.grab().save(QDir(out).filePath(QStringLiteral("account_add_%1.png").arg(QString::fromLatin1(platform))));
        }
    }
}

// The notice under the form ("Remark:" and its lines) stays clear of the buttons below it, in English and Chinese.
TEST(AccountAddView, TheNoticeIsNeverUnderTheButtons)
{
    Translation::ensureRegistered();
    // May hold no locale at all; the optional keeps that state too, so the last line can put back
    // exactly what was there.
    const std::optional<AppLocale> before = TranslationHost::current().locale();
    for (const auto& [language, country] : {std::pair{"en", "US"}, std::pair{"zh", "CN"}}) {
        SCOPED_TRACE(language);
        TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(language), QString::fromLatin1(country)});
        AccountAddDialog dialog;
        dialog.resize(dialog.sizeHint());
        dialog.QWidget::show();
        // Delivers the pending layout and resize events; the geometry read below would otherwise
        // be from before the layout.
        QApplication::processEvents();
        QLabel* notice = nullptr;
        // The label is found by its translated beginning, looked up anew in each locale. If
        // several labels match, the last one wins.
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (l->text().startsWith(lookUpText(QStringLiteral("remark_with_colon"))))
                notice = l;
        ASSERT_TRUE(notice);
        const QRect text = notice->geometry();
        // heightForWidth gives the height the wrapped text needs at the label's present width; a
        // lower label would cut off lines.
        EXPECT_GE(text.height(), notice->heightForWidth(text.width())) << "the notice is cut";
        for (QWidget* b : dialog.findChildren<ButtonWidget*>()) {
            // Hidden buttons and those that start above the notice are left out. With a notice
            // from y 300 and 80 high, bottom() is 379: a button at 350 fails, one at 380 passes.
            if (!b->isVisible() || b->mapTo(&dialog, QPoint(0, 0)).y() < text.top())
                continue;
            EXPECT_GE(b->mapTo(&dialog, QPoint(0, 0)).y(), text.bottom()) << "a button over the notice";
        }
        const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            dialog.grab().save(QDir(out).filePath(QStringLiteral("account_add_%1.png").arg(QString::fromLatin1(language))));
        }
    }
    TranslationHost::current().setLocale(before);
}

// In its dialog box over a window, the form grows with the passphrase row that OKX and Bitget add: the notice stays
// whole and above the buttons after a switch of the exchange.
TEST(AccountAddView, TheBoxGrowsWithThePassphraseRow)
{
    Translation::ensureRegistered();
    for (const char* platform : {"OKX", "Bitget", "Binance"}) {
        SCOPED_TRACE(platform);
        QWidget window;
        window.resize(1200, 900);
        window.show();
        QPointer<OverlayDialogRoute> route = AccountAddDialog::open(&window);
        ASSERT_TRUE(route);
        // Lets the box settle at its first size before the exchange is switched, so that the check
        // below is about growing and not about the first layout.
        QApplication::processEvents();
        auto* dialog = window.findChild<AccountAddDialog*>();
        ASSERT_TRUE(dialog);
        auto* select = dialog->findChild<QComboBox*>();
        select->setCurrentIndex(select->findData(QString::fromLatin1(platform)));
        QApplication::processEvents();
        QLabel* notice = nullptr;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            if (l->text().startsWith(lookUpText(QStringLiteral("remark_with_colon"))))
                notice = l;
        ASSERT_TRUE(notice);
        // Mapped into the dialog's coordinates, the same ones the buttons' tops are mapped to, so
        // the two can be compared.
        const QRect text(notice->mapTo(dialog, QPoint(0, 0)), notice->size());
        EXPECT_GE(text.height(), notice->heightForWidth(text.width())) << "the notice is cut";
        for (ButtonWidget* b : dialog->findChildren<ButtonWidget*>()) {
            const int top = b->mapTo(dialog, QPoint(0, 0)).y();
            if (b->isVisible() && top >= text.top()) {
                EXPECT_GE(top, text.bottom()) << "a button over the notice";
            }
        }
        // The lower edges of the form and of its box belong to different widgets, so both are
        // mapped to the window before they are compared.
        EXPECT_LE(dialog->mapTo(&window, QPoint(0, dialog->height())).y(),
                  route->scope()->mapTo(&window, QPoint(0, route->scope()->height())).y())
            << "the form runs out of its box";
        // The route is popped and its events are run while the window it lies over still exists;
        // each platform then starts with a window of its own.
        route->pop();
        QApplication::processEvents();
    }
}

// The secret's eye shows and hides it; a platform change hides it again; a verified key gets the outlined button.
TEST(AccountAddView, SecretToggleAndVerifiedButton)
{
    Translation::ensureRegistered();
    AccountAddDialog dialog;
    dialog.QWidget::show();
    SecretVisibilityToggle* eye = dialog.secretToggle();
    ASSERT_TRUE(eye);
    EXPECT_EQ(dialog.secretField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->iconName(), QStringLiteral("assets/icons/visibility_off.svg"));
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(dialog.secretField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->iconName(), QStringLiteral("assets/icons/visibility.svg"));
    // The secret is readable at this point, so finding it hidden afterwards shows that the
    // platform change did it.
    auto* select = dialog.findChild<QComboBox*>();
    select->setCurrentIndex(select->findData(QStringLiteral("OKX")));
    EXPECT_EQ(dialog.secretField()->echoMode(), QLineEdit::Password);

    // Setting the status is enough to swap the buttons: no events are run in between, so the
    // dialog has to react within the set() call.
    dialog.form()->verifyStatus().set(VerifyButtonStatus::success);
    EXPECT_FALSE(dialog.verifyButton()->isVisible());
    ASSERT_TRUE(dialog.verifiedButton()->isVisible());
    EXPECT_EQ(dialog.verifiedButton()->text(), lookUpText(QStringLiteral("verified_label")));
    EXPECT_FALSE(dialog.verifiedButton()->options().showDisabledOverlay);
    EXPECT_EQ(dialog.verifiedButton()->options().borderColor, QColor::fromRgba(0xFF5ECC89));
    if (const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT"); !out.isEmpty()) {
        QDir().mkpath(out);
        dialog.grab().save(QDir(out).filePath(QStringLiteral("account_add_verified.png")));
    }
    // The swap works both ways: a failed status brings the verify button back, with another text.
    dialog.form()->verifyStatus().set(VerifyButtonStatus::failed);
    EXPECT_TRUE(dialog.verifyButton()->isVisible());
    EXPECT_EQ(dialog.verifyButton()->text(), QStringLiteral("reverify_label"));
}
