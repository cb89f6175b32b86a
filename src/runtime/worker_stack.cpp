// Worker stack bounds and the release of the dead pages under a running frame.
#include "runtime/worker_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The lowest usable address of this thread's stack (above its guard), 0 when not noted.
constinit thread_local uintptr_t tStackLow = 0;
// Kept below the caller's frame: the madvise call itself and a signal frame's start.
constexpr uintptr_t kHeadroom = 1024;

}  // namespace

void NoteWorkerStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) tStackLow = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attributes);
}

[[gnu::noinline]] void ReleaseIdleStack() {
    if (tStackLow == 0) return;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // This function's own frame lies below the caller's; a local marks where it is.
    volatile char mark = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&mark);
    if (here < tStackLow + kHeadroom + page) return;
    const uintptr_t end = (here - kHeadroom) & ~(page - 1);
    if (end <= tStackLow) return;
    // Everything below the running frame is dead; a failure only leaves the pages resident.
    (void)::madvise(reinterpret_cast<void*>(tStackLow), end - tStackLow, MADV_DONTNEED);
}
