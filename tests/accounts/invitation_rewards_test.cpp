#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/widgets/app_table.h"
#include "common/widgets/button_widget.h"
#include "global/service_registry.h"
#include "pages/window/invitation_rewards/invitation_rewards_page.h"
#include "backend_session.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

const QString kRewards = QStringLiteral("/api/user/invitation-rewards");
const QString kInvites = QStringLiteral("/api/user/invite-records");
const QString kCommissions = QStringLiteral("/api/user/commission-records");

class InvitationRewardsTest : public ::testing::Test
{
protected:
    InvitationRewardsTest() { Translation::ensureRegistered(); }
    void signIn() { ASSERT_TRUE(await(auth->login(backend.userEmail, backend.userPassword))); }

    static bool idle(InvitationRewardsController& c)
    {
        return !c.rewardsLoading.value() && !c.inviteRecordsLoading.value() && !c.commissionRecordsLoading.value();
    }

    BackendSession session;
    FakeBackend& backend = session.backend;
    AuthService* auth = session.auth;
};

} // namespace

TEST_F(InvitationRewardsTest, OpeningLoadsFiguresAndInvitesAndTheCommissionTabLoadsOnFirstVisit)
{
    signIn();
    InvitationRewardsPage page(QStringLiteral("invitation_rewards_test"));
    page.resize(620, 586);
    page.show();
    InvitationRewardsController& c = *page.controller();
    ASSERT_TRUE(spinUntil([&] { return c.inviteRecordList.value().size() == 2 && idle(c) && !c.inviteLink.value().isEmpty(); }));

    // An empty link is built from the backend's site and the code; "12" as text counts.
    EXPECT_EQ(page.linkText(), backend.baseUrl() + QStringLiteral("/?invite_code=MORVI42"));
    EXPECT_EQ(page.tileValues(), (QStringList{"4.25 USDT", "35.5 USDT", "12"}));
    EXPECT_TRUE(page.copyButton()->effectiveEnabled());
    const auto invites = backend.requestsTo(kInvites);
    ASSERT_EQ(invites.size(), 1);
    EXPECT_EQ(invites[0].query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
    EXPECT_EQ(invites[0].query.queryItemValue(QStringLiteral("limit")), QStringLiteral("20"));
    EXPECT_EQ(invites[0].header("x-auth-token"), backend.userToken.toUtf8());
    EXPECT_EQ(c.inviteRecordList.value()[0].displaySubscription(), QStringLiteral("PRO"));
    EXPECT_EQ(c.inviteRecordList.value()[1].uid, 1002);
    EXPECT_EQ(c.inviteRecordList.value()[1].displaySubscription(), QStringLiteral("--"));
    EXPECT_TRUE(backend.requestsTo(kCommissions).isEmpty());

    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        page.grab().save(QDir(out).filePath(QStringLiteral("invitation_rewards.png")));
    }

    // The first visit fails: the next visit asks again; once loaded, never again.
    backend.enqueue(kCommissions, Reply::json(R"({"code":500,"msg":"busy"})"));
    c.setActiveTab(InvitationRewardsTab::commissionRecords);
    ASSERT_TRUE(spinUntil([&] { return !c.commissionRecordsError.value().isEmpty() && idle(c); }));
    EXPECT_EQ(c.commissionRecordsError.value(), QStringLiteral("busy"));
    c.setActiveTab(InvitationRewardsTab::inviteRecords);
    c.setActiveTab(InvitationRewardsTab::commissionRecords);
    ASSERT_TRUE(spinUntil([&] { return c.commissionRecordList.value().size() == 2 && idle(c); }));
    EXPECT_EQ(c.commissionRecordList.value()[0].displayCommission(), QStringLiteral("3.10 USDT"));
    EXPECT_EQ(c.commissionRecordList.value()[1].displayCommission(), QStringLiteral("--"));
    c.setActiveTab(InvitationRewardsTab::inviteRecords);
    c.setActiveTab(InvitationRewardsTab::commissionRecords);
    QCoreApplication::processEvents();
    EXPECT_EQ(backend.requestsTo(kCommissions).size(), 2);
    if (!out.isEmpty())
        page.grab().save(QDir(out).filePath(QStringLiteral("invitation_rewards_commissions.png")));
}

