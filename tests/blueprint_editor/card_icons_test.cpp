// The card title icons and the icons of the canvas menus and the node panel come from the app's own resources and
// draw something.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "common/widgets/private/svg_asset_cache.h"
#include "pages/blueprint/blueprint_card_icons.h"

using namespace morvi;

namespace {

// The pixels the card icon lights on a black picture of the given device ratio.
int whitePixelsOf(const QString& asset, qreal dpr)
{
    QImage image(QSize(20, 20) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    QPainter p(&image);
    paintBlueprintCardIcon(p, asset, QRectF(4, 4, 12, 12));
    p.end();
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            white += qRed(image.pixel(x, y)) > 100 && qGreen(image.pixel(x, y)) > 100 && qBlue(image.pixel(x, y)) > 100 ? 1 : 0;
    return white;
}

bool renders(const QString& asset)
{
    QFile file(SvgAssetCache::resourcePath(asset));
    return file.open(QIODevice::ReadOnly) && QSvgRenderer(file.readAll()).isValid();
}

} // namespace

TEST(BlueprintCardIcons, EveryCategoryHasAnIconThatDrawsAtBothRatios)
{
    using C = BlueprintNodeCategory;
    for (C c : {C::market, C::indicator, C::chart, C::signal, C::logic, C::risk, C::order, C::function, C::tool, C::state, C::event}) {
        const QString asset = blueprintCategoryIcon(c);
        SCOPED_TRACE(asset.toStdString());
        ASSERT_TRUE(renders(asset));
        const int one = whitePixelsOf(asset, 1);
        const int two = whitePixelsOf(asset, 2);
        EXPECT_GT(one, 12);
        // At ratio 2 it covers more device pixels.
        EXPECT_GT(two, one * 3 / 2);
    }
    EXPECT_EQ(blueprintCategoryIcon(C::order), blueprintCategoryIcon(C::function));
    EXPECT_EQ(whitePixelsOf(QString(), 1), 0);
    EXPECT_EQ(whitePixelsOf(QStringLiteral("assets/svg/no_such_icon.svg"), 1), 0);
}

TEST(BlueprintCardIcons, TheMenusAndPanelsIconsAreInTheResources)
{
    for (const char* name : {"copy", "paste", "cut", "breakpoint", "close", "background_panel", "bluePrintsNew", "sub_node", "node"})
        EXPECT_TRUE(renders(QStringLiteral("assets/svg/") + QLatin1String(name) + QStringLiteral(".svg"))) << name;
}
