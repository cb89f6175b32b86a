/*
 * Checks that names of letters, digits, dots, hyphens and underscores pass up to 255 octets, while
 * empty names and names with other octets fail.
 */
#include "proxies/host_name_check.h"

#include <gtest/gtest.h>

#include <string>

TEST(HostNameCheck, AcceptsHostNameCharactersOnly) {
    struct Case {
        // A std::string, so that a row can hold a NUL inside the name.
        std::string name;
        bool ok;
    } cases[] = {
        {"news.example.org", true},
        {"192.168.0.1", true},
        {"my_host-2", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {"two words", false},
        {"ctl\x01", false},
        {"line\r\nINJECT", false},
        {std::string("nul\0x", 5), false},
        {"semi;colon", false},
        {"slash/path", false},
        {"percent%s", false},
        {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AcceptableHostName(c.name), c.ok) << c.name;
}
