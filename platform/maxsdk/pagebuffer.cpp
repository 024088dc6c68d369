#include "platform/maxsdk/pagebuffer.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_PAGEBUFFER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_PAGEBUFFER_HEAP 1
#endif
#endif

#ifdef ZELK_PAGEBUFFER_HEAP
#include <sanitizer/asan_interface.h>
#else
#include <sys/mman.h>
#endif

namespace MaxSDK {

#ifndef ZELK_PAGEBUFFER_HEAP // the heap form commits nothing ahead
namespace {

// Commits go ahead of the writer by what is committed already, from
// FIRST_STEP up to MAX_STEP: a few calls for a small buffer, and at most
// MAX_STEP committed and never written for a large one.
constexpr size_t FIRST_STEP = size_t{64} << 10;
constexpr size_t MAX_STEP = size_t{2} << 20;
// Reservations this large are asked for in large pages.
constexpr size_t HUGE_RESERVATION = size_t{16} << 20;
constexpr size_t LARGE_PAGE = size_t{2} << 20;

} // namespace
#endif

PageBuffer::~PageBuffer()
{
    release();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_reserved(std::exchange(other.m_reserved, 0)),
      m_committed(std::exchange(other.m_committed, 0)), m_discardEnd(std::exchange(other.m_discardEnd, 0)),
      m_discardKept(std::exchange(other.m_discardKept, 0))
{
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_reserved = std::exchange(other.m_reserved, 0);
        m_committed = std::exchange(other.m_committed, 0);
        m_discardEnd = std::exchange(other.m_discardEnd, 0);
        m_discardKept = std::exchange(other.m_discardKept, 0);
    }
    return *this;
}

void PageBuffer::release()
{
    if (m_data) {
#ifdef ZELK_PAGEBUFFER_HEAP
        delete[] m_data;
#else
        munmap(m_data, m_reserved);
#endif
    }
    m_data = nullptr;
    m_reserved = 0;
    m_committed = 0;
    m_discardEnd = 0;
    m_discardKept = 0;
}

bool PageBuffer::reserve(size_t bytes)
{
    release();
    if (bytes == 0)
        bytes = 1;
#ifdef ZELK_PAGEBUFFER_HEAP
    m_data = new (std::nothrow) char[bytes];
    if (!m_data)
        return false;
    m_committed = bytes;
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<char*>(p);
#ifdef MADV_HUGEPAGE
    // Large pages: one commit step is a few of them instead of thousands of
    // small ones.
    if (bytes >= HUGE_RESERVATION)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
#endif
    m_reserved = bytes;
    return true;
}

void PageBuffer::commitMore(size_t bytes)
{
#ifndef ZELK_PAGEBUFFER_HEAP
    const size_t page = 4096;
    const size_t step = std::clamp(m_committed, FIRST_STEP, MAX_STEP);
    const size_t target = std::min(m_reserved, std::max(bytes, m_committed + step));
    const size_t from = m_committed / page * page;
#ifdef MADV_POPULATE_WRITE
    // A refusal (an old kernel) leaves the pages to be faulted in.
    madvise(m_data + from, target - from, MADV_POPULATE_WRITE);
#endif
    m_committed = target;
#else
    (void)bytes;
#endif
}

void PageBuffer::trim(size_t bytes)
{
#ifndef ZELK_PAGEBUFFER_HEAP
    const size_t page = 4096;
    const size_t keep = (bytes + page - 1) / page * page;
    if (keep < m_committed) {
        madvise(m_data + keep, m_committed - keep, MADV_DONTNEED);
        m_committed = keep;
    }
#else
    (void)bytes;
#endif
}

void PageBuffer::discard(size_t from, size_t to)
{
    to = std::min(to, m_reserved);
    if (from >= to)
        return;
#ifndef ZELK_PAGEBUFFER_HEAP
    if (from == m_discardEnd && m_discardEnd != 0)
        from = m_discardKept;
    // Whole pages of the address space: the buffer need not start on one.
    const uintptr_t page = m_reserved >= HUGE_RESERVATION ? LARGE_PAGE : 4096;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m_data);
    const uintptr_t first = (base + from + page - 1) / page * page;
    const uintptr_t last = (base + to) / page * page;
    size_t kept = from;
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
        kept = static_cast<size_t>(last - base);
    }
    m_discardEnd = to;
    m_discardKept = kept;
#else
    ASAN_POISON_MEMORY_REGION(m_data + from, to - from);
#endif
}

void prefault(void* p, size_t bytes)
{
#if !defined(ZELK_PAGEBUFFER_HEAP) && defined(MADV_POPULATE_WRITE)
    // Below this, a few faults cost less than the call.
    constexpr size_t least = size_t{64} << 10;
    if (!p || bytes < least)
        return;
    const size_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace MaxSDK
