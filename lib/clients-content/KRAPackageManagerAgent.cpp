/*
 * Turns package-manager calls into "pkgm" commands and converts packages, options and the template
 * tools' configuration to and from message elements. Each command method opens a command with
 * beginCommand, writes its body only when a cursor came back, and then ends it with endCommand or
 * with a parser from KRAPackageManagerAnswers, which calls back into the static readers here. The
 * writers and readers go down with newChild, seek or firstChild and pair that with a seekUp before
 * a normal return. kOptionBits fixes both the option bits and the order of their elements, for
 * writing and for reading.
 */
#include "lib/clients-content/KRAPackageManagerAgent.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRAPackageManagerListOptions.h"
#include "lib/clients-content/DRAPackageManagerOptions.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/KRAEzConfig.h"
#include "lib/clients-content/KRAPackageManagerAnswers.h"
#include "lib/clients-content/internal/ContentCursor.h"
#include "lib/clients-content/internal/ContentElements.h"

#include <algorithm>
#include <climits>
#include <memory>

using namespace kralib_content;

namespace {

// The VE id that names no VE: the node itself.
const int kNoVE = INT_MAX;

// The option bits in the order their elements are written. Bit 32 of list
// options has no element: it is neither written nor read.
const struct {
    // bit is the flag's value in options.flags; element is the dictionary id of its empty marker
    // element.
    int bit;
    int element;
} kOptionBits[] = {
    {2, EL_CHECK}, {4, EL_DEPENDENCIES}, {8, EL_FORCE}, {1, EL_LOCAL}, {16, EL_SUMMARY},
};

// Keeps only the bits that have an element. known is 1|2|4|8|16 = 31, so flags 34 (bit 32 plus the
// check bit 2) gives 2, and flags 32 alone gives 0, which writes no options element at all.
int elementFlags(int flags)
{
    int known = 0;
    for (const auto& option : kOptionBits)
        known |= option.bit;
    return flags & known;
}

void putVeid(KRAMessageIterator* it, int veid)
{
    // The node itself is named by leaving the veid element out, not by sending INT_MAX.
    if (veid != kNoVE)
        it->putValue(veid, EL_VEID);
}

// Reads child id into *field when present; an absent child keeps it.
void readText(KRAMessageIterator* it, int id, std::string* field)
{
    // A temporary, so a child that is present but fails to read also leaves the field unchanged.
    std::string text;
    if (it->getValue(&text, id) == 0)
        *field = text;
}

// The fields of an rpm record. The path is read as a bytes value while it
// is written as text: the operator's answers carry it that way.
void readRpm(KRAMessageIterator* it, DRAPackageRpm* rpm)
{
    // Same temporary pattern: an absent or unreadable path keeps rpm->path.
    std::string path;
    if (it->getValueBase64(&path, EL_PATH) == 0)
        rpm->path = path;
    readText(it, EL_VERSION, &rpm->version);
    readText(it, EL_DISTRIBUTIVE, &rpm->distributive);
}

// The flags are set from presence either way, so a template read without
// "os" is no OS template whatever its default.
void readTemplate(KRAMessageIterator* it, DRAPackageKRTemplate* krtemplate)
{
    krtemplate->cached = hasChild(it, EL_CACHED);
    krtemplate->os = hasChild(it, EL_OS);
    readText(it, EL_DISTRIBUTIVE, &krtemplate->distributive);
}

// A new record for type: the derived record of a known type, else a plain
// package of that type.
DRAPackage* newRecord(const std::string& type)
{
    // The new record belongs to whoever receives it; readPackageHere hands it back through its
    // pointer reference.
    if (type == "rpm")
        return new DRAPackageRpm;
    if (type == "krtemplate")
        return new DRAPackageKRTemplate;
    return new DRAPackage(type);
}

// Reads the fields of the "package" element at the cursor.
int readPackageHere(KRAMessageIterator* it, DRAPackage*& record)
{
    std::string name;
    std::string type;
    // This result is not checked: an absent name leaves name empty, and that still overwrites
    // record->name at the end, unlike the other text fields, which keep their values.
    it->getValue(&name, EL_NAME);
    // The type is the one required field; without it nothing is created or changed.
    if (it->getValue(&type, EL_TYPE) != 0)
        return -1;
    // A caller's record must match. An "rpm" record given for a "krtemplate" answer fails with -1
    // and is left untouched.
    if (record && record->type != type)
        return -1;
    if (!record)
        record = newRecord(type);
    // A caller's record of a known type that is not of the derived class
    // only gets the common fields.
    if (type == "rpm") {
        if (DRAPackageRpm* rpm = dynamic_cast<DRAPackageRpm*>(record))
            readRpm(it, rpm);
    } else if (type == "krtemplate") {
        if (DRAPackageKRTemplate* krtemplate = dynamic_cast<DRAPackageKRTemplate*>(record))
            readTemplate(it, krtemplate);
    }
    readText(it, EL_DESCRIPTION, &record->description);
    readText(it, EL_PLATFORM, &record->platform);
    readText(it, EL_SUMMARY, &record->summary);
    record->name = name;
    return 0;
}

} // namespace

