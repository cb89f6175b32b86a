/*
 * Checks the text rules an update applies to its input: switches parsed into a struct, the version
 * file's address built from settings and product name, and addresses, file names and archive paths
 * accepted or refused. Each test calls the functions directly with literal input and shares no
 * state with the others. Refusal shows differently by function: an empty string for a download
 * name, no value for a member path.
 */
#include "update/update_args.h"

#include <gtest/gtest.h>

#include <climits>

#include "update/download.h"
#include "update/release_archive.h"
#include "update/update_settings.h"

TEST(UpdateArgumentsTest, PrefixesMatchWithoutRegardToCaseAndTheLaterWins) {
    UpdateArguments a = ParseUpdateArguments({"/localversion=6.6", "/REMOTEURL=https://h/v.ini", "/Silent=0",
                                              "/ProgressHwnd=7", "/ProductName=Qorvane", "/WorkPath=/opt/a",
                                              "/WorkPath=/opt/b", "/Unknown=1", "plain", "--YES"});
    EXPECT_EQ(a.localVersion, "6.6");
    EXPECT_EQ(a.remoteUrl, "https://h/v.ini");
    EXPECT_EQ(a.silent, 0);
    EXPECT_EQ(a.progressChannel, 7);
    EXPECT_EQ(a.productName, "Qorvane");
    EXPECT_EQ(a.workPath, "/opt/b");
    EXPECT_TRUE(a.assumeYes);

    UpdateArguments defaults = ParseUpdateArguments({});
    EXPECT_EQ(defaults.silent, 1);
    EXPECT_EQ(defaults.progressChannel, 0);
    EXPECT_FALSE(defaults.assumeYes);
    // A switch that is present but not a number gives 0, not the default of 1 used when it is
    // absent.
    EXPECT_EQ(ParseUpdateArguments({"/Silent=junk"}).silent, 0);
    // The value exceeds a 32-bit int, so it must clamp instead of wrapping.
    EXPECT_EQ(ParseUpdateArguments({"/Silent=99999999999"}).silent, INT_MAX);
}

TEST(UpdateArgumentsTest, DefaultAddressComesFromTheProductName) {
    UpdateSettings settings;
    EXPECT_EQ(DefaultVersionFileAddress(settings, "Qorvane"), "https://www.qorvane.org/download/version.ini");
    // Characters that cannot stand in a host name never reach the address.
    EXPECT_EQ(DefaultVersionFileAddress(settings, "Q/or@va\r\nne"), "https://www.qorvane.org/download/version.ini");
    // A set site address replaces the host made from the name, and its trailing slash must not be
    // doubled.
    settings.siteAddress = "https://example.test/";
    EXPECT_EQ(DefaultVersionFileAddress(settings, "x"), "https://example.test/download/version.ini");
}

TEST(UpdateArgumentsTest, DownloadFileNames) {
    struct Case {
        const char* address;
        const char* name;
    } cases[] = {
        {"https://h/download/version.ini", "version.ini"},
        {"https://h/r/qorvane-6.7.tar.gz?sig=1#x", "qorvane-6.7.tar.gz"},
        {"https://h/r/", ""},
        {"https://h/r/..", ""},
        {"https://h/r/.hidden", ""},
        {"https://h/r/a%2F..%2Fb", ""},
        {"https://h/r/a\nb", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DownloadFileName(c.address), c.name) << c.address;
    // By default only https passes, whatever its case; allowHttp adds http but no other scheme.
    DownloadOptions options;
    EXPECT_TRUE(AddressAllowed("HTTPS://h/v", options));
    EXPECT_FALSE(AddressAllowed("http://h/v", options));
    EXPECT_FALSE(AddressAllowed("file:///etc/passwd", options));
    options.allowHttp = true;
    EXPECT_TRUE(AddressAllowed("http://h/v", options));
    EXPECT_FALSE(AddressAllowed("ftp://h/v", options));
}

TEST(UpdateArgumentsTest, ArchiveMemberPaths) {
    struct Case {
        const char* name;
        const char* path;  // nullptr: refused
    } cases[] = {
        {"qorvane", "qorvane"},
        {"./Language/en.ini", "Language/en.ini"},
        {"a//b/./c", "a/b/c"},
        {"./", ""},
        {"/etc/passwd", nullptr},
        {"../evil", nullptr},
        {"a/../../evil", nullptr},
        {"a/b\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto path = NormalisedMemberPath(c.name);
        // "./" is accepted as an empty path, so the "<refused>" fallback keeps a wrong refusal
        // from comparing equal to it.
        if (c.path == nullptr) EXPECT_FALSE(path.has_value()) << c.name;
        else EXPECT_EQ(path.value_or("<refused>"), c.path) << c.name;
    }
    // Plain letters leave length as the only ground for refusal.
    EXPECT_FALSE(NormalisedMemberPath(std::string(1025, 'a')).has_value());
}
