// The records of the file manager: the listing parser, the writer and reader
// of one file record, filters, name references, credentials and resource
// names.
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/clients-content/KRAFileFilter.h"
#include "lib/clients-content/KRAFileType.h"
#include "lib/clients-content/KRAFilesParser.h"
#include "lib/clients-content/KRAURI.h"
#include "lib/request/KRAUserCredentials.h"

#include <gtest/gtest.h>

using namespace kralibtest;

namespace {

// name:mask of each record, its own records in brackets.
std::string shape(const KRAFileList& list)
{
    std::string out;
    for (const KRAFileType* file : list) {
        // Records are separated by a space and written as name:validMask, and any nested records
        // follow in brackets, recursively. For example, a record d with mask 1 holding x and y
        // gives "d:1[x:0 y:2]".
        out += (out.empty() ? "" : " ") + file->name + ":" + std::to_string(file->validMask);
        if (!file->empty())
            out += "[" + shape(*file) + "]";
    }
    return out;
}

// The notation writes texts only: turns the names of the "file" elements
// below the cursor into bytes and their dates into time values, as a server
// writes them.
void asServerWrites(KRAMessageIterator* it)
{
    // If the cursor has no matching child, the function returns and leaves the tree unchanged.
    if (it->firstChild(1161) != 0)
        return;
    do {
        std::string text;
        if (it->getValue(&text, 1026) == 0)
            it->putValueBase64(text, 1026);
        // std::stol throws when the date text is not a number, so the trees here only use numeric
        // dates.
        if (it->getValue(&text, 1023) == 0)
            it->putValueTime(std::stol(text), 1023);
        // The function recurses into each element before moving to its next sibling, so nested
        // records are converted too. The final seekUp puts the cursor back on the element it
        // started from.
        asServerWrites(it);
    } while (it->nextSibling(1161) == 0);
    it->seekUp();
}

} // namespace

