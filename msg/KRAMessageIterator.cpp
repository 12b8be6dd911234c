/*
 * Builds the cursor's common behaviour on top of the operations each form supplies. C-string calls
 * take a binary-only shortcut; calls by id fall back to path calls only for id 0 and give -1
 * otherwise. Presence and ensure-child helpers return the cursor to where it stood. The
 * copy-on-write hook privatises a shared tree before writes. VE lists are read and written here,
 * checked against the message's VE rights, with internal outcomes mapped to 0, -1 or -2.
 */
#include "msg/KRAMessageIterator.h"

#include "msg/KRABinaryIterator.h"
#include "msg/KRAMessage.h"
#include "msg/internal/WholeNumber.h"

#include <climits>
#include <cstring>
#include <memory>
#include <typeinfo>

KRAMessageIterator::KRAMessageIterator(KRAMessage* message) : m_message(message)
{}

KRAMessageIterator::KRAMessageIterator(KRAMessageIterator* other) : m_message(other->m_message)
{}

KRAMessageIterator::~KRAMessageIterator()
{}

KRAMessage* KRAMessageIterator::getMessage()
{
    return m_message;
}

// The root is reached through seek with the absolute path "/", so a form only needs to resolve
// paths to support this.
int KRAMessageIterator::seekRoot()
{
    return seek("/");
}

// Asks the message itself and hands it no cursor; this cursor's position plays no part.
char* KRAMessageIterator::toText()
{
    return m_message->toText(nullptr, false, std::string());
}

int KRAMessageIterator::decode(char** bytes, int* length)
{
    return m_message->decode(bytes, length, nullptr);
}

// ---- Names as C strings ---------------------------------------------------------
// Only a cursor that is exactly the binary one takes its own C-string
// forms: a class derived from it may override the std::string calls, and
// then gets them as every other cursor does.

int KRAMessageIterator::newChild(const char* name, const char* ns)
{
    if (typeid(*this) == typeid(KRABinaryIterator))
        return static_cast<KRABinaryIterator*>(this)->newChildNamed(name, strlen(name), ns,
                                                                    strlen(ns));
    return newChild(std::string(name), std::string(ns));
}

int KRAMessageIterator::putValue(int value, const char* path)
{
    // Only the empty path (the current element) takes the binary shortcut; any other path goes
    // through the std::string call.
    if (typeid(*this) == typeid(KRABinaryIterator) && path[0] == '\0')
        return static_cast<KRABinaryIterator*>(this)->putValueHere(value);
    return putValue(value, std::string(path));
}

// ---- Truth values ----------------------------------------------------------

namespace {

bool textIsTrue(const std::string& text)
{
    // The comparison is exact: "", "0" and "false" read as false, while "no", "00" or "False" read
    // as true.
    return !(text.empty() || text == "0" || text == "false");
}

} // namespace

int KRAMessageIterator::getValue(bool* out, const std::string& path)
{
    std::string text;
    int rc = getValue(&text, path);
    if (rc == 0)
        *out = textIsTrue(text);
    return rc;
}

int KRAMessageIterator::getValue(bool* out, int id)
{
    // Id 0 is served by the path call with "" so forms that only know paths still answer it.
    if (id == 0)
        return getValue(out, std::string());
    std::string text;
    int rc = getValue(&text, id);
    if (rc == 0)
        *out = textIsTrue(text);
    return rc;
}

// ---- Fallbacks from ids to paths (only id 0, the current element) ----------

int KRAMessageIterator::seek(int)
{
    return -1;
}
int KRAMessageIterator::newChild(int, int)
{
    return -1;
}
int KRAMessageIterator::firstChild(int)
{
    return -1;
}
int KRAMessageIterator::nextSibling(int)
{
    return -1;
}
int KRAMessageIterator::putValueBase64(const char*, int, int)
{
    return -1;
}
int KRAMessageIterator::putValue(const char*, int, int)
{
    return -1;
}

int KRAMessageIterator::getValueBase64(std::string* out, int id)
{
    return id == 0 ? getValueBase64(out, std::string()) : -1;
}

int KRAMessageIterator::getValue(std::string* out, int id)
{
    return id == 0 ? getValue(out, std::string()) : -1;
}

