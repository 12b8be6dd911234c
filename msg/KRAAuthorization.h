// The sender's VE rights carried in the "auth" element of every message: read
// lazily, checked per VE id, range or set, and written back before encoding.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"

class KRAMessage;

// VE id 0 stands for all VEs. A message without "auth" grants everything; an
// "auth" that cannot be read grants only what could be read.
class KRA_EXPORT KRAAuthorization {
public:
    explicit KRAAuthorization(KRAMessage* message);
    ~KRAAuthorization();

    void addVE(int id);
    void addVEList(const IDRangeArray& ids);

    bool checkAccess(int id);
    bool checkAccess(int first, int last);
    bool checkAccess(const IDRangeArray& ids);
    // May a receiver holding rights see this message?
    bool checkReadAccess(const IDRangeArray& rights);
    const IDRangeArray& getAccessList();

    KRAAuthorization(const KRAAuthorization&) = delete;
    KRAAuthorization& operator=(const KRAAuthorization& other);
    void reset();
    void extract();
    int save();

    bool isDirty() const { return m_dirty; }

private:
    void extractOnce();
    // Reads the rights before a change, so the change merges with them.
    void extractBeforeChange();
    void updateAllAccess();

    KRAMessage* m_message;
    IDRangeArray m_veList;
    bool m_allAccess;
    bool m_extracted;
    bool m_dirty;
    // "auth" is present but its content could not be read.
    bool m_unreadable;
};
