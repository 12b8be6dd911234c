/*
 * Builds VE cores, either from list entries or from nothing, and works out their root and private
 * paths. cachedPath fills a per-core string once from the setting, with the identifier
 * placeholders replaced by veidSubstitute, and returns that text on every later call.
 */
#include "lib/vemodel/KRAVECore.h"

#include "common/Conversions.h"

#include <new>

KRAVECore::KRAVECore(const KRAVEEntry& entry, KRAKRConfig* node, KRAVMAccessBufs* bufs)
    : KRAVEConfig(node, bufs, entry.configOffset()), KRAVEStatus(entry.state(), entry.transition()),
      alerts(getAccessBufs(), entry.alerts()), m_veid(entry.veid())
{}

// State 1 and transition 0 match what a fresh list entry holds.
KRAVECore::KRAVECore(int veid, KRAVMAccessBufs* bufs)
    : KRAVEConfig(nullptr, bufs, -1), KRAVEStatus(1, 0), alerts(getAccessBufs(), -1), m_veid(veid)
{}

KRAVECore::KRAVECore(const KRAVECore& other)
    : KRAVEConfig(other), KRAVEStatus(other), alerts(other.alerts), m_veid(other.m_veid)
{}

KRAVECore* KRAVECore::copy() const
{
    return new (std::nothrow) KRAVECore(*this);
}

// An empty cache means not computed yet, so a setting that substitutes to empty text is worked out
// again on each call.
const char* KRAVECore::cachedPath(std::string& cache, const char* setting) const
{
    if (!cache.empty())
        return cache.c_str();
    if (setting == nullptr)
        return nullptr;
    cache = setting;
    veidSubstitute(m_veid, cache);
    return cache.c_str();
}

const char* KRAVECore::getVERoot() const
{
    // The setting is read only while nothing is cached, so a later change to it does not show
    // here.
    return cachedPath(m_root, m_root.empty() ? getVERootVar() : nullptr);
}

const char* KRAVECore::getVEPrivate() const
{
    return cachedPath(m_private, m_private.empty() ? getVEPrivateVar() : nullptr);
}

namespace {

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value)
{
    // Searching on after the inserted value: an identifier cannot contain
    // a placeholder, so this is the same as searching from the start.
    for (size_t p = text.find(placeholder); p != std::string::npos;
         p = text.find(placeholder, p + value.size()))
        text.replace(p, placeholder.size(), value);
}

} // namespace

void KRAVECore::veidSubstitute(int veid, std::string& text)
{
    std::string id = intToStr(veid);
    // With veid 101, "/root/$VEID/${VEID}" becomes "/root/101/101".
    replaceAll(text, "$VEID", id);
    replaceAll(text, "${VEID}", id);
}
