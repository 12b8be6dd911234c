// Dictionary numbers of the elements that the web-server configuration, the
// network service and the FTP configuration clients write and read, so
// commands and parsers address children by number instead of looking every
// name up. A namespace of their own keeps them apart from the other clients'.
#pragma once

namespace kralib_services {

enum Element {
    EL_VEID = 1002,
    EL_ID = 1010,
    EL_VALUE = 1018,
    EL_NAME = 1026,
    EL_SERVICE = 1100,
    EL_PATH = 1156,
    EL_SET = 1179,
    EL_ANONYMOUS = 1180,
    EL_ALLOW_INCOMING = 1181,
    EL_MAX_CONNECTIONS = 1182,
    EL_BANDWIDTH_LIMIT = 1183,
    EL_GET = 1184,
    EL_CONFIG = 1185,
    EL_DELETE = 1188,
    EL_STATUS = 1192,
    EL_PROTOCOL = 1195,
    EL_INSERT = 1206,
    EL_SECTION = 1207,
    EL_DIRECTIVE = 1208,
    EL_UNIQUE = 1209,
    EL_ON_TOP = 1210,
    EL_BEFORE = 1211,
    EL_PUT = 1213,
    EL_DEFINE = 1214,
    EL_RECURSIVE = 1215,
    EL_GET_VERSION = 1216,
    EL_VALIDATE = 1217,
    EL_RESTART = 1218,
    EL_RELOAD = 1219,
    EL_ANALIZE = 1220, // the peers' spelling
    EL_STAMP = 1221,
    EL_TREE = 1222,
    EL_VERSION = 1223,
    EL_MESSAGE = 1224,
    EL_OK = 1404,
    EL_START = 1423,
    EL_STOP = 1424,
    EL_DEL = 1701,
    EL_GET_STATUS = 1702,
    EL_EXTERNAL_IP = 1703,
    EL_PORT = 1704,
    EL_DISABLED = 1705,
};

} // namespace kralib_services
