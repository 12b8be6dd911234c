// The XML message: deferred parsing of the payload, the exact received text,
// header attributes, framing, copy on write and the default form.
#include "XMLTestSupport.h"

#include "msg/KRAMsgFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <vector>

using namespace xmltest;

namespace {

const char kRequest[] =
    "<?xml version='1.0'?>\n<packet  id='1c4t2' priority=\"2\" version=\"3.0.3\">"
    "<origin>krclient3</origin><target>vem</target><session>s1</session>"
    "<data><vem><data>inner</data><name>ve 101</name></vem></data><cookie>c1</cookie></packet>";

// ---- Deferred parsing ------------------------------------------------------

struct DeferCase {
    // Received text, passed through received(), which appends the terminating NUL the wire
    // carries.
    const char* text;
    bool deferred; // the payload is left for later
};

// Only kRequest gets the deferred payload; a packet with no data section, an empty or attributed
// data element, a comment or a CDATA section makes init parse the whole text.
TEST(KRAXML, PayloadIsParsedOnlyWhenTheTextAllowsIt)
{
    const DeferCase cases[] = {
        {"<packet id=\"1\"><target>vem</target></packet>", false},
        {kRequest, true},
        {"<packet id=\"1\"><data/></packet>", false},
        {"<packet id=\"1\"><data a=\"1\"><x/></data></packet>", false},
        {"<packet id=\"1\"><!-- <data> --><data><x/></data></packet>", false},
        {"<packet id=\"1\"><data><![CDATA[x]]></data></packet>", false},
    };
    // A message counts as completely initialized exactly when its payload was not deferred, hence
    // the comparison with the negated flag.
    for (const DeferCase& c : cases) {
        Message m(received(c.text));
        ASSERT_TRUE(m.get()) << c.text;
        EXPECT_EQ(!c.deferred, xmlOf(m)->isCompletelyInitialized()) << c.text;
    }
}

TEST(KRAXML, HeaderReadsLeaveThePayloadUnparsedUntilSomebodyLooksIntoIt)
{
    Message m(received(kRequest));
    ASSERT_TRUE(m.get());
    HeaderView before = headerOf(m.get());
    EXPECT_EQ("1c4t2", before.id);
    EXPECT_EQ(2, before.priority);
    EXPECT_EQ(30003, before.version);
    EXPECT_EQ("vem", before.target);
    EXPECT_EQ("krclient3", before.origin);
    EXPECT_EQ("s1", before.session);
    Cursor it = cursorOf(m.get());
    std::string cookie;
    EXPECT_EQ(0, it->getValue(&cookie, "/cookie"));
    EXPECT_EQ("c1", cookie);
    EXPECT_FALSE(xmlOf(m)->isCompletelyInitialized());

    // Below the payload: the nested element named data is reached.
    std::string inner;
    // This path goes below data, which forces the full parse; the answer "inner" shows that the
    // nested element also named data was kept inside the payload and not taken for its end.
    EXPECT_EQ(0, it->getValue(&inner, "/data/vem/data"));
    EXPECT_EQ("inner", inner);
    EXPECT_TRUE(xmlOf(m)->isCompletelyInitialized());
    EXPECT_EQ(before, headerOf(m.get()));
}

TEST(KRAXML, MalformedTextIsRefusedWhateverTheShortcut)
{
    // A missing end tag, an unclosed root, text that is no XML, the empty string, and a second
    // element after the root are each refused by init, so received() returns null for every one.
    const char* texts[] = {"<packet><data><x></packet>", "<packet id=\"1\"><data></data>",
                           "not xml", "", "<packet><data>1</data></packet><extra/>"};
    for (const char* text : texts)
        EXPECT_EQ(nullptr, received(text)) << text;
    // The factory destroys what it cannot build.
    std::string wire = std::string("<packet><data><x></packet>") + '\0';
    // The wire copy includes its NUL and the size counts it, as a received frame does.
    EXPECT_EQ(nullptr, factoryKRAXML.newMessage(&wire[0], static_cast<int>(wire.size())));
}

// A payload that is not well formed is accepted at init because only the header is parsed then;
// the failure shows when the payload is completed.
TEST(KRAXML, MalformedPayloadFailsWhenItIsNeeded)
{
    Message m(received("<packet id=\"7\"><data><a></b></data></packet>"));
    ASSERT_TRUE(m.get());
    std::string id;
    // Succeeds because the id comes from the header, which init already parsed.
    EXPECT_EQ(0, m->getID(&id));
    // Once completion fails, the message has no document and later header reads and writes return
    // -1 as well.
    EXPECT_EQ(-1, xmlOf(m)->completeInit());
    EXPECT_EQ(nullptr, xmlOf(m)->document());
    EXPECT_EQ(-1, m->getID(&id));
    EXPECT_EQ(-1, m->setPriority(1));
}

// Texts whose header must read the same before the payload is parsed, after
// it, and in a message parsed whole.
TEST(KRAXML, HeaderIsTheSameBeforeAndAfterCompletion)
{
    // Each text is a trap for a section found by scanning: data inside a comment, header elements
    // on both sides of data, CDATA holding an end tag, an end tag with a blank, a nested data with
    // attributes, a prefixed x:data, and entity references in the header.
    const char* texts[] = {
        kRequest,
        "<packet id=\"a\"><!-- <data> "
        "--><target>t1</target><data>x</data><target>t2</target></packet>",
        "<packet "
        "id=\"b\"><data><![CDATA[</data><target>evil</target>]]></data><target>t</target></packet>",
        "<packet><data></data ><target>evil</target><data "
        "a=\"1\"></data><target>t</target></packet>",
        "<packet id=\"c\"><data><data a=\"1\">x</data "
        "><target>in</target></data><target>out</target></packet>",
        "<packet><data><x:data "
        "xmlns:x=\"u\"><target>in</target></x:data></data><target>out</target></packet>",
        "<packet "
        "id=\"&amp;&lt;\"><origin>a&amp;b</origin><data><q>&lt;data&gt;</q></data></packet>",
    };
    for (const char* text : texts) {
        Message deferred(received(text));
        ASSERT_TRUE(deferred.get()) << text;
        HeaderView before = headerOf(deferred.get());
        ASSERT_EQ(0, xmlOf(deferred)->completeInit()) << text;
        EXPECT_EQ(before, headerOf(deferred.get())) << text;

        // A fresh message given the text through encode parses it whole, the third reading the
        // header must agree with.
        Message whole(new KRAXML);
        std::string copy = text;
        ASSERT_EQ(0, whole->encode(&copy[0], static_cast<int>(copy.size())));
        EXPECT_EQ(before, headerOf(whole.get())) << text;
    }
}

TEST(KRAXML, InitReadsNoFurtherThanTheGivenLength)
{
    const std::string text = "<packet id=\"1\"><data><x/></data></packet>";
    // No NUL: exactly the given bytes, in a buffer of that size.
    std::vector<char> bytes(text.begin(), text.end());
    Message m(new KRAXML);
    // The buffer has no NUL, so init must stop at the given length; the decoded text equals the
    // input byte for byte.
    ASSERT_EQ(0, m->init(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(text, decoded(m.get()));
    // A shorter length cuts the text, which then does not parse.
    EXPECT_EQ(-1, m->init(bytes.data(), static_cast<int>(bytes.size()) - 1));
    EXPECT_EQ(-1, m->init(bytes.data(), 0));
    // A null buffer is refused even with a nonzero length.
    EXPECT_EQ(-1, m->init(nullptr, 10));
}

// ---- Writing as text -------------------------------------------------------

TEST(KRAXML, DecodeGivesTheReceivedTextUntilTheMessageChanges)
{
    Message m(received(kRequest));
    ASSERT_TRUE(m.get());
    int length = 0;
    // decoded() strips the NUL, while the length decode reports counts it: strlen(kRequest) + 1.
    EXPECT_EQ(kRequest, decoded(m.get(), &length));
    EXPECT_EQ(static_cast<int>(strlen(kRequest)) + 1, length);
    // Reading the payload does not change the text either.
    Cursor it = cursorOf(m.get());
    // Seeking into the payload completes the parse, yet decode still returns the received bytes
    // because nothing was changed.
    ASSERT_EQ(0, it->seek("/data/vem"));
    EXPECT_EQ(kRequest, decoded(m.get()));

    // A header change makes decode print the tree: the declaration comes out with double quotes,
    // the double blank before id becomes one, and priority shows 5.
    ASSERT_EQ(0, m->setPriority(5));
    std::string text = decoded(m.get(), &length);
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\"?>\n<packet id=\"1c4t2\" priority=\"5\""));
    EXPECT_NE(std::string::npos, text.find("<name>ve 101</name>"));
    EXPECT_EQ(static_cast<int>(text.size()) + 1, length);
}

TEST(KRAXML, DecodeOfANewPacket)
{
    Message m(newPacket());
    ASSERT_EQ(0, m->setPriority(2));
    // A new packet prints as a self-closing root after the declaration, with a trailing newline.
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet priority=\"2\"/>\n", decoded(m.get()));
    Message empty(new KRAXML);
    // A message that was never given a root cannot be decoded, so the helper returns its
    // "<failed>" marker.
    EXPECT_EQ("<failed>", decoded(empty.get()));
    // A root name holding a blank is refused.
    EXPECT_EQ(-1, empty->create("no name"));
}

