// One upstream (cascading) proxy route, filled per connection from the settings.
#pragma once

#include <cstddef>

inline constexpr std::size_t kRouteTextSize = 1024;

enum CascadeRouteIndex { kRouteWww = 0, kRouteSocks = 1, kRouteSmtp = 2, kRoutePop3 = 3, kRouteOthers = 4 };
inline constexpr int kRouteCount = 5;

struct CascadeRoute {
    int enabled = 0;
    char address[kRouteTextSize] = {};
    int port = 0;
    char protocol[kRouteTextSize] = {};  // "HTTP", "HTTPS" or "SOCKS5"
    int needAuth = 0;
    char userName[kRouteTextSize] = {};
    char password[kRouteTextSize] = {};
    // Plain forwarding: only for the web route with protocol exactly "HTTP"; the caller
    // sends its request with the absolute URL to the upstream.
    int forwardHttp = 0;
};
