#include "pool/SqlitePoolStore.h"

#include "pool/Schedule.h"

#include <sqlite3.h>

#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pool {

namespace {

using common::ErrorCode;
using common::MakeError;

// Each step takes the schema from its index to the next version, in one transaction.
constexpr std::array<const char*, kSchemaVersion> kMigrations = { R"sql(
CREATE TABLE sources (
    id INTEGER PRIMARY KEY,
    location TEXT NOT NULL UNIQUE,
    period_ms INTEGER NOT NULL,
    added INTEGER NOT NULL,
    last_fetched INTEGER NOT NULL DEFAULT 0,
    last_changed INTEGER NOT NULL DEFAULT 0,
    etag TEXT NOT NULL DEFAULT '',
    last_modified TEXT NOT NULL DEFAULT '',
    last_result TEXT NOT NULL DEFAULT '',
    last_listed INTEGER NOT NULL DEFAULT 0,
    last_added INTEGER NOT NULL DEFAULT 0,
    last_seen_again INTEGER NOT NULL DEFAULT 0,
    last_refused INTEGER NOT NULL DEFAULT 0,
    fetches INTEGER NOT NULL DEFAULT 0,
    failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE proxies (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    host TEXT NOT NULL,
    port INTEGER NOT NULL,
    user TEXT NOT NULL DEFAULT '',
    password TEXT NOT NULL DEFAULT '',
    source_id INTEGER NOT NULL,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    last_checked INTEGER NOT NULL DEFAULT 0,
    last_passed INTEGER NOT NULL DEFAULT 0,
    next_check INTEGER NOT NULL DEFAULT 0,
    checks INTEGER NOT NULL DEFAULT 0,
    passes INTEGER NOT NULL DEFAULT 0,
    fail_streak INTEGER NOT NULL DEFAULT 0,
    recent BLOB NOT NULL DEFAULT x'',
    recent_hour INTEGER NOT NULL DEFAULT 0,
    pass_times BLOB NOT NULL DEFAULT x'',
    median_ms INTEGER,
    anonymity TEXT NOT NULL DEFAULT '',
    exit_ip TEXT NOT NULL DEFAULT '',
    exit_location BLOB NOT NULL DEFAULT x'',
    last_failure TEXT NOT NULL DEFAULT '',
    UNIQUE (kind, host, port, user)
);
CREATE INDEX proxies_next_check ON proxies (next_check);
CREATE INDEX proxies_last_seen ON proxies (last_seen);
CREATE TABLE listings (
    source_id INTEGER NOT NULL,
    proxy_id INTEGER NOT NULL,
    PRIMARY KEY (source_id, proxy_id)
) WITHOUT ROWID;
CREATE INDEX listings_proxy ON listings (proxy_id);
CREATE TABLE totals (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    added INTEGER NOT NULL,
    removed INTEGER NOT NULL,
    checks INTEGER NOT NULL,
    passes INTEGER NOT NULL,
    removed_checks INTEGER NOT NULL
);
INSERT INTO totals VALUES (1, 0, 0, 0, 0, 0);
)sql" };

constexpr const char* kProxyColumns
    = "id, kind, host, port, user, password, source_id, first_seen, last_seen, last_checked, last_passed, "
      "next_check, checks, passes, fail_streak, recent, recent_hour, pass_times, anonymity, exit_ip, "
      "exit_location, last_failure";

constexpr const char* kSourceColumns
    = "id, location, period_ms, added, last_fetched, last_changed, etag, last_modified, last_result, "
      "last_listed, last_added, last_seen_again, last_refused, fetches, failures";

class Statement
{
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    int prepare(sqlite3* db, const char* sql)
    {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    }
    sqlite3_stmt* get() const { return m_stmt; }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bind(int i, const std::string& v) { sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void bindBlob(int i, const std::string& v)
    {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    int step() { return sqlite3_step(m_stmt); }
    std::int64_t integer(int i) const { return sqlite3_column_int64(m_stmt, i); }
    std::string text(int i) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, i));
        return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, i)));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

void putU16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

std::uint32_t getLe(const std::string& in, std::size_t at, std::size_t width)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// recent: kHourBuckets pairs of little-endian u16 (checks, passes), by bucket index.
std::string encodeRecent(const HourCounts& counts)
{
    std::string out;
    out.reserve(4 * kHourBuckets);
    for (std::size_t i = 0; i < kHourBuckets; ++i) {
        putU16(out, counts.checks[i]);
        putU16(out, counts.passes[i]);
    }
    return out;
}

