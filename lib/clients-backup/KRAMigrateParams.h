// The parameter records of the three migration hauls: what each end of a
// haul between two serializer operators needs to know about the migration,
// and their element forms.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-backup/KRAMigrateOptions.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/haul/DRAHaulSerializerBaseParams.h"

class KRA_EXPORT KRAMigrateV2VSerializerParams : public DRAHaulSerializerBaseParams {
public:
    KRAMigrateV2VSerializerParams() {}
    KRAMigrateV2VSerializerParams(int source, int destination,
                                  const KRAV2VMigrateOptions& migrateOptions)
        : srcVeid(source), dstVeid(destination), options(migrateOptions)
    {}

    int srcVeid = 0;
    int dstVeid = 0;
    KRAV2VMigrateOptions options;
};

class KRA_EXPORT KRAMigrateP2VSerializerParams : public DRAHaulSerializerBaseParams {
public:
    int veid = 0;
    KRAP2VMigrateOptions options;
};

class KRA_EXPORT KRAMigrateV2PSerializerParams : public DRAHaulSerializerBaseParams {
public:
    int veid = 0;
    KRAV2PMigrateOptions options;
};

// src_veid, dst_veid, options{V2V form}. Reading takes options first, then
// the two ids; any of them missing gives -1 (options is needed even when
// both ids are there).
template <>
class KRA_EXPORT KRAValueSerializer<KRAMigrateV2VSerializerParams> {
public:
    int putValue(KRAMessageIterator* it, const KRAMigrateV2VSerializerParams& params);
    int getValue(KRAMessageIterator* it, KRAMigrateV2VSerializerParams* params);
};

// veid, options{P2V form}; a missing veid or a missing or unreadable
// options gives -1.
template <>
class KRA_EXPORT KRAValueSerializer<KRAMigrateP2VSerializerParams> {
public:
    int putValue(KRAMessageIterator* it, const KRAMigrateP2VSerializerParams& params);
    int getValue(KRAMessageIterator* it, KRAMigrateP2VSerializerParams* params);
};

// veid, an empty options; either missing gives -1.
template <>
class KRA_EXPORT KRAValueSerializer<KRAMigrateV2PSerializerParams> {
public:
    int putValue(KRAMessageIterator* it, const KRAMigrateV2PSerializerParams& params);
    int getValue(KRAMessageIterator* it, KRAMigrateV2PSerializerParams* params);
};
