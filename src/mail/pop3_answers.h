// Follows the POP3 server's answers to the commands the client sent, so that the spam-checking
// relay knows which lines are a retrieved message's headers even when a client sends several
// commands at once. Pure: fed with the lines, no I/O.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

enum class Pop3Answer { kSingle, kMulti, kMessage };

// The "." line that ends a multi-line answer.
inline bool IsAnswerEnd(std::string_view line) { return line == ".\r\n" || line == ".\n"; }

// The answer a command gets: RETR a message; TOP, CAPA, and LIST or UIDL without an argument
// a multi-line listing; anything else one line.
Pop3Answer AnswerKind(std::string_view command);

enum class Pop3LineRole {
    kStatus,     // the first line of an answer
    kHeader,     // a header line of a retrieved message, before its Subject or blank line
    kHeaderEnd,  // the blank line that ends the headers
    kEnd,        // the "." that ends a multi-line answer
    kOther,      // anything else (listing and body lines, pieces of long lines)
};

class Pop3AnswerTracker {
  public:
    void Expect(Pop3Answer kind) { pending_.push_back(kind); }
    void CommandSent(std::string_view line) { Expect(AnswerKind(line)); }
    // Commands sent whose answers have not begun yet.
    std::size_t Unanswered() const { return pending_.size(); }
    // The role of the server's next line. lineStart is false for the second and later pieces
    // of a line longer than the line buffer.
    Pop3LineRole Next(std::string_view line, bool lineStart);
    // The scan has seen the Subject line: the rest of the message is body.
    void HeadersDone();

  private:
    enum class State { kIdle, kMulti, kHeaders, kBody };
    std::deque<Pop3Answer> pending_;
    State state_ = State::kIdle;
};
