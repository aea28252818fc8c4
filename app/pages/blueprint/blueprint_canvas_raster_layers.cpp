#include "pages/blueprint/blueprint_canvas_raster_layers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <QElapsedTimer>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QWidget>

#include "global/service_registry.h"
#include "pages/blueprint/blueprint_canvas_view.h"

namespace morvi {

using namespace canvas_look;

struct BlueprintCanvasRasterLayers::Layers
{
    // The grid with the boards and wires under the cards, and the cards alone; live wires run between them.
    // A pan moves them only when they are needed or have fallen a quarter of the view behind (never half): they
    // show the view at `layersOffset`.
    QPixmap below;
    QPixmap above;
    QPointF layersOffset;
    // The two put together, at `offset`: what the screen shows where no live wire runs. A pan turns it round
    // instead of moving its pixels: the view's device pixel v is held at (v + ring) modulo its size.
    QPixmap flat;
    QPoint ring;
    // The last frame as shown, made when a zoom gesture first scales it: the flat picture itself, or the layer
    // under the cards with the live wires and the cards put on it (no layer left then until the next full render).
    QPixmap preview;
    // Where the cards' layer paints in the view, for the body build, zoom and offset it was found at.
    QRegion aboveReach;
    int reachBuilds = -1;
    double reachZoom = 0;
    QPointF reachOffset;
    int builds = -1;
    double zoom = 0;
    QPointF offset;
    QSize size;
    qreal dpr = 0;
    int renders = 0;
};

namespace {

// The spans of a run of `length` device pixels starting at ring position `start` (in [0, size)): the offset
// into the run and the ring position of each span.
std::array<std::pair<int, int>, 2> ringSplit(int start, int length, int size, int* count)
{
    if (start + length <= size) {
        *count = 1;
        return {{{0, start}, {0, 0}}};
    }
    *count = 2;
    return {{{0, start}, {size - start, 0}}};
}

int wrap(int v, int size)
{
    const int m = v % size;
    return m < 0 ? m + size : m;
}

// Copies the device pixels of `patch` into the ring, its top-left at the view's device pixel `at`.
void putInRing(QPixmap& ring, QPoint origin, const QPixmap& patch, QPoint at)
{
    const int w = ring.width();
    const int h = ring.height();
    const int pw = std::min(patch.width(), w);
    const int ph = std::min(patch.height(), h);
    int nx = 0;
    int ny = 0;
    const auto xs = ringSplit(wrap(at.x() + origin.x(), w), pw, w, &nx);
    const auto ys = ringSplit(wrap(at.y() + origin.y(), h), ph, h, &ny);
    const qreal dpr = ring.devicePixelRatio();
    QPainter p(&ring);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const int sx = xs[std::size_t(i)].first;
            const int sy = ys[std::size_t(j)].first;
            const int sw = (i + 1 < nx ? xs[std::size_t(i + 1)].first : pw) - sx;
            const int sh = (j + 1 < ny ? ys[std::size_t(j + 1)].first : ph) - sy;
            p.drawPixmap(QRectF(QPointF(xs[std::size_t(i)].second, ys[std::size_t(j)].second) / dpr, QSizeF(sw, sh) / dpr), patch,
                         QRectF(sx, sy, sw, sh));
        }
}

// Draws the ring as the view it holds, at the view's top-left corner.
void drawRing(QPainter& q, const QPixmap& ring, QPoint origin)
{
    const int w = ring.width();
    const int h = ring.height();
    const qreal dpr = ring.devicePixelRatio();
    if (origin.isNull()) {
        q.drawPixmap(0, 0, ring);
        return;
    }
    // Ring columns [origin.x, w) show the view from 0, columns [0, origin.x) the rest; rows alike.
    const int xs[2][3] = {{origin.x(), w - origin.x(), 0}, {0, origin.x(), w - origin.x()}};
    const int ys[2][3] = {{origin.y(), h - origin.y(), 0}, {0, origin.y(), h - origin.y()}};
    for (const auto& x : xs)
        for (const auto& y : ys)
            if (x[1] > 0 && y[1] > 0)
                q.drawPixmap(QRectF(QPointF(x[2], y[2]) / dpr, QSizeF(x[1], y[1]) / dpr), ring, QRectF(x[0], y[0], x[1], y[1]));
}

// The view rectangles of a region in canvas units: items are replayed when they reach into one, once, under a
// clip of the whole region.
std::vector<QRectF> canvasRects(const QRegion& region, double zoom, QPointF offset)
{
    std::vector<QRectF> rects;
    for (const QRect& a : region)
        rects.emplace_back(QPointF(a.topLeft() - offset) / zoom, QSizeF(a.size()) / zoom);
    return rects;
}

} // namespace

BlueprintCanvasRasterLayers::BlueprintCanvasRasterLayers(QWidget& view, const BlueprintCanvasBodyBuilder& builder,
                                                         std::function<const BlueprintCanvasBodyCache&()> body)
    : m_view(view)
    , m_builder(builder)
    , m_body(std::move(body))
{
    m_sharpTurn.setSingleShot(true);
    m_sharpTurn.setInterval(0);
    QObject::connect(&m_sharpTurn, &QTimer::timeout, &m_sharpTurn, [this] { drawSharpTiles(); });
}

BlueprintCanvasRasterLayers::~BlueprintCanvasRasterLayers() = default;

int BlueprintCanvasRasterLayers::renders() const
{
    return m_frame ? m_frame->renders : 0;
}

int BlueprintCanvasRasterLayers::builds() const
{
    return m_frame ? m_frame->builds : -1;
}

bool BlueprintCanvasRasterLayers::hasSharpPixels() const
{
    return m_frame && !m_frame->below.isNull();
}

