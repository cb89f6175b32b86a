// The page that carries a console message to its client machine in answer to one plain HTTP
// request, framed like the proxy's refusal notices.
#pragma once

#include <string>

#include "accounts/client_messages.h"

// The whole answer: "HTTP/1.0 200 OK", text/html in UTF-8, its length, "Connection: close",
// then the notice block with the recipient and the message, both HTML-escaped.
std::string ClientMessageAnswer(const ClientMessage& message);
