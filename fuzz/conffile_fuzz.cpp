// Fuzz target for the configuration files. The first byte picks the mode.
// Files: the rest is a file read with the node packer and with the VE
// packer, written back over itself and read again: every value reads back
// the same and every line that is not an assignment is kept. Values: the
// rest, cut at NUL bytes, is given as the values of every key of both key
// tables and of two QoS keys, written as a new file and read back.

#include "FuzzSupport.h"
#include "common/Conversions.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"
#include "lib/vemodel/KRAVEDirect.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

// A vocabulary with NUMPROC (complexity 1) and KMEMSIZE (2).
const KRAVOC* vocabulary()
{
    static KRAVOCLocal* voc = voctest::registeredQoSVocabulary(
        "conffile-fuzz",
        voctest::parameter("NUMPROC", "<category>qos</category>") +
            voctest::parameter("KMEMSIZE", "<category>qos</category><complex>2</complex>"));
    return voc;
}

struct NodeKind {
    using Packer = KRADirectKRConfigPacker;
    static Packer* make(KRAVMAccessBufs* bufs) { return new Packer(bufs); }
};

struct VEKind {
    using Packer = KRADirectVEConfigPacker;
    static Packer* make(KRAVMAccessBufs* bufs) { return new Packer(bufs, vocabulary()); }
};

bool read(KRADirectConfigPacker& packer, const std::string& text)
{
    KRAConfigEntry entry;
    std::istringstream in(text);
    return KRAVEDirect::parseConfigFromStream(entry, packer, in) == 0;
}

// The written file, or false when the write refuses.
bool write(KRADirectConfigPacker& packer, const std::string& old, std::string* text)
{
    std::stringstream out(std::ios::in | std::ios::out);
    std::istringstream previous(old);
    if (KRAVEDirect::serializeConfigToStream(packer, out, &previous, false) != 0)
        return false;
    *text = out.str();
    return true;
}

// Every name the packer lists with a value to write, and the comment.
std::map<std::string, std::string> values(const KRADirectConfigPacker& packer)
{
    std::map<std::string, std::string> result;
    size_t seen = 0;
    for (auto it = packer.begin(); it != packer.end() && ++seen < 10000; ++it) {
        std::string value;
        // Lists end in a blank; an item written as nothing (a template "/")
        // leaves only blanks, which read back as no item.
        if (packer.getParameter(*it, value) == 0 && !strip_spaces(value).empty())
            result[*it] = value;
    }
    std::string comment;
    // The reader trims the comment's ends.
    if (packer.getKRAComment(comment) == 0 && !strip_spaces(comment).empty())
        result["#"] = comment;
    return result;
}

// Every value of first reads back the same from second (a value written
// empty drops its line, so only non-empty values are compared).
bool sameValues(const KRADirectConfigPacker& first, const KRADirectConfigPacker& second)
{
    std::map<std::string, std::string> before = values(first);
    std::map<std::string, std::string> after = values(second);
    for (const auto& value : before) {
        auto it = after.find(value.first);
        if (it == after.end() || it->second != value.second) {
            fprintf(stderr, "%s: [%s] became [%s]\n", value.first.c_str(), value.second.c_str(),
                    it == after.end() ? "<none>" : it->second.c_str());
            return false;
        }
    }
    return true;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

bool carriesNothing(const std::string& line)
{
    if (line.compare(0, 10, KRAVEDirect::kAgentPrefix) == 0)
        return false;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    char* name = nullptr;
    char* value = nullptr;
    return parseBashStr(buffer.data(), &name, &value, nullptr, nullptr) != 0;
}

template <class Kind>
void roundTrip(const std::string& text)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    std::unique_ptr<typename Kind::Packer> first(Kind::make(bufs.get()));
    if (!read(*first, text))
        return;
    std::string written;
    if (!write(*first, text, &written))
        return;
    std::unique_ptr<typename Kind::Packer> second(Kind::make(bufs.get()));
    check(read(*second, written), "written file does not read");
    check(sameValues(*first, *second), "values differ after a round trip");
    // The lines that carry nothing come out in their order.
    std::vector<std::string> out = lines(written);
    size_t at = 0;
    for (const std::string& line : lines(text)) {
        if (!carriesNothing(line))
            continue;
        while (at < out.size() && out[at] != line)
            ++at;
        check(at < out.size(), "a line that is not an assignment was lost");
        ++at;
    }
}

template <class Kind>
void setEverything(const std::vector<std::string>& pieces)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    std::unique_ptr<typename Kind::Packer> packer(Kind::make(bufs.get()));
    size_t i = 0;
    auto next = [&] { return pieces.empty() ? std::string() : pieces[i++ % pieces.size()]; };
    for (const auto& row : Kind::Packer::initMethodMap())
        packer->setParameter(row.first.c_str(), next().c_str());
    packer->setParameter("NUMPROC", next().c_str());
    packer->setParameter("KMEMSIZE", next().c_str());
    packer->setKRAComment(next().c_str());
    std::string written;
    if (!write(*packer, "", &written))
        return;
    std::unique_ptr<typename Kind::Packer> back(Kind::make(bufs.get()));
    check(read(*back, written), "written file does not read");
    check(sameValues(*packer, *back), "values differ after writing new lines");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        roundTrip<NodeKind>(text);
        roundTrip<VEKind>(text);
        return 0;
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '\0') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    setEverything<NodeKind>(pieces);
    setEverything<VEKind>(pieces);
    return 0;
}
