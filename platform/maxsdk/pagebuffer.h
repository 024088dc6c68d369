// Memory for the scene loader's large arrays (the file's text, the JSON
// tape), which are written once, front to back, and freed together.
//
// They are mapped straight from the system and committed ahead of the writer
// in large steps. Committing 4 KiB page by page, one fault each, costs more
// than the whole scan on virtual machines whose faults are slow; a commit of
// many pages in one call does not. Only what is committed is resident, so a
// generous reservation costs address space, not memory.
//
// Under AddressSanitizer the buffer is an ordinary heap block of the
// reserved size, so reads past what was reserved are reported.
#pragma once

#include <cstddef>

namespace MaxSDK {

class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // Reserves `bytes` of address space and drops what was held before.
    // False (and an empty buffer) when the system refuses.
    bool reserve(size_t bytes);
    // Ensures the first `bytes` (at most the reservation) are committed,
    // committing further ahead than asked. Memory not yet committed is
    // still usable: it is committed by faults as it is touched.
    void commit(size_t bytes)
    {
        if (bytes > m_committed)
            commitMore(bytes);
    }
    // Gives the committed memory past the first `bytes` back to the system
    // (it reads as zeros if it is touched again).
    void trim(size_t bytes);
    // Gives the whole pages inside [from, to) back to the system, for what
    // is written and read and then never read again; a stretch that goes on
    // from where the last one ended gives back what that one could not. A
    // buffer in large pages gives back whole large pages only (splitting one
    // costs more than it saves). Under AddressSanitizer the bytes are
    // poisoned instead, so a later read is reported.
    void discard(size_t from, size_t to);
    char* data() const { return m_data; }
    size_t reserved() const { return m_reserved; }
    size_t committed() const { return m_committed; }
    void release();

private:
    void commitMore(size_t bytes);

    char* m_data = nullptr;
    size_t m_reserved = 0;
    size_t m_committed = 0;
    // The end of the last stretch discarded, and where in it the memory
    // not yet given back begins.
    size_t m_discardEnd = 0;
    size_t m_discardKept = 0;
};

// Has the system commit the whole pages inside [p, p + bytes) in one call
// rather than one fault per page as they are first written; what they hold
// is unchanged. For large blocks of ordinary heap memory about to be filled
// (a mesh's arrays). Small blocks, and refusals, are left to faults.
void prefault(void* p, size_t bytes);

} // namespace MaxSDK
