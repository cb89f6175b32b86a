/*
 * Checks how a typed Telnet line becomes a command. FindLineEnd finds where the line stops,
 * ApplyBackspaces edits it, ParseCommand picks the code, action and argument, and
 * SplitOpenArgument breaks the argument of an open command into host and port. The tests call
 * these functions directly on strings, mostly from tables of cases.
 */
#include "proxies/telnet_commands.h"

#include <gtest/gtest.h>

#include <string>

using telnet::Action;

// The code is the position of the matching word, with 12 for a line that matches none. Case is
// ignored and a word need not be followed by a space, so "hello" matches "h" and leaves "ello". In
// the last row the spaces are trimmed before the "\n", so the space behind the "\n" survives.
TEST(TelnetCommands, WordsAreTriedInTableOrder) {
    struct Case {
        std::string line;
        int code;
        Action action;
        std::string argument;
    } cases[] = {
        {"open news.example 2323\r\n", 0, telnet::kOpen, "news.example 2323"},
        {"OPEN host\r\n", 0, telnet::kOpen, "host"},
        {"o host 2323\n", 1, telnet::kOpen, "host 2323"},
        {"ok\r\n", 1, telnet::kOpen, "k"},  // "O" matches before anything else
        {"Quit\r\n", 2, telnet::kQuit, ""},
        {"q\r", 3, telnet::kQuit, ""},
        {"help\r\n", 4, telnet::kHelpText, ""},
        {"hello\r\n", 5, telnet::kHelpText, "ello"},
        {"PING 127.0.0.1\r\n", 6, telnet::kPing, "127.0.0.1"},
        {"p   host  \r\n", 7, telnet::kPing, "host"},
        {"stat\r\n", 8, telnet::kHelpText, ""},
        {"add x\r\n", 9, telnet::kHelpText, "x"},
        {"mod\r\n", 10, telnet::kHelpText, ""},
        {"list\r\n", 11, telnet::kHelpText, ""},
        {"\r\n", 12, telnet::kHelpText, ""},
        {"xyzzy\r\n", 12, telnet::kHelpText, "xyzzy"},
        // Each trim runs to completion before the next: "\r\n" pairs, then spaces, "\n", "\r".
        {"open  host \r\n\r\n", 0, telnet::kOpen, "host"},
        {"open \n host\r", 0, telnet::kOpen, " host"},
    };
    for (const Case& c : cases) {
        telnet::Command command = telnet::ParseCommand(c.line);
        EXPECT_EQ(command.code, c.code) << c.line;
        EXPECT_EQ(command.action, c.action) << c.line;
        EXPECT_EQ(command.argument, c.argument) << c.line;
    }
}

TEST(TelnetCommands, ArgumentIsCutTo255Characters) {
    std::string line = "open " + std::string(300, 'a') + "\r\n";
    telnet::Command command = telnet::ParseCommand(line);
    EXPECT_EQ(command.argument, std::string(254, 'a'));  // 255 after the word, less the leading space
}

TEST(TelnetCommands, LineEndsAndBackspaces) {
    struct Case {
        std::string text;
        std::size_t end;
    } cases[] = {
        {"open host\r\n", 11},
        {"a\rb\n", 4},  // no CRLF: the LF ends it, the CR stays in the line
        {"a\nb\r\n", 5},  // a CRLF anywhere wins over an earlier LF
        {"abc\r", 4},
        {"abc\rdef", 4},
        {"abc", 0},
        {"", 0},
    };
    // The result is the length of the line with its terminator, so "a\rb\n" gives 4. Zero means
    // that no line is complete yet.
    for (const Case& c : cases) EXPECT_EQ(telnet::FindLineEnd(c.text), c.end) << c.text;

    EXPECT_EQ(telnet::ApplyBackspaces("pingx\b 127.0.0.1\r\n"), "ping 127.0.0.1\r\n");
    // Backspaces with nothing before them are dropped: the first two do nothing, and the third
    // after "ab" finds the text already empty.
    EXPECT_EQ(telnet::ApplyBackspaces("\b\bab\b\b\bc"), "c");
    // Step by step: "pinx" becomes "pin", then "ping", then "pi", then "ping".
    EXPECT_EQ(telnet::ParseCommand(telnet::ApplyBackspaces("pinx\bg\b\bng  host\r\n")).argument, "host");
}

TEST(TelnetCommands, OpenArgumentTable) {
    struct Case {
        std::string argument;
        bool ok;
        std::string host;
        int port;
    } cases[] = {
        {"host", true, "host", 23},
        {"host 2323", true, "host", 2323},
        {"10.0.0.1  80", true, "10.0.0.1", 80},
        {"host 65535", true, "host", 65535},
        {"host 0", false, "host", 23},
        {"host 65536", false, "host", 23},
        {"host 2323x", true, "host", 2323},
        {std::string("host 2323\r\0", 11), true, "host", 2323},  // a Telnet client's CR NUL
        {"host x23", false, "host", 23},
        {"host ", false, "host", 23},
        {"host -1", false, "host", 23},
        {"host 99999999999999999999", false, "host", 23},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(telnet::SplitOpenArgument(c.argument, host, port), c.ok) << c.argument;
        // The host is filled in even when the port is refused.
        EXPECT_EQ(host, c.host) << c.argument;
        // The port of a refused argument is left unchecked, so the 23 in those rows has no effect.
        if (c.ok) EXPECT_EQ(port, c.port) << c.argument;
    }
}
