/*
 * Works out where the home page's three dividers sit and turns drag movements into new stored
 * positions. The free resolve functions take a size plus a stored width or fraction and return
 * geometry clamped to the pane minimums. HomePageLayout holds the stored values, and a change in
 * them reaches the page through updated. Clamping during layout mostly leaves the stored value
 * alone, so a pane squeezed by a small window gets its size back when the window grows. The market
 * share is the exception, as the first layout with a height writes it.
 */
#include "pages/home/home_page_layout.h"

#include <algorithm>
#include <cmath>

namespace morvi {

namespace {

// The lower bound is applied last, so with lo above hi the result is lo, a case that std::clamp
// leaves undefined.
double clampTo(double v, double lo, double hi)
{
    return std::max(lo, std::min(v, hi));
}

} // namespace

HomePageLayout::HomePageLayout(QObject* parent)
    : QObject(parent)
{
    // A value left out of this list would change without raising updated, so a new Rx member has
    // to be added here too.
    for (RxNotifier* n : {leftWidth.notifier(), topHeightFraction.notifier(), marketPaneFraction.notifier(),
                          marketPaneFractionResolved.notifier(), isVerticalDragging.notifier(),
                          isHorizontalDragging.notifier(), isMarketDragging.notifier()})
        connect(n, &RxNotifier::changed, this, &HomePageLayout::updated);
}

HomeLimits homeColumnLimits(double usable)
{
    double minLeft = HomePageLayout::minLeftWidth;
    double minRight = HomePageLayout::minRightWidth;
    const double sum = minLeft + minRight;
    // Too narrow for both minimums: they shrink in proportion. At 185 usable pixels the scale is
    // 185 / 370 = 0.5, giving 75 and 110, so both limits become 75 and the divider is pinned.
    if (usable < sum) {
        const double scale = usable > 0 ? usable / sum : 0;
        minLeft *= scale;
        minRight *= scale;
    }
    HomeLimits limits;
    limits.lower = clampTo(minLeft, 0, std::max(0.0, usable));
    limits.upper = clampTo(usable - minRight, 0, std::max(0.0, usable));
    // Rounding in the scaled case can put lower a hair above upper, and clampTo would then favour
    // lower.
    if (limits.lower > limits.upper)
        limits.lower = limits.upper;
    return limits;
}

HomeColumnsGeometry resolveHomeColumns(double pageWidth, double leftWidth)
{
    HomeColumnsGeometry g;
    const double w = std::max(0.0, pageWidth);
    g.usableWidth = clampTo(w - HomePageLayout::dividerThickness, 0, w);
    const HomeLimits limits = homeColumnLimits(g.usableWidth);
    g.lowerLimit = limits.lower;
    g.upperLimit = limits.upper;
    // For a 401 pixel page the usable width is 400 and the limits are 150 and 180, so a stored 300
    // is shown as 180 and the right column keeps its 220.
    g.leftWidth = clampTo(leftWidth, g.lowerLimit, g.upperLimit);
    g.rightWidth = clampTo(g.usableWidth - g.leftWidth, 0, g.usableWidth);
    // Centres the strip on the left column's edge: an edge at 180 puts the strip from 177.5 to
    // 182.5.
    g.handleLeft = g.leftWidth - HomePageLayout::dividerHandleThickness / 2;
    return g;
}

HomeRightColumnGeometry resolveHomeRightColumn(double height, double topHeightFraction)
{
    HomeRightColumnGeometry g;
    const double r = std::max(0.0, height);
    const double a = clampTo(r - HomePageLayout::dividerThickness, 0, r);
    g.usableHeight = a;
    double top = 0;
    double bottom = 0;
    // Without usable height both minimum fractions stay 0, which avoids a division by zero and
    // leaves both panes at height 0.
    if (a != 0) {
        top = clampTo(HomePageLayout::minTopHeight / a, 0, 1);
        bottom = clampTo(HomePageLayout::minBottomHeight / a, 0, 1);
    }
    // When the minimums do not fit together they are scaled to add up to 1. At 200 usable pixels
    // each is 0.6 and becomes 0.5, so both panes get 100.
    if (top + bottom > 1) {
        const double sum = top + bottom;
        top /= sum;
        bottom /= sum;
    }
    g.upperFraction = clampTo(1 - bottom, 0, 1);
    g.lowerFraction = std::min(top, g.upperFraction);
    g.boardHeight = clampTo(topHeightFraction, g.lowerFraction, g.upperFraction) * a;
    g.tablesHeight = a - g.boardHeight;
    g.handleTop = g.boardHeight - HomePageLayout::dividerHandleThickness / 2;
    return g;
}

HomeLeftColumnShares resolveHomeLeftShares(double height)
{
    HomeLeftColumnShares s;
    double top = 0;
    double bottom = 0;
    // The raw ratios are not clamped before they are scaled, so a short column is still split 250
    // to 120. The caller passes a height of at least 0.
    if (height != 0) {
        top = HomePageLayout::minMarketPaneHeight / height;
        bottom = HomePageLayout::minResourcePaneHeight / height;
    }
    if (top + bottom > 1) {
        const double sum = top + bottom;
        top /= sum;
        bottom /= sum;
    }
    s.topShare = clampTo(top, 0, 1);
    s.bottomShare = clampTo(bottom, 0, 1);
    s.upperLimit = clampTo(1 - s.bottomShare, 0, 1);
    s.lowerLimit = std::min(s.topShare, s.upperLimit);
    return s;
}

// Traced for a first layout at height 800: the share is 1 - 350 / 800 = 0.5625, the weights are
// 563 and 438, rest is 794, and the panes get 447 and 347 pixels.
HomeLeftColumnGeometry resolveHomeLeftColumn(double height, HomePageLayout& layout)
{
    HomeLeftColumnGeometry g;
    const double h = std::max(0.0, height);
    g.shares = resolveHomeLeftShares(h);
    const double share = clampTo(layout.resolveMarketPaneFraction(h, g.shares.lowerLimit, g.shares.bottomShare),
                                 g.shares.lowerLimit, g.shares.upperLimit);
    g.marketShare = share;
    const double resourceShare = clampTo(1 - share, 0, 1);
    // Weights are whole thousandths and at least 1, so their sum can be divided by and neither
    // pane loses its weight entirely.
    g.marketWeight = std::max(1, int(std::round(share * 1000)));
    g.resourceWeight = std::max(1, int(std::round(resourceShare * 1000)));
    const int rest = std::max(0, int(std::floor(h)) - int(HomePageLayout::dividerThickness)
                                     - int(HomePageLayout::dividerHandleThickness));
    g.marketHeight = int(std::round(double(rest) * g.marketWeight / double(g.marketWeight + g.resourceWeight)));
    // Taking the remainder instead of rounding a second time makes the two heights add up to
    // exactly rest.
    g.resourceHeight = rest - g.marketHeight;
    return g;
}

void HomePageLayout::updateLeftWidthFraction(double delta, double usableWidth)
{
    // A page without width keeps its stored value, where clamping to limits of 0 would wipe it
    // out.
    if (usableWidth <= 0)
        return;
    const HomeLimits limits = homeColumnLimits(usableWidth);
    leftWidth.set(clampTo(leftWidth.value() + delta, limits.lower, limits.upper));
}

void HomePageLayout::updateTopHeightFraction(double delta, double height, double lowerLimit, double upperLimit)
{
    if (height <= 0)
        return;
    // clampTo favours the lower bound, so it is pulled down first to let the upper one win.
    if (lowerLimit > upperLimit)
        lowerLimit = upperLimit;
    // The pixel delta becomes a fraction of the height: 30 pixels of 600 move the divider by 0.05.
    topHeightFraction.set(clampTo(topHeightFraction.value() + delta / height, lowerLimit, upperLimit));
}

double HomePageLayout::resolveMarketPaneFraction(double height, double lowerLimit, double bottomShare)
{
    const double lower = clampTo(lowerLimit, 0, 1);
    const double upper = clampTo(1 - bottomShare, 0, 1);
    // With lower above upper the upper one wins, as in the layout.
    auto limit = [&](double v) { return std::min(std::max(v, lower), upper); };
    // Runs once, at the first positive height, and leaves 350 pixels to the lower pane where the
    // limits allow: 0.65 for a height of 1000. Calls at height 0 must not use up this step, so
    // they fall through to the stored default.
    if (height > 0 && !marketPaneFractionResolved.value()) {
        const double share = limit(1 - clampTo(350 / height, 0, 1));
        marketPaneFraction.set(share);
        marketPaneFractionResolved.set(true);
        return share;
    }
    return limit(marketPaneFraction.value());
}

void HomePageLayout::updateMarketPaneFraction(double delta, double height, double lowerLimit, double bottomShare)
{
    if (height <= 0)
        return;
    // A drag counts as the user's choice, so a later layout must not replace it with the initial
    // share.
    marketPaneFractionResolved.set(true);
    const double upper = clampTo(1 - bottomShare, 0, 1);
    marketPaneFraction.set(std::min(std::max(marketPaneFraction.value() + delta / height, lowerLimit), upper));
}

void HomePageLayout::setVerticalDragging(bool dragging)
{
    isVerticalDragging.set(dragging);
}

void HomePageLayout::setHorizontalDragging(bool dragging)
{
    isHorizontalDragging.set(dragging);
}

void HomePageLayout::setMarketDragging(bool dragging)
{
    isMarketDragging.set(dragging);
}

} // namespace morvi
