// ftp:// and gopher:// URLs that a browser asks the HTTP proxy for: fetched here and streamed to
// the client as raw bytes, with no HTTP head in front.
#pragma once

#include <string>
#include <string_view>

class ListeningService;
struct JobSlot;

// The text of a request line between its first and second space (the rewritten path); false
// when there is none or it holds a byte that cannot be part of a URL (a control character,
// a blank or a byte above 0x7e).
bool RequestPath(std::string_view line, std::string& path);

// The URL fetched for kind (kRequestFtp or kRequestGopher) on host:port; empty for another kind.
std::string FetchUrlText(int kind, const char* host, int port, const std::string& path);

// Fetches the URL of the rewritten request line (FTP in passive mode) and sends its content to
// client block by block, each block through the content filter, logging "GET " + URL + " " as
// "OTHERS" at the first block. Only with StartFTPWeb (ftp) or StartGopher (gopher); any other kind
// is refused. 1 when content was streamed, 0 when nothing was sent (a refused kind, a bad path,
// an unknown host, a refused login, a missing file). The caller closes the connection either
// way; the client socket stays the caller's.
int FetchUrl(int kind, std::string_view requestLine, int client, const char* host, int port, JobSlot& slot,
             ListeningService& service);