int BlueprintCanvasRasterLayers::dragSpriteCount() const
{
    return int(std::count_if(m_sprites.items.begin(), m_sprites.items.end(), [](const auto& s) { return !s.pixels.isNull(); }));
}

void BlueprintCanvasRasterLayers::dropDragSprites()
{
    m_sprites = DragSprites{};
}

void BlueprintCanvasRasterLayers::beginZoomPreview(bool stopTurn)
{
    m_zoomPreview = true;
    m_sharp.reset();
    m_sharpTiles.clear();
    if (stopTurn && m_sharpFreed.empty())
        m_sharpTurn.stop();
}

bool BlueprintCanvasRasterLayers::takesPartialUpdate(const BlueprintCanvasBodyCache& cache) const
{
    if (!m_frame || m_zoomPreview)
        return false;
    const Layers& r = *m_frame;
    const BlueprintController& e = morvi::find<BlueprintController>();
    if (r.zoom != e.state.canvasZoom.value() || r.size != m_view.size() || r.dpr != m_view.devicePixelRatioF()
        || r.offset != e.liveCanvasOffset.value() || r.below.isNull())
        return false;
    return r.builds == cache.builds || (r.builds >= 0 && cache.changedSince == r.builds && cache.changed);
}

QRegion BlueprintCanvasRasterLayers::changedArea(const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset, ChangedPart part) const
{
    if (!cache.changed)
        return {};
    const auto first = cache.changed->begin();
    const auto split = first + std::ptrdiff_t(std::min(cache.changedUnder, cache.changed->size()));
    std::vector<QRegion> parts;
    for (const QRectF& c : part == ChangedPart::under ? std::span(first, split)
                           : part == ChangedPart::content ? std::span(split, cache.changed->end())
                                                          : std::span(first, cache.changed->end())) {
        const QRectF v(c.topLeft() * zoom + offset, c.size() * zoom);
        if (v.intersects(m_view.rect()))
            parts.emplace_back(v.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(m_view.rect()));
    }
    return unitedRects(std::move(parts));
}

void BlueprintCanvasRasterLayers::paintGrid(QPainter& p, const QRect& area, double zoom, QPointF offset, bool filled) const
{
    if (!(zoom > 0) || !finitePoint(offset))
        return;
    constexpr double minor = 10;
    constexpr double major = 60;
    constexpr int every = 6;
    const QRect r = area.intersected(m_view.rect());
    if (r.isEmpty())
        return;
    // Only the lines from the last one before the area to one past its far edge are walked, whatever the offset.
    auto lines = [&](double step, QRgb color, bool skipMajor) {
        const QColor c = QColor::fromRgba(color);
        p.setPen(QPen(c, 1));
        const auto x0 = qint64(std::floor((r.left() - 1 - offset.x()) / zoom / step));
        const auto x1 = qint64(std::ceil((r.right() + 1 - offset.x()) / zoom / step));
        for (qint64 i = x0; i <= x1; ++i) {
            if (skipMajor && ((i % every) + every) % every == 0)
                continue;
            const double x = double(i) * step * zoom + offset.x();
            if (filled)
                p.fillRect(QRectF(x - 0.5, r.top(), 1, r.height()), c);
            else
                p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom() + 1));
        }
        const auto y0 = qint64(std::floor((r.top() - 1 - offset.y()) / zoom / step));
        const auto y1 = qint64(std::ceil((r.bottom() + 1 - offset.y()) / zoom / step));
        for (qint64 i = y0; i <= y1; ++i) {
            if (skipMajor && ((i % every) + every) % every == 0)
                continue;
            const double y = double(i) * step * zoom + offset.y();
            if (filled)
                p.fillRect(QRectF(r.left(), y - 0.5, r.width(), 1), c);
            else
                p.drawLine(QPointF(r.left(), y), QPointF(r.right() + 1, y));
        }
    };
    if (minor * zoom >= 6)
        lines(minor, kGridMinor, true);
    lines(major, kGridMajor, false);
}

void BlueprintCanvasRasterLayers::paintLayers(QPaintDevice& below, QPaintDevice& above, const QRegion& area, double zoom, QPointF offset, QPoint origin)
{
    paintLayers(below, above, area, area, zoom, offset, origin);
}

void BlueprintCanvasRasterLayers::paintUnderCards(QPainter& p, const QRegion& area, double zoom, QPointF offset,
                                                  const std::function<void(QPainter&)>& beforeWires) const
{
    p.save();
    p.setClipRegion(area);
    for (const QRect& a : area)
        p.fillRect(a, QColor::fromRgba(kBackground));
    paintGrid(p, area.boundingRect(), zoom, offset);
    p.translate(offset);
    p.scale(zoom, zoom);
    m_builder.current()->under.draw(p, canvasRects(area, zoom, offset), beforeWires);
    p.restore();
}

void BlueprintCanvasRasterLayers::paintLayers(QPaintDevice& below, QPaintDevice& above, const QRegion& area, const QRegion& aboveArea, double zoom,
                                      QPointF offset, QPoint origin)
{
    if (!area.isEmpty()) {
        QPainter p(&below);
        p.translate(-origin);
        paintUnderCards(p, area, zoom, offset);
    }
    if (aboveArea.isEmpty())
        return;
    QPainter p(&above);
    p.translate(-origin);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& a : aboveArea)
        p.fillRect(a, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipRegion(aboveArea);
    p.translate(offset);
    p.scale(zoom, zoom);
    m_builder.current()->content.draw(p, canvasRects(aboveArea, zoom, offset));
}

void BlueprintCanvasRasterLayers::renderLayers(const QRegion& area, double zoom, QPointF offset)
{
    renderLayers(*m_frame, area, zoom, offset);
}

