// The output of the service tools of a VE read into records: a chkconfig
// listing line, a line of an update-rc.d dry run, the first line of a status
// script and a pid file. All of it is written by the VE, so every reader
// takes any bytes, and a service name is checked before it reaches a path
// or an argument vector.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

class KRAService;
class KRAVECore;

namespace krasys_services {

// One path component of letters, digits and "._@+:-", not starting with
// "-" or "." (no option, no hidden or climbing name).
bool validServiceName(const std::string& name);
// validServiceName; when false, "invalid service name '<name>'" is the
// last error text.
bool checkServiceName(const std::string& name);

// One chkconfig "--list" line into entry (name, flags, xinetd mark; state 0).
// named: the listing was asked for one name. section: whether the xinetd
// section has begun, updated here. False for a line that gives no entry.
bool readChkconfigLine(const std::string& line, bool named, bool& section, KRAService& entry);

// A line of "update-rc.d -f -n name remove": the run level (0 to 6 only) and
// the link's letter.
bool readLevelLink(const std::string& line, int& level, char& letter);
// A line of "update-rc.d -f name remove": the link's letter and number.
bool readNumberLink(const std::string& line, char& letter, int& number);

// What the first line of a status script tells.
enum class StatusLine { Other, Running, Stopped };
// pids gets every integer after "pid " of a running line, up to the first
// word that is not one.
StatusLine readStatusLine(const std::string& line, std::set<int>& pids);

// The leading decimal number of the first 15 bytes of a pid file; -1 when
// there is none or it is not a positive process id (it is never signalled).
int readPidText(const std::string& bytes);

// The digits of the run levels the service is on, in increasing order.
std::string levelDigits(const KRAService& service);

// Runs the words inside the VE with "LANG=C" and standard output piped,
// handing each line (line break removed) to take: 0, kToolNotStarted, or
// -1 when the tool ends with a non-zero status.
inline constexpr int kToolNotStarted = -2;
int runToolLines(const KRAVECore& ve, const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& take);
// Runs the words inside the VE, output and error collected together (the
// last error text of a failure): the wait status, or a negative start result.
int runToolCollected(const KRAVECore& ve, const std::vector<std::string>& argv,
                     std::string* output = nullptr);

} // namespace krasys_services
