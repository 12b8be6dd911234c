// What a distribution step keeps of the remote shell's output for its error
// text: the start of the output, then, once that allowance is spent, about
// the last kilobyte. Apart from the reads so that the keeping can be fed
// any chunks (the fuzz target does).
// For the project's own libraries only: never installed.
#pragma once

#include <cstddef>
#include <string>

namespace krasys_distribution {

class OutputKeeper {
public:
    static constexpr long kFirstAllowance = 2048;
    static constexpr size_t kTail = 1024;

    // One read's bytes. While the allowance is positive they are kept and
    // spend it; once it is overdrawn the kept text is cut to its last
    // kTail bytes and the allowance starts again at kTail before they are
    // kept; an allowance spent to exactly 0 drops every later read.
    void add(const char* data, size_t length)
    {
        if (m_allowance < 0) {
            if (m_kept.size() > kTail)
                m_kept.erase(0, m_kept.size() - kTail);
            m_allowance = static_cast<long>(kTail);
        }
        if (m_allowance == 0)
            return;
        m_kept.append(data, length);
        m_allowance -= static_cast<long>(length);
    }

    const std::string& text() const { return m_kept; }

private:
    std::string m_kept;
    long m_allowance = kFirstAllowance;
};

} // namespace krasys_distribution
