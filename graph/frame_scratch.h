#pragma once
// Storage that per-frame work keeps from one frame to the next, so that the
// steady state allocates nothing. A nested call (the work re-entered from a
// component's callback) gets storage of its own instead of the kept one.

#include <utility>

template <class T>
class FrameScratch {
public:
    class Lease {
    public:
        explicit Lease(FrameScratch& scratch) : m_scratch(scratch.m_busy ? nullptr : &scratch)
        {
            if (m_scratch)
                m_scratch->m_busy = true;
        }
        ~Lease()
        {
            if (m_scratch)
                m_scratch->m_busy = false;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T& get() { return m_scratch ? m_scratch->m_kept : m_own; }

    private:
        FrameScratch* m_scratch;
        T m_own{};
    };

private:
    T m_kept{};
    bool m_busy = false;
};
