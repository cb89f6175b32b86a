// The endpoints of this process and the hooks that reach them.
#include "host/channel_host.h"

#include <atomic>
#include <cstdio>

#include "config/host_link.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "host/channel_dispatch.h"
#include "host/console_endpoint.h"
#include "host/engine_endpoint.h"
#include "platform/local_socket.h"

namespace {

// Ties the process's request hooks to its channel endpoints. On the engine side, OpenEngineChannel
// opens the endpoint with DispatchConsoleRequest as its handler and then sets the hook towards the
// console. On the console side, RouteConsoleQueries stores the endpoint in gConsole, which the two
// hooks towards the engine read at each call.
std::atomic<ConsoleEndpoint*> gConsole{nullptr};

int RequestConsole(int command, const char* payload, int length, int wantReply) {
    return EngineEndpoint::Instance().Request(command, payload, length, wantReply != 0);
}

int RequestEngine(int command, const char* payload, int length, int wantReply) {
    // Loaded once, so the test and the call see the same pointer even if it is replaced meanwhile.
    // It is not owned: the endpoint must outlive calls made through it.
    ConsoleEndpoint* console = gConsole.load();
    return console != nullptr ? console->Request(command, payload, length, wantReply != 0) : 0;
}

bool RequestClientList(std::vector<uint32_t>& addresses, std::vector<int>& counts,
                       std::vector<std::string>& names) {
    ConsoleEndpoint* console = gConsole.load();
    return console != nullptr && console->RequestClientList(addresses, counts, names);
}

}  // namespace

std::string ConsoleGroupSetting() {
    return ReadProfileString(Settings::IniPath(), "System", "ConsoleGroup", "", 257);
}

bool OpenEngineChannel(const std::string& dir) {
    std::string groupName = ConsoleGroupSetting();
    gid_t group = GroupByName(groupName);
    // An empty setting asks for no group and gives no warning. An unknown name is reported, yet
    // the channel is still opened.
    if (!groupName.empty() && group == static_cast<gid_t>(-1))
        std::fprintf(stderr, "channel: the console group %s does not exist; only this user and root may connect\n",
                     groupName.c_str());
    if (!EngineEndpoint::Instance().Open(dir, group, DispatchConsoleRequest)) return false;
    // Set only after a successful open; on failure the hook keeps its former value.
    GetHostLink().requestConsole = RequestConsole;
    return true;
}

void CloseEngineChannel() { EngineEndpoint::Instance().Close(); }

void RouteConsoleQueries(ConsoleEndpoint* console) {
    HostLink& link = GetHostLink();
    // Stored before the hooks are set, so they find the new endpoint from their first call. With
    // null they stay set but answer 0 or false.
    gConsole.store(console);
    link.requestEngine = RequestEngine;
    link.requestClientList = RequestClientList;
}
