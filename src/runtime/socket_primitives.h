// Helpers shared by the socket primitives, the relay pump and the upstream connector, and the
// knob with which tests shorten the line reader's silence limit.
#pragma once

#include <atomic>
#include <cstdint>

#include <netinet/in.h>
#include <sys/types.h>

struct JobSlot;

// Makes TCP urgent (out-of-band) bytes part of the ordinary stream. Without it a socket with
// only an urgent byte waiting reports an exceptional condition to poll but has nothing for a
// receive; inline, the byte is read and relayed where it came, which keeps a proxy transparent.
// Harmless on sockets that have no urgent data (UDP, Unix).
void EnableInlineUrgentData(int sock);

// One receive that never blocks: what is waiting now, up to length bytes (flags are passed on,
// a peek is allowed). EINTR is retried; -1 with errno EAGAIN/EWOULDBLOCK when nothing waits,
// so the caller goes back to its bounded wait.
ssize_t ReceiveNow(int sock, char* buffer, int length, int flags);
// True for a ReceiveNow result that only says nothing is waiting yet.
bool NothingWaiting(ssize_t result);

// A dotted address (any form inet_aton takes) as it is, else the first IPv4 address the
// resolver gives for the name. False when there is none.
bool ResolveIpv4Address(const char* host, in_addr& address);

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
