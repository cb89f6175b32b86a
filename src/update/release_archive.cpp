/*
 * Walks a gzip-compressed tar stream once from front to back and hands its files and directories
 * to a callback. Each round of ReadReleaseArchive reads one 512-byte header, checks its sum and
 * the limits, and then has to consume the entry's data and padding exactly, because the next
 * header is found by position alone. Extended headers yield no entry of their own; they can leave
 * a long name that the next entry uses up.
 */
#include "update/release_archive.h"

#include <zlib.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kBlock = 512;
constexpr std::size_t kMaxPath = 1024;
// ReadWhole allocates the whole announced size at once, so extended headers are capped before it
// is called.
constexpr int64_t kMaxExtendedHeader = 64 * 1024;

struct GzCloser {
    void operator()(gzFile_s* file) const { gzclose(file); }
};

// An octal field of a ustar header (NUL- or blank-terminated); -1 when it holds no number.
int64_t OctalField(const char* field, int length) {
    int64_t value = 0;
    bool any = false;
    for (int i = 0; i < length; ++i) {
        char c = field[i];
        if (c == '\0' || c == ' ') {
            // Blanks before the first digit are skipped, one after it ends the field: " 644" gives
            // 6*64 + 4*8 + 4 = 420.
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return -1;
        // Tested before the multiplication: past this line value is at most 2^40, so the result
        // stays below 2^44 and cannot overflow.
        if (value > (int64_t{1} << 40)) return -1;
        value = value * 8 + (c - '0');
        any = true;
    }
    return any ? value : -1;
}

std::string FieldText(const char* field, int length) { return std::string(field, strnlen(field, length)); }

bool ChecksumMatches(const unsigned char* header) {
    int64_t stored = OctalField(reinterpret_cast<const char*>(header) + 148, 8);
    int64_t sum = 0;
    // The sum is defined with the checksum field itself (bytes 148 to 155) counted as eight
    // blanks.
    for (int i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return stored == sum;
}

// Reads the "path" record of a pax extended header ("<length> <key>=<value>\n" records) into
// path (left alone when there is none). False for malformed records.
bool ReadPaxPath(const std::string& records, std::optional<std::string>& path) {
    std::size_t at = 0;
    while (at < records.size()) {
        std::size_t space = records.find(' ', at);
        if (space == std::string::npos || space == at) return false;
        std::size_t length = 0;
        for (std::size_t i = at; i < space; ++i) {
            if (records[i] < '0' || records[i] > '9') return false;
            length = length * 10 + static_cast<std::size_t>(records[i] - '0');
            if (length > records.size()) return false;
        }
        // The length counts its own digits, the blank and the newline: "12 path=a/b\n" is 12 bytes
        // long. The first test also keeps the subtraction below from wrapping around.
        if (length <= space - at + 1 || at + length > records.size() || records[at + length - 1] != '\n')
            return false;
        // For that record at is 0 and space is 2, so the view starts at byte 3 and has 12 - 2 - 2
        // = 8 characters, "path=a/b".
        std::string_view record(records.data() + space + 1, at + length - space - 2);
        if (record.substr(0, 5) == "path=") path = std::string(record.substr(5));
        at += length;
    }
    return true;
}

class ArchiveReader {
public:
    explicit ArchiveReader(gzFile_s* file) : file_(file) {}

    bool ReadBlock(unsigned char* block) { return gzread(file_, block, kBlock) == kBlock; }

    // Reads an entry's data of size bytes (padded to whole blocks) into text; false on error.
    bool ReadWhole(int64_t size, std::string& text) {
        text.resize(static_cast<std::size_t>(size));
        if (size > 0 && gzread(file_, text.data(), static_cast<unsigned>(size)) != size) return false;
        return SkipPadding(size);
    }
    bool SkipPadding(int64_t size) {
        // 700 bytes leave 188 in the last block, so 324 are skipped; the outer modulo turns 512
        // into 0 when the size is a multiple.
        int64_t pad = (kBlock - size % kBlock) % kBlock;
        char discard[kBlock];
        return pad == 0 || gzread(file_, discard, static_cast<unsigned>(pad)) == pad;
    }
    gzFile_s* File() const { return file_; }

private:
    gzFile_s* file_;
};

}  // namespace

// "./a//b/" becomes "a/b". A ".." is refused even where the result would stay inside, as in
// "a/../b".
std::optional<std::string> NormalisedMemberPath(std::string_view name) {
    if (name.size() > kMaxPath || name.empty() || name[0] == '/') return std::nullopt;
    std::string result;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7f) return std::nullopt;
        }
        if (!result.empty()) result += '/';
        result += part;
    }
    return result;
}

