/*
 * Builds two sideways price profiles from the visible candles and paints them over the chart: one
 * spreads each candle's volume over price rows, the other marks the rows that each group of
 * candles traded through. Both take equal rows from rowRange, find the fullest row and grow a
 * value area around it with profileValueArea. Each draw builds its profile afresh, maps prices to
 * pixels through a ProfileMapper and clips to the pane. Only letter glyphs and painted letter
 * tiles are kept between frames.
 */
#include "indicators/profile_renderers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

namespace qix {

namespace {

// Row j covers lo + j * step to lo + (j + 1) * step, so row 0 is the cheapest. rowRange hands out
// only a finite step above zero, which rowOf divides by.
struct PriceRange
{
    double lo;
    double hi;
    double step;
};

// Row range from the smallest low to the largest high, widened around the last close when flat; none when
// it cannot be formed (a low or high that is not finite gives none).
std::optional<PriceRange> rowRange(KLineSpan candles, int n)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const KLineEntity& c : candles) {
        if (!std::isfinite(c.low) || !std::isfinite(c.high))
            return std::nullopt;
        lo = std::min(lo, c.low);
        hi = std::max(hi, c.high);
    }
    // An empty span leaves both start values infinite and ends here, before candles.back() is
    // used.
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return std::nullopt;
    if (std::fabs(hi - lo) < 1e-12) {
        const double close = candles.back().close;
        if (!std::isfinite(close))
            return std::nullopt;
        // A close of 100 gives a pad of 0.1 and the range 99.9 to 100.1; a close of 5 would give
        // 0.005, so 0.01 is used.
        const double pad = std::max(std::fabs(close) * 0.001, 0.01);
        lo = close - pad;
        hi = close + pad;
    }
    const double step = (hi - lo) / n;
    // The negated test also refuses NaN, and the second one a range too large for a double.
    if (!(step > 0) || !std::isfinite(step))
        return std::nullopt;
    return PriceRange{lo, hi, step};
}

// With lo 100, step 2 and ten rows, 105 falls in row 2. The top price 120 gives 10 and is moved
// into row 9, as is anything above it. NaN goes to row 0. Clamping comes before the cast, because
// converting a double outside the range of int is undefined.
int rowOf(double price, const PriceRange& r, int n)
{
    const double f = std::floor((price - r.lo) / r.step);
    if (!std::isfinite(f))
        return f > 0 ? n - 1 : 0;
    return int(std::clamp(f, 0.0, double(n - 1)));
}

// Vertical mapping shared by both profiles.
struct ProfileMapper
{
    // The highest price maps to top, and y grows as the price falls. Prices outside the span give
    // a y outside the pane, so callers clamp it.
    double top, bottom, max, span;
    double y(double price) const { return top + (bottom - top) * (max - price) / span; }
};

// Full-chart mode stretches the profile's own price range over the pane, so its rows no longer
// line up with the candles' scale; the other mode follows the chart's bounds.
ProfileMapper profileMapper(const QRectF& rect, bool fullChart, double profileMax, double profileMin,
    const QixBounds& bounds)
{
    const double max = fullChart ? profileMax : bounds.max;
    const double min = fullChart ? profileMin : bounds.min;
    double span = max - min;
    // Keeps y from dividing by zero; written as a negation so that NaN is replaced as well.
    if (!(std::fabs(span) >= 1e-12))
        span = 1;
    return {rect.top(), rect.bottom(), max, span};
}

// The floor is never above the cap, which std::clamp requires. With a share of 0.45, a maximum of
// 240 and a floor of 40, a chart 1000 wide at ratio 0.3 wants 300 and gets 240. A chart 60 wide
// has a cap of 27, so the floor drops to 27 and that is the result for any ratio.
double clampedWidth(double chartWidth, double ratio, double capShare, double capMax, double floorMax)
{
    const double cap = std::max(1.0, std::min(capShare * chartWidth, capMax));
    const double floor = std::min(cap, floorMax);
    const double want = chartWidth * ratio;
    return std::clamp(std::isfinite(want) ? want : floor, floor, cap);
}

