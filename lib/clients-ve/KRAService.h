// One system service of a VE, as the service manager reports it and as the
// local service managers fill it, and its by-name form in record lists.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAValueSerializer.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAService {
public:
    // Empty texts and lists, every flag false, no state reported (-1).
    KRAService();
    virtual ~KRAService();
    KRAService(const KRAService&) = default;
    KRAService& operator=(const KRAService&) = default;

    static constexpr int kRunLevels = 7;

    std::string name;
    std::string displayName;
    // Indexed by run level 0 to 6: the levels in which the service is on.
    bool levels[kRunLevels];
    // 0 stopped, 1 running, -1 none reported.
    int state;
    bool readOnly;
    bool xinetd;
    std::string status;
    std::string startupType;
    std::string description;
    std::string logonAs;
    std::vector<std::string> dependent;
    std::vector<std::string> dependedOn;
};

// A service in a record list travels by its name alone.
template <>
class KRA_EXPORT KRAValueSerializer<KRAService> {
public:
    // The text of the child "name" into service->name; 0, or -1 when it is
    // missing. No other field is touched.
    int getValue(KRAMessageIterator* it, KRAService* service);
    // Writes the child "name"; the cursor's result.
    int putValue(KRAMessageIterator* it, const KRAService& service);
};