HourCounts decodeRecent(const std::string& blob, std::int64_t hour)
{
    HourCounts counts;
    counts.lastHour = hour;
    if (blob.size() != 4 * kHourBuckets)
        return counts;
    for (std::size_t i = 0; i < kHourBuckets; ++i) {
        counts.checks[i] = static_cast<std::uint16_t>(getLe(blob, 4 * i, 2));
        counts.passes[i] = static_cast<std::uint16_t>(getLe(blob, 4 * i + 2, 2));
    }
    return counts;
}

// pass_times: little-endian i32 milliseconds, oldest first, at most kPassTimes.
std::string encodePassTimes(const PassTimes& times)
{
    std::string out;
    const std::size_t n = std::min<std::size_t>(times.count, kPassTimes);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint32_t>(times.ms[(times.next + kPassTimes - n + i) % kPassTimes]);
        for (int b = 0; b < 4; ++b)
            out += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return out;
}

PassTimes decodePassTimes(const std::string& blob)
{
    PassTimes times;
    const std::size_t n = std::min<std::size_t>(blob.size() / 4, kPassTimes);
    for (std::size_t i = 0; i < n; ++i)
        times.ms[i] = static_cast<std::int32_t>(getLe(blob, blob.size() - 4 * n + 4 * i, 4));
    times.count = static_cast<std::uint8_t>(n);
    times.next = static_cast<std::uint8_t>(n % kPassTimes);
    return times;
}

std::string keyOf(const ListedProxy& p)
{
    return p.kind + '\n' + p.host + '\n' + std::to_string(p.port) + '\n' + p.user;
}

class SqlitePoolStore final : public PoolStore
{
public:
    SqlitePoolStore(sqlite3* db, std::string path, SqliteOptions options)
        : m_db(db)
        , m_path(std::move(path))
        , m_options(options)
    {
    }
    ~SqlitePoolStore() override
    {
        m_statements.clear();
        sqlite3_close_v2(m_db);
    }

    common::Status open();

    common::Result<SourceRecord> addSource(const std::string& location, TimeMs periodMs, TimeMs now) override;
    common::Result<std::vector<SourceRecord>> sources() override;
    common::Result<SourceRecord> recordFetch(const SourceFetch& fetch, TimeMs now) override;
    common::Result<std::vector<ProxyRecord>> proxies(const ProxyQuery& query) override;
    common::Status writeChecks(std::span<const CheckWrite> checks) override;
    common::Result<std::int64_t> removeUnseen(TimeMs seenBefore) override;
    common::Result<PoolTotals> totals() override;
    common::Result<TimeMs> nextCheckDue() override
    {
        auto due = pragmaInteger("SELECT coalesce(min(next_check), -1) FROM proxies");
        if (!due)
            return due.error();
        return TimeMs { *due };
    }

private:
    // What a failed call means for the user; the store stays as the last commit left it.
    common::Error error(int rc, std::string_view doing) const;
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    Statement& statement(const char* sql, int& rc);
    common::Status begin();
    common::Status commit();
    void rollback() { exec("ROLLBACK"); }
    common::Result<std::int64_t> pragmaInteger(const char* sql);
    common::Status migrate();
    SourceRecord readSource(const Statement& s) const;
    common::Status writeSource(const SourceRecord& source);
    common::Result<SourceRecord> sourceById(std::int64_t id);

    sqlite3* m_db;
    std::string m_path;
    SqliteOptions m_options;
    std::vector<std::pair<const char*, std::unique_ptr<Statement>>> m_statements;
    std::unique_ptr<Statement> m_failed;
};

