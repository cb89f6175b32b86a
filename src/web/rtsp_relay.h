// The RTSP relay behind the HTTP proxy: carries a streaming player's control exchanges with the
// server, rewrites each SETUP so that the media flows through the proxy (over UDP ports of the
// proxy, or interleaved on the control connection), and relays control and media until the
// session ends.
#pragma once

#include "runtime/job_slot.h"
#include "runtime/listening_service.h"

// The HTTP proxy has connected server (to host) and sent it the player's first request head.
// Both sockets stay the caller's. Returns 0 when the session ended, 10 when the media relay's
// wait failed, or RelayPump's result when the session was handed to the plain byte relay.
int RelayRtsp(ListeningService& service, JobSlot& slot, int client, int server, const char* host);
