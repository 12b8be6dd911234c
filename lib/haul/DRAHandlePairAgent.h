// The pair of stream names a serializer operator answers to connect: the
// source and the destination handle of the stream it joined, both known by
// name only (handle_pair{src{value}, dst{value}}).
#pragma once

#include "common/Compiler.h"
#include "lib/haul/DRAHandlePair.h"

#include <string>

class DRAHandleAgent;
class KRAMessageIterator;

class KRA_EXPORT DRAHandlePairAgent : public DRAHandlePair {
public:
    // Both handles null.
    DRAHandlePairAgent();
    // Two new handles with these names.
    DRAHandlePairAgent(const std::string& src, const std::string& dst);
    // Releases both handles.
    ~DRAHandlePairAgent() override;
    DRAHandlePairAgent(const DRAHandlePairAgent&) = delete;
    DRAHandlePairAgent& operator=(const DRAHandlePairAgent&) = delete;

    DRAHandle* getSrc() override;
    DRAHandle* getDst() override;
    // Releases the handles held and keeps these two (their references pass
    // to the pair; either may be null).
    void storeHandles(DRAHandleAgent* src, DRAHandleAgent* dst);

    // Writes src{value} and dst{value} into a new child id (id 0: into the
    // cursor's element). -1, nothing written, when either handle is missing.
    static int serialize(DRAHandlePairAgent* pair, KRAMessageIterator* it, int id);
    // Reads src{value} and dst{value} from the child id (id 0: from the
    // cursor's element) into two new handles stored in the pair. -1, the
    // pair unchanged, when the child or either name is missing.
    static int deserialize(KRAMessageIterator* it, DRAHandlePairAgent* pair, int id);

private:
    DRAHandleAgent* m_src;
    DRAHandleAgent* m_dst;
};
