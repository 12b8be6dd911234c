/*
 * Reads the traffic-settings and redirect-service replies into the caller's records.
 * KRAKRNetParser::parse finds krnet, reads the two switches, then walks the interface children
 * (each with nested class children) and the range children, and passes the traffic classes to the
 * shared class-list parser. On success each helper enters with firstChild and leaves with seekUp,
 * so the cursor is back on krnet for the next helper. KRAGetRedirectParser::parse walks the
 * service children and deserializes each one through the hardware-node agent.
 */
#include "lib/clients-ve/KRAKRNetParser.h"

#include "lib/clients-monitor/KRANetClassListParser.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRAKRNet.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/clients-ve/internal/HWMElements.h"
#include "msg/KRAMessageIterator.h"

#include <string>
#include <utility>

namespace {

// The class-list parser over string-keyed classes, the element type of KRAKRNet::classes.
typedef KRANetClassListParser<std::string, KRANetClass<std::string>> StringClassList;

// A switch is on only for the exact text "yes".
bool readSwitch(KRAMessageIterator* in, int id)
{
    std::string text;
    // A missing element also gives false, so an absent switch reads as off, and so does any other
    // text such as "Yes".
    return in->getValue(&text, id) == 0 && text == "yes";
}

// The class items of the interface at the cursor, each with all three
// numbers; -1 at the first class lacking one.
int readInterfaceClasses(KRAMessageIterator* in, std::vector<KRAKRNetIFaceClass>& classes)
{
    // Having no class children is not an error: the interface keeps an empty class list and the
    // cursor stays on it.
    if (in->firstChild(KRA_HWM_CLASS) != 0)
        return 0;
    do {
        KRAKRNetIFaceClass netClass;
        // The checks short-circuit, so a class without an id is rejected before its rate is read,
        // and the failing class is never pushed.
        if (in->getValue(&netClass.id, KRA_HWM_ID) != 0 ||
            in->getValue(&netClass.rate, KRA_HWM_RATE) != 0 ||
            in->getValue(&netClass.totalrate, KRA_HWM_TOTALRATE) != 0)
            return -1;
        classes.push_back(netClass);
    } while (in->nextSibling(KRA_HWM_CLASS) == 0);
    // This moves from the last class back up to the interface, so the caller's nextSibling steps
    // between interfaces.
    in->seekUp();
    return 0;
}

// Each interface needs a name, and its bandwidth is optional. The function gives -1 at the first
// interface that lacks a name or has a bad class, and that interface is not appended.
int readInterfaces(KRAMessageIterator* in, std::vector<KRAKRNetInterface>& interfaces)
{
    if (in->firstChild(KRA_HWM_INTERFACE) != 0)
        return 0;
    do {
        KRAKRNetInterface iface;
        if (in->getValue(&iface.name, KRA_HWM_NAME) != 0)
            return -1;
        // The bandwidth is read through a local and copied only on success, so an absent bandwidth
        // leaves the default 0.
        int bandwidth = 0;
        if (in->getValue(&bandwidth, KRA_HWM_BANDWIDTH) == 0)
            iface.bandwidth = bandwidth;
        if (readInterfaceClasses(in, iface.classes) != 0)
            return -1;
        interfaces.push_back(std::move(iface));
    } while (in->nextSibling(KRA_HWM_INTERFACE) == 0);
    in->seekUp();
    return 0;
}

// Every range of which at least one field reads is appended; the fields
// that do not read keep their initial values.
void readRanges(KRAMessageIterator* in, std::vector<KRAKRIPRange>& ranges)
{
    if (in->firstChild(KRA_HWM_RANGE) != 0)
        return;
    do {
        KRAKRIPRange range;
        bool any = false;
        // number and text are reused for each field, and each is copied only after its own read
        // succeeds. For example, a range holding only start_ip becomes id 0, mask 0, that address
        // and an empty comment.
        int number = 0;
        std::string text;
        if (in->getValue(&number, KRA_HWM_ID) == 0) {
            range.id = number;
            any = true;
        }
        if (in->getValue(&number, KRA_HWM_SUBNET_MASK) == 0) {
            range.subnetMask = number;
            any = true;
        }
        if (in->getValue(&text, KRA_HWM_START_IP) == 0) {
            range.startIP = text;
            any = true;
        }
        if (in->getValue(&text, KRA_HWM_COMMENT) == 0) {
            range.comment = text;
            any = true;
        }
        // A range with none of the four fields is skipped rather than appended with all defaults.
        if (any)
            ranges.push_back(std::move(range));
    } while (in->nextSibling(KRA_HWM_RANGE) == 0);
    in->seekUp();
}

} // namespace

// The switches are set before the interfaces are read, so an interface failure returns -1 with the
// switches already written and the ranges and classes not touched. The ranges cannot fail.
int KRAKRNetParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    if (reply->seek(KRA_HWM_KRNET) != 0)
        return 0;
    m_net.shaping = readSwitch(reply, KRA_HWM_SHAPING);
    m_net.accounting = readSwitch(reply, KRA_HWM_ACCOUNTING);
    if (readInterfaces(reply, m_net.interfaces) != 0)
        return -1;
    readRanges(reply, m_net.ranges);
    // The class list is read from the krnet element where the cursor stands, and its result
    // becomes parse's result.
    StringClassList classes(m_net.classes, KRA_HWM_CLASS, false, &StringClassList::parseInfo);
    return classes.parse(context, reply);
}

int KRAGetRedirectParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->firstChild(KRA_HWM_SERVICE) != 0)
        return 0;
    do {
        KRARedirectService service;
        // Each service is read into a fresh record, so nothing carries over from the previous one,
        // and it is pushed only after it deserializes.
        if (KRAHWMAgent::deserializeRedirectService(&service, reply) != 0)
            return -1;
        m_services->push_back(service);
    } while (reply->nextSibling(KRA_HWM_SERVICE) == 0);
    reply->seekUp();
    return 0;
}
