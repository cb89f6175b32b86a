// The web cache's index and body files.
#include "web/web_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "platform/program_dir.h"
#include "runtime/socket_primitives.h"

namespace {

// Keeps each cached answer as a body file plus an SQLite row that names it. A look-up tries the
// in-memory map, then the index. A store streams into a temporary file, renames it and inserts its
// row, replacing the URL's old one and evicting the least recently used entries when over the
// limit. After construction, index changes run under lock_; memoLock_ guards the map and is taken
// second when both are held. The rows decide what exists: a body file without one is removed at
// the next start.
constexpr const char* kIndexName = "index.db";
constexpr const char* kBodySuffix = ".body";
constexpr const char* kTempSuffix = ".part";
// Noted uses are written in one batch this long after the last write.
constexpr int64_t kUseFlushMs = 5000;
// Entries evicted per round while the cache is over its limit.
constexpr int kEvictBatch = 32;
// Entries kept in memory for look-ups at most.
constexpr std::size_t kMaxRemembered = 4096;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Gives an empty Statement after logging an SQL error, so callers test the result before they
// bind. After a failed prepare s is null, which sqlite3_finalize accepts.
Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "web cache: %s: %s\n", sql, sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return Statement();
    }
    return Statement(s);
}

bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "web cache: %s: %s\n", sql, error ? error : "failed");
    sqlite3_free(error);
    return false;
}

// Reads the column as raw bytes, so zero bytes inside a value survive. The pointer is fetched
// before the length, the order in which SQLite keeps both valid. NULL and a zero-length value both
// give an empty string.
std::string ColumnText(sqlite3_stmt* s, int column) {
    const void* data = sqlite3_column_blob(s, column);
    int length = sqlite3_column_bytes(s, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)) : std::string();
}

std::string RandomHex() {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's generator, the clock and the address of a local still make a
        // name that no other writer of this process uses at the same moment.
        uint64_t mix = static_cast<uint64_t>(MonotonicMs()) * 0x9e3779b97f4a7c15ull ^
                       reinterpret_cast<uintptr_t>(&mix);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix >>= 8;
        }
    }
    // Byte i lands at 2 * i, and each terminator is overwritten by the next pair: 8 bytes fill 16
    // characters and the last terminator takes the 17th. The digits are lower case, as
    // IsBodyFileName demands.
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int64_t LimitFromSettings() { return CacheLimitBytes(gSettings.CacheMaxSize); }

}  // namespace

