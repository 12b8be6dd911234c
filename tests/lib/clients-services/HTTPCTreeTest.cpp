// The web-server configuration tree in messages: written under an element
// and read back, replies read into a tree, and the nesting bound in both
// directions.
#include "lib/clients-services/HTTPCTestSupport.h"

#include "lib/clients-services/KRAHTTPCAgent.h"
#include "lib/clients-services/KRAHTTPCAnswers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define KRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRA_TEST_ASAN 1
#endif
#endif
#ifdef KRA_TEST_ASAN
// The sanitizer's allocator statistics (its header does not come with every
// compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// Heap bytes in use by the process: a parse that frees what it dropped
// leaves it where it was. glibc's allocator counts the small blocks its
// per-thread cache holds as in use, and hands them out again without a
// change in the count, so its figure is read only where that cache is off
// (allocatorWithoutCache).
size_t liveHeapBytes()
{
#ifdef KRA_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The environment of a copy of this program whose allocator keeps no
// per-thread cache (the sanitizer's allocator ignores it).
std::vector<std::string> allocatorWithoutCache()
{
    const char* given = getenv("GLIBC_TUNABLES");
    std::string tunables = given && *given ? std::string(given) + ":" : std::string();
    return {"GLIBC_TUNABLES=" + tunables + "glibc.malloc.tcache_count=0"};
}

// Reads the "tree" element of the reply data{httpc{tree{items}}} into tree.
int readTree(const std::string& items, KRAHTTPCTree& tree)
{
    OwnedMessage reply =
        treeMessage(items.empty() ? "data/httpc/tree" : "data/httpc/tree{" + items + "}");
    KRAMessageIteratorPtr at(reply->newIterator());
    EXPECT_EQ(0, at->seek("data/httpc/tree"));
    return KRAHTTPCTreeParser::parseTree(tree, at.get());
}

// A message data/httpc/tree whose tree element holds levels nested
// sections, written with the cursor (deeper than a packet may arrive).
OwnedMessage chainMessage(int levels)
{
    OwnedMessage message = treeMessage("data/httpc/tree");
    KRAMessageIteratorPtr at(message->newIterator());
    EXPECT_EQ(0, at->seek("data/httpc/tree"));
    for (int i = 0; i < levels; ++i) {
        EXPECT_EQ(0, at->newChild("section", ""));
        at->putValueBase64(std::string("s"), idOf("name"));
    }
    return message;
}

int readChain(int levels, KRAHTTPCTree& tree)
{
    OwnedMessage message = chainMessage(levels);
    KRAMessageIteratorPtr at(message->newIterator());
    EXPECT_EQ(0, at->seek("data/httpc/tree"));
    return KRAHTTPCTreeParser::parseTree(tree, at.get());
}

} // namespace

TEST(HTTPCTreeTest, WrittenSectionsFirstAndReadBackInOrder)
{
    KRAHTTPCTree tree;
    KRAHTTPCTree& s1 = addSection(tree, "S1", "v1");
    addSection(s1, "S1a", "");
    addDirective(s1, "d", "dv");
    addSection(tree, "S2", "v2");
    addDirective(tree, "D1", "");
    addDirective(tree, "", "only value");

    OwnedMessage message = treeMessage("data/httpc/tree");
    KRAMessageIteratorPtr at(message->newIterator());
    ASSERT_EQ(0, at->seek("data/httpc/tree"));
    std::for_each(tree.sections.begin(), tree.sections.end(),
                  KRAHTTPCAgent::SerializeKRAHTTPCSection(at.get()));
    std::for_each(tree.directives.begin(), tree.directives.end(),
                  KRAHTTPCAgent::SerializeKRAHTTPCDirective(at.get()));
    EXPECT_EQ("tree", at->curName());
    EXPECT_EQ("tree{section{name,value,section{name,value},directive{name,value}},"
              "section{name,value},directive{name,value},directive{name,value}}",
              TreeBuilder::render(at.get()));

    KRAHTTPCTree back;
    ASSERT_EQ(0, KRAHTTPCTreeParser::parseTree(back, at.get()));
    EXPECT_EQ("S1=v1{S1a={},d=dv},S2=v2{},D1=,=only value", describe(back));
    EXPECT_EQ("tree", at->curName());
}

