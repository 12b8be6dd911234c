// Factories of external operators: programs that speak the protocol on their
// standard input and output instead of forked copies of the director. The
// director runs them in a pool like any pooled operator.
#pragma once

#include "common/Compiler.h"
#include "runtime/core/KRAOpFactory.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAExternOpFactory : public KRAOpFactory {
public:
    // Registers the program argv (null-terminated, argv[0] an absolute path:
    // it is never searched on PATH; not owned, it must outlive the factory).
    KRAExternOpFactory(const char* name, int queue, int pool, int heavyPool, int urgentPool,
                       const char* const* argv);
    ~KRAExternOpFactory() override;

    // Null: there is no in-process operator, the director never forks a
    // copy of itself for one.
    KRAOperator* newOperator() override;
    KRAAccesser* newAccesser(KRAOperator* director) override;

    const char* const* getArgv() const { return m_argv; }

protected:
    const char* const* m_argv;
    int m_pool;
    int m_heavyPool;
    int m_urgentPool;
};

// The factory of an external plug-in: it keeps its own copy of the
// arguments (the program first) and the vector built from them.
class KRA_EXPORT KRAExternPluginFactory : public KRAExternOpFactory {
public:
    // No arguments: no vector, and the accesser starts no process.
    KRAExternPluginFactory(const char* name, const std::vector<std::string>& args, int queue,
                           int pool, int heavyPool, int urgentPool);
    ~KRAExternPluginFactory() override;

private:
    std::vector<std::string> m_arguments;
    std::vector<const char*> m_vector;
};
