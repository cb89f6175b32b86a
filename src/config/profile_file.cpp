// INI files with the semantics of the classic private-profile calls.
#include "config/profile_file.h"

#include <climits>
#include <cstdint>

#include "platform/file_io.h"

namespace {

// Larger files are read only this far; the account file of a big site stays far below it.
constexpr std::size_t kMaxProfileFileSize = 64u << 20;

// Parse takes these three bytes off before it splits lines; left in place they would hide a '[' or
// stick to the first key's name.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are taken off. A carriage return would stay, so Parse removes those itself
// before it trims a line.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Names and values are single lines: anything from a line break (or a NUL) on would become
// a line of its own in the file and could forge keys or sections.
std::string_view FirstLine(std::string_view s) {
    // The explicit length 3 keeps the NUL in the search set; a view built from the bare literal
    // would end before it.
    std::size_t end = s.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? s : s.substr(0, end);
}

// The name is cut at the first ']' because Parse ends a header there too, so a name written by
// SetString is found again after a reload: "a]b" is stored as "a". The result can be empty, which
// SetString refuses.
std::string CleanSectionName(std::string_view name) {
    name = FirstLine(name);
    std::size_t close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close);
    return std::string(Trim(name));
}

// Parse splits a line at its first '=', so a key may not contain one: "a=b" becomes "a".
std::string CleanKey(std::string_view key) {
    key = FirstLine(key);
    std::size_t eq = key.find('=');
    if (eq != std::string_view::npos) key = key.substr(0, eq);
    return std::string(Trim(key));
}

// What a reader gets of a stored value: blanks around it and one pair of enclosing quotes
// removed, and nothing after an embedded NUL.
std::string_view CookValue(std::string_view raw) {
    std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    raw = Trim(raw);
    // The size test keeps a lone quote from counting as both ends of a pair. Trimming has already
    // happened, so blanks inside the quotes survive: "' a '" gives " a ".
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    return raw;
}

}  // namespace

bool ProfileFile::Load() {
    std::string text;
    bool ok = ReadRegularFile(path_, kMaxProfileFileSize, text);
    // Parsing happens even after a failed read, because Parse also clears what an earlier Load
    // left behind.
    Parse(text);
    return ok;
}

void ProfileFile::Parse(std::string_view text) {
    preamble_.clear();
    sections_.clear();
    byteOrderMark_ = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (byteOrderMark_) text.remove_prefix(kByteOrderMark.size());
    const std::size_t firstEnd = text.find('\n');
    // The first '\n' decides: "a\nb" selects "\n", while "a\r\nb" or a text without a line break
    // selects "\r\n". The test for position 0 keeps the look at the preceding character inside the
    // text.
    lineEnd_ = firstEnd != std::string_view::npos && (firstEnd == 0 || text[firstEnd - 1] != '\r') ? "\n" : "\r\n";
    std::vector<Line>* target = &preamble_;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // At the last line end is npos and end + 1 would wrap to 0, giving the same text again
        // without end, so the rest is set empty instead. A final line break adds no extra blank
        // line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        std::string_view body = Trim(raw);
        if (!body.empty() && body.front() == '[') {
            std::string_view name = body.substr(1);
            std::size_t close = name.find(']');
            if (close != std::string_view::npos) name = name.substr(0, close);
            sections_.push_back(Section{std::string(Trim(name)), {}});
            // Appending a section may move the older ones in memory, so target is pointed at the
            // new section's lines right after each push_back and never keeps an outdated address.
            target = &sections_.back().lines;
            continue;
        }
        // The text keeps the line's indentation, while key and value come from the trimmed body.
        // Comments, blank lines and a line such as "=x" end up with an empty key, which the
        // lookups skip.
        Line line{std::string(raw), {}, {}};
        std::size_t eq = body.find('=');
        if (!body.empty() && body.front() != ';' && eq != std::string_view::npos) {
            line.key = std::string(Trim(body.substr(0, eq)));
            line.value = std::string(body.substr(eq + 1));
        }
        target->push_back(std::move(line));
    }
}

// Lines go out from their text field, not from key and value, so comments, blank lines and spacing
// of untouched lines survive. Headers are rebuilt from the section name, and the last line gets a
// line end even if it had none.
std::string ProfileFile::Serialize() const {
    std::string out;
    if (byteOrderMark_) out.append(kByteOrderMark);
    for (const Line& line : preamble_) out.append(line.text).append(lineEnd_);
    for (const Section& section : sections_) {
        out.append("[").append(section.name).append("]").append(lineEnd_);
        for (const Line& line : section.lines) out.append(line.text).append(lineEnd_);
    }
    return out;
}

bool ProfileFile::Save() const { return ReplaceFileAtomically(path_, Serialize(), 0600); }

