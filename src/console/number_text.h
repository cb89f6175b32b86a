// The dialogs' text-to-integer rule: an optional sign and the leading decimal digits; anything
// else gives 0. Values beyond the range of int are held at its ends.
#pragma once

#include <string>

int TextToInt(const std::string& text);
// Whether text is a whole number (blanks around it allowed) that fits an int: the port
// fields accept nothing else.
bool IsWholeNumber(const std::string& text);
// "%.1f" of seconds / 60, and back: the typed minutes x 60, cut to whole seconds (letters give
// 0, a negative value 0).
std::string IdleMinutesText(int seconds);
int IdleMinutesToSeconds(const std::string& text);
