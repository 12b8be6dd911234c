#include "common/Conversions.h"

#include "common/internal/CLocale.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const size_t kTimeTextSize = 25;

bool isShellBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

template <int (*Convert)(int)>
std::string toCase(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = char(Convert(static_cast<unsigned char>(c)));
    return result;
}

// Offset of a zone read as one number of hours times 100 plus minutes, or as
// "±hh:mm" when a colon follows the hours.
int readZone(const char* zoneText, int zone)
{
    const char* p = zoneText;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (*p != ':' || !isdigit(static_cast<unsigned char>(p[1])))
        return zone;
    long minutes = strtol(p + 1, nullptr, 10);
    if (minutes > 59)
        minutes = 59;
    long hours = labs(long(zone));
    if (hours > 99)
        hours = 99;
    int value = int(hours * 100 + minutes);
    return negative ? -value : value;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian
// calendar, month 1..12 (the era arithmetic of the civil calendar: 400
// years are 146097 days).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Seconds since the epoch of a UTC time whose fields may lie outside their
// ranges, carried over as timegm does (day 32 is the next month's first).
long utcSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                int64_t second)
{
    int64_t monthIndex = month - 1;
    int64_t yearShift = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
    monthIndex -= yearShift * 12;
    int64_t days = daysFromCivil(year + yearShift, monthIndex + 1, 1) + day - 1;
    return long(days * 86400 + hour * 3600 + minute * 60 + second);
}

// The value of the count digits at text; false unless all are digits.
bool readDigits(const char* text, int count, int* value)
{
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// The form time2str writes and nearly every peer sends, exactly
// "YYYY-MM-DDThh:mm:ss±hhmm" and nothing after it, read without sscanf
// (a stored log holds two times a record). False for any other text, which
// the general reader then takes; both give the same numbers for this form.
// Read left to right, so nothing past a shorter text's NUL is looked at.
bool readCanonicalTime(const char* text, int* year, int* month, int* day, int* hour, int* minute,
                       int* second, int* zone)
{
    if (!readDigits(text, 4, year) || text[4] != '-' || !readDigits(text + 5, 2, month) ||
        text[7] != '-' || !readDigits(text + 8, 2, day) || text[10] != 'T' ||
        !readDigits(text + 11, 2, hour) || text[13] != ':' || !readDigits(text + 14, 2, minute) ||
        text[16] != ':' || !readDigits(text + 17, 2, second) ||
        (text[19] != '+' && text[19] != '-') || !readDigits(text + 20, 4, zone) || text[24] != '\0')
        return false;
    if (text[19] == '-')
        *zone = -*zone;
    return true;
}

} // namespace

char* time2str(long seconds, char* buffer)
{
    time_t when = time_t(seconds);
    struct tm broken;
    buffer[0] = '\0';
    if (!gmtime_r(&when, &broken))
        return buffer;
    long year = long(broken.tm_year) + 1900;
    if (year < 0 || year > 9999)
        return buffer;
    // The fields of a broken-down time in years 0..9999 fill exactly 24
    // characters; the wide scratch buffer only keeps the compiler's bound
    // check quiet about fields it cannot see the range of.
    char text[64];
    snprintf(text, sizeof(text), "%04ld-%02d-%02dT%02d:%02d:%02d+0000", year, broken.tm_mon + 1,
             broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec);
    memcpy(buffer, text, kTimeTextSize - 1);
    buffer[kTimeTextSize - 1] = '\0';
    return buffer;
}

int timezoneOffset()
{
    time_t now = time(nullptr);
    struct tm broken;
    if (!gmtime_r(&now, &broken))
        return 0;
    broken.tm_isdst = 0;
    time_t asLocal = mktime(&broken);
    if (asLocal == time_t(-1))
        return 0;
    return int(asLocal - now);
}

long str2time(const char* text)
{
    int year, month, day, hour, minute, second, zone;
    if (!readCanonicalTime(text, &year, &month, &day, &hour, &minute, &second, &zone)) {
        int zoneAt = 0;
        if (sscanf(text, "%d-%d-%dT%d:%d:%d%n%d", &year, &month, &day, &hour, &minute, &second,
                   &zoneAt, &zone) != 7)
            return -1;
        zone = readZone(text + zoneAt, zone);
    }
    // The fields are UTC once the zone is taken off: counted directly, with
    // neither the local zone (mktime reads the zone file on every call) nor
    // today's offset, which differs from the date's where a zone changed its
    // standard time.
    return utcSeconds(year, month, day, int64_t(hour) - zone / 100, int64_t(minute) - zone % 100,
                      second);
}

