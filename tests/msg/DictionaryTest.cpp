/*
 * Checks the protocol dictionary's two vocabularies, namespace names and element names. Each is
 * held as a name-to-number map and a number-to-name map built from parallel row arrays. The tests
 * compare counts and row order, match sample and fixed pairs in both directions, and check that
 * lookups of missing keys return an empty name or 0 without adding entries. A forked child checks
 * that the maps still answer from an at-exit handler.
 */
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/ProtocolIDs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct NamePair {
    int number;
    const char* name;
};

// Both ends of each list, names shared by both kinds, header attribute words
// that are also elements, and the misspellings peers rely on.
const NamePair kNamespaceSample[] = {
    {201, "alerts"}, {210, "global"}, {217, "hwm"},    {220, "mailc"},     {226, "kragentprotocol"},
    {231, "system"}, {251, ""},       {255, "elemen"}, {261, "snapshotm"}, {262, "authm"},
};

// Misspelled names such as analize and mail_tempate_list have numbers of their own, next to the
// correctly spelled mail_template_list.
const NamePair kElementSample[] = {
    {1001, "alerts"},
    {1004, "time"},
    {1007, "type"},
    {1010, "id"},
    {1030, "uid"},
    {1044, "system"},
    {1122, "timeout_limit"},
    {1175, "progress"},
    {1220, "analize"},
    {1223, "version"},
    {1289, "log"},
    {1309, "iface"},
    {1311, "old"},
    {1312, "new"},
    {1315, "company"},
    {1324, "mailc"},
    {1325, "mail_template_list"},
    {1333, "mail_tempate_list"},
    {1358, "message_fronter"},
    {1409, "priority"},
    {1453, "timeout"},
    {1588, "transition"},
    {1595, "target_os"},
    {1762, "report_empty"},
    {1765, "origin_sample"},
    {1830, "dra_selective_restore_deserializer"},
    {1850, "snapshot"},
    {1852, "available"},
    {1874, "objects"},
};

template <size_t N>
void expectPairs(const NamePair (&sample)[N], const DictionaryTextMap& byName,
                 const DictionaryIDMap& byNumber)
{
    // Each pair is checked through find in both maps. An ASSERT stops at the first missing name,
    // before its end iterator would be read.
    for (const NamePair& pair : sample) {
        SCOPED_TRACE(pair.number);
        auto number = byName.find(pair.name);
        ASSERT_NE(byName.end(), number);
        EXPECT_EQ(pair.number, number->second);
        auto name = byNumber.find(pair.number);
        ASSERT_NE(byNumber.end(), name);
        EXPECT_EQ(pair.name, name->second);
    }
}

// Every row of the name -> number array appears, reversed, in the number ->
// name array at the same place, numbers ascend, and both tables hold the row.
template <size_t N>
void expectConsistentRows(const DictionaryTextMap::MapElem (&textRows)[N],
                          const DictionaryIDMap::MapElem (&idRows)[N],
                          const DictionaryTextMap& byName, const DictionaryIDMap& byNumber)
{
    // Row i of the two arrays holds the same pair swapped, and strictly rising numbers rule out
    // duplicates. Names are at most 34 characters, the length of
    // dra_selective_restore_deserializer, and use only lowercase letters, digits and underscore.
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(textRows[i].key);
        EXPECT_EQ(textRows[i].key, idRows[i].value);
        EXPECT_EQ(textRows[i].value, idRows[i].key);
        if (i > 0) {
            EXPECT_LT(idRows[i - 1].key, idRows[i].key);
        }
        EXPECT_EQ(textRows[i].value, byName[textRows[i].key]);
        EXPECT_EQ(textRows[i].key, byNumber[textRows[i].value]);
        EXPECT_LE(textRows[i].key.size(), 34u);
        EXPECT_EQ(std::string::npos,
                  textRows[i].key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"));
    }
}

TEST(ProtocolDictionary, HoldsEveryListedNameOnceInBothDirections)
{
    // 60 namespace names spread over 201 to 262 leave two numbers unused, and 854 element names
    // over 1001 to 1874 leave twenty. 218, 219, 1310 and 1851 are among these and are probed as
    // misses below.
    EXPECT_EQ(60u, TextNSIDMap.size());
    EXPECT_EQ(60u, NSIDTextMap.size());
    EXPECT_EQ(854u, TextIDMap.size());
    EXPECT_EQ(854u, IDTextMap.size());
    EXPECT_EQ(201, Map_NSIDTextMap_Array[0].key);
    EXPECT_EQ(262, Map_NSIDTextMap_Array[kNamespaceNameCount - 1].key);
    EXPECT_EQ(1001, Map_IDTextMap_Array[0].key);
    EXPECT_EQ(1874, Map_IDTextMap_Array[kElementNameCount - 1].key);
    expectConsistentRows(Map_TextNSIDMap_Array, Map_NSIDTextMap_Array, TextNSIDMap, NSIDTextMap);
    expectConsistentRows(Map_TextIDMap_Array, Map_IDTextMap_Array, TextIDMap, IDTextMap);
}

