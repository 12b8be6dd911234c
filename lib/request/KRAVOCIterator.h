// The cursor of a node vocabulary: walks its parameters and categories and
// filters parameters by the categories they belong to.
#pragma once

#include "common/Compiler.h"
#include "msg/KRABinaryIterator.h"

#include <set>
#include <string>

class KRAMessage;

// A binary-form cursor over a vocabulary message (root, data, system, then
// category and parameter elements). A message of another form is never
// walked: such a cursor stands on an empty message and every move fails.
// Results: 0 found, -1 not found; a failed move leaves the cursor in place
// unless stated.
class KRA_EXPORT KRAVOCIterator : public KRABinaryIterator {
public:
    // A cursor at the message root; restriction null means the empty set,
    // otherwise the set is copied.
    KRAVOCIterator(KRAMessage* message, const std::set<std::string>* restriction);
    explicit KRAVOCIterator(KRAVOCIterator* other);
    ~KRAVOCIterator() override;

    using KRABinaryIterator::seek;

    // A new cursor at the same position with a copy of the restrict set.
    KRAMessageIterator* newIterator() override;
    // To the system element; 0, or -1 when data or system is missing.
    int seekRoot() override;

    void setRestrictSet(const std::set<std::string>& names);
    const std::set<std::string>& getRestrictSet() const { return m_restrict; }

    // To the category element with that name; -1 leaves the cursor on system
    // (or where it was, when there is no system).
    int seekCategory(const std::string& name);
    int firstCategory();
    int nextCategory();

    // To the first parameter of that name; -1 when there is none, or when it
    // fails the restrict set (the cursor then stays on it).
    int seekParameter(const std::string& name);

    // Walks the parameters belonging to every category of the restrict set,
    // of one category, or of every category of a set. The first forms end on
    // system when nothing belongs; the next forms stay where they were.
    int firstParameter();
    int nextParameter();
    int firstParameter(const std::string& category);
    int nextParameter(const std::string& category);
    int firstParameter(const std::set<std::string>& categories);
    int nextParameter(const std::set<std::string>& categories);

    // Whether the parameter under the cursor lists the category (every
    // category of the set) among its category children; the empty set
    // always matches. The cursor ends where it started.
    bool belongsTo(const std::string& category);
    bool belongsTo(const std::set<std::string>& categories);

    // The id child of the category or parameter under the cursor.
    int getID(std::string* name);

private:
    int processParameter(const std::set<std::string>& categories, bool first);

    std::set<std::string> m_restrict;
};
