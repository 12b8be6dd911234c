// The record list family of the value serializers, and the migration
// records: options, haul parameters, VE pair lists and the notes of a
// hardware-node configuration, written and read in their element forms.
#include "lib/clients-backup/BackupTestSupport.h"

#include "lib/clients-backup/KRACalculateHWNodeNotes.h"
#include "lib/clients-backup/KRAMigrateOptions.h"
#include "lib/clients-backup/KRAMigrateParams.h"
#include "lib/clients-backup/KRAMigrateVEPairList.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include "common/IDRangeArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// value written as element id under data; data rendered.
template <class T>
std::string written(const T& value, const char* element = "options")
{
    RecordMessage out;
    EXPECT_EQ(0, kraMessagePutValue(out.cursor.get(), value, idOf(element)));
    EXPECT_EQ("data", out.cursor->curName());
    return out.data();
}

// Writes value as element, reads it back into *read; the read's result.
template <class T>
int roundTrip(const T& value, T* read, const char* element = "options")
{
    RecordMessage out;
    kraMessagePutValue(out.cursor.get(), value, idOf(element));
    return kraMessageGetValue(out.cursor.get(), read, idOf(element));
}

// Counts its calls; reads a text and refuses the text "bad".
struct CountingSerializer {
    int* calls;
    int getValue(KRAMessageIterator* it, std::string* value)
    {
        ++*calls;
        return it->getValue(value, 0) == 0 && *value != "bad" ? 0 : -1;
    }
};

struct RefusingSerializer {
    int getValue(KRAMessageIterator* it, std::string* value)
    {
        int calls = 0;
        return CountingSerializer{&calls}.getValue(it, value);
    }
};

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += item + ";";
    return text;
}

} // namespace

// ---- The family --------------------------------------------------------------

