// Web-server configuration trees in messages: a configuration of 50 virtual
// hosts (20 directives and 2 nested sections of 5 directives each, 1650
// items) written under a command element and encoded to the binary form,
// and decoded and read back into a tree. Beside them what a user would
// write: the same elements put and read by hand through the cursor by name
// into a plain nested record; and the floor, encoding the prebuilt message
// and decoding its bytes alone.
#include "BenchSupport.h"

#include "lib/clients-services/KRAHTTPCAgent.h"
#include "lib/clients-services/KRAHTTPCAnswers.h"
#include "lib/clients-services/KRAHTTPCTree.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using krabench::binaryBytes;
using krabench::decodeMessage;
using krabench::Message;

// Builds one fixed web-server configuration tree and moves it through messages in both directions.
// For writing, the tree goes under data/httpc/insert of a fresh packet, either through the agent's
// serializers or by a recursive cursor walk, and is then encoded to binary. For reading, one
// stored encoding is decoded and turned back into items, either by the tree parser or by hand into
// Node records. configuration() and replyBytes() are statics built on first use and shared by
// every benchmark. sameWork() compares the two paths before runComparison is given control.
constexpr int kHosts = 50;

// Each directive is allocated on the heap and held by the tree as a raw pointer. The prefix keeps
// nested names distinct from a host's own: "DirectoryDirective3" against "Directive3".
void addDirectives(KRAHTTPCTree& tree, int count, const std::string& prefix)
{
    for (int i = 0; i < count; ++i) {
        KRAHTTPCDirective* directive = new KRAHTTPCDirective;
        directive->name = prefix + "Directive" + std::to_string(i);
        directive->value = "\"/var/www/vhosts/site" + std::to_string(i) + "/httpdocs\"";
        tree.directives.push_back(directive);
    }
}

KRAHTTPCSection* newSection(const std::string& name, const std::string& value)
{
    KRAHTTPCSection* section = new KRAHTTPCSection;
    section->name = name;
    section->value = value;
    return section;
}

const KRAHTTPCTree& configuration()
{
    // Built once and never freed. Per host there is 1 VirtualHost, 20 directives and 2 sections of
    // 1 + 5 items, so 33 items; 50 hosts give 1650.
    static KRAHTTPCTree* tree = [] {
        auto* built = new KRAHTTPCTree;
        for (int host = 0; host < kHosts; ++host) {
            KRAHTTPCSection* vhost =
                newSection("VirtualHost", "10.0.0." + std::to_string(host) + ":80");
            // The nested sections are pushed before the host's directives are added, though both
            // writers emit a tree's sections ahead of its directives anyway.
            for (const char* inner : {"Directory", "Location"}) {
                KRAHTTPCSection* nested = newSection(inner, "/srv/" + std::to_string(host));
                addDirectives(nested->tree, 5, inner);
                vhost->tree.sections.push_back(nested);
            }
            addDirectives(vhost->tree, 20, "");
            built->sections.push_back(vhost);
        }
        return built;
    }();
    return *tree;
}

// A packet data/httpc/insert whose command element receives the tree.
Message newCommand(KRAMessageIteratorPtr& at)
{
    Message message(KRAMsgFactory::createNew());
    if (!message || message->create("packet") != 0)
        abort();
    // Each newChild moves the cursor into the element it creates, so `at` is left on insert, where
    // the writers add their children.
    at.reset(message->newIterator());
    if (at->newChild("data", "") != 0 || at->newChild("httpc", "") != 0 ||
        at->newChild("insert", "") != 0)
        abort();
    return message;
}

// ---- Writing

void writeByLibrary(const KRAHTTPCTree& tree, KRAMessageIterator* at)
{
    std::for_each(tree.sections.begin(), tree.sections.end(),
                  KRAHTTPCAgent::SerializeKRAHTTPCSection(at));
    std::for_each(tree.directives.begin(), tree.directives.end(),
                  KRAHTTPCAgent::SerializeKRAHTTPCDirective(at));
}

// Sections are passed here too; only their name and value are written. The cursor is left inside
// the new element, so the caller must seekUp.
void putItem(KRAMessageIterator* at, const char* element, const KRAHTTPCDirective& item)
{
    at->newChild(element, "");
    at->putValueBase64(item.name, "name");
    at->putValueBase64(item.value, "value");
}

void writeByHand(const KRAHTTPCTree& tree, KRAMessageIterator* at)
{
    // A section's subtree is written before seekUp, while the cursor is still inside it, so nested
    // items land under their section. Sections come before directives, the order sameWork expects
    // to match the library's bytes.
    for (const KRAHTTPCSection* section : tree.sections) {
        putItem(at, "section", *section);
        writeByHand(section->tree, at);
        at->seekUp();
    }
    for (const KRAHTTPCDirective* directive : tree.directives) {
        putItem(at, "directive", *directive);
        at->seekUp();
    }
}