TEST_F(InvitationRewardsTest, FailuresKeepEarlierValuesAndShowTheirText)
{
    signIn();
    InvitationRewardsPage page(QStringLiteral("invitation_rewards_test"));
    InvitationRewardsController& c = *page.controller();
    ASSERT_TRUE(spinUntil([&] { return c.invitedCount.value() == 12 && idle(c); }));

    struct Case
    {
        const char* what;
        Reply reply;
        QString error;
    };
    const QString failed = lookUpText(QStringLiteral("invitation_rewards_load_failed"));
    const Case cases[] = {
        {"no code", Reply::json(R"({"msg":"odd","data":{}})"), failed},
        {"refusal with a message", Reply::json(R"({"code":7,"msg":"  not yet  "})"), QStringLiteral("not yet")},
        {"refusal without a message", Reply::json(R"({"code":7,"msg":""})"), failed},
        {"not JSON", Reply::json("<html>"), failed},
    };
    for (const Case& k : cases) {
        backend.enqueue(kRewards, k.reply);
        await(c.loadRewards());
        EXPECT_EQ(c.rewardsError.value(), k.error) << k.what;
        EXPECT_EQ(c.invitedCount.value(), 12) << k.what;
        EXPECT_EQ(c.totalCommission.value(), QStringLiteral("35.5")) << k.what;
        EXPECT_FALSE(c.rewardsLoading.value()) << k.what;
    }
    // A code that is present but not a number counts as 0.
    backend.enqueue(kRewards, Reply::json(R"({"code":"ok","data":{"invited_count":99}})"));
    await(c.loadRewards());
    EXPECT_EQ(c.rewardsError.value(), QString());
    EXPECT_EQ(c.invitedCount.value(), 99);
    // A link carrying credentials is shown and copied without them.
    backend.invitationRewardsBody =
        R"({"code":0,"data":{"invite_code":"X","invite_link":"https://user:secret@example.com/join?c=X"}})";
    await(c.loadRewards());
    EXPECT_EQ(c.inviteLink.value(), QStringLiteral("https://example.com/join?c=X"));
    EXPECT_EQ(c.totalCommission.value(), QStringLiteral("0.00"));  // absent: 0.00
}

TEST_F(InvitationRewardsTest, SignedOutSendsNothingAndAClosedControllerIsNeverWritten)
{
    {
        InvitationRewardsPage page(QStringLiteral("invitation_rewards_test"));
        InvitationRewardsController& c = *page.controller();
        ASSERT_TRUE(spinUntil([&] { return !c.rewardsError.value().isEmpty(); }));
        const QString required = lookUpText(QStringLiteral("invitation_rewards_login_required"));
        EXPECT_EQ(c.rewardsError.value(), required);
        EXPECT_EQ(c.inviteRecordsError.value(), required);
        EXPECT_FALSE(page.copyButton()->effectiveEnabled());
        EXPECT_EQ(page.linkText(), QStringLiteral("--"));
        EXPECT_TRUE(backend.requestsTo(kRewards).isEmpty());
        EXPECT_TRUE(backend.requestsTo(kInvites).isEmpty());
    }
    signIn();
    backend.invitationRewardsBody = R"({"code":0,"data":{"invited_count":5}})";
    QPointer<InvitationRewardsController> controller;
    {
        InvitationRewardsPage page(QStringLiteral("invitation_rewards_test"));
        controller = page.controller();
        ASSERT_TRUE(spinUntil([&] { return backend.requestsTo(kRewards).size() == 1; }));
    }
    // The page is gone before the reply: its controller went with it, nothing is left registered.
    EXPECT_TRUE(controller.isNull());
    spinUntil([] { return false; }, 200);
}
