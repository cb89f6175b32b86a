// The updater's command line: "/Name=value" arguments matched by prefix without regard to case.
#pragma once

#include <string>
#include <vector>

struct UpdateArguments {
    std::string localVersion;
    std::string remoteUrl;      // empty: derived from the product name
    std::string uninstaller;    // full path; empty: the first "unins*" in the work directory
    int silent = 1;
    int progressChannel = 0;    // an inherited descriptor for progress lines; 0 = none
    std::string productName;    // empty: the last component of the work directory
    std::string workPath;       // empty: the directory of the running executable
    bool assumeYes = false;     // "--yes": answer the install question with yes (scripts)
};

// Arguments without a known prefix are ignored; when a prefix occurs twice, the later wins.
UpdateArguments ParseUpdateArguments(const std::vector<std::string>& arguments);

// The leading decimal number of text (an optional sign), 0 when there is none.
int LeadingNumber(const std::string& text);
