// The version check alone, for other programs: a C function in libqorvane-update.so.
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/program_dir.h"
#include "update/private_temp_dir.h"
#include "update/update_check.h"
#include "update/update_settings.h"

// 1 when the version file at versionFileAddress names another version than localVersion, 0
// when it names the same one or cannot be fetched. Settings ([Update] of Qorvane.ini) come
// from the program directory ($QORVANE_HOME, else the caller's directory).
extern "C" __attribute__((visibility("default"))) int HasNewVersion(const char* localVersion,
                                                                    const char* versionFileAddress) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string temp = PrivateTempDirectory();
    if (temp.empty() || versionFileAddress == nullptr) return 0;
    UpdateSettings settings = LoadUpdateSettings(ProgramDirectory());
    std::string version, download;
    if (!FetchVersionFile(versionFileAddress, temp, settings, version, download)) return 0;
    return version != (localVersion != nullptr ? localVersion : "") ? 1 : 0;
}

// The name under which callers of the original library look the function up.
extern "C" __attribute__((visibility("default"))) int _HasNewVersion(const char* localVersion,
                                                                     const char* versionFileAddress) {
    return HasNewVersion(localVersion, versionFileAddress);
}
