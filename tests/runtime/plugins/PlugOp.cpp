// The test plug-ins, one source built several ways: each registers one
// functional operator (KRA_PLUGOP_NAME, a dictionary name) answering ping
// (echo) and pid, and marks its initKRAPlugIn and finiKRAPlugIn calls as
// lines in files of the directory KRA_PLUGIN_MARKS names, so that a test sees
// whether the library's code ran. KRA_PLUGOP_INIT is what initKRAPlugIn
// returns; KRA_PLUGOP_NO_FINI leaves finiKRAPlugIn out.
#include "msg/KRAMessageIterator.h"
#include "runtime/KRAAccesserSingle.h"
#include "runtime/KRAOpFactory.h"
#include "runtime/KRAOperatorFunctional.h"
#include "runtime/KRAPlugIn.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class PlugOperator : public KRAOperatorFunctional {
public:
    PlugOperator() : KRAOperatorFunctional(KRA_PLUGOP_NAME) { setCommands(&table()); }

    int echo(KRAMessageIterator* request, KRAMessageIterator* reply)
    {
        std::string value;
        if (request->getValue(&value, std::string()) == 0 && !value.empty() &&
            reply->newChild("value", "") == 0) {
            reply->putValue(value, std::string());
            reply->seekUp();
        }
        return addOk(reply);
    }

    int pid(KRAMessageIterator*, KRAMessageIterator* reply)
    {
        if (reply->newChild("pid", "") == 0) {
            reply->putValue(std::to_string(getpid()), std::string());
            reply->seekUp();
        }
        return addOk(reply);
    }

private:
    static KRAOpMethodMap& table()
    {
        static KRAOpMethodMap::MapElem rows[] = {
            {"ping", {kraOpMethod(&PlugOperator::echo), true}},
            {"pid", {kraOpMethod(&PlugOperator::pid), true}},
        };
        static KRAOpMethodMap commands(rows, int(sizeof rows / sizeof *rows));
        return commands;
    }
};

class PlugFactory : public KRAOpFactory {
public:
    PlugFactory() : KRAOpFactory(KRA_PLUGOP_NAME, 32) {}
    KRAOperator* newOperator() override { return new PlugOperator(); }
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        return new KRAAccesserSingle(owner, this);
    }
};

PlugFactory registered;

void mark(const char* what)
{
    const char* directory = getenv("KRA_PLUGIN_MARKS");
    if (directory)
        std::ofstream(std::string(directory) + "/" + what, std::ios::app) << KRA_PLUGOP_NAME
                                                                          << "\n";
}

} // namespace

extern "C" int initKRAPlugIn(void)
{
    mark("init");
    return KRA_PLUGOP_INIT;
}

#ifndef KRA_PLUGOP_NO_FINI
extern "C" int finiKRAPlugIn(void)
{
    mark("fini");
    return 0;
}
#endif