void BlueprintCanvasRasterLayers::renderLayers(Layers& r, const QRegion& area, double zoom, QPointF offset)
{
    renderLayers(r, area, area, zoom, offset);
}

void BlueprintCanvasRasterLayers::renderLayers(Layers& r, const QRegion& belowArea, const QRegion& aboveArea, double zoom, QPointF offset)
{
    const QRegion area = belowArea + aboveArea;
    if (area.isEmpty() || renderBands(r, belowArea, aboveArea, zoom, offset))
        return;
    r.preview = QPixmap();
    paintLayers(r.below, r.above, belowArea, aboveArea, zoom, offset, QPoint());
    if (r.ring.isNull()) {
        // Rectangle by rectangle, unclipped, and the cards' layer only where cards paint.
        QPainter flat(&r.flat);
        const auto put = [&](const QRegion& region, const QPixmap& layer) {
            for (const QRect& a : region)
                flat.drawPixmap(QRectF(a), layer, QRectF(QPointF(a.topLeft()) * r.dpr, QSizeF(a.size()) * r.dpr));
        };
        flat.setCompositionMode(QPainter::CompositionMode_Source);
        put(area, r.below);
        flat.setCompositionMode(QPainter::CompositionMode_SourceOver);
        put(area & cardsReach(r), r.above);
        return;
    }
    // The flat picture is turned round: each rectangle is put together apart and copied into it.
    const qreal dpr = r.flat.devicePixelRatio();
    for (const QRect& a : area) {
        const QRect device(QPoint(int(std::lround(a.left() * dpr)), int(std::lround(a.top() * dpr))), (QSizeF(a.size()) * dpr).toSize());
        QPixmap patch = r.below.copy(device);
        patch.setDevicePixelRatio(dpr);
        {
            QPainter q(&patch);
            q.drawPixmap(QRectF(QPointF(), QSizeF(a.size())), r.above, QRectF(device));
        }
        putInRing(r.flat, r.ring, patch, device.topLeft());
    }
}

bool BlueprintCanvasRasterLayers::renderBands(Layers& r, const QRegion& belowArea, const QRegion& aboveArea, double zoom, QPointF offset)
{
    const QRegion area = belowArea + aboveArea;
    const QRect bounds = area.boundingRect();
    qint64 pixels = 0;
    for (const QRect& a : area)
        pixels += qint64(a.width()) * a.height();
    // Four bands, up to eight for most of a view: each band replays the items reaching it, so small areas are
    // not cut finer.
    const int bands = std::clamp(std::min<qint64>(QThreadPool::globalInstance()->maxThreadCount(), std::max<qint64>(4, pixels / 200000)), qint64(1),
                                 qint64(8));
    const QSize device = (QSizeF(m_view.size()) * r.dpr).toSize();
    // Small areas are drawn here; a flat picture turned round by a pan is put together rectangle by rectangle.
    // On the pool's threads the painter's fills run on the drawing thread instead of being handed round the pool
    // and waited for, so a large area goes there even when the pool has a single thread. At a whole pixel ratio
    // the bands meet between device rows, so no two of them touch the same pixel.
    if (pixels < 65536 || bounds.height() < 2 * bands || r.dpr != std::round(r.dpr) || !r.ring.isNull() || r.below.size() != device
        || r.above.size() != device || r.flat.size() != device)
        return false;
    // The layers' own pixels, each held once so that drawing into them copies nothing.
    QImage below = std::exchange(r.below, QPixmap()).toImage();
    QImage above = std::exchange(r.above, QPixmap()).toImage();
    QImage flat = std::exchange(r.flat, QPixmap()).toImage();
    const qreal dpr = r.dpr;
    const auto keep = [&] {
        r.below = QPixmap::fromImage(std::move(below));
        r.above = QPixmap::fromImage(std::move(above), Qt::NoOpaqueDetection);
        r.flat = QPixmap::fromImage(std::move(flat));
        for (QPixmap* p : {&r.below, &r.above, &r.flat})
            p->setDevicePixelRatio(dpr);
    };
    if (below.format() != QImage::Format_RGB32 || above.format() != QImage::Format_ARGB32_Premultiplied || flat.format() != QImage::Format_RGB32) {
        keep();
        return false;
    }
    const QRegion reach = cardsReach(r);
    // Horizontal bands drawn at once on the thread pool, each clipped to its rows of the three pictures. Every band
    // paints the whole pictures at their own origin: text placed at another device origin rasterizes a little
    // differently (a glyph's tail row may come or go), so a band drawn from its own top would not match a frame
    // drawn in one go.
    struct Whole
    {
        uchar* bits;
        qsizetype line;
        QImage::Format format;
    };
    const std::array<Whole, 3> pictures = {{{below.bits(), below.bytesPerLine(), below.format()},
                                            {above.bits(), above.bytesPerLine(), above.format()},
                                            {flat.bits(), flat.bytesPerLine(), flat.format()}}};
    QSemaphore done;
    for (int i = 0; i < bands; ++i) {
        const int top = bounds.top() + bounds.height() * i / bands;
        const int bottom = bounds.top() + bounds.height() * (i + 1) / bands;
        QThreadPool::globalInstance()->start([&, top, bottom] {
            const QRect band(0, top, m_view.width(), bottom - top);
            const QRegion under = belowArea & band;
            const QRegion over = aboveArea & band;
            if (!(under.isEmpty() && over.isEmpty())) {
                // Views of the same pixels; the bands' clips keep them to rows of their own.
                const auto whole = [&](const Whole& of) {
                    QImage picture(of.bits, device.width(), device.height(), of.line, of.format);
                    picture.setDevicePixelRatio(dpr);
                    return picture;
                };
                QImage b = whole(pictures[0]);
                QImage a = whole(pictures[1]);
                QImage f = whole(pictures[2]);
                paintLayers(b, a, under, over, zoom, offset, QPoint());
                QPainter q(&f);
                const auto put = [&](const QRegion& region, const QImage& layer) {
                    for (const QRect& c : region)
                        q.drawImage(QRectF(c), layer, QRectF(QPointF(c.topLeft()) * dpr, QSizeF(c.size()) * dpr));
                };
                const QRegion both = under + over;
                q.setCompositionMode(QPainter::CompositionMode_Source);
                put(both, b);
                q.setCompositionMode(QPainter::CompositionMode_SourceOver);
                put(both & reach, a);
            }
            done.release();
        });
    }
    done.acquire(bands);
    r.preview = QPixmap();
    keep();
    return true;
}

