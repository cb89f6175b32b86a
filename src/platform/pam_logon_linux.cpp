// PAM password check with a conversation that answers from memory.
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

#include "platform/pam_logon.h"

namespace {

// Checks a password by letting PAM call back for its answers. PamCheckPassword puts the caller's
// pointers into this struct and hands its address to pam_start; Converse gets it back as data and
// answers each prompt from it. The pointers are borrowed and need to last only until pam_end,
// within the same call. Answers are heap copies that pass to PAM on success, and Converse frees
// them itself on failure.
struct Credentials {
    const char* user;
    const char* password;
};

// Wipes and frees the first count answers (they may hold the password) and the array.
void FreeAnswers(pam_response* answers, int count) {
    for (int i = 0; i < count; ++i) {
        if (answers[i].resp == nullptr) continue;
        std::memset(answers[i].resp, 0, std::strlen(answers[i].resp));
        std::free(answers[i].resp);
    }
    std::free(answers);
}

// PAM owns the answers and frees them with free(), so they are made with calloc/strdup.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || responses == nullptr || data == nullptr) return PAM_CONV_ERR;
    const Credentials& credentials = *static_cast<const Credentials*>(data);
    auto* answers =
        static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (answers == nullptr) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                text = credentials.password;
                break;
            case PAM_PROMPT_ECHO_ON:
                // A prompt with visible input is taken to ask for the user name.
                text = credentials.user;
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                // Messages need no reply; calloc has already left their resp null.
                break;
            default:
                // Only entries before i can hold an answer, so i is the number to free. responses
                // is left unset on this path.
                FreeAnswers(answers, i);
                return PAM_CONV_ERR;
        }
        if (text != nullptr) {
            answers[i].resp = strdup(text);
            if (answers[i].resp == nullptr) {
                FreeAnswers(answers, i);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

bool PamCheckPassword(const char* service, const char* user, const char* password) {
    if (service == nullptr || *service == '\0' || user == nullptr || *user == '\0' || password == nullptr)
        return false;
    Credentials credentials{user, password};
    pam_conv conversation{&Converse, &credentials};
    pam_handle_t* handle = nullptr;
    if (pam_start(service, user, &conversation, &handle) != PAM_SUCCESS) return false;
    int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Account management, which can reject an expired or barred account, runs only after the
    // password was accepted, and its result replaces the first one.
    if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Runs whatever the outcome, and receives the last result because PAM modules' cleanup
    // functions are told it.
    pam_end(handle, result);
    return result == PAM_SUCCESS;
}
