// Whole-text wildcard match: '*' any run (also none), '?' any one character, other characters
// equal without regard to case. An empty text or pattern never matches.
#pragma once

bool WildcardMatch(const char* text, const char* pattern);
