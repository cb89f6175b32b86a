// What the updater reads from the [Update] section of the program's Qorvane.ini.
#pragma once

#include <string>

struct UpdateSettings {
    // PEM file with the publisher's Ed25519 public key; relative paths are taken from the
    // work directory.
    std::string publicKeyFile = "qorvane-release.pem";
    // Certificate authorities for https downloads; empty: the system's store.
    std::string caFile;
    // Plain http:// addresses are refused unless this is set.
    bool allowHttp = false;
    // Base address of the product's web site; "%s" stands for the product name in small letters.
    std::string siteAddress = "https://www.%s.org";
};

// Reads workDirectory/Qorvane.ini; missing keys keep their defaults.
UpdateSettings LoadUpdateSettings(const std::string& workDirectory);

// The default version-file address for a product: the site address with the product name
// put in, followed by "/download/version.ini".
std::string DefaultVersionFileAddress(const UpdateSettings& settings, const std::string& productName);
