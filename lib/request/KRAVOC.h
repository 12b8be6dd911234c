// The vocabulary of an agent: what it offers (features, version, platform,
// QoS parameters and their formulas), read through vocabulary cursors.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"

#include <set>
#include <string>

class KRAVOCIterator;

// Abstract holder of one vocabulary message, shared by reference (copy and
// destroy). Cursors returned here belong to the caller, who deletes them
// while the holder is still referenced. Names compare as exact bytes.
class KRA_EXPORT KRAVOC : public virtual ConstRef {
public:
    ~KRAVOC() override;

    // A cursor at the message root with an empty restrict set; null when
    // nothing is held.
    virtual KRAVOCIterator* newIterator() const = 0;
    // The same, after a holder that can load its vocabulary has done so.
    virtual KRAVOCIterator* newIteratorWithInit() = 0;

    KRAVOCIterator* read();
    KRAVOCIterator* read() const;

    // A cursor on the first parameter of that name; null when there is none
    // or nothing is held. The non-const forms may load the vocabulary.
    KRAVOCIterator* readParameter(const std::string& name);
    KRAVOCIterator* readParameter(const std::string& name) const;

    // A cursor on the first parameter belonging to the category (to every
    // category of the set), restricted to it so that nextParameter() goes on
    // through the same selection; null when none belongs.
    KRAVOCIterator* readCategory(const std::string& name);
    KRAVOCIterator* readCategory(const std::string& name) const;
    KRAVOCIterator* readCategory(const std::set<std::string>& names);
    KRAVOCIterator* readCategory(const std::set<std::string>& names) const;

    // The steps behind the reads: they take the cursor and return it
    // positioned, or delete it and return null.
    KRAVOCIterator* processParameter(KRAVOCIterator* cursor, const std::string& name) const;
    KRAVOCIterator* processCategory(KRAVOCIterator* cursor,
                                    const std::set<std::string>& names) const;

    // A feature is enabled by the mere presence of its parameter.
    bool isFeatureEnabled(const std::string& name) const;
    // The data of the parameter "vocversion"; "" when it or its data is missing.
    std::string getVersion() const;

    // One more reference to this object.
    KRAVOC* copy();

    // The process vocabulary, loaded from the agent's kragent.voc.linux by the
    // first call; every call gives a new reference to the same object.
    static KRAVOC* getVOC();
};