common::Error SqlitePoolStore::error(int rc, std::string_view doing) const
{
    const int primary = rc & 0xFF;
    const std::string what = std::string(doing) + " " + m_path;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return MakeError(ErrorCode::IoError,
            m_path + " is in use by another process (waited " + std::to_string(m_options.busyTimeout.count())
                + " ms); try again when it is done");
    case SQLITE_READONLY:
        return MakeError(ErrorCode::IoError, m_path + " is read-only: cannot " + std::string(doing));
    case SQLITE_FULL:
        return MakeError(ErrorCode::IoError, "the disk holding " + m_path + " is full: cannot " + std::string(doing));
    case SQLITE_NOTADB:
        return MakeError(ErrorCode::Corruption, m_path + " is not a pool store");
    case SQLITE_CORRUPT:
        return MakeError(ErrorCode::Corruption, m_path + " is damaged: " + sqlite3_errmsg(m_db));
    case SQLITE_CANTOPEN:
        return MakeError(ErrorCode::IoError, "cannot open " + m_path + ": " + sqlite3_errmsg(m_db));
    default:
        return MakeError(ErrorCode::IoError, "cannot " + what + ": " + sqlite3_errmsg(m_db));
    }
}

Statement& SqlitePoolStore::statement(const char* sql, int& rc)
{
    for (auto& [text, stmt] : m_statements)
        if (text == sql) {
            stmt->reset();
            rc = SQLITE_OK;
            return *stmt;
        }
    auto stmt = std::make_unique<Statement>();
    rc = stmt->prepare(m_db, sql);
    if (rc != SQLITE_OK) {
        // Not kept: the next call prepares it again. Callers look at rc before using it.
        m_failed = std::move(stmt);
        return *m_failed;
    }
    m_statements.emplace_back(sql, std::move(stmt));
    return *m_statements.back().second;
}

common::Status SqlitePoolStore::begin()
{
    // IMMEDIATE takes the write lock now, so a busy store fails here and not half-way.
    if (const int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK)
        return error(rc, "write to");
    return common::Ok {};
}

common::Status SqlitePoolStore::commit()
{
    if (const int rc = exec("COMMIT"); rc != SQLITE_OK) {
        const common::Error e = error(rc, "write to");
        rollback();
        return e;
    }
    return common::Ok {};
}

common::Result<std::int64_t> SqlitePoolStore::pragmaInteger(const char* sql)
{
    int rc = SQLITE_OK;
    Statement& s = statement(sql, rc);
    if (rc != SQLITE_OK)
        return error(rc, "read");
    rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return error(rc, "read");
    const std::int64_t value = rc == SQLITE_ROW ? s.integer(0) : 0;
    // A statement left on a row holds its read transaction open.
    s.reset();
    return value;
}

common::Status SqlitePoolStore::open()
{
    sqlite3_busy_timeout(m_db, static_cast<int>(m_options.busyTimeout.count()));
    sqlite3_extended_result_codes(m_db, 1);
    // Read before anything is written: a file that is no pool, or a newer pool, stays as it is.
    auto version = pragmaInteger("PRAGMA user_version");
    if (!version)
        return version.error();
    auto appId = pragmaInteger("PRAGMA application_id");
    if (!appId)
        return appId.error();
    auto tables = pragmaInteger("SELECT count(*) FROM sqlite_master");
    if (!tables)
        return tables.error();
    if (*version > kSchemaVersion && *appId == kApplicationId)
        return MakeError(ErrorCode::Refused,
            m_path + " was written by a newer Norvane (pool schema " + std::to_string(*version) + "; this one reads up to "
                + std::to_string(kSchemaVersion) + ")");
    if (*appId != kApplicationId && (*tables != 0 || *version != 0))
        return MakeError(ErrorCode::Corruption, m_path + " is an SQLite file, but not a pool store");
    if (m_options.maxPageCount > 0) {
        const std::string sql = "PRAGMA max_page_count = " + std::to_string(m_options.maxPageCount);
        exec(sql.c_str());
    }
    // WAL: readers (list, the publisher's feed) do not wait for the scheduler's writes. NORMAL
    // syncs at checkpoints: a killed process loses nothing committed, a power cut at most the last
    // transactions, and neither damages the file.
    if (const int rc = exec("PRAGMA journal_mode = WAL"); rc != SQLITE_OK)
        return error(rc, "open");
    if (const int rc = exec("PRAGMA synchronous = NORMAL"); rc != SQLITE_OK)
        return error(rc, "open");
    return migrate();
}