TEST(FileRecordsTest, ListingAnswers)
{
    struct Row {
        const char* name;
        std::string tree;
        int result;
        std::string shape; // appended after the record "old"
    } rows[] = {
        {"no file", "ok", 0, "old:0"},
        {"name and size", "file{name=a,size=5}", 0, "old:0 a:64"},
        {"nested in answer order", "file{name=d,file{name=x},file{name=y,mode=1},type=2}", 0,
         "old:0 d:1[x:0 y:2]"},
        {"every field",
         "file{name=f,type=1,mode=2,user=u,group=g,uid=3,gid=4,links=5,"
         "link_name=t,size=6,date=7}",
         0, "old:0 f:1023"},
        {"second without name keeps the first", "file{name=a},file{size=1},file{name=c}", -1,
         "old:0 a:0"},
        {"nested without name", "file{name=a,file{size=1}}", -1, "old:0 a:0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAFileList list;
        // The list already holds a record named "old". Every row expects it to stay first, which
        // shows the parser appends to the list and never clears it.
        list.push_back(new KRAFileType);
        list[0]->name = "old";
        // Each tree is given server-form bytes and times by asServerWrites before the parser sees
        // it.
        EXPECT_EQ(row.result, parseAt("filem", row.tree, KRAFilesParser(&list), asServerWrites));
        EXPECT_EQ(row.shape, shape(list));
    }

    // Repeated offsets are all collected, in the order they appear. A missing type stays 0.
    KRAFileList list;
    ASSERT_EQ(0, parseAt("filem",
                         "file{name=a,offset=3,offset=10,size=5,uid=7,user=root,date=9,"
                         "link_name=b}",
                         KRAFilesParser(&list), asServerWrites));
    ASSERT_EQ(1u, list.size());
    const KRAFileType& file = *list[0];
    EXPECT_EQ((std::vector<long long>{3, 10}), file.offsets);
    EXPECT_EQ(5, file.size);
    EXPECT_EQ(7, file.uid);
    EXPECT_EQ("root", file.user);
    EXPECT_EQ(9, file.date);
    EXPECT_EQ("b", file.linkName);
    EXPECT_EQ(0, file.type);
    // A null list is accepted, and the parse still returns 0.
    EXPECT_EQ(0, parseAt("filem", "file{name=a}", KRAFilesParser(nullptr)));
}

TEST(FileRecordsTest, WrittenAndReadBack)
{
    // A tree freed whole by its list (LeakSanitizer watches).
    KRAFileType root;
    root.name = "dir";
    root.push_back(new KRAFileType);
    root[0]->name = "sub";
    root[0]->push_back(new KRAFileType);
    root[0]->at(0)->name = "leaf";
    root.size = 1LL << 40;
    root.date = 1700000000;
    root.user = "u";
    root.linkName = "t";
    root.offsets = {4};

    OwnedMessage message = treeMessage("data");
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    // The writer emits every field of each record whatever its validMask. Nested records come
    // first, offsets are not written, and the size 1<<40 renders in full as 1099511627776.
    EXPECT_EQ(0, kraMessagePutValue(cursor.get(), root, 0));
    // Nested records first, every field whatever the mask, no offsets. The
    // rendering shows no bytes and no time values.
    const std::string empty =
        "name,type=0,mode=0,user,group,uid=0,gid=0,size=0,date,links=0,link_name";
    EXPECT_EQ("data{file{file{" + empty + "}," + empty +
                  "},name,type=0,mode=0,user=u,group,uid=0,gid=0,size=1099511627776,"
                  "date,links=0,link_name=t}",
              TreeBuilder::render(cursor.get()));

    KRAFileType read;
    // A read leaves validMask as it was (5 here). It brings back no nested records and no offsets.
    read.validMask = 5;
    ASSERT_EQ(0, kraMessageGetValue(cursor.get(), &read, 0));
    EXPECT_EQ("dir", read.name);
    EXPECT_EQ(root.size, read.size);
    EXPECT_EQ(root.date, read.date);
    EXPECT_EQ("t", read.linkName);
    EXPECT_EQ(5u, read.validMask);
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(read.offsets.empty());

    // A missing name fails; missing fields stay as they were.
    OwnedMessage partial = treeMessage("data{size=3}");
    KRAMessageIteratorPtr at(partial->newIterator());
    ASSERT_EQ(0, at->seek("data"));
    // With no name element the read fails. Once a Base64 name is added, the same tree reads as 0.
    EXPECT_EQ(-1, kraMessageGetValue(at.get(), &read, 0));
    ASSERT_EQ(0, at->putValueBase64(std::string("n"), 1026));
    ASSERT_EQ(0, kraMessageGetValue(at.get(), &read, 0));
    // The size is taken from the tree. The user "u" is not in this tree, so it keeps the value
    // from the previous read.
    EXPECT_EQ(3, read.size);
    EXPECT_EQ("u", read.user);

    // Lists: an empty one with a container leaves an empty container.
    KRAFileList none;
    // With container id 1009, an empty list still writes an empty "list" element. With container
    // id 0 it writes nothing.
    EXPECT_EQ(
        0, (kraMessagePutVectorEx<KRAFileType*, FileTypeSerializer2>(at.get(), none, 1161, 1009)));
    EXPECT_EQ(0,
              (kraMessagePutVectorEx<KRAFileType*, FileTypeSerializer2>(at.get(), none, 1161, 0)));
    EXPECT_EQ("data{size=3,name,list}", TreeBuilder::render(at.get()));
}

TEST(FileRecordsTest, MasksReferencesAndCredentials)
{
    KRAFileType file;
    file.setValid(KRAFileType::ValidSize);
    file.setValid(KRAFileType::ValidLinkName);
    // The resulting mask 0x240 is the size bit 0x40 plus the link-name bit 0x200. The value 0x400
    // leaves no trace in it.
    file.setValid(static_cast<KRAFileType::ValidMask>(0x400));
    EXPECT_EQ(0x240u, file.validMask);

    KRAFileFilter filter;
    filter.validMask = (1u << KRAFileFilter::UserBit) | (1u << KRAFileFilter::BlockBit);
    // The filter has bits 1 and 10 set, so isValid is true for those two only. It is false for -1,
    // for 32 and for every other bit.
    for (int bit : {-1, 0, 1, 2, 9, 10, 11, 32})
        EXPECT_EQ(bit == 1 || bit == 10, filter.isValid(bit)) << bit;

    KRANameID byName(std::string("www"));
    KRANameID byId(42);
    EXPECT_TRUE(byName.isName());
    EXPECT_FALSE(byName.isID());
    // A name reference converts to int as -1. A numeric reference converts to its digits as a
    // string, as the "42" below shows.
    EXPECT_EQ(-1, static_cast<int>(byName));
    EXPECT_EQ("www", static_cast<std::string>(byName));
    EXPECT_TRUE(byId.isID());
    EXPECT_EQ(42, byId.getID());
    EXPECT_EQ(42, static_cast<int>(byId));
    EXPECT_EQ("42", static_cast<std::string>(byId));

    KRAUserCredentials credentials(5, 6);
    EXPECT_EQ(5, credentials.user.getID());
    EXPECT_EQ(6, credentials.group.getID());
    EXPECT_EQ(0, credentials.umask);
    KRAUserCredentials copy;
    credentials.groups.push_back(KRANameID(std::string("g")));
    credentials.umask = 18;
    // Copy assignment carries over the groups vector and the umask, not only the user and group.
    copy = credentials;
    EXPECT_EQ(5, copy.user.getID());
    ASSERT_EQ(1u, copy.groups.size());
    EXPECT_EQ("g", copy.groups[0].getName());
    EXPECT_EQ(18, copy.umask);
}

TEST(FileRecordsTest, ResourceNames)
{
    struct Row {
        const char* text;
        const char* type;
        const char* path;
    } rows[] = {
        {"file:///etc/hosts", "file", "/etc/hosts"},
        {"ab://", "ab", ""},
        {"x://y", "", ""},
        {"d://dir", "", ""},
        {"://y", "", ""},
        {"ab://c://d", "ab", "c://d"},
        {"a://b://c", "", ""},
        {"/var/tmp", "", ""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        KRAURI uri;
        uri.setUri("old://held");
        uri.setUri(row.text);
        EXPECT_EQ(row.type, uri.getUriType());
        EXPECT_EQ(row.path, uri.getUriPath());
        EXPECT_EQ(*row.type != 0, uri.isValid());
        EXPECT_EQ(*row.type ? std::string(row.text) : "", uri.getUri());
    }
    KRAURI set;
    set.setUriType("t");
    set.setUriPath("p");
    // A name built from its parts joins the type and the path with "://".
    EXPECT_EQ("t://p", set.getUri());
}