// A new message is made on every call, so each write benchmark iteration also pays for creating
// the packet and its three command elements.
std::string written(void (*write)(const KRAHTTPCTree&, KRAMessageIterator*))
{
    KRAMessageIteratorPtr at;
    Message message = newCommand(at);
    write(configuration(), at.get());
    return binaryBytes(message.get());
}

void BM_WriteLibrary(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(written(writeByLibrary));
}
BENCHMARK(BM_WriteLibrary)->Unit(benchmark::kMicrosecond);

void BM_WriteByHand(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(written(writeByHand));
}
BENCHMARK(BM_WriteByHand)->Unit(benchmark::kMicrosecond);

void BM_WriteFloorEncodeOnly(benchmark::State& state)
{
    // Unlike the two writers, the message is filled once outside the loop, so only binaryBytes is
    // timed.
    KRAMessageIteratorPtr at;
    Message message = newCommand(at);
    writeByLibrary(configuration(), at.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(binaryBytes(message.get()));
}
BENCHMARK(BM_WriteFloorEncodeOnly)->Unit(benchmark::kMicrosecond);

// ---- Reading

// What a user would keep without the library's tree: one record per item.
struct Node {
    std::string name;
    std::string value;
    std::vector<Node> sections;
    std::vector<Node> directives;
};

bool readItems(KRAMessageIterator* at, const char* element, std::vector<Node>& out, bool nested)
{
    // A missing first child means an empty list and counts as success. A missing name fails the
    // read, but a missing value is not checked.
    if (at->firstChild(element) != 0)
        return true;
    do {
        Node node;
        at->getValueBase64(&node.value, "value");
        if (at->getValueBase64(&node.name, "name") != 0)
            return false;
        // Only sections recurse, reading their own sections and directives; directives are read as
        // leaves.
        if (nested && (!readItems(at, "section", node.sections, true) ||
                       !readItems(at, "directive", node.directives, false)))
            return false;
        out.push_back(std::move(node));
    } while (at->nextSibling(element) == 0);
    // When nextSibling fails, the cursor is still on the last child, so this returns it to the
    // parent for the next readItems call.
    at->seekUp();
    return true;
}

std::string& replyBytes()
{
    // Encoded once, by the library writer, and decoded afresh in every read iteration.
    static std::string bytes = written(writeByLibrary);
    return bytes;
}

KRAMessageIteratorPtr commandCursor(const Message& message)
{
    KRAMessageIteratorPtr at(message->newIterator());
    if (at->seek("data/httpc/insert") != 0)
        abort();
    return at;
}

size_t readByLibrary()
{
    Message message = decodeMessage(replyBytes());
    KRAMessageIteratorPtr at = commandCursor(message);
    KRAHTTPCTree tree;
    if (KRAHTTPCTreeParser::parseTree(tree, at.get()) != 0)
        abort();
    // sections[0] needs at least one host. With this configuration the result is 50 + 20 = 70.
    return tree.sections.size() + tree.sections[0]->tree.directives.size();
}

size_t readByHand()
{
    Message message = decodeMessage(replyBytes());
    KRAMessageIteratorPtr at = commandCursor(message);
    Node root;
    if (!readItems(at.get(), "section", root.sections, true) ||
        !readItems(at.get(), "directive", root.directives, false))
        abort();
    return root.sections.size() + root.sections[0].directives.size();
}

void BM_ReadLibrary(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(readByLibrary());
}
BENCHMARK(BM_ReadLibrary)->Unit(benchmark::kMicrosecond);

void BM_ReadByHand(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(readByHand());
}
BENCHMARK(BM_ReadByHand)->Unit(benchmark::kMicrosecond);

void BM_ReadFloorDecodeOnly(benchmark::State& state)
{
    for (auto _ : state) {
        // Decoding alone, with no cursor or tree built, is the floor for both readers.
        Message message = decodeMessage(replyBytes());
        benchmark::DoNotOptimize(message.get());
    }
}
BENCHMARK(BM_ReadFloorDecodeOnly)->Unit(benchmark::kMicrosecond);

// Both writers give the same bytes and both readers the same counts.
bool sameWork()
{
    if (written(writeByLibrary) != written(writeByHand)) {
        fprintf(stderr, "the writers differ\n");
        return false;
    }
    // kHosts + 20 is the expected count: 50 virtual hosts plus the first host's 20 direct
    // directives.
    if (readByLibrary() != readByHand() || readByLibrary() != size_t(kHosts + 20)) {
        fprintf(stderr, "the readers differ\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
