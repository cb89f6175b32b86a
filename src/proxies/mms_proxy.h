// What the MMS proxy keeps beyond one message: the connection counter FileIndex and the
// recording of a relayed stream. The handler itself is SocksService::HandleMms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/unique_fd.h"

// Reads FileIndex of section MMS of the main INI file (0 when missing), writes it back one
// higher and returns the new value. A process-wide lock keeps two connections from taking the
// same number.
int TakeMmsFileNumber();

// One connection's recording, "<program dir>/mms/mms-<number>.wmv".
class MmsRecording {
  public:
    MmsRecording() = default;
    ~MmsRecording() { Finish(); }
    MmsRecording(const MmsRecording&) = delete;
    MmsRecording& operator=(const MmsRecording&) = delete;

    static std::string PathFor(int number);
    // Creates the folder and the file (emptied). False when either cannot be made.
    bool Open(int number);
    bool IsOpen() const { return file_.Valid(); }
    // The first datagram is stored without its 8-octet header, later ones whole.
    void Append(const uint8_t* datagram, std::size_t size);
    // Closes the file and rewrites it into padded media packets (atomically). Also after a
    // connection that ended by failure.
    void Finish();

  private:
    UniqueFd file_;
    std::string path_;
    std::size_t written_ = 0;
};