const QRegion& BlueprintCanvasRasterLayers::cardsReach(Layers& r)
{
    const BlueprintCanvasBodyCache& cache = *m_builder.current();
    if (r.reachBuilds != cache.builds || r.reachZoom != r.zoom || r.reachOffset != r.offset) {
        r.aboveReach = cache.content.reachInView(r.zoom, r.offset, m_view.rect());
        r.reachBuilds = cache.builds;
        r.reachZoom = r.zoom;
        r.reachOffset = r.offset;
    }
    return r.aboveReach;
}

void BlueprintCanvasRasterLayers::renderFlat(const QRegion& area, double zoom, QPointF offset)
{
    Layers& r = *m_frame;
    r.preview = QPixmap();
    // Each rectangle's two layers are drawn apart and put together into the flat picture, as in the full layers.
    const qreal dpr = r.flat.devicePixelRatio();
    for (const QRect& a : area) {
        QPixmap below(a.size() * dpr);
        QPixmap above(a.size() * dpr);
        below.setDevicePixelRatio(dpr);
        above.setDevicePixelRatio(dpr);
        above.fill(Qt::transparent);
        paintLayers(below, above, QRegion(a), zoom, offset, a.topLeft());
        {
            QPainter q(&below);
            q.drawPixmap(0, 0, above);
        }
        putInRing(r.flat, r.ring, below, QPoint(int(std::lround(a.left() * dpr)), int(std::lround(a.top() * dpr))));
    }
}

void BlueprintCanvasRasterLayers::syncLayers()
{
    Layers& r = *m_frame;
    if (r.layersOffset == r.offset)
        return;
    // The view has moved by whole device pixels since the layers were drawn, less than half its size.
    const QPointF delta = r.offset - r.layersOffset;
    const QPointF deviceDelta = delta * r.dpr;
    const int ddx = int(std::round(deviceDelta.x()));
    const int ddy = int(std::round(deviceDelta.y()));
    r.below.scroll(ddx, ddy, r.below.rect());
    r.above.scroll(ddx, ddy, r.above.rect());
    r.layersOffset = r.offset;
    paintLayers(r.below, r.above, uncoveredBy(delta), r.zoom, r.offset, QPoint());
}

QRegion BlueprintCanvasRasterLayers::uncoveredBy(QPointF delta) const
{
    // The strips a move uncovers, in view pixels, a pixel wider.
    const int dx = delta.x() > 0 ? int(std::ceil(delta.x())) + 1 : delta.x() < 0 ? int(std::floor(delta.x())) - 1 : 0;
    const int dy = delta.y() > 0 ? int(std::ceil(delta.y())) + 1 : delta.y() < 0 ? int(std::floor(delta.y())) - 1 : 0;
    QRegion strips;
    if (dx > 0)
        strips += QRect(0, 0, dx, m_view.height());
    else if (dx < 0)
        strips += QRect(m_view.width() + dx, 0, -dx, m_view.height());
    if (dy > 0)
        strips += QRect(0, 0, m_view.width(), dy);
    else if (dy < 0)
        strips += QRect(0, m_view.height() + dy, m_view.width(), -dy);
    return strips;
}

void BlueprintCanvasRasterLayers::updateLayers(const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset)
{
    if (!m_frame)
        m_frame = std::make_unique<Layers>();
    Layers& r = *m_frame;
    const qreal dpr = m_view.devicePixelRatioF();
    // A zoom gesture may have turned the layers into its scaled picture.
    const bool sameView = r.zoom == zoom && r.size == m_view.size() && r.dpr == dpr && !r.below.isNull();
    if (sameView && r.builds == cache.builds && r.offset == offset)
        return;
    // An edit redraws only the areas its build changed, when the pixels are of the build before it.
    if (sameView && r.offset == offset && r.builds >= 0 && cache.changedSince == r.builds && cache.changed) {
        r.builds = cache.builds;
        syncLayers();
        liftDragSprites(cache, zoom, offset);
        // Each layer is drawn again where its own items changed; the two are put together where either did.
        renderLayers(r, changedArea(cache, zoom, offset, ChangedPart::under), changedArea(cache, zoom, offset, ChangedPart::content), zoom,
                     offset);
        return;
    }
    const bool sameBody = sameView && r.builds == cache.builds;
    const QPointF delta = offset - r.offset;
    const QPointF deviceDelta = delta * dpr;
    // Only whole device pixels scroll without resampling; a larger move redraws everything anyway.
    const bool scrolls = sameBody && std::abs(deviceDelta.x() - std::round(deviceDelta.x())) < 1e-6
                         && std::abs(deviceDelta.y() - std::round(deviceDelta.y())) < 1e-6 && std::abs(delta.x()) < m_view.width() / 2.0
                         && std::abs(delta.y()) < m_view.height() / 2.0;
    auto farBehind = [&](double part) {
        const QPointF behind = offset - r.layersOffset;
        return std::abs(behind.x()) >= m_view.width() * part || std::abs(behind.y()) >= m_view.height() * part;
    };
    if (scrolls) {
        // The layers stay less than half the view behind, so they can always scroll to where the flat picture is.
        if (farBehind(0.5))
            syncLayers();
        // The flat picture scrolls in device pixels; the strips it uncovers are drawn on their own.
        r.offset = offset;
        r.ring = QPoint(wrap(r.ring.x() - int(std::round(deviceDelta.x())), r.flat.width()),
                        wrap(r.ring.y() - int(std::round(deviceDelta.y())), r.flat.height()));
        renderFlat(uncoveredBy(delta), zoom, offset);
        if (farBehind(0.25))
            syncLayers();
        return;
    }
    resetLayers(r, cache.builds, zoom, offset);
    ++r.renders;
    renderLayers(QRegion(m_view.rect()), zoom, offset);
}

