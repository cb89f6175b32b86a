// The single-instance lock of the console: flock(2) on a file in the runtime directory. The
// holder writes its process id into the file so that one-shot commands can find it.
#pragma once

#include <sys/types.h>

#include <string>

class InstanceLock {
  public:
    explicit InstanceLock(std::string path) : path_(std::move(path)) {}
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when another process holds the lock (another instance runs); false
    // when this object now holds it (or already did).
    bool Acquire();
    void Release();
    bool Held() const { return fd_ >= 0; }
    // Whether some process holds the lock now, without taking it.
    bool HeldElsewhere() const;
    // The process id written by the holder; 0 when none can be read.
    pid_t HolderPid() const;

  private:
    std::string path_;
    int fd_ = -1;
};