// Fills the value area from `anchor` across `reach`, between two prices clamped to the rect.
void fillValueArea(QPainter& canvas, const QRectF& rect, const ProfileMapper& map, double high, double low,
    double anchor, double reach, const QColor& color)
{
    auto clampY = [&](double y) { return std::clamp(y, rect.top(), rect.bottom()); };
    const double y1 = clampY(map.y(high));
    const double y2 = clampY(map.y(low));
    // reach is negative for a right-aligned profile, so the corners are sorted to keep width and
    // height from going negative.
    canvas.fillRect(QRectF(QPointF(std::min(anchor, anchor + reach), std::min(y1, y2)),
                        QPointF(std::max(anchor, anchor + reach), std::max(y1, y2))),
        color);
}

} // namespace

QString toString(VolumeProfileGraphStyle v)
{
    static const char* const names[] = {"bars", "area", "barsAndArea"};
    // The table is read by enumerator value, so its order must follow the enum's.
    return QStringLiteral("VolumeProfileGraphStyle.") + QLatin1String(names[int(v)]);
}

QString toString(VolumeProfileHeightMode v)
{
    return QStringLiteral("VolumeProfileHeightMode.")
        + (v == VolumeProfileHeightMode::fullChart ? QStringLiteral("fullChart") : QStringLiteral("priceScale"));
}

QString toString(MarketProfileTpoStyle v)
{
    return QStringLiteral("MarketProfileTpoStyle.")
        + (v == MarketProfileTpoStyle::letters ? QStringLiteral("letters") : QStringLiteral("blocks"));
}

QString toString(MarketProfileHeightMode v)
{
    return QStringLiteral("MarketProfileHeightMode.")
        + (v == MarketProfileHeightMode::fullChart ? QStringLiteral("fullChart") : QStringLiteral("priceScale"));
}

// Grows a band of neighbouring rows from poc, taking the fuller side each time, until it holds
// target; both returned indices are inclusive. For totals {1, 4, 9, 6, 2}, poc 2 and target 15, it
// starts with 9, prefers 6 to 4, reaches 15 and returns {2, 3}. totals must not be empty and poc
// must be a valid row.
std::pair<int, int> profileValueArea(const QList<double>& totals, int poc, double target)
{
    const int n = int(totals.size());
    int low = poc;
    int high = poc;
    double covered = totals.value(poc);
    while (covered < target) {
        // Rounding can leave covered just short of a target equal to the whole sum; with no rows
        // left the loop must still end.
        if (low == 0 && high == n - 1)
            break;
        // -1 marks a side that has run out. Totals are not negative, so the other side wins and no
        // index leaves the list.
        const double below = low > 0 ? totals[low - 1] : -1;
        const double above = high < n - 1 ? totals[high + 1] : -1;
        // On a tie the lower row is taken.
        if (below < above) {
            ++high;
            covered += totals[high];
        } else {
            --low;
            covered += totals[low];
        }
    }
    return {low, high};
}

VolumeProfileRenderer::VolumeProfileRenderer(QColor up, QColor down)
    : IndicatorRenderer(true, QStringLiteral("VPVR"), QStringLiteral("Visible Range Volume Profile"))
    , upColor(up)
    , downColor(down)
{
}

