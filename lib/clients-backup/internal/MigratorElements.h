// Dictionary numbers of the elements of the migration records and of the
// commands and answers of "migrator", so writers and readers address
// children by number instead of looking every name up.
#pragma once

enum KRAMigratorElementID {
    KRA_MIGR_VEID = 1002,
    KRA_MIGR_NODE = 1008,
    KRA_MIGR_REMOVE = 1014,
    KRA_MIGR_NAME = 1026,
    KRA_MIGR_SERVICE = 1100,
    KRA_MIGR_PARTITION = 1115,
    KRA_MIGR_FORCE = 1152,
    KRA_MIGR_PATH = 1156,
    KRA_MIGR_MESSAGE = 1224,
    KRA_MIGR_OPTIONS = 1260,
    KRA_MIGR_VE_CONFIG = 1288,
    KRA_MIGR_NOSTART = 1296,
    KRA_MIGR_EXCLUDE = 1346,
    KRA_MIGR_WARNING = 1480,
    KRA_MIGR_SRC_VEID = 1569,
    KRA_MIGR_DST_VEID = 1695,
    KRA_MIGR_MIGRATE_P2V = 1782,
    KRA_MIGR_CALC_HWCONF = 1787,
    KRA_MIGR_MIGRATE_V2P = 1791,
    KRA_MIGR_QUOTA = 1811,
    KRA_MIGR_DISCARDABLE = 1818,
    KRA_MIGR_KEEP_DST = 1821,
    KRA_MIGR_MIGRATE_V2V = 1823,
};
