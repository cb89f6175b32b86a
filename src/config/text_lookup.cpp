// Text lookup: English texts are the keys of section String of the current language's file.
#include "config/text_lookup.h"

#include <cstdlib>
#include <unordered_map>

#include "config/file_cache.h"
#include "config/fixed_text.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "platform/file_io.h"
#include "platform/open_document.h"
#include "platform/program_dir.h"

namespace {

// Limits the English text before its line breaks are escaped, and the translation before they are
// restored.
constexpr std::size_t kMaxLookupText = 4095;
constexpr const char* kDefaultLanguage = "English";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Applied both when the table is filled and when it is searched; the two sides must fold keys
// alike or entries would no longer be found.
std::string LowerKey(std::string_view key) {
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string lowered(key);
    for (char& c : lowered) c = Lower(c);
    return lowered;
}

// Section String of a language file, keyed as the profile calls compare keys (ignoring case).
using LanguageTable = std::unordered_map<std::string, std::string>;

LanguageTable ParseLanguageFile(const std::string& content) {
    ProfileFile file;
    file.Parse(content);
    LanguageTable table;
    // emplace keeps the entry already there, so of several keys that fold to the same text the
    // first one wins.
    for (auto& [key, value] : file.Entries("String")) table.emplace(LowerKey(key), std::move(value));
    return table;
}

std::string ParseLanguageName(const std::string& content) {
    ProfileFile file;
    file.Parse(content);
    return file.GetString("System", "Language", kDefaultLanguage, kTextSize);
}

// The static is created on the first call, and its initialisation is thread-safe; later calls
// share the one cache.
FileCache<LanguageTable>& LanguageFiles() {
    static FileCache<LanguageTable> cache(ParseLanguageFile);
    return cache;
}

FileCache<std::string>& MainIniLanguage() {
    static FileCache<std::string> cache(ParseLanguageName);
    return cache;
}

// The language name comes from the INI file, which the web administration can write: it must
// name a file inside the Language folder and nothing else.
std::string SafeLanguageName(std::string name) {
    // Refusing "/" stops a name such as "../x" from leaving the folder, and a NUL would cut the
    // path short in C file calls. Refused names become English.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return kDefaultLanguage;
    return name;
}

// Takes the language from the INI file through the cache, not from gSettings, so look-ups do not
// depend on the record. A null result from the cache means English.
std::string CurrentLanguage() {
    std::shared_ptr<const std::string> name = MainIniLanguage().Get(Settings::IniPath());
    return SafeLanguageName(name ? *name : std::string(kDefaultLanguage));
}

std::string LanguageFolder() { return ProgramDirectory() + "/Language/"; }

// Line breaks cannot stand in a profile line: both keys and values spell them "\r" and "\n".
std::string EscapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Turns back only the pairs "\r" and "\n"; any other backslash, or one at the very end, is copied
// as it stands.
std::string UnescapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Searches with the escaped, folded key. The result starts as the escaped English text, so a
// missing table, a missing entry and an empty translation all end in the English text, with its
// line breaks restored by the last step.
std::string Lookup(std::string_view english) {
    if (english.size() > kMaxLookupText) english = english.substr(0, kMaxLookupText);
    std::string key = EscapeLineBreaks(english);
    std::string result = key;
    std::shared_ptr<const LanguageTable> table =
        LanguageFiles().Get(LanguageFolder() + CurrentLanguage() + ".ini");
    if (table) {
        auto it = table->find(LowerKey(key));
        if (it != table->end() && !it->second.empty())
            result = it->second.size() > kMaxLookupText ? it->second.substr(0, kMaxLookupText) : it->second;
    }
    return UnescapeLineBreaks(result);
}

// The first variable that is set and not empty wins, in the POSIX order of precedence.
const char* LocaleSetting() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

// Drops the encoding and modifier, then compares without case and with "-" read as "_":
// "zh-cn.UTF-8" becomes "zh-cn" and matches "zh_CN". A bare "zh" fails on length.
bool LocaleIs(std::string_view locale, std::string_view wanted) {
    std::size_t end = locale.find_first_of(".@");
    if (end != std::string_view::npos) locale = locale.substr(0, end);
    if (locale.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < locale.size(); ++i) {
        char a = locale[i] == '-' ? '_' : Lower(locale[i]);
        if (a != Lower(wanted[i])) return false;
    }
    return true;
}

}  // namespace

std::string TranslateText(const std::string& english) { return Lookup(english); }

void TranslateTextInto(const std::string& english, char* buffer, std::size_t capacity) {
    CopyText(buffer, capacity, Lookup(english));
}

std::string TranslateResource(int number) {
    std::string english = ResourceText(number);
    return english.empty() ? std::string() : Lookup(english);
}

void TranslateResourceInto(int number, char* buffer, std::size_t capacity) {
    CopyText(buffer, capacity, TranslateResource(number));
}

std::string LanguageForLocale(const std::string& locale) {
    if (LocaleIs(locale, "zh_CN")) return "ChineseGB";
    if (LocaleIs(locale, "zh_TW") || LocaleIs(locale, "zh_HK")) return "ChineseBig5";
    return kDefaultLanguage;
}

void ChooseInitialLanguage() {
    std::string language;
    {
        // Held from the load to the save, so that no other holder of the lock can change the file
        // in between and have its change overwritten.
        auto lock = LockProfileFiles();
        ProfileFile file(Settings::IniPath());
        // A failed load of a file that does not exist goes on, and the save below creates it.
        if (!file.Load() && IsRegularFile(file.Path())) return;  // unreadable: leave it alone
        // Ver is compared as text. Once the save has stored kVersionText, later calls return here
        // and the user's own choice of language stays.
        if (!(file.GetString("System", "Ver", "") < std::string(kVersionText))) return;
        language = LanguageForLocale(LocaleSetting());
        file.SetString("System", "Ver", kVersionText);
        file.SetString("System", "Language", language);
        // After a failed save the record keeps its language, in step with the unchanged file.
        if (!file.Save()) return;
    }
    // The record follows the file, so that the next Settings::Save does not undo the choice.
    CopyText(gSettings.Language, language);
}

// Uses the language of the record, not of the file, and checks the name again because it becomes
// part of a path. Falls back to the English page, then to an empty string, on which OpenHelp does
// nothing.
std::string HelpFilePath() {
    std::string folder = LanguageFolder();
    std::string path = folder + SafeLanguageName(gSettings.Language) + ".html";
    if (IsRegularFile(path)) return path;
    path = folder + kDefaultLanguage + ".html";
    return IsRegularFile(path) ? path : std::string();
}

void OpenHelp() {
    std::string path = HelpFilePath();
    if (!path.empty()) OpenDocument(path);
}