// Shares each candle's volume among the rows its range overlaps and keeps rising and falling
// volume apart. Gives nothing when there are no candles, no usable price range or no volume.
std::optional<VolumeProfileSnapshot> VolumeProfileRenderer::buildProfile(KLineSpan candles) const
{
    if (candles.empty())
        return std::nullopt;
    const int n = std::clamp(rows, 8, 120);
    const auto range = rowRange(candles, n);
    if (!range)
        return std::nullopt;
    QList<double> total(n, 0.0), up(n, 0.0), down(n, 0.0);
    for (const KLineEntity& c : candles) {
        // Drops zero, negative, NaN and infinite volume, any of which would spoil the sums.
        if (!(c.volume > 0) || !std::isfinite(c.volume))
            continue;
        const double bottom = std::min(c.low, c.high);
        const double top = std::max(c.low, c.high);
        // An unchanged close counts as rising.
        const bool rising = c.close >= c.open;
        const double span = top - bottom;
        auto add = [&](int j, double v) {
            total[j] += v;
            (rising ? up : down)[j] += v;
        };
        if (std::fabs(span) < 1e-12) {
            // Without a range the close places the volume; a close that is no number has no row.
            if (!std::isnan(c.close))
                add(rowOf(c.close, *range, n), c.volume);
            continue;
        }
        const int first = rowOf(bottom, *range, n);
        const int last = rowOf(top, *range, n);
        // A candle from 100 to 104 with volume 80 over rows of 2 starting at 99 overlaps them by
        // 1, 2 and 1, which adds 20, 40 and 20.
        for (int j = first; j <= last; ++j) {
            const double overlap = std::max(0.0, std::min(top, range->lo + (j + 1) * range->step)
                - std::max(bottom, range->lo + j * range->step));
            if (overlap > 0)
                add(j, c.volume * overlap / span);
        }
    }
    int poc = 0;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        // The strict comparison keeps the lowest of several equally full rows.
        if (total[j] > total[poc])
            poc = j;
        sum += total[j];
    }
    const double maxVolume = total[poc];
    // Also protects draw, which divides by maxVolume.
    if (!(maxVolume > 0) || !(sum > 0))
        return std::nullopt;
    const auto [vaLow, vaHigh] = profileValueArea(total, poc, sum * std::clamp(valueAreaPercent, 0.1, 1.0));
    VolumeProfileSnapshot s;
    s.valueAreaLowIndex = vaLow;
    s.valueAreaHighIndex = vaHigh;
    s.maxVolume = maxVolume;
    // Rows are stored from the lowest price up; draw takes the profile's range from the first and
    // last of them.
    for (int j = 0; j < n; ++j)
        s.bins.push_back({range->lo + j * range->step, range->lo + (j + 1) * range->step, total[j], up[j], down[j]});
    return s;
}

// At most 45% of the chart and 240 pixels, and at least 40 where that limit allows.
double VolumeProfileRenderer::profileWidth(double chartWidth) const
{
    return clampedWidth(chartWidth, maxWidthRatio, 0.45, 240, 40);
}

void VolumeProfileRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int, double, double)
{
    if (visible.empty() || !(rect.height() > 0) || !(rect.width() > 0))
        return;
    const auto profile = buildProfile(visible);
    if (!profile)
        return;
    const double width = profileWidth(rect.width());
    const double anchor = alignRight ? rect.right() - 4 : rect.left() + 4;
    // Bars grow away from the anchor: leftwards when aligned right, rightwards otherwise.
    const double dir = alignRight ? -1 : 1;
    const ProfileMapper map = profileMapper(rect, heightMode == VolumeProfileHeightMode::fullChart,
        profile->bins.last().high, profile->bins.first().low, bounds);
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    // Painted first, so the profile lies on top of it.
    if (showValueArea)
        fillValueArea(canvas, rect, map, profile->bins[profile->valueAreaHighIndex].high,
            profile->bins[profile->valueAreaLowIndex].low, anchor, dir * width, valueAreaColor);
    // Geometry of one visible row; tip is the bar's end away from the anchor, which the area
    // outline passes through.
    struct Layout
    {
        VolumeProfileBin bin;
        QRectF rect;
        double length;
        QPointF tip;
    };
    QList<Layout> layouts;
    for (const VolumeProfileBin& bin : profile->bins) {
        const double yA = map.y(bin.high);
        const double yB = map.y(bin.low);
        const double top = std::clamp(std::min(yA, yB), rect.top(), rect.bottom());
        const double bottom = std::clamp(std::max(yA, yB), rect.top(), rect.bottom());
        // Clamping collapses a row above the pane onto its top edge and one below onto its bottom
        // edge, so these comparisons find both.
        if (bottom <= rect.top() || top >= rect.bottom())
            continue;
        // A row 10 pixels high at ratio 0.8 gives a bar of 8, centred in the row. Thin rows still
        // get one pixel.
        const double thickness = std::max(1.0, (bottom - top) * std::clamp(barHeightRatio, 0.2, 1.0));
        // The fullest row takes the whole width and the others a proportional part.
        const double length = bin.volume * width / profile->maxVolume;
        const double centre = (top + bottom) / 2;
        const double x1 = alignRight ? anchor - length : anchor;
        layouts.push_back({bin, QRectF(x1, centre - thickness / 2, length, thickness), length,
            QPointF(anchor + dir * length, centre)});
    }
    auto alpha = [](QColor c, double a) {
        c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
        return c;
    };
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // The outline runs from the anchor through the tips, lowest price first, and back to the
    // anchor. Painted before the bars, it lies beneath them when both are shown.
    if (graphStyle != VolumeProfileGraphStyle::bars && !layouts.isEmpty()) {
        QPainterPath area;
        area.moveTo(anchor, layouts.first().tip.y());
        for (const Layout& l : layouts)
            area.lineTo(l.tip);
        area.lineTo(anchor, layouts.last().tip.y());
        area.closeSubpath();
        canvas.fillPath(area, alpha(areaColor, opacity * 0.58));
        canvas.setPen(QPen(alpha(areaColor, opacity), 1.0));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawPath(area);
    }
    if (graphStyle != VolumeProfileGraphStyle::area) {
        // Turned off so that the bar rectangles are filled with hard edges.
        canvas.setRenderHint(QPainter::Antialiasing, false);
        for (const Layout& l : layouts) {
            // Nothing to paint for an empty row, and the share below divides by its volume.
            if (!(l.bin.volume > 0))
                continue;
            if (splitBullBear) {
                const double share = std::clamp(l.bin.upVolume / l.bin.volume, 0.0, 1.0);
                const double upLen = share * l.length;
                const double top = l.rect.top();
                const double h = l.rect.height();
                // Rising volume sits at the anchor and falling volume follows it: a bar of 100
                // with a share of 0.6 has 60 rising pixels, then 40 falling ones.
                const QRectF upPart = alignRight ? QRectF(anchor - upLen, top, upLen, h) : QRectF(anchor, top, upLen, h);
                const QRectF downPart = alignRight ? QRectF(anchor - l.length, top, l.length - upLen, h)
                                                   : QRectF(anchor + upLen, top, l.length - upLen, h);
                canvas.fillRect(downPart, alpha(downColor, opacity));
                canvas.fillRect(upPart, alpha(upColor, opacity));
            } else {
                canvas.fillRect(l.rect, alpha(l.bin.upVolume >= l.bin.downVolume ? upColor : downColor, opacity));
            }
        }
    }
    canvas.restore();
}

MarketProfileRenderer::MarketProfileRenderer(QColor up, QColor down)
    : IndicatorRenderer(true, QStringLiteral("Market Profile"), QStringLiteral("Time Price Opportunity Profile"))
    , upColor(up)
    , downColor(down)
{
}

QColor MarketProfileRenderer::letterColor(int periodIndex)
{
    static const QRgb palette[26] = {0xFFF87171, 0xFFFB923C, 0xFFFBBF24, 0xFFA3E635, 0xFF34D399, 0xFF2DD4BF,
        0xFF38BDF8, 0xFF60A5FA, 0xFF818CF8, 0xFFA78BFA, 0xFFE879F9, 0xFFF472B6, 0xFFDC2626, 0xFFEA580C, 0xFFD97706,
        0xFF65A30D, 0xFF16A34A, 0xFF0D9488, 0xFF0891B2, 0xFF2563EB, 0xFF4F46E5, 0xFF7C3AED, 0xFFC026D3, 0xFFDB2777,
        0xFF475569, 0xFF94A3B8};
    // The remainder of a negative number is negative in C++, hence the second step: -1 gives 25
    // and 27 gives 1.
    return QColor::fromRgba(palette[((periodIndex % 26) + 26) % 26]);
}