// Accepts one or more lower-case hex digits before the suffix: "0a1f.body" passes, ".body" and
// "../x.body" do not. Names read from the index are tested here before they are opened or
// unlinked, so a damaged row cannot lead outside the directory.
bool IsBodyFileName(std::string_view name) {
    if (!EndsWith(name, kBodySuffix) || name.size() == std::string_view(kBodySuffix).size()) return false;
    for (char c : name.substr(0, name.size() - std::string_view(kBodySuffix).size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string WebCacheDirectory() { return ProgramDirectory() + "/Cache"; }

// Zero and negative settings select the default. The shift turns MiB into bytes, 256 into
// 268435456; widening to 64 bits first keeps settings of 2048 and above from overflowing an int.
int64_t CacheLimitBytes(int cacheMaxSizeMiB) {
    constexpr int kDefaultMiB = 256;
    return static_cast<int64_t>(cacheMaxSizeMiB > 0 ? cacheMaxSizeMiB : kDefaultMiB) << 20;
}

// Uses a read-only connection of its own, so it neither needs a WebCache nor takes its lock. A
// missing index file gives a default CacheUse; nullopt means that the index could not be opened or
// queried.
std::optional<CacheUse> ReadCacheUse(const std::string& directory) {
    // A reader never blocks the cache's writer in WAL mode; the short busy wait only covers a
    // checkpoint in progress.
    constexpr int kBusyWaitMs = 100;
    sqlite3* db = nullptr;
    const std::string path = directory + "/" + kIndexName;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return CacheUse{};
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is checked, because a failed open can still leave a handle to close.
    // The statement below is declared later and is therefore finalized before the connection
    // closes.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
    if (opened != SQLITE_OK) return std::nullopt;
    sqlite3_busy_timeout(db, kBusyWaitMs);
    // total() gives 0.0 for an empty table, where sum() would give NULL; its result is a
    // floating-point number, hence the read as double.
    Statement sum = Prepare(db, "SELECT total(size), count(*) FROM entries");
    if (!sum || sqlite3_step(sum.get()) != SQLITE_ROW) return std::nullopt;
    CacheUse use;
    use.bytes = static_cast<int64_t>(sqlite3_column_double(sum.get(), 0));
    use.entries = sqlite3_column_int64(sum.get(), 1);
    return use;
}

// The first call opens and sweeps the cache while other threads wait for the static to be built.
// Each call passes on the current limit, so a changed setting takes effect without a restart.
WebCache& WebCache::Instance() {
    static WebCache cache(WebCacheDirectory(), LimitFromSettings());
    cache.SetLimit(LimitFromSettings());
    return cache;
}

// If the second Open fails too, db_ stays null and the object lives on without an index: look-ups
// then find nothing and stores are declined.
WebCache::WebCache(std::string directory, int64_t limitBytes)
    : directory_(std::move(directory)), limit_(limitBytes) {
    ::mkdir(directory_.c_str(), 0700);
    if (!Open()) {
        // An index that cannot be read is only a cache: start over with an empty one.
        std::fprintf(stderr, "web cache: the index in %s is replaced\n", directory_.c_str());
        // The log and shared-memory files must go with the index, since an old log left behind
        // could be applied to the new database.
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((PathOf(kIndexName) + suffix).c_str());
        if (!Open()) return;
    }
    Sweep();
}

void WebCache::StatementCloser::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// Uses noted only in memory are written first, or the eviction order would lose them. lookup_ has
// to be finalized before the close, because sqlite3_close refuses a connection that still has
// statements.
WebCache::~WebCache() {
    std::lock_guard<std::mutex> guard(lock_);
    if (db_ == nullptr) return;
    FlushUsesLocked();
    lookup_.reset();
    sqlite3_close(db_);
}

std::string WebCache::PathOf(std::string_view name) const {
    std::string path = directory_;
    path.append("/").append(name);
    return path;
}

// Either db_ and lookup_ are both set or both are empty, which lets the constructor try again.
// NOMUTEX drops SQLite's own locking on the connection, so two threads must not use db_ at once;
// lock_ sees to that.
bool WebCache::Open() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(PathOf(kIndexName).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    sqlite3_busy_timeout(db_, 2000);
    if (CreateSchema()) {
        lookup_.reset(Prepare(db_, "SELECT id, sync_time, head, body, size FROM entries WHERE url = ?").release());
    }
    if (!lookup_) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

bool WebCache::CreateSchema() {
    // WAL lets ReadCacheUse read while this connection writes. With NORMAL a power failure may
    // lose the latest commits but leaves the index consistent, and the sweep removes bodies whose
    // rows were lost.
    if (!Exec(db_, "PRAGMA journal_mode=WAL") || !Exec(db_, "PRAGMA synchronous=NORMAL")) return false;
    // UNIQUE holds each URL to one row and brings the index that look-ups search. The second index
    // serves the ordering by last_use in EvictLocked.
    if (!Exec(db_,
              "CREATE TABLE IF NOT EXISTS entries("
              " id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, sync_time INTEGER NOT NULL,"
              " head BLOB NOT NULL, body TEXT NOT NULL, size INTEGER NOT NULL, last_use INTEGER NOT NULL)") ||
        !Exec(db_, "CREATE INDEX IF NOT EXISTS entries_last_use ON entries(last_use)")) {
        return false;
    }
    // A sound database answers with the single row "ok". Anything else makes Open fail, and the
    // constructor then replaces the index.
    Statement check = Prepare(db_, "PRAGMA quick_check");
    return check && sqlite3_step(check.get()) == SQLITE_ROW &&
           ColumnText(check.get(), 0) == "ok";
}

// Brings the directory and the index together after a start: temporary files of writes that
// never finished and body files without a row are removed, rows without their body go.
void WebCache::Sweep() {
    std::unordered_set<std::string> named;
    // Collected during the scan and deleted after it, so that the table does not change under the
    // running SELECT.
    std::vector<int64_t> broken;
    {
        Statement all = Prepare(db_, "SELECT id, body, size FROM entries");
        while (all && sqlite3_step(all.get()) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(all.get(), 0);
            const std::string body = ColumnText(all.get(), 1);
            const int64_t size = sqlite3_column_int64(all.get(), 2);
            struct stat st;
            // The size counts too: a file cut short loses its row, and as it is not added to
            // named, the directory pass below deletes it as a stray.
            if (!IsBodyFileName(body) || ::stat(PathOf(body).c_str(), &st) != 0 || st.st_size != size) {
                broken.push_back(id);
                continue;
            }
            named.insert(body);
            total_ += size;
        }
    }
    if (!broken.empty()) {
        Statement remove = Prepare(db_, "DELETE FROM entries WHERE id = ?");
        for (int64_t id : broken) {
            if (!remove) break;
            sqlite3_bind_int64(remove.get(), 1, id);
            sqlite3_step(remove.get());
            sqlite3_reset(remove.get());
        }
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory_.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        // This needs the complete set of named bodies, so the row scan has to come first.
        // Temporary files can go without a check because the constructor is still running and this
        // cache has no writers yet.
        const bool stray = EndsWith(name, kTempSuffix) || (IsBodyFileName(name) && named.count(name) == 0);
        if (stray) ::unlink(PathOf(name).c_str());
    }
    // The limit may be lower than in the last run, so the total just gathered is brought under it
    // at once.
    std::lock_guard<std::mutex> guard(lock_);
    EvictLocked();
}

void WebCache::SetLimit(int64_t limitBytes) {
    // Asked on every request with the current setting: unchanged, it costs no lock.
    if (limit_.load(std::memory_order_relaxed) == limitBytes) return;
    std::lock_guard<std::mutex> guard(lock_);
    limit_ = limitBytes;
    if (db_) EvictLocked();
}

// A hit in the memo takes just a shared lock, so such look-ups run side by side without touching
// SQLite. The shared entry stays valid for its holder after a removal or replacement; its body
// file may be gone by then, which OpenBody reports. Misses are not remembered.
std::shared_ptr<const CacheEntry> WebCache::Lookup(const std::string& url) {
    {
        std::shared_lock<std::shared_mutex> memo(memoLock_);
        auto found = memo_.find(url);
        if (found != memo_.end()) return found->second;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (db_ == nullptr) return nullptr;
    sqlite3_stmt* s = lookup_.get();
    sqlite3_bind_text(s, 1, url.data(), static_cast<int>(url.size()), SQLITE_STATIC);
    std::shared_ptr<CacheEntry> entry;
    if (sqlite3_step(s) == SQLITE_ROW) {
        entry = std::make_shared<CacheEntry>();
        entry->url = url;
        entry->id = sqlite3_column_int64(s, 0);
        entry->syncTime = sqlite3_column_int64(s, 1);
        entry->head = ColumnText(s, 2);
        entry->bodyName = ColumnText(s, 3);
        entry->size = sqlite3_column_int64(s, 4);
    }
    // Without the reset the statement would keep its read transaction open. SQLITE_STATIC made
    // SQLite keep the pointer into url, so the binding is dropped before the caller's string can
    // go away.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    // Done while lock_ is still held: otherwise a replacement could come between the read and this
    // step and leave the old entry in the memo.
    if (entry) RememberLocked(entry);
    return entry;
}

// The caller holds lock_, which covers pendingUses_; the exclusive memoLock_ keeps readers out
// while the map changes.
void WebCache::RememberLocked(const std::shared_ptr<const CacheEntry>& entry) {
    std::unique_lock<std::shared_mutex> memo(memoLock_);
    if (memo_.size() >= kMaxRemembered) {
        // Starting over is the simplest bound; the uses noted on the dropped entries are kept.
        for (const auto& [url, old] : memo_) {
            if (old->used.exchange(false)) pendingUses_[old->id] = old->lastUse.load();
        }
        memo_.clear();
    }
    memo_[entry->url] = entry;
}

void WebCache::ForgetLocked(const std::string& url) {
    std::unique_lock<std::shared_mutex> memo(memoLock_);
    auto found = memo_.find(url);
    if (found == memo_.end()) return;
    if (found->second->used.exchange(false)) pendingUses_[found->second->id] = found->second->lastUse.load();
    memo_.erase(found);
}

// Type and size are checked on the open descriptor, so the file tested is the file read, and
// O_NOFOLLOW refuses a symbolic link. An open descriptor stays readable after the file is
// unlinked, so an eviction does not cut off a copy being sent.
UniqueFd WebCache::OpenBody(const CacheEntry& entry) const {
    if (!IsBodyFileName(entry.bodyName)) return UniqueFd();
    UniqueFd fd(::open(PathOf(entry.bodyName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != entry.size) {
        return UniqueFd();
    }
    return fd;
}

void WebCache::Touch(const CacheEntry& entry) {
    // The time is stored before the flag, so a flush that finds used set writes this time or a
    // newer one.
    entry.lastUse.store(static_cast<int64_t>(std::time(nullptr)), std::memory_order_relaxed);
    entry.used.store(true, std::memory_order_release);
    const int64_t now = MonotonicMs();
    // With the last flush at 10000 ms, a use at 14999 just marks the entry, while one at 15000
    // tries to write the batch.
    if (now - lastFlush_.load(std::memory_order_relaxed) < kUseFlushMs) return;
    // One request writes the batch; the others go on without waiting for it.
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (guard.owns_lock() && db_) FlushUsesLocked();
}

void WebCache::FlushUses() {
    std::lock_guard<std::mutex> guard(lock_);
    if (db_) FlushUsesLocked();
}

// The caller holds lock_ and has checked db_. The flush time is set before the work, so concurrent
// Touch calls return early again, and after a failure Touch waits a full interval before it
// retries.
void WebCache::FlushUsesLocked() {
    lastFlush_.store(MonotonicMs());
    {
        // A shared lock is enough, since the map itself stays unchanged and the marks in its
        // entries are atomic.
        std::shared_lock<std::shared_mutex> memo(memoLock_);
        for (const auto& [url, entry] : memo_) {
            if (entry->used.exchange(false)) pendingUses_[entry->id] = entry->lastUse.load();
        }
    }
    if (pendingUses_.empty()) return;
    Statement update = Prepare(db_, "UPDATE entries SET last_use = ? WHERE id = ?");
    // One transaction makes the batch cost one commit instead of one per row. If the statement or
    // BEGIN fails, the uses stay pending for the next flush. An id whose row is gone simply
    // matches nothing.
    if (!update || !Exec(db_, "BEGIN")) return;
    for (const auto& [id, when] : pendingUses_) {
        sqlite3_bind_int64(update.get(), 1, when);
        sqlite3_bind_int64(update.get(), 2, id);
        sqlite3_step(update.get());
        sqlite3_reset(update.get());
    }
    update.reset();
    if (!Exec(db_, "COMMIT")) Exec(db_, "ROLLBACK");
    pendingUses_.clear();
}

// Both id and body must match. If another thread has already replaced or removed the entry, no row
// changes and the newer copy is left alone; the id by itself would not do, because SQLite can give
// a freed id to a new row.
void WebCache::Remove(const CacheEntry& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (db_ == nullptr) return;
    Statement remove = Prepare(db_, "DELETE FROM entries WHERE id = ? AND body = ?");
    if (!remove) return;
    sqlite3_bind_int64(remove.get(), 1, entry.id);
    sqlite3_bind_text(remove.get(), 2, entry.bodyName.data(), static_cast<int>(entry.bodyName.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(remove.get()) != SQLITE_DONE || sqlite3_changes(db_) == 0) return;
    ForgetLocked(entry.url);
    // Has to follow ForgetLocked, which may just have queued a use for this id.
    pendingUses_.erase(entry.id);
    struct stat st;
    if (IsBodyFileName(entry.bodyName) && ::stat(PathOf(entry.bodyName).c_str(), &st) == 0) {
        total_ -= st.st_size;
        ::unlink(PathOf(entry.bodyName).c_str());
    }
}

// Leaves the index alone: the body is written without lock_, so a slow origin does not hold up
// other requests, and Insert takes the lock at the end.
std::unique_ptr<CacheWriter> WebCache::BeginStore(const std::string& url, std::string head) {
    if (db_ == nullptr) return nullptr;
    const std::string temp = PathOf("tmp-" + RandomHex() + kTempSuffix);
    // O_EXCL makes a name clash fail instead of letting two writers share a file. The caller then
    // gets null and the answer goes out without being stored.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return nullptr;
    // A limit of 256 MiB allows a body of 64 MiB. The bound is fixed here for the writer's life,
    // whatever happens to the limit later.
    const int64_t limit = limit_.load();
    // One entry may take at most a quarter of the cache, so that storing it never empties it.
    return std::make_unique<CacheWriter>(*this, url, std::move(head), std::move(fd), temp, limit / 4);
}

// The body must already lie under bodyName, because look-ups can return the entry once COMMIT is
// done. Old and new row change in one transaction, so a failure keeps the old copy; on false the
// new file is left for the caller to delete.
bool WebCache::Insert(const std::string& url, const std::string& head, const std::string& bodyName, int64_t size,
                      int64_t syncTime) {
    std::lock_guard<std::mutex> guard(lock_);
    // IMMEDIATE takes the write lock at once, so a busy index fails here, before any row has been
    // read or changed.
    if (db_ == nullptr || !Exec(db_, "BEGIN IMMEDIATE")) return false;
    std::string oldBody;
    int64_t oldSize = 0;
    bool ok = true;
    {
        // This scope ends before COMMIT or ROLLBACK, which finalizes the statements; the SELECT
        // may still be standing on its row.
        Statement old = Prepare(db_, "SELECT body, size FROM entries WHERE url = ?");
        Statement remove = Prepare(db_, "DELETE FROM entries WHERE url = ?");
        Statement insert = Prepare(db_,
                                   "INSERT INTO entries(url, sync_time, head, body, size, last_use) "
                                   "VALUES(?, ?, ?, ?, ?, ?)");
        ok = old && remove && insert;
        if (ok) {
            sqlite3_bind_text(old.get(), 1, url.data(), static_cast<int>(url.size()), SQLITE_STATIC);
            if (sqlite3_step(old.get()) == SQLITE_ROW) {
                oldBody = ColumnText(old.get(), 0);
                oldSize = sqlite3_column_int64(old.get(), 1);
            }
            sqlite3_bind_text(remove.get(), 1, url.data(), static_cast<int>(url.size()), SQLITE_STATIC);
            ok = sqlite3_step(remove.get()) == SQLITE_DONE;
        }
        if (ok) {
            sqlite3_bind_text(insert.get(), 1, url.data(), static_cast<int>(url.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert.get(), 2, syncTime);
            sqlite3_bind_blob(insert.get(), 3, head.data(), static_cast<int>(head.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert.get(), 4, bodyName.data(), static_cast<int>(bodyName.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert.get(), 5, size);
            sqlite3_bind_int64(insert.get(), 6, static_cast<int64_t>(std::time(nullptr)));
            ok = sqlite3_step(insert.get()) == SQLITE_DONE;
        }
    }
    if (!ok || !Exec(db_, "COMMIT")) {
        Exec(db_, "ROLLBACK");
        return false;
    }
    // The memo lets go of the old entry before its file is unlinked. A thread that already holds
    // it either has the body open or finds that OpenBody fails.
    ForgetLocked(url);
    // An empty name means that the URL had no row. Replacing a 300-byte body with one of 500 bytes
    // raises total_ by 200.
    if (!oldBody.empty()) {
        if (IsBodyFileName(oldBody)) ::unlink(PathOf(oldBody).c_str());
        total_ -= oldSize;
    }
    total_ += size;
    // The new row's last_use is the current time, so entries used earlier are evicted before it.
    EvictLocked();
    return true;
}

// The caller holds lock_ with db_ open. Rounds go by oldest use, ties by id, and stop as soon as
// the total fits: with a limit of 100 and bodies of 20, 15 and 95 in that order, the total falls
// from 130 to 110 to 95 and the third stays.
void WebCache::EvictLocked() {
    while (total_ > limit_) {
        // Uses still in memory must reach last_use before the sort, or an entry read a moment ago
        // could pass for an old one.
        FlushUsesLocked();
        // The three lists run in parallel by index. Copying the rows out lets the SELECT finish
        // before the deletes begin.
        std::vector<std::pair<int64_t, std::string>> victims;
        std::vector<int64_t> sizes;
        std::vector<std::string> urls;
        {
            Statement oldest =
                Prepare(db_, "SELECT id, body, size, url FROM entries ORDER BY last_use, id LIMIT ?");
            if (!oldest) return;
            sqlite3_bind_int(oldest.get(), 1, kEvictBatch);
            while (sqlite3_step(oldest.get()) == SQLITE_ROW) {
                victims.emplace_back(sqlite3_column_int64(oldest.get(), 0), ColumnText(oldest.get(), 1));
                sizes.push_back(sqlite3_column_int64(oldest.get(), 2));
                urls.push_back(ColumnText(oldest.get(), 3));
            }
        }
        if (victims.empty()) {
            // With no rows left nothing is stored, so the total is reset and the loop can end.
            total_ = 0;
            return;
        }
        Statement remove = Prepare(db_, "DELETE FROM entries WHERE id = ?");
        if (!remove || !Exec(db_, "BEGIN")) return;
        std::size_t removed = 0;
        for (; removed < victims.size() && total_ > limit_; ++removed) {
            sqlite3_bind_int64(remove.get(), 1, victims[removed].first);
            if (sqlite3_step(remove.get()) != SQLITE_DONE) break;
            sqlite3_reset(remove.get());
            total_ -= sizes[removed];
        }
        remove.reset();
        if (!Exec(db_, "COMMIT")) {
            Exec(db_, "ROLLBACK");
            return;
        }
        // Files go only after their rows: a crash in between leaves strays for the sweep.
        for (std::size_t i = 0; i < removed; ++i) {
            ForgetLocked(urls[i]);
            pendingUses_.erase(victims[i].first);
            if (IsBodyFileName(victims[i].second)) ::unlink(PathOf(victims[i].second).c_str());
        }
        // Another round would meet the same rows, so when not even the first delete worked the
        // loop gives up instead of spinning with lock_ held.
        if (removed == 0) return;
    }
}

int64_t WebCache::TotalSize() {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
}

// Asks the index, because the memo holds just entries that were looked up, and at most
// kMaxRemembered of them.
int64_t WebCache::EntryCount() {
    std::lock_guard<std::mutex> guard(lock_);
    if (db_ == nullptr) return 0;
    Statement count = Prepare(db_, "SELECT COUNT(*) FROM entries");
    return count && sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : 0;
}

CacheWriter::CacheWriter(WebCache& cache, std::string url, std::string head, UniqueFd file, std::string tempPath,
                         int64_t maxSize)
    : cache_(cache),
      url_(std::move(url)),
      head_(std::move(head)),
      file_(std::move(file)),
      tempPath_(std::move(tempPath)),
      maxSize_(maxSize) {}

// Dropping a writer discards its work: until Commit has renamed the file and cleared tempPath_,
// the temporary file is deleted here.
CacheWriter::~CacheWriter() {
    file_.Reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

// A failure is final: failed_ refuses further blocks and also bars Commit, so a body with a gap is
// not stored. A body of exactly maxSize_ bytes is still accepted.
bool CacheWriter::Append(const char* data, std::size_t length) {
    if (failed_) return false;
    if (size_ + static_cast<int64_t>(length) > maxSize_) {
        failed_ = true;
        return false;
    }
    while (length > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest. size_ counts
        // what was really written and becomes the row's size, which OpenBody compares with the
        // file.
        ssize_t n = ::write(file_.Get(), data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        size_ += n;
    }
    return true;
}

// The order matters: data to disk, then the final name, then the row. A crash in between leaves at
// worst a file without a row, which the sweep removes. It works once, since the descriptor is
// given up here and a second call returns false.
bool CacheWriter::Commit(int64_t syncTime) {
    if (failed_ || !file_.Valid()) return false;
    const bool synced = ::fdatasync(file_.Get()) == 0;
    // Release comes first in the condition so that the descriptor is closed even when the sync
    // failed, and is not closed again by the destructor.
    if (::close(file_.Release()) != 0 || !synced) return false;
    const std::string bodyName = RandomHex() + kBodySuffix;
    const std::string bodyPath = cache_.PathOf(bodyName);
    if (::rename(tempPath_.c_str(), bodyPath.c_str()) != 0) return false;
    tempPath_.clear();
    if (cache_.Insert(url_, head_, bodyName, size_, syncTime)) return true;
    ::unlink(bodyPath.c_str());
    return false;
}
