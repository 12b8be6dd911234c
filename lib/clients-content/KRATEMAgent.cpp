/*
 * Sends each template operation as one command to the "tem" operator. beginCommand opens the
 * command element, the method writes its parameters under it, and endCommand or
 * endCommandWithAnswer finishes it; the second form takes an answer parser that fills the caller's
 * object. The static helpers turn templates into elements with a name and a version, and read them
 * back for this agent and for the answer parsers. When beginCommand yields no iterator the
 * parameters are skipped, but the end call still runs and its result is returned.
 */
#include "lib/clients-content/KRATEMAgent.h"

#include "lib/clients-content/KRAPackageInfo.h"
#include "lib/clients-content/KRATEMAnswers.h"
#include "lib/clients-content/internal/ContentCursor.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <climits>
#include <memory>

using namespace kralib_content;

namespace {

// The VE id that names no VE: the node's own templates.
const int kNoVE = INT_MAX;

} // namespace

// Functor for std::for_each in serializeTemplateList. Each call adds its own "package" child, so
// the list becomes sibling elements in iteration order.
void KRATEMAgent::SerializeTemplateListItem::operator()(const KRATemplate& item)
{
    serializeTemplate(item, &m_cursor, EL_PACKAGE);
}

// Every command of this proxy is addressed to the operator named "tem".
KRATEMAgent::KRATEMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRATEM>(node, "tem")
{}

KRATEMAgent::~KRATEMAgent()
{}

int KRATEMAgent::set(const std::string& path, bool force, const std::string& name,
                     std::vector<KRAPackageInfo>* out)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SET, 0));
    if (it) {
        it->putValue(path, EL_PATH);
        // Here force is written through addMarker, whereas add writes it as the value 1.
        if (force)
            addMarker(it.get(), EL_FORCE);
        putNonEmpty(it.get(), EL_NAME, name);
    }
    // The answer is read as a package listing into out, as in ls.
    return endCommandWithAnswer(new KRAPackageInfoListParser(out));
}

int KRATEMAgent::unset(const KRATemplate& item)
{
    KRAMessageIteratorPtr it(beginCommand(EL_UNSET, 0));
    if (it)
        serializeTemplate(item, it.get(), EL_PACKAGE);
    return endCommand();
}

int KRATEMAgent::add(int veid, const KRAOffsetArray<KRATemplate>& templates, bool force, bool jump)
{
    KRAMessageIteratorPtr it(beginCommand(EL_ADD, 0));
    if (it) {
        it->putValue(veid, EL_VEID);
        // force and jump are written only when true, as the value 1; false leaves the element out
        // entirely.
        if (force)
            it->putValue(1, EL_FORCE);
        if (jump)
            it->putValue(1, EL_JUMP);
        serializeTemplateList(templates, *it);
    }
    return endCommand();
}

int KRATEMAgent::rm(int veid, const KRAOffsetArray<KRATemplate>& templates, int force, int remove)
{
    KRAMessageIteratorPtr it(beginCommand(EL_RM, 0));
    if (it) {
        it->putValue(veid, EL_VEID);
        serializeTemplateList(templates, *it);
        // -1 is the only value that leaves force or remove out. Any other value is sent as given,
        // so force 0 sends an explicit 0. These elements follow the template list.
        if (force != -1)
            it->putValue(force, EL_FORCE);
        if (remove != -1)
            it->putValue(remove, EL_REMOVE);
    }
    return endCommand();
}

int KRATEMAgent::ls(std::vector<KRAPackageInfo>* out, int veid, const std::string& type)
{
    KRAMessageIteratorPtr it(beginCommand(EL_LS, 0));
    if (it) {
        // Passing INT_MAX gives a command without any veid element.
        if (veid != kNoVE)
            it->putValue(veid, EL_VEID);
        putNonEmpty(it.get(), EL_TYPE, type);
    }
    return endCommandWithAnswer(new KRAPackageInfoListParser(out));
}

int KRATEMAgent::create(std::string* path, const KRATemplateConfigInfo& config)
{
    // The check comes before beginCommand, so nothing is sent; the parser below binds a reference
    // to *path.
    if (!path) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand(EL_CREATE, 0));
    // The configuration goes inside a "config" child, and seekUp returns the cursor to the command
    // element. If that child cannot be created, the command is sent without a configuration.
    if (it && it->newChild(EL_CONFIG, 0) == 0) {
        addTEMConfig(config, it.get());
        it->seekUp();
    }
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*path, EL_PATH));
}

int KRATEMAgent::getQLIXConfigs(const KRATemplate& item, std::string* out)
{
    if (!out) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand(EL_GET_CONFIG, 0));
    if (it) {
        // This is the same get_config command as getTemplateConfig, told apart only by this
        // marker; its answer is read as Base64 text instead of a configuration.
        addMarker(it.get(), EL_QLIX);
        serializeTemplate(item, it.get(), EL_PACKAGE);
    }
    return endCommandWithAnswer(new KRAQLIXConfigParser(out));
}

