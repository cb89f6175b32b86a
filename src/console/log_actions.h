// The Log page's actions on the files of the log directory.
#pragma once

#include <string>

// Today's log: "<dir>/log<YYYYMMDD>.txt" with daily logs, else "<dir>/log.txt".
std::string TodayLogPath(const std::string& logDir, bool newLogDaily, const std::string& yyyymmdd);
// "<dir>/data<YYYYMMDD>.txt"
std::string TrafficFilePath(const std::string& logDir, const std::string& yyyymmdd);
// Deletes every "log*.txt" of the directory; the number deleted.
int ClearLogs(const std::string& logDir);
// One log line as a CSV line: a leading quote, "[" and "]" removed, each blank replaced by
// "\",\"" and the line end by "\"\r\n"; kept within 8192 characters.
std::string CsvLine(const std::string& logLine);
// Writes "<log without extension>.csv" beside the log; false when the log cannot be read or
// the CSV file cannot be written.
bool ExportCsv(const std::string& logPath, std::string* csvPath);
