// Which process holds a local TCP or UDP port (IPv4 or IPv6).
#pragma once

#include <sys/types.h>

#include <cstddef>

// True when a socket on port was found together with its process: pid is set and path holds
// the process's executable (cut to size bytes, NUL included; "System" when it cannot be read).
// False when no socket holds the port or its process is not visible to this one. Sees
// listening and connected TCP sockets and UDP sockets; the kernel's tables do not list a TCP
// socket that is only bound.
bool FindPortOwner(int port, pid_t& pid, char* path, std::size_t size);
