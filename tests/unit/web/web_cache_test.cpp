// The web cache's store: entries and their body files, replacement, the size bound with least
// recently used eviction, a failed write, and the sweep and recovery when it is opened again.
#include "web/web_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

using testing_support::TempDir;

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";

// Runs the whole write path in one call and is false as soon as a step fails: no writer, a refused
// append or a refused commit. The && chain stops there, so Commit is not reached after a failed
// Append.
bool Store(WebCache& cache, const std::string& url, const std::string& body, int64_t syncTime = 1000) {
    auto writer = cache.BeginStore(url, kHead);
    return writer && writer->Append(body.data(), body.size()) && writer->Commit(syncTime);
}

// Each failure gives its own marker instead of a body, so a failed comparison shows which step
// went wrong. The read must return exactly the size recorded in the entry, otherwise the result is
// "<short>".
std::string Body(WebCache& cache, const std::string& url) {
    auto entry = cache.Lookup(url);
    if (!entry) return "<none>";
    UniqueFd fd = cache.OpenBody(*entry);
    if (!fd.Valid()) return "<no body>";
    std::string body(static_cast<std::size_t>(entry->size), '\0');
    return ::read(fd.Get(), body.data(), body.size()) == entry->size ? body : "<short>";
}

int CountFiles(const std::string& dir, const std::string& suffix) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The length is checked first because name.size() - suffix.size() is unsigned and would
        // wrap for a name shorter than the suffix, and compare would then throw.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    }
    return n;
}

TEST(WebCacheTest, StoredEntriesComeBackAndAReplacementRemovesTheOldBody) {
    TempDir dir;
    WebCache cache(dir.Path(), 1 << 20);
    ASSERT_TRUE(cache.Usable());
    EXPECT_EQ(cache.Lookup("http://h/a"), nullptr);
    ASSERT_TRUE(Store(cache, "http://h/a", "first", 1234));
    auto entry = cache.Lookup("http://h/a");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->head, kHead);
    EXPECT_EQ(entry->syncTime, 1234);
    EXPECT_TRUE(IsBodyFileName(entry->bodyName));
    EXPECT_EQ(Body(cache, "http://h/a"), "first");

    ASSERT_TRUE(Store(cache, "http://h/a", "second!"));
    EXPECT_EQ(Body(cache, "http://h/a"), "second!");
    EXPECT_EQ(CountFiles(dir.Path(), ".body"), 1);
    // Only "second!" counts, 7 bytes; with the replaced "first" still counted it would be 12.
    EXPECT_EQ(cache.TotalSize(), 7);
    EXPECT_EQ(CountFiles(dir.Path(), ".part"), 0);
}

TEST(WebCacheTest, AnUncommittedOrFailedWriteLeavesTheCacheAsItWas) {
    TempDir dir;
    WebCache cache(dir.Path(), 1 << 20);
    ASSERT_TRUE(Store(cache, "http://h/a", "old copy"));
    {
        // The writer is destroyed at the end of this scope without a Commit, which must leave the
        // earlier entry readable.
        auto abandoned = cache.BeginStore("http://h/a", kHead);
        ASSERT_TRUE(abandoned && abandoned->Append("new", 3));
    }
    EXPECT_EQ(Body(cache, "http://h/a"), "old copy");

    // A full disk: the file size limit makes the write fail as ENOSPC would.
    auto writer = cache.BeginStore("http://h/a", kHead);
    ASSERT_TRUE(writer);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write return an error
    // that Append can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
    // limit again. The body of 65536 bytes cannot fit in 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(64 * 1024, 'x');
    const bool appended = writer->Append(big.data(), big.size());
    // The limit holds for the whole process, so it and the handler are put back before any
    // expectation is checked.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(appended);
    EXPECT_FALSE(writer->Commit(2000));
    // The writer has to be gone before the .part files are counted.
    writer.reset();
    EXPECT_EQ(Body(cache, "http://h/a"), "old copy");
    EXPECT_EQ(CountFiles(dir.Path(), ".part"), 0);
    EXPECT_EQ(CountFiles(dir.Path(), ".body"), 1);

    // One entry may take a quarter of the cache at most.
    WebCache tiny(dir.Path() + "/tiny", 4000);
    auto large = tiny.BeginStore("http://h/big", kHead);
    ASSERT_TRUE(large);
    // A quarter of 4000 is 1000, so 1001 bytes is the smallest body that must be refused.
    EXPECT_FALSE(large->Append(big.data(), 1001));
    EXPECT_FALSE(large->Commit(1));
    EXPECT_EQ(tiny.Lookup("http://h/big"), nullptr);
}

TEST(WebCacheTest, TheLeastRecentlyUsedEntriesGoWhenTheBoundIsPassed) {
    TempDir dir;
    // A 9000-byte body stays under the quarter, 10000. Four of them take 36000 and fit; a fifth
    // would make 45000, so exactly one entry has to go.
    WebCache cache(dir.Path(), 40000);
    const std::string body(9000, 'b');
    for (const char* url : {"http://h/1", "http://h/2", "http://h/3", "http://h/4"}) ASSERT_TRUE(Store(cache, url, body));
    // Last uses are kept in whole seconds: the use of the first entry must fall in a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto first = cache.Lookup("http://h/1");
    ASSERT_NE(first, nullptr);
    cache.Touch(*first);
    // The use is flushed before the next Store, whose eviction has to take it into account.
    cache.FlushUses();
    ASSERT_TRUE(Store(cache, "http://h/5", body));
    EXPECT_NE(cache.Lookup("http://h/1"), nullptr);
    EXPECT_EQ(cache.Lookup("http://h/2"), nullptr);
    EXPECT_NE(cache.Lookup("http://h/3"), nullptr);
    EXPECT_NE(cache.Lookup("http://h/5"), nullptr);
    // Entries 1, 3 and 5 make 27000, so the remaining 9000 show that entry 4 was kept too.
    EXPECT_EQ(cache.TotalSize(), 36000);
    EXPECT_EQ(CountFiles(dir.Path(), ".body"), 4);

    // A smaller bound applies at once.
    cache.SetLimit(20000);
    // At most two bodies of 9000 bytes fit under this bound.
    EXPECT_LE(cache.TotalSize(), 20000);
    EXPECT_EQ(CountFiles(dir.Path(), ".body"), cache.EntryCount());
}

