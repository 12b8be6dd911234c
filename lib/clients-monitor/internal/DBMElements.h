// Dictionary numbers of the elements that the log and operations clients
// write and read, so commands and parsers address children by number.
#pragma once

namespace kralib_dbm {

enum Element {
    EL_VEID = 1002,
    EL_ID = 1010,
    EL_PARAMETER = 1017,
    EL_VALUE = 1018,
    EL_DATE = 1023,
    EL_NAME = 1026,
    EL_TOTAL = 1040,
    EL_START_TIME = 1063,
    EL_END_TIME = 1064,
    EL_PERIOD = 1089,
    EL_DBM = 1091,
    EL_START_LOG = 1092,
    EL_STOP_LOG = 1093,
    EL_CLASS = 1094,
    EL_GET_LOG = 1095,
    EL_LOG_INFO = 1096,
    EL_SUBSCRIBE_ALERT = 1097,
    EL_EMAIL = 1099,
    EL_SERVICE = 1100,
    EL_LOG_PATH = 1101,
    EL_PROGRESS = 1175,
    EL_SET = 1179,
    EL_COUNT = 1259,
    EL_SHORT = 1303,
    EL_DATA = 1307,
    EL_DESCENDING = 1378,
    EL_CANCEL = 1435,
    EL_MESSAGE_ID = 1436,
    EL_SERVICES = 1458,
    EL_UNSUBSCRIBE_ALERT = 1609,
    EL_RECORDS = 1634,
    EL_CURRENT = 1637,
    EL_STATUS = 1192,
    EL_OP = 1638,
    EL_GLOBAL = 1655,
    EL_GET_LOGS_START = 1710,
    EL_DIRECTLY = 1717,
    EL_GET_TOP = 1807,
    EL_INCLUDE_SVE = 1817,
};

} // namespace kralib_dbm