common::Status SqlitePoolStore::migrate()
{
    auto version = pragmaInteger("PRAGMA user_version");
    if (!version)
        return version.error();
    if (*version == kSchemaVersion)
        return common::Ok {};
    if (auto st = begin(); !st)
        return st;
    // Looked at again under the write lock: another process may have migrated meanwhile.
    version = pragmaInteger("PRAGMA user_version");
    if (!version) {
        rollback();
        return version.error();
    }
    for (std::int64_t v = *version; v < kSchemaVersion; ++v) {
        if (const int rc = exec(kMigrations[static_cast<std::size_t>(v)]); rc != SQLITE_OK) {
            const common::Error e = error(rc, "migrate");
            rollback();
            return e;
        }
    }
    const std::string set = "PRAGMA application_id = " + std::to_string(kApplicationId) + "; PRAGMA user_version = "
        + std::to_string(kSchemaVersion);
    if (const int rc = exec(set.c_str()); rc != SQLITE_OK) {
        const common::Error e = error(rc, "migrate");
        rollback();
        return e;
    }
    return commit();
}

SourceRecord SqlitePoolStore::readSource(const Statement& s) const
{
    SourceRecord r;
    r.id = s.integer(0);
    r.location = s.text(1);
    r.periodMs = s.integer(2);
    r.added = s.integer(3);
    r.lastFetched = s.integer(4);
    r.lastChanged = s.integer(5);
    r.etag = s.text(6);
    r.lastModified = s.text(7);
    r.lastResult = s.text(8);
    r.lastListed = static_cast<std::int32_t>(s.integer(9));
    r.lastAdded = static_cast<std::int32_t>(s.integer(10));
    r.lastSeenAgain = static_cast<std::int32_t>(s.integer(11));
    r.lastRefused = static_cast<std::int32_t>(s.integer(12));
    r.fetches = s.integer(13);
    r.failures = s.integer(14);
    return r;
}

common::Result<SourceRecord> SqlitePoolStore::sourceById(std::int64_t id)
{
    int rc = SQLITE_OK;
    static const std::string sql = std::string("SELECT ") + kSourceColumns + " FROM sources WHERE id = ?";
    Statement& s = statement(sql.c_str(), rc);
    if (rc != SQLITE_OK)
        return error(rc, "read");
    s.bind(1, id);
    rc = s.step();
    if (rc == SQLITE_ROW) {
        SourceRecord found = readSource(s);
        s.reset();
        return found;
    }
    if (rc == SQLITE_DONE)
        return MakeError(ErrorCode::NotFound, "no source " + std::to_string(id) + " in " + m_path);
    return error(rc, "read");
}

common::Result<SourceRecord> SqlitePoolStore::addSource(const std::string& location, TimeMs periodMs, TimeMs now)
{
    if (auto st = begin(); !st)
        return st.error();
    int rc = SQLITE_OK;
    Statement& s = statement("INSERT INTO sources (location, period_ms, added) VALUES (?, ?, ?) "
                             "ON CONFLICT (location) DO UPDATE SET period_ms = excluded.period_ms RETURNING id",
        rc);
    std::int64_t id = 0;
    if (rc == SQLITE_OK) {
        s.bind(1, location);
        s.bind(2, periodMs);
        s.bind(3, now);
        rc = s.step();
        if (rc == SQLITE_ROW) {
            id = s.integer(0);
            rc = s.step();
        }
        s.reset();
    }
    if (rc != SQLITE_DONE) {
        const common::Error e = error(rc, "write to");
        rollback();
        return e;
    }
    if (auto st = commit(); !st)
        return st.error();
    return sourceById(id);
}

common::Result<std::vector<SourceRecord>> SqlitePoolStore::sources()
{
    int rc = SQLITE_OK;
    static const std::string sql = std::string("SELECT ") + kSourceColumns + " FROM sources ORDER BY id";
    Statement& s = statement(sql.c_str(), rc);
    if (rc != SQLITE_OK)
        return error(rc, "read");
    std::vector<SourceRecord> out;
    while ((rc = s.step()) == SQLITE_ROW)
        out.push_back(readSource(s));
    if (rc != SQLITE_DONE)
        return error(rc, "read");
    return out;
}

