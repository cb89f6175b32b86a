// Port map rows to and from the settings.
#include "console/port_map_values.h"

#include "config/fixed_text.h"
#include "config/settings.h"
#include "console/number_text.h"

// Turns the port map entries of the settings into rows of four texts and back. Loading is bounded
// by both MapCount and kMaxMapEntries, and storing rewrites the whole array in row order. Ports
// are numbers in the settings and text in the rows.
std::vector<PortMapRow> LoadPortMap(const Settings& s) {
    std::vector<PortMapRow> rows;
    for (int i = 0; i < s.MapCount && i < kMaxMapEntries; ++i) {
        const MapEntry& e = s.mapEntries[i];
        rows.push_back(MakePortMapRow(e.PortType, e.Host, std::to_string(e.PortOut), std::to_string(e.PortIn)));
    }
    return rows;
}

bool PortMapRowAcceptable(int type, const std::string& destPort, const std::string& localPort) {
    return (type == 0 || type == 1) && TextToInt(destPort) != 0 && TextToInt(localPort) != 0;
}

PortMapRow MakePortMapRow(int type, const std::string& host, const std::string& destPort,
                          const std::string& localPort) {
    return {type == 0 ? "TCP" : type == 1 ? "UDP" : "", host, destPort, localPort};
}

// The reverse of the type cell made by MakePortMapRow; a stored type of 7 is shown as an empty
// cell and comes back as -1.
int PortMapType(const std::string& cell) { return cell == "TCP" ? 0 : cell == "UDP" ? 1 : -1; }

void StorePortMap(const std::vector<PortMapRow>& rows, Settings& s) {
    int count = 0;
    for (const PortMapRow& row : rows) {
        if (count == kMaxMapEntries) break;
        MapEntry& e = s.mapEntries[count++];
        e.PortType = PortMapType(row[0]);
        CopyText(e.Host, row[1]);
        e.PortOut = TextToInt(row[2]);
        e.PortIn = TextToInt(row[3]);
    }
    // Entries past the new count are reset, so deleted rows leave nothing behind.
    for (int i = count; i < kMaxMapEntries; ++i) s.mapEntries[i] = MapEntry{};
    s.MapCount = count;
}
