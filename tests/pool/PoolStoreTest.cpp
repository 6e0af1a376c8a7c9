#include "pool/PoolPass.h"
#include "pool/Schedule.h"
#include "pool/SqlitePoolStore.h"

#include "fakes/ScriptedPoolChecker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stop_token>

namespace pool {
namespace {

using testing_support::ManualClock;
using testing_support::ScriptedPoolChecker;
using testing_support::TempDir;

constexpr TimeMs kMinute = 60 * 1000;
constexpr TimeMs kT0 = 1798156800000;

std::unique_ptr<PoolStore> openStore(const std::string& path, SqliteOptions options = {})
{
    auto store = OpenSqlitePool(path, options);
    if (!store)
        ADD_FAILURE() << store.error().message;
    return store ? std::move(*store) : nullptr;
}

ListedProxy listed(const std::string& host, std::uint16_t port, const std::string& kind = "http")
{
    return { kind, host, port, {}, {} };
}

SourceRecord takeBody(PoolStore& store, const SourceRecord& source, std::vector<ListedProxy> proxies, TimeMs now)
{
    SourceFetch fetch;
    fetch.source = source;
    fetch.source.lastFetched = now;
    fetch.body = BodyKind::Taken;
    fetch.listed = std::move(proxies);
    auto written = store.recordFetch(fetch, now);
    EXPECT_TRUE(written) << written.error().message;
    return written ? *written : SourceRecord {};
}

// Runs one SQL statement that yields one integer, on a connection of its own.
std::int64_t sqlInteger(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

std::string sqlText(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

void sqlExec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The invariants every committed state keeps.
void expectConsistent(const std::string& path)
{
    EXPECT_EQ(sqlText(path, "PRAGMA integrity_check"), "ok");
    auto store = openStore(path);
    ASSERT_TRUE(store);
    auto totals = store->totals();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->proxies, totals->added - totals->removed);
    EXPECT_EQ(sqlInteger(path, "SELECT coalesce(sum(checks), 0) FROM proxies") + totals->removedChecks, totals->checks);
    EXPECT_EQ(sqlInteger(path, "SELECT count(*) FROM listings WHERE proxy_id NOT IN (SELECT id FROM proxies)"), 0);
}

TEST(PoolStore, SourcesCountAddedSeenAgainAndUnchangedBodies)
{
    TempDir dir;
    const std::string path = dir.file("Norvane.pool");
    auto store = openStore(path);
    ASSERT_TRUE(store);
    auto a = store->addSource("http://127.0.0.1:1/a.txt", 10 * kMinute, kT0);
    ASSERT_TRUE(a);
    auto again = store->addSource("http://127.0.0.1:1/a.txt", 20 * kMinute, kT0 + 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, a->id);
    EXPECT_EQ(again->periodMs, 20 * kMinute);
    auto b = store->addSource("lists/b.txt", 10 * kMinute, kT0);
    ASSERT_TRUE(b);

    SourceRecord first = takeBody(*store, *a,
        { listed("127.0.0.2", 80), listed("127.0.0.2", 80), listed("127.0.0.2", 80, "socks5"), listed("127.0.0.3", 80) },
        kT0);
    EXPECT_EQ(first.lastAdded, 3) << "the same line twice is one proxy";
    EXPECT_EQ(first.lastSeenAgain, 0);
    SourceRecord second = takeBody(*store, *b, { listed("127.0.0.3", 80), listed("127.0.0.4", 80) }, kT0 + kMinute);
    EXPECT_EQ(second.lastAdded, 1);
    EXPECT_EQ(second.lastSeenAgain, 1);

    // An unchanged body of a sees its proxies again; the one only b lists is not.
    SourceFetch unchanged;
    unchanged.source = first;
    unchanged.body = BodyKind::Unchanged;
    ASSERT_TRUE(store->recordFetch(unchanged, kT0 + 2 * kMinute));
    auto all = store->proxies({});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    for (const ProxyRecord& r : *all) {
        SCOPED_TRACE(r.host + ":" + r.kind);
        EXPECT_EQ(r.nextCheck, 0) << "new proxies are due at once";
        EXPECT_EQ(r.lastSeen, r.host == "127.0.0.4" ? kT0 + kMinute : kT0 + 2 * kMinute);
        EXPECT_EQ(r.sourceId, r.host == "127.0.0.4" ? b->id : a->id);
    }
    auto sources = store->sources();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 2u);
    EXPECT_EQ((*sources)[0].lastAdded, 3);
    expectConsistent(path);
}

TEST(PoolStore, ChecksRoundTripEveryField)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    {
        auto store = openStore(path);
        auto source = store->addSource("s", kMinute, kT0);
        takeBody(*store, *source, { listed("127.0.0.2", 8080) }, kT0);
        auto rows = store->proxies({});
        ProxyRecord r = rows->front();
        PoolCheckResult pass;
        pass.passed = true;
        pass.failure = verify::VerifyFailure::None;
        pass.judged = true;
        pass.verifyMs = 42;
        pass.anonymity = verify::Anonymity::Elite;
        pass.exitIp = "127.0.0.7";
        pass.exitLocation = "\xB1\xBE\xBB\xFA"; // GBK bytes, kept as they are
        for (int i = 0; i < 12; ++i) {
            pass.verifyMs = 40 + i;
            ApplyCheck(r, pass, kT0 + i * kMinute, {});
        }
        CheckWrite w { r, true, false };
        ASSERT_TRUE(store->writeChecks({ &w, 1 }));
    }
    auto store = openStore(path);
    auto rows = store->proxies({});
    ASSERT_EQ(rows->size(), 1u);
    const ProxyRecord& r = rows->front();
    EXPECT_EQ(r.checks, 12);
    EXPECT_EQ(r.passes, 12);
    EXPECT_EQ(r.lastPassed, kT0 + 11 * kMinute);
    EXPECT_EQ(r.anonymity, "elite");
    EXPECT_EQ(r.exitIp, "127.0.0.7");
    EXPECT_EQ(r.exitLocation, "\xB1\xBE\xBB\xFA");
    EXPECT_EQ(MedianMs(r.passTimes), 46) << "the last ten are 42..51";
    EXPECT_EQ(LastDay(r.recent, kT0 + 12 * kMinute).checks, 12);
    EXPECT_EQ(sqlInteger(path, "SELECT median_ms FROM proxies"), 46);
}

PoolCheckResult outcome(bool ok)
{
    PoolCheckResult r;
    r.passed = ok;
    r.failure = ok ? verify::VerifyFailure::None : verify::VerifyFailure::NoAnswer;
    r.connectMs = 3;
    return r;
}

TEST(PoolPass, ChecksWhatIsDueBacksOffAndDropsTheNeverWorking)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    auto store = openStore(path);
    ManualClock clock(kT0);
    auto source = store->addSource("s", 10 * kMinute, kT0);
    takeBody(*store, *source, { listed("127.0.0.2", 80), listed("127.0.0.3", 80), listed("127.0.0.4", 80) }, kT0);
    ScriptedPoolChecker checker([](const PoolCheck& c) { return outcome(c.host == "127.0.0.2"); });
    PassOptions options;
    options.batchSize = 2;

