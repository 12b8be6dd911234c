// The answer parser of listing, stat and search: reads the "file" elements of
// the answer, and the ones nested in them, into the caller's list. It appends
// and never clears; records read before a broken one stay in the list.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRAFileList;

class KRA_EXPORT KRAFilesParser : public KRARequestComplexAnswer {
public:
    explicit KRAFilesParser(KRAFileList* out) : m_out(out) {}
    // Parses from a new cursor on the reply's element; 0 or -1.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    // Appends the "file" children of the cursor's element to list; takes
    // the cursor and deletes it. A null list ignores the answer. A tree nested deeper than the message
    // model allows is broken.
    static int parse(KRAFileList* list, KRAMessageIterator* cursor);

private:
    KRAFileList* m_out; // the caller's, not owned
};