void SerializePackage::operator()(const DRAPackage* package)
{
    // writePackage always returns 0, so the functor has nothing to report.
    KRAPackageManagerAgent::writePackage(&m_cursor, package);
}

void SerializeType::operator()(const std::string& type)
{
    // The type name is the value of the "type" element itself (id 0), not of a child; readType
    // reads it the same way.
    if (m_cursor.newChild(EL_TYPE, 0) != 0)
        return;
    m_cursor.putValue(type, 0);
    m_cursor.seekUp();
}

int readType(KRAMessageIterator* cursor, std::string& text, int)
{
    return cursor->getValue(&text, 0);
}

KRAPackageManagerAgent::KRAPackageManagerAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAPackageManager>(node, "pkgm")
{}

KRAPackageManagerAgent::~KRAPackageManagerAgent()
{}

int KRAPackageManagerAgent::operate(int command, int veid, const vptr_vector<DRAPackage>& packages,
                                    vptr_vector<DRAPackage>* result,
                                    const DRAPackageManagerOptions& options)
{
    // The body is written only when beginCommand gave a cursor, but endCommandWithAnswer is called
    // either way and gives the result.
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    if (it) {
        putVeid(it.get(), veid);
        writePackages(it.get(), packages);
        writeOptions(it.get(), options, EL_OPTIONS);
    }
    // The parser appends the answer's "package" elements to result and accepts none; a null result
    // reads nothing.
    return endCommandWithAnswer(new DRAPackagesParser(result));
}

int KRAPackageManagerAgent::install(int veid, const vptr_vector<DRAPackage>& packages,
                                    vptr_vector<DRAPackage>* result,
                                    const DRAPackageManagerOptions& options)
{
    return operate(EL_INSTALL, veid, packages, result, options);
}

int KRAPackageManagerAgent::remove(int veid, const vptr_vector<DRAPackage>& packages,
                                   vptr_vector<DRAPackage>* result,
                                   const DRAPackageManagerOptions& options)
{
    return operate(EL_REMOVE, veid, packages, result, options);
}

int KRAPackageManagerAgent::update(int veid, const vptr_vector<DRAPackage>& packages,
                                   vptr_vector<DRAPackage>* result,
                                   const DRAPackageManagerOptions& options)
{
    return operate(EL_UPDATE, veid, packages, result, options);
}

int KRAPackageManagerAgent::list(int veid, vptr_vector<DRAPackage>* result,
                                 const DRAPackage* filter,
                                 const DRAPackageManagerListOptions& options)
{
    KRAMessageIteratorPtr it(beginCommand(EL_LIST, 0));
    if (it) {
        putVeid(it.get(), veid);
        // Without a filter no "package" element goes out; with one, all of its fields that
        // writePackage writes do.
        if (filter)
            writePackage(it.get(), filter);
        writeListOptions(it.get(), options, EL_OPTIONS);
    }
    return endCommandWithAnswer(new DRAPackagesParser(result));
}