    auto first = RunPass(*store, checker, clock, options);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->due, 3);
    EXPECT_EQ(first->passed, 1);
    clock.advance(kMinute);
    auto idle = RunPass(*store, checker, clock, options);
    EXPECT_EQ(idle->due, 0) << "nothing is due a minute later";
    // At 5 minutes all are due; at 15 the failing ones' second wait (10 min) is up and they leave.
    clock.set(kT0 + 5 * kMinute);
    EXPECT_EQ(RunPass(*store, checker, clock, options)->due, 3);
    clock.set(kT0 + 10 * kMinute);
    EXPECT_EQ(RunPass(*store, checker, clock, options)->due, 1);
    clock.set(kT0 + 15 * kMinute);
    auto third = RunPass(*store, checker, clock, options);
    EXPECT_EQ(third->due, 3);
    EXPECT_EQ(third->removed, 2);
    auto rows = store->proxies({});
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().host, "127.0.0.2");
    EXPECT_EQ(rows->front().checks, 4);
    // --all checks what is not due too.
    options.all = true;
    EXPECT_EQ(RunPass(*store, checker, clock, options)->due, 1);
    expectConsistent(path);
}

TEST(PoolPass, UnseenForAWeekLeaves)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    auto store = openStore(path);
    ManualClock clock(kT0);
    auto source = store->addSource("s", 10 * kMinute, kT0);
    takeBody(*store, *source, { listed("127.0.0.2", 80), listed("127.0.0.3", 80) }, kT0);
    ScriptedPoolChecker checker([](const PoolCheck&) { return outcome(true); });
    ASSERT_TRUE(RunPass(*store, checker, clock, {}));
    // Only .3 is listed again, a day before the week is up.
    takeBody(*store, *source, { listed("127.0.0.3", 80) }, kT0 + 6 * 24 * kHourMs);
    clock.set(kT0 + 7 * 24 * kHourMs + 1);
    auto pass = RunPass(*store, checker, clock, {});
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->removedUnseen, 1);
    auto rows = store->proxies({});
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().host, "127.0.0.3");
    expectConsistent(path);
}