TEST(KRAXML, TextFileRoundTrip)
{
    Message m(received(kRequest));
    ASSERT_TRUE(m.get());
    char path[] = "/tmp/kraxml-XXXXXX";
    // mkstemp replaces the X characters in place, so path names the created file; the descriptor
    // is closed because only the path is used.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0, m->toTextFile(path));
    Message back(new KRAXML);
    EXPECT_EQ(0, back->fromTextFile(path));
    unlink(path);
    EXPECT_EQ(headerOf(m.get()), headerOf(back.get()));
}

// ---- Header attributes -----------------------------------------------------

TEST(KRAXML, HeaderAttributesAsText)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    std::string text;
    struct Write {
        int (KRAMessage::*set)(int);
        int value;
        const char* attr;
        const char* expected;
    };
    // Progress and log are written from an int but stored as "on" or "off": 7 becomes "on", 0
    // becomes "off", and getProgress then reads "on" back as 1, not 7.
    const Write writes[] = {
        {&KRAMessage::setVersion, 30003, "version", "3.0.3"},
        {&KRAMessage::setTimeout, 30, "timeout", "30"},
        {&KRAMessage::setTimeoutLimit, -1, "timeout_limit", "-1"},
        {&KRAMessage::setPriority, 2, "priority", "2"},
        {&KRAMessage::setUid, 500, "uid", "500"},
        {&KRAMessage::setType, 3, "type", "3"},
        {&KRAMessage::setProgress, 7, "progress", "on"},
        {&KRAMessage::setLog, 0, "log", "off"},
    };
    for (const Write& w : writes) {
        ASSERT_EQ(0, (m.get()->*w.set)(w.value)) << w.attr;
        ASSERT_EQ(0, it->getAttr(&text, w.attr)) << w.attr;
        EXPECT_EQ(w.expected, text) << w.attr;
    }
    int n = 0;
    EXPECT_EQ(0, m->getVersion(&n));
    EXPECT_EQ(30003, n);
    EXPECT_EQ(0, m->getProgress(&n));
    EXPECT_EQ(1, n);
    EXPECT_EQ(0, m->getLog(&n));
    EXPECT_EQ(0, n);
    ASSERT_EQ(0, m->setTime(86400));
    long t = 0;
    EXPECT_EQ(0, m->getTime(&t));
    EXPECT_EQ(86400, t);
    // An id holding &, < and a double quote must read back unchanged, so the escaping on the way
    // into the tree is undone on the way out.
    ASSERT_EQ(0, m->setID("x&y<z\""));
    std::string id;
    EXPECT_EQ(0, m->getID(&id));
    EXPECT_EQ("x&y<z\"", id);
}

