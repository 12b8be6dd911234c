// The direct access to the platform's shell-variable configuration files,
// and the reading and rewriting of such a file through a packer.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/vemodel/KRAConfigEntry.h"
#include "lib/vemodel/KRADirectConfigPacker.h"
#include "lib/vemodel/KRAVEAccess.h"

#include <iosfwd>
#include <string>

class KRAVOC;

// File syntax. Read: an agent comment line starts with exactly "#<agent>: "
// and carries one piece of the comment; an assignment is NAME=value as
// parseBashStr reads it; anything else carries nothing. Written: the agent
// comment lines first, then the previous file's lines in order, each kept,
// rewritten in place or dropped, then a NAME="value" line for each value
// the previous file lacked.
//
// The files are sourced by the platform's shell tools as root, so values are
// written in a form that reads back as the same text and never expands:
// inside the double quotes a backslash and a double quote are always
// escaped; a value that is new or differs from what its line held also has
// "$" and "`" escaped, except the placeholders $VEID and ${VEID}, which the
// platform expands; a value equal to what its line held keeps that line's
// text, so an administrator's reference such as $PFX/lock keeps its
// meaning. A value holding a line break is refused, and only names of the
// shell's form are appended.
class KRA_EXPORT KRAVEDirect : public KRAVEAccess {
public:
    virtual int updateVEInList(KRAVEList& list, int mask, const IDRangeArray& veids) = 0;
    virtual int updateVEConfig(int veid, KRAVMAccessBufs& bufs, KRAConfigEntry& entry,
                               bool force) = 0;
    virtual int updateKRConfig(KRAVMAccessBufs& bufs, KRAConfigEntry& entry, bool force) = 0;
    virtual int getVEIDsList(int* mask, IDRangeArray* veids) = 0;
    virtual KRAVEConfig* getVEConfigByPath(const char* path) = 0;
    virtual int saveVEConfigByPath(const KRAVEConfig& config, const char* path, bool flag) = 0;
    virtual KRARawConfig* getKRARawConfigByPath(const char* path) = 0;
    virtual int saveKRARawConfigByPath(const KRARawConfig& config, const char* path, bool flag) = 0;

    // One line without its newline into *buffer (grown with realloc to
    // *capacity bytes as needed, NUL-terminated); its length, or -1 at the
    // end of input. The caller frees the buffer.
    static int readStringFromStream(std::istream& in, char** buffer, int* capacity);
    // Reads a whole file into packer and stores it; on success the entry
    // shows the new record (the old one released) and its counter grows.
    // -1 with entry and the old record untouched when storing fails.
    static int parseConfigFromStream(KRAConfigEntry& entry, KRADirectConfigPacker& packer,
                                     std::istream& in);
    // Writes packer's configuration to out over the lines of old (null or
    // unreadable: no previous file). -1 when a write fails or a value holds
    // a line break (the last error text names the key); the caller then
    // keeps the old file. The flag is not used.
    static int serializeConfigToStream(KRADirectConfigPacker& packer, std::iostream& out,
                                       std::istream* old, bool flag);
    static int serializeConfigToStream(KRADirectConfigPacker& packer, std::iostream& out,
                                       std::istream& old, bool flag)
    {
        return serializeConfigToStream(packer, out, &old, flag);
    }
    // The text of a VE file for config; empty when writing fails.
    static std::string convertConfigToRaw(const KRAVEConfig& config);
    // A new configuration read from the text of a VE file against voc (null:
    // the process vocabulary), owned by the caller; null on failure.
    static KRAVEConfig* convertConfigFromRaw(const std::string& text, const KRAVOC* voc);

    static const char kAgentPrefix[];
};

// A static object of this type registers T as both a default candidate and
// the direct access.
template <class T>
class KRADeclareDirectVEAccess : public KRADeclareVEAccess<T> {
public:
    KRADeclareDirectVEAccess()
    {
        if (KRAVEAccess::DirectAccessVocabulary == nullptr)
            KRAVEAccess::DirectAccessVocabulary = new std::map<std::string, KRAVEDirect*>;
        KRAVEDirect* access = this;
        (*KRAVEAccess::DirectAccessVocabulary)[typeid(T).name()] = access;
        KRAVEAccess::DirectAccess = access;
    }
};