int KRAMessageIterator::getValue(int* out, int id)
{
    return id == 0 ? getValue(out, std::string()) : -1;
}

int KRAMessageIterator::getValueLongLong(long long* out, int id)
{
    return id == 0 ? getValueLongLong(out, std::string()) : -1;
}

int KRAMessageIterator::getValueDouble(double* out, int id)
{
    return id == 0 ? getValueDouble(out, std::string()) : -1;
}

int KRAMessageIterator::getValueTime(long* out, int id)
{
    return id == 0 ? getValueTime(out, std::string()) : -1;
}

int KRAMessageIterator::getValueWholeLongLong(long long* out, int id)
{
    std::string text;
    // A missing element or a refused id gives -1 before any parsing, so *out stays untouched.
    if (getValue(&text, id) != 0)
        return -1;
    return kramsg_detail::wholeLongLong(text.c_str(), text.c_str() + text.size(), out);
}

int KRAMessageIterator::putValueBase64(const std::string& data, int id)
{
    // Nonzero ids go to the raw-bytes overload, which gives -1 here unless a form overrides it.
    if (id != 0)
        return putValueBase64(data.data(), int(data.size()), id);
    return putValueBase64(data, std::string());
}

int KRAMessageIterator::putValue(const std::string& text, int id)
{
    if (id != 0)
        return putValue(text.data(), int(text.size()), id);
    return putValue(text, std::string());
}

int KRAMessageIterator::putValueLongLong(long long value, int id)
{
    return id == 0 ? putValueLongLong(value, std::string()) : -1;
}

int KRAMessageIterator::putValueDouble(double value, int id)
{
    return id == 0 ? putValueDouble(value, std::string()) : -1;
}

int KRAMessageIterator::putValue(int value, int id)
{
    return id == 0 ? putValue(value, std::string()) : -1;
}

int KRAMessageIterator::putValueTime(long seconds, int id)
{
    return id == 0 ? putValueTime(seconds, std::string()) : -1;
}

// ---- Presence and ensuring a child -------------------------------------------

int KRAMessageIterator::seekPresence(int id)
{
    if (seek(id) != 0)
        return -1;
    // seek moved onto the child, so seekUp brings the cursor back to where it started.
    seekUp();
    return 0;
}

int KRAMessageIterator::seekPresence(const std::string& path)
{
    // A separate probe cursor does the search, so this cursor never moves; a failed newIterator
    // counts as absent.
    KRAMessageIteratorPtr probe(newIterator());
    return probe && probe->seek(path) == 0 ? 0 : -1;
}

int KRAMessageIterator::putChild(int id, int nsid)
{
    // newChild runs only when seek fails; either way the cursor ends on the child, which is why
    // seekUp follows.
    if (seek(id) != 0 && newChild(id, nsid) != 0)
        return -1;
    seekUp();
    return 0;
}

int KRAMessageIterator::putChild(const std::string& name, const std::string& ns)
{
    if (seek(name) != 0 && newChild(name, ns) != 0)
        return -1;
    seekUp();
    return 0;
}

int KRAMessageIterator::validateInternals()
{
    if (!m_message->multiReference())
        return 0;
    // After hardcopy the tree the remembered position pointed into is no longer this holder's, so
    // the position is dropped and looked up again.
    if (m_message->hardcopy() != 0)
        return -1;
    invalidate();
    return 0;
}

// ---- VE ids and lists ------------------------------------------------------------

bool KRAMessageIterator::checkAccess(int id)
{
    return m_message->authorization.checkAccess(id);
}

int KRAMessageIterator::getVE(int* veid, const char* name)
{
    if (getValue(veid, name) != 0)
        return -1;
    // *veid is written in both outcomes: -1 means no value was read, -2 means one was read but
    // lies outside the rights.
    return checkAccess(*veid) ? 0 : -2;
}

// Reads the "veid" children of the current element; returns from the first
// one back to the current element.
KRAMessageIterator::VERead KRAMessageIterator::readVeidChildren(IDRangeArray& set, bool check)
{
    // With no "veid" child the result is Failed and the cursor has not moved.
    if (firstChild("veid") != 0)
        return VERead::Failed;
    for (;;) {
        int id;
        if (getValue(&id, std::string()) != 0)
            return VERead::Failed;
        if (check && !checkAccess(id))
            return VERead::Denied;
        set.insert(unsigned(id));
        if (nextSibling("veid") != 0)
            break;
    }
    seekUp();
    return VERead::Read;
}

