/*
 * Implements the vocabulary reads. Each read makes a new cursor (the non-const read through
 * newIteratorWithInit, which may load first); processParameter or processCategory then positions
 * it, or deletes it and gives null. Feature and version queries are built on readParameter. getVOC
 * loads one local vocabulary once and hands out references to it.
 */
#include "lib/request/KRAVOC.h"

#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/request/KRAVOCLocal.h"

#include <memory>
#include <mutex>

KRAVOC::~KRAVOC()
{}

KRAVOCIterator* KRAVOC::read()
{
    return newIteratorWithInit();
}

KRAVOCIterator* KRAVOC::read() const
{
    return newIterator();
}

KRAVOCIterator* KRAVOC::readParameter(const std::string& name)
{
    return processParameter(read(), name);
}

KRAVOCIterator* KRAVOC::readParameter(const std::string& name) const
{
    // The const form reads through newIterator, so it never loads the vocabulary.
    return processParameter(read(), name);
}

KRAVOCIterator* KRAVOC::readCategory(const std::string& name)
{
    // A single name is wrapped in a one-element set, so both forms share processCategory.
    return processCategory(read(), std::set<std::string>{name});
}

KRAVOCIterator* KRAVOC::readCategory(const std::string& name) const
{
    return processCategory(read(), std::set<std::string>{name});
}

KRAVOCIterator* KRAVOC::readCategory(const std::set<std::string>& names)
{
    return processCategory(read(), names);
}

KRAVOCIterator* KRAVOC::readCategory(const std::set<std::string>& names) const
{
    return processCategory(read(), names);
}

KRAVOCIterator* KRAVOC::processParameter(KRAVOCIterator* cursor, const std::string& name) const
{
    // A null cursor passes through as null.
    if (cursor && cursor->seekParameter(name) != 0) {
        delete cursor;
        return nullptr;
    }
    return cursor;
}

KRAVOCIterator* KRAVOC::processCategory(KRAVOCIterator* cursor,
                                        const std::set<std::string>& names) const
{
    if (!cursor)
        return nullptr;
    // The restrict set is set before firstParameter, so the first pick already obeys the
    // selection.
    cursor->setRestrictSet(names);
    if (cursor->firstParameter() != 0) {
        delete cursor;
        return nullptr;
    }
    return cursor;
}

bool KRAVOC::isFeatureEnabled(const std::string& name) const
{
    std::unique_ptr<KRAVOCIterator> cursor(readParameter(name));
    // The unique_ptr deletes the cursor; only its presence counts.
    return cursor != nullptr;
}

std::string KRAVOC::getVersion() const
{
    std::string version;
    std::unique_ptr<KRAVOCIterator> cursor(readParameter("vocversion"));
    // When the data cannot be read, anything written is cleared, so the result is "".
    if (cursor && cursor->getValue(&version, KRA_VOC_DATA) != 0)
        version.clear();
    return version;
}

KRAVOC* KRAVOC::copy()
{
    // Adds a reference and returns this, so a caller holds the same object.
    ConstRef::copy();
    return this;
}

// The loop thread and callers may make the first call at the same time: the
// object is created and loaded exactly once, and the pointer never changes.
KRAVOC* KRAVOC::getVOC()
{
    static std::once_flag once;
    static KRAVOC* processVocabulary = nullptr;
    std::call_once(once, []() {
        KRAVOCLocal* vocabulary = new KRAVOCLocal;
        // The read loads the vocabulary through newIteratorWithInit; the cursor itself is not
        // needed. The static pointer keeps the first reference, and each call adds one through
        // copy.
        delete vocabulary->read();
        processVocabulary = vocabulary;
    });
    return processVocabulary->copy();
}
