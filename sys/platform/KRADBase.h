// The base of a connection to an SQL database, for programs that link the
// system layer: the last query's text, printf-style queries, results that
// release themselves through their connection, and connecting with a
// deadline. The database client is the subclass's.
#pragma once

#include "common/Compiler.h"

#include <cstdarg>
#include <string>

// A result of the subclass's client; the base only deletes it.
class KRA_EXPORT KRADBResult {
public:
    virtual ~KRADBResult() = default;
};

class KRADBase;

// Owns a result (null after a failed query) and hands it to its
// connection's freeResult when it goes; a null result touches nothing.
// Returned by value and moved, never copied.
class KRA_EXPORT KRASQLResult {
public:
    KRASQLResult(KRADBResult* result, KRADBase* db) : m_result(result), m_db(db) {}
    KRASQLResult(KRASQLResult&& other) noexcept : m_result(other.m_result), m_db(other.m_db)
    {
        other.m_result = nullptr;
    }
    KRASQLResult(const KRASQLResult&) = delete;
    KRASQLResult& operator=(const KRASQLResult&) = delete;
    virtual ~KRASQLResult();

    KRADBResult* get() const { return m_result; }
    bool ok() const { return m_result != nullptr; }

private:
    KRADBResult* m_result;
    KRADBase* m_db;
};

// Queries built with a format: every value a %s brings in from outside
// must first pass the subclass's escape(); quoting is the engine's, which
// the base does not know. A formatted text longer than the buffer's 8191
// characters is not executed (a cut query could mean something else); the
// cut text stays readable through lastQuery(). One thread at a time: the
// query text is one buffer per connection.
class KRA_EXPORT KRADBase {
public:
    static constexpr int kQuerySize = 8192;
    // Seconds between two connection attempts.
    static constexpr unsigned int kRetryDelay = 5;

    // The parameter is not copied; its meaning is the subclass's.
    explicit KRADBase(const char* parameter);
    virtual ~KRADBase();
    KRADBase(const KRADBase&) = delete;
    KRADBase& operator=(const KRADBase&) = delete;

    // 0 when connected.
    virtual int connect() = 0;
    // Closes the connection; 0 or the client's code.
    virtual int disconnect() = 0;
    // The connection's last error, and its number.
    virtual const char* errorText() = 0;
    virtual int errorCode() = 0;
    // text quoted for the inside of a string literal of the engine into
    // *out; 0, or non-zero when it cannot be (the query must not be built).
    virtual int escape(const char* text, std::string* out) = 0;
    // The identifier of the last inserted row, and the rows the last
    // statement changed.
    virtual long long lastInsertId() = 0;
    virtual long long affectedRows() = 0;
    // Transactions: 0 or the client's code.
    virtual int begin() = 0;
    virtual int commit() = 0;
    virtual int rollback() = 0;
    // Makes database the current one; 0 or the client's code.
    virtual int selectDatabase(const char* database) = 0;
    // Whether the server still answers; 0 when it does.
    virtual int ping() = 0;
    // Runs length bytes of text; 0 on success.
    virtual int execute(const char* text, int length) = 0;
    // A new result of the last query, owned by the caller.
    virtual KRADBResult* getResult() = 0;

    bool isConnected() const { return m_connected; }
    // Deletes result; null is ignored.
    void freeResult(KRADBResult* result);
    // execute of the whole text.
    int rawQuery(const char* text);
    // The formatted text into the query buffer, then rawQuery of it; -1
    // without executing when it does not fit.
    int rawQueryF(const char* format, ...) KRA_PRINTF(2, 3);
    int vrawQueryF(const char* format, va_list arguments) KRA_PRINTF(2, 0);
    static int gl_rawQueryF(KRADBase* db, const char* format, ...) KRA_PRINTF(2, 3);
    // The text last formatted by vrawQueryF ("" before).
    const char* lastQuery() const { return m_query; }
    // execute; a result of getResult on success, of null on failure.
    KRASQLResult query(const std::string& text);
    // execute; 0, else errorCode().
    int action(const std::string& text);
    // One attempt always; then an attempt every five seconds, each failure
    // logged at level 0, until one fails after the deadline. 0, or the
    // last failure's code.
    int connectWithTimeout(int seconds);

protected:
    const char* m_parameter;
    // Set by the subclass.
    bool m_connected = false;
    char m_query[kQuerySize];
};
