// Says, under a failed display case, how long this program's event loop was held up at worst. The loopback
// fakes answer the app from this loop: a stall here looks to the app like a silent exchange.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

class LoopStallWatch : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_worstMs = 0;
        m_worstAtMs = 0;
        m_sinceStart.start();
        m_sinceTick.start();
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(kTickMs);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
            const qint64 late = m_sinceTick.restart() - kTickMs;
            if (late > m_worstMs) {
                m_worstMs = late;
                m_worstAtMs = m_sinceStart.elapsed();
            }
        });
        m_timer->start();
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        m_timer.reset();
        const auto* result = info.result();
        if (result && result->Failed())
            std::printf("[e2e] the case's event loop was held up %lld ms at worst, %lld ms into the case\n",
                        static_cast<long long>(m_worstMs), static_cast<long long>(m_worstAtMs - m_worstMs));
    }

private:
    static constexpr int kTickMs = 100;
    std::unique_ptr<QTimer> m_timer;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceTick;
    qint64 m_worstMs = 0;
    qint64 m_worstAtMs = 0;
};

[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LoopStallWatch);
    return true;
}();

} // namespace
