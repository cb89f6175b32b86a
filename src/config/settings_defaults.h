// Defaults of settings that name outside servers; each is only the value a missing key takes.
#pragma once

// Name servers for mail delivery: two of the DNS root servers.
inline constexpr const char* kDefaultDNSPrimary = "a.root-servers.net";
inline constexpr const char* kDefaultDNSSecondary = "b.root-servers.net";

// The DNS block lists that retrieved mail is checked against, in their order of use.
inline constexpr const char* kDefaultRBLZones[] = {
    "zen.spamhaus.org",  "bl.spamcop.net",    "b.barracudacentral.org", "dnsbl.sorbs.net",      "psbl.surriel.com",
    "bl.mailspike.net",  "dnsbl-1.uceprotect.net", "ix.dnsbl.manitu.net", "all.s5h.net"};

// Public web sites on port 80 that the Internet reachability check tries, separated by ";".
inline constexpr const char* kDefaultWebSitesCheckInternet =
    "www.debian.org;www.wikipedia.org;www.example.com";

// The defaults of the texts sent to web clients (section StringEx).
inline constexpr const char* kDefaultWebAuthTitle = "Qorvane Authorization";
inline constexpr const char* kDefaultAuthorityFailed = "<Html><Body><H1> Unauthorized ...</H1></Body></Html>";
inline constexpr const char* kDefaultWebSiteForbidden =
    "<Html><Body><H1> %s is prohibited by proxy.</H1></Body></Html>";
inline constexpr const char* kDefaultWebContentForbidden =
    "<Html><Body><H1> This site is prohibited by proxy.</H1></Body></Html>";
