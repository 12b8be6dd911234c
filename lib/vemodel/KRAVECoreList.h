// VE objects by identifier, as the VE information client, the VE cache and
// node initialisation pass them around.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVECore.h"

#include <map>

// Ascending by identifier. An owning list deletes its non-null cores when
// it goes; a non-owning one leaves them alone.
class KRA_EXPORT KRAVECoreList : public std::map<int, KRAVECore*> {
public:
    explicit KRAVECoreList(bool owning) : m_owning(owning) {}
    KRAVECoreList(const KRAVECoreList&) = delete;
    KRAVECoreList& operator=(const KRAVECoreList&) = delete;
    ~KRAVECoreList();

    bool isOwning() const { return m_owning; }

private:
    bool m_owning;
};
