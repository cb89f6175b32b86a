// Shared by the SOCKS benchmarks: a SOCKS5 client and the servers measured side by side in one
// run (Qorvane's SOCKS service, microsocks, 3proxy and dante when present).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_net.h"

namespace bench {

// A SOCKS5 CONNECT to 127.0.0.1:target without authentication; the connected socket or -1.
inline int Socks5Connect(int proxy, int target) {
    int fd = Connect(proxy);
    if (fd < 0) return -1;
    const uint8_t greeting[] = {5, 1, 0};
    uint8_t reply[10];
    const uint8_t request[] = {
        5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target & 0xFF)};
    if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != sizeof greeting || !ReadExact(fd, reply, 2) ||
        reply[1] != 0 || ::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
        !ReadExact(fd, reply, 10) || reply[1] != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 3proxy is not a Debian package: built from source outside the repository, found through
// $QORVANE_3PROXY or at /work/peers/3proxy-src/bin/3proxy.
inline std::string ThreeProxyPath() {
    if (const char* path = std::getenv("QORVANE_3PROXY")) return path;
    return "/work/peers/3proxy-src/bin/3proxy";
}

struct Server {
    std::string name;
    int port = 0;
    Child child;
};

// Qorvane with the given services (SOCKS always), every client admitted, request log off.
inline void StartQorvane(Server& s, const std::string& work, int httpPort = 0) {
    s.name = "qorvane";
    s.port = FreePort();
    std::ofstream(work + "/Qorvane.ini")
        << "[System]\nStartHttp=" << (httpPort ? 1 : 0)
        << "\nStartSecure=" << (httpPort ? 1 : 0) << "\nStartSocks=1\nStartFTP=0\nStartTelnet=0\n"
           "StartNews=0\nStartMail=0\nStartDNS=-1\nStartMap=0\nStartAdmin=0\n"
           "AutoDetect=0\nLocalIP=127.0.0.1\nDisableExternalUser=0\n"
           "[Port]\nSOCKS="
        << s.port << "\nHTTP=" << (httpPort ? httpPort : FreePort()) << "\n[Log]\nSaveLogs=0\nLogPath=" << work
        << "/Log\n";
    std::ofstream(work + "/AccInfo.ini") << "[System]\nUserCount=0\nAuthModel=0\nAuthType=0\n";
    s.child.pid = Spawn({ProgramPath(), "-service"}, work, work + "/qorvane.log");
}

// The peers that are installed, started on free ports. Reserved storage: a Server owns its
// child process and must not move.
inline void StartPeers(std::vector<std::unique_ptr<Server>>& servers, const std::string& work,
                       bool withDante = true) {
    if (Installed("microsocks")) {
        auto s = std::make_unique<Server>();
        s->name = "microsocks";
        s->port = FreePort();
        s->child.pid = Spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(s->port)}, "",
                             work + "/microsocks.log");
        servers.push_back(std::move(s));
    }
    std::string threeProxy = ThreeProxyPath();
    if (::access(threeProxy.c_str(), X_OK) == 0) {
        auto s = std::make_unique<Server>();
        s->name = "3proxy";
        s->port = FreePort();
        std::ofstream(work + "/3proxy.cfg") << "maxconn 4000\nauth none\nsocks -p" << s->port
                                            << " -i127.0.0.1 -e127.0.0.1\n";
        s->child.pid = Spawn({threeProxy, work + "/3proxy.cfg"}, "", work + "/3proxy.log");
        servers.push_back(std::move(s));
    }
    if (withDante && Installed("danted")) {
        auto s = std::make_unique<Server>();
        s->name = "dante";
        s->port = FreePort();
        std::ofstream(work + "/danted.conf")
            << "logoutput: " << work << "/danted.log\n"
            << "internal: 127.0.0.1 port = " << s->port << "\nexternal: 127.0.0.1\n"
            << "clientmethod: none\nsocksmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
            << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n}\n";
        s->child.pid = Spawn({"danted", "-f", work + "/danted.conf", "-p", work + "/danted.pid"}, "",
                             work + "/danted.stderr");
        servers.push_back(std::move(s));
    }
}

}  // namespace bench