common::Status SqlitePoolStore::writeSource(const SourceRecord& r)
{
    int rc = SQLITE_OK;
    Statement& s = statement("UPDATE sources SET last_fetched = ?, last_changed = ?, etag = ?, last_modified = ?, "
                             "last_result = ?, last_listed = ?, last_added = ?, last_seen_again = ?, last_refused = ?, "
                             "fetches = ?, failures = ? WHERE id = ?",
        rc);
    if (rc == SQLITE_OK) {
        s.bind(1, r.lastFetched);
        s.bind(2, r.lastChanged);
        s.bind(3, r.etag);
        s.bind(4, r.lastModified);
        s.bind(5, r.lastResult);
        s.bind(6, r.lastListed);
        s.bind(7, r.lastAdded);
        s.bind(8, r.lastSeenAgain);
        s.bind(9, r.lastRefused);
        s.bind(10, r.fetches);
        s.bind(11, r.failures);
        s.bind(12, r.id);
        rc = s.step();
        s.reset();
    }
    if (rc != SQLITE_DONE)
        return error(rc, "write to");
    return common::Ok {};
}

common::Result<SourceRecord> SqlitePoolStore::recordFetch(const SourceFetch& fetch, TimeMs now)
{
    SourceRecord source = fetch.source;
    if (auto st = begin(); !st)
        return st.error();
    const auto fail = [&](int rc) {
        const common::Error e = error(rc, "write to");
        rollback();
        return e;
    };
    int rc = SQLITE_OK;
    if (fetch.body == BodyKind::Unchanged) {
        Statement& seen = statement(
            "UPDATE proxies SET last_seen = ? WHERE id IN (SELECT proxy_id FROM listings WHERE source_id = ?)", rc);
        if (rc != SQLITE_OK)
            return fail(rc);
        seen.bind(1, now);
        seen.bind(2, source.id);
        if ((rc = seen.step()) != SQLITE_DONE)
            return fail(rc);
        seen.reset();
    } else if (fetch.body == BodyKind::Taken) {
        Statement& clear = statement("DELETE FROM listings WHERE source_id = ?", rc);
        if (rc != SQLITE_OK)
            return fail(rc);
        clear.bind(1, source.id);
        if ((rc = clear.step()) != SQLITE_DONE)
            return fail(rc);
        clear.reset();
        std::int32_t added = 0;
        std::int32_t again = 0;
        std::int64_t newRows = 0;
        std::unordered_set<std::string> listedOnce;
        for (const ListedProxy& p : fetch.listed) {
            if (!listedOnce.insert(keyOf(p)).second)
                continue;
            Statement& find
                = statement("SELECT id FROM proxies WHERE kind = ? AND host = ? AND port = ? AND user = ?", rc);
            if (rc != SQLITE_OK)
                return fail(rc);
            find.bind(1, p.kind);
            find.bind(2, p.host);
            find.bind(3, p.port);
            find.bind(4, p.user);
            rc = find.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return fail(rc);
            std::int64_t id = rc == SQLITE_ROW ? find.integer(0) : 0;
            find.reset();
            if (id != 0) {
                Statement& seen = statement("UPDATE proxies SET last_seen = ?, password = ? WHERE id = ?", rc);
                if (rc != SQLITE_OK)
                    return fail(rc);
                seen.bind(1, now);
                seen.bind(2, p.password);
                seen.bind(3, id);
                if ((rc = seen.step()) != SQLITE_DONE)
                    return fail(rc);
                seen.reset();
                ++again;
            } else {
                Statement& insert = statement("INSERT INTO proxies (kind, host, port, user, password, source_id, "
                                              "first_seen, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    rc);
                if (rc != SQLITE_OK)
                    return fail(rc);
                insert.bind(1, p.kind);
                insert.bind(2, p.host);
                insert.bind(3, p.port);
                insert.bind(4, p.user);
                insert.bind(5, p.password);
                insert.bind(6, source.id);
                insert.bind(7, now);
                insert.bind(8, now);
                if ((rc = insert.step()) != SQLITE_DONE)
                    return fail(rc);
                insert.reset();
                id = sqlite3_last_insert_rowid(m_db);
                ++added;
                ++newRows;
            }
            Statement& link = statement("INSERT OR IGNORE INTO listings (source_id, proxy_id) VALUES (?, ?)", rc);
            if (rc != SQLITE_OK)
                return fail(rc);
            link.bind(1, source.id);
            link.bind(2, id);
            if ((rc = link.step()) != SQLITE_DONE)
                return fail(rc);
            link.reset();
        }
        source.lastAdded = added;
        source.lastSeenAgain = again;
        Statement& totals = statement("UPDATE totals SET added = added + ? WHERE id = 1", rc);
        if (rc != SQLITE_OK)
            return fail(rc);
        totals.bind(1, newRows);
        if ((rc = totals.step()) != SQLITE_DONE)
            return fail(rc);
        totals.reset();
    }
    if (auto st = writeSource(source); !st) {
        rollback();
        return st.error();
    }
    if (auto st = commit(); !st)
        return st.error();
    return source;
}

common::Result<std::vector<ProxyRecord>> SqlitePoolStore::proxies(const ProxyQuery& query)
{
    int rc = SQLITE_OK;
    static const std::string dueSql = std::string("SELECT ") + kProxyColumns
        + " FROM proxies WHERE next_check <= ? ORDER BY next_check, id";
    static const std::string allSql = std::string("SELECT ") + kProxyColumns + " FROM proxies ORDER BY next_check, id";
    Statement& s = statement(query.dueAt ? dueSql.c_str() : allSql.c_str(), rc);
    if (rc != SQLITE_OK)
        return error(rc, "read");
    if (query.dueAt)
        s.bind(1, *query.dueAt);
    std::vector<ProxyRecord> out;
    while ((rc = s.step()) == SQLITE_ROW) {
        ProxyRecord r;
        r.id = s.integer(0);
        r.kind = s.text(1);
        r.host = s.text(2);
        r.port = static_cast<std::uint16_t>(s.integer(3));
        r.user = s.text(4);
        r.password = s.text(5);
        r.sourceId = s.integer(6);
        r.firstSeen = s.integer(7);
        r.lastSeen = s.integer(8);
        r.lastChecked = s.integer(9);
        r.lastPassed = s.integer(10);
        r.nextCheck = s.integer(11);
        r.checks = static_cast<std::int32_t>(s.integer(12));
        r.passes = static_cast<std::int32_t>(s.integer(13));
        r.failStreak = static_cast<std::int32_t>(s.integer(14));
        r.recent = decodeRecent(s.text(15), s.integer(16));
        r.passTimes = decodePassTimes(s.text(17));
        r.anonymity = s.text(18);
        r.exitIp = s.text(19);
        r.exitLocation = s.text(20);
        r.lastFailure = s.text(21);
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE)
        return error(rc, "read");
    return out;
}

common::Status SqlitePoolStore::writeChecks(std::span<const CheckWrite> checks)
{
    if (checks.empty())
        return common::Ok {};
    if (auto st = begin(); !st)
        return st;
    const auto fail = [&](int rc) {
        const common::Error e = error(rc, "write to");
        rollback();
        return e;
    };
    int rc = SQLITE_OK;
    std::int64_t written = 0;
    std::int64_t passes = 0;
    std::int64_t removed = 0;
    std::int64_t removedChecks = 0;
    for (const CheckWrite& w : checks) {
        const ProxyRecord& r = w.record;
        if (w.removed) {
            Statement& unlink = statement("DELETE FROM listings WHERE proxy_id = ?", rc);
            if (rc != SQLITE_OK)
                return fail(rc);
            unlink.bind(1, r.id);
            if ((rc = unlink.step()) != SQLITE_DONE)
                return fail(rc);
            unlink.reset();
            Statement& drop = statement("DELETE FROM proxies WHERE id = ?", rc);
            if (rc != SQLITE_OK)
                return fail(rc);
            drop.bind(1, r.id);
            if ((rc = drop.step()) != SQLITE_DONE)
                return fail(rc);
            drop.reset();
            if (sqlite3_changes(m_db) == 0)
                continue;
            ++removed;
            removedChecks += r.checks;
        } else {
            Statement& update = statement("UPDATE proxies SET last_checked = ?, last_passed = ?, next_check = ?, "
                                          "checks = ?, passes = ?, fail_streak = ?, recent = ?, recent_hour = ?, "
                                          "pass_times = ?, median_ms = ?, anonymity = ?, exit_ip = ?, "
                                          "exit_location = ?, last_failure = ? WHERE id = ?",
                rc);
            if (rc != SQLITE_OK)
                return fail(rc);
            update.bind(1, r.lastChecked);
            update.bind(2, r.lastPassed);
            update.bind(3, r.nextCheck);
            update.bind(4, r.checks);
            update.bind(5, r.passes);
            update.bind(6, r.failStreak);
            update.bindBlob(7, encodeRecent(r.recent));
            update.bind(8, r.recent.lastHour);
            update.bindBlob(9, encodePassTimes(r.passTimes));
            if (const auto median = MedianMs(r.passTimes))
                update.bind(10, *median);
            else
                update.bindNull(10);
            update.bind(11, r.anonymity);
            update.bind(12, r.exitIp);
            update.bindBlob(13, r.exitLocation);
            update.bind(14, r.lastFailure);
            update.bind(15, r.id);
            if ((rc = update.step()) != SQLITE_DONE)
                return fail(rc);
            update.reset();
            if (sqlite3_changes(m_db) == 0)
                continue;
        }
        ++written;
        passes += w.passed ? 1 : 0;
    }
    Statement& totals = statement("UPDATE totals SET checks = checks + ?, passes = passes + ?, removed = removed + ?, "
                                  "removed_checks = removed_checks + ? WHERE id = 1",
        rc);
    if (rc != SQLITE_OK)
        return fail(rc);
    totals.bind(1, written);
    totals.bind(2, passes);
    totals.bind(3, removed);
    totals.bind(4, removedChecks);
    if ((rc = totals.step()) != SQLITE_DONE)
        return fail(rc);
    totals.reset();
    return commit();
}

common::Result<std::int64_t> SqlitePoolStore::removeUnseen(TimeMs seenBefore)
{
    if (auto st = begin(); !st)
        return st.error();
    const auto fail = [&](int rc) {
        const common::Error e = error(rc, "write to");
        rollback();
        return e;
    };
    int rc = SQLITE_OK;
    Statement& count = statement("SELECT count(*), coalesce(sum(checks), 0) FROM proxies WHERE last_seen < ?", rc);
    if (rc != SQLITE_OK)
        return fail(rc);
    count.bind(1, seenBefore);
    if ((rc = count.step()) != SQLITE_ROW)
        return fail(rc);
    const std::int64_t rows = count.integer(0);
    const std::int64_t checks = count.integer(1);
    count.reset();
    if (rows == 0) {
        rollback();
        return std::int64_t { 0 };
    }
    for (const char* sql : { "DELETE FROM listings WHERE proxy_id IN (SELECT id FROM proxies WHERE last_seen < ?)",
             "DELETE FROM proxies WHERE last_seen < ?" }) {
        Statement& s = statement(sql, rc);
        if (rc != SQLITE_OK)
            return fail(rc);
        s.bind(1, seenBefore);
        if ((rc = s.step()) != SQLITE_DONE)
            return fail(rc);
        s.reset();
    }
    Statement& totals
        = statement("UPDATE totals SET removed = removed + ?, removed_checks = removed_checks + ? WHERE id = 1", rc);
    if (rc != SQLITE_OK)
        return fail(rc);
    totals.bind(1, rows);
    totals.bind(2, checks);
    if ((rc = totals.step()) != SQLITE_DONE)
        return fail(rc);
    totals.reset();
    if (auto st = commit(); !st)
        return st.error();
    return rows;
}

common::Result<PoolTotals> SqlitePoolStore::totals()
{
    int rc = SQLITE_OK;
    Statement& s = statement("SELECT (SELECT count(*) FROM proxies), added, removed, checks, passes, removed_checks "
                             "FROM totals WHERE id = 1",
        rc);
    if (rc != SQLITE_OK)
        return error(rc, "read");
    if ((rc = s.step()) != SQLITE_ROW)
        return error(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, "read");
    PoolTotals t;
    t.proxies = s.integer(0);
    t.added = s.integer(1);
    t.removed = s.integer(2);
    t.checks = s.integer(3);
    t.passes = s.integer(4);
    t.removedChecks = s.integer(5);
    s.reset();
    return t;
}

} // namespace

common::Result<std::unique_ptr<PoolStore>> OpenSqlitePool(const std::string& path, const SqliteOptions& options)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto store = std::make_unique<SqlitePoolStore>(db, path, options);
    if (rc != SQLITE_OK)
        return MakeError(ErrorCode::IoError, "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    if (sqlite3_db_readonly(db, "main") == 1)
        return MakeError(ErrorCode::IoError, path + " is read-only: cannot write to it");
    if (auto st = store->open(); !st)
        return st.error();
    return std::unique_ptr<PoolStore>(std::move(store));
}

} // namespace pool
