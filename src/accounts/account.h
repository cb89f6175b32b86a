// The records of the account store: accounts (users and groups), time schedules, web filters.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kUserNameSize = 257;
inline constexpr std::size_t kPasswordSize = 49;
inline constexpr std::size_t kMacSize = 16;
inline constexpr std::size_t kDateTimeSize = 20;
inline constexpr std::size_t kRecordNameSize = 49;
inline constexpr std::size_t kFilterTextSize = 4096;
inline constexpr uint32_t kAllServices = 254;
// The most time schedules, and the most web filters, the store keeps (a longer list is cut).
inline constexpr std::size_t kMaxListRecords = 1024;
// A password checked by the system's logon instead of being compared.
inline constexpr const char* kSystemPasswordMarker = "_MV_YDGO_YACT";

struct Account {
    char UserName[kUserNameSize] = {};
    char Password[kPasswordSize] = {};
    int32_t EnableUserPassword = 0;
    char MACAddress[kMacSize] = {};
    int32_t EnableMACAddress = 0;
    uint32_t IPAddressLow = 0;   // network order
    uint32_t IPAddressHigh = 0;  // network order
    int32_t EnableIPAddress = 0;
    uint32_t ServiceMask = kAllServices;
    int32_t MaxConn = -1;    // -1 unlimited, 0 never admits
    int32_t BandWidth = -1;  // bytes per second, -1 unlimited
    int32_t WebFilter = -1;
    int32_t TimeSchedule = -1;
    // Today's counters; 64 bits so that a busy day does not wrap.
    int64_t received = 0;  // bytes sent to the account's clients
    int64_t sent = 0;      // bytes received from them
    uint32_t bandwidthClock = 0;
    int64_t trafficMark = 0;
    int32_t Enable = 1;
    int32_t BelongsGroup = 0;
    char BelongsGroupName[kUserNameSize] = {};
    int32_t IsGroup = 0;
    int32_t AutoDisable = 0;
    char DisableDateTime[kDateTimeSize] = {};  // "%04d-%02d-%02d %02d:%02d:%02d" local time
};

struct TimeSchedule {
    char Name[kRecordNameSize] = {};
    // Sunday..Saturday: time ranges such as "08:00-12:00"; default "00:00-24:00".
    char Ranges[7][kFilterTextSize] = {};
    uint32_t Mask[7] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

struct WebFilterRecord {
    char Name[kRecordNameSize] = {};
    int32_t EnableContentFilter = 0;
    int32_t EnableSiteFilter = 1;
    int32_t EnableURLFilter = 0;
    int32_t SiteFilterModel = 1;
    char ContentFilter[kFilterTextSize] = {};
    char SiteFilter[kFilterTextSize] = {};
    char URLFilter[kFilterTextSize] = {};
};