// Cuts the candles into periods of p, counted from the first visible one, and gives each period
// one cell in every row between its low and high. With p = 3, eight candles make periods of 3, 3
// and 2. Scrolling moves the cuts, so a candle's letter can change.
std::optional<MarketProfileSnapshot> MarketProfileRenderer::buildProfile(KLineSpan candles) const
{
    if (candles.empty())
        return std::nullopt;
    const int n = std::clamp(rows, 8, 80);
    const int p = std::clamp(periodSize, 1, 96);
    const auto range = rowRange(candles, n);
    if (!range)
        return std::nullopt;
    MarketProfileSnapshot s;
    for (int j = 0; j < n; ++j)
        s.bins.push_back({range->lo + j * range->step, range->lo + (j + 1) * range->step, {}});
    static const std::array<QString, 26> letters = [] {
        std::array<QString, 26> out;
        for (int i = 0; i < 26; ++i)
            out[size_t(i)] = QString(QChar(u'A' + i));
        return out;
    }();
    // The rows each period traded through, counted first so every row's cells are allocated once.
    struct Span
    {
        int period, from, to;
        bool bullish;
    };
    std::vector<Span> spans;
    const size_t count = candles.size();
    spans.reserve(count / size_t(p) + 1);
    std::vector<int> perRow(size_t(n), 0);
    int k = 0;
    for (size_t first = 0; first < count; first += size_t(p), ++k) {
        // Inclusive index of the period's last candle; the final period may be shorter than p.
        const size_t last = std::min(count, first + size_t(p)) - 1;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        bool broken = false;
        for (size_t i = first; i <= last; ++i) {
            if (!std::isfinite(candles[i].low) || !std::isfinite(candles[i].high))
                broken = true;
            lo = std::min(lo, candles[i].low);
            hi = std::max(hi, candles[i].high);
        }
        if (broken || !std::isfinite(lo) || !std::isfinite(hi))
            continue;
        const int a = rowOf(lo, *range, n);
        const int b = rowOf(hi, *range, n);
        // The direction compares the first candle's open with the last one's close, not the
        // candles one by one.
        spans.push_back({k, a, b, candles[last].close >= candles[first].open});
        for (int j = a; j <= b; ++j)
            ++perRow[size_t(j)];
    }
    for (int j = 0; j < n; ++j)
        s.bins[j].cells.reserve(perRow[size_t(j)]);
    // Periods are added in time order, so each row's cells run from oldest to newest. draw relies
    // on this when it has to leave some out.
    for (const Span& sp : spans) {
        // After 26 periods the letters start again, so period 26 is an A like period 0.
        const MarketProfileCell cell{sp.period, letters[size_t(sp.period % 26)], sp.bullish};
        for (int j = sp.from; j <= sp.to; ++j)
            s.bins[j].cells.push_back(cell);
    }
    // Here the value area is measured in cells, not in volume.
    QList<double> counts;
    int poc = 0;
    double total = 0;
    for (int j = 0; j < n; ++j) {
        counts.push_back(double(s.bins[j].cells.size()));
        if (counts[j] > counts[poc])
            poc = j;
        total += counts[j];
    }
    if (counts[poc] == 0 || total == 0)
        return std::nullopt;
    const auto [vaLow, vaHigh] = profileValueArea(counts, poc, total * std::clamp(valueAreaPercent, 0.1, 1.0));
    s.valueAreaLowIndex = vaLow;
    s.valueAreaHighIndex = vaHigh;
    return s;
}

// At most 55% of the chart and 360 pixels, and at least 48 where that limit allows.
double MarketProfileRenderer::profileWidth(double chartWidth) const
{
    return clampedWidth(chartWidth, maxWidthRatio, 0.55, 360, 48);
}

