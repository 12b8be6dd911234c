#include "runtime/core/KRAOpFactory.h"

#include "common/Logger.h"
#include "runtime/core/internal/OperatorProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::vector<KRAOpFactory*>* OpVocabulary = nullptr;

KRAOpFactory::KRAOpFactory(const std::string& name, int queueLimit)
    : m_queueLimit(queueLimit), m_name(name)
{
    debug(KRA_LOG_INFO, "Creating %s\n", name.c_str());
    if (!OpVocabulary) {
        debug(KRA_LOG_INFO, "Creating Vocabulary from %s\n", name.c_str());
        // Lives until exit: factories of static objects and plug-ins may
        // still be looked up while other statics end.
        OpVocabulary = new std::vector<KRAOpFactory*>();
    }
    OpVocabulary->push_back(this);
    debug(KRA_LOG_INFO, "Creating done %s\n", name.c_str());
}

KRAOpFactory::KRAOpFactory(const std::string& name) : m_queueLimit(kDefaultQueueLimit), m_name(name)
{}

KRAOpFactory::~KRAOpFactory()
{}

bool CompareOpFactoryName::operator()(const std::string& name, const KRAOpFactory* factory) const
{
    return factory && name == factory->getID();
}

int startOperator(const char* name, int fd)
{
    if (!OpVocabulary || !name)
        return -1;
    std::string wanted(name);
    auto found = std::find_if(OpVocabulary->begin(), OpVocabulary->end(),
                              [&wanted](const KRAOpFactory* factory) {
                                  return CompareOpFactoryName()(wanted, factory);
                              });
    if (found == OpVocabulary->end())
        return -1;
    KRAOperator* op = (*found)->newOperator();
    // The factories of external programs make no operator: there is nothing
    // to run here, and the caller still owns its process.
    if (!op)
        return -1;
    kra_process::runOperator(op, fd, nullptr);
    exit(0);
}
