// GET requests answered through the web cache: from a fresh stored copy, or fetched from the
// origin (and stored when a shared cache may keep the answer).
#pragma once

class ListeningService;
class RequestHead;
struct JobSlot;

// Result of a fetch whose origin answered with a head that could not be read: nothing was sent
// and the connection ends.
inline constexpr int kCacheFetchHeadFailed = 13;
// Result of a stored copy sent with a head that frames its body exactly to a client that keeps
// its connection: the connection may carry the next request.
inline constexpr int kCacheAnsweredKeepAlive = 2;

// head: the request with its first line rewritten to origin form. Returns 0 when the request
// was not answered (no usable cache, the origin could not be reached); the HTTP proxy then
// forwards it itself. kCacheAnsweredKeepAlive: answered completely, the connection goes on (only
// when keepAlive allows it: nothing else may be writing to the client). Any other value: the
// request was answered (or abandoned after its answer began) and the client connection is to be
// closed. The client socket stays the caller's.
int ServeFromCache(const RequestHead& head, int client, const char* host, int port, JobSlot& slot,
                   ListeningService& service, bool keepAlive);
