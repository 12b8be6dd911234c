// VE samples: configuration files that new or reconfigured VEs take their
// values from, in one place for the node's operators. Simple samples live in
// the per-VE directory as "ve-<name>.conf-sample"; special samples are
// named by the node vocabulary (category "special_configs", the file in
// each parameter's "data"); the split-node sample is computed on demand by
// the platform's splitting tool. Reads and writes go through the direct
// access (KRAVEAccess::direct()).
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRAVEConfig;

// A sample name is a single file-name part: an empty name, one holding "/"
// or "~tmp" (the mark of files being written), "." or ".." is refused
// with "invalid sample name '%s'" before any path is made: -1, or null for
// reads.
class KRA_EXPORT VESample {
public:
    // The kind of the special samples; every other kind is simple.
    static const int kSpecial = 1;

    // Appends the simple samples' names in directory order: regular files
    // only (not links), names of at least one character; 0, or -1 when the
    // directory cannot be opened.
    static int getSimpleSamplesList(std::vector<std::string>& names);
    // Appends the ids of the vocabulary's "special_configs" parameters; 0,
    // or -1 with "can't read category '%s'".
    static int getSpecialSamplesList(std::vector<std::string>& names);
    static int getSimpleSamplePath(const char* name, std::string& path);
    // -1 when the vocabulary has no such parameter of "special_configs" or
    // it has no "data".
    static int getSpecialSamplePath(const char* name, std::string& path);
    // The sample of that kind read as a VE configuration, owned by the
    // caller; null when it has no path or cannot be read.
    static KRAVEConfig* getVESampleConfig(const char* name, int kind);
    // 0, -1, or -36 with "VE config file already exists" when mustNotExist
    // is set and the sample has content.
    static int saveVESampleConfig(const char* name, int kind, const KRAVEConfig& config,
                                  bool mustNotExist);
    // Simple samples only: 0, or -30 when the file cannot be removed.
    static int deleteSample(const char* name);
    // Simple samples only: 0; -36 with "VE config file already exists" when
    // noOverwrite is set and the new name exists (both files unchanged);
    // -31 when the rename fails.
    static int renameSample(const char* oldName, const char* newName, bool noOverwrite);
    // The platform tool's sample for a node split into count VEs, owned by
    // the caller; null when the tool fails (its output the error text) or
    // its output cannot be kept in a temporary file or read.
    static KRAVEConfig* getSplitNodeVESampleConfig(unsigned int count);
};
