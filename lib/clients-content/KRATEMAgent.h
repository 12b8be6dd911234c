// The client proxy of templates: every call becomes one command to the
// operator "tem" on the proxy's node. Its static members write and read
// templates and template configurations as message elements for the other
// clients that carry them (VE configurations, migration, support checks).
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRATEM.h"
#include "lib/vemodel/KRATemplate.h"

#include <string>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRATEMAgent : public KRARequestModificatorImpl<KRATEM>, public virtual KRATEM {
public:
    // Writes one template as a new "package" child of the cursor's element.
    class KRA_EXPORT SerializeTemplateListItem {
    public:
        explicit SerializeTemplateListItem(KRAMessageIterator& cursor) : m_cursor(cursor) {}
        void operator()(const KRATemplate& item);

    private:
        KRAMessageIterator& m_cursor;
    };

    explicit KRATEMAgent(KRANodeGeneric* node);
    ~KRATEMAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. create, getQLIXConfigs, installed and getDistribution refuse a
    // null result with -1 (last error -6) and send nothing.
    int set(const std::string& path, bool force, const std::string& name,
            std::vector<KRAPackageInfo>* out) override;
    int unset(const KRATemplate& item) override;
    int add(int veid, const KRAOffsetArray<KRATemplate>& templates, bool force, bool jump) override;
    int rm(int veid, const KRAOffsetArray<KRATemplate>& templates, int force, int remove) override;
    // veid INT_MAX: the node's own templates; an empty type: every kind.
    int ls(std::vector<KRAPackageInfo>* out, int veid, const std::string& type) override;
    int create(std::string* path, const KRATemplateConfigInfo& config) override;
    int getQLIXConfigs(const KRATemplate& item, std::string* out) override;
    int getTemplateConfig(const KRATemplate& item, KRATemplateConfigInfo* out) override;
    int parseConfig(const std::string& text, KRATemplateConfigInfo* out) override;
    int setConfig(const KRATemplateConfigInfo& config) override;
    int cache() override;
    int installed(std::vector<int>* veids, const KRATemplate& item) override;
    // flags are read only by the local implementation; they are not sent.
    int sync(const std::string& name, int flags) override;
    int getDistribution(KRAOffsetArray<KRADistribution>* out) override;

    KRATEM* getThis() override { return this; }

    // Writes name and, when present (even empty), version; with a non-zero
    // element they go into a new child of that id. Always 0.
    static int serializeTemplate(const KRATemplate& item, KRAMessageIterator* cursor, int element);
    // One "package" child per template, in list order.
    static void serializeTemplateList(const KRAOffsetArray<KRATemplate>& templates,
                                      KRAMessageIterator& cursor);
    // Reads name and version (from the child element when non-zero) into
    // the two texts; the template then points at their characters, so they
    // must outlive it. -1 without a name (the version is then not read).
    static int deserializeTemplate(KRAMessageIterator* cursor, KRATemplate* item,
                                   std::string& nameText, std::string& versionText, int element);
    // Reads the run of "package" siblings starting at the cursor into
    // templates (an empty version gives a template without one); -1 on a
    // missing name, or a missing version when versionRequired. What was read
    // before a failure stays.
    static int parseTEMPkgList(KRAMessageIterator& cursor, KRAOffsetArray<KRATemplate>& templates,
                               bool versionRequired);
    // The message form of a template configuration, written as children of
    // the cursor's element.
    static void addTEMConfig(const KRATemplateConfigInfo& config, KRAMessageIterator* cursor);
    // Merges the form at the cursor's element into config; -1 when it is
    // malformed or holds no package (what was read stays).
    static int parseTEMConfig(KRAMessageIterator* cursor, KRATemplateConfigInfo& config);
};
