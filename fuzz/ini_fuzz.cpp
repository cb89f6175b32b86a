// ProfileFile::Parse on arbitrary bytes: no crash, reads within their capacity, and a profile
// written out and parsed again is the same profile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ProfileFile file;
    file.Parse(text);

    for (const std::string& section : file.SectionNames()) {
        for (const std::string& key : file.KeyNames(section)) {
            if (file.GetString(section, key, "", 16).size() > 15) std::abort();
            file.GetInt(section, key, 0);
        }
        file.Entries(section);
    }
    file.GetString("System", "Language", "English");

    std::string once = file.Serialize();
    ProfileFile again;
    again.Parse(once);
    if (again.Serialize() != once) std::abort();

    // Writing a value taken from the input never adds a section or a key of its own.
    std::size_t sections = again.SectionNames().size();
    again.SetString("Fuzz", "Key", text);
    if (again.SectionNames().size() > sections + 1) std::abort();
    ProfileFile reread;
    reread.Parse(again.Serialize());
    if (reread.KeyNames("Fuzz").size() != again.KeyNames("Fuzz").size()) std::abort();
    return 0;
}
