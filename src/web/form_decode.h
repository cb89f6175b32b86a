// Reading the fields of a URL-encoded form body (application/x-www-form-urlencoded). Pure: no I/O.
#pragma once

#include <string>
#include <string_view>

// Decodes one field value in place: "%XX" escapes (exactly two hexadecimal digits) become the
// byte they name, "+" becomes a space, and then each "&#N;" reference (decimal code point, as
// browsers send characters the form's charset cannot hold) becomes that character in UTF-8.
// Escapes that are cut off or malformed, and references to no character (0, surrogates, beyond
// U+10FFFF), stay as they are.
void FormDecode(std::string& text);

// Finds field name in body: a match at the very start is compared without regard to case, one
// after an "&" exactly. value receives the decoded text up to the next "&". False when absent.
bool GetFormField(std::string_view body, std::string_view name, std::string& value);