// Looks up glyph indices and advances for A to Z once per font and size. Use the returned
// reference at once, since a later call may clear the cache.
const MarketProfileRenderer::LetterGlyphs& MarketProfileRenderer::letterGlyphs(const QFont& font, double pixelSize)
{
    const QString key = font.key() + QLatin1Char('@') + QString::number(pixelSize);
    auto it = m_glyphs.find(key);
    if (it != m_glyphs.end())
        return *it;
    if (m_glyphs.size() > 32)
        m_glyphs.clear();
    QFont f = font;
    // QFont takes whole pixel sizes only, so 7.8 is rounded to 8 to find the face, and the raw
    // font is then set to the exact 7.8.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    LetterGlyphs g;
    g.font = QRawFont::fromFont(f);
    g.font.setPixelSize(pixelSize);
    QString alphabet;
    for (int i = 0; i < 26; ++i)
        alphabet += QChar(u'A' + i);
    const QList<quint32> glyphs = g.font.glyphIndexesForString(alphabet);
    const QList<QPointF> advances = g.font.advancesForGlyphIndexes(glyphs);
    for (int i = 0; i < 26 && i < glyphs.size() && i < advances.size(); ++i) {
        g.glyph[i] = glyphs[i];
        g.advance[i] = advances[i].x();
    }
    // A line exactly one font size high, ascent and descent scaled to fill it.
    const double natural = g.font.ascent() + g.font.descent();
    g.height = pixelSize;
    // An ascent of 9 and descent of 3 at size 10 give a scaled ascent of 7.5. A font without
    // usable metrics puts the baseline at the bottom of the line.
    g.ascent = natural > 0 ? g.font.ascent() * pixelSize / natural : pixelSize;
    return *m_glyphs.insert(key, g);
}

const QImage& MarketProfileRenderer::letterTile(const QFont& font, double side, int letter, double alpha, qreal dpr)
{
    const double px = std::max(1.0, side * 0.78);
    // The key names everything that changes the pixels; the colour needs no part of its own,
    // because it follows from the letter.
    const QString key = QStringLiteral("%1@%2/%3/%4/%5/%6")
                            .arg(font.key())
                            .arg(px)
                            .arg(side)
                            .arg(letter)
                            .arg(alpha)
                            .arg(dpr);
    auto it = m_tiles.find(key);
    if (it != m_tiles.end())
        return *it;
    if (m_tiles.size() > 26 * 8)
        m_tiles.clear();
    // The image is sized in device pixels: a side of 10 at a ratio of 1.5 needs 15. Rounding up
    // keeps a fraction from being cut off, and setting the ratio lets the painting below use
    // logical units.
    const int edge = std::max(1, int(std::ceil(side * dpr)));
    QImage tile(edge, edge, QImage::Format_ARGB32_Premultiplied);
    tile.setDevicePixelRatio(dpr);
    // A new QImage has undefined contents, and the square may not cover the last pixel row and
    // column fully.
    tile.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image goes into the cache.
        QPainter p(&tile);
        QColor fill = letterColor(letter);
        fill.setAlphaF(float(alpha));
        p.fillRect(QRectF(0, 0, side, side), fill);
        const LetterGlyphs& g = letterGlyphs(font, px);
        QGlyphRun run;
        run.setRawFont(g.font);
        run.setGlyphIndexes({g.glyph[letter]});
        // Centres the letter by its advance and its line height, then moves down by the ascent,
        // because a glyph is placed by its baseline.
        run.setPositions({QPointF((side - g.advance[letter]) / 2, (side - g.height) / 2 + g.ascent)});
        p.setPen(Qt::black);
        p.drawGlyphRun(QPointF(0, 0), run);
    }
    return *m_tiles.insert(key, tile);
}

