// Moves the octets of an FTP data connection from one side to the other, reporting each block
// to the traffic hook before it is forwarded.
#pragma once

#include <memory>

#include "runtime/unique_fd.h"

class ListeningService;
struct JobSlot;

class FtpDataRelay {
  public:
    // Makes a new transfer's two data sockets non-blocking: every wait on them is then one of
    // the relay's own bounded polls. Urgent octets are taken inline: a socket with only an
    // out-of-band octet waiting would otherwise wake the session's poll at once, pass after
    // pass, with nothing for a receive.
    static void PrepareSockets(int first, int second);

    // Takes what one receive brings from `from` (the caller has seen it readable), reports it
    // as direction (1 server to client, 0 client to server) and sends it all to `to`. False
    // when `from` has closed or failed, or the send gave up (the transfer is over). Closes
    // neither socket.
    bool Forward(ListeningService& service, JobSlot& slot, int from, int to, int direction);

  private:
    // Through a pipe with splice(2): the octets never enter the process.
    bool SpliceForward(ListeningService& service, JobSlot& slot, int from, int to, int direction);
    // Through the process's buffer, when the capture must see the octets or no pipe can be made.
    bool CopyForward(ListeningService& service, JobSlot& slot, int from, int to, int direction);
    // Sends what the pipe holds, or data, all of it to `to`, waiting for room by the idle rule;
    // false when a send fails, the slot is killed or the service stops.
    bool DrainPipe(ListeningService& service, JobSlot& slot, int to, int length);
    bool SendLive(ListeningService& service, JobSlot& slot, int to, const char* data, int length);
    bool OpenPipe();
    // Reports a block to the hook and notes whether the hook paced the connection.
    void Report(JobSlot& slot, int count, int direction);
    // The block of the next receive: large for a bulk stream, the relay's nominal block right
    // after the hook paced the connection, so that a bandwidth limit stays smooth.
    int NextSize() const;

    UniqueFd pipeRead_;
    UniqueFd pipeWrite_;
    bool pipeFailed_ = false;
    std::unique_ptr<char[]> buffer_;
    bool paced_ = false;
};
