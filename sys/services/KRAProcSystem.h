// The processes of a VE, or of the node as VE 0, on this node: listed from
// the platform's process lister with eleven columns (ten for a VE, whose
// processes carry their id inside the VE and no VE id), sorted by a column
// with only the top entries ordered, and signalled by their ids inside the
// VE. The node's listing is reused for the rest of the second it was taken
// in, for every object of the process; the cache is not guarded.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAProc.h"
#include "lib/request/KRARequestModificator.h"

#include <ctime>
#include <string>
#include <vector>

class KRAVECore;

class KRA_EXPORT KRAProcSystem : public KRARequestModificatorDummy<KRAProc>,
                                 public virtual KRAProc {
public:
    struct PsParam {
        const char* name;
        bool text; // compared as bytes, not as a number
    };
    static const PsParam psParams[];
    static const int psParamsSize = 11;

    ~KRAProcSystem() override {}

    // The process-wide instance, made at the first call and kept until exit.
    static KRAProc* getProc();

    KRAProc* getThis() override { return this; }

    // Appends the VE's processes and sorts them by key (see sortPsList):
    // 0, or -1 when the VE is unknown ("invalid veid"), the lister fails or
    // a line does not scan (the entries before it stay).
    int ps_info(KRAProcessInfo* info, int veid, const std::string& key, int limit,
                bool descending) override;
    int sys_info(KRASystemStats* stats, int veid) override;
    // Sends signal to every id (inside the VE; the node's own for VE 0), in
    // order: 0, 1903 for an id of 0 or below (before any signal), an id the
    // VE lacks or a failed signal (the earlier ones stay sent), 1905 for an
    // unknown VE, or the lister's failure.
    int kill(const std::vector<int>& ids, int signal, int veid) override;

    // The lister's column list, for the node or for a VE.
    static const std::string& getStrParams(bool node);
    // Runs the lister for the VE and appends its lines: 0, the runner's
    // start failure or the lister's non-zero exit status.
    static int runPsProg(const KRAVECore& ve, std::vector<std::string>& lines);
    // Whether the node's process pid belongs to veid (0: any): 0, 414,
    // 1904 (no stat file) or 1905 (no VE field).
    static int getEnvID(int pid, int veid);

    // Orders the first min(limit, size) entries (all for a limit of -1 or
    // below, or above the size) by the column key; an empty key or one that
    // is not a column of the listing leaves the vector as it is.
    void sortPsList(KRAProcessInfo* info, const std::string& key, int limit, bool descending,
                    bool node);

    // Turns the lister's lines into processes of info: 0, or -1 at the
    // first line that does not scan. The cache path of ps_info.
    static int parseListing(const std::vector<std::string>& lines, bool node,
                            KRAProcessInfo* info);

private:
    // The lister's lines for the VE: run's, or the node's cached ones.
    static int listingLines(const KRAVECore& ve, std::vector<std::string>& run,
                            const std::vector<std::string>*& lines);
    static int veProcessMap(int veid, std::vector<std::pair<int, int>>& map);

    static std::vector<std::string> m_psCacheOutput;
    static time_t m_psCacheTime;
};
