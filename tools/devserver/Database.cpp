#include "Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "Receipt.h"

namespace devserver {

namespace {

// Old sessions of an account beyond this many are dropped, so that a client that never signs
// out does not grow the file without end.
constexpr int kSessionsPerAccount = 32;

// Write-ahead log: a commit costs no sync of its own, yet stays atomic and survives a crash of the
// process (only a crash of the machine may lose the last commits, which a development server can bear).
constexpr const char* kSchema = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts(
    user_key TEXT PRIMARY KEY,
    created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS identities(
    idp TEXT NOT NULL,
    user_id TEXT NOT NULL,
    user_key TEXT NOT NULL REFERENCES accounts(user_key),
    linked_ms INTEGER NOT NULL,
    PRIMARY KEY(idp, user_id));
CREATE INDEX IF NOT EXISTS identities_by_account ON identities(user_key);
CREATE TABLE IF NOT EXISTS sessions(
    token_hash TEXT PRIMARY KEY,
    user_key TEXT NOT NULL REFERENCES accounts(user_key),
    created_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(user_key);
CREATE TABLE IF NOT EXISTS receipts(
    transaction_id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL,
    price TEXT NOT NULL,
    currency TEXT NOT NULL,
    purchase_date_ms INTEGER NOT NULL,
    user_key TEXT,
    game_idx TEXT,
    redeemed_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS purchase_failures(
    id INTEGER PRIMARY KEY,
    user_key TEXT,
    game_idx TEXT,
    product_id TEXT,
    amount TEXT,
    currency TEXT,
    response TEXT,
    reason TEXT,
    reported_ms INTEGER NOT NULL);
)";

using Clock = std::chrono::steady_clock;

thread_local std::optional<Clock::time_point> lockDeadline;

// SQLite's busy handler: retries, a little less often each time, until the thread's deadline.
int waitForLock(void*, int attempts) {
    static thread_local Clock::time_point firstWait;
    const auto now = Clock::now();
    if (attempts == 0) firstWait = now;
    const auto deadline = lockDeadline.value_or(firstWait + kLockWait);
    if (now >= deadline) return 0;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(std::min(attempts + 1, 20)),
                                                          deadline - now));
    return 1;
}

[[noreturn]] void throwError(sqlite3* db, const std::string& message) {
    if ((sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY) throw DatabaseBusy(message);
    throw DatabaseError(message);
}

// Wall-clock time, since the values are stored and outlive the process. This clock can step back,
// so session pruning goes by rowid instead.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string randomHex(std::size_t bytes) {
    std::array<unsigned char, 64> buffer{};
    if (bytes > buffer.size() || RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1)
        throw DatabaseError("no random bytes");
    return lowerHex({reinterpret_cast<const char*>(buffer.data()), bytes});
}

// Link tokens are kept only as their hash: the file alone does not let anyone act as a user.
std::string tokenHash(const std::string& token) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw DatabaseError("cannot hash a token");
    return lowerHex({reinterpret_cast<const char*>(digest.data()), length});
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // On failure SQLite leaves stmt_ null, so nothing leaks though the destructor does not
        // run.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result
        // of tokenHash may be bound.
        if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail();
        return *this;
    }
    // Empty texts are stored as NULL where a value is optional.
    Statement& bindOptional(int index, const std::string& text) {
        if (text.empty()) {
            if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
            return *this;
        }
        return bind(index, text);
    }
    Statement& bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
        return *this;
    }
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }

    // True while there is a row to read.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
    }
    // Runs a statement that must not break a constraint; answers false when it did.
    bool stepUnlessConstraint() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        // The low byte holds the primary code: a primary-key clash reported as 1555 gives 1555 &
        // 0xFF = 19, which is SQLITE_CONSTRAINT.
        if ((rc & 0xFF) == SQLITE_CONSTRAINT) return false;
        fail();
    }
    std::string text(int column) const {
        // NULL comes back as a null pointer and reads as empty text, the reverse of bindOptional.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }

private:
    [[noreturn]] void fail() const { throwError(db_, sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throwError(db, message);
    }
}

bool accountExists(sqlite3* db, const std::string& userKey) {
    Statement s(db, "SELECT 1 FROM accounts WHERE user_key = ?");
    s.bind(1, userKey);
    return s.step();
}

// SQLite reads the file's name out of a URI only when it opens it: a file it has just made (still
// empty) is made private before anything is written, so its -wal and -shm files are private too.
void makePrivateIfNew(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    struct stat st {};
    if (file && *file && ::stat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::chmod(file, 0600);
}

} // namespace

LockDeadline::LockDeadline(std::chrono::steady_clock::time_point deadline) { lockDeadline = deadline; }

LockDeadline::~LockDeadline() { lockDeadline.reset(); }

// Holds the write lock of the file from the start, so that two servers on one file cannot
// interleave a read and a write; rolls back unless committed.
class Database::Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { execute(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        // The result is ignored, because a destructor must not throw during unwinding.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        execute(db_, "COMMIT");
        // Set only after COMMIT succeeded: a failed one leaves done_ false and the destructor
        // rolls back.
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

Database::Database(const std::string& path) {
    // The file holds user keys and token hashes: make it private before SQLite creates it
    // (its -wal and -shm files take the mode of the database).
    if (!path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("cannot open " + path + ": " + message);
    }
    if (path.rfind("file:", 0) == 0) makePrivateIfNew(db_);
    sqlite3_busy_handler(db_, waitForLock, nullptr);
    try {
        execute(db_, kSchema);
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database() { sqlite3_close(db_); }

// Takes no lock and starts no transaction: the caller holds both, so the new session and the
// pruning commit together with the caller's own changes.
Session Database::openSession(const std::string& userKey) {
    Session session{userKey, randomHex(32)};
    Statement insert(db_, "INSERT INTO sessions(token_hash, user_key, created_ms) VALUES(?, ?, ?)");
    insert.bind(1, tokenHash(session.linkToken)).bind(2, userKey).bind(3, nowMs());
    insert.step();
    // A new row gets a rowid above those present, so the highest 32 are the newest. With 32
    // sessions stored, the insert makes 33 and the lowest rowid goes. ?1 appears twice but is
    // bound once.
    Statement prune(db_,
                    "DELETE FROM sessions WHERE user_key = ?1 AND rowid NOT IN "
                    "(SELECT rowid FROM sessions WHERE user_key = ?1 ORDER BY rowid DESC LIMIT ?2)");
    prune.bind(1, userKey).bind(2, kSessionsPerAccount);
    prune.step();
    return session;
}

std::optional<std::string> Database::accountOf(const Identity& identity) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT user_key FROM identities WHERE idp = ? AND user_id = ?");
    s.bind(1, identity.idp).bind(2, identity.userId);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

Session Database::signIn(const Identity& identity) {
    std::lock_guard lock(mutex_);
    // The lookup and the inserts share one write transaction, so two servers cannot both find the
    // identity missing and make two accounts for it.
    Transaction transaction(db_);
    std::string userKey;
    {
        Statement find(db_, "SELECT user_key FROM identities WHERE idp = ? AND user_id = ?");
        find.bind(1, identity.idp).bind(2, identity.userId);
        if (find.step()) userKey = find.text(0);
    }
    if (userKey.empty()) {
        const auto now = nowMs();
        userKey = randomHex(16);
        // The account goes in first: with foreign keys on, an identity row that refers to a
        // missing account is refused.
        Statement account(db_, "INSERT INTO accounts(user_key, created_ms) VALUES(?, ?)");
        account.bind(1, userKey).bind(2, now);
        account.step();
        Statement joined(db_, "INSERT INTO identities(idp, user_id, user_key, linked_ms) VALUES(?, ?, ?, ?)");
        joined.bind(1, identity.idp).bind(2, identity.userId).bind(3, userKey).bind(4, now);
        joined.step();
    }
    Session session = openSession(userKey);
    transaction.commit();
    return session;
}

std::optional<Session> Database::link(const Identity& identity, const std::string& userKey) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    if (!accountExists(db_, userKey)) return std::nullopt;
    // A new identity is inserted, and one linked elsewhere moves to this account. When it is
    // linked here already, the WHERE skips the update and linked_ms keeps its value; a session is
    // opened all the same.
    Statement joined(db_,
                     "INSERT INTO identities(idp, user_id, user_key, linked_ms) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(idp, user_id) DO UPDATE SET user_key = ?3, linked_ms = ?4 "
                     "WHERE user_key <> ?3");
    joined.bind(1, identity.idp).bind(2, identity.userId).bind(3, userKey).bind(4, nowMs());
    joined.step();
    Session session = openSession(userKey);
    transaction.commit();
    return session;
}

bool Database::sessionValid(const std::string& userKey, const std::string& linkToken) {
    std::lock_guard lock(mutex_);
    // A live token paired with another account's key finds no row.
    Statement s(db_, "SELECT 1 FROM sessions WHERE token_hash = ? AND user_key = ?");
    s.bind(1, tokenHash(linkToken)).bind(2, userKey);
    return s.step();
}

bool Database::signOut(const std::string& userKey, const std::string& linkToken) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM sessions WHERE token_hash = ? AND user_key = ?");
    s.bind(1, tokenHash(linkToken)).bind(2, userKey);
    s.step();
    // token_hash is the primary key, so at most one row goes; signing out twice gives true, then
    // false. The count belongs to the connection and is read while the lock is held.
    return sqlite3_changes(db_) == 1;
}

std::optional<std::vector<Identity>> Database::identitiesOf(const std::string& userKey) {
    std::lock_guard lock(mutex_);
    // The transaction makes the account check and the list see one state. An unknown account gives
    // nullopt, whereas one whose only identity was linked elsewhere gives an empty list.
    Transaction transaction(db_);
    if (!accountExists(db_, userKey)) return std::nullopt;
    Statement s(db_, "SELECT idp, user_id FROM identities WHERE user_key = ? ORDER BY linked_ms, rowid");
    s.bind(1, userKey);
    std::vector<Identity> identities;
    while (s.step()) identities.push_back({s.text(0), s.text(1)});
    transaction.commit();
    return identities;
}

bool Database::redeem(const RedeemedReceipt& receipt) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    Statement s(db_,
                "INSERT INTO receipts(transaction_id, product_id, price, currency, purchase_date_ms, user_key, "
                "game_idx, redeemed_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, receipt.transactionId)
        .bind(2, receipt.productId)
        .bind(3, receipt.price)
        .bind(4, receipt.currency)
        .bind(5, receipt.purchaseDate)
        .bindOptional(6, receipt.userKey)
        .bindOptional(7, receipt.gameIdx)
        .bind(8, nowMs());
    // The primary key on transaction_id is the duplicate check: the first redemption of an id
    // stores it and gives true, a second breaks the constraint, gives false and leaves the first
    // row as it was.
    if (!s.stepUnlessConstraint()) return false;
    transaction.commit();
    return true;
}

void Database::recordPurchaseFailure(const PurchaseFailure& failure) {
    std::lock_guard lock(mutex_);
    // A single statement commits by itself, so no explicit transaction is opened. Nothing here is
    // unique but the id SQLite assigns, so repeated reports add rows.
    Statement s(db_,
                "INSERT INTO purchase_failures(user_key, game_idx, product_id, amount, currency, response, reason, "
                "reported_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.bindOptional(1, failure.userKey)
        .bindOptional(2, failure.gameIdx)
        .bindOptional(3, failure.productId)
        .bindOptional(4, failure.amount)
        .bindOptional(5, failure.currency)
        .bindOptional(6, failure.response)
        .bindOptional(7, failure.reason)
        .bind(8, nowMs());
    s.step();
}

} // namespace devserver
