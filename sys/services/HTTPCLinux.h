// The web server of a VE, or of the node as VE 0, controlled on this node:
// its control program, at the path the caller names inside the VE, is run
// with one argument to report its version, test its configuration, restart
// or reload. For VE 0 the program runs on the node as root, so the path
// must be absolute and plain (no empty, "." or ".." component) or nothing
// runs. The configuration-editing operations have no local form: -1.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAHTTPC.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRA_EXPORT HTTPCLinux : public KRARequestModificatorDummy<KRAHTTPC>,
                              public virtual KRAHTTPC {
public:
    // The runs of the control program: "-v", "-t", "restart", "reload".
    enum TMode { Version = 0, Test = 1, Restart = 2, Reload = 3 };
    // Gets the collected output and the wait status of a run that started.
    typedef void (*Callback)(void* data, const std::string& text, int status);

    ~HTTPCLinux() override {}

    KRAHTTPC* getThis() override { return this; }

    int insert(const KRAHTTPCElementInfo&, const KRAHTTPCTree&, int*, bool, InsertType) override
    {
        return -1;
    }
    int put(const KRAHTTPCElementInfo&, int*) override { return -1; }
    int deleteElem(const KRAHTTPCElementInfo&, int*) override { return -1; }
    int get(const KRAHTTPCElementInfo&, KRAHTTPCTree*, int*, bool) override { return -1; }
    int analize(int, const std::string&) override { return -1; }

    int getVersion(int veid, std::string* version, const std::string& path) override;
    // A failing test is no failure: 0 with status 0 and the output as message.
    int validate(int veid, KRAHTTPCValidate* result, const std::string& path) override;
    int restart(int veid, const std::string& path) override;
    int reload(int veid, const std::string& path) override;

    // Runs path with the mode's argument in the VE: -1 for an unknown VE or
    // a path that is not plain and absolute, 416 when it cannot start or
    // exits 127, 2211 without a version word, 2212 and 2213 for a failed
    // restart or reload, else 0.
    static int operate(int veid, const std::string& path, TMode mode, Callback callback,
                       void* data);

    // The word after the first ':' and the one character after it, read
    // whole whatever its length; false when there is none.
    static bool versionWord(const std::string& text, std::string& word);
};
