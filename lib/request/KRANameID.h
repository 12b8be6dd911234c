// A user or group of a VE named either by its numeric id or by its name;
// the users-and-groups interface and the file manager's credentials use it.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRANameID {
public:
    // A numeric reference.
    KRANameID(int id);
    // A reference by name.
    KRANameID(const std::string& name);

    bool isID() const { return numeric; }
    bool isName() const { return !numeric; }
    int getID() const { return id; }
    const std::string& getName() const { return name; }

    // The id when numeric, otherwise -1.
    operator int() const;
    // The id as decimal text when numeric, otherwise the name.
    operator std::string() const;

private:
    std::string name; // empty when numeric
    int id;           // meaningful only when numeric
    bool numeric;
};
