#include "VECacheOp.h"

#include "common/ErrorMessage.h"
#include "common/IDRangeArray.h"
#include "common/Logger.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAErrors.h"
#include "sys/ve/VECacheLinuxWrite.h"
#include "sys/ve/VEDirectLinux.h"

#include <new>

namespace {

constexpr char kName[] = "ve_cache";
// Every part of an entry: the example keeps the whole picture rather than
// choosing per command. A partial update leaves the other VEs listed.
constexpr int kWholeNode = kVEUpdateAll;
constexpr int kSomeVEs = kVEUpdateAll & ~kVEUpdateComplete;

KRAOpMethodMap& commands()
{
    static KRAOpMethodMap::MapElem rows[] = {
        {"update_ve", {kraOpMethod(&VECacheOp::updateVE), false}},
    };
    static KRAOpMethodMap table(rows, int(sizeof rows / sizeof *rows));
    return table;
}

} // namespace

VECacheOp::VECacheOp() : KRAOperatorFunctional(kName)
{
    setCommands(&commands());
}

VECacheOp::~VECacheOp() = default;

VECacheOpFactory::VECacheOpFactory() : KRAOpFactory(kName, kDefaultQueueLimit)
{}

KRAOperator* VECacheOpFactory::newOperator()
{
    return new (std::nothrow) VECacheOp();
}

KRAAccesser* VECacheOpFactory::newAccesser(KRAOperator* owner)
{
    return new (std::nothrow) KRAAccesserSingle(owner, this);
}

int VECacheOp::reconfigure()
{
    int result = KRAOperatorFunctional::reconfigure();
    if (m_written)
        return result;
    m_writer.reset(new (std::nothrow) VECacheLinuxWrite());
    if (m_writer && m_writer->update(kWholeNode) == 0)
        m_written = true;
    else
        debug(KRA_LOG_ERROR, "ve_cache: the first write failed: %s\n", getErrorMessage());
    return result;
}

int VECacheOp::updateVE(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    IDRangeArray ids;
    if (request->getVEList(ids, false) != 0)
        return addError(reply, KRAErrors, 400, "ve_list is absent");
    if (!m_writer)
        m_writer.reset(new (std::nothrow) VECacheLinuxWrite());
    // Without a first full write the VEs asked for alone would make a
    // cache that lists nothing else: write it whole then.
    int rc = !m_writer ? -1
             : m_written ? m_writer->updateVEs(ids, kSomeVEs)
                         : m_writer->update(kWholeNode);
    if (rc != 0)
        return addError(reply, KRAErrors, 1, getErrorMessage());
    m_written = true;
    return addOk(reply);
}
