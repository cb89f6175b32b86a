/*
 * Checks how lines from a POP3 server are matched to the commands that caused them. AnswerKind
 * tells from a command what shape its answer has. Pop3AnswerTracker is told of the commands as
 * they are sent and then gives a role to each server line in turn, moving on to the next command
 * when an answer ends. Its state lives from line to line, so the lines must be fed in the order
 * received, with a flag telling real line starts from later pieces.
 */
#include "mail/pop3_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Role = Pop3LineRole;

// LIST and UIDL depend on their argument: with a message number the answer is one line, without
// one it runs over several. A trailing blank, as in "uidl \r\n", does not count as an argument.
TEST(Pop3Answers, CommandKinds) {
    EXPECT_EQ(AnswerKind("RETR 1\r\n"), Pop3Answer::kMessage);
    EXPECT_EQ(AnswerKind("retr 12\r\n"), Pop3Answer::kMessage);
    EXPECT_EQ(AnswerKind("TOP 1 0\r\n"), Pop3Answer::kMulti);
    EXPECT_EQ(AnswerKind("CAPA\r\n"), Pop3Answer::kMulti);
    EXPECT_EQ(AnswerKind("LIST\r\n"), Pop3Answer::kMulti);
    EXPECT_EQ(AnswerKind("uidl \r\n"), Pop3Answer::kMulti);
    EXPECT_EQ(AnswerKind("LIST 3\r\n"), Pop3Answer::kSingle);
    EXPECT_EQ(AnswerKind("UIDL 3\r\n"), Pop3Answer::kSingle);
    EXPECT_EQ(AnswerKind("STAT\r\n"), Pop3Answer::kSingle);
    EXPECT_EQ(AnswerKind("PASS x\r\n"), Pop3Answer::kSingle);
}

// Feeds the server lines (text, starts a line) after the commands and returns their roles.
std::vector<Role> Roles(const std::vector<std::string>& commands,
                        const std::vector<std::pair<std::string, bool>>& lines,
                        bool subjectEndsHeaders = true) {
    Pop3AnswerTracker tracker;
    // The commands are queued before the first server line is fed, as when a client pipelines
    // them.
    for (const std::string& c : commands) tracker.CommandSent(c);
    std::vector<Role> roles;
    for (const auto& [text, start] : lines) {
        Role role = tracker.Next(text, start);
        // The caller ends the header part once it has its subject. Next has already given this
        // line its role, so the change takes effect from the following line on.
        if (role == Role::kHeader && subjectEndsHeaders && text.rfind("Subject:", 0) == 0)
            tracker.HeadersDone();
        roles.push_back(role);
    }
    return roles;
}

// After "Subject: a" the headers are declared done, so the blank line is kOther and not
// kHeaderEnd. The line ".." is a body line with a doubled dot, not the end of the message. STAT
// gets its status line once both messages have ended.
TEST(Pop3Answers, PipelinedCommandsKeepTheirAnswersApart) {
    // Two messages asked at once: the second message's headers are found after the first's end,
    // and the first body's header-like lines are not taken for headers.
    EXPECT_EQ(Roles({"RETR 1\r\n", "RETR 2\r\n", "STAT\r\n"}, {{"+OK 1\r\n", true},
                                                               {"Received: [1.2.3.4]\r\n", true},
                                                               {"Subject: a\r\n", true},
                                                               {"\r\n", true},
                                                               {"Subject: body\r\n", true},
                                                               {".\r\n", true},
                                                               {"+OK 2\r\n", true},
                                                               {"Subject: b\r\n", true},
                                                               {"..\r\n", true},
                                                               {".\r\n", true},
                                                               {"+OK 2 200\r\n", true}}),
              (std::vector<Role>{Role::kStatus, Role::kHeader, Role::kHeader, Role::kOther, Role::kOther,
                                 Role::kEnd, Role::kStatus, Role::kHeader, Role::kOther, Role::kEnd,
                                 Role::kStatus}));
}

TEST(Pop3Answers, ErrorAnswersAndMessagesWithoutBodyOrSubject) {
    // An -ERR line completes the answer to RETR by itself, so the +OK after it belongs to LIST.
    EXPECT_EQ(
        Roles({"RETR 9\r\n", "LIST\r\n"},
              {{"-ERR no such message\r\n", true}, {"+OK\r\n", true}, {"1 20\r\n", true}, {".\r\n", true}}),
        (std::vector<Role>{Role::kStatus, Role::kStatus, Role::kOther, Role::kEnd}));
    // The closing dot ends the message even while headers are still being read, and the next +OK
    // goes to NOOP.
    EXPECT_EQ(Roles({"RETR 1\r\n", "NOOP\r\n"},
                    {{"+OK\r\n", true}, {"From: x\r\n", true}, {".\r\n", true}, {"+OK\r\n", true}}),
              (std::vector<Role>{Role::kStatus, Role::kHeader, Role::kEnd, Role::kStatus}));
    // No subject appears among the headers, so HeadersDone is not called and the blank line is
    // reported as kHeaderEnd. The "Subject:" line after it is body text.
    EXPECT_EQ(Roles({"RETR 1\r\n"}, {{"+OK\r\n", true},
                                     {"From: x\r\n", true},
                                     {"\r\n", true},
                                     {"Subject: no\r\n", true},
                                     {".\r\n", true}}),
              (std::vector<Role>{Role::kStatus, Role::kHeader, Role::kHeaderEnd, Role::kOther, Role::kEnd}));
}

// The dot and the blank piece continue the X-Long line. Taken for lines, the first would end the
// message and the second its headers, and "Subject: s" would no longer be a header.
TEST(Pop3Answers, PiecesOfLongLinesAreNeverLinesOfTheirOwn) {
    EXPECT_EQ(Roles({"RETR 1\r\n"}, {{"+OK\r\n", true},
                                     {"X-Long: aaaa", true},
                                     {".\r\n", false},
                                     {"\r\n", false},
                                     {"Subject: s\r\n", true}}),
              (std::vector<Role>{Role::kStatus, Role::kHeader, Role::kOther, Role::kOther, Role::kHeader}));
}

// With no command outstanding, as with the greeting, a line is a complete answer of its own.
TEST(Pop3Answers, UnexpectedServerLinesAreSingleAnswers) {
    EXPECT_EQ(Roles({}, {{"+OK hello\r\n", true}, {"+OK again\r\n", true}}),
              (std::vector<Role>{Role::kStatus, Role::kStatus}));
}

}  // namespace
