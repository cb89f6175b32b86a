// Translation of the program's English texts through the language file of the current
// language ("<program dir>/Language/<Language>.ini", section String).
#pragma once

#include <cstddef>
#include <string>

std::string TranslateText(const std::string& english);
// Fills buffer (capacity bytes, NUL included) with the translation, cut to fit.
void TranslateTextInto(const std::string& english, char* buffer, std::size_t capacity);
// The string-table entry number, translated; empty for an unknown number.
std::string TranslateResource(int number);
void TranslateResourceInto(int number, char* buffer, std::size_t capacity);
// The English text of a string-table entry.
std::string ResourceText(int number);

// On the first run and after an upgrade: writes Ver and the language chosen from the locale.
void ChooseInitialLanguage();
// Opens the help page of the current language (falls back to English).
void OpenHelp();
// The help page OpenHelp opens ("<program dir>/Language/<Language>.html", else English.html);
// empty when neither exists.
std::string HelpFilePath();
// The language file chosen for a locale name such as "zh_TW.UTF-8": ChineseGB, ChineseBig5 or
// English.
std::string LanguageForLocale(const std::string& locale);

inline constexpr const char* kVersionText = "6.6";