void BlueprintCanvasRasterLayers::resetLayers(Layers& r, int builds, double zoom, QPointF offset)
{
    const qreal dpr = m_view.devicePixelRatioF();
    r.builds = builds;
    r.zoom = zoom;
    r.size = m_view.size();
    r.dpr = dpr;
    r.offset = offset;
    r.layersOffset = offset;
    r.ring = QPoint();
    const QSize device = (QSizeF(m_view.size()) * dpr).toSize();
    // Every pixel is drawn before it is shown; the cards' layer keeps its alpha channel whatever the unset pixels
    // hold. The layer under the cards may be gone alone, into a zoom's scaled picture.
    r.preview = QPixmap();
    if (r.below.size() != device)
        r.below = QPixmap::fromImage(QImage(device, QImage::Format_RGB32));
    if (r.above.size() != device)
        r.above = QPixmap::fromImage(QImage(device, QImage::Format_ARGB32_Premultiplied), Qt::NoOpaqueDetection);
    if (r.flat.size() != device)
        r.flat = QPixmap::fromImage(QImage(device, QImage::Format_RGB32));
    r.below.setDevicePixelRatio(dpr);
    r.above.setDevicePixelRatio(dpr);
    r.flat.setDevicePixelRatio(dpr);
}

void BlueprintCanvasRasterLayers::resetSpritesFor(const BlueprintCanvasBodyCache& cache, double zoom)
{
    const qreal dpr = m_view.devicePixelRatioF();
    if (m_sprites.builds == cache.builds && m_sprites.zoom == zoom && m_sprites.dpr == dpr)
        return;
    m_sprites.builds = cache.builds;
    m_sprites.zoom = zoom;
    m_sprites.dpr = dpr;
    m_sprites.items.assign(cache.dragged.size(), {});
}

void BlueprintCanvasRasterLayers::liftDragSprites(const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset)
{
    Layers& r = *m_frame;
    if (cache.dragged.empty() || r.above.isNull() || !(zoom > 0) || !finitePoint(offset))
        return;
    resetSpritesFor(cache, zoom);
    const qreal dpr = r.dpr;
    const QRect device = r.above.rect();
    // A card paints within its reach (the glow) and a view pixel of outline.
    const double margin = 6 + 2 / zoom;
    for (std::size_t i = 0; i < cache.dragged.size() && i < cache.draggedLifted.size(); ++i) {
        DragSprites::Item& sprite = m_sprites.items[i];
        if (!cache.draggedLifted[i] || !sprite.pixels.isNull())
            continue;
        const QRectF bounds = cache.dragged[i]->bounds().adjusted(-margin, -margin, margin, margin);
        const QRectF view(bounds.topLeft() * zoom + offset, bounds.size() * zoom);
        const QRect at(QPoint(int(std::floor(view.left() * dpr)), int(std::floor(view.top() * dpr))),
                       QPoint(int(std::ceil(view.right() * dpr)), int(std::ceil(view.bottom() * dpr))));
        if (!device.contains(at))
            continue;
        QPixmap pixels = r.above.copy(at);
        pixels.setDevicePixelRatio(dpr);
        sprite = {(QPointF(at.topLeft()) / dpr - offset) / zoom, std::move(pixels)};
    }
}

void BlueprintCanvasRasterLayers::startSharpFrame()
{
    const BlueprintCanvasBodyCache& cache = m_body();
    const double zoom = morvi::find<BlueprintController>().state.canvasZoom.value();
    const QPointF offset = morvi::find<BlueprintController>().liveCanvasOffset.value();
    if (!m_frame || !m_view.isVisible() || !(zoom > 0) || !finitePoint(offset)) {
        m_sharp.reset();
        m_sharpTiles.clear();
        m_zoomPreview = false;
        m_view.update();
        return;
    }
    if (!m_sharp)
        m_sharp = std::make_unique<Layers>();
    resetLayers(*m_sharp, cache.builds, zoom, offset);
    // Strips of the view's width, as many drawn per turn as fit in a few milliseconds.
    constexpr int tall = 16;
    m_sharpTiles.clear();
    for (int y = 0; y < m_view.height(); y += tall)
        m_sharpTiles.emplace_back(0, y, m_view.width(), std::min(tall, m_view.height() - y));
    m_sharpStripNs = 0;
    m_sharpStripCount = 0;
    // Drawn from the last so that popping them walks the view from its top-left corner.
    std::reverse(m_sharpTiles.begin(), m_sharpTiles.end());
    m_sharpTurn.start();
}

