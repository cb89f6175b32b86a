// Reading a release tarball (gzip-compressed ustar/pax) without trusting its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What an entry may be. Links and devices are never accepted in a release.
enum class EntryType { kFile, kDirectory };

struct ArchiveEntry {
    std::string path;  // normalised: relative, components joined by "/", no "." or ".."
    EntryType type = EntryType::kFile;
    bool executable = false;
    int64_t size = 0;
};

// The relative path an archive member may be written to: leading "./" and empty or "."
// components dropped. Nothing (std::nullopt) for an absolute path, a ".." component, a
// control character or a path of more than 1024 bytes; "" for the archive's root directory.
std::optional<std::string> NormalisedMemberPath(std::string_view name);

// Reads the archive at path entry by entry. onEntry gets each entry and a reader for its data
// (read(buffer, size) returns the bytes given, 0 at the end of the entry, -1 on error); it
// returns false to stop. Fails (false, with error set) on a damaged archive, an entry type
// other than file or directory, an unsafe path, or more than the given limits.
struct ArchiveLimits {
    int64_t totalBytes = int64_t{2} << 30;
    int entries = 100000;
};
using EntryReader = std::function<int64_t(char*, int64_t)>;
bool ReadReleaseArchive(const std::string& path, const ArchiveLimits& limits,
                        const std::function<bool(const ArchiveEntry&, const EntryReader&)>& onEntry,
                        std::string& error);
