// Fuzz target for formulas: any text is compiled against a fixed vocabulary
// and, when it compiles, evaluated on fixed values for every member of the
// pseudo-parameter, edge values of the 64-bit range included.

#include "FuzzSupport.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRTune.h"
#include "msg/KRABinary.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

// Two categories, four parameters in qos, and one error parameter f in kr_tune whose data holds a
// formula comparing NUMPROC's soft and hard values.
char vocabularyText[] =
    "<packet><data><system>"
    "<category><id>qos</id></category><category><id>kr_tune</id></category>"
    "<parameter><id>KMEMSIZE</id><category>qos</category><complex>2</complex></parameter>"
    "<parameter><id>NUMPROC</id><category>qos</category></parameter>"
    "<parameter><id>AVNUMPROC</id><category>qos</category></parameter>"
    "<parameter><id>CPUUNITS</id><category>qos</category></parameter>"
    "<parameter><id>f</id><category>kr_tune</category><type>error</type>"
    "<data>NUMPROC.soft &lt;= NUMPROC.hard</data><long>l</long></parameter>"
    "</system></data></packet>";

KRTune* preparedChecker()
{
    // Built once, on the first input, and reused by every later one; the vocabulary is reset with
    // the parsed message before the checker is made and initialised.
    static KRTune* tune = []() {
        KRABinary* message = new KRABinary;
        check(message->fromText(vocabularyText, nullptr) == 0, "fixed vocabulary does not parse");
        KRAVOCLocal* vocabulary = new KRAVOCLocal;
        vocabulary->reset(message);
        KRTune* checker = new KRTune(vocabulary);
        vocabulary->destroy();
        check(checker->init() == 0, "fixed vocabulary does not prepare");
        return checker;
    }();
    return tune;
}

// Indexes 1..4 the QoS parameters, 5 QOS; CPUUNITS has no value.
const ParamsValue kValues[] = {
    ParamsValue(INT64_MIN, INT64_MAX),
    ParamsValue(-1, 0),
    ParamsValue(0, -1),
    ParamsValue(7, 3),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRTune* tune = preparedChecker();
    std::string text(reinterpret_cast<const char*>(data), size);
    PolishN program;
    // Text that does not compile is rejected and checks nothing more.
    if (tune->formFormula(text.c_str(), program) != 0)
        return 0;
    check(!program.terms.empty(), "an empty program compiled");
    for (size_t shift = 0; shift < 4; ++shift) {
        // Slots 0 and 4 are never filled and stay null.
        KRTune::ValueTable table(6, nullptr);
        // Slots rotate through the four values: with shift 1, slot 1 gets (0, -1), slot 2 (7, 3),
        // slot 3 (INT64_MIN, INT64_MAX), and slot 5 kValues[1]; over the four shifts each slot
        // meets every pair.
        for (int i = 1; i <= 3; ++i)
            table[size_t(i)] = &kValues[(size_t(i) + shift) % 4];
        table[5] = &kValues[shift];
        for (int member : {0, 1, 2, 3, 4}) {
            std::set<int> indexes;
            int rc = tune->checkByFormula(table, program, indexes, member);
            // Codes 0, 1 and -3 are the accepted outcomes; any other code from a program that
            // compiled fails the run.
            check(rc == 0 || rc == 1 || rc == -3, "a compiled program is malformed");
        }
    }
    return 0;
}