bool ReadReleaseArchive(const std::string& path, const ArchiveLimits& limits,
                        const std::function<bool(const ArchiveEntry&, const EntryReader&)>& onEntry,
                        std::string& error) {
    std::unique_ptr<gzFile_s, GzCloser> file(gzopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open the release";
        return false;
    }
    ArchiveReader reader(file.get());
    // Set by an 'x' or 'L' header, kept across the continue and cleared by the entry that uses it,
    // so it cannot rename a later one.
    std::optional<std::string> longName;
    int64_t total = 0;
    int count = 0;
    unsigned char header[kBlock];
    for (;;) {
        if (!reader.ReadBlock(header)) {
            error = "the release ends before its end marker";
            return false;
        }
        bool zero = true;
        for (unsigned char c : header) zero = zero && c == 0;
        if (zero) return true;  // the end marker
        if (!ChecksumMatches(header)) {
            error = "a damaged header in the release";
            return false;
        }
        const char* h = reinterpret_cast<const char*>(header);
        int64_t size = OctalField(h + 124, 12);
        // The sizes of extended headers count too. A size field that is no octal number gives -1
        // and ends here with the same message.
        if (size < 0 || (total += size) > limits.totalBytes || ++count > limits.entries) {
            error = "the release is larger than allowed";
            return false;
        }
        char type = h[156];
        if (type == 'x' || type == 'g' || type == 'L') {
            if (size > kMaxExtendedHeader) {
                error = "an oversized extended header in the release";
                return false;
            }
            std::string text;
            if (!reader.ReadWhole(size, text)) {
                error = "the release ends inside a header";
                return false;
            }
            if (type == 'x' && !ReadPaxPath(text, longName)) {
                error = "a damaged extended header in the release";
                return false;
            }
            if (type == 'L') {
                longName = std::string(text.c_str());
            }
            continue;
        }
        std::string name;
        if (longName) {
            name = *longName;
            longName.reset();
        } else {
            // Only a header marked "ustar" has a prefix field; prefix "a/b" and name "c" give
            // "a/b/c".
            std::string prefix = std::memcmp(h + 257, "ustar", 5) == 0 ? FieldText(h + 345, 155) : "";
            name = prefix.empty() ? FieldText(h, 100) : prefix + "/" + FieldText(h, 100);
        }
        ArchiveEntry entry;
        if (type == '0' || type == '\0' || type == '7') entry.type = EntryType::kFile;
        else if (type == '5') entry.type = EntryType::kDirectory;
        else {
            error = "the release holds a link or a special file: " + NormalisedMemberPath(name).value_or("?");
            return false;
        }
        std::optional<std::string> normalised = NormalisedMemberPath(name);
        if (!normalised) {
            error = "the release holds a path outside its folder";
            return false;
        }
        entry.path = *normalised;
        int64_t mode = OctalField(h + 100, 8);
        // An unreadable mode is -1 and counts as not executable; otherwise one x bit of owner,
        // group or others is enough.
        entry.executable = mode > 0 && (mode & 0111) != 0;
        entry.size = entry.type == EntryType::kFile ? size : 0;

        int64_t left = entry.size;
        bool readFailed = false;
        // The reader refers to locals of this round, so onEntry must not keep it. It gives 0 at
        // the entry's end; a stream that ends earlier gives -1, which readFailed remembers even
        // when the callback ignores it.
        EntryReader read = [&](char* buffer, int64_t capacity) -> int64_t {
            int64_t want = capacity < left ? capacity : left;
            if (want <= 0) return 0;
            int got = gzread(reader.File(), buffer, static_cast<unsigned>(want));
            if (got <= 0) {
                readFailed = true;
                return -1;
            }
            left -= got;
            return got;
        };
        if (!onEntry(entry, read)) {
            if (error.empty()) error = "the release could not be unpacked";
            return false;
        }
        // Whatever the callback left unread, and the padding of the data blocks.
        char discard[8192];
        // A callback that returns true without reading any of 10000 bytes leaves two reads here:
        // 8192, then 1808.
        while (left > 0 && read(discard, sizeof discard) > 0) {
        }
        if (readFailed || left > 0 || !reader.SkipPadding(size)) {
            error = "the release ends inside an entry";
            return false;
        }
    }
}