void BlueprintCanvasRasterLayers::drawSharpTiles()
{
    if (!m_sharpFreed.empty()) {
        m_sharpFreed.pop_back();
        if (!m_sharpFreed.empty() || m_sharp)
            m_sharpTurn.start();
        return;
    }
    if (!m_sharp)
        return;
    if (!m_zoomPreview || !m_view.isVisible()) {
        m_sharp.reset();
        m_sharpTiles.clear();
        m_zoomPreview = false;
        return;
    }
    const BlueprintCanvasBodyCache& cache = m_body();
    const double zoom = morvi::find<BlueprintController>().state.canvasZoom.value();
    const QPointF offset = morvi::find<BlueprintController>().liveCanvasOffset.value();
    const qreal dpr = m_view.devicePixelRatioF();
    auto shows = [&](const Layers& r) {
        return r.builds == cache.builds && r.zoom == zoom && r.offset == offset && r.size == m_view.size() && r.dpr == dpr;
    };
    // A frame drawn whole meanwhile (an edit, a resize) already shows the view.
    if (m_frame && shows(*m_frame)) {
        m_sharp.reset();
        m_sharpTiles.clear();
        m_zoomPreview = false;
        m_view.update();
        return;
    }
    if (!shows(*m_sharp)) {
        startSharpFrame();
        return;
    }
    // The next strips, as many as the last turn's pace says fit in 3 ms (a sixteenth of the view at first), drawn
    // together; at most twice the last turn's, as strips of empty canvas are drawn far faster than strips of cards.
    const std::size_t fit = m_sharpStripNs > 0 ? std::min(std::size_t(3'000'000 / m_sharpStripNs), 2 * m_sharpStripCount)
                                               : m_sharpTiles.size() / 16;
    const std::size_t count = std::clamp<std::size_t>(fit, 1, m_sharpTiles.size());
    m_sharpStripCount = count;
    const int top = m_sharpTiles.back().top();
    const int bottom = m_sharpTiles[m_sharpTiles.size() - count].bottom() + 1;
    m_sharpTiles.resize(m_sharpTiles.size() - count);
    QElapsedTimer turn;
    turn.start();
    renderLayers(*m_sharp, QRegion(0, top, m_view.width(), bottom - top), zoom, offset);
    m_sharpStripNs = std::max<qint64>(1, turn.nsecsElapsed() / qint64(count));
    if (!m_sharpTiles.empty()) {
        m_sharpTurn.start();
        return;
    }
    m_sharp->renders = (m_frame ? m_frame->renders : 0) + 1;
    std::swap(m_frame, m_sharp);
    // Freeing a view's worth of pixels takes milliseconds: the replaced frame's go one picture per turn.
    if (m_sharp) {
        for (QPixmap* pixels : {&m_sharp->below, &m_sharp->above, &m_sharp->flat, &m_sharp->preview})
            if (!pixels->isNull())
                m_sharpFreed.push_back(std::exchange(*pixels, QPixmap()));
        m_sharp.reset();
    }
    if (!m_sharpFreed.empty())
        m_sharpTurn.start();
    m_zoomPreview = false;
    m_view.update();
}

