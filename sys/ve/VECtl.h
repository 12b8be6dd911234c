// VE control through the platform's tools: the one place that knows the
// argument vectors of krctl, krquota and krmlocal and what their exit codes
// mean. Beside it the VE action scripts (plain files the platform runs at
// fixed moments of a VE's life), the offline settings, and the repair mode,
// which builds a second VE to rescue a broken one.
//
// Every tool gets an argument vector, never a shell line. A VE identifier is
// written as its decimal text, made per call; a negative one would read as
// an option and is refused before anything runs. Codes of the tool runs:
// 0; -2 krctl failed (non-zero exit, a signal, not started; the last two
// with "error running krctl utility"); -24 krctl exit 44 or krmlocal exit
// 9; -26 krctl exit 66; -32 and -33 any other krmlocal failure of a clone
// and a move. A failed run leaves the tool's output, or the wait text, as
// the last error (common/ErrorMessage.h).
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class IDRangeArray;
class KRATemplate;
class KRAVECore;

class KRA_EXPORT VECtl {
public:
    // The kinds of createEnhanced.
    enum CreateKind : int {
        kFromTemplate = 0, // from an OS template
        kSharedBase = 1,   // as a shared base VE
        kSharedFrom = 2,   // sharing the file tree of the base VE given
        kFromSample = 3,   // from a sample configuration
    };

    // ---- tool runs
    // Runs argv and maps its status (veid is not used).
    static int execCmd(int veid, const char* const* argv);
    // krctl [--skiplock] command veid extra...; extra is null-terminated, or null.
    static int operate(const KRAVECore& ve, const char* command, int skiplock,
                       const char* const* extra = nullptr);
    static int start(const KRAVECore& ve, int skiplock);
    // "--fast" after the identifier when fast is set.
    static int stop(const KRAVECore& ve, int skiplock, bool fast);
    static int umount(const KRAVECore& ve, int skiplock);
    // A stop, then a start only when the stop gave 0.
    static int restart(const KRAVECore& ve, int skiplock);
    // On -26 the VE's quota is switched off ("krquota off veid -f") and, when
    // that ends with 0, the destroy is run once more; otherwise -26 stays,
    // with the quota tool's output as the last error.
    static int destroy(const KRAVECore& ve, int skiplock);
    // A running VE is stopped, a mounted one unmounted, then destroyed.
    static int killVE(const KRAVECore& ve, int skiplock);
    static int create(int veid, const KRATemplate& osTemplate, int skiplock);
    static int createFromSample(int veid, const char* config, const char* ipaddr,
                                const char* hostname, int skiplock);
    // krctl [--skiplock] create veid [--private p] [--root r] [--pkgset name]
    // [--pkgver version] [--shared base|baseVeid] [--config c] [--ipaddr a]
    // [--hostname h] [--skip_app_templates]: the paths whenever given (an
    // empty one too); the template for kinds 0 and 1; the three last values
    // only when not empty; the last word for every kind but 3. Another kind
    // gives -2 with "invalid VE creation kind %d".
    static int createEnhanced(int kind, int veid, int baseVeid, const char* privatePath,
                              const char* rootPath, const KRATemplate& osTemplate, int skiplock,
                              const char* config, const char* ipaddr, const char* hostname);
    // krmlocal -C and one "src:dst:private:root" per new identifier in
    // ascending order: the first from ve, the others from the first new VE.
    // A path holding ":" or a line break would shift the fields: refused
    // with -32 (clone) or -33 (move) and "invalid path for krmlocal [%s]".
    static int clone(const KRAVECore& ve, const IDRangeArray& ids, const char* privatePath,
                     const char* rootPath);
    static int move(const KRAVECore& ve, int newVeid, const char* privatePath,
                    const char* rootPath);

    // ---- action scripts and offline settings
    // "<script directory><veid as unsigned>.<name>" on the node; name is not
    // checked here (callers that take it from outside check it first).
    static std::string getScriptPath(const KRAVECore& ve, const char* name);
    // Appends, in directory order, the names of the VE's scripts that the
    // vocabulary's "action_scripts" category holds. 0; -1 with "invalid path
    // to kr-scripts directory"; -5 without the category.
    static int getScriptList(const KRAVECore& ve, std::vector<std::string>& names);
    // A script name is one path component of letters, digits, "_", "." and
    // "-", not starting with "."; any other gives -1 with "invalid action
    // script name [%s]" and nothing touched. A VE that does not exist gives
    // -21 with "requested VE %d doesn't exist".
    //
    // Writes the text (an empty one removes the script) with mode 0755
    // whatever the umask; the script itself is never a link followed. 0, or
    // -23 with "cannot write VE %d action script [%s]".
    static int setScript(const KRAVECore& ve, const char* name, const std::string& text);
    // Appends the script, every line followed by "\n". 0, or -22 with
    // "cannot read VE %d action script [%s]".
    static int getScript(const KRAVECore& ve, const char* name, std::string& text);
    // Removes the script, a missing one too: 0.
    static int delScript(const KRAVECore& ve, const char* name);
    // krctl [--skiplock] set veid --save --offline_management yes|no, and
    // krctl set veid [--offline_service name]... --save: the raw status of
    // the run (0 on success), not a mapped code.
    static int setOfflineManagement(const KRAVECore& ve, int on, int skiplock);
    static int setOfflineService(int veid, const std::vector<std::string>& services);

    // ---- repair mode (the VE as the default VE access gives it)
    // Puts the VE into repair mode, or resumes it: a new VE from the same OS
    // template with the broken VE's network identity, accounts, a message
    // of the day and the repair mount scripts, started; the broken VE gets
    // type repaired, the new one type repair, each naming the other. 0, -35
    // ("can not lock VE#%d"), -25, -21 (no text), or the failed step's code.
    // The second argument is not used.
    static int repair(KRAVECore& ve, int skiplock);
    // Destroys the repair VE and makes the VE regular again; a regular VE is
    // left as it is. With locked set the caller holds the VE's lock: none is
    // taken here and the tool runs on the repair VE skip the lock.
    static int stopRepair(KRAVECore& ve, int locked);
};
