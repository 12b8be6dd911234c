// The packer of a configuration that keeps every assignment of its file as
// a raw name and value pair: the node configuration, and files made only of
// raw keys.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRADirectConfigPacker.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRARawConfig.h"

#include <cstring>
#include <string>
#include <unordered_map>

// T is a configuration with a raw keys list (KRAKRConfig, KRARawConfig). A
// name may occur several times, as often as the file assigns it: a lookup
// for writing answers with the LAST pair of a name, as the shell and the
// typed slots resolve repeated assignments, while getRawValue (like
// KRARawList::find) answers with the first.
template <class T>
class KRA_EXPORT KRADirectKRARawConfigPacker : public KRADirectConfigPacker, public T {
public:
    // A new empty configuration on bufs.
    explicit KRADirectKRARawConfigPacker(KRAVMAccessBufs* bufs) : T(bufs, -1) {}
    // Another handle on config.
    explicit KRADirectKRARawConfigPacker(const T& config) : T(config) {}
    ~KRADirectKRARawConfigPacker() override = default;

    int setParameter(const char* name, const char* value) override
    {
        return setRawValue(name, value);
    }
    int getParameter(const char* name, std::string& value) const override
    {
        return getLastRawValue(name, value);
    }
    int setKRAComment(const char* /*text*/) override { return -1; }
    int getKRAComment(std::string& /*text*/) const override { return -1; }
    // A file without any assignment still gives a record (all unset).
    int finish() const override
    {
        return T::getOffset() == -1 ? T::decodeFresh(nullptr) : T::decode(nullptr);
    }
    void freeOld(int offset) override
    {
        T old(T::getAccessBufs(), offset);
        old.deallocate(nullptr, -1);
    }
    // The names of the raw keys in order of first occurrence, each once.
    const char* getFirstParameter() const override
    {
        auto it = T::rawKeys.begin();
        return it == T::rawKeys.end() ? nullptr : it->name;
    }
    // Steps by position from the pair whose name is name itself (compared by
    // address), skipping names offered before; null after the last and for
    // a name that is not one of the pairs'.
    const char* getNextParameter(const char* name) const override
    {
        bool found = false;
        for (auto it = T::rawKeys.begin(); it != T::rawKeys.end(); ++it) {
            if (!found) {
                found = it->name == name;
                continue;
            }
            if (it->name != nullptr && isFirstOccurrence(it.position(), it->name))
                return it->name;
        }
        return nullptr;
    }

    // Appends the pair, even when the name is present (raw values never
    // compare equal, so this is the list's insert without its search); 0 or
    // -1.
    int setRawValue(const char* name, const char* value)
    {
        return T::rawKeys.push_back(KRARawValue(name, value));
    }
    // The first pair of name: its value and 0; -1 when there is none.
    int getRawValue(const char* name, std::string& value) const
    {
        auto it = T::rawKeys.find(name);
        if (it == T::rawKeys.end())
            return -1;
        value = it->value;
        return 0;
    }
    // The last pair of name: its value and 0; -1 when there is none.
    int getLastRawValue(const char* name, std::string& value) const
    {
        // An index of the last value of each name, built once for a rewrite
        // that asks for every line; rebuilt when the list has grown.
        if (m_lastIndexed != T::rawKeys.size()) {
            m_last.clear();
            for (auto it = T::rawKeys.begin(); it != T::rawKeys.end(); ++it) {
                if (it->name != nullptr && it->value != nullptr)
                    m_last[it->name] = it->value;
            }
            m_lastIndexed = T::rawKeys.size();
        }
        auto found = m_last.find(name);
        if (found == m_last.end())
            return -1;
        value = found->second;
        return 0;
    }

private:
    // The texts point into the space, which does not move while the packer
    // lives.
    mutable std::unordered_map<std::string, const char*> m_last;
    mutable unsigned int m_lastIndexed = ~0u;

    bool isFirstOccurrence(int position, const char* name) const
    {
        for (auto it = T::rawKeys.begin(); it != T::rawKeys.end() && it.position() < position;
             ++it) {
            if (it->name != nullptr && std::strcmp(it->name, name) == 0)
                return false;
        }
        return true;
    }
};

extern template class KRADirectKRARawConfigPacker<KRAKRConfig>;
extern template class KRADirectKRARawConfigPacker<KRARawConfig>;
