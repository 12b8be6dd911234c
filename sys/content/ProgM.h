// Program execution in a VE has no local implementation on this node: the
// operation answers -1 and runs nothing.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAProgManagement.h"
#include "lib/request/KRARequestModificator.h"

class KRA_EXPORT ProgM : public KRARequestModificatorDummy<KRAProgManagement>,
                         public virtual KRAProgManagement {
public:
    ~ProgM() override {}

    KRAProgManagement* getThis() override { return this; }

    int exec(int, const KRAProgMExecParams&, KRAProgMExecOutput*) override { return -1; }
};
