#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Exit codes of the child that runs one echo exchange.
enum ChildResult { kReplied = 0, kSkipped = 77, kFailed = 1 };

// An echo request the kernel accepts from either socket kind (it fills in the checksum of a
// datagram socket's messages; a raw socket sends this one as it is).
void EchoRequest(uint8_t (&out)[16], uint16_t sequence) {
    std::memset(out, 0, sizeof out);
    out[0] = 8;
    out[6] = static_cast<uint8_t>(sequence >> 8);
    out[7] = static_cast<uint8_t>(sequence);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < sizeof out; i += 2) sum += (out[i] << 8) | out[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    out[2] = static_cast<uint8_t>(~sum >> 8);
    out[3] = static_cast<uint8_t>(~sum);
}

// Sends one request to 127.0.0.1 and waits for its reply (the request itself also reaches a
// raw socket on loopback); raw tells which kind was opened.
int Exchange(bool expectRaw) {
    IcmpEchoSocket icmp;
    int error = 0;
    if (!icmp.Open(error)) return kSkipped;
    if (icmp.Raw() != expectRaw) return kFailed;
    uint8_t request[16];
    EchoRequest(request, 4242);
    if (!icmp.Send(inet_addr("127.0.0.1"), request, sizeof request, error)) return kFailed;
    for (int i = 0; i < 10; ++i) {
        if (icmp.WaitReadable(1000, error) != 1) return kFailed;
        IcmpMessage reply;
        if (!icmp.Receive(reply, error)) return kFailed;
        if (reply.size >= 8 && reply.data[0] == 0 && reply.data[6] == 4242 >> 8 && reply.data[7] == (4242 & 0xFF)) {
            bool ok = reply.source == inet_addr("127.0.0.1") && reply.ttl > 0 && reply.size == sizeof request;
            return ok && icmp.Close(error) ? kReplied : kFailed;
        }
    }
    return kFailed;
}

bool DropRawCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_NET_RAW);
    data[0].permitted &= ~(1u << CAP_NET_RAW);
    return syscall(SYS_capset, &header, data) == 0;
}

bool LoopbackUp() {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool ok = ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    close(sock);
    return ok;
}

// In a network namespace of its own, without CAP_NET_RAW, with ping sockets allowed for
// every group: the datagram kind.
int DatagramChild() {
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) return kSkipped;
    int fd = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY);
    if (fd < 0) return kSkipped;
    bool written = write(fd, "0 2147483647", 12) == 12;
    close(fd);
    if (!written || !DropRawCapability()) return kSkipped;
    return Exchange(false);
}

int RunInChild(int (*body)()) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
}

}  // namespace

TEST(IcmpEcho, RawSocketWhenPermitted) {
    if (geteuid() != 0) GTEST_SKIP() << "raw sockets need CAP_NET_RAW";
    EXPECT_EQ(RunInChild([] { return Exchange(true); }), kReplied);
}

TEST(IcmpEcho, DatagramSocketWithoutTheRawRight) {
    if (geteuid() != 0) GTEST_SKIP() << "setting up the namespace needs root";
    int result = RunInChild(DatagramChild);
    if (result == kSkipped) GTEST_SKIP() << "no network namespace with ping sockets here";
    EXPECT_EQ(result, kReplied);
}
