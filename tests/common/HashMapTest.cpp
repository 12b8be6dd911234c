/*
 * Checks HashMap tables built from arrays of MapElem rows: the iteration order, the bucket count,
 * duplicate rows, lookups of missing keys and the hashing of text and integer keys. OrderModel
 * rebuilds the expected order on its own, with 193 buckets to start, each new key at the head of
 * its bucket's list and growth to the next listed prime when the entries would outnumber the
 * buckets. expectOrderMatchesModel feeds the same keys to both and compares the two orders and
 * bucket counts; the remaining tests check single tables directly.
 */
#include "common/HashMap.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

// An independent model of the table's order: bucket lists, insertion at the
// head, growth to the next listed prime rehashing buckets in ascending order.
struct OrderModel {
    std::vector<std::list<std::string>> buckets = std::vector<std::list<std::string>>(193);
    size_t entries = 0;

    static uint32_t hash(const std::string& key)
    {
        uint32_t h = 0;
        // Bytes read as signed, so a byte of 0xff adds -1 and the sum wraps in 32 bits.
        for (signed char c : key)
            h = h * 5 + uint32_t(int32_t(c));
        return h;
    }
    void insert(const std::string& key)
    {
        // A repeated key keeps its first place; the model tracks order only, not values.
        for (auto& bucket : buckets)
            for (auto& k : bucket)
                if (k == key)
                    return;
        // The 194th key in 193 buckets triggers growth; the first listed prime not below 194 is
        // 389.
        if (entries + 1 > buckets.size()) {
            size_t next = 0;
            for (size_t prime : {53, 97, 193, 389, 769, 1543, 3079})
                if (prime >= entries + 1 && !next)
                    next = prime;
            std::vector<std::list<std::string>> grown(next);
            for (auto& bucket : buckets)
                for (auto& k : bucket)
                    grown[hash(k) % next].push_front(k);
            buckets.swap(grown);
        }
        buckets[hash(key) % buckets.size()].push_front(key);
        ++entries;
    }
    std::vector<std::string> order() const
    {
        std::vector<std::string> keys;
        for (auto& bucket : buckets)
            keys.insert(keys.end(), bucket.begin(), bucket.end());
        return keys;
    }
};

using TextMap = HashMap<std::string, int>;

std::vector<std::string> orderOf(const TextMap& map)
{
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

void expectOrderMatchesModel(const std::vector<std::string>& keys)
{
    std::vector<TextMap::MapElem> rows;
    OrderModel model;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Each row's value is its index; only the keys matter for the order.
        rows.push_back({keys[i], int(i)});
        model.insert(keys[i]);
    }
    TextMap map(rows.data(), int(rows.size()));
    EXPECT_EQ(model.order(), orderOf(map));
    EXPECT_EQ(model.buckets.size(), map.bucket_count());
}

} // namespace

TEST(HashMap, TextHashIsFiveHPlusSignedByte)
{
    EXPECT_EQ(0u, kraHashText(""));
    EXPECT_EQ(uint32_t('a'), kraHashText("a"));
    // 97 * 5 + 98 = 583.
    EXPECT_EQ(uint32_t('a' * 5 + 'b'), kraHashText("ab"));
    // The single byte 0xff is -1 as signed char, which wraps to 4294967295.
    EXPECT_EQ(uint32_t(-1), kraHashText("\xff"));
}

TEST(HashMap, SingleLettersIterateByCharacterCode)
{
    // Single letters hash to their codes, all under 193, so each has its own bucket and iteration
    // runs by code.
    expectOrderMatchesModel({"q", "b", "z", "a", "m"});
    TextMap::MapElem rows[] = {{"q", 1}, {"b", 2}, {"z", 3}, {"a", 4}};
    TextMap map(rows, 4);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "q", "z"}), orderOf(map));
}

