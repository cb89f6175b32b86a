// Helpers shared by the socket primitives, the relay pump and the upstream connector, and the
// knob with which tests shorten the line reader's silence limit.
#pragma once

#include <atomic>
#include <cstdint>

struct JobSlot;

// Milliseconds of a monotonic clock.
int64_t MonotonicMs();

// True when the idle time-out (seconds; 0 or less is none) has passed since `since`.
bool IdleExpired(int64_t since);

// Sends all of data (blocking socket or not) without ever blocking longer than one second
// per wait: waits for room with poll while running is set, the slot (when given) is alive
// and the idle time-out has not passed since the last progress. Never raises SIGPIPE.
// 1 when every byte was handed to the socket, else 0.
int SendBounded(const std::atomic<int>& running, const JobSlot* slot, int sock, const char* data, int length);

// ReadLine gives up after this many milliseconds without data (60000 unless a test shortens it).
int ReadLineSilenceMs();
void SetReadLineSilenceForTests(int ms);
