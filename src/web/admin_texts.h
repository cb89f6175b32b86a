// Fixed answers of the web administration.
#pragma once

// The login challenge; WebAuthTitle fills the %s and the AuthorityFailed body follows.
inline constexpr const char* kAdminAuthChallenge =
    "HTTP/1.0 401 Unauthorized\r\nServer: Qorvane\r\n"
    "WWW-Authenticate: Basic realm=\"%s\"\r\n"
    "Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n\r\n";

// The answer to every change and to "/": the version text and the target fill the two %s.
inline constexpr const char* kAdminRedirect =
    "HTTP/1.1 302 Found\r\nServer: Qorvane %s \r\n"
    "Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n"
    "Location: %s\r\n\r\n";
inline constexpr const char* kAccountPath = "/account";

inline constexpr const char* kAdminLogout =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"\"\r\n"
    "Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n\r\n<h2>Bye!</h2>";

// Head of a page answer (the list page, and the pages that explain a refused change); the
// status line, then the body length fills the %d.
inline constexpr const char* kAdminPageHead =
    "Server: Qorvane\r\nPragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n"
    "Connection: close\r\nContent-length: %d\r\nContent-type: text/html\r\n\r\n";
inline constexpr const char* kStatusOk = "HTTP/1.0 200 OK\r\n";
inline constexpr const char* kStatusBadRequest = "HTTP/1.0 400 Bad Request\r\n";
inline constexpr const char* kStatusForbidden = "HTTP/1.0 403 Forbidden\r\n";
inline constexpr const char* kStatusServerError = "HTTP/1.0 500 Internal Server Error\r\n";

// Sentences of those pages, translated through the language file.
inline constexpr const char* kTextPasswordUnset =
    "No administrator password is set. Set one in the console's options before logging in as admin.";
inline constexpr const char* kTextOtherSite = "This form was sent from a page of another site and was refused.";
inline constexpr const char* kTextNotSaved = "The accounts could not be saved. Nothing was changed.";
inline constexpr const char* kTextBadField = "The value of the field \"%s\" %s.";
inline constexpr const char* kTextBack = "Back to the accounts";

// Template file names in the program's web folder, after the language prefix ("en", "cn").
inline constexpr const char* kAdminTemplateSuffix = "_acclistadmin.htm";
inline constexpr const char* kUserTemplateSuffix = "_acclistuser.htm";