TEST(PoolPass, StopLetsInFlightChecksFinishAndWritesThem)
{
    TempDir dir;
    auto store = openStore(dir.file("p.pool"));
    ManualClock clock(kT0);
    auto source = store->addSource("s", 10 * kMinute, kT0);
    std::vector<ListedProxy> many;
    for (int i = 1; i <= 100; ++i)
        many.push_back(listed("127.0.1." + std::to_string(i), 80));
    takeBody(*store, *source, many, kT0);
    std::stop_source stop;
    ScriptedPoolChecker checker(
        [&](const PoolCheck&) {
            stop.request_stop();
            return outcome(true);
        },
        8);
    auto pass = RunPass(*store, checker, clock, {}, stop.get_token());
    ASSERT_TRUE(pass);
    EXPECT_TRUE(pass->stopped);
    EXPECT_EQ(pass->checked, 8) << "the window that was in flight";
    EXPECT_EQ(store->totals()->checks, 8);
}

TEST(PoolStore, RefusesNewerSchemaAndForeignFilesUntouched)
{
    TempDir dir;
    const std::string newer = dir.file("newer.pool");
    {
        auto store = openStore(newer);
        ASSERT_TRUE(store);
    }
    sqlExec(newer, "PRAGMA user_version = 99");
    const std::string before = dir.read("newer.pool");
    auto opened = OpenSqlitePool(newer);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, common::ErrorCode::Refused);
    EXPECT_NE(opened.error().message.find("newer"), std::string::npos) << opened.error().message;
    EXPECT_EQ(dir.read("newer.pool"), before);

    const std::string foreign = dir.file("other.db");
    sqlExec(foreign, "CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    auto other = OpenSqlitePool(foreign);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, common::ErrorCode::Corruption);
    EXPECT_EQ(sqlInteger(foreign, "PRAGMA user_version"), 0);
    EXPECT_EQ(sqlText(foreign, "PRAGMA journal_mode"), "delete");

    dir.write("text.pool", std::string(4096, 'x'));
    auto garbage = OpenSqlitePool(dir.file("text.pool"));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().code, common::ErrorCode::Corruption);
    EXPECT_EQ(dir.read("text.pool"), std::string(4096, 'x'));

    // An empty file is a store not yet made: schema 0, migrated forward.
    dir.write("empty.pool", "");
    ASSERT_TRUE(openStore(dir.file("empty.pool")));
    EXPECT_EQ(sqlInteger(dir.file("empty.pool"), "PRAGMA user_version"), kSchemaVersion);
}

TEST(PoolStore, BusyStoreIsAClearErrorAndWaitsNoLongerThanAsked)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    auto store = openStore(path, { .busyTimeout = std::chrono::milliseconds(100) });
    ASSERT_TRUE(store);
    sqlite3* other = nullptr;
    sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto added = store->addSource("s", kMinute, kT0);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, common::ErrorCode::IoError);
    EXPECT_NE(added.error().message.find("in use by another process"), std::string::npos) << added.error().message;
    // Readers are not held up by the writer (WAL).
    EXPECT_TRUE(store->proxies({}));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store->addSource("s", kMinute, kT0));
}

