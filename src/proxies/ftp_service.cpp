// The FTP service's handler: admission around one session.
#include "proxies/ftp_service.h"

#include "accounts/account_manager.h"
#include "proxies/ftp_session.h"

void FtpService::HandleConnection(JobSlot& slot) {
    AccountManager& accounts = AccountManager::Instance();
    // The FTP kind is admitted by address alone: no credentials to give.
    if (accounts.Admit(nullptr, nullptr, slot, 0) == 0) return;
    {
        FtpSession session(*this, slot);
        session.Run();
    }  // the session's sockets are closed before the session ends
    accounts.EndSession(slot);
}
