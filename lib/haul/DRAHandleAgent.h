// A haul stream end known only by the name under which a serializer
// operator keeps the real stream: it travels in haul commands as
// handle{value} and cannot be read or written here.
#pragma once

#include "common/Compiler.h"
#include "lib/haul/DRAHandle.h"

#include <string>

class KRAMessageIterator;

class KRA_EXPORT DRAHandleAgent : public DRAHandle {
public:
    explicit DRAHandleAgent(const std::string& name);
    ~DRAHandleAgent() override;

    // The handle only names a stream: all five answer -1.
    int blockedRead(void* buf, unsigned int len, unsigned int* done) override;
    int blockedWrite(void* buf, unsigned int len, unsigned int* done) override;
    int closeHandle() override;
    int getReadHandle() override;
    int getWriteHandle() override;

    const std::string& getName() const { return m_name; }

    DRAHandleAgent* copy()
    {
        ConstRef::copy();
        return this;
    }

    // Writes value = the name into a new child id of the cursor's element
    // (id 0: into the element itself); the cursor ends where it started. 0,
    // or -1 for a null argument or a failed write.
    static int serialize(DRAHandleAgent* handle, KRAMessageIterator* it, int id);
    // Reads the name from value in the child id (id 0: in the element
    // itself). -1, the handle unchanged, when the child or its value is
    // missing; the cursor does not move.
    static int deserialize(KRAMessageIterator* it, DRAHandleAgent* handle, int id);

private:
    std::string m_name;
};
