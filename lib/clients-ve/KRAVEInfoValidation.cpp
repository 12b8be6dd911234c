// The parameter checks of KRAVEInfoAgent: the writer of QoS values for the
// remote check and the local check through the vocabulary's formulas.
#include "lib/clients-ve/KRAVEInfoAgent.h"

#include "lib/clients-ve/KRAVEInfoRecords.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/request/KRARequestErrorData.h"
#include "lib/request/KRAVOC.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRTune.h"
#include "msg/KRAMessageIterator.h"

#include <list>
#include <string>

namespace {

// A two-value parameter carries a barrier of its own; any other has only
// its limit.
bool hasBarrier(const KRAQOS& qos)
{
    return qos.getDefinition() != nullptr && qos.getComplexity() == 2;
}

// The checker's table: name -> {barrier, limit}, a later value replacing
// an earlier one of the same name. Values without a definition have no
// name to go under and are left out.
KRTune::ParamsMap parameterTable(const KRAQOSList& qos)
{
    KRTune::ParamsMap table;
    for (auto value = qos.begin(); value != qos.end(); ++value) {
        const char* name = value->getName();
        if (name == nullptr)
            continue;
        const long long barrier = hasBarrier(*value) ? value->getBarrier() : value->getLimit();
        table[name] = ParamsValue(barrier, value->getLimit());
    }
    // The formulas may name the average process count, which a VE's
    // values leave out: it is half the process count (toward zero).
    if (table.count("avnumproc") == 0) {
        auto numproc = table.find("numproc");
        if (numproc != table.end())
            table["avnumproc"] =
                ParamsValue(numproc->second.barrier / 2, numproc->second.limit / 2);
    }
    return table;
}

KRAVEValidation validationOf(const KRTune& tune, const TuneFailure& failure)
{
    KRAVEValidation validation;
    for (int index : failure.indexes) {
        const char* name = tune.getByIndex(index);
        validation.qosIds.push_back(name != nullptr ? name : "");
    }
    validation.type = failure.formula->type;
    validation.warning = failure.formula->longText;
    validation.formula = failure.formula->data;
    return validation;
}

} // namespace

void KRAVEInfoAgent::SerializeQOS::operator()(const KRAQOS& qos) const
{
    const char* name = qos.getName();
    if (name == nullptr || m_cursor->newChild(KRA_EL_QOS, 0) != 0)
        return;
    m_cursor->putValue(std::string(name), KRA_EL_ID);
    m_cursor->putValueLongLong(qos.getLimit(), KRA_EL_HARD);
    if (hasBarrier(qos))
        m_cursor->putValueLongLong(qos.getBarrier(), KRA_EL_SOFT);
    m_cursor->seekUp();
}

int KRAVEInfoAgent::validate(std::vector<KRAVEValidation>* result, const KRAVOC& voc,
                             const KRAQOSList& qos, KRARequestErrorData* error)
{
    if (result == nullptr || qos.size() == 0)
        return -1;
    // The checker holds its own reference on the vocabulary for its life.
    KRTune tune(const_cast<KRAVOC*>(&voc));
    std::list<TuneFailure> failures;
    int rc = tune.checkParameters(parameterTable(qos), failures);
    if (rc != 0) {
        const KRARequestErrorData& last = tune.getLastError();
        if (error != nullptr)
            *error = last;
        return last.code != 0 ? last.code : rc;
    }
    for (const TuneFailure& failure : failures)
        result->push_back(validationOf(tune, failure));
    return 0;
}
