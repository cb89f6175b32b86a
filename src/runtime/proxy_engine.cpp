// Starting, stopping and re-applying the fixed set of services from the settings.
#include "runtime/proxy_engine.h"

#include "config/settings.h"
#include "runtime/port_map_service.h"
#include "runtime/start_failure.h"
#include "runtime/worker_pool.h"

namespace {

// Failure texts of the string table.
constexpr int kTextHttpFailed = 109;
constexpr int kTextSocksFailed = 110;
constexpr int kTextMapFailed = 129;
constexpr int kTextAdminFailed = 132;
constexpr int kTextMailFailed = 134;
constexpr int kTextNewsFailed = 140;
constexpr int kTextFtpFailed = 141;
constexpr int kTextTelnetFailed = 142;

// One TCP service of the table: its switch and port in the settings, and its failure text.
struct TcpService {
    EngineService which;
    int failureText;
    bool (*enabled)(const Settings&);
    int (*port)(const Settings&);
};

bool HttpEnabled(const Settings& s) { return s.StartHttp || s.StartFTPWeb || s.StartGopher || s.StartSecure; }

// In table order; StartAll and ReapplyAll walk it (ReapplyAll handles the two mail services
// together).
constexpr TcpService kTcpServices[] = {
    {kServiceHttp, kTextHttpFailed, HttpEnabled, [](const Settings& s) { return s.HttpPort; }},
    {kServiceAdmin, kTextAdminFailed, [](const Settings& s) { return s.StartAdmin != 0; },
     [](const Settings& s) { return s.AdminPort; }},
    {kServiceFtp, kTextFtpFailed, [](const Settings& s) { return s.StartFtp != 0; },
     [](const Settings& s) { return s.FtpPort; }},
    {kServiceSmtp, kTextMailFailed, [](const Settings& s) { return s.StartMail != 0; },
     [](const Settings& s) { return s.PortSMTP; }},
    {kServicePop3, kTextMailFailed, [](const Settings& s) { return s.StartMail != 0; },
     [](const Settings& s) { return s.PortPOP3; }},
    {kServiceNews, kTextNewsFailed, [](const Settings& s) { return s.StartNews != 0; },
     [](const Settings& s) { return s.NewsPort; }},
    {kServiceTelnet, kTextTelnetFailed, [](const Settings& s) { return s.StartTelnet != 0; },
     [](const Settings& s) { return s.TelnetPort; }},
    {kServiceSocks, kTextSocksFailed, [](const Settings& s) { return s.StartSocks != 0; },
     [](const Settings& s) { return s.SocksPort; }},
};

bool IsMail(EngineService which) { return which == kServiceSmtp || which == kServicePop3; }

// A TCP service needs a real port: 0 would make it a socketless background job.
bool ValidTcpPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

ProxyEngine& ProxyEngine::Instance() {
    static ProxyEngine engine;
    return engine;
}

void ProxyEngine::SetService(EngineService which, ListeningService* service) {
    if (which >= 0 && which < kServiceCount) services_[which] = service;
}

ListeningService* ProxyEngine::GetService(EngineService which) const {
    return which >= 0 && which < kServiceCount ? services_[which] : nullptr;
}

namespace {

void StartTcp(ListeningService* service, const TcpService& row, bool rebind) {
    int port = row.port(gSettings);
    bool started = ValidTcpPort(port) && (rebind ? service->Rebind(port) : service->Start(port));
    if (!started) ReportStartFailure(row.failureText, port);
}

// The port maps are re-read from the settings on every start.
void StartPortMap(ListeningService* service) {
    auto* portMap = dynamic_cast<PortMapService*>(service);
    if (!portMap) return;
    portMap->SetEntries(gSettings.mapEntries, gSettings.MapCount);
    int result = portMap->Start();
    if (result < 0) ReportStartFailure(kTextMapFailed, -result);
}

}  // namespace

bool ProxyEngine::StartAll() {
    WorkerPool::Instance().Start();
    for (EngineService loop : {kServiceHousekeeping, kServiceAccounts}) {
        if (services_[loop]) services_[loop]->Start(0);
    }
    for (const TcpService& row : kTcpServices) {
        ListeningService* service = services_[row.which];
        if (service && row.enabled(gSettings)) StartTcp(service, row, false);
    }
    if (services_[kServiceDns] && gSettings.StartDNS) services_[kServiceDns]->Start(0);
    if (services_[kServicePortMap] && gSettings.StartMap) StartPortMap(services_[kServicePortMap]);
    return true;
}

bool ProxyEngine::StopAll() {
    // Table order; the loops on port 0 end when they next see their running flag cleared.
    for (int which = 0; which < kServiceCount; ++which) {
        if (services_[which]) services_[which]->Stop();
    }
    // Clears every slot: relays end within about a second.
    WorkerPool::Instance().Stop();
    return true;
}

bool ProxyEngine::ReapplyAll() {
    for (const TcpService& row : kTcpServices) {
        if (IsMail(row.which)) continue;
        ListeningService* service = services_[row.which];
        if (!service) continue;
        if (row.enabled(gSettings)) {
            StartTcp(service, row, true);
        } else {
            service->Stop();
        }
    }
    for (const TcpService& row : kTcpServices) {
        if (!IsMail(row.which) || !services_[row.which]) continue;
        if (row.enabled(gSettings)) {
            StartTcp(services_[row.which], row, true);
        } else {
            services_[row.which]->Stop();
        }
    }
    if (ListeningService* dns = services_[kServiceDns]) {
        if (gSettings.StartDNS) {
            dns->Start(0);
        } else {
            dns->Stop();
        }
    }
    if (ListeningService* portMap = services_[kServicePortMap]) {
        portMap->Stop();
        if (gSettings.StartMap) StartPortMap(portMap);
    }
    return true;
}
