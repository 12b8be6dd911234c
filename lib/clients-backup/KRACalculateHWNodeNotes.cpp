#include "lib/clients-backup/KRACalculateHWNodeNotes.h"

#include "lib/clients-backup/internal/MigratorElements.h"

int KRAValueSerializer<KRAExcludePath>::putValue(KRAMessageIterator* it,
                                                 const KRAExcludePath& exclude)
{
    it->putValueBase64(exclude.path, KRA_MIGR_PATH);
    it->putValue(exclude.discardable ? 1 : 0, KRA_MIGR_DISCARDABLE);
    return 0;
}

int KRAValueSerializer<KRAExcludePath>::getValue(KRAMessageIterator* it, KRAExcludePath* exclude)
{
    if (it->getValueBase64(&exclude->path, KRA_MIGR_PATH) != 0)
        return -1;
    it->getValue(&exclude->discardable, KRA_MIGR_DISCARDABLE);
    return 0;
}

int KRAValueSerializer<KRACalculateHWNodeWarning>::putValue(
    KRAMessageIterator* it, const KRACalculateHWNodeWarning& warning)
{
    return it->putValue(warning.message, KRA_MIGR_MESSAGE);
}

int KRAValueSerializer<KRACalculateHWNodeWarning>::getValue(KRAMessageIterator* it,
                                                            KRACalculateHWNodeWarning* warning)
{
    return it->getValue(&warning->message, KRA_MIGR_MESSAGE) == 0 ? 0 : -1;
}

int KRAValueSerializer<KRACalculateHWNodeNotes>::putValue(KRAMessageIterator* it,
                                                          const KRACalculateHWNodeNotes& notes)
{
    kraMessagePutVector(it, notes.warnings, KRA_MIGR_WARNING, 0);
    kraMessagePutVector(it, notes.excludes, KRA_MIGR_EXCLUDE, 0);
    return 0;
}

int KRAValueSerializer<KRACalculateHWNodeNotes>::getValue(KRAMessageIterator* it,
                                                          KRACalculateHWNodeNotes* notes)
{
    kraMessageGetVector(it, &notes->warnings, KRA_MIGR_WARNING, 0);
    kraMessageGetVector(it, &notes->excludes, KRA_MIGR_EXCLUDE, 0);
    return 0;
}
