/*
 * Builds the updater's settings from the ini file on top of the defaults in UpdateSettings, and
 * makes the default version-file address from them. The text defaults are handed to the reader as
 * the fallbacks for their own keys.
 */
#include "update/update_settings.h"

#include <cctype>

#include "config/profile_file.h"

UpdateSettings LoadUpdateSettings(const std::string& workDirectory) {
    UpdateSettings settings;
    ProfileFile file(workDirectory + "/Qorvane.ini");
    file.Load();
    settings.publicKeyFile = file.GetString("Update", "PublicKeyFile", settings.publicKeyFile, 1024);
    settings.caFile = file.GetString("Update", "CAFile", settings.caFile, 1024);
    settings.allowHttp = file.GetInt("Update", "AllowHttp", 0) != 0;
    settings.siteAddress = file.GetString("Update", "SiteAddress", settings.siteAddress, 1024);
    // An absolute or empty path stays as it is.
    if (!settings.publicKeyFile.empty() && settings.publicKeyFile[0] != '/')
        settings.publicKeyFile = workDirectory + "/" + settings.publicKeyFile;
    return settings;
}

std::string DefaultVersionFileAddress(const UpdateSettings& settings, const std::string& productName) {
    std::string lower;
    // unsigned char, because isalnum is undefined for most negative values.
    for (unsigned char c : productName) {
        // Only characters that can stand in a host name reach the address.
        if (std::isalnum(c) || c == '-') lower += static_cast<char>(std::tolower(c));
    }
    std::string address = settings.siteAddress;
    std::size_t mark = address.find("%s");
    if (mark != std::string::npos) address.replace(mark, 2, lower);
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address + "/download/version.ini";
}
