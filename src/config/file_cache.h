// Parsed files kept between calls and parsed again as soon as the file changes, for lookups
// that must see an edited file at once but should not parse it on every call.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

template <class T>
class FileCache {
  public:
    using Parser = std::function<T(const std::string& content)>;
    explicit FileCache(Parser parse) : parse_(std::move(parse)) {}

    // The parsed content of path, or null when it is not a readable regular file.
    std::shared_ptr<const T> Get(const std::string& path);

  private:
    // What tells one version of a file from another. A file changed within the timestamp
    // granularity of its file system could keep all of these, so a file whose change is
    // recent (see Get) is parsed again.
    struct Identity {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
        bool operator==(const Identity& o) const;
    };
    struct Entry {
        Identity identity;
        timespec parsedAt;
        std::shared_ptr<const T> value;
    };
    static constexpr std::size_t kMaxEntries = 32;

    Parser parse_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// Reads and parses files for FileCache (defined in file_cache.cpp for the types it serves).
std::string ReadCachedFileContent(const std::string& path, bool& ok);
bool IsRecentChange(const timespec& modified, const timespec& parsedAt);

template <class T>
bool FileCache<T>::Identity::operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
}

template <class T>
std::shared_ptr<const T> FileCache<T>::Get(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(path);
        return nullptr;
    }
    Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(path);
        if (it != entries_.end() && it->second.identity == identity &&
            !IsRecentChange(identity.modified, it->second.parsedAt))
            return it->second.value;
    }
    timespec parsedAt{};
    clock_gettime(CLOCK_REALTIME, &parsedAt);
    bool ok = false;
    std::string content = ReadCachedFileContent(path, ok);
    if (!ok) return nullptr;
    auto value = std::make_shared<const T>(parse_(content));
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[path] = Entry{identity, parsedAt, value};
    return value;
}