TEST(ValueSerializerFamilyTest, EdgeCases)
{
    const std::string binary("a\0b\xff", 4);
    struct Row {
        const char* name;
        std::string tree; // below the root before the call
        std::function<int(KRAMessageIterator*, std::vector<std::string>*)> call;
        int result;
        std::vector<std::string> list; // after the call, from {"old"}
        std::string data;              // data after the call
    } rows[] = {
        {"empty list with a list element",
         "data",
         [](KRAMessageIterator* it, std::vector<std::string>*) {
             return kraMessagePutVectorBase64(it, std::vector<std::string>(), idOf("path"),
                                              idOf("exclude"));
         },
         0,
         {"old"},
         "data{exclude}"},
        {"empty list without one",
         "data",
         [](KRAMessageIterator* it, std::vector<std::string>*) {
             return kraMessagePutVector(it, std::vector<std::string>(), idOf("id"), 0);
         },
         0,
         {"old"},
         "data"},
        {"absent list element",
         "data{id=a}",
         [](KRAMessageIterator* it, std::vector<std::string>* list) {
             return kraMessageGetVector(it, list, idOf("id"), idOf("exclude"));
         },
         0,
         {"old"},
         "data{id=a}"},
        {"second of three unreadable",
         "data{id=a,id=bad,id=c,name=n}",
         [](KRAMessageIterator* it, std::vector<std::string>* list) {
             int result =
                 kraMessageGetVectorEx<std::string, RefusingSerializer>(it, list, idOf("id"), 0);
             std::string name;
             // The cursor is back where it began: its other children read.
             EXPECT_EQ(0, it->getValue(&name, idOf("name")));
             EXPECT_EQ("n", name);
             return result;
         },
         -1,
         {"old", "a"},
         "data{id=a,id=bad,id=c,name=n}"},
        {"items inside a list element",
         "data{exclude{id=a,id=b}}",
         [](KRAMessageIterator* it, std::vector<std::string>* list) {
             return kraMessageGetVector(it, list, idOf("id"), idOf("exclude"));
         },
         0,
         {"old", "a", "b"},
         "data{exclude{id=a,id=b}}"},
        {"bytes round-trip, one empty",
         "data",
         [&](KRAMessageIterator* it, std::vector<std::string>* list) {
             kraMessagePutVectorBase64(it, std::vector<std::string>{binary, ""}, idOf("path"), 0);
             return kraMessageGetVectorBase64(it, list, idOf("path"), 0);
         },
         0,
         {"old", binary, ""},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage at(row.tree);
        std::vector<std::string> list{"old"};
        EXPECT_EQ(row.result, row.call(at.cursor.get(), &list));
        EXPECT_EQ("data", at.cursor->curName());
        EXPECT_EQ(joined(row.list), joined(list));
        if (!row.data.empty()) {
            EXPECT_EQ(row.data, at.data());
        }
    }
}

TEST(ValueSerializerFamilyTest, Base64ItemsTravelEncoded)
{
    RecordMessage at;
    kraMessagePutVectorBase64(at.cursor.get(), std::vector<std::string>{"ab", ""}, idOf("path"), 0);
    char* text = at.message->toText(nullptr, false, std::string());
    ASSERT_NE(nullptr, text);
    std::string xml(text);
    free(text);
    EXPECT_NE(std::string::npos, xml.find("YWI=")) << xml; // "ab"
    EXPECT_EQ(std::string::npos, xml.find(">ab<")) << xml;
}

TEST(ValueSerializerFamilyTest, ValueReadsNeedTheirElement)
{
    RecordMessage at("data{id=x}");
    int calls = 0;
    std::string value = "kept";
    EXPECT_EQ(-1, kraMessageGetValueEx(at.cursor.get(), &value, idOf("name"),
                                       CountingSerializer{&calls}));
    EXPECT_EQ(0, calls);
    EXPECT_EQ("kept", value);
    ASSERT_EQ(0, at.cursor->seek(idOf("id")));
    EXPECT_EQ(0, kraMessageGetValue(at.cursor.get(), &value, 0));
    EXPECT_EQ("x", value);
    EXPECT_EQ("id", at.cursor->curName());
}

// ---- Options ---------------------------------------------------------------

TEST(MigrateOptionsTest, V2VForms)
{
    struct Row {
        const char* name;
        bool force;
        bool nostart;
        int remove;
        std::string data;
        int readRemove; // remove after reading back into a record holding -1
    } rows[] = {
        {"defaults", false, false, -1, "data{options{force=0}}", -1},
        {"remove 0", false, false, 0, "data{options{force=0,remove=0}}", 0},
        {"nostart", false, true, -1, "data{options{force=0,nostart}}", -1},
        {"all set, remove read as a flag", true, true, 5, "data{options{force=1,nostart,remove=5}}",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAV2VMigrateOptions options;
        options.force = row.force;
        options.nostart = row.nostart;
        options.remove = row.remove;
        EXPECT_EQ(row.data, written(options));
        KRAV2VMigrateOptions read;
        read.nostart = !row.nostart;
        EXPECT_EQ(0, roundTrip(options, &read));
        EXPECT_EQ(row.force, read.force);
        EXPECT_EQ(row.nostart, read.nostart);
        EXPECT_EQ(row.readRemove, read.remove);
    }
}

TEST(MigrateOptionsTest, P2VDefaultsAndFullRecord)
{
    KRAP2VMigrateOptions empty;
    EXPECT_EQ("data{options{keep_dst=0,exclude}}", written(empty));

    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    ASSERT_NE(nullptr, config);
    ASSERT_EQ(0, config->setHostname("h1"));
    const std::string odd("/srv/\x01\xfe\0x", 9);
    KRAP2VMigrateOptions full;
    full.setVEConfig(config.get());
    full.keepDst = 1;
    full.excludes = {"/tmp", odd};
    full.services.resize(2);
    full.services[0].name = "sshd";
    full.services[1].name = "crond";
    full.quotaPartition = "/srv";

    // Element order, with the byte values left out of the rendering.
    RecordMessage at;
    kraMessagePutValue(at.cursor.get(), full, idOf("options"));
    ASSERT_EQ(0, at.cursor->seek(idOf("options")));
    std::string order;
    ASSERT_EQ(0, at.cursor->firstChild());
    do
        order += at.cursor->curName() + ",";
    while (at.cursor->nextSibling() == 0);
    at.cursor->seekUp();
    EXPECT_EQ("ve_config,keep_dst,exclude,service,service,quota,", order);
    EXPECT_EQ("options{quota{partition{name=/srv}}}",
              "options{" + TreeBuilder::renderAt(at.message.get(), "data/options/quota") + "}");
    EXPECT_EQ("service{name=sshd}",
              TreeBuilder::renderAt(at.message.get(), "data/options/service"));
    at.cursor->seekUp();

    KRAP2VMigrateOptions read;
    ASSERT_EQ(0, kraMessageGetValue(at.cursor.get(), &read, idOf("options")));
    ASSERT_NE(nullptr, read.veConfig());
    EXPECT_STREQ("h1", read.veConfig()->getHostname());
    EXPECT_EQ(1, read.keepDst);
    EXPECT_EQ(joined(full.excludes), joined(read.excludes));
    ASSERT_EQ(2u, read.services.size());
    EXPECT_EQ("crond", read.services[1].name);
    EXPECT_EQ("/srv", read.quotaPartition);
}

TEST(MigrateOptionsTest, P2VReading)
{
    struct Row {
        const char* name;
        std::string tree;
        int result;
        int keepDst;
        std::string excludes;
    } rows[] = {
        {"nothing: a new empty configuration", "data{options}", 0, 0, "old;"},
        {"keep_dst as a flag", "data{options{keep_dst=7}}", 0, 1, "old;"},
        {"service without name", "data{options{service{id=x}}}", -1, 0, "old;"},
        {"unreadable configuration", "data{options{ve_config{os_template}}}", -1, 0, "old;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage at(row.tree);
        KRAP2VMigrateOptions read;
        read.excludes = {"old"};
        EXPECT_EQ(row.result, kraMessageGetValue(at.cursor.get(), &read, idOf("options")));
        EXPECT_EQ("data", at.cursor->curName());
        EXPECT_NE(nullptr, read.veConfig());
        EXPECT_EQ(row.keepDst, read.keepDst);
        EXPECT_EQ(row.excludes, joined(read.excludes));
    }
}

TEST(MigrateOptionsTest, P2VCopiesHoldTheirOwnHandle)
{
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    ASSERT_NE(nullptr, config);
    ASSERT_TRUE(config->isLast());
    {
        KRAP2VMigrateOptions first;
        first.setVEConfig(config.get());
        EXPECT_FALSE(config->isLast());
        std::unique_ptr<KRAP2VMigrateOptions> second(new KRAP2VMigrateOptions(first));
        KRAP2VMigrateOptions third;
        third = *second;
        third = third; // self-assignment keeps the handle
        ASSERT_NE(nullptr, third.veConfig());
        EXPECT_NE(first.veConfig(), third.veConfig());
        second.reset();
        KRAP2VMigrateOptions none;
        first = none; // drops first's handle
        EXPECT_EQ(nullptr, first.veConfig());
        EXPECT_FALSE(config->isLast());
        third.setVEConfig(nullptr);
        EXPECT_TRUE(config->isLast());
        third.setVEConfig(config.get());
    }
    EXPECT_TRUE(config->isLast());
}

TEST(MigrateOptionsTest, V2PCarriesNothing)
{
    KRAV2PMigrateOptions options;
    options.paths = {"/x"};
    options.partition = "/srv";
    EXPECT_EQ("data{options}", written(options));
    EXPECT_EQ(0, roundTrip(options, &options));
}

// ---- Haul parameters ---------------------------------------------------------

TEST(MigrateParamsTest, FormsAndRequiredElements)
{
    KRAV2VMigrateOptions force;
    force.force = true;
    EXPECT_EQ("data{param{src_veid=101,dst_veid=202,options{force=1}}}",
              written(KRAMigrateV2VSerializerParams(101, 202, force), "param"));
    KRAMigrateV2PSerializerParams v2p;
    v2p.veid = 7;
    EXPECT_EQ("data{param{veid=7,options}}", written(v2p, "param"));
    KRAMigrateP2VSerializerParams p2v;
    p2v.veid = 9;
    EXPECT_EQ("data{param{veid=9,options{keep_dst=0,exclude}}}", written(p2v, "param"));

    struct Row {
        const char* name;
        std::string tree;
        int v2v;
        int p2v;
        int v2p;
    } rows[] = {
        {"complete", "data{param{src_veid=1,dst_veid=2,veid=3,options}}", 0, 0, 0},
        {"no options", "data{param{src_veid=1,dst_veid=2,veid=3}}", -1, -1, -1},
        {"no ids", "data{param{options}}", -1, -1, -1},
        {"no destination", "data{param{src_veid=1,veid=x,options}}", -1, -1, -1},
        {"unreadable options", "data{param{veid=3,options{service}}}", -1, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordMessage at(row.tree);
        KRAMigrateV2VSerializerParams v2vRead;
        KRAMigrateP2VSerializerParams p2vRead;
        KRAMigrateV2PSerializerParams v2pRead;
        EXPECT_EQ(row.v2v, kraMessageGetValue(at.cursor.get(), &v2vRead, idOf("param")));
        EXPECT_EQ(row.p2v, kraMessageGetValue(at.cursor.get(), &p2vRead, idOf("param")));
        EXPECT_EQ(row.v2p, kraMessageGetValue(at.cursor.get(), &v2pRead, idOf("param")));
        EXPECT_EQ("data", at.cursor->curName());
        if (row.v2v == 0) {
            EXPECT_EQ(1, v2vRead.srcVeid);
            EXPECT_EQ(2, v2vRead.dstVeid);
            EXPECT_EQ(3, p2vRead.veid);
        }
    }
}

// ---- Pair lists --------------------------------------------------------------

TEST(MigrateVEPairListTest, TextAndSets)
{
    struct Row {
        std::vector<KRAMigrateVEPair> pairs;
        std::string text;
    } rows[] = {
        {{{101, 101}, {102, 205}}, "101,102:205"},
        {{{5, 5}, {6, 6}}, "5,6"},
        {{}, ""},
    };
    for (const Row& row : rows) {
        KRAMigrateVEPairList list;
        list.assign(row.pairs.begin(), row.pairs.end());
        EXPECT_EQ(row.text, std::string(list));
    }

    KRAMigrateVEPairList list;
    list.emplace_back(1, 2);
    IDRangeArray set;
    set.insert(3);
    set.insert(7, 8);
    list.fromIDRangeArray(set);
    EXPECT_EQ("3,7,8", std::string(list));

    list.assign(1, KRAMigrateVEPair(1, 10));
    IDRangeArray both = list.toIDRangeArray();
    EXPECT_EQ(2u, both.count());
    EXPECT_TRUE(both.contain(1u));
    EXPECT_TRUE(both.contain(10u));
}

// ---- Notes of a hardware-node configuration ----------------------------------

TEST(CalculateHWNodeNotesTest, ItemsAppendAndBadItemsStopTheirList)
{
    const std::string odd("/\0\xff", 3);
    KRACalculateHWNodeNotes notes;
    notes.warnings.resize(1);
    notes.warnings[0].message = "w1";
    notes.warnings[0].level = 3;
    notes.excludes.resize(1);
    notes.excludes[0].path = odd;
    notes.excludes[0].discardable = true;
    RecordMessage at;
    kraMessagePutValue(at.cursor.get(), notes, 0);
    EXPECT_EQ("warning{message=w1}", TreeBuilder::renderAt(at.message.get(), "data/warning"));
    KRACalculateHWNodeNotes read = notes;
    EXPECT_EQ(0, kraMessageGetValue(at.cursor.get(), &read, 0));
    ASSERT_EQ(2u, read.warnings.size());
    EXPECT_EQ(0, read.warnings[1].level); // never travels
    ASSERT_EQ(2u, read.excludes.size());
    EXPECT_EQ(odd, read.excludes[1].path);
    EXPECT_TRUE(read.excludes[1].discardable);

    RecordMessage broken(
        "data{warning{message=a},warning,warning{message=c},exclude{discardable=1}}");
    KRACalculateHWNodeNotes partial;
    EXPECT_EQ(0, kraMessageGetValue(broken.cursor.get(), &partial, 0));
    ASSERT_EQ(1u, partial.warnings.size());
    EXPECT_EQ("a", partial.warnings[0].message);
    EXPECT_TRUE(partial.excludes.empty());
}