int KRAPackageManagerAgent::getInfo(int veid, DRAPackage* package)
{
    // Checked before beginCommand, so nothing is sent for a null record.
    if (!package) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand(EL_GET_INFO, 0));
    if (it) {
        putVeid(it.get(), veid);
        writePackage(it.get(), package);
    }
    // The answer is read back into the same record, so the answer's package must have that
    // record's type.
    return endCommandWithAnswer(new DRAPackageParser(package));
}

int KRAPackageManagerAgent::clean(const vptr_vector<DRAPackage>& packages)
{
    KRAMessageIteratorPtr it(beginCommand(EL_CLEAN, 0));
    // No VE id and no answer body: clean ends with endCommand only.
    if (it)
        writePackages(it.get(), packages);
    return endCommand();
}

int KRAPackageManagerAgent::getConf(KRAEzConfig* config)
{
    KRAMessageIteratorPtr it(beginCommand(EL_GET_CONF, 0));
    // No body: the command element alone asks for the configuration.
    return endCommandWithAnswer(new KRAEzConfigParser(config));
}

int KRAPackageManagerAgent::setConf(const KRAEzConfig& config)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SET_CONF, 0));
    if (it)
        writeEzConf(it.get(), config);
    return endCommand();
}

int KRAPackageManagerAgent::writePackage(KRAMessageIterator* it, const DRAPackage* package)
{
    // A null package or a failed newChild writes nothing and still returns 0.
    if (!package || it->newChild(EL_PACKAGE, 0) != 0)
        return 0;
    // Name and type always go out, even when empty. The optional text fields go out only when
    // non-empty, so a reader using readText keeps its own values for them.
    it->putValue(package->name, EL_NAME);
    it->putValue(package->type, EL_TYPE);
    putNonEmpty(it, EL_SUMMARY, package->summary);
    putNonEmpty(it, EL_DESCRIPTION, package->description);
    putNonEmpty(it, EL_PLATFORM, package->platform);
    // The derived fields follow the type; a record of a known type that is
    // not of the derived class has none to write.
    if (package->type == "rpm") {
        if (const DRAPackageRpm* rpm = dynamic_cast<const DRAPackageRpm*>(package)) {
            putNonEmpty(it, EL_PATH, rpm->path);
            putNonEmpty(it, EL_VERSION, rpm->version);
            putNonEmpty(it, EL_DISTRIBUTIVE, rpm->distributive);
        }
    } else if (package->type == "krtemplate") {
        if (const DRAPackageKRTemplate* krtemplate =
                dynamic_cast<const DRAPackageKRTemplate*>(package)) {
            if (krtemplate->cached)
                addMarker(it, EL_CACHED);
            if (krtemplate->os)
                addMarker(it, EL_OS);
            putNonEmpty(it, EL_DISTRIBUTIVE, krtemplate->distributive);
        }
    }
    it->seekUp();
    return 0;
}

int KRAPackageManagerAgent::readPackage(KRAMessageIterator* it, DRAPackage*& record, bool inPlace)
{
    // With inPlace false the cursor enters the first "package" child and leaves it again
    // afterwards. With inPlace true it is already on the element, as readList places it on each
    // child.
    if (!inPlace && it->seek(EL_PACKAGE) != 0)
        return -1;
    int result = readPackageHere(it, record);
    if (!inPlace)
        it->seekUp();
    return result;
}

int KRAPackageManagerAgent::writePackages(KRAMessageIterator* it,
                                          const vptr_vector<DRAPackage>& packages)
{
    std::for_each(packages.begin(), packages.end(), SerializePackage(*it));
    return 0;
}

int KRAPackageManagerAgent::readPackages(KRAMessageIterator* it, vptr_vector<DRAPackage>& packages,
                                         bool allowEmpty)
{
    // readPackage is the item reader, true is its inPlace argument, and each item starts as a null
    // pointer, so readPackage creates a record of the type read. Only records read without error
    // are pushed.
    return readList(it, packages, EL_PACKAGE, allowEmpty, &readPackage, true,
                    static_cast<DRAPackage*>(nullptr));
}

