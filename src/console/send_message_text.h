// The message texts of the Send Message dialog, apart from its widgets.
#pragma once

#include <QString>
#include <string>

inline constexpr int kMessageMaxChars = 300;

// text cut to kMessageMaxChars characters (a surrogate pair counts as one and is never split).
QString CutMessage(const QString& text);
// The UTF-8 form of text cut to fit a channel field of size bytes (its NUL included), never
// inside a character.
std::string FitField(const QString& text, std::size_t size);
