/*
 * Every query form ends in the subclass's execute. The formatted forms build their text in the
 * per-connection buffer m_query and then go through rawQuery. Results go back to their
 * connection's freeResult when the KRASQLResult holding them is destroyed.
 */
#include "sys/platform/KRADBase.h"

#include "common/Logger.h"
#include "common/internal/CLocale.h"
#include "common/internal/Clock.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

KRASQLResult::~KRASQLResult()
{
    // A moved-from result holds null here, so only its last owner frees it.
    if (m_result != nullptr && m_db != nullptr)
        m_db->freeResult(m_result);
}

KRADBase::KRADBase(const char* parameter) : m_parameter(parameter)
{
    m_query[0] = '\0';
}

KRADBase::~KRADBase() = default;

void KRADBase::freeResult(KRADBResult* result)
{
    delete result;
}

int KRADBase::rawQuery(const char* text)
{
    size_t length = strlen(text);
    // execute takes an int length, so a longer text is refused rather than cut.
    if (length > size_t(INT_MAX))
        return -1;
    return execute(text, static_cast<int>(length));
}

int KRADBase::rawQueryF(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int r = vrawQueryF(format, arguments);
    va_end(arguments);
    return r;
}

int KRADBase::vrawQueryF(const char* format, va_list arguments)
{
    // The server reads the caller's numbers as the C locale writes them.
    const kracommon_locale::CLocaleScope cText;
    int length = vsnprintf(m_query, sizeof m_query, format, arguments);
    // vsnprintf answers the full length it wanted, so a text of 8192 characters needs 8193 bytes
    // and is refused, while its first 8191 characters stay in m_query.
    if (length < 0 || length >= kQuerySize)
        return -1;
    return rawQuery(m_query);
}

int KRADBase::gl_rawQueryF(KRADBase* db, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int r = db->vrawQueryF(format, arguments);
    va_end(arguments);
    return r;
}

KRASQLResult KRADBase::query(const std::string& text)
{
    if (text.size() > size_t(INT_MAX) || execute(text.c_str(), static_cast<int>(text.size())) != 0)
        return KRASQLResult(nullptr, this);
    return KRASQLResult(getResult(), this);
}

int KRADBase::action(const std::string& text)
{
    if (text.size() > size_t(INT_MAX))
        return -1;
    return execute(text.c_str(), static_cast<int>(text.size())) == 0 ? 0 : errorCode();
}

int KRADBase::connectWithTimeout(int seconds)
{
    // The deadline is fixed before the first attempt and checked only after a failure, and the
    // test is strictly later. So seconds 12 gives attempts near 0, 5, 10 and 15, and the last one
    // returns.
    const time_t deadline = kracommon_clock::now() + seconds;
    for (;;) {
        int r = connect();
        if (r == 0)
            return 0;
        const char* error = errorText();
        Log.put(0, "Failed to connect to database reconnect in %s secs: Error: %s\n", "5",
                error != nullptr ? error : "");
        if (kracommon_clock::now() > deadline)
            return r;
        kracommon_clock::sleep(kRetryDelay);
    }
}