TEST(KRAXML, HeaderAttributesAsRead)
{
    struct Read {
        const char* attrs;
        int (KRAMessage::*get)(int*);
        int result;
        // The reader gets -7 first, so a row expecting -7 proves the getter did not write at all.
        int value; // -7: untouched
    };
    // Worked cases: "3.0" reads as 300 and "3.0.3" as 30003; an oversized version or uid clamps to
    // 2147483647; a missing attribute returns -1; progress accepts only on or off; "abc" gives 0
    // with success; " 12x" gives 12; an empty timeout gives 0.
    const Read reads[] = {
        {"version=\"3.0\"", &KRAMessage::getVersion, 0, 300},
        {"version=\"3.0.3\"", &KRAMessage::getVersion, 0, 30003},
        {"version=\"99999999999.1\"", &KRAMessage::getVersion, 0, 2147483647},
        {"", &KRAMessage::getVersion, -1, -7},
        {"progress=\"yes\"", &KRAMessage::getProgress, -1, -7},
        {"progress=\"off\"", &KRAMessage::getProgress, 0, 0},
        {"log=\"on\"", &KRAMessage::getLog, 0, 1},
        {"priority=\"abc\"", &KRAMessage::getPriority, 0, 0},
        {"priority=\" 12x\"", &KRAMessage::getPriority, 0, 12},
        {"uid=\"99999999999\"", &KRAMessage::getUid, 0, 2147483647},
        {"timeout=\"\"", &KRAMessage::getTimeout, 0, 0},
        {"", &KRAMessage::getType, -1, -7},
    };
    for (const Read& r : reads) {
        // An empty attrs field yields "<packet />", a root with no attributes.
        std::string text = std::string("<packet ") + r.attrs + "/>";
        Message m(received(text));
        ASSERT_TRUE(m.get()) << text;
        int value = -7;
        EXPECT_EQ(r.result, (m.get()->*r.get)(&value)) << text;
        EXPECT_EQ(r.value, value) << text;
    }
    Message m(received("<packet time=\"yesterday\"/>"));
    long t = 5;
    // Unlike the int getters, a time that is not a number both fails and sets the output to -1.
    EXPECT_EQ(-1, m->getTime(&t));
    EXPECT_EQ(-1, t);
}