TEST(HTTPCTreeTest, RepliesRead)
{
    struct Row {
        const char* name;
        std::string items;
        int result;
        std::string tree; // describe() of the tree read into one holding "old"
    } rows[] = {
        {"an empty tree", "", 0, "old="},
        {"elements interleaved in the reply",
         "directive{" + nameValue("D1", "1") + "},section{" + nameValue("S1", "a") +
             "},directive{" + nameValue("D2", "2") + "},section{" + nameValue("S2", "b") + "}",
         0, "S1=a{},S2=b{},old=,D1=1,D2=2"},
        {"empty names and values", "section{" + nameValue("", "") + "},directive{" +
                                       nameValue("", "") + "}",
         0, "={},old=,="},
        {"a directive with only its name", "directive{name==d}", 0,
         "old=,d="},
        {"a section without children", "section{name==s}", 0,
         "s={},old="},
        {"unknown children are ignored",
         "veid=3,section{" + nameValue("s", "v") + ",stamp=4,directive{" + nameValue("d", "") +
             ",path=x}}",
         0, "s=v{d=},old="},
        {"a section without name ends the read",
         "section{" + nameValue("S1", "") + "},section{value==v" +
             ",section{" + nameValue("inner", "") + "}},section{" + nameValue("S3", "") +
             "},directive{" + nameValue("D", "") + "}",
         -1, "S1={},old="},
        {"a nested item without name drops its section",
         "section{" + nameValue("S1", "") + ",directive{value==v}}", -1,
         "old="},
        {"a directive without name keeps those before",
         "section{" + nameValue("S", "") + "},directive{" + nameValue("D1", "") +
             "},directive{value==v},directive{" + nameValue("D3", "") +
             "}",
         -1, "S={},old=,D1="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAHTTPCTree tree;
        addDirective(tree, "old");
        EXPECT_EQ(row.result, readTree(row.items, tree));
        EXPECT_EQ(row.tree, describe(tree));
    }
}

// Run by AFailedItemIsFreed in a fresh copy of this program, whose allocator
// counts exactly what is in use.
TEST(HTTPCTreeChild, AFailedItemIsFreed)
{
    if (!kratest::enteredFreshProcess())
        GTEST_SKIP() << "runs only when started by HTTPCTreeTest.AFailedItemIsFreed";
    const std::string items = "section{" + nameValue("S1", "") + "},section{" +
                              nameValue("S2", std::string(4096, 'x')) + ",section{" +
                              nameValue("inner", std::string(4096, 'y')) +
                              "},directive{value==v}}";
    OwnedMessage reply = treeMessage("data/httpc/tree{" + items + "}");
    KRAMessageIteratorPtr first(reply->newIterator());
    KRAMessageIteratorPtr at(reply->newIterator());
    ASSERT_EQ(0, first->seek("data/httpc/tree"));
    ASSERT_EQ(0, at->seek("data/httpc/tree"));
    // A first parse, so that what the path sets up once in a process (a
    // table built at its first use) is not counted as kept by the parse.
    {
        KRAHTTPCTree warm;
        EXPECT_EQ(-1, KRAHTTPCTreeParser::parseTree(warm, first.get()));
    }
    size_t before = liveHeapBytes();
    {
        KRAHTTPCTree tree;
        EXPECT_EQ(-1, KRAHTTPCTreeParser::parseTree(tree, at.get()));
        EXPECT_EQ("S1={}", describe(tree));
    }
    EXPECT_EQ(before, liveHeapBytes());
}

TEST(HTTPCTreeTest, AFailedItemIsFreed)
{
    EXPECT_EQ(0, kratest::runInFreshProcess("HTTPCTreeChild.AFailedItemIsFreed",
                                            allocatorWithoutCache()));
}

TEST(HTTPCTreeTest, NestingIsBounded)
{
    KRAHTTPCTree tree;
    EXPECT_EQ(-1, readChain(10000, tree));
    EXPECT_TRUE(tree.sections.empty());

    KRAHTTPCTree deepest;
    ASSERT_EQ(0, readChain(KRAHTTPCTree::kMaxSectionDepth, deepest));
    EXPECT_FALSE(deepest.deeperThan(KRAHTTPCTree::kMaxSectionDepth));
    EXPECT_TRUE(deepest.deeperThan(KRAHTTPCTree::kMaxSectionDepth - 1));

    KRAHTTPCTree tooDeep;
    EXPECT_EQ(-1, readChain(KRAHTTPCTree::kMaxSectionDepth + 1, tooDeep));
    EXPECT_TRUE(tooDeep.sections.empty());
}
