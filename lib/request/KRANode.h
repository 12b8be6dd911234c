// A node with a name (its key in the process-wide nodes list), an
// identifier that routes its requests, and access to its cached data.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRANodeGeneric.h"

#include <string>

class KRAConfigurationIterator;
class KRAVECacheWriteAgent;
class KRAVEAccess;
class KRAVOC;

class KRA_EXPORT KRANode : public KRANodeGeneric {
public:
    // id is copied; null leaves it empty. The name starts empty.
    explicit KRANode(const char* id);
    ~KRANode() override {}

    // A new reference to the node's vocabulary, or null.
    virtual const KRAVOC* getVocabulary() = 0;
    // The node's VE access (no reference taken), or null.
    virtual KRAVEAccess* getVEAccess() = 0;
    // A new reference to the node's VE cache writer, or null.
    virtual KRAVECacheWriteAgent* getCurrentCacheWriter() = 0;
    // A new iterator over the agent configuration, owned by the caller, or null.
    virtual KRAConfigurationIterator* getKRAConfiguration() = 0;

    std::string getID() const { return m_id; }
    void setID(const std::string& id) { m_id = id; }
    std::string getName() const { return m_name; }
    // Set before the node is registered with grab(): the list is keyed by it.
    void setName(const std::string& name) { m_name = name; }

    KRANode* copy()
    {
        ConstRef::copy();
        return this;
    }

private:
    std::string m_name;
    std::string m_id;
};
