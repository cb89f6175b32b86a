#include "runtime/worker_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kDeep = 64 * 1024;

// Fills kDeep bytes of stack below the caller, as a handler's deep calls would.
[[gnu::noinline]] void TouchDeepStack() {
    char block[kDeep];
    for (std::size_t i = 0; i < kDeep; i += 512) block[i] = 1;
    asm volatile("" : : "r"(block) : "memory");  // the writes must happen
}

// Resident pages of the calling thread's stack between its low end and a frame.
std::size_t ResidentBelow(uintptr_t frame) {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(low);
    const uintptr_t end = frame & ~(page - 1);
    std::vector<unsigned char> present((end - start) / page);
    if (::mincore(reinterpret_cast<void*>(start), end - start, present.data()) != 0) return 0;
    std::size_t count = 0;
    for (unsigned char p : present) count += p & 1;
    return count;
}

struct Outcome {
    std::size_t before = 0, after = 0;
    bool frameIntact = false;
};

// In a thread of its own: touches deep pages, releases (after noting the stack when asked) and
// checks that the caller's own frame kept its contents.
Outcome TouchAndRelease(bool noted) {
    Outcome out;
    std::thread([&] {
        if (noted) NoteWorkerStack();
        char frame[2048];
        std::memset(frame, 0x5A, sizeof frame);
        TouchDeepStack();
        const auto here = reinterpret_cast<uintptr_t>(frame);
        out.before = ResidentBelow(here);
        ReleaseIdleStack();
        out.after = ResidentBelow(here);
        out.frameIntact = true;
        for (char c : frame) out.frameIntact = out.frameIntact && c == 0x5A;
    }).join();
    return out;
}

TEST(WorkerStack, ReleasesThePagesDeeperCallsFilledAndKeepsTheRunningFrames) {
    Outcome noted = TouchAndRelease(true);
    EXPECT_GE(noted.before, kDeep / 4096 - 1);
    EXPECT_LE(noted.after, 2u);  // at most the headroom under the releasing call
    EXPECT_TRUE(noted.frameIntact);

    // A thread that never noted its stack (not a pool worker) keeps it as it is.
    Outcome unnoted = TouchAndRelease(false);
    EXPECT_GE(unnoted.after, kDeep / 4096 - 1);
    EXPECT_TRUE(unnoted.frameIntact);
}

}  // namespace