// ---- Framing ---------------------------------------------------------------

TEST(KRAXML, FramingAndKind)
{
    struct Frame {
        const char* bytes;
        int length;
        int complete;
    };
    // isComplete returns the length of the first frame including its NUL, or 0: "<a/>" with its
    // NUL in 5 bytes gives 5; the same bytes cut to 4 give 0; a leading x gives 0; two frames in
    // 10 bytes give 5, the first only.
    const Frame frames[] = {
        {"<a/>\0", 5, 5}, {"<a/>\0", 4, 0},        {"x<a/>\0", 6, 0},
        {"<a/>\0", 0, 0}, {"<a/>\0<b/>\0", 10, 5}, {"<", 1, 0},
    };
    for (const Frame& f : frames)
        EXPECT_EQ(f.complete, KRAXML::isComplete(const_cast<char*>(f.bytes), f.length)) << f.bytes;
    // A frame is of this kind only when its first byte is '<'; a leading blank is enough to fail.
    EXPECT_TRUE(KRAXML::isOfTheKind(const_cast<char*>("<packet/>")));
    EXPECT_FALSE(KRAXML::isOfTheKind(const_cast<char*>(" <packet/>")));
    // A first byte other than '<' marks the stream broken, while a lone '<' is only incomplete.
    EXPECT_TRUE(KRAXML::isBroken(const_cast<char*>("x"), 1));
    EXPECT_FALSE(KRAXML::isBroken(const_cast<char*>("<"), 1));
}