int KRATEMAgent::getTemplateConfig(const KRATemplate& item, KRATemplateConfigInfo* out)
{
    // There is no null check here: a null out reaches KRAGetTemplateConfigParser, which then only
    // requires that the answer has a config element.
    KRAMessageIteratorPtr it(beginCommand(EL_GET_CONFIG, 0));
    if (it)
        serializeTemplate(item, it.get(), EL_PACKAGE);
    return endCommandWithAnswer(new KRAGetTemplateConfigParser(out));
}

int KRATEMAgent::parseConfig(const std::string& text, KRATemplateConfigInfo* out)
{
    KRAMessageIteratorPtr it(beginCommand(EL_PARSE_CONFIG, 0));
    // The configuration text travels Base64-encoded in "config"; the answer is the configuration
    // parsed from it.
    if (it)
        it->putValueBase64(text, EL_CONFIG);
    return endCommandWithAnswer(new KRAGetTemplateConfigParser(out));
}

int KRATEMAgent::setConfig(const KRATemplateConfigInfo& config)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SET_CONFIG, 0));
    if (it && it->newChild(EL_CONFIG, 0) == 0) {
        addTEMConfig(config, it.get());
        it->seekUp();
    }
    return endCommand();
}

int KRATEMAgent::cache()
{
    // The iterator is only opened; cache carries no parameters.
    KRAMessageIteratorPtr it(beginCommand(EL_CACHE, 0));
    return endCommand();
}

int KRATEMAgent::installed(std::vector<int>* veids, const KRATemplate& item)
{
    if (!veids) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand(EL_INSTALLED, 0));
    if (it)
        serializeTemplate(item, it.get(), EL_PACKAGE);
    return endCommandWithAnswer(new KRASimpleTypeListParser<int>(*veids, EL_VEID, false));
}

int KRATEMAgent::sync(const std::string& name, int /*flags*/)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SYNC, 0));
    if (it)
        it->putValue(name, EL_NAME);
    return endCommand();
}

int KRATEMAgent::getDistribution(KRAOffsetArray<KRADistribution>* out)
{
    if (!out) {
        setInvalidParamsErr();
        return -1;
    }
    // No parameters are sent; distributions in the answer are appended to *out.
    KRAMessageIteratorPtr it(beginCommand(EL_GET_DISTRIBUTION, 0));
    return endCommandWithAnswer(new KRAGetDistributionParser(*out));
}

int KRATEMAgent::serializeTemplate(const KRATemplate& item, KRAMessageIterator* cursor, int element)
{
    // If the child cannot be created, nothing is written and 0 is still returned. With element 0
    // the fields go straight under the cursor's current element and there is no seekUp.
    if (element != 0 && cursor->newChild(element, 0) != 0)
        return 0;
    // A null name is sent as an empty string, so the name element is always present; a null
    // version leaves the version element out.
    cursor->putValue(std::string(item.name ? item.name : ""), EL_NAME);
    if (item.version)
        cursor->putValue(std::string(item.version), EL_VERSION);
    if (element != 0)
        cursor->seekUp();
    return 0;
}

void KRATEMAgent::serializeTemplateList(const KRAOffsetArray<KRATemplate>& templates,
                                        KRAMessageIterator& cursor)
{
    std::for_each(templates.begin(), templates.end(), SerializeTemplateListItem(cursor));
}

int KRATEMAgent::deserializeTemplate(KRAMessageIterator* cursor, KRATemplate* item,
                                     std::string& nameText, std::string& versionText, int element)
{
    // If the child is absent, the cursor has not moved, so the early return needs no seekUp.
    if (element != 0 && cursor->seek(element) != 0)
        return -1;
    int result = cursor->getValue(&nameText, EL_NAME) == 0 ? 0 : -1;
    if (result == 0) {
        item->name = nameText.c_str();
        // If the version is absent, item->version keeps whatever it held before.
        if (cursor->getValue(&versionText, EL_VERSION) == 0)
            item->version = versionText.c_str();
    }
    // The child is left even on failure, so the cursor is back on the caller's element either way.
    if (element != 0)
        cursor->seekUp();
    return result;
}

int KRATEMAgent::parseTEMPkgList(KRAMessageIterator& cursor, KRAOffsetArray<KRATemplate>& templates,
                                 bool versionRequired)
{
    // The cursor must already be on the first "package". The loop reads that element, then each
    // following "package" sibling, and stops on the last one; the caller does its own seekUp, as
    // readVersion does.
    do {
        std::string name;
        std::string version;
        if (cursor.getValue(&name, EL_NAME) != 0)
            return -1;
        // Without versionRequired a missing version leaves version empty. A missing version and a
        // present but empty one both give a template with a null version.
        if (cursor.getValue(&version, EL_VERSION) != 0 && versionRequired)
            return -1;
        templates.push_back(KRATemplate(name.c_str(), version.empty() ? nullptr : version.c_str()));
    } while (cursor.nextSibling(EL_PACKAGE) == 0);
    return 0;
}
