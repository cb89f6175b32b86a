// The web administration: a browser lists and edits the accounts. The administrator logs in
// as "admin" with the console password and sees every account; an account holder logs in with
// their own name and password and sees and changes only their own entry. One request per
// connection; the connection closes after the answer.
#pragma once

#include <string>

#include "runtime/listening_service.h"

struct AdminHead;

class AdminWebService : public ListeningService {
  public:
    explicit AdminWebService(WorkerPool* pool = nullptr) : ListeningService(pool) {}

    // Reads the head, checks the login and answers. The pool closes the client socket.
    void HandleConnection(JobSlot& slot) override;

  private:
    struct Login {
        std::string userName;
        bool administrator = false;
    };

    // False when the client went away, sent more than the head may hold, or the service stops.
    bool ReadHead(int sock, AdminHead& head);
    // 1 logged in, 0 refused: the challenge has been sent.
    int Authenticate(int sock, const AdminHead& head, Login& login);
    void SendChallenge(int sock, bool passwordUnset);
    void HandlePage(int sock, const Login& login, const AdminHead& head);
    void SendAccountPage(int sock, const Login& login);
    void HandleAccountAction(int sock, const Login& login, const AdminHead& head);
    bool ReadBody(int sock, std::string& body, int length);
    // Ends the answer so that it reaches the client; the pool closes the socket afterwards.
    void FinishAnswer(int sock);
    // Reads and drops what the client has already sent, up to limit bytes, without waiting.
    void DiscardWaiting(int sock, int limit);
    void SendRedirect(int sock);
    // A page answer with the status line given, the usual head and body.
    void SendPage(int sock, const char* statusLine, const std::string& body);
    void SendMessagePage(int sock, const char* statusLine, const std::string& message);
};
