/*
 * Checks how texts, numbered resources and the help page are found in the chosen language, and how
 * an upgrade picks that language from the locale. A typical test writes an INI file naming a
 * language and a language file whose [String] section maps English text to its translation, then
 * looks a text up. The English text is both key and fallback, so an untranslated text comes back
 * as it went in. gSettings.Language and the environment belong to the whole process, so tests that
 * change them finish by setting English and unsetting LC_ALL and LANG.
 */
#include "config/text_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "settings_fixture.h"

namespace {

class TextLookupTest : public ProgramDirTest {
  protected:
    void UseLanguage(const std::string& name) { WriteIni("[System]\nLanguage=" + name + "\n"); }
    void WriteLanguage(const std::string& name, const std::string& strings) {
        dir.Write("Language/" + name + ".ini", "[String]\n" + strings);
    }
};

// The doubled backslashes write a spelled-out \r\n into the file, because an INI entry has to stay
// on one line. The lookup passes real line breaks, so both key and value must be converted for a
// match.
TEST_F(TextLookupTest, LineBreaksAreSpelledInKeysAndValues) {
    UseLanguage("Test");
    WriteLanguage("Test",
                  "<pre>\\r\\nThe site is blocked.\\r\\n</pre>=<pre>\\r\\nBLOCKED\\r\\n</pre>\n"
                  "Plain=Translated\n"
                  "Empty=\n");
    EXPECT_EQ(TranslateText("<pre>\r\nThe site is blocked.\r\n</pre>"), "<pre>\r\nBLOCKED\r\n</pre>");
    EXPECT_EQ(TranslateText("PLAIN"), "Translated");  // keys ignore case like every profile key
    EXPECT_EQ(TranslateText("Empty"), "Empty");       // an empty value leaves the English text
    EXPECT_EQ(TranslateText("Not in the file\n"), "Not in the file\n");

    // Six bytes hold five characters and the terminator, so "Translated" is cut to "Trans".
    char small[6];
    TranslateTextInto("Plain", small, sizeof small);
    EXPECT_STREQ(small, "Trans");
}

// No reload is called between writes and lookups, so a lookup has to notice a new Language value
// and a changed language file by itself. "Zwei" and "Drei" have the same length, so comparing file
// sizes would miss the rewrite.
TEST_F(TextLookupTest, LanguageAndLanguageFileChangesShowAtTheNextLookup) {
    WriteLanguage("One", "Hello=Eins\n");
    WriteLanguage("Two", "Hello=Zwei\n");
    EXPECT_EQ(TranslateText("Hello"), "Hello");  // no main INI file: English
    UseLanguage("One");
    EXPECT_EQ(TranslateText("Hello"), "Eins");
    UseLanguage("Two");
    EXPECT_EQ(TranslateText("Hello"), "Zwei");
    // Rewritten in place with the same size, right after the previous read.
    WriteLanguage("Two", "Hello=Drei\n");
    EXPECT_EQ(TranslateText("Hello"), "Drei");
    std::filesystem::remove(dir.File("Language/Two.ini"));
    EXPECT_EQ(TranslateText("Hello"), "Hello");
}

TEST_F(TextLookupTest, LanguageNameCannotLeaveTheLanguageFolder) {
    dir.Write("Evil.ini", "[String]\nHello=escaped\n");
    // This entry tells the outcomes apart: "English file" means the English file was used,
    // "escaped" that the name led out to Evil.ini, and plain "Hello" that no entry was found.
    dir.Write("Language/English.ini", "[String]\nHello=English file\n");
    for (const char* name : {"../Evil", "..", "sub/../../Evil", "/etc/passwd"}) {
        UseLanguage(name);
        EXPECT_EQ(TranslateText("Hello"), "English file") << name;
    }
}

TEST_F(TextLookupTest, ResourcesAreTranslatedByTheirEnglishText) {
    UseLanguage("Test");
    WriteLanguage("Test", "HTTP proxy startup failed!=HTTP failed\n");
    // The number gives an English text, which then serves as the key: 109 has an entry, 110 has
    // none and keeps its English.
    EXPECT_EQ(TranslateResource(109), "HTTP failed");
    EXPECT_EQ(TranslateResource(110), "SOCKS proxy startup failed!");
    EXPECT_EQ(TranslateResource(32840), "6.6");
    EXPECT_EQ(TranslateResource(99999), "");
    for (int number : {109, 110, 129, 132, 134, 140, 141, 142, 103, 119, 115})
        EXPECT_FALSE(ResourceText(number).empty()) << number;
    char buffer[5];
    TranslateResourceInto(134, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Mail");
}

TEST_F(TextLookupTest, ShippedChineseFileTranslatesTheClientNotices) {
    std::filesystem::copy(std::string(QORVANE_SOURCE_DIR) + "/data/Language", dir.File("Language"));
    const char* notices[] = {
        "<pre>\r\nThe proxy server blocks the external users' connections. Your IP address is %s.\r\n</pre>",
        "<pre>\r\nThe account [%s] has been limited to %d connections. Please try later.\r\n</pre>",
        "<pre>\r\nIP Address: %s\r\nMAC Address: %s\r\nServer Time: %s\r\nAuth result: %s\r\n</pre>",
        "<pre>\r\nThe site is blocked by web site filter.\r\nAccount Name: %s\r\nSite: %s\r\nReferer: "
        "%s\r\nFilter Name: %s\r\nFilter Type: %s\r\nFilter: %s\r\n</pre>",
        "<pre>\r\nThe site is blocked by web URL filter.\r\nAccount Name: %s\r\nURL: %s\r\nFilter Name: "
        "%s\r\nFilter: %s\r\n</pre>",
        "<pre>\r\nThe site is blocked by web content filter.\r\nAccount Name: %s\r\nFilter Name: "
        "%s\r\nFilter: "
        "%s\r\n</pre>",
        "Invalid user.",
        "Auto disabled at %s",
        "The required service is disabled",
        "The client is disabled by time schedule [%s]",
        "is using port",
    };
    for (const char* language : {"ChineseGB", "ChineseBig5"}) {
        UseLanguage(language);
        for (const char* english : notices) {
            std::string translated = TranslateText(english);
            // A missing entry would give the English text back, so inequality proves that the
            // shipped file has one.
            EXPECT_NE(translated, english) << language << ": " << english;
            // The same conversions in the same order, so the caller's format arguments still fit.
            auto conversions = [](const std::string& s) {
                std::string out;
                // Collects the character after each percent sign, so a text with %s and then %d
                // gives "sd". The i + 1 bound keeps a percent sign at the very end from reading
                // past the text.
                for (std::size_t i = 0; i + 1 < s.size(); ++i)
                    if (s[i] == '%') out += s[++i];
                return out;
            };
            EXPECT_EQ(conversions(translated), conversions(english)) << english;
            if (std::strncmp(english, "<pre>\r\n", 7) == 0) {
                EXPECT_EQ(translated.rfind("<pre>\r\n", 0), 0u);
                EXPECT_EQ(translated.substr(translated.size() - 8), "\r\n</pre>");
            }
        }
        for (int number : {109, 110, 129, 132, 134, 140, 141, 142})
            EXPECT_NE(TranslateResource(number), ResourceText(number)) << language << " " << number;
    }
}

struct LocaleCase {
    const char* lcAll;
    const char* lang;
    const char* language;
};

TEST_F(TextLookupTest, InitialLanguageFollowsTheLocaleOnFirstRunAndUpgradeOnly) {
    // An empty LC_ALL leaves the decision to LANG. Otherwise LC_ALL wins, so zh_CN.GB2312 beats
    // en_US and C beats zh_CN.
    const LocaleCase cases[] = {{"", "zh_TW.UTF-8", "ChineseBig5"},
                                {"", "zh_HK", "ChineseBig5"},
                                {"zh_CN.GB2312", "en_US.UTF-8", "ChineseGB"},
                                {"", "de_DE.UTF-8", "English"},
                                {"", "", "English"},
                                {"C", "zh_CN", "English"}};
    for (const LocaleCase& c : cases) {
        setenv("LC_ALL", c.lcAll, 1);
        // LC_MESSAGES ranks between LC_ALL and LANG in POSIX, so a value inherited from the shell
        // could override the row's LANG.
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        // The stored 6.5 is older than the 6.6 expected below, which triggers the choice. Language
        // and Ver are replaced, while Keep shows that other entries survive.
        WriteIni("[System]\nVer=6.5\nLanguage=Other\nKeep=1\n");
        ChooseInitialLanguage();
        EXPECT_EQ(IniValue("System", "Language"), c.language) << c.lcAll << "/" << c.lang;
        EXPECT_EQ(IniValue("System", "Ver"), "6.6");
        EXPECT_EQ(IniValue("System", "Keep"), "1");
        EXPECT_STREQ(gSettings.Language, c.language);
    }
    // Same version already: nothing is chosen again.
    setenv("LANG", "zh_TW", 1);
    WriteIni("[System]\nVer=6.6\nLanguage=English\n");
    ChooseInitialLanguage();
    EXPECT_EQ(IniValue("System", "Language"), "English");
    unsetenv("LC_ALL");
    unsetenv("LANG");
    std::strcpy(gSettings.Language, "English");
}

// The language comes straight from gSettings.Language here. The path is empty while no page
// exists, names the English page while the chosen one is absent, and names the chosen page once it
// is there.
TEST_F(TextLookupTest, HelpPageFallsBackToEnglish) {
    EXPECT_EQ(HelpFilePath(), "");
    dir.Write("Language/English.html", "<html></html>");
    std::strcpy(gSettings.Language, "ChineseGB");
    EXPECT_EQ(HelpFilePath(), dir.File("Language/English.html"));
    dir.Write("Language/ChineseGB.html", "<html></html>");
    EXPECT_EQ(HelpFilePath(), dir.File("Language/ChineseGB.html"));
    std::strcpy(gSettings.Language, "../ChineseGB");
    EXPECT_EQ(HelpFilePath(), dir.File("Language/English.html"));
    std::strcpy(gSettings.Language, "English");
}

}  // namespace
