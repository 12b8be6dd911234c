// A space that refuses every allocation after the first `limit`, for the
// tests of what a failed store leaves behind; its handles share the budget.
#pragma once

#include "lib/vemodel/KRAVMBufInMemory.h"

#include <memory>

namespace kralibtest {

class LimitedSpace : public KRAVMBufInMemory {
public:
    explicit LimitedSpace(int limit) : m_left(std::make_shared<int>(limit)) {}
    KRAVMBuf* copy() const override { return new LimitedSpace(*this); }
    int allocate(unsigned int size) override
    {
        if (*m_left == 0)
            return -1;
        --*m_left;
        return KRAVMBufInMemory::allocate(size);
    }

private:
    std::shared_ptr<int> m_left;
};

} // namespace kralibtest