template <class T>
std::string toStr(const char* format, T value)
{
    // The caller's format may hold a fraction: printed as in the C locale.
    const kracommon_locale::CLocaleScope cText;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    char buffer[32];
    int needed = snprintf(buffer, sizeof(buffer), format, value);
    if (needed < 0)
        return std::string();
    if (size_t(needed) < sizeof(buffer))
        return std::string(buffer, size_t(needed));
    std::string text(size_t(needed) + 1, '\0');
    snprintf(&text[0], text.size(), format, value);
#pragma GCC diagnostic pop
    text.resize(size_t(needed));
    return text;
}

template std::string toStr<int>(const char*, int);
template std::string toStr<long>(const char*, long);
template std::string toStr<unsigned long>(const char*, unsigned long);
template std::string toStr<long long>(const char*, long long);
template std::string toStr<double>(const char*, double);

// The integers spelled as printf's %d family spells them, without its
// format parsing: message cursors turn every integer value read as text
// through these.
std::string intToStr(int value)
{
    return std::to_string(value);
}
std::string longToStr(long value)
{
    return std::to_string(value);
}
std::string ulongToStr(unsigned long value)
{
    return std::to_string(value);
}
std::string longlongToStr(long long value)
{
    return std::to_string(value);
}
std::string doubleToStr(double value)
{
    return kracommon_locale::fixedText(value);
}

char* strip_spaces(char*& text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    size_t length = strlen(text);
    while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1])))
        --length;
    text[length] = '\0';
    return text;
}

std::string& strip_spaces(std::string& text)
{
    size_t start = 0;
    while (start < text.size() && isShellBlank(text[start]))
        ++start;
    text.erase(0, start);
    size_t end = text.size();
    while (end > 0 && isShellBlank(text[end - 1]))
        --end;
    text.erase(end);
    return text;
}

std::string& chomp(std::string& text, const char* set)
{
    size_t keep = text.find_last_not_of(set);
    text.erase(keep == std::string::npos ? 0 : keep + 1);
    return text;
}

std::string toLower(const std::string& text)
{
    return toCase<tolower>(text);
}
std::string toUpper(const std::string& text)
{
    return toCase<toupper>(text);
}

int strToIp(const std::string& text, unsigned* address)
{
    struct in_addr parsed;
    if (inet_aton(text.c_str(), &parsed) == 0) {
        *address = 0;
        return -1;
    }
    *address = ntohl(parsed.s_addr);
    return 0;
}

unsigned strToIp(const std::string& text)
{
    unsigned address;
    strToIp(text, &address);
    return address;
}

std::string ipToStr(const unsigned& address)
{
    struct in_addr value;
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &value, text, sizeof(text)))
        return std::string();
    return text;
}

void ipToStr(const unsigned& address, std::string* text)
{
    *text = ipToStr(address);
}

void unEscapeStr(char* text)
{
    char* out = text;
    bool escaped = false;
    for (const char* in = text; *in; ++in) {
        if (*in == '\\' && !escaped) {
            escaped = true;
            continue;
        }
        escaped = false;
        *out++ = *in;
    }
    *out = '\0';
}

namespace {

// The closing double quote of a quoted value starting after from: a quote is
// escaped only by an odd run of backslashes right before it.
char* findClosingQuote(char* from)
{
    size_t backslashes = 0;
    for (char* p = from; *p; ++p) {
        if (*p == '"' && backslashes % 2 == 0)
            return p;
        backslashes = *p == '\\' ? backslashes + 1 : 0;
    }
    return nullptr;
}

void store(int* target, long value)
{
    if (target)
        *target = int(value);
}

} // namespace

int parseBashStr(char* line, char** name, char** value, int* valueStart, int* valueEnd)
{
    size_t length = strlen(line);
    if (length == 0)
        return 1;
    char* start = line;
    while (isspace(static_cast<unsigned char>(*start)))
        ++start;
    char* last = line + length;
    while (last > start && isspace(static_cast<unsigned char>(last[-1])))
        --last;
    *last = '\0';
    if (*start == '\0' || *start == '#')
        return 1;

    *name = start;
    char* equals = strchr(start, '=');
    if (!equals)
        return -1;
    *equals = '\0';
    char* text = equals + 1;
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    store(valueStart, text - line);

    if (*text == '"') {
        char* closing = findClosingQuote(text + 1);
        if (!closing)
            return -1;
        *closing = '\0';
        *value = text + 1;
        store(valueEnd, closing - line);
    } else {
        *value = text;
        char* blank = strpbrk(text, " \n\t");
        if (blank) {
            *blank = '\0';
            store(valueEnd, blank - line - 1);
        } else {
            store(valueEnd, long(length) - 1);
        }
    }
    strip_spaces(*name);
    unEscapeStr(*value);
    return 0;
}
