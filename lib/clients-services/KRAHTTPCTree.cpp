/*
 * Measures section nesting for KRAHTTPCTree, recursing at most levels+1 deep.
 */
#include "lib/clients-services/KRAHTTPCTree.h"

KRAHTTPCTree::KRAHTTPCTree()
{}

KRAHTTPCTree::~KRAHTTPCTree()
{}

bool KRAHTTPCTree::deeperThan(int levels) const
{
    if (sections.empty())
        return false;
    // Non-empty at level 0: one level too many.
    if (levels <= 0)
        return true;
    for (const KRAHTTPCSection* section : sections) {
        if (section && section->tree.deeperThan(levels - 1))
            return true;
    }
    return false;
}
