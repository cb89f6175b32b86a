// Copying into the fixed character buffers of the settings and other records.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

// Copies src into dst (capacity bytes, NUL included), cut to capacity - 1 characters and cut
// at an embedded NUL. The buffer is rewritten in place so that a thread reading it meanwhile
// always finds a NUL within capacity: the new end is marked before the characters are copied
// and the last byte is never anything but NUL.
inline void CopyText(char* dst, std::size_t capacity, std::string_view src) {
    if (!dst || capacity == 0) return;
    std::size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (src[i] == '\0') {
            n = i;
            break;
        }
    }
    dst[capacity - 1] = '\0';
    dst[n] = '\0';
    std::atomic_thread_fence(std::memory_order_release);  // the new end before the characters
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
}

template <std::size_t N>
inline void CopyText(char (&dst)[N], std::string_view src) {
    CopyText(dst, N, src);
}
