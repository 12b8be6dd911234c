// Fixtures of the haul tests: a parameter record that counts its live
// instances and carries one value, and a progress handler that records what
// it receives.
#pragma once

#include "lib/haul/DRAHaulSerializerBaseParams.h"
#include "lib/request/KRAProgressProcess.h"

#include <mutex>
#include <string>
#include <vector>

namespace kralibtest {

class CountedParams : public DRAHaulSerializerBaseParams {
public:
    explicit CountedParams(int initial = 0) : value(initial) { ++live(); }
    ~CountedParams() override { --live(); }

    // Records alive in the process.
    static int& live()
    {
        static int count = 0;
        return count;
    }

    int value;
};

class ProgressRecorder : public KRAProgressHandler {
public:
    void handleProgress(const KRARequestProgressData& data) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A report without text shows its percentage.
        m_texts.push_back(data.message.empty() ? std::to_string(data.percent) + "%" : data.message);
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_texts;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

} // namespace kralibtest
