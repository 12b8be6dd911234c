// The migration operations of the hardware-node client: the two interface
// operations run the migration handler; the plain commands are the ones the
// handler sends to the destination (prepare_migration) and to the source
// (migrate).
#include "lib/clients-ve/KRAHWMAgent.h"

#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-ve/KRAMigrateTmplHandler.h"
#include "lib/clients-ve/KRAMigrateVEHandler.h"
#include "lib/clients-ve/internal/MigrationElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

namespace {

// source_hn and dest_hn: the start of every migration command.
void putHosts(KRAMessageIterator* it, const std::string& srcHost, const std::string& dstHost)
{
    // Source first, then destination: both helpers that follow add their elements after these two,
    // so this call must come first in every command built here.
    it->putValue(srcHost, KRA_MIG_SOURCE_HN);
    it->putValue(dstHost, KRA_MIG_DEST_HN);
}

// The options that follow the pairs or templates of migrate.
void putMigrateOptions(KRAMessageIterator* it, bool force, bool nostart, int remove)
{
    // Force and nostart go out as bare markers, and only when true; a false flag adds nothing to
    // the command.
    if (force)
        kralib_clients::addMarker(it, KRA_MIG_FORCE);
    if (nostart)
        kralib_clients::addMarker(it, KRA_MIG_NOSTART);
    // -1 leaves remove out entirely; any other value, 0 included, is sent (remove 0 goes out as
    // 0).
    if (remove != -1)
        it->putValue(remove, KRA_MIG_REMOVE);
}

void putType(KRAMessageIterator* it, const std::string& type)
{
    if (!type.empty())
        it->putValue(type, KRA_MIG_TYPE);
}

} // namespace

int KRAHWMAgent::migrate(const std::string& dst, const std::vector<std::pair<int, int>>& ves,
                         bool force, bool nostart, int remove, const std::string& type)
{
    // The steps report to the caller's handler only: none, nothing starts.
    if (requireAsyncHandler() != 0)
        return -6;
    // The pending request options are taken off the proxy, so they travel with this migration and
    // not with the next command. The reset below deletes them right after construction, so the
    // handler must take what it needs from them inside its constructor.
    std::unique_ptr<KRATmpRequestContext> options(removeTmpRequestContext());
    // The handler owns itself from here on and goes when it finished.
    KRAMigrateHandler* handler =
        new KRAMigrateVEHandler(options.get(), node(), dst, ves, force, nostart, remove, type);
    options.reset();
    // The result is whatever start returns; from here on, progress reaches the caller only through
    // its asynchronous handler.
    return handler->start();
}

int KRAHWMAgent::migrate(const std::string& dst, const KRAOffsetArray<KRATemplate>& templates,
                         bool force, bool nostart, int remove)
{
    if (requireAsyncHandler() != 0)
        return -6;
    // The same hand-over as in the VE variant: the options leave the proxy and are deleted once
    // the template handler is built.
    std::unique_ptr<KRATmpRequestContext> options(removeTmpRequestContext());
    KRAMigrateHandler* handler =
        new KRAMigrateTmplHandler(options.get(), node(), dst, templates, force, nostart, remove);
    options.reset();
    return handler->start();
}

int KRAHWMAgent::prepare_migration(const std::string& srcHost, const std::string& dstHost,
                                   const std::vector<std::pair<int, int>>& ves,
                                   const std::string& type)
{
    // A null iterator skips the body, so nothing is written. endCommand is called either way, and
    // its value is the result.
    KRAMessageIteratorPtr it(beginCommand(KRA_MIG_PREPARE_MIGRATION, 0));
    if (it) {
        putHosts(it.get(), srcHost, dstHost);
        // One ve_list per pair, in vector order, after the hosts and before the type; for example
        // {{101, 201}} writes source_ve 101 and dest_ve 201.
        std::for_each(ves.begin(), ves.end(), SerializeVEMVEListItem(*it));
        putType(it.get(), type);
    }
    return endCommand();
}

int KRAHWMAgent::migrate(const std::string& srcHost, const std::string& dstHost,
                         const std::vector<std::pair<int, int>>& ves, bool force, bool nostart,
                         int remove, const std::string& type)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_MIG_MIGRATE, 0));
    if (it) {
        putHosts(it.get(), srcHost, dstHost);
        // In migrate the order is hosts, pairs, options, then type.
        std::for_each(ves.begin(), ves.end(), SerializeVEMVEListItem(*it));
        putMigrateOptions(it.get(), force, nostart, remove);
        putType(it.get(), type);
    }
    return endCommand();
}

int KRAHWMAgent::prepare_migration(const std::string& srcHost, const std::string& dstHost,
                                   const KRAOffsetArray<KRATemplate>& templates)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_MIG_PREPARE_MIGRATION, 0));
    if (it) {
        putHosts(it.get(), srcHost, dstHost);
        // The templates use the template client's own list format; the template commands carry no
        // type.
        KRATEMAgent::serializeTemplateList(templates, *it);
    }
    return endCommand();
}

int KRAHWMAgent::migrate(const std::string& srcHost, const std::string& dstHost,
                         const KRAOffsetArray<KRATemplate>& templates, bool force, bool nostart,
                         int remove)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_MIG_MIGRATE, 0));
    if (it) {
        putHosts(it.get(), srcHost, dstHost);
        // The options follow the template list, as they follow the pairs in the VE variant.
        KRATEMAgent::serializeTemplateList(templates, *it);
        putMigrateOptions(it.get(), force, nostart, remove);
    }
    return endCommand();
}
