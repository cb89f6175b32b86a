// The proxy's own web cache: an SQLite index (URL, last synchronisation time in UTC, stored
// response head, body file name, size, last use) and one body file per entry beside it. A body
// is written whole to a temporary file and renamed into place before its row is committed, so
// a crash leaves at most a stray file (swept at the next open), never a head without its body.
// The body files together stay below a size limit; the least recently used entries go first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/unique_fd.h"

struct sqlite3;
struct sqlite3_stmt;

struct CacheEntry {
    std::string url;
    int64_t id = 0;
    int64_t syncTime = 0;  // UTC seconds
    std::string head;      // as stored; check it with ValidStoredHead before use
    std::string bodyName;  // file name inside the cache directory
    int64_t size = 0;
    // The last use (UTC seconds) not yet written to the index, when `used` is set.
    mutable std::atomic<int64_t> lastUse{0};
    mutable std::atomic<bool> used{false};
};

class CacheWriter;

class WebCache {
  public:
    // The process-wide cache under the program directory ("Cache"), opened at first use.
    static WebCache& Instance();

    // Opens (creating when missing) the cache in directory; limitBytes bounds the bodies.
    // An index that cannot be read is replaced by an empty one.
    WebCache(std::string directory, int64_t limitBytes);
    ~WebCache();
    WebCache(const WebCache&) = delete;
    WebCache& operator=(const WebCache&) = delete;

    bool Usable() const { return db_ != nullptr; }
    void SetLimit(int64_t limitBytes);

    // The entry stored for url; null when there is none. Entries looked up recently are kept
    // in memory, so a hit costs no index read.
    std::shared_ptr<const CacheEntry> Lookup(const std::string& url);
    // The entry's body file opened for reading, when it is there with the stored size; else an
    // invalid descriptor (the caller then removes the entry). The caller owns the descriptor.
    UniqueFd OpenBody(const CacheEntry& entry) const;
    // Notes a use of the entry; uses are written to the index in batches.
    void Touch(const CacheEntry& entry);
    // Removes an entry that turned out broken (its body missing, its head corrupt).
    void Remove(const CacheEntry& entry);
    // Starts storing a new copy of url with its response head; null when the cache is not
    // usable or no temporary file can be made. Nothing is visible until Commit.
    std::unique_ptr<CacheWriter> BeginStore(const std::string& url, std::string head);

    // Writes the noted uses now.
    void FlushUses();
    int64_t TotalSize();
    int64_t EntryCount();
    const std::string& Directory() const { return directory_; }

  private:
    friend class CacheWriter;
    bool Open();
    bool CreateSchema();
    void Sweep();
    // Called by CacheWriter::Commit with the finished, renamed body file.
    bool Insert(const std::string& url, const std::string& head, const std::string& bodyName, int64_t size,
                int64_t syncTime);
    void EvictLocked();
    void FlushUsesLocked();
    // Drops url from the entries kept in memory; the index lock is held.
    void ForgetLocked(const std::string& url);
    // Keeps entry in memory; the index lock is held.
    void RememberLocked(const std::shared_ptr<const CacheEntry>& entry);
    std::string PathOf(std::string_view name) const;

    struct StatementCloser {
        void operator()(sqlite3_stmt* statement) const;
    };

    const std::string directory_;
    // Guards the index connection (opened without SQLite's own locking) and what follows.
    std::mutex lock_;
    sqlite3* db_ = nullptr;
    // The look-up of every cache request, prepared once.
    std::unique_ptr<sqlite3_stmt, StatementCloser> lookup_;
    std::atomic<int64_t> limit_;
    int64_t total_ = 0;
    // Uses of entries no longer kept in memory, waiting for the next write (index lock).
    std::unordered_map<int64_t, int64_t> pendingUses_;
    std::atomic<int64_t> lastFlush_{0};
    // Entries looked up recently, by URL. Taken after the index lock when both are needed.
    std::shared_mutex memoLock_;
    std::unordered_map<std::string, std::shared_ptr<const CacheEntry>> memo_;
};

// One body being stored. Append the body's bytes; Commit makes the entry visible; an entry
// that is not committed (a failure, the answer cut short) leaves the cache as it was.
class CacheWriter {
  public:
    CacheWriter(WebCache& cache, std::string url, std::string head, UniqueFd file, std::string tempPath,
                int64_t maxSize);
    ~CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    // False once a write failed (a full disk) or the body grew past the entry limit; later
    // calls do nothing.
    bool Append(const char* data, std::size_t length);
    // Flushes the body to disk, renames it into place and adds the entry, replacing an older
    // copy of the URL. False, with the cache unchanged, on any failure.
    bool Commit(int64_t syncTime);

  private:
    WebCache& cache_;
    const std::string url_;
    const std::string head_;
    UniqueFd file_;
    std::string tempPath_;
    const int64_t maxSize_;
    int64_t size_ = 0;
    bool failed_ = false;
};

// Whether name has the form of a body file name the cache makes (hexadecimal digits and
// ".body"); an index entry naming anything else is never opened.
bool IsBodyFileName(std::string_view name);

// The directory of the process-wide cache: "Cache" in the program directory.
std::string WebCacheDirectory();
// The bodies' bound for the setting CacheMaxSize (MiB; 0 or less means the default, 256 MiB).
int64_t CacheLimitBytes(int cacheMaxSizeMiB);

// What the cache in directory holds by its index: the bodies' bytes and the entries. Read on a
// read-only connection of its own, so the console can show it while an engine process owns the
// cache. No index yet (a cache never used) holds nothing; an index that is there but cannot be
// read (another user's, damaged) gives nothing.
struct CacheUse {
    int64_t bytes = 0;
    int64_t entries = 0;
};
std::optional<CacheUse> ReadCacheUse(const std::string& directory);
