// Conversions between values and their texts shared by every library: the UTC
// time text, decimal numbers, trimming, case, IPv4 and shell-variable lines.
#pragma once

#include "common/Compiler.h"

#include <string>

// Writes "%04d-%02d-%02dT%02d:%02d:%02d+0000" (UTC) into buffer, which holds at
// least 25 bytes; an empty text when the time cannot be broken down or its
// year lies outside 0..9999. Returns buffer.
KRA_EXPORT char* time2str(long seconds, char* buffer);

// Reads "Y-M-DTh:m:s±zone" (zone as hhmm, or hh:mm) back into seconds; -1
// when the text does not hold all seven numbers.
KRA_EXPORT long str2time(const char* text);

// Seconds by which local standard time lies behind UTC now (18000 at UTC-5);
// 0 when it cannot be computed.
KRA_EXPORT int timezoneOffset();

// Prints one value with a printf format; the text is never cut.
template <class T>
std::string toStr(const char* format, T value);

KRA_EXPORT std::string intToStr(int value);
KRA_EXPORT std::string longToStr(long value);
KRA_EXPORT std::string ulongToStr(unsigned long value);
KRA_EXPORT std::string longlongToStr(long long value);
KRA_EXPORT std::string doubleToStr(double value);

// Trims isspace characters at both ends in place; the reference and the
// result point at the new start.
KRA_EXPORT char* strip_spaces(char*& text);
// Trims only blanks, newlines and tabs at both ends.
KRA_EXPORT std::string& strip_spaces(std::string& text);

// Drops the longest suffix made of characters from set.
KRA_EXPORT std::string& chomp(std::string& text, const char* set);

KRA_EXPORT std::string toLower(const std::string& text);
KRA_EXPORT std::string toUpper(const std::string& text);

// IPv4 addresses as host-order values, the first octet most significant.
KRA_EXPORT int strToIp(const std::string& text, unsigned* address);
KRA_EXPORT unsigned strToIp(const std::string& text);
KRA_EXPORT std::string ipToStr(const unsigned& address);
KRA_EXPORT void ipToStr(const unsigned& address, std::string* text);

// Drops every backslash that is not itself escaped, in place.
KRA_EXPORT void unEscapeStr(char* text);

// Parses one shell-variable line in place: 1 nothing to parse (empty, blank or
// comment), -1 malformed, 0 parsed. name and value point into the line;
// valueStart and valueEnd (may be null) receive the inclusive span of the
// value as written, its quotes included.
KRA_EXPORT int parseBashStr(char* line, char** name, char** value, int* valueStart, int* valueEnd);
