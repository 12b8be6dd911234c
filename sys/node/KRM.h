// The node's traffic setup as one record: the traffic classes of the
// platform's accounting (a file of networks per class) with the bandwidths
// and rates of the node configuration, read, checked against the rates the
// VEs rely on and written with a restart of accounting or shaping; and the
// traffic of all VEs summed per class. For the node's operators, which run
// outside the libraries.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

struct dirent;

struct KRA_EXPORT HWTraffic {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

struct KRA_EXPORT HWClass {
    int reserved = 0; // carried for the operators, not used here
    int totalRate = 0;
    int rate = 0;
    HWTraffic input;
    HWTraffic output;
};

struct KRA_EXPORT KRIface {
    std::string name;
    long bandwidth = 0;
    std::map<int, HWClass> classes;
};

// One class line of the network classes file with its comment.
struct KRA_EXPORT HWRange {
    std::string comment;
    int classId = 0;
    std::string address; // dotted IPv4, at most 15 characters
    int prefix = 0;
};

struct KRA_EXPORT HWKRNetConfig {
    std::string shaping;    // "yes" (any case) turns shaping on
    std::string accounting; // always "yes" when read; not written
    std::map<std::string, KRIface> interfaces;
    std::vector<HWRange> ranges; // in file order
};

class KRA_EXPORT KRM {
public:
    // 0, -1 (no node configuration: the access's text) or -5 (the network
    // classes file cannot be read).
    static int getKRNetConfig(HWKRNetConfig& out);
    // Writes the setup: shaping and the non-empty bandwidth and rate lists
    // into the node configuration, changed ranges into the network classes
    // file; then "accrestart" when the ranges changed, else "shaperrestart"
    // when anything changed. 0; -1, -4, -5 from the reading and the check;
    // -3 (a range that cannot be written, a backup, the file, the save or
    // the restart failing: both files as they were).
    static int setKRNetConfig(const HWKRNetConfig& setup);
    // With shaping on, every VE's own rates must fit the setup's total
    // rates: 0, or -4 ("dependencies failed :" and the VEs that do not, the
    // report cut a little after 80 characters with "...").
    static int checkNetDeps(const HWKRNetConfig& setup);
    // 0 equal, 2 when only comments differ, 1 otherwise.
    static int compareRanges(const std::vector<HWRange>& a, const std::vector<HWRange>& b);
    // When the file changed after stamp: stamp becomes its time and every
    // line is appended to text without line breaks. 0, or -5.
    static int getRanges(std::string& text, long& stamp);
    // The traffic of every VE added up per class: 0, or the traffic
    // reading's error.
    static int getKRClassesTraffic(std::map<int, HWClass>& out);

    // ---- action logs: "<second>.log" files in the node's ACTIONLOGDIR
    // The files whose second lies in [from, to], in name order, whole (count
    // < 1) or their last count non-empty lines, oldest first. 0, -31 (no
    // directory configured or readable), -32 (a file not read; destination
    // names the target in the text); what was written stays.
    static int getActionLog(int& from, int& to, std::ostream& out, int count,
                            const char* destination);
    // The same into *text, set only on success.
    static int getActionLog(int& from, int& to, std::string* text, int count);
    // Into dir + "/" + name, name being from + ".log"; never through a link
    // (-32 when the file cannot be made).
    static int copyActionLog(int& from, int& to, const std::string& dir, std::string& name,
                             int count);
    // The scan filter: a whole name "<number>.log" whose number, signed, lies
    // in the calling thread's bounds.
    static int selectFile(const struct dirent* entry);
    // The file mapped whole and read-only (under 2 GB, not empty); null on failure.
    static char* mmapFile(const std::string& path, unsigned& length);
    static void freeArray(struct dirent** entries, int count);
    // Whether the first min(n, 31) characters read as a time stamp.
    static bool isTime(const char* text, unsigned n);
    // The scan bounds, per thread so that reads in two threads never select
    // with each other's range.
    static thread_local int selectFileStart;
    static thread_local int selectFileEnd;
};
