// Dictionary numbers of the elements of the backup records and of the
// storage commands of "backm", so writers and readers address children by
// number instead of looking every name up.
#pragma once

enum KRABackupElementID {
    KRA_BK_VEID = 1002,
    KRA_BK_BACKUP = 1006,
    KRA_BK_TYPE = 1007,
    KRA_BK_NODE = 1008,
    KRA_BK_ID = 1010,
    KRA_BK_REMOVE = 1014,
    KRA_BK_DATE = 1023,
    KRA_BK_SIZE = 1024,
    KRA_BK_PASSWORD = 1032,
    KRA_BK_PATH = 1156,
    KRA_BK_CONFIG = 1185,
    KRA_BK_POLICY = 1197,
    KRA_BK_COUNT = 1259,
    KRA_BK_VE_CONFIG = 1288,
    KRA_BK_DATA = 1307,
    KRA_BK_STOP = 1424,
    KRA_BK_IGNORE_ERROR = 1627,
    KRA_BK_IGNORE_UNEXISTENT = 1628,
    KRA_BK_LOGIN = 1630,
    KRA_BK_GLOBAL = 1655,
    KRA_BK_ADDRESS = 1687,
    KRA_BK_PUT_METADATA = 1783,
    KRA_BK_GET_CONF = 1826,
    KRA_BK_SET_CONF = 1827,
    KRA_BK_LOCATION = 1828,
    KRA_BK_SKIP_LOCKED = 1832,
};
