// "Flow Stats": today's traffic file, written afresh by the engine, opened with the desktop.
#pragma once

class EngineLink;

// Asks the engine (through link's worker; may be null) to write the traffic file, then opens
// "<log directory>/data<yyyymmdd>.txt".
void OpenFlowStats(EngineLink* link);