// The first section of that name wins, so lookups and SetString do not reach a later duplicate.
// The pointer holds only until sections_ is changed.
ProfileFile::Section* ProfileFile::FindSection(std::string_view name) {
    for (Section& section : sections_)
        if (EqualsNoCase(section.name, name)) return &section;
    return nullptr;
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
    for (const Section& section : sections_)
        if (EqualsNoCase(section.name, name)) return &section;
    return nullptr;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                                   std::size_t capacity) const {
    // Zero is handled first because capacity - 1 would wrap around below. The cut applies to def
    // as well: with capacity 5, "abcdef" gives "abcd". A key that is present with an empty value
    // gives an empty string, not def.
    if (capacity == 0) return {};
    std::string_view value = def;
    if (const Section* s = FindSection(Trim(section))) {
        std::string_view wanted = Trim(key);
        for (const Line& line : s->lines) {
            if (!line.key.empty() && EqualsNoCase(line.key, wanted)) {
                value = CookValue(line.value);
                break;
            }
        }
    }
    if (value.size() > capacity - 1) value = value.substr(0, capacity - 1);
    return std::string(value);
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int def) const {
    // Asking for the key first separates a missing key, which gives def, from one with an empty
    // value, which gives 0.
    if (!HasKey(section, key)) return def;
    std::string value = GetString(section, key, "");
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    int64_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // The limit is one above INT_MAX so that "-2147483648" still comes out exactly; for
        // positive values the check after the sign brings it down to INT_MAX. Stopping here at
        // each digit also keeps the 64-bit sum from overflowing on long input.
        if (n > static_cast<int64_t>(INT_MAX) + 1) n = static_cast<int64_t>(INT_MAX) + 1;  // saturate
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    return static_cast<int>(n);
}

bool ProfileFile::HasKey(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(Trim(section));
    if (!s) return false;
    std::string_view wanted = Trim(key);
    for (const Line& line : s->lines)
        if (!line.key.empty() && EqualsNoCase(line.key, wanted)) return true;
    return false;
}

bool ProfileFile::HasSection(std::string_view section) const { return FindSection(Trim(section)) != nullptr; }

void ProfileFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    std::string sectionName = CleanSectionName(section);
    std::string keyName = CleanKey(key);
    // An empty key would be written as "=value", which Parse does not read back as an entry.
    if (sectionName.empty() || keyName.empty()) return;
    value = FirstLine(value);

    Section* s = FindSection(sectionName);
    if (!s) {
        sections_.push_back(Section{sectionName, {}});
        // The pointer is taken after the push_back, which may have moved the sections.
        s = &sections_.back();
    }
    std::size_t insertAt = 0;  // after the section's last key line
    for (std::size_t i = 0; i < s->lines.size(); ++i) {
        Line& line = s->lines[i];
        if (line.key.empty()) continue;
        if (EqualsNoCase(line.key, keyName)) {
            line.value = std::string(value);
            // Serialize writes only text, so it must be rebuilt together with value. The key keeps
            // the spelling it has in the file.
            line.text = line.key + "=" + line.value;
            return;
        }
        // Blank lines and comments after the last key do not move the position: with a key, a
        // blank line and a comment it stays 1, so a new key lands before the blank line. A section
        // without keys gets it directly below the header.
        insertAt = i + 1;
    }
    Line line{keyName + "=" + std::string(value), keyName, std::string(value)};
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

void ProfileFile::SetInt(std::string_view section, std::string_view key, long value) {
    SetString(section, key, std::to_string(value));
}

void ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(Trim(section));
    if (!s) return;
    std::string_view wanted = Trim(key);
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
        if (!it->key.empty() && EqualsNoCase(it->key, wanted)) {
            // The erase invalidates the iterator, so the loop must end here. Only the first
            // occurrence goes; a later duplicate of the key then becomes the one GetString finds.
            s->lines.erase(it);
            return;
        }
    }
}

// Unlike FindSection, this takes in each section of that name, so no duplicate comes to light
// after the deletion.
void ProfileFile::DeleteSection(std::string_view section) {
    std::string_view wanted = Trim(section);
    for (auto it = sections_.begin(); it != sections_.end();) {
        if (EqualsNoCase(it->name, wanted))
            it = sections_.erase(it);
        else
            ++it;
    }
}

std::vector<std::string> ProfileFile::SectionNames() const {
    std::vector<std::string> names;
    for (const Section& section : sections_) names.push_back(section.name);
    return names;
}

std::vector<std::string> ProfileFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    if (const Section* s = FindSection(Trim(section)))
        for (const Line& line : s->lines)
            if (!line.key.empty()) names.push_back(line.key);
    return names;
}

std::vector<std::pair<std::string, std::string>> ProfileFile::Entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (const Section* s = FindSection(Trim(section)))
        for (const Line& line : s->lines)
            if (!line.key.empty()) entries.emplace_back(line.key, std::string(CookValue(line.value)));
    return entries;
}

// The lock lasts as long as the caller keeps the returned object. The mutex is not recursive, so a
// thread holding it must not call WriteProfileString, which takes it again.
std::unique_lock<std::mutex> LockProfileFiles() {
    static std::mutex mutex;
    return std::unique_lock<std::mutex>(mutex);
}

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view def, std::size_t capacity) {
    ProfileFile file(path);
    // The result can be ignored: a failed read leaves the profile empty, and GetString then
    // answers def.
    file.Load();
    return file.GetString(section, key, def, capacity);
}

int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key, int def) {
    ProfileFile file(path);
    file.Load();
    return file.GetInt(section, key, def);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    // Taken before the read and held until Save has returned; locking only the write would let
    // another writer's key, added in between, be overwritten.
    auto lock = LockProfileFiles();
    ProfileFile file(path);
    file.Load();
    file.SetString(section, key, value);
    return file.Save();
}
