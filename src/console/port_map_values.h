// The rows of the Port map editor, apart from its list widget.
#pragma once

#include <array>
#include <string>
#include <vector>

struct Settings;

// "Type", "Dest Host", "Dest Port", "Local Port" as shown.
using PortMapRow = std::array<std::string, 4>;

std::vector<PortMapRow> LoadPortMap(const Settings& settings);
// Add and Modify accept a row only with a type (0 TCP, 1 UDP) and both ports non-zero.
bool PortMapRowAcceptable(int type, const std::string& destPort, const std::string& localPort);
PortMapRow MakePortMapRow(int type, const std::string& host, const std::string& destPort,
                          const std::string& localPort);
// "TCP" 0, "UDP" 1, anything else -1.
int PortMapType(const std::string& cell);
// OK: the first 50 rows become the entries (host cut to 259 characters).
void StorePortMap(const std::vector<PortMapRow>& rows, Settings& settings);
