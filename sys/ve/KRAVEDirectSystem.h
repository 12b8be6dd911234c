// The direct access on the node's own files: the platform's configuration
// files read into fresh in-memory records only when they changed, and
// rewritten whole through a file beside them and one rename, so that a
// reader never meets a half-written file.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVEDirect.h"

#include <ctime>
#include <memory>

// A file the direct access reads or writes.
class KRA_EXPORT KRADirectFilePath {
public:
    virtual ~KRADirectFilePath() = default;
    // Valid as long as this object.
    virtual const char* getPath() const = 0;
    // stat() of the path, links followed: 0 with st_mtime in *out, or -1.
    int getModificationTime(time_t* out) const;
};

// A path the caller keeps alive: the pointer is held, not copied.
class KRA_EXPORT KRADirectRawFilePath : public KRADirectFilePath {
public:
    explicit KRADirectRawFilePath(const char* path) : m_path(path) {}
    const char* getPath() const override { return m_path; }

private:
    const char* m_path;
};

// The configuration file of one VE in the node's per-VE directory. Each path
// is built once per process (and node root) and kept until exit, so the
// pointer stays valid for the whole process; meant for one thread at a time.
class KRA_EXPORT DirectVEConfigPath : public KRADirectFilePath {
public:
    explicit DirectVEConfigPath(int veid) : m_veid(veid) {}
    const char* getPath() const override;

private:
    int m_veid;
};

// Every get operation builds on its own fresh buffers and hands the caller
// a new object; nothing is cached between calls.
class KRA_EXPORT KRAVEDirectSystem : public KRAVEDirect {
public:
    ~KRAVEDirectSystem() override = default;

    // Every VE of the node with fresh statuses (configuration directory
    // listed, every file read); null when the directory cannot be listed.
    KRAVEList* getVEList() override;
    KRAKRConfig* getKRConfig() override;
    // One VE with a fresh status, also a VE without a configuration file;
    // null only when its entry cannot be made.
    KRAVECore* getVE(int veid) override;
    // The process-wide QoS definitions from the node vocabulary: the
    // initialisation's result until one succeeds, then 0 without running it
    // again, so a selection after a failed one tries again.
    int construct() override;
    KRAVEConfig* getVEConfigByPath(const char* path) override;
    int saveVEConfigByPath(const KRAVEConfig& config, const char* path, bool mustNotExist) override;

    // A new pair whose read and write space are one new in-memory heap;
    // null when it cannot be made.
    virtual KRAVMAccessBufs* getAccessBufs();

    // Reads path into packer when its time differs from the entry's, the
    // entry is empty or force is set: 0 with the entry on the new record
    // and the file's time, 1 when unchanged (nothing read), -1 on failure
    // (the entry keeps its record). A file written in the current second is
    // stamped one second earlier, so that a later write in that second is
    // read at the next call.
    int updateConfig(KRAConfigEntry& entry, KRADirectConfigPacker& packer,
                     const KRADirectFilePath& path, bool force);
    // Replaces path whole with packer's configuration over its old lines: a
    // file beside it, given the old file's mode and owner (0644 for a new
    // one) and synced, is renamed over it. 0; -36 with "VE config file
    // already exists" when mustNotExist is set and the file has content; -1
    // when writing (also a value the writer refuses) or renaming fails. On
    // failure the target is as it was and no file is left beside it.
    int saveConfig(KRADirectConfigPacker& packer, const KRADirectFilePath& path, bool mustNotExist);

protected:
    // Reads path through the packer that makePacker builds on fresh buffers
    // into the configuration that makeConfig builds on them at the record's
    // offset; null when the file cannot be read or stored.
    template <class MakePacker, class MakeConfig>
    auto readByPath(const char* path, MakePacker makePacker, MakeConfig makeConfig)
        -> decltype(makeConfig(nullptr, 0))
    {
        if (path == nullptr)
            return nullptr;
        std::unique_ptr<KRAVMAccessBufs> bufs(getAccessBufs());
        if (!bufs)
            return nullptr;
        auto packer = makePacker(bufs.get());
        KRAConfigEntry entry;
        if (updateConfig(entry, packer, KRADirectRawFilePath(path), false) != 0)
            return nullptr;
        return makeConfig(bufs.get(), entry.offset);
    }
};
