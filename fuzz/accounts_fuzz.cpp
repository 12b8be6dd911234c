// Bytes taken as the account files of the Service VE in a temporary VE
// tree: a header of four 16-bit little-endian lengths cuts the passwd,
// group and login.defs sections and a lookup key from the bytes that
// follow; the rest is the range file. Every lookup and list, the limits,
// the free identifiers and the range reader run on them.
// Invariants: nothing crashes; each result is one its operation's table
// allows; a range set holds only ranges whose ends are numbers written in
// the range file.
#include "FuzzSupport.h"

#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/request/KRANameID.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/users/UGM.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

using kfuzz::check;

namespace {

// The one VE of the run, for the operations that find their VE by number.
class OneVE : public KRAVEAccess {
public:
    KRAVEList* getVEList() override { return nullptr; }
    KRAKRConfig* getKRConfig() override { return nullptr; }
    KRAVECore* getVE(int veid) override { return veid == 1 && ve ? ve->copy() : nullptr; }
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    int saveVEConfig(int, const KRAVEConfig&, bool) override { return 0; }
    int construct() override { return 0; }
    KRAVECore* ve = nullptr;
};

const char* const kFiles[] = {"/etc/passwd", "/etc/group", "/etc/login.defs",
                              "/etc/kragent.passwd"};

struct Tree {
    Tree() : bufs(newInMemoryAccessBufs())
    {
        char pattern[] = "/tmp/accounts_fuzz.XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        std::string etc = root + "/etc";
        mkdir(etc.c_str(), 0755);
        ve.reset(new KRAVECore(1, bufs.get()));
        ve->state = 5;
        ve->setVERootVar(root.c_str());
        access.ve = ve.get();
        veaccess = &access;
    }
    // The tree goes with the process.
    ~Tree()
    {
        veaccess = nullptr;
        for (const char* path : kFiles)
            unlink((root + path).c_str());
        rmdir((root + "/etc").c_str());
        rmdir(root.c_str());
    }
    void write(const char* path, const std::string& text) const
    {
        if (FILE* file = fopen((root + path).c_str(), "w")) {
            fwrite(text.data(), 1, text.size(), file);
            fclose(file);
        }
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    std::unique_ptr<KRAVECore> ve;
    OneVE access;
    std::string root;
};

Tree& tree()
{
    static Tree made;
    return made;
}

bool oneOf(int value, std::initializer_list<int> allowed)
{
    for (int code : allowed)
        if (value == code)
            return true;
    return false;
}

// Every number the range file writes, as the reader would take it: a number
// runs as far as it parses (decimal, "0x" hexadecimal or leading-0 octal),
// and a digit right where one stopped starts the next one, so "009" is 0
// and 9. A digit inside a word or a number starts none.
std::set<unsigned> numbersIn(const std::string& text)
{
    std::set<unsigned> numbers;
    const char* start = text.c_str();
    bool afterNumber = false;
    for (size_t i = 0; i < text.size();) {
        if (!isdigit(static_cast<unsigned char>(text[i])) ||
            (i > 0 && !afterNumber && isalnum(static_cast<unsigned char>(text[i - 1])))) {
            afterNumber = false;
            ++i;
            continue;
        }
        char* after = nullptr;
        unsigned long long value = strtoull(start + i, &after, 0);
        if (value <= 0xffffffffULL)
            numbers.insert(static_cast<unsigned>(value));
        i = static_cast<size_t>(after - start);
        afterNumber = true;
    }
    return numbers;
}

void checkRanges(const IDRangeArray& ranges, const std::set<unsigned>& numbers)
{
    for (auto range = ranges.begin_range(); range != ranges.end(); ++range)
        check(numbers.count(range->first) && numbers.count(range->last),
              "a range end that the file does not write");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8 || size > (1 << 16))
        return 0;
    std::string sections[4];
    size_t at = 8;
    for (int i = 0; i < 4; ++i) {
        size_t length = data[2 * i] | (data[2 * i + 1] << 8);
        length = length < size - at ? length : size - at;
        sections[i].assign(reinterpret_cast<const char*>(data) + at, length);
        at += length;
    }
    std::string ranges(reinterpret_cast<const char*>(data) + at, size - at);
    // The file functions take the text up to a NUL, as C strings do.
    std::string key = sections[3].substr(0, sections[3].find('\0'));
    Tree& files = tree();
    for (int i = 0; i < 3; ++i)
        files.write(kFiles[i], sections[i]);
    files.write(kFiles[3], ranges);
    const KRAVECore& ve = *files.ve;
    std::set<unsigned> numbers = numbersIn(ranges);

    KRAUser user;
    check(oneOf(UGM::getUser(key.c_str(), ve, user, true), {0, 1536, -7}), "user lookup code");
    checkRanges(user.veList, numbers);
    KRAGroup group;
    check(oneOf(UGM::getGroup(key.c_str(), ve, group, false), {0, 1536, -7}), "group lookup code");
    IDRangeArray set;
    check(oneOf(UGM::getVeIDs(ve, key.c_str(), set), {0, -7}), "range reader code");
    checkRanges(set, numbers);

    UGM ugm;
    std::vector<KRAUser> users;
    KRANameID byName(key);
    KRANameID byId(atoi(key.c_str()));
    const KRANameID* ids[] = {nullptr, &byName, &byId};
    for (const KRANameID* id : ids) {
        check(oneOf(ugm.getUser(1, &users, id), {0, 1536, -7, -10}), "user list code");
        std::vector<KRAGroup> groups;
        check(oneOf(ugm.getGroup(1, &groups, id), {0, 503}), "group list code");
    }
    for (const KRAUser& listed : users)
        checkRanges(listed.veList, numbers);
    KRAUGIDLimits limits;
    check(oneOf(ugm.getLimits(1, &limits), {0, -10}), "limits code");
    int min = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    int uid = UGM::getFreeUid(ve, min, min + 64);
    check(oneOf(uid, {-1, -4}) || (uid >= min && uid <= min + 64), "free uid");
    int gid = UGM::getFreeGid(ve, min, min + 64);
    check(oneOf(gid, {-1, -3}) || (gid >= min && gid <= min + 64), "free gid");
    return 0;
}
