#include "renderer/private/row_bands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <QDebug>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

namespace qix {

namespace {

// Fewer rows than this per band cost more in repeated set-up than they save.
constexpr int kMinBandRows = 40;
// Nor does a band of fewer pixels than this: a small paint (a live candle's strip, a board chart) is
// done by the caller alone, and no helper is woken for it.
constexpr qint64 kMinBandPixels = 60'000;
constexpr int kMaxThreads = 8;

// Threads that paint bands beside the calling one, kept for the program's life together with their font engines
// and glyph caches. One caller at a time hands a job to as many of them as it has bands for (the others sleep on)
// and later waits until each of those has run it, so nothing of the job's is touched after.
class BandCrew
{
public:
    explicit BandCrew(int helpers)
        : m_helpers(helpers)
    {
        for (int i = 0; i < helpers; ++i)
            std::thread([this] { serve(); }).detach();
    }
    int helpers() const { return m_helpers; }
    // Takes the crew for a job; false while another caller has it.
    bool take() { return m_callers.try_lock(); }
    // Starts the job on `wanted` helpers (1..helpers()); the caller goes on.
    void begin(const std::function<void()>& job, int wanted)
    {
        wanted = std::clamp(wanted, 1, m_helpers);
        {
            std::lock_guard lock(m_mutex);
            m_job = &job;
            m_done = 0;
            m_taken = 0;
            m_wanted = wanted;
            ++m_generation;
        }
        for (int i = 0; i < wanted; ++i)
            m_wake.notify_one();
    }
    // Waits until each helper that took the job has run it, and gives the crew back.
    void end()
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [&] { return m_done == m_wanted; });
        m_job = nullptr;
        lock.unlock();
        m_callers.unlock();
    }

private:
    void serve()
    {
        quint64 seen = 0;
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            // A job that has all the helpers it asked for is not this one's.
            if (m_taken >= m_wanted || !m_job)
                continue;
            ++m_taken;
            const std::function<void()>* job = m_job;
            lock.unlock();
            try {
                (*job)();
            } catch (...) {
                qWarning() << "row band painting failed";
            }
            lock.lock();
            if (++m_done == m_wanted)
                m_finished.notify_all();
        }
    }

    const int m_helpers;
    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    const std::function<void()>* m_job = nullptr;
    quint64 m_generation = 0;
    int m_wanted = 0;
    int m_taken = 0;
    int m_done = 0;
};

// Null on a single core. Never destroyed: its threads wait on it until the program ends.
BandCrew* bandCrew()
{
    static BandCrew* const crew = []() -> BandCrew* {
        const int helpers = std::min(QThread::idealThreadCount(), kMaxThreads) - 1;
        return helpers < 1 ? nullptr : new BandCrew(helpers);
    }();
    return crew;
}

// Where the last frame of an image put its band edges and how long each band took. Drawings crowd some rows and
// leave others empty, and a frame while panning looks much like the one before, so the next frame's edges are
// set where each band costs the same by the last frame's times.
struct BandPlan
{
    const void* image = nullptr;
    int top = 0;
    int bottom = 0;
    std::vector<int> edges;
    std::vector<qint64> nanos;
    quint64 used = 0;
};

