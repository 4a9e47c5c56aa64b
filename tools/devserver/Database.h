#pragma once
// The server's state in one SQLite file: accounts, the identities that sign in to them, the
// sessions (link tokens) they hold, redeemed receipts and reported purchase failures.
// Every operation runs in its own transaction; one connection serves all threads in turn.
// Operations throw DatabaseBusy when the lock does not come in time, DatabaseError otherwise.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace devserver {

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another connection held the file's lock for longer than the operation could wait; nothing
// was changed.
struct DatabaseBusy : DatabaseError {
    using DatabaseError::DatabaseError;
};

// How long an operation waits for another connection's lock on the file.
inline constexpr std::chrono::milliseconds kLockWait{5000};

// While one lives, operations on its thread wait for the lock only until the deadline, rather
// than kLockWait from their own first wait: a request queued behind others does not wait anew.
class LockDeadline {
public:
    explicit LockDeadline(std::chrono::steady_clock::time_point deadline);
    ~LockDeadline();
    LockDeadline(const LockDeadline&) = delete;
    LockDeadline& operator=(const LockDeadline&) = delete;
};

// An identity is a provider code and the id there: a guest's id is its device id.
struct Identity {
    std::string idp;
    std::string userId;
};

struct Session {
    std::string userKey;
    std::string linkToken;
};

struct RedeemedReceipt {
    std::string transactionId;
    std::string productId;
    std::string price;
    std::string currency;
    std::int64_t purchaseDate = 0;
    std::string userKey;  // empty when the purchase came without a sign-in
    std::string gameIdx;
};

struct PurchaseFailure {
    std::string userKey;
    std::string gameIdx;
    std::string productId;
    std::string amount;
    std::string currency;
    std::string response;
    std::string reason;
};

class Database {
public:
    // Opens or creates the file (a path, or a "file:" URI); throws DatabaseError when it cannot.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The user key of the account the identity signs in to, if any. Changes nothing.
    std::optional<std::string> accountOf(const Identity& identity);
    // The identity's account, made on first use, with a new session.
    Session signIn(const Identity& identity);
    // Moves the identity to the account and opens a session there; nothing when the account
    // does not exist.
    std::optional<Session> link(const Identity& identity, const std::string& userKey);
    // Whether the link token is a session of the account.
    bool sessionValid(const std::string& userKey, const std::string& linkToken);
    // Ends the session; false, and nothing changes, when it is not one of the account's.
    bool signOut(const std::string& userKey, const std::string& linkToken);
    // The identities of the account in the order they joined it; nothing for an unknown key.
    std::optional<std::vector<Identity>> identitiesOf(const std::string& userKey);
    // Stores the receipt; false, and nothing changes, when its transaction was redeemed before.
    bool redeem(const RedeemedReceipt& receipt);
    void recordPurchaseFailure(const PurchaseFailure& failure);

private:
    class Transaction;
    Session openSession(const std::string& userKey);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

} // namespace devserver