TEST(HashMap, CollidingKeysIterateInReverseRowOrder)
{
    // "a" hashes to 97 and "\x01" + "\x04" to 9; 97 + 193 = 290 = 5 * 57 + 5.
    std::string first = "a";
    std::string second = std::string(1, char(57)) + std::string(1, char(5));
    // 57 * 5 + 5 = 290, and 290 % 193 = 97, the bucket of "a".
    ASSERT_EQ(kraHashText(first.c_str()) % 193, kraHashText(second.c_str()) % 193);
    TextMap::MapElem rows[] = {{first, 1}, {second, 2}};
    TextMap map(rows, 2);
    // The later row goes to the head of the shared bucket, so it comes out first.
    EXPECT_EQ((std::vector<std::string>{second, first}), orderOf(map));
    expectOrderMatchesModel({first, second, "zz", "yy"});
}

TEST(HashMap, GrowthTo389KeepsTheModelOrder)
{
    std::vector<std::string> keys;
    // 7919 shares no factor with 1000, so i * 7919 % 1000 gives 250 distinct numbers, hence 250
    // distinct keys.
    for (int i = 0; i < 250; ++i)
        keys.push_back("key_" + std::to_string(i * 7919 % 1000));
    expectOrderMatchesModel(keys);
    std::vector<TextMap::MapElem> rows;
    for (auto& k : keys)
        rows.push_back({k, 0});
    TextMap map(rows.data(), int(rows.size()));
    // 250 keys pass 193, so the table grows once to 389 and no further.
    EXPECT_EQ(389u, map.bucket_count());
    EXPECT_EQ(250u, map.size());
}

TEST(HashMap, LaterDuplicateRowWins)
{
    TextMap::MapElem rows[] = {{"k", 1}, {"j", 5}, {"k", 2}};
    TextMap map(rows, 3);
    EXPECT_EQ(2u, map.size());
    // The later row for "k" replaced the value 1.
    EXPECT_EQ(2, map["k"]);
    EXPECT_EQ(2, map.find("k")->second);
}

TEST(HashMap, MissingKeysLeaveTheTableUnchanged)
{
    TextMap empty(nullptr, 0);
    EXPECT_TRUE(empty.find("x") == empty.end());
    EXPECT_TRUE(empty.begin() == empty.end());

    TextMap::MapElem rows[] = {{"k", 1}};
    TextMap map(rows, 1);
    // A missing key gives a value-initialized result (0, "", nullptr below) without adding an
    // entry, as the unchanged size shows.
    EXPECT_EQ(0, map["missing"]);
    EXPECT_TRUE(map.find("missing") == map.end());
    EXPECT_EQ(1u, map.size());

    HashMap<int, std::string>::MapElem names[] = {{1, "one"}};
    HashMap<int, std::string> byNumber(names, 1);
    EXPECT_EQ("", byNumber[2]);
    EXPECT_EQ("one", byNumber[1]);
    EXPECT_EQ(1u, byNumber.size());

    HashMap<int, const char*>::MapElem statics[] = {{1, "one"}};
    HashMap<int, const char*> texts(statics, 1);
    EXPECT_EQ(nullptr, texts[7]);
}

TEST(HashMap, IntegerKeysHashToTheirValue)
{
    HashMap<int, int>::MapElem rows[] = {{400, 1}, {3, 2}, {196, 3}, {-1, 4}};
    HashMap<int, int> map(rows, 4);
    std::vector<int> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    // 196 % 193 = 3 shares the bucket of 3 and comes first; 400 % 193 = 14;
    // -1 as unsigned 32 bits is 4294967295 % 193 = 107.
    EXPECT_EQ((std::vector<int>{196, 3, 400, -1}), keys);
    HashMap<const char*, int>::MapElem statics[] = {{"b", 1}, {"a", 2}};
    HashMap<const char*, int> byText(statics, 2);
    // The key's characters sit in the string's own storage, not the literal's, so the match is by
    // text, not by pointer.
    std::string key = "a";
    EXPECT_EQ(2, byText[key.c_str()]);
}
