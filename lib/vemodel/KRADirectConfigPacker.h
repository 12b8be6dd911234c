// The key and value view of one configuration through which configuration
// files are read and rewritten, with the conversions of the list values that
// the key tables share.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRAVMString.h"

#include <string>
#include <vector>

class KRADirectConfigPacker;

// Walks the names a packer can write. Names are compared by address: a
// packer returns the same address for the same name while it lives.
class KRA_EXPORT KRADirectConfigPackerIterator {
public:
    KRADirectConfigPackerIterator(const KRADirectConfigPacker* packer, const char* name)
        : m_packer(packer), m_name(name)
    {}

    bool operator==(const KRADirectConfigPackerIterator& other) const
    {
        return m_name == other.m_name;
    }
    bool operator!=(const KRADirectConfigPackerIterator& other) const { return !(*this == other); }
    const char* operator*() const { return m_name; }
    KRADirectConfigPackerIterator& operator++();

private:
    const KRADirectConfigPacker* m_packer;
    const char* m_name;
};

// One row of a packer's key table: what takes the file's text (0 taken)
// and what gives the text to write (0 with the text, an empty text dropping
// the line; non-zero: nothing to say, the old line stays). Each calls one
// member of the packer P, virtual or inherited.
template <class P>
struct KRAParameterMethods {
    int (*setter)(P& packer, const char* value);
    int (*getter)(const P& packer, std::string& value);
};

// A key table row calling packer.set(value) and packer.get(text).
#define KRA_PARAMETER_ROW(key, set, get)                                            \
    {                                                                               \
        key,                                                                        \
        {                                                                           \
            [](P& packer, const char* value) { return packer.set(value); },         \
                [](const P& packer, std::string& text) { return packer.get(text); } \
        }                                                                           \
    }

class KRA_EXPORT KRADirectConfigPacker {
public:
    KRADirectConfigPacker() = default;
    virtual ~KRADirectConfigPacker() = default;

    virtual int setParameter(const char* name, const char* value) = 0;
    virtual int getParameter(const char* name, std::string& value) const = 0;
    virtual int setKRAComment(const char* text) = 0;
    virtual int getKRAComment(std::string& text) const = 0;
    // Stores the configuration into the write space of its pair; the
    // record's offset, or -1.
    virtual int finish() const = 0;
    // Releases the values of the previous record at offset.
    virtual void freeOld(int offset) = 0;
    virtual const char* getFirstParameter() const = 0;
    virtual const char* getNextParameter(const char* name) const = 0;
    // The key a name stands for: names with equal keys are one key, so the
    // rewrite does not append a key an old line had. The name itself here.
    virtual std::string keyOf(const char* name) const { return name; }

    KRADirectConfigPackerIterator begin() const
    {
        return KRADirectConfigPackerIterator(this, getFirstParameter());
    }
    KRADirectConfigPackerIterator end() const
    {
        return KRADirectConfigPackerIterator(nullptr, nullptr);
    }

    // -1 for a null text; else out = text and 0.
    int checkStr(const char* text, std::string& out) const;

    // Words separated by blanks, tabs and newlines. A failure to store
    // leaves the list empty with -1.
    int setVMStringList(const char* value, KRAOffsetArray<KRAVMString>& list);
    // -1 for a list never stored nor changed; else every word and a blank
    // appended to out.
    int getVMStringList(const KRAOffsetArray<KRAVMString>& list, std::string& out) const;
    // Items "name:class:rate"; a text with an item of fewer than three parts
    // returns -1 and leaves the list as it was. Class and rate are read the
    // way atoi reads, saturating to the 32-bit range.
    int setInterfaceRateList(const char* value, KRAComplexOffsetArray<KRAInterfaceRate>& list);
    int getInterfaceRateList(const KRAComplexOffsetArray<KRAInterfaceRate>& list,
                             std::string& out) const;

    // A decimal number read the way atoi reads it (white space and a sign,
    // then digits up to the first other character, 0 without digits),
    // saturated to the signed 32-bit range.
    static int saturatingAtoi(const char* text);
    // What separates the words of a list value: blanks, tabs, newlines.
    static const char* const kBlanks;

protected:
    // The colon-separated parts (empty parts skipped) of every word of
    // value, the first want of each; false when a word has fewer.
    static bool splitItems(const char* value, size_t want,
                           std::vector<std::vector<std::string>>& items);
};
