// The cursor's name index against a plain map built here from the dictionary
// rows: the same number for every element name, -1 for everything else.
#include "msg/internal/ElementNameIndex.h"
#include "msg/dictionary/ProtocolDictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class ElementNameIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& row : Map_TextIDMap_Array)
            m_reference.emplace(row.key, row.value);
    }

    int expected(const std::string& name) const
    {
        auto found = m_reference.find(name);
        return found == m_reference.end() ? -1 : found->second;
    }

    // Every case of names against the reference; returns how many were misses.
    int expectSameAnswers(const std::vector<std::string>& names) const
    {
        int misses = 0;
        for (const std::string& name : names) {
            int want = expected(name);
            EXPECT_EQ(want, ElementNameIndex::idOf(name.data(), name.size()))
                << "name '" << name << "' (" << name.size() << " bytes)";
            misses += want < 0;
        }
        return misses;
    }

    std::map<std::string, int> m_reference;
};

TEST_F(ElementNameIndexTest, EveryDictionaryNameGivesItsNumber)
{
    ASSERT_EQ(size_t(kElementNameCount), m_reference.size());
    for (const auto& [name, id] : m_reference) {
        // Read from a buffer that goes on past the name, as the parsers pass
        // names that are not NUL-terminated.
        std::string padded = name + "xyzxyzxyz";
        EXPECT_EQ(id, ElementNameIndex::idOf(padded.data(), name.size())) << name;
    }
}

TEST_F(ElementNameIndexTest, NamesOutsideTheDictionaryGiveMinusOne)
{
    std::vector<std::string> names = {"",
                                      std::string(1, '\0'),
                                      "x",
                                      "ab",
                                      "packe",
                                      "packets",
                                      "PACKET",
                                      "Packet",
                                      "packet ",
                                      " packet",
                                      std::string(300, 'a'),
                                      "\xff\xfe",
                                      "data/vem"};
    // Namespace names that are no element names.
    for (const auto& row : Map_TextNSIDMap_Array)
        names.push_back(row.key);
    for (const auto& [name, id] : m_reference) {
        (void)id;
        names.push_back(name + "s");
        names.push_back(name + name);
        names.push_back(name.substr(0, name.size() - 1));
        names.push_back(name.substr(1));
        names.push_back(name + std::string(1, '\0'));
        names.push_back(std::string(1, '\0') + name);
        names.push_back(name.substr(0, name.size() / 2) + std::string(1, '\0') +
                        name.substr(name.size() / 2 + 1));
        // One letter off at each position.
        for (size_t at = 0; at < name.size(); ++at) {
            std::string off = name;
            off[at] = char(off[at] == 'z' ? 'a' : off[at] + 1);
            names.push_back(off);
        }
    }
    int misses = expectSameAnswers(names);
    // A few variants are themselves element names ("node" + "s"); the rest must miss.
    EXPECT_GT(misses, int(names.size()) - 200);
}

} // namespace
