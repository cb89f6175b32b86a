// One client's FTP session through the proxy: the login at the server it names, then the relay
// of the control connections and of one data connection pair per transfer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proxies/ftp_data_relay.h"
#include "proxies/ftp_messages.h"
#include "runtime/cascade_route.h"
#include "runtime/unique_fd.h"

class ListeningService;
struct JobSlot;

class FtpSession {
  public:
    // The client socket stays the slot's (the pool closes it); every other socket is the
    // session's own and is closed when it ends.
    FtpSession(ListeningService& service, JobSlot& slot);

    // Greets the client, logs in at its server and relays until either side ends, a failure,
    // the idle time-out, a kill or the service stop. Nothing explains a failure to the client.
    void Run();

  private:
    bool Login();
    bool ConnectServer();
    bool SkipServerGreeting();
    void Relay();

    // Each returns false when the session must end.
    bool ServeServerControl();
    bool ServeDataA();
    bool ServeDataB();
    bool ServeClientControl();
    bool AcceptServerData();
    bool Port(std::string_view line);
    bool Pasv();
    // The client's data connection to the passive listener, from the client's own address.
    // Invalid when the client control connection closes, the idle time-out passes, the slot is
    // killed, the service stops or a wait fails.
    UniqueFd AwaitClientData(int listener);
    // Ends the current transfer: both data sockets (or the PORT listener) closed.
    void CloseData();

    bool SendClient(std::string_view text);
    bool SendServer(std::string_view text);
    // One line from the server control connection into line_; false on failure.
    bool ReadServerLine(int& length);

    ListeningService& service_;
    JobSlot& slot_;
    int client_;
    UniqueFd server_;
    ftp::Login login_;
    CascadeRoute route_;
    // Where the server's data connections come from and where passive ones go: the address
    // the control connection reached (network order; 0 when unknown) and its text.
    uint32_t serverAddress_ = 0;
    std::string dataHost_;
    // A: the PORT listener until the server connects, then the server-side data socket; in
    // passive mode the server-side data socket. B: the client-side data socket.
    UniqueFd dataA_;
    UniqueFd dataB_;
    bool dataConnected_ = false;
    ftp::HostPort clientPort_;
    FtpDataRelay relay_;
    char line_[ftp::kLineSize];
};