class BandPlans
{
public:
    // The edges for the next frame of this image: bands + 1 rows from top to bottom.
    std::vector<int> edgesFor(const void* image, int top, int bottom, int bands)
    {
        std::lock_guard lock(m_mutex);
        BandPlan* plan = find(image, top, bottom, bands);
        std::vector<int> edges(size_t(bands) + 1);
        for (int k = 0; k <= bands; ++k)
            edges[size_t(k)] = top + int(qint64(bottom - top) * k / bands);
        if (!plan)
            return edges;
        // The last frame's cost per row, a tenth spread evenly so that empty rows still get some share.
        qint64 total = 0;
        for (qint64 t : plan->nanos)
            total += t;
        if (total <= 0)
            return edges;
        const double floor = double(total) / 10 / (bottom - top);
        std::vector<double> cumulative(size_t(bottom - top) + 1, 0);
        for (int k = 0; k < bands; ++k) {
            const int from = plan->edges[size_t(k)], to = plan->edges[size_t(k) + 1];
            const double perRow = to > from ? double(plan->nanos[size_t(k)]) / (to - from) : 0;
            for (int y = from; y < to; ++y)
                cumulative[size_t(y - top) + 1] = cumulative[size_t(y - top)] + perRow + floor;
        }
        const double share = cumulative.back() / bands;
        int y = 0;
        for (int k = 1; k < bands; ++k) {
            while (y < bottom - top && cumulative[size_t(y) + 1] < share * k)
                ++y;
            // At least a few rows each, in order.
            edges[size_t(k)] = std::clamp(top + y, edges[size_t(k) - 1] + kMinPlannedRows,
                bottom - (bands - k) * kMinPlannedRows);
        }
        return edges;
    }
    void record(const void* image, int top, int bottom, std::vector<int> edges, std::vector<qint64> nanos)
    {
        std::lock_guard lock(m_mutex);
        const int bands = int(edges.size()) - 1;
        BandPlan* plan = find(image, top, bottom, bands);
        if (!plan) {
            plan = &*std::min_element(m_plans.begin(), m_plans.end(),
                [](const BandPlan& a, const BandPlan& b) { return a.used < b.used; });
        }
        *plan = {image, top, bottom, std::move(edges), std::move(nanos), ++m_clock};
    }

private:
    static constexpr int kMinPlannedRows = 4;
    BandPlan* find(const void* image, int top, int bottom, int bands)
    {
        for (BandPlan& p : m_plans)
            if (p.image == image && p.top == top && p.bottom == bottom && int(p.edges.size()) == bands + 1)
                return &p;
        return nullptr;
    }
    std::mutex m_mutex;
    std::array<BandPlan, 16> m_plans;
    quint64 m_clock = 0;
};

BandPlans& bandPlans()
{
    static BandPlans plans;
    return plans;
}

bool bandableFormat(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32
        || format == QImage::Format_ARGB32;
}

// A band painter on rows [y0, y1) of an image's pixels (or of a layer as wide), set up as the caller's painter.
struct BandSetup
{
    QImage::Format format;
    int width;
    double ratio;
    QTransform world;
    QRectF target;
    QPen pen;
    QBrush brush;
    QPointF brushOrigin;
    double opacity;
    QPainter::RenderHints hints;
    QPainter::CompositionMode mode;

    void prepare(QPainter& p, int y0) const
    {
        p.setRenderHints(hints);
        p.setCompositionMode(mode);
        p.setOpacity(opacity);
        p.setPen(pen);
        p.setBrush(brush);
        p.setBrushOrigin(brushOrigin);
        p.setWorldTransform(world * QTransform::fromTranslate(0, -y0 / ratio));
        p.setClipRect(target);
    }
    // The band's part of the area, in the caller's coordinates.
    QRectF rows(int y0, int y1) const
    {
        return QRectF(target.left(), y0 / ratio - world.dy(), target.width(), (y1 - y0) / ratio).intersected(target);
    }
};

// A helper's layer for a band painted before what lies under it is: transparent, as wide as the image.
QImage bandLayer(int width, int rows, double ratio)
{
    thread_local std::vector<uchar> buffer;
    const size_t bytes = size_t(width) * 4 * size_t(rows);
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    QImage layer(buffer.data(), width, rows, qsizetype(width) * 4, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    layer.setDevicePixelRatio(ratio);
    return layer;
}

} // namespace

struct RowBandFrame::Shared
{
    BandCrew* crew = nullptr;
    const void* key = nullptr;
    uchar* bits = nullptr;
    qsizetype stride = 0;
    int top = 0;
    int bottom = 0;
    BandSetup setup;
    RowBandPaint paint;
    std::vector<int> edges;
    std::vector<qint64> nanos;
    std::atomic<int> next{0};
    // Set once the caller has painted everything under the bands.
    std::atomic<bool> baseReady{false};
    std::mutex mutex;
    std::condition_variable baseReadyChanged;
    std::function<void()> job;

