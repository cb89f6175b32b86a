// INI ("profile") files with the semantics programs expect of them: section and key names
// compared without regard to case, the default for a missing file, section or key, a changed
// value replaced in place, new keys appended to their section, new sections at the end.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ProfileFile {
  public:
    ProfileFile() = default;
    explicit ProfileFile(std::string path) : path_(std::move(path)) {}

    // Reads the file; a missing or unreadable file gives an empty profile and false.
    bool Load();
    // Parses text as the file's content (no I/O). A leading UTF-8 byte-order mark is skipped;
    // the first line end found sets the style the file is written back in.
    void Parse(std::string_view text);
    // Writes the whole profile to a temporary file beside it and renames it into place.
    // New files get mode 0600.
    bool Save() const;
    std::string Serialize() const;

    // The value (surrounding blanks and one pair of enclosing quotes removed), or def; cut to
    // capacity - 1 characters as a fixed buffer of that capacity would hold it.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          std::size_t capacity = 4096) const;
    // An optional sign and the leading decimal digits of the value; no digits gives 0, a
    // missing key def.
    int GetInt(std::string_view section, std::string_view key, int def) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    bool HasSection(std::string_view section) const;

    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void SetInt(std::string_view section, std::string_view key, long value);
    void DeleteKey(std::string_view section, std::string_view key);
    void DeleteSection(std::string_view section);

    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;
    // The key=value entries of a section in file order, values as GetString gives them (not
    // cut); a key that occurs twice is listed twice (GetString gives the first).
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

    const std::string& Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }

  private:
    struct Line {
        std::string text;  // the raw line as read (for comments and blank lines)
        std::string key;   // empty for a line that is not key=value
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::string path_;
    // How the file was written, kept when it is rewritten: a UTF-8 byte-order mark, and its
    // line ends ("\r\n" for new files, as other tools of the profile format expect).
    bool byteOrderMark_ = false;
    const char* lineEnd_ = "\r\n";
    std::vector<Line> preamble_;  // lines before the first section
    std::vector<Section> sections_;
};

// One-call forms, each reading (and for writes rewriting) the file, like the classic
// private-profile calls.
std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view def, std::size_t capacity = 4096);
int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key, int def);
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// Serialises the read-modify-write cycles of profile files within the process (the one-call
// writes above and Settings::Save take it), so that two writers do not lose each other's keys.
std::unique_lock<std::mutex> LockProfileFiles();