// ---- Copy on write ---------------------------------------------------------

TEST(KRAXML, WritingThroughACopyLeavesTheOriginalUnchanged)
{
    Message original(received(kRequest));
    ASSERT_TRUE(original.get());
    Message copy(original->copy());
    ASSERT_TRUE(copy.get());
    // After copy() both holders share one tree, and the original reports more than one reference.
    EXPECT_TRUE(original->multiReference());

    Cursor it = cursorOf(copy.get());
    ASSERT_EQ(0, it->seek("/data/vem"));
    ASSERT_EQ(0, it->putValue("ve 102", "name"));
    // The cursor kept its place in the private tree.
    EXPECT_EQ("vem", it->curName());
    EXPECT_FALSE(original->multiReference());

    Cursor old = cursorOf(original.get());
    std::string name;
    EXPECT_EQ(0, old->getValue(&name, "/data/vem/name"));
    EXPECT_EQ("ve 101", name);
    // The original still decodes to the received bytes, because its shared text was not touched by
    // the write.
    EXPECT_EQ(kRequest, decoded(original.get()));
    EXPECT_EQ(0, it->getValue(&name, "name"));
    EXPECT_EQ("ve 102", name);
}

TEST(KRAXML, CompletingACopyKeepsTheOthersText)
{
    // Pass 0 destroys a, b, c and pass 1 destroys c, b, a, so each holder is at some point the
    // last one of its tree.
    for (int order = 0; order < 2; ++order) {
        KRAMessage* a = received(kRequest);
        ASSERT_TRUE(a);
        KRAMessage* b = a->copy();
        KRAMessage* c = b->copy();
        Cursor it = cursorOf(b);
        // Reading into b's payload completes only b; a and c keep the deferred, shared state.
        ASSERT_EQ(0, it->seek("/data/vem/name"));
        EXPECT_TRUE(static_cast<KRAXML*>(b)->isCompletelyInitialized());
        EXPECT_FALSE(static_cast<KRAXML*>(a)->isCompletelyInitialized());
        EXPECT_TRUE(a->multiReference()); // a and c still share
        EXPECT_EQ(kRequest, decoded(a));
        EXPECT_EQ(kRequest, decoded(c));
        EXPECT_EQ(kRequest, decoded(b)); // read, not changed
        // The cursor is released before b is destroyed, as it points into b's tree.
        it.reset();
        // Destroyed in either order, every tree is freed exactly once.
        if (order == 0) {
            a->destroy();
            b->destroy();
            c->destroy();
        } else {
            c->destroy();
            b->destroy();
            a->destroy();
        }
    }
}

// Two holders of one received message end at once in two threads (a loop
// thread and a client waiting for its answer): each destroys its holder, or
// first reads the payload (a complete parse and a copy of the text of its
// own) or replaces the message. The shared document and text end exactly
// once, and nobody reads them after that (the sanitizers see it otherwise).
TEST(KRAXML, HoldersOfOneMessageEndInTwoThreads)
{
    enum Action { Destroy, ReadPayload, Replace };
    const int rounds = 100;
    auto end = [](KRAMessage* holder, Action action) {
        if (action == ReadPayload) {
            Cursor it = cursorOf(holder);
            std::string name;
            EXPECT_EQ(0, it->getValue(&name, "/data/vem/name"));
            EXPECT_EQ("ve 101", name);
        } else if (action == Replace) {
            EXPECT_EQ(0, holder->create("packet"));
        }
        holder->destroy();
    };
    // Every pairing of the three endings, nine in all, each over 100 fresh pairs.
    for (Action here : {Destroy, ReadPayload, Replace}) {
        for (Action there : {Destroy, ReadPayload, Replace}) {
            std::vector<KRAMessage*> mine, theirs;
            for (int round = 0; round < rounds; ++round) {
                mine.push_back(received(kRequest));
                // Each pair is a received message and a copy of it, so the two holders share one
                // document and one text.
                theirs.push_back(mine.back()->copy());
            }
            // Each callback takes a round index and ends its holder of that round's pair, mine on
            // one side and theirs on the other.
            kratest::raceInTwoThreads(
                rounds, [&](int round) { end(mine[size_t(round)], here); },
                [&](int round) { end(theirs[size_t(round)], there); });
        }
    }
}

