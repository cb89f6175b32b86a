// Password checks through PAM.
#pragma once

// Runs authentication and account management of PAM service for user, answering every hidden
// prompt with password. True only when both succeed. The password is never logged.
bool PamCheckPassword(const char* service, const char* user, const char* password);
