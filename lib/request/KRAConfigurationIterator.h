// A cursor on an agent configuration that names elements by "/"-separated
// paths of sections and keys and hides the "configuration" element of each
// section: level 0 is "data", level 1 a section, level n (n >= 2) an element
// n-1 steps below the section's "configuration". A path starting with "/"
// starts at "data"; any other starts at the cursor; empty components are
// skipped. Reads and writes by path leave the cursor where it is; writes
// create the elements missing on the way.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRAConfiguration;
class KRAMessageIterator;

class KRA_EXPORT KRAConfigurationIterator {
public:
    // Takes over one reference to configuration and stands on "data".
    explicit KRAConfigurationIterator(KRAConfiguration* configuration);
    ~KRAConfigurationIterator();
    KRAConfigurationIterator(const KRAConfigurationIterator&) = delete;
    KRAConfigurationIterator& operator=(const KRAConfigurationIterator&) = delete;

    // Level 0; 0, or -1 when the configuration has no "data".
    int seekRoot();
    // Moves to the element the path names; -1 keeps the position.
    int seek(const std::string& path);
    // 0 when the path names an element; the cursor does not move.
    int seekPresence(const std::string& path);
    // One level down, to the first child (of that name); from a section,
    // below its "configuration". -1 keeps the position.
    int firstChild();
    int firstChild(const std::string& name);
    // The next sibling of that name, same level; -1 keeps the position.
    int nextSibling(const std::string& name);
    // Appends a child without namespace and moves into it (from a section:
    // below its "configuration", which is made when missing); -1 keeps the
    // position.
    int newChild(const std::string& name);
    // One level up (from level 2 to the section); -1 at level 0.
    int seekUp();
    // Deletes the current element with everything below it and stands on
    // its parent (for an element of level 2: on the section). Refused (-1)
    // at level 0: the configuration would lose its "data".
    int deleteFromChild();

    // The value at path; 0, or -1 when the path names nothing or the value
    // does not read (the output is then untouched).
    int getValue(std::string* value, const std::string& path);
    int getValue(int* value, const std::string& path);
    int getValueBase64(std::string* value, const std::string& path);
    // Writes the value at path, creating what is missing; 0 or -1.
    int putValue(const std::string& value, const std::string& path);
    int putValue(int value, const std::string& path);
    int putValueBase64(const std::string& value, const std::string& path);

    // One remembered position for the caller: a second savePath replaces
    // the first; restorePath returns to it and empties the slot (nothing
    // happens when it is empty). Path operations never touch this slot.
    void savePath();
    void restorePath();

    // The configuration copy the cursor works on, owned by the cursor.
    KRAConfiguration* getConfig() { return m_configuration; }

private:
    // A position as the ordinal of each element among its parent's children,
    // from "data" down, with the level: it survives edits of the message
    // elsewhere, which may move elements in the message's storage.
    struct Position {
        std::vector<int> path;
        int level = 0;
    };

    // Resolves path from the root or the current element, one component at
    // a time, creating missing elements when create is set. On -1 the
    // position is what the failed step left.
    int followPath(const std::string& path, bool create);
    int stepDown(const std::string& name, bool create);
    // Moves into the first child named name (appended when missing and
    // create is set); -1 leaves the cursor on the parent.
    int childNamed(const std::string& name, bool create);
    // Appends a child named name and moves into it.
    int appendChild(const std::string& name);
    // Moves to position; -1 when an element of it is gone.
    int walkTo(const Position& position);

    // Runs op at the element path names and returns to where the cursor
    // was: op's result, or -1 when the path names nothing.
    template <class Op>
    int atPath(const std::string& path, bool create, Op op);

    KRAMessageIterator* m_cursor; // null when the configuration holds nothing
    Position m_position;
    Position m_saved; // the caller's slot
    bool m_hasSaved;
    KRAConfiguration* m_configuration;
};