void BlueprintCanvasRasterLayers::paint(QPainter& p, const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset, QPointF dragOffset,
                                        bool pulseOn, const QRegion& painted, const std::function<void(QPainter&)>& underCards,
                                        const std::function<void(QPainter&)>& boardsOver)
{
    // A board dragged by its title stays among the boards: over the others, under the wires and the cards.
    const auto isBoard = [](const std::shared_ptr<const BlueprintCanvasItemLook>& item) {
        return std::holds_alternative<canvas_look::BoardLook>(item->look);
    };
    std::function<void(QPainter&)> underWires = boardsOver;
    if (finitePoint(dragOffset) && std::any_of(cache.dragged.begin(), cache.dragged.end(), isBoard))
        underWires = [&](QPainter& q) {
            q.save();
            q.translate(dragOffset);
            for (const auto& item : cache.dragged)
                if (isBoard(item))
                    item->paint(q);
            q.restore();
            if (boardsOver)
                boardsOver(q);
        };
    // While a zoom gesture runs, the pixels of the last sharp frame are scaled into place; the body is drawn
    // sharp again once the zoom rests.
    const qreal dpr = m_view.devicePixelRatioF();
    const bool preview = m_zoomPreview && m_frame && m_frame->builds == cache.builds && m_frame->size == m_view.size()
                         && m_frame->dpr == dpr && m_frame->zoom > 0 && m_frame->zoom != zoom && zoom > 0 && finitePoint(offset);
    const double phase = -BlueprintDashFlowTicker::instance().elapsedSeconds() * BlueprintDashFlowTicker::kUnitsPerSecond;
    // The wires drawn every frame, between the boards and wires under the cards and the cards: flowing wires
    // near the view, and wires on dragged cards with their moving ends offset.
    struct Live
    {
        const BlueprintCanvasBodyCache::Line* line;
        QPainterPath path;
    };
    std::vector<Live> live;
    auto gatherLive = [&](double z, QPointF o) {
        live.clear();
        if (!(z > 0) || !finitePoint(o))
            return;
        const QRectF visible = QRectF(-o / z, QSizeF(m_view.size()) / z).adjusted(-300, -300, 300, 300);
        // Pens are at most 3 units wide; a pixel more for the antialiased edge.
        const int margin = int(std::ceil(2 * z)) + 2;
        auto add = [&](const BlueprintCanvasBodyCache::Line& line, QPainterPath path) {
            // A level wire has bounds without height, which intersect nothing: they count with the pen's width.
            const QRectF bounds = path.controlPointRect().adjusted(-2, -2, 2, 2);
            if (!bounds.intersects(visible))
                return;
            // Only wires that reach the view; the frame finds the tiles they cross itself.
            const QRect v = QRectF(bounds.topLeft() * z + o, bounds.size() * z).toAlignedRect().adjusted(-margin, -margin, margin, margin)
                                .intersected(m_view.rect());
            if (v.isEmpty())
                return;
            live.push_back({&line, std::move(path)});
        };
        for (const auto& line : cache.animated)
            add(line, line.path);
        for (const auto& line : cache.moving) {
            if (dragOffset.isNull()) {
                add(line, line.path);
                continue;
            }
            const QPointF from = line.from + (cache.dragging.contains(line.fromNodeId) ? dragOffset : QPointF());
            const QPointF to = line.to + (cache.dragging.contains(line.toNodeId) ? dragOffset : QPointF());
            add(line, buildBlueprintConnectionPath(from, to));
        }
    };
    auto aboveReach = [&](Layers& r) -> const QRegion& { return cardsReach(r); };
    if (!preview) {
        updateLayers(cache, zoom, offset);
        gatherLive(zoom, offset);
    }
    // The body as the screen shows it: the flat picture, and where live wires run, the layers with the wires
    // between them.
    // `painted`: the area the frame covers.
    auto compose = [&](QPainter& q, double z, QPointF o, const QRegion& painted) {
        Layers& r = *m_frame;
        if (live.empty() && !underCards && !underWires) {
            drawRing(q, r.flat, r.ring);
            return;
        }
        syncLayers();
        // The flat picture is the layers put together, and outside the cards it is the layer under them: the
        // wires can go straight on it but where they run over a card. There the layer under the cards goes
        // first and the cards after, in whole tiles round the bands along the wires.
        constexpr int tile = 16;
        const int columns = (m_view.width() + tile - 1) / tile;
        const int rows = (m_view.height() + tile - 1) / tile;
        std::vector<char> marked(std::size_t(columns) * std::size_t(rows), 0);
        const QRect view = m_view.rect();
        for (const Live& l : live)
            for (const QRectF& box : wireReach(l.path)) {
                const QRect v = QRectF(box.topLeft() * z + o, box.size() * z).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(view);
                if (v.isEmpty())
                    continue;
                for (int y = v.top() / tile; y <= v.bottom() / tile; ++y)
                    std::fill_n(marked.begin() + std::ptrdiff_t(y) * columns + v.left() / tile, v.right() / tile - v.left() / tile + 1, 1);
            }
        QRegion bands;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns;) {
                if (!marked[std::size_t(y) * std::size_t(columns) + std::size_t(x)]) {
                    ++x;
                    continue;
                }
                const int from = x;
                while (x < columns && marked[std::size_t(y) * std::size_t(columns) + std::size_t(x)])
                    ++x;
                bands += QRect(from * tile, y * tile, (x - from) * tile, tile).intersected(view);
            }
        // What goes under the cards may lie anywhere: the whole frame is then put together from the layers.
        const QRegion over = underCards || underWires ? painted : bands & aboveReach(r) & painted;
        auto put = [&](const QRegion& area, const QPixmap& layer) {
            for (const QRect& a : area)
                q.drawPixmap(QRectF(a), layer, QRectF(QPointF(a.topLeft()) * r.dpr, QSizeF(a.size()) * r.dpr));
        };
        // Not under the tiles put together apart: rectangle by rectangle, as a copy under a clip of many
        // rectangles goes span by span.
        const QRegion rest = painted - over;
        if (rest.isEmpty()) {
            // All of it from the layers.
        } else if (r.ring.isNull()) {
            put(rest, r.flat);
        } else {
            q.save();
            q.setClipRegion(rest);
            drawRing(q, r.flat, r.ring);
            q.restore();
        }
        // The layer under the cards drawn again, with what goes between its boards and its wires.
        if (underWires)
            paintUnderCards(q, over, z, o, underWires);
        else
            put(over, r.below);
        q.save();
        q.translate(o);
        q.scale(z, z);
        q.setRenderHint(QPainter::Antialiasing);
        if (underCards)
            underCards(q);
        for (const Live& l : live)
            paintLine(q, *l.line, l.path, phase, pulseOn);
        q.restore();
        put(over, r.above);
    };
    if (preview) {
        Layers& r = *m_frame;
        // One picture of the last sharp frame, its live wires as they were, scaled for every frame of the gesture.
        if (r.preview.isNull()) {
            // Made from the pixels at hand: a new view's worth of them costs more than the frame.
            gatherLive(r.zoom, r.offset);
            if (live.empty() && r.ring.isNull()) {
                r.preview = r.flat;
            } else {
                syncLayers();
                r.preview = std::exchange(r.below, QPixmap());
                QPainter m(&r.preview);
                m.translate(r.offset);
                m.scale(r.zoom, r.zoom);
                m.setRenderHint(QPainter::Antialiasing);
                for (const Live& l : live)
                    paintLine(m, *l.line, l.path, phase, pulseOn);
                m.resetTransform();
                for (const QRect& a : aboveReach(r))
                    m.drawPixmap(QRectF(a), r.above, QRectF(QPointF(a.topLeft()) * r.dpr, QSizeF(a.size()) * r.dpr));
            }
        }
        // The pixel at view point v showed canvas point (v - o') / z'; that point now sits at o + (v - o') z / z'.
        const double k = zoom / r.zoom;
        // Zooming out (or a step zoom that also moves the view) uncovers a border around the scaled pixels:
        // until the sharp frame it shows the grid with the boards and cards there as plain shapes.
        const QRect scaled = QRectF(offset - r.offset * k, QSizeF(m_view.size()) * k).toAlignedRect().adjusted(1, 1, -1, -1);
        const QRegion border = QRegion(m_view.rect()) - QRegion(scaled);
        if (!border.isEmpty()) {
            for (const QRect& b : border) {
                p.fillRect(b, QColor::fromRgba(kBackground));
                paintGrid(p, b, zoom, offset, true);
            }
            const QRect bounds = border.boundingRect();
            const QRectF area(QPointF(bounds.topLeft() - offset) / zoom, QSizeF(bounds.size()) / zoom);
            p.save();
            p.setClipRegion(border);
            p.translate(offset);
            p.scale(zoom, zoom);
            // Plain fills: they are seen only for the moment before the sharp frame.
            for (const auto& b : cache.boards)
                if (b.rect.intersects(area)) {
                    QColor c = QColor::fromRgba(b.color);
                    c.setAlphaF(0.14f);
                    p.fillRect(b.rect, c);
                }
            for (const auto& c : cache.cards) {
                if (!c.rect.intersects(area) || cache.dragging.contains(c.id))
                    continue;
                p.fillRect(c.rect, QColor::fromRgba(kCardBody));
                p.fillRect(QRectF(c.rect.left(), c.rect.top(), c.rect.width(), c.titleHeight),
                           withAlpha(QColor::fromRgba(c.head), 0.3));
            }
            p.restore();
        }
        p.save();
        p.translate(offset - r.offset * k);
        p.scale(k, k);
        p.drawPixmap(0, 0, r.preview);
        p.restore();
        if (underCards || underWires) {
            // Over the scaled frame for the moment of the gesture.
            p.save();
            p.translate(offset);
            p.scale(zoom, zoom);
            p.setRenderHint(QPainter::Antialiasing);
            if (underWires)
                underWires(p);
            if (underCards)
                underCards(p);
            p.restore();
        }
    } else {
        compose(p, zoom, offset, painted);
    }
    // The dragged cards: each drawn once into pixels of this zoom, then put where the drag has them, on whole device
    // pixels. Where they lie the body is put together again in document order: the layer under the cards, the
    // live wires, then the cards with each dragged one in its place among them.
    if (!cache.dragged.empty() && zoom > 0 && finitePoint(offset) && finitePoint(dragOffset)) {
        resetSpritesFor(cache, zoom);
        const double margin = BlueprintCanvasView::kSpriteMargin + BlueprintCanvasView::kSpriteMarginPixels / zoom;
        struct Placed
        {
            std::size_t index;
            QPointF at;
        };
        std::vector<Placed> placed;
        QRegion area;
        for (std::size_t i = 0; i < cache.dragged.size(); ++i) {
            if (isBoard(cache.dragged[i]))
                continue;
            const QRectF bounds = cache.dragged[i]->bounds().adjusted(-margin, -margin, margin, margin);
            const QSizeF viewSize = bounds.size() * zoom;
            if (!bounds.isValid() || viewSize.width() * dpr > 8192 || viewSize.height() * dpr > 8192)
                continue;
            const QPointF at = (bounds.topLeft() + dragOffset) * zoom + offset;
            // Drawn once it first comes into the view.
            if (!QRectF(at, viewSize).intersects(QRectF(m_view.rect())))
                continue;
            DragSprites::Item& sprite = m_sprites.items[i];
            if (sprite.pixels.isNull()) {
                QPixmap pixels((viewSize * dpr).toSize() + QSize(2, 2));
                pixels.fill(Qt::transparent);
                pixels.setDevicePixelRatio(dpr);
                QPainter q(&pixels);
                q.setRenderHint(QPainter::Antialiasing);
                q.scale(zoom, zoom);
                q.translate(-bounds.topLeft());
                cache.dragged[i]->paint(q);
                q.end();
                sprite = {bounds.topLeft(), std::move(pixels)};
            }
            const QPointF view = (sprite.topLeft + dragOffset) * zoom + offset;
            const QPointF pixel = QPointF(std::round(view.x() * dpr), std::round(view.y() * dpr)) / dpr;
            placed.push_back({i, pixel});
            area += QRectF(pixel, sprite.pixels.deviceIndependentSize()).toAlignedRect();
        }
        area &= painted;
        const bool ordered = !preview && m_frame && !area.isEmpty();
        if (ordered) {
            Layers& r = *m_frame;
            syncLayers();
            // A dragged board (or the board being drawn) goes between the boards and the wires there too.
            if (underWires)
                paintUnderCards(p, area, zoom, offset, underWires);
            p.save();
            p.setClipRegion(area);
            if (!underWires)
                for (const QRect& a : area)
                    p.drawPixmap(QRectF(a), r.below, QRectF(QPointF(a.topLeft()) * r.dpr, QSizeF(a.size()) * r.dpr));
            p.translate(offset);
            p.scale(zoom, zoom);
            p.setRenderHint(QPainter::Antialiasing);
            if (underCards)
                underCards(p);
            for (const Live& l : live)
                paintLine(p, *l.line, l.path, phase, pulseOn);
            p.restore();
        }
        const QRect bounds = area.boundingRect();
        const QRectF canvasArea(QPointF(bounds.topLeft() - offset) / zoom, QSizeF(bounds.size()) / zoom);
        auto cardsUpTo = [&](int from, int to) {
            if (!ordered || to <= from)
                return;
            p.save();
            p.setClipRegion(area);
            p.translate(offset);
            p.scale(zoom, zoom);
            cache.content.drawRange(p, from, to, canvasArea);
            p.restore();
        };
        int next = 0;
        for (const Placed& item : placed) {
            const int before = item.index < cache.draggedBefore.size() ? cache.draggedBefore[item.index] : next;
            cardsUpTo(next, before);
            next = std::max(next, before);
            p.drawPixmap(item.at, m_sprites.items[item.index].pixels);
        }
        cardsUpTo(next, cache.content.itemCount());
    }
}

} // namespace morvi
