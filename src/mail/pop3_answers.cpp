// The POP3 answer tracker of the spam-checking relay.
#include "mail/pop3_answers.h"

#include <strings.h>

#include "mail/mail_texts.h"

namespace {

// Whether the command word is followed by nothing but the line end.
bool WithoutArgument(std::string_view command) {
    // The caller has already matched a four-letter word, so substr cannot start past the end and
    // throw.
    std::string_view rest = command.substr(4);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
        rest.remove_suffix(1);
    return rest.empty();
}

}  // namespace

Pop3Answer AnswerKind(std::string_view command) {
    if (StartsWithNoCase(command, "RETR")) return Pop3Answer::kMessage;
    // TOP returns headers too, but as kMulti its lines never get the kHeader role.
    if (StartsWithNoCase(command, "TOP ") || StartsWithNoCase(command, "CAPA")) return Pop3Answer::kMulti;
    if ((StartsWithNoCase(command, "LIST") || StartsWithNoCase(command, "UIDL")) &&
        WithoutArgument(command)) {
        return Pop3Answer::kMulti;
    }
    return Pop3Answer::kSingle;
}

Pop3LineRole Pop3AnswerTracker::Next(std::string_view line, bool lineStart) {
    // The last piece of a long line may happen to be ".\r\n" and must not end the answer, so
    // pieces neither change the state nor take a pending entry.
    if (!lineStart) return Pop3LineRole::kOther;
    switch (state_) {
        case State::kIdle: {
            Pop3Answer kind = Pop3Answer::kSingle;
            // A status line with no command pending counts as a one-line answer.
            if (!pending_.empty()) {
                kind = pending_.front();
                pending_.pop_front();
            }
            // Only a positive answer has more lines.
            if (StartsWithNoCase(line, "+OK")) {
                if (kind == Pop3Answer::kMulti) state_ = State::kMulti;
                if (kind == Pop3Answer::kMessage) state_ = State::kHeaders;
            }
            return Pop3LineRole::kStatus;
        }
        case State::kHeaders:
            // A message can end before any blank line; without this test the next answer would be
            // taken for more headers.
            if (IsAnswerEnd(line)) {
                state_ = State::kIdle;
                return Pop3LineRole::kEnd;
            }
            if (line == "\r\n") {
                state_ = State::kBody;
                return Pop3LineRole::kHeaderEnd;
            }
            return Pop3LineRole::kHeader;
        case State::kMulti:
        case State::kBody:
            if (IsAnswerEnd(line)) {
                state_ = State::kIdle;
                return Pop3LineRole::kEnd;
            }
            return Pop3LineRole::kOther;
    }
    return Pop3LineRole::kOther;
}

void Pop3AnswerTracker::HeadersDone() {
    // Only the header state moves on, so a late or repeated call cannot turn an idle tracker or a
    // listing into a body.
    if (state_ == State::kHeaders) state_ = State::kBody;
}
