// The socket work of the FTP session that the runtime primitives and the SOCKS helpers do not
// cover: the server's address, urgent data kept in line, and the wait for a passive data
// connection that watches the control connection for its close only.
#pragma once

#include <netinet/in.h>

// The address of a connected socket's peer; false when unknown or not IPv4.
bool PeerAddress(int sock, sockaddr_in& out);

// Urgent data (the Telnet "synch" some clients send with ABOR) stays in the stream, so that the
// line reader sees every octet and a pending urgent mark never keeps the socket "ready".
void KeepUrgentInline(int sock);

enum class PassiveWait { kNothing, kConnection, kEnd };
// One wait of at most timeoutMs for a connection on listener. kEnd when the control connection
// closed or failed, or the wait itself failed. Octets the client sends on control meanwhile do
// not end the wait; they stay in the socket for later.
PassiveWait WaitPassive(int control, int listener, int timeoutMs);
