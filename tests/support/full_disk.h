#pragma once

#include <csignal>
#include <sys/resource.h>

namespace morvi::test {

// A full disk, as the kernel reports it to a writer: while it lives, any file write past `bytes`
// fails (EFBIG, the same path as ENOSPC for the writer).
class FullDisk
{
public:
    explicit FullDisk(rlim_t bytes)
    {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit small = m_old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = nullptr;
};

} // namespace morvi::test
