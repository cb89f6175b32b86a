// Unix-domain stream sockets of the console channel: listening, connecting, the peer's
// credentials, and reads and writes whose every wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Listens on path (created with mode, and given group unless it is (gid_t)-1). A socket file
// left by a process that has gone is replaced; one that still answers is not touched, and -1
// comes back with errno EADDRINUSE. Returns a non-blocking, close-on-exec descriptor the
// caller owns, or -1.
int ListenLocalSocket(const std::string& path, mode_t mode, gid_t group);
// A blocking, close-on-exec connected descriptor the caller owns, or -1.
int ConnectLocalSocket(const std::string& path);
// The accepted connection (caller owns it), or -1 (EAGAIN when none is waiting).
int AcceptLocalSocket(int listener);
bool ReadPeerCredentials(int fd, PeerCredentials& out);
// Root, this process's own user, or a member of group (unless it is (gid_t)-1, primary or
// supplementary) may talk to the engine.
bool PeerMayConnect(const PeerCredentials& peer, gid_t group);
// The group id of a group name; (gid_t)-1 for an empty or unknown name.
gid_t GroupByName(const std::string& name);

// poll(2) for events on fd, and on wakeFd (unless -1) becoming readable. 1 fd ready, 0 time-out,
// -1 error, hang-up without data, or wakeFd ready.
int WaitLocalSocket(int fd, short events, int timeoutMs, int wakeFd = -1);
// Reads exactly length bytes, each wait at most timeoutMs. False on end of stream, error,
// time-out or wake-up.
bool ReadExact(int fd, char* buffer, std::size_t length, int timeoutMs, int wakeFd = -1);
// Writes all bytes without raising SIGPIPE, each wait at most timeoutMs.
bool WriteExact(int fd, const char* data, std::size_t length, int timeoutMs);

// One non-blocking receive of up to length bytes: the count, 0 at end of stream, -1 on error
// (errno EAGAIN when nothing is waiting). EINTR is retried.
long ReceiveSome(int fd, char* buffer, std::size_t length);
// Ends both directions of a connection that another thread may be waiting on; the descriptor
// stays open for its owner to close.
void ShutdownSocket(int fd);
// An eventfd that becomes readable, for good, once signalled: the "stop waiting" of an
// endpoint's threads. The caller owns it; -1 on failure.
int CreateWakeEvent();
void SignalWakeEvent(int fd);
