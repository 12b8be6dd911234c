/*
 * Implements the external-operator factories: the base passes name and queue limit to
 * KRAOpFactory, keeps the pool sizes and argument vector, and hands them to each KRAAccesserExtern
 * it makes. The plug-in factory first passes a null vector, then builds one from its own copied
 * strings.
 */
#include "runtime/core/KRAExternOpFactory.h"

#include "runtime/core/KRAAccesserExtern.h"

#include <algorithm>

KRAExternOpFactory::KRAExternOpFactory(const char* name, int queue, int pool, int heavyPool,
                                       int urgentPool, const char* const* argv)
    : KRAOpFactory(name, queue),
      m_argv(argv),
      m_pool(pool),
      m_heavyPool(heavyPool),
      m_urgentPool(urgentPool)
{}

KRAExternOpFactory::~KRAExternOpFactory()
{}

KRAOperator* KRAExternOpFactory::newOperator()
{
    return nullptr;
}

KRAAccesser* KRAExternOpFactory::newAccesser(KRAOperator* director)
{
    return new KRAAccesserExtern(director, this, m_pool, m_heavyPool, m_urgentPool, m_argv);
}

KRAExternPluginFactory::KRAExternPluginFactory(const char* name,
                                               const std::vector<std::string>& args, int queue,
                                               int pool, int heavyPool, int urgentPool)
    : KRAExternOpFactory(name, queue, pool, heavyPool, urgentPool, nullptr), m_arguments(args)
{
    if (m_arguments.empty())
        return;
    for (const std::string& argument : m_arguments)
        m_vector.push_back(argument.c_str());
    m_vector.push_back(nullptr);
    // m_vector points into m_arguments' strings, and neither changes afterwards, so m_argv stays
    // valid while the factory lives.
    m_argv = m_vector.data();
}

KRAExternPluginFactory::~KRAExternPluginFactory()
{}