TEST(WebCacheTest, OpeningAgainSweepsStrayFilesAndRowsWithoutTheirBody) {
    TempDir dir;
    {
        // This cache is closed at the end of the scope, so the stray files below are in place
        // before the directory is opened again.
        WebCache cache(dir.Path(), 1 << 20);
        ASSERT_TRUE(Store(cache, "http://h/kept", "kept"));
        ASSERT_TRUE(Store(cache, "http://h/lost", "lost"));
        ASSERT_TRUE(Store(cache, "http://h/cut", "cut short"));
        std::filesystem::remove(dir.File(cache.Lookup("http://h/lost")->bodyName));
        // The row still records 9 bytes for "cut short" while the file now has 3, and that
        // mismatch must cost the entry its place.
        std::filesystem::resize_file(dir.File(cache.Lookup("http://h/cut")->bodyName), 3);
    }
    dir.Write("tmp-0123.part", "half a body");
    dir.Write("00ff00ff.body", "nobody's");
    WebCache cache(dir.Path(), 1 << 20);
    EXPECT_EQ(Body(cache, "http://h/kept"), "kept");
    EXPECT_EQ(cache.Lookup("http://h/lost"), nullptr);
    EXPECT_EQ(cache.Lookup("http://h/cut"), nullptr);
    EXPECT_EQ(CountFiles(dir.Path(), ".part"), 0);
    EXPECT_EQ(CountFiles(dir.Path(), ".body"), 1);
    EXPECT_EQ(cache.TotalSize(), 4);
}

TEST(WebCacheTest, AnIndexThatCannotBeReadIsReplacedByAnEmptyOne) {
    TempDir dir;
    dir.Write("index.db", std::string(8192, '\x5a'));
    WebCache cache(dir.Path(), 1 << 20);
    ASSERT_TRUE(cache.Usable());
    EXPECT_EQ(cache.EntryCount(), 0);
    ASSERT_TRUE(Store(cache, "http://h/a", "works"));
    EXPECT_EQ(Body(cache, "http://h/a"), "works");
}

TEST(WebCacheTest, OnlyBodyFileNamesOfTheCachesOwnFormAreOpened) {
    EXPECT_TRUE(IsBodyFileName("0123456789abcdef.body"));
    // Refused are an empty name, one without a stem, paths that leave the directory, an upper-case
    // digit, a further suffix and a missing one.
    for (const char* bad : {"", ".body", "../Qorvane.ini", "../0a.body", "0A.body", "0a.body.part", "0a"}) {
        EXPECT_FALSE(IsBodyFileName(bad)) << bad;
    }
}

TEST(WebCacheTest, ItsUseIsReadFromTheIndexWhileTheCacheIsOpen) {
    TempDir dir;
    // A missing index gives a result with zero entries, unlike an unreadable one, which gives no
    // result at all.
    const auto none = ReadCacheUse(dir.Path());  // never used: no index yet
    ASSERT_TRUE(none);
    EXPECT_EQ(none->entries, 0);
    WebCache cache(dir.Path(), 1 << 20);
    const auto empty = ReadCacheUse(dir.Path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, 0);
    ASSERT_TRUE(Store(cache, "http://h/a", "first"));
    ASSERT_TRUE(Store(cache, "http://h/b", "second!"));
    ASSERT_TRUE(Store(cache, "http://h/a", "1st"));  // a replacement counts once
    const auto use = ReadCacheUse(dir.Path());
    ASSERT_TRUE(use);
    EXPECT_EQ(use->bytes, cache.TotalSize());
    // "1st" and "second!" make 3 + 7 = 10; counting the replaced "first" as well would give 15.
    EXPECT_EQ(use->bytes, 10);
    EXPECT_EQ(use->entries, 2);
    // The reader leaves the cache working.
    ASSERT_TRUE(Store(cache, "http://h/c", "third"));
    EXPECT_EQ(Body(cache, "http://h/c"), "third");
    EXPECT_EQ(ReadCacheUse(dir.Path())->entries, 3);
}

TEST(WebCacheTest, AnIndexThatCannotBeReadGivesNoUse) {
    TempDir dir;
    dir.Write("index.db", std::string(8192, '\x5a'));
    EXPECT_FALSE(ReadCacheUse(dir.Path()));
}

TEST(WebCacheTest, TheLimitSettingIsInMebibytesWithADefault) {
    EXPECT_EQ(CacheLimitBytes(1), int64_t{1} << 20);
    // 4096 MiB is 4294967296 bytes, more than 32 bits hold, so the shift has to be done in 64
    // bits.
    EXPECT_EQ(CacheLimitBytes(4096), int64_t{4096} << 20);
    // Zero and negative settings both fall back to 256 MiB.
    EXPECT_EQ(CacheLimitBytes(0), int64_t{256} << 20);
    EXPECT_EQ(CacheLimitBytes(-3), int64_t{256} << 20);
}

}  // namespace
