// The owning list of file records that the file manager's listing, stat and
// search answers fill, in answer order. Records below a directory hang in
// the directory record's own list, so one list holds a whole tree.
#pragma once

#include "common/Compiler.h"
#include "lib/request/vptr_vector.h"

class KRAFileType;

class KRA_EXPORT KRAFileList : public vptr_vector<KRAFileType> {
public:
    KRAFileList();
    // Deletes every record, and with them the records below them.
    virtual ~KRAFileList();
};