// Lays the cells out row by row and paints them afterwards in bulk, above the value area. Blocks
// take their colours from the direction or from cellColor, letters from the palette by period.
void MarketProfileRenderer::draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds,
    int, double, double)
{
    if (visible.empty() || !(rect.height() > 0) || !(rect.width() > 0))
        return;
    const auto profile = buildProfile(visible);
    if (!profile)
        return;
    const double width = profileWidth(rect.width());
    const double anchor = alignRight ? rect.right() - 4 : rect.left() + 4;
    const double dir = alignRight ? -1 : 1;
    const ProfileMapper map = profileMapper(rect, heightMode == MarketProfileHeightMode::fullChart,
        profile->bins.last().high, profile->bins.first().low, bounds);
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    if (showValueArea)
        fillValueArea(canvas, rect, map, profile->bins[profile->valueAreaHighIndex].high,
            profile->bins[profile->valueAreaLowIndex].low, anchor, dir * width, valueAreaColor);
    constexpr double gap = 0.5;
    const double alphaF = std::clamp(opacity, 0.0, 1.0);
    const bool letters = tpoStyle == MarketProfileTpoStyle::letters;
    QFont font = canvas.font();
    font.setWeight(QFont::Normal);
    // Blocks are gathered by colour and filled in a few calls; a lettered cell is a tile painted once per letter,
    // size and opacity, never text laid out per cell.
    struct Fill
    {
        QRgb rgba;
        QList<QRectF> rects;
    };
    std::vector<Fill> fills;
    // A linear search is enough, as blocks use at most two colours. The list returned must be
    // filled before the next call, since adding a colour can move the others.
    auto fillFor = [&](const QColor& c) -> QList<QRectF>& {
        const QRgb rgba = c.rgba();
        for (Fill& f : fills) {
            if (f.rgba == rgba)
                return f.rects;
        }
        fills.push_back({rgba, {}});
        return fills.back().rects;
    };
    struct Tile
    {
        QPointF at;
        const QImage* image;
    };
    std::vector<Tile> tiles;
    // The frame's tiles by letter, for the cell size at hand.
    const QImage* tileOf[26] = {};
    double tileSide = -1;
    // Tiles are made for the target's pixel ratio, so they are not rescaled when drawn.
    const qreal dpr = canvas.device() ? canvas.device()->devicePixelRatioF() : 1.0;
    for (const MarketProfileBin& bin : profile->bins) {
        if (bin.cells.isEmpty())
            continue;
        const double yA = map.y(bin.high);
        const double yB = map.y(bin.low);
        const double top = std::clamp(std::min(yA, yB), rect.top(), rect.bottom());
        const double bottom = std::clamp(std::max(yA, yB), rect.top(), rect.bottom());
        if (bottom <= rect.top() || top >= rect.bottom())
            continue;
        // cellSize is held between 6 and 24, then limited by the row height less half a pixel, but
        // not below 1. A size of 10 in a row 8 pixels high becomes 7.5.
        const double side = std::min(std::clamp(cellSize, 6.0, 24.0), std::max(1.0, std::max(1.0, bottom - top) - 0.5));
        // A width of 240 with sides of 7.5 and the gap of 0.5 holds 30 cells.
        const qsizetype maxCells = std::max<qsizetype>(1, qsizetype(std::floor(width / (side + gap))));
        // When a row has more cells than fit, the oldest ones at the front are left out.
        const qsizetype skip = bin.cells.size() > maxCells ? bin.cells.size() - maxCells : 0;
        const qsizetype c = bin.cells.size() - skip;
        // Aligned right, the block of c cells and c - 1 gaps ends at the anchor, still with the
        // oldest cell on the left.
        const double startX = alignRight ? anchor - (double(c) * side + double(std::max<qsizetype>(0, c - 1)) * gap)
                                         : anchor;
        const double centerY = (top + bottom) / 2;
        for (qsizetype j = 0; j < c; ++j) {
            const MarketProfileCell& cell = bin.cells[skip + j];
            const QRectF square(startX + double(j) * (side + gap), centerY - side / 2, side, side);
            if (letters) {
                const int letter = ((cell.periodIndex % 26) + 26) % 26;
                // Rows cut by the pane's edge can have smaller cells, so a new side starts the
                // letter table afresh.
                if (side != tileSide) {
                    tileSide = side;
                    std::fill(std::begin(tileOf), std::end(tileOf), nullptr);
                }
                if (!tileOf[letter])
                    tileOf[letter] = &letterTile(font, side, letter, alphaF, dpr);
                tiles.push_back({square.topLeft(), tileOf[letter]});
                continue;
            }
            QColor fill = splitBullBear ? (cell.bullish ? upColor : downColor) : cellColor;
            fill.setAlphaF(float(alphaF));
            fillFor(fill).push_back(square);
        }
    }
    // Without this, drawRects would also outline every block with the current pen.
    canvas.setPen(Qt::NoPen);
    for (const Fill& f : fills) {
        canvas.setBrush(QColor::fromRgba(f.rgba));
        canvas.drawRects(f.rects.constData(), int(f.rects.size()));
    }
    for (const Tile& t : tiles)
        canvas.drawImage(t.at, *t.image);
    canvas.restore();
}

} // namespace qix