    QImage rowsOfImage(int y0, int y1, double ratio) const
    {
        QImage band(bits + y0 * stride, setup.width, y1 - y0, stride, setup.format);
        band.setDevicePixelRatio(ratio);
        return band;
    }
    void paintBand(int k, bool helper)
    {
        QElapsedTimer clock;
        clock.start();
        const int y0 = edges[size_t(k)];
        const int y1 = edges[size_t(k) + 1];
        if (!helper || baseReady.load(std::memory_order_acquire)) {
            QImage band = rowsOfImage(y0, y1, setup.ratio);
            QPainter p(&band);
            setup.prepare(p, y0);
            paint(p, setup.rows(y0, y1));
        } else {
            // Ahead of the caller: on a layer, laid on its rows once what lies under them is painted.
            QImage layer = bandLayer(setup.width, y1 - y0, setup.ratio);
            {
                QPainter p(&layer);
                setup.prepare(p, y0);
                paint(p, setup.rows(y0, y1));
            }
            const qint64 painted = clock.nsecsElapsed();
            {
                std::unique_lock lock(mutex);
                baseReadyChanged.wait(lock, [&] { return baseReady.load(std::memory_order_relaxed); });
            }
            clock.restart();
            QImage band = rowsOfImage(y0, y1, 1);
            layer.setDevicePixelRatio(1);
            QPainter p(&band);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawImage(0, 0, layer);
            nanos[size_t(k)] = painted + clock.nsecsElapsed();
            return;
        }
        nanos[size_t(k)] = clock.nsecsElapsed();
    }
    void drain(bool helper)
    {
        const int bands = int(edges.size()) - 1;
        for (int k = next.fetch_add(1); k < bands; k = next.fetch_add(1))
            paintBand(k, helper);
    }
};

RowBandFrame::RowBandFrame() = default;

RowBandFrame::~RowBandFrame()
{
    // Never throws out of a destructor: a failed band is told, the frame still waits for the helpers.
    try {
        finish();
    } catch (...) {
        qWarning() << "row band painting failed";
    }
}

bool RowBandFrame::start(QPainter& canvas, const QRectF& area, RowBandPaint paintBand)
{
    if (m_shared)
        return false;
    BandCrew* crew = bandCrew();
    QPaintDevice* device = canvas.isActive() ? canvas.device() : nullptr;
    if (!crew || !device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QTransform world = canvas.worldTransform();
    if (!bandableFormat(image->format()) || world.type() > QTransform::TxTranslate)
        return false;
    QRectF target = area;
    if (canvas.hasClipping()) {
        if (canvas.clipRegion().rectCount() > 1)
            return false;
        target = target.intersected(canvas.clipBoundingRect());
    }
    const QRectF deviceArea = canvas.deviceTransform().mapRect(target);
    const int top = std::max(0, int(std::floor(deviceArea.top())));
    const int bottom = std::min(image->height(), int(std::ceil(deviceArea.bottom())));
    const qint64 pixels = qint64(bottom - top) * std::max(0, int(std::ceil(deviceArea.width())));
    const int bands = int(std::min<qint64>({qint64(crew->helpers()) + 1, (bottom - top) / kMinBandRows,
                                            pixels / kMinBandPixels}));
    if (bands < 2 || target.isEmpty() || !crew->take())
        return false;

    auto shared = std::make_unique<Shared>();
    shared->crew = crew;
    shared->key = image->constBits();
    // The bands share the canvas's pixels, each its own rows; the canvas's engine draws nothing there meanwhile.
    // The constant access keeps the image from detaching under its painter.
    shared->bits = const_cast<uchar*>(image->constBits());
    shared->stride = image->bytesPerLine();
    shared->top = top;
    shared->bottom = bottom;
    shared->setup = BandSetup{image->format(), image->width(), image->devicePixelRatio(), world, target, canvas.pen(),
        canvas.brush(), canvas.brushOrigin(), canvas.opacity(), canvas.renderHints(), canvas.compositionMode()};
    shared->paint = std::move(paintBand);
    shared->edges = bandPlans().edgesFor(shared->key, top, bottom, bands);
    shared->nanos.assign(size_t(bands), 0);
    Shared* raw = shared.get();
    shared->job = [raw] { raw->drain(true); };
    m_shared = std::move(shared);
    crew->begin(m_shared->job, bands - 1);
    return true;
}

void RowBandFrame::finish()
{
    if (!m_shared)
        return;
    Shared& s = *m_shared;
    {
        std::lock_guard lock(s.mutex);
        s.baseReady.store(true, std::memory_order_release);
    }
    s.baseReadyChanged.notify_all();
    std::exception_ptr failure;
    try {
        s.drain(false);
    } catch (...) {
        failure = std::current_exception();
    }
    s.crew->end();
    bandPlans().record(s.key, s.top, s.bottom, s.edges, std::move(s.nanos));
    m_shared.reset();
    if (failure)
        std::rethrow_exception(failure);
}

bool paintInRowBands(QPainter& canvas, const QRectF& area, const RowBandPaint& paintBand)
{
    RowBandFrame frame;
    if (!frame.start(canvas, area, paintBand))
        return false;
    frame.finish();
    return true;
}

} // namespace qix