TEST(ProtocolDictionary, SamplePairsBothWays)
{
    expectPairs(kNamespaceSample, TextNSIDMap, NSIDTextMap);
    expectPairs(kElementSample, TextIDMap, IDTextMap);
}

// The numbers the message layer and the router use without a lookup.
TEST(ProtocolDictionary, FixedNumbersAreTheNamesNumbers)
{
    const NamePair fixed[] = {
        {KRA_ID_VEID, "veid"},
        {KRA_ID_SYSTEM, "system"},
        {KRA_ID_HOST, "host"},
        {KRA_ID_VE_LIST, "ve_list"},
        {KRA_ID_MESSAGE, "message"},
        {KRA_ID_START_VEID, "start_veid"},
        {KRA_ID_END_VEID, "end_veid"},
        {KRA_ID_DATA, "data"},
        {KRA_ID_ORIGIN, "origin"},
        {KRA_ID_ERROR, "error"},
        {KRA_ID_PACKET, "packet"},
        {KRA_ID_AUTH, "auth"},
        {KRA_ID_COOKIE, "cookie"},
        {KRA_ID_TARGET, "target"},
        {KRA_ID_OK, "ok"},
        {KRA_ID_CODE, "code"},
        {KRA_ID_VE_RANGE, "ve_range"},
        {KRA_ID_SRC, "src"},
        {KRA_ID_DIRECTOR, "director"},
        {KRA_ID_INDEX, "index"},
        {KRA_ID_DST, "dst"},
        {KRA_ID_SESSION, "session"},
    };
    expectPairs(fixed, TextIDMap, IDTextMap);
}

TEST(ProtocolDictionary, MissesLeaveTablesUnchanged)
{
    // Lookup with [] gives an empty name for an unknown number, and the find that follows still
    // fails. So these lookups add no entry, unlike std::map, and the sizes checked at the end
    // confirm it.
    for (int number : {0, 200, 218, 219, 263, 1000, 1310, 1851, 1875}) {
        SCOPED_TRACE(number);
        EXPECT_EQ("", IDTextMap[number]);
        EXPECT_EQ("", NSIDTextMap[number]);
        EXPECT_EQ(IDTextMap.end(), IDTextMap.find(number));
        EXPECT_EQ(NSIDTextMap.end(), NSIDTextMap.find(number));
    }
    // The namespace and element numbers of one word are separate vocabularies.
    EXPECT_EQ(IDTextMap.end(), IDTextMap.find(201));
    EXPECT_EQ(NSIDTextMap.end(), NSIDTextMap.find(1001));
    // Case changes, a trailing space and near-miss spellings of listed names all miss.
    for (const char* name :
         {"Alerts", "no_such_name", "mail_tempate", "alerts ", "packet_headers"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, TextIDMap[name]);
        EXPECT_EQ(0, TextNSIDMap[name]);
        EXPECT_EQ(TextIDMap.end(), TextIDMap.find(name));
        EXPECT_EQ(TextNSIDMap.end(), TextNSIDMap.find(name));
    }
    // The empty name is a namespace only.
    EXPECT_EQ(TextIDMap.end(), TextIDMap.find(""));
    EXPECT_EQ(60u, TextNSIDMap.size());
    EXPECT_EQ(60u, NSIDTextMap.size());
    EXPECT_EQ(854u, TextIDMap.size());
    EXPECT_EQ(854u, IDTextMap.size());
}

// At-exit handlers registered after the library loaded run before the
// dictionary goes, so they can still look names up; the dictionary's own
// destruction then ends the process cleanly.
void lookUpAtExit()
{
    // Exits with status 2 if any lookup gives the wrong answer, so the parent sees the failure in
    // the exit status; _exit skips the remaining handlers.
    if (TextIDMap["objects"] != 1874 || IDTextMap[1874] != "objects" || NSIDTextMap[251] != "" ||
        TextNSIDMap["authm"] != 262)
        _exit(2);
}

TEST(ProtocolDictionary, OutlivesLaterAtExitHandlers)
{
    // The child registers the handler and exits, so exit-time cleanup runs in a process of its own
    // and the test process keeps its dictionary. The parent expects a normal exit with status 0.
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        atexit(lookUpAtExit);
        exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
