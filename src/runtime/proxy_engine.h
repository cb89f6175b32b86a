// The fixed set of service objects, started, stopped and re-applied together.
#pragma once

#include "runtime/listening_service.h"

// The services of the engine in table order. A service whose code is not in this build
// stays empty and is skipped.
enum EngineService {
    kServiceHttp,
    kServiceAdmin,
    kServiceFtp,
    kServiceSmtp,
    kServicePop3,
    kServiceNews,
    kServiceTelnet,
    kServiceSocks,
    kServiceDns,
    kServicePortMap,
    kServiceHousekeeping,
    kServiceAccounts,
    kServiceCount
};

class ProxyEngine {
public:
    static ProxyEngine& Instance();

    // The host installs each service object before StartAll; the engine does not own them.
    void SetService(EngineService which, ListeningService* service);
    ListeningService* GetService(EngineService which) const;

    bool StartAll();
    bool StopAll();
    bool ReapplyAll();

private:
    ListeningService* services_[kServiceCount] = {};
};
