// One file as the file manager describes it: its attributes, which of them
// the answer carried (the valid mask), the positions a search found, and
// the records of the entries below it. Also its writer and reader in
// messages, which the servers of listings use to build their answers.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAFileList.h"
#include "lib/clients-content/KRAValueSerializer.h"

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT KRAFileType : public KRAFileList {
public:
    // Bit values of the valid mask; the same values select the fields a
    // listing asks for. The name has no bit: every record has one.
    enum ValidMask {
        ValidType = 0x1,
        ValidMode = 0x2,
        ValidUser = 0x4,
        ValidUid = 0x8,
        ValidGroup = 0x10,
        ValidGid = 0x20,
        ValidSize = 0x40,
        ValidDate = 0x80,
        ValidLinks = 0x100,
        ValidLinkName = 0x200,
    };

    KRAFileType();
    ~KRAFileType() override;

    // Marks the fields of bits as valid; other bits are ignored.
    void setValid(ValidMask bits);

    std::string name;
    int type;
    int mode;
    std::string user;  // the owner's name
    std::string group; // the group's name
    int uid;
    int gid;
    long long size;
    int32_t date; // seconds since the epoch
    int links;
    std::string linkName;           // the target of a symbolic link
    std::vector<long long> offsets; // positions found by a search
    uint32_t validMask;
};

// Writes one record below the cursor's element: the records below it first,
// each as a "file" element, then all eleven fields whatever the valid mask
// says; no offsets. Reads one record back: "name" is required, the other
// fields stay unchanged when missing; nested records, offsets and the valid
// mask are left alone.
template <>
class KRA_EXPORT KRAValueSerializer<KRAFileType> {
public:
    int putValue(KRAMessageIterator* it, const KRAFileType& value);
    int getValue(KRAMessageIterator* it, KRAFileType* value);
};

// The element writer of a record pointer, with which lists of records are
// written; a null pointer writes nothing.
class KRA_EXPORT FileTypeSerializer2 {
public:
    int putValue(KRAMessageIterator* it, const KRAFileType* value);
};