TEST(PoolStore, FullDiskFailsTheBatchAndKeepsWhatWasCommitted)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    std::int64_t kept = 0;
    {
        auto store = openStore(path, { .maxPageCount = 40 });
        ASSERT_TRUE(store);
        auto source = store->addSource("s", kMinute, kT0);
        common::Error last { common::ErrorCode::InvalidArgument, "" };
        for (int round = 0; round < 200; ++round) {
            std::vector<ListedProxy> batch;
            for (int i = 0; i < 50; ++i)
                batch.push_back(listed("127.1." + std::to_string(round) + "." + std::to_string(i), 80));
            SourceFetch fetch { *source, BodyKind::Taken, batch };
            auto written = store->recordFetch(fetch, kT0 + round);
            if (!written) {
                last = written.error();
                break;
            }
            kept = store->totals()->proxies;
        }
        EXPECT_EQ(last.code, common::ErrorCode::IoError);
        EXPECT_NE(last.message.find("is full"), std::string::npos) << last.message;
    }
    expectConsistent(path);
    auto store = openStore(path);
    EXPECT_EQ(store->totals()->proxies, kept);
}

// Root writes through file modes, so the read-only case runs as nobody in a child.
TEST(PoolStore, ReadOnlyStoreIsAClearError)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    {
        auto store = openStore(path);
        ASSERT_TRUE(store);
    }
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0777);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        auto opened = OpenSqlitePool(path);
        if (opened)
            ::_exit(1);
        const bool clear = opened.error().code == common::ErrorCode::IoError
            && opened.error().message.find("read-only") != std::string::npos;
        ::_exit(clear ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: another error, 3: could not drop root";
}

// A writer killed at random moments: the file is never damaged and the totals always add up.
TEST(PoolStore, KilledWriterNeverDamagesTheStore)
{
    TempDir dir;
    const std::string path = dir.file("p.pool");
    {
        auto store = openStore(path);
        auto source = store->addSource("s", kMinute, kT0);
        std::vector<ListedProxy> many;
        for (int i = 0; i < 3000; ++i)
            many.push_back(listed("127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250), 80));
        takeBody(*store, *source, many, kT0);
    }
    std::mt19937 random(2112);
    std::int64_t lastChecks = 0;
    // A writer that got no batch in before its kill lives longer next time, so that on a slow
    // build (sanitizers) the kills still land among the writes rather than all before them.
    int life = 5;
    int amidWrites = 0;
    for (int kill = 0; kill < 100; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto opened = OpenSqlitePool(path);
            if (!opened)
                ::_exit(2);
            PoolStore& store = **opened;
            ManualClock clock(kT0);
            std::mt19937 local(static_cast<unsigned>(kill));
            ScriptedPoolChecker checker([&](const PoolCheck&) { return outcome(local() % 3 == 0); }, 64);
            PassOptions options;
            options.all = true;
            options.batchSize = 200;
            options.policy.dropAfterFailures = 1000000;
            auto source = store.sources();
            for (int round = 0;; ++round) {
                clock.advance(kMinute);
                // New proxies come and go as well, so adds and removals are in flight too.
                std::vector<ListedProxy> fresh;
                for (int i = 0; i < 50; ++i)
                    fresh.push_back(listed("127.3." + std::to_string(kill) + "." + std::to_string(i), 80 + round % 5));
                SourceFetch fetch { source->front(), BodyKind::Taken, fresh };
                if (!store.recordFetch(fetch, clock.now()) || !RunPass(store, checker, clock, options))
                    ::_exit(3);
                if (!store.removeUnseen(clock.now() - 2 * kMinute))
                    ::_exit(4);
            }
        }
        // Short lives: most kills land in the first pass's batches, some before the store is open.
        std::this_thread::sleep_for(std::chrono::milliseconds(life + random() % 40));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
        SCOPED_TRACE("kill " + std::to_string(kill));
        expectConsistent(path);
        const std::int64_t checks = sqlInteger(path, "SELECT checks FROM totals");
        EXPECT_GE(checks, lastChecks);
        if (checks > lastChecks)
            ++amidWrites;
        else
            life = std::min(life + 10, 1000);
        lastChecks = checks;
        if (HasFailure())
            break;
    }
    EXPECT_GE(amidWrites, 30) << "the kills landed while checks were being written";
}

} // namespace
} // namespace pool