int KRAPackageManagerAgent::writeOptions(KRAMessageIterator* it,
                                         const DRAPackageManagerOptions& options, int element)
{
    // Checking the known bits first avoids an empty options element for flags that have no
    // element, such as 32 alone.
    if (elementFlags(options.flags) == 0)
        return 0;
    // With element 0 the markers go straight under the cursor, as writeListOptions uses it inside
    // its own element.
    if (element != 0 && it->newChild(element, 0) != 0)
        return 0;
    for (const auto& option : kOptionBits) {
        // Tested against the raw flags, but only kOptionBits entries are looked at, so unknown
        // bits write nothing.
        if (options.flags & option.bit)
            it->putChild(option.element, 0);
    }
    if (element != 0)
        it->seekUp();
    return 0;
}

int KRAPackageManagerAgent::readOptions(KRAMessageIterator* it, DRAPackageManagerOptions& options,
                                        int element)
{
    // Cleared first, so an absent options element reads as no flags at all rather than keeping the
    // old ones.
    options.flags = 0;
    if (element != 0 && it->seek(element) != 0)
        return 0;
    for (const auto& option : kOptionBits) {
        if (hasChild(it, option.element))
            options.flags |= option.bit;
    }
    if (element != 0)
        it->seekUp();
    return 0;
}

int KRAPackageManagerAgent::writeListOptions(KRAMessageIterator* it,
                                             const DRAPackageManagerListOptions& options,
                                             int element)
{
    // An options element is written when any known bit is set or any type is named; flags 32 with
    // no types write nothing.
    if (elementFlags(options.flags) == 0 && options.types.empty())
        return 0;
    if (element != 0 && it->newChild(element, 0) != 0)
        return 0;
    // 0: the option markers and the "type" elements share the one options element.
    writeOptions(it, options, 0);
    std::for_each(options.types.begin(), options.types.end(), SerializeType(*it));
    if (element != 0)
        it->seekUp();
    return 0;
}

int KRAPackageManagerAgent::readListOptions(KRAMessageIterator* it,
                                            DRAPackageManagerListOptions& options, int element)
{
    if (element != 0 && it->seek(element) != 0)
        return 0;
    // Types are appended to what options.types already holds. readType ignores its 0 argument, and
    // the result of readList is not checked, so a broken type ends the list without failing the
    // call.
    readList(it, options.types, EL_TYPE, true, &readType, 0, std::string());
    // readOptions resets flags, so a list options element without markers leaves flags 0.
    readOptions(it, options, 0);
    if (element != 0)
        it->seekUp();
    return 0;
}

int KRAPackageManagerAgent::writeEzConf(KRAMessageIterator* it, const KRAEzConfig& config)
{
    for (const auto& server : config.servers) {
        // A server whose element cannot be opened is skipped; the other servers still go out.
        if (it->newChild(EL_SERVER, 0) != 0)
            continue;
        it->putValue(server.first, EL_TYPE);
        it->putValue(server.second, EL_ADDRESS);
        it->seekUp();
    }
    // The proxy element appears only when at least one of its three fields is set.
    if (config.httpProxy.empty() && config.httpProxyUser.empty() &&
        config.httpProxyPassword.empty())
        return 0;
    if (it->newChild(EL_PROXY, 0) != 0)
        return 0;
    putNonEmpty(it, EL_ADDRESS, config.httpProxy);
    putNonEmpty(it, EL_USER, config.httpProxyUser);
    putNonEmpty(it, EL_PASSWORD, config.httpProxyPassword);
    it->seekUp();
    return 0;
}

int KRAPackageManagerAgent::readEzConf(KRAMessageIterator* it, KRAEzConfig& config)
{
    if (it->firstChild(EL_SERVER) == 0) {
        do {
            std::string type;
            std::string address;
            if (it->getValue(&type, EL_TYPE) != 0 || it->getValue(&address, EL_ADDRESS) != 0)
                return -1;
            config.servers.insert(std::make_pair(type, address));
        } while (it->nextSibling(EL_SERVER) == 0);
        it->seekUp();
    }
    // Proxy fields that are absent from the answer keep the config's values.
    if (it->seek(EL_PROXY) == 0) {
        readText(it, EL_ADDRESS, &config.httpProxy);
        readText(it, EL_USER, &config.httpProxyUser);
        readText(it, EL_PASSWORD, &config.httpProxyPassword);
        it->seekUp();
    }
    return 0;
}
