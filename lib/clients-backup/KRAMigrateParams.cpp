#include "lib/clients-backup/KRAMigrateParams.h"

#include "lib/clients-backup/internal/MigratorElements.h"
#include "lib/internal/ReplyValues.h"

using kralib_clients::readWholeInt;

namespace {

// The haul of one VE: veid then options, read back in the same order.
template <class P>
void putOneVE(KRAMessageIterator* it, const P& params)
{
    it->putValue(params.veid, KRA_MIGR_VEID);
    kraMessagePutValue(it, params.options, KRA_MIGR_OPTIONS);
}

template <class P>
int getOneVE(KRAMessageIterator* it, P* params)
{
    if (readWholeInt(it, KRA_MIGR_VEID, &params->veid) != 0)
        return -1;
    return kraMessageGetValue(it, &params->options, KRA_MIGR_OPTIONS) == 0 ? 0 : -1;
}

} // namespace

int KRAValueSerializer<KRAMigrateV2VSerializerParams>::putValue(
    KRAMessageIterator* it, const KRAMigrateV2VSerializerParams& params)
{
    it->putValue(params.srcVeid, KRA_MIGR_SRC_VEID);
    it->putValue(params.dstVeid, KRA_MIGR_DST_VEID);
    kraMessagePutValue(it, params.options, KRA_MIGR_OPTIONS);
    return 0;
}

int KRAValueSerializer<KRAMigrateV2VSerializerParams>::getValue(
    KRAMessageIterator* it, KRAMigrateV2VSerializerParams* params)
{
    if (kraMessageGetValue(it, &params->options, KRA_MIGR_OPTIONS) != 0 ||
        readWholeInt(it, KRA_MIGR_SRC_VEID, &params->srcVeid) != 0 ||
        readWholeInt(it, KRA_MIGR_DST_VEID, &params->dstVeid) != 0)
        return -1;
    return 0;
}

int KRAValueSerializer<KRAMigrateP2VSerializerParams>::putValue(
    KRAMessageIterator* it, const KRAMigrateP2VSerializerParams& params)
{
    putOneVE(it, params);
    return 0;
}

int KRAValueSerializer<KRAMigrateP2VSerializerParams>::getValue(
    KRAMessageIterator* it, KRAMigrateP2VSerializerParams* params)
{
    return getOneVE(it, params);
}

int KRAValueSerializer<KRAMigrateV2PSerializerParams>::putValue(
    KRAMessageIterator* it, const KRAMigrateV2PSerializerParams& params)
{
    putOneVE(it, params);
    return 0;
}

int KRAValueSerializer<KRAMigrateV2PSerializerParams>::getValue(
    KRAMessageIterator* it, KRAMigrateV2PSerializerParams* params)
{
    return getOneVE(it, params);
}
