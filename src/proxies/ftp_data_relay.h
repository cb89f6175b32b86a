// Moves the octets of an FTP data connection from one side to the other, reporting each block
// to the traffic hook before it is forwarded.
#pragma once

#include <memory>

class ListeningService;
struct JobSlot;

class FtpDataRelay {
  public:
    // Takes what one receive brings from `from` (the caller has seen it readable), reports it
    // as direction (1 server to client, 0 client to server) and sends it all to `to`. False
    // when `from` has closed or failed, or the send gave up (the transfer is over). Closes
    // nothing.
    bool Forward(ListeningService& service, JobSlot& slot, int from, int to, int direction);

  private:
    // The block of the next receive: large for a bulk stream, the relay's nominal block right
    // after the hook paced the connection, so that a bandwidth limit stays smooth.
    int NextSize() const;

    std::unique_ptr<char[]> buffer_;
    bool paced_ = false;
};
