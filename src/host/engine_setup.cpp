// The one place that knows which services this build contains. A service whose code is not
// in the build stays empty in the engine's table and is skipped by start, stop and re-apply.
#include "host/engine_setup.h"

#include "accounts/account_manager.h"
#include "mail/pop3_service.h"
#include "mail/smtp_service.h"
#include "host/housekeeping_service.h"
#include "runtime/port_map_service.h"
#include "web/admin_web_service.h"
#include "web/http_proxy_service.h"
#include "proxies/dns_service.h"
#include "proxies/news_service.h"
#include "proxies/ftp_service.h"
#include "proxies/socks_service.h"
#include "proxies/telnet_service.h"
#include "runtime/proxy_engine.h"

void InstallEngineServices(ProxyEngine& engine) {
    // Process-wide service objects: created on first use, destroyed only at exit (after the
    // engine has stopped them).
    static PortMapService portMap;
    static HttpProxyService http;
    static SocksService socks;
    static AdminWebService admin;
    static DnsService dns;
    static NewsService news;
    static TelnetService telnet;
    static Pop3Service pop3;
    static SmtpService smtp;
    static FtpService ftp;
    static HousekeepingService housekeeping;

    // Listening services, in the engine's table order. Each protocol's service object is
    // installed here as it joins the build:
    //   kServiceHttp, kServiceAdmin, kServiceFtp, kServiceSmtp, kServicePop3, kServiceNews,
    //   kServiceTelnet, kServiceSocks, kServiceDns.
    engine.SetService(kServiceHttp, &http);
    engine.SetService(kServiceAdmin, &admin);
    engine.SetService(kServiceNews, &news);
    engine.SetService(kServiceTelnet, &telnet);
    engine.SetService(kServiceSmtp, &smtp);
    engine.SetService(kServicePop3, &pop3);
    engine.SetService(kServiceFtp, &ftp);
    engine.SetService(kServiceSocks, &socks);
    engine.SetService(kServiceDns, &dns);
    engine.SetService(kServicePortMap, &portMap);

    // Background loops on port 0.
    engine.SetService(kServiceHousekeeping, &housekeeping);
    engine.SetService(kServiceAccounts, &AccountManager::Instance());
}