// Reads the "ve_range" the cursor stands on. A missing start is 1, a missing
// end 2147483647; at least one must be there, neither may be negative and
// the end must not lie below the start.
KRAMessageIterator::VERead KRAMessageIterator::readVeRange(IDRangeArray& set, bool check)
{
    // Example: only start_veid 5 gives 5..2147483647; only end_veid 10 gives 1..10; start 7 with
    // end 3 fails.
    int start = 1, end = INT_MAX;
    bool hasStart = getValue(&start, "start_veid") == 0;
    bool hasEnd = getValue(&end, "end_veid") == 0;
    if (!(hasStart || hasEnd) || start < 0 || end < 0 || end < start)
        return VERead::Failed;
    if (check && !m_message->authorization.checkAccess(start, end))
        return VERead::Denied;
    set.insert(unsigned(start), unsigned(end));
    return VERead::Read;
}

int KRAMessageIterator::resultOf(VERead outcome)
{
    switch (outcome) {
    case VERead::Read: return 0;
    case VERead::Denied: return -2;
    case VERead::Failed: break;
    }
    return -1;
}

int KRAMessageIterator::getVEList(IDRangeArray& set, bool check)
{
    // Without a "ve_list", "veid" children are read directly under the current element.
    if (seek("ve_list") != 0)
        return resultOf(readVeidChildren(set, check));
    VERead outcome = readVeidChildren(set, check);
    if (outcome == VERead::Denied) {
        seekUp();
        return resultOf(outcome);
    }
    // A "ve_list" with veids but no ranges returns the veid outcome: two readable veids give 0.
    // One with only ranges starts from Failed, which the range loop then replaces.
    if (firstChild("ve_range") != 0) {
        seekUp();
        return resultOf(outcome);
    }
    for (;;) {
        outcome = readVeRange(set, check);
        // The loop stops at the first range that is not Read, and that outcome is returned; the
        // two seekUp calls climb from the range through "ve_list" back to the start.
        if (outcome != VERead::Read || nextSibling("ve_range") != 0)
            break;
    }
    seekUp();
    seekUp();
    return resultOf(outcome);
}

int KRAMessageIterator::putVE(int veid, const char* name, bool grant)
{
    // The right is granted before anything is written, so it stays granted even when writing
    // fails.
    if (grant)
        m_message->authorization.addVE(veid);
    if (newChild(name, std::string()) != 0)
        return -1;
    // The cursor now stands on the new child, so the empty path writes the id there.
    int rc = putValue(veid, std::string());
    seekUp();
    return rc;
}

int KRAMessageIterator::appendVEList(const IDRangeArray& set)
{
    if (newChild("ve_list", "types") != 0)
        return -1;
    const std::string veid("veid"), veRange("ve_range"), start("start_veid"), end("end_veid");
    const std::string none;
    for (auto range = set.begin_range(); range != set.end(); ++range) {
        int first = int(range->first), last = int(range->last);
        // Example: the set {3, 5..9} writes a "veid" 3 and a "ve_range" with start_veid 5 and
        // end_veid 9.
        if (first == last) {
            if (newChild(veid, none) != 0 || putValue(first, 0) != 0)
                return -1;
        } else {
            if (newChild(veRange, none) != 0 || putValue(first, start) != 0 ||
                putValue(last, end) != 0)
                return -1;
        }
        // Returns from the item just written to "ve_list"; the final seekUp then returns to the
        // node the call started on.
        seekUp();
    }
    seekUp();
    return 0;
}

int KRAMessageIterator::putVEList(const IDRangeArray& set, bool grant)
{
    if (appendVEList(set) != 0)
        return -1;
    // Rights are added only after the whole list was written.
    if (grant)
        m_message->authorization.addVEList(set);
    return 0;
}

int KRAMessageIterator::getOrigin(std::string* out)
{
    // The absolute path finds the root's origin from any position.
    return getValue(out, "/origin");
}

KRAMessage* KRAMessageIterator::genReply(std::string name)
{
    // The reply is built from the whole message, whatever element this cursor stands on.
    return m_message->genReply(name);
}
