// The stored form of every password in the INI files.
#pragma once

#include <cstddef>
#include <string>

// Both change text in place; capacity is the buffer's size including the NUL (the scrambled
// form is three times as long as the clear text and is cut to fit).
void ScramblePassword(char* text, std::size_t capacity);
void UnscramblePassword(char* text, std::size_t capacity);

std::string ScramblePassword(const std::string& clear);
std::string UnscramblePassword(const std::string& stored);
