// Fuzz target for vocabularies: any text parsed in the text form becomes a
// vocabulary that is walked every way its readers walk it, read for its
// version and features, filled into a QoS version map, and prepared and
// checked by the formula checker with fixed values.

#include "FuzzSupport.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"
#include "lib/vemodel/KRTune.h"
#include "msg/KRABinary.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

// Walks a category selection forward and checks that each parameter
// reached belongs to it.
void walkSelection(KRAVOCIterator* cursor, const std::set<std::string>& categories)
{
    int steps = 0;
    for (int rc = cursor->firstParameter(categories); rc == 0 && steps < 10000;
         rc = cursor->nextParameter(categories), ++steps) {
        check(cursor->belongsTo(categories), "walked parameter does not belong");
        std::string id;
        if (cursor->getID(&id) == 0) {
            std::unique_ptr<KRAVOCIterator> lookup(
                static_cast<KRAVOCIterator*>(cursor->newIterator()));
            check(lookup->seekParameter(id) == 0 || !categories.empty(), "lookup of a walked name");
        }
    }
}

void walkEverything(KRAVOCLocal& vocabulary)
{
    std::unique_ptr<KRAVOCIterator> cursor(vocabulary.read());
    if (!cursor)
        return;
    walkSelection(cursor.get(), {});
    walkSelection(cursor.get(), {"qos"});
    walkSelection(cursor.get(), {"qos", "kr_tune"});
    int steps = 0;
    for (int rc = cursor->firstCategory(); rc == 0 && steps < 10000;
         rc = cursor->nextCategory(), ++steps) {
        std::string id;
        if (cursor->getID(&id) == 0) {
            std::unique_ptr<KRAVOCIterator> seek(
                static_cast<KRAVOCIterator*>(cursor->newIterator()));
            check(seek->seekCategory(id) == 0, "a walked category is not found");
        }
    }
    std::unique_ptr<KRAVOCIterator> qos(vocabulary.readCategory("qos"));
    if (qos)
        check(qos->belongsTo("qos"), "readCategory result outside its category");
    vocabulary.getVersion();
    vocabulary.isFeatureEnabled("vem.netmask");
    delete vocabulary.readParameter("platform");
}

// A version of its own for most inputs, from a bounded set: every input adds
// to the process-wide tables, which are never freed.
std::string versionFor(const uint8_t* data, size_t size)
{
    uint32_t hash = 0;
    for (size_t i = 0; i < size; ++i)
        hash = hash * 31 + data[i];
    return "fuzz-" + std::to_string(hash % 1024);
}

void checkFormulas(KRAVOCLocal& vocabulary)
{
    KRTune tune(&vocabulary);
    KRTune::ParamsMap values = {{"KMEMSIZE", {1, 2}}, {"NUMPROC", {3, 1}}, {"CPUUNITS", {0, 0}}};
    std::list<TuneFailure> failures;
    int rc = tune.checkParameters(values, failures);
    check(rc == 0 || rc == -2 || rc == -3, "unexpected check result");
    for (const TuneFailure& failure : failures) {
        for (int index : failure.indexes)
            check(tune.getByIndex(index) != nullptr, "a failure read an unnamed index");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAVOCLocal* vocabulary = kfuzz::vocabularyFromText(data, size);
    if (!vocabulary)
        return 0;
    walkEverything(*vocabulary);
    if (KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap(versionFor(data, size)))
        map->initVoc(*vocabulary);
    checkFormulas(*vocabulary);
    vocabulary->destroy();
    return 0;
}
