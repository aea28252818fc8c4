// The node panel's category column: the highlight band slides to the chosen row while the labels change style
// over the same run, the new row's label towards white and semi-bold, the old one's back to grey.
#include <gtest/gtest.h>

#include <QTest>

#include "blueprint_panels/panels_fixture.h"
#include "pages/blueprint/panels/node_panel_page.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using NodePanel = PanelsCase;

TEST_F(NodePanel, TheBandAndTheLabelStylesMoveTogetherToTheChosenCategory)
{
    NodeCategoryTabs tabs;
    tabs.resize(NodeCategoryTabs::kWidth, 500);
    tabs.show();
    EXPECT_EQ(tabs.selectedIndex(), 0);
    EXPECT_EQ(tabs.labelEmphasis(0), 1.0);
    EXPECT_EQ(tabs.labelEmphasis(3), 0.0);

    editor->setNodeCategoryFilter(BlueprintNodeCategory::chart);
    EXPECT_EQ(tabs.selectedIndex(), 3);
    ASSERT_TRUE(tabs.sliding());
    // Mid-run both labels are between their styles and the band between its rows.
    QTRY_VERIFY_WITH_TIMEOUT(!tabs.sliding() || (tabs.labelEmphasis(3) > 0 && tabs.labelEmphasis(0) < 1), 5000);
    if (tabs.sliding()) {
        EXPECT_LT(tabs.labelEmphasis(3), 1.0);
        EXPECT_GT(tabs.labelEmphasis(0), 0.0);
        EXPECT_NEAR(tabs.labelEmphasis(0) + tabs.labelEmphasis(3), 1.0, 1e-9);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!tabs.sliding(), 5000);
    EXPECT_EQ(tabs.bandTop(), 16 + 3 * 34);
    EXPECT_EQ(tabs.labelEmphasis(3), 1.0);
    EXPECT_EQ(tabs.labelEmphasis(0), 0.0);
    for (int i : {1, 2, 4, 11})
        EXPECT_EQ(tabs.labelEmphasis(i), 0.0) << i;

    // The same filter again starts nothing; none leads back to All.
    editor->setNodeCategoryFilter(BlueprintNodeCategory::chart);
    EXPECT_FALSE(tabs.sliding());
    editor->setNodeCategoryFilter(std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(!tabs.sliding(), 5000);
    EXPECT_EQ(tabs.bandTop(), 16);
    EXPECT_EQ(tabs.labelEmphasis(0), 1.0);
    EXPECT_EQ(tabs.labelEmphasis(3), 0.0);
}

} // namespace
