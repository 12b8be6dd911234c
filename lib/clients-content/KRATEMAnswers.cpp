/*
 * Answer parsers of the template operator walk the reply with the message iterator: firstChild
 * enters the first element of a kind, nextSibling steps through the rest, and seekUp returns to
 * the parent. In a package listing each package holds a list of versions, and each version holds a
 * list of compatible templates, which KRATEMAgent::parseTEMPkgList reads. Configurations are
 * handed to KRATEMAgent::parseTEMConfig. A missing required field makes parse return -1, and
 * entries appended before it stay in the caller's list.
 */
#include "lib/clients-content/KRATEMAnswers.h"

#include "lib/clients-content/KRAPackageInfo.h"
#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_content;

namespace {

// One "version" at the cursor: mark and base required, cached optional,
// compatible_sets required (maybe empty), its templates without required
// versions.
int readVersion(KRAMessageIterator* it, KRAPackageVersion* version)
{
    // mark and base are checked first, so a version missing either fails before anything else is
    // read.
    if (it->getValue(&version->mark, EL_MARK) != 0 || it->getValue(&version->base, EL_BASE) != 0)
        return -1;
    bool cached = false;
    // cached is stored only when present; otherwise the version keeps its own initial value.
    if (it->getValue(&cached, EL_CACHED) == 0)
        version->cached = cached;
    if (it->seek(EL_COMPATIBLE_SETS) != 0)
        return -1;
    // An empty compatible_sets has no package child and is accepted. The inner seekUp leaves the
    // last package, where parseTEMPkgList stops.
    if (it->firstChild(EL_PACKAGE) == 0) {
        if (KRATEMAgent::parseTEMPkgList(*it, version->compatibleSets, false) != 0)
            return -1;
        it->seekUp();
    }
    it->seekUp();
    return 0;
}

// One "package" at the cursor with at least one version.
int readPackageInfo(KRAMessageIterator* it, KRAPackageInfo* info)
{
    if (it->getValue(&info->name, EL_NAME) != 0 ||
        it->getValue(&info->description, EL_DESCRIPTION) != 0 ||
        it->getValue(&info->type, EL_TYPE) != 0)
        return -1;
    // A package without any version fails the whole listing.
    if (it->firstChild(EL_VERSION) != 0)
        return -1;
    do {
        KRAPackageVersion version;
        if (readVersion(it, &version) != 0)
            return -1;
        // A version is appended only after it has been read completely.
        info->versions.push_back(version);
    } while (it->nextSibling(EL_VERSION) == 0);
    it->seekUp();
    return 0;
}

} // namespace

int KRAPackageInfoListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // No package element at all means an empty listing: 0 is returned and nothing is appended.
    if (!m_out || reply->firstChild(EL_PACKAGE) != 0)
        return 0;
    do {
        KRAPackageInfo info;
        if (readPackageInfo(reply, &info) != 0)
            return -1;
        m_out->push_back(info);
    } while (reply->nextSibling(EL_PACKAGE) == 0);
    reply->seekUp();
    return 0;
}

int KRAGetDistributionParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->firstChild(EL_DISTRIBUTION) != 0)
        return 0;
    do {
        std::string name;
        std::string version;
        if (reply->getValue(&name, EL_NAME) != 0)
            return -1;
        // A missing version is stored as empty text.
        if (reply->getValue(&version, EL_VERSION) != 0)
            version.clear();
        m_out->push_back(KRADistribution(name.c_str(), version.c_str()));
    } while (reply->nextSibling(EL_DISTRIBUTION) == 0);
    reply->seekUp();
    return 0;
}

int KRAGetTemplateConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // The config element is required even when m_out is null, so a null record still checks that
    // the answer has one.
    if (reply->seek(EL_CONFIG) != 0)
        return -1;
    if (!m_out)
        return 0;
    return KRATEMAgent::parseTEMConfig(reply, *m_out) == 0 ? 0 : -1;
}

int KRAQLIXConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return reply->getValueBase64(m_out, EL_QLIX_CONFIG) == 0 ? 0 : -1;
}