TEST(KRAXML, ReplacingASharedMessageLeavesTheOtherHolders)
{
    Message a(received(kRequest));
    Message b(a->copy());
    // create replaces b's content; a becomes the only holder of the received tree and keeps its
    // text.
    ASSERT_EQ(0, b->create("packet"));
    EXPECT_FALSE(a->multiReference());
    EXPECT_EQ(kRequest, decoded(a.get()));
    std::string other = "<packet id=\"9\"/>";
    // A second replacement of b through encode leaves a's header as it was received.
    ASSERT_EQ(0, b->encode(&other[0], static_cast<int>(other.size())));
    std::string id;
    EXPECT_EQ(0, a->getID(&id));
    EXPECT_EQ("1c4t2", id);
}

// ---- Values that look like markup ------------------------------------------

TEST(KRAXML, AmpersandsAndAnglesRoundTrip)
{
    // Values that look like markup, entity or character references, or a CDATA end; each must come
    // back literally, not interpreted.
    const std::string values[] = {"a&b", "&amp;", "x < y > z",   "&#65;",
                                  "]]>", "\"'",   "&lt;data&gt;"};
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    for (const std::string& v : values) {
        // Both the value and the attribute are overwritten each round, so every printed text holds
        // only the current value.
        ASSERT_EQ(0, it->putValue(v, "/value"));
        ASSERT_EQ(0, it->putAttr(v, "/attr"));
        std::string text = decoded(m.get());
        Message back(received(text));
        ASSERT_TRUE(back.get()) << text;
        Cursor b = cursorOf(back.get());
        std::string value, attr;
        EXPECT_EQ(0, b->getValue(&value, "/value"));
        EXPECT_EQ(0, b->getAttr(&attr, "/attr"));
        EXPECT_EQ(v, value);
        EXPECT_EQ(v, attr);
    }
}

// ---- Cursors handed to the message -----------------------------------------

TEST(KRAXML, EncodeAndDecodeWithACursorWorkOnItsElement)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    // The cursor ends up on the new data element, which encode and decode below take as their
    // target.
    ASSERT_EQ(0, it->newChild("data", ""));
    std::string part = "<vem><name>n</name></vem>";
    ASSERT_EQ(0, m->encode(&part[0], static_cast<int>(part.size()), it.get()));
    EXPECT_EQ("data", it->curName());
    char* text = nullptr;
    int length = 0;
    // decode with a cursor prints that element and its subtree with no declaration; the length
    // again counts the NUL, and the caller frees the text with free().
    ASSERT_EQ(0, m->decode(&text, &length, it.get()));
    EXPECT_STREQ("<data><vem><name>n</name></vem></data>", text);
    EXPECT_EQ(static_cast<int>(strlen(text)) + 1, length);
    free(text);
    std::string name;
    EXPECT_EQ(0, it->getValue(&name, "/data/vem/name"));
    EXPECT_EQ("n", name);
}

// ---- The message model over this form --------------------------------------

