// Fixtures of the backup record tests: VE configurations that count how
// many of them are alive (copies made through copy() included), so a test
// sees that each record releases exactly what it holds.
#pragma once

#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <memory>
#include <new>

namespace kralibtest {

class CountedVEConfig : public KRAVEConfig {
public:
    // A new empty configuration, counted.
    static CountedVEConfig* create()
    {
        std::unique_ptr<KRAVEConfig> seed(KRAVEAccess::newVEConfig());
        return seed ? new CountedVEConfig(*seed) : nullptr;
    }

    explicit CountedVEConfig(const KRAVEConfig& other) : KRAVEConfig(other) { ++live(); }
    CountedVEConfig(const CountedVEConfig& other) : KRAVEConfig(other) { ++live(); }
    ~CountedVEConfig() override { --live(); }

    KRAVEConfig* copy() const override { return new (std::nothrow) CountedVEConfig(*this); }

    // How many counted configurations exist now.
    static int& live()
    {
        static int count = 0;
        return count;
    }
};

} // namespace kralibtest
