// The web-server configuration of a VE as a tree: a level holds sections
// (a name and value with a nested level) and directives (a name and value),
// in two ordered lists. The client inserts such a tree and reads one back;
// the local implementation takes the same types. Names and values are bytes
// that only the web server interprets.
#pragma once

#include "common/Compiler.h"
#include "lib/request/vptr_vector.h"

#include <string>

class KRAHTTPCSection;

class KRA_EXPORT KRAHTTPCDirective {
public:
    std::string name;
    std::string value;
};

// Owns every item below it; passed by reference or pointer, never copied
// (two owners would delete twice).
class KRA_EXPORT KRAHTTPCTree {
public:
    // Deepest nesting of sections that travels: a packet nests at most 256
    // elements, and the packet's own levels and each section's name and
    // value must fit above and below the tree.
    static constexpr int kMaxSectionDepth = 200;

    KRAHTTPCTree();
    // Directives go first, then the sections with their subtrees.
    ~KRAHTTPCTree();
    KRAHTTPCTree(const KRAHTTPCTree&) = delete;
    KRAHTTPCTree& operator=(const KRAHTTPCTree&) = delete;

    // True when sections nest deeper than levels below this tree; looks no
    // further down than that, so a tree of any depth is measured safely.
    bool deeperThan(int levels) const;

    vptr_vector<KRAHTTPCSection> sections;
    vptr_vector<KRAHTTPCDirective> directives;
};

class KRA_EXPORT KRAHTTPCSection : public KRAHTTPCDirective {
public:
    KRAHTTPCTree tree;
};
