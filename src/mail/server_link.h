// The mail services' connection to the real server: plain, or secured with TLS after the
// server's STARTTLS/STLS. Lines are read through a buffer of its own; every wait is bounded
// (one-second polls while the service runs, the line silence limit, the idle time-out).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "runtime/listening_service.h"
#include "runtime/unique_fd.h"

// What the server leg does with TLS (the ServerTLS setting).
enum class ServerTlsMode { kNever = 0, kWhenOffered = 1, kRequired = 2 };

struct TlsOptions {
    ServerTlsMode mode = ServerTlsMode::kWhenOffered;
    // PEM file of the certificates that are trusted; empty: the system's store.
    std::string caFile;
};

// The mode and CA file of the current settings.
TlsOptions ConfiguredTlsOptions();

class ServerLink {
  public:
    static constexpr int kLineCapacity = 4096;

    explicit ServerLink(ListeningService& service) : service_(service) {}
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Creates the socket and connects it to host:port through the cascading route of routeIndex.
    bool Connect(const char* host, int port, int routeIndex);
    int Fd() const { return socket_.Get(); }

    // One line as the server sent it, its line end included; a line longer than kLineCapacity
    // comes in pieces of kLineCapacity octets (complete is then false for all but the last).
    // False when the server closes, fails or stays silent past the line silence limit.
    bool ReadLine(std::string& line, bool* complete = nullptr);
    bool Send(const char* data, int length);
    bool SendText(const std::string& text) { return Send(text.data(), static_cast<int>(text.size())); }
    // Whether received octets wait in the buffer (or inside TLS) for ReadLine.
    bool HasBufferedInput() const;

    // Secures the connection as a TLS client of host, checking the certificate (chain and name)
    // against options.caFile or the system store. False on any failure; the link is then unusable.
    bool StartTls(const std::string& host, const TlsOptions& options);
    bool Secured() const { return ssl_ != nullptr; }

    // Relays between the server and the client socket until either ends, the slot is killed, the
    // service stops or the idle time-out passes; octets already buffered go to the client first.
    // Returns the RelayPump result (plain) or 0.
    int Relay(JobSlot& slot, int client);

  private:
    // Receives more octets into the buffer, waiting at most one poll step; 1 got some, 0 none
    // yet, -1 the server closed or failed.
    int Fill(int waitMs);
    bool TlsWriteAll(JobSlot* slot, const char* data, int length);
    int TlsRelay(JobSlot& slot, int client);

    ListeningService& service_;
    UniqueFd socket_;
    struct SslDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL, SslDeleter> ssl_;
    std::string buffer_;
    std::size_t start_ = 0;
};