TEST(KRAXML, VERightsTravelInTheText)
{
    Message m(newPacket());
    // VE rights travel in the text as auth, ve_list and veid elements, and checkAccess on the
    // parsed copy knows VE 101 but not 102.
    m->authorization.addVE(101);
    std::string text = decoded(m.get());
    EXPECT_NE(std::string::npos, text.find("<auth><ve_list><veid>101</veid></ve_list></auth>"));
    Message back(received(text));
    ASSERT_TRUE(back.get());
    EXPECT_TRUE(back->authorization.checkAccess(101));
    EXPECT_FALSE(back->authorization.checkAccess(102));
}

TEST(KRAXML, ReplyToAnXMLRequest)
{
    Message request(
        received("<packet id=\"1c4t2\" version=\"3.0.3\" priority=\"2\" timeout=\"30\">"
                 "<origin>krclient3</origin><target>vem</target><src><target>krclient3</target>"
                 "<director>node1</director><index>4</index><host>h</host></src>"
                 "<cookie>c&amp;1</cookie><data><vem><list/></vem></data></packet>"));
    ASSERT_TRUE(request.get());
    // Worked reply: id, version and priority are kept but timeout is not; origin becomes "vem" and
    // target the request's origin; src becomes dst without host; the escaped cookie is copied;
    // data is left empty.
    Message reply(request->genReply("vem"));
    ASSERT_TRUE(reply.get());
    EXPECT_EQ("KRAXML", reply->messageType());
    Cursor it = cursorOf(reply.get());
    EXPECT_EQ("<packet id=\"1c4t2\" version=\"3.0.3\" priority=\"2\"><origin>vem</origin>"
              "<target>krclient3</target><dst><target>krclient3</target><director>node1</director>"
              "<index>4</index></dst><cookie>c&amp;1</cookie><data/></packet>",
              childText(it.get()));
}

TEST(KRAXML, ReplyCarriesACookieElementWhole)
{
    // A cookie with child elements rather than text is copied into the reply with its children.
    Message request(received("<packet id=\"7\"><origin>c1</origin>"
                             "<cookie><step>2</step><name>n</name></cookie><data/></packet>"));
    ASSERT_TRUE(request.get());
    Message reply(request->genReply("vem"));
    ASSERT_TRUE(reply.get());
    Cursor it = cursorOf(reply.get());
    EXPECT_EQ("<packet id=\"7\"><origin>vem</origin><target>c1</target>"
              "<cookie><step>2</step><name>n</name></cookie><data/></packet>",
              childText(it.get()));
}

// ---- The default form ------------------------------------------------------

TEST(KRAXML, LoadingTheLibraryMakesXMLTheDefault)
{
    Message m(KRAMsgFactory::createNew());
    ASSERT_TRUE(m.get());
    EXPECT_EQ("KRAXML", m->messageType());
    std::string wire = std::string("<packet id=\"3\"/>") + '\0';
    // The static isComplete of the base type answers for the default form, giving the full frame
    // length including the NUL.
    EXPECT_EQ(static_cast<int>(wire.size()),
              KRAMessage::isComplete(&wire[0], static_cast<int>(wire.size())));
    Message parsed(KRAMsgFactory::createNew(&wire[0], static_cast<int>(wire.size())));
    ASSERT_TRUE(parsed.get());
    EXPECT_EQ("KRAXML", parsed->messageType());
    EXPECT_EQ("KRAXML", KRAMsgFactory::kindOf(&wire[0]));
}

TEST(KRAXML, BinaryBecomesTheDefaultWhenTheProgramSaysSo)
{
    // The default can be chosen by name.
    ASSERT_EQ(0, KRAMsgFactory::setDefaultProtocol("KRABinary"));
    Message m(KRAMsgFactory::createNew());
    ASSERT_TRUE(m.get());
    EXPECT_EQ("KRABinary", m->messageType());
    // The default is set back through the type so that later tests get XML messages again.
    ASSERT_EQ(0, KRAMsgFactory::setDefaultProtocol(typeid(KRAXML)));
    Message back(KRAMsgFactory::createNew());
    EXPECT_EQ("KRAXML", back->messageType());
}

} // namespace
