// The test plug-ins, one source built several ways: each registers one
// functional operator (KRA_PLUGOP_NAME, a dictionary name) answering ping
// (echo) and pid, and marks its initKRAPlugIn and finiKRAPlugIn calls as
// lines in files of the directory KRA_PLUGIN_MARKS names, so that a test sees
// whether the library's code ran. KRA_PLUGOP_INIT is what initKRAPlugIn
// returns; KRA_PLUGOP_NO_FINI leaves finiKRAPlugIn out; KRA_PLUGOP_POOL
// serves it from a pool of processes, as the end-to-end tests' daemon does,
// where sleep (seconds as data), progress and broadcast (count events of
// value for the subscribers of name) show cancels, time-outs, progress
// reports and publications.
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAPlugIn.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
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

    int sleep(KRAMessageIterator* request, KRAMessageIterator* reply)
    {
        int seconds = 0;
        request->getValue(&seconds, std::string());
        ::sleep(static_cast<unsigned>(seconds));
        return addOk(reply);
    }

    int progress(KRAMessageIterator* request, KRAMessageIterator* reply)
    {
        reportProgress(request, "half way", 50, kRunning, nullptr, nullptr);
        return addOk(reply);
    }

    // count events (one without it) of value to the subscribers of name.
    int broadcast(KRAMessageIterator* request, KRAMessageIterator* reply)
    {
        std::string name;
        std::string value;
        int count = 1;
        if (request->getValue(&name, "name") != 0 || request->getValue(&value, "value") != 0)
            return addError(reply, KRAErrors, 400, "name or value is absent");
        request->getValue(&count, "count");
        for (int i = 0; i < count; ++i) {
            KRAMessage* event = genPacket(name, 0, "0", KRA_PROTOCOL_VERSION);
            KRAMessageIteratorPtr cursor(event ? event->newIterator() : nullptr);
            if (!cursor || cursor->seek("/data") != 0 || cursor->putValue(value, "value") != 0) {
                cursor.reset();
                if (event)
                    event->destroy();
                return addError(reply, KRAErrors, 1, "no memory");
            }
            cursor.reset();
            post(event, 0);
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
            {"sleep", {kraOpMethod(&PlugOperator::sleep), true}},
            {"progress", {kraOpMethod(&PlugOperator::progress), true}},
            {"broadcast", {kraOpMethod(&PlugOperator::broadcast), true}},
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
#ifdef KRA_PLUGOP_POOL
        return new KRAAccesserPool(owner, this, 4, 1, 1);
#else
        return new KRAAccesserSingle(owner, this);
#endif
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
