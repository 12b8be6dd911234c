// Dictionary numbers of the elements that the users-and-groups and the
// program execution clients write and read, so commands and parsers address
// children by number instead of looking every name up. A namespace of their
// own keeps them apart from the other content clients' numbers.
#pragma once

namespace kralib_accounts {

enum Element {
    EL_VEID = 1002,
    EL_TYPE = 1007,
    EL_USER = 1025,
    EL_NAME = 1026,
    EL_GID = 1027,
    EL_INITIAL_GROUP = 1028,
    EL_GROUP = 1029,
    EL_UID = 1030,
    EL_SHELL = 1031,
    EL_PASSWORD = 1032,
    EL_HOME_DIR = 1033,
    EL_COMMENT = 1034,
    EL_INPUT = 1054,
    EL_OUTPUT = 1057,
    EL_VE_LIST = 1098,
    EL_CRED = 1158,
    EL_UMASK = 1176,
    EL_STATUS = 1192,
    EL_PASSWORD_CRYPTED = 1343,
    EL_EXEC = 1389,
    EL_ARGV = 1390,
    EL_ENVP = 1391,
    EL_STREAM_MODE = 1392,
    EL_CHROOT = 1393,
    EL_CHDIR = 1394,
    EL_STDIO = 1395,
    EL_ERROR = 1396,
    EL_GROUP_DEL_USER = 1518,
    EL_ADD_USER = 1519,
    EL_MIN_UID = 1520,
    EL_MAX_UID = 1521,
    EL_CREATE_HOME_DIR = 1522,
    EL_CREATE_INITIAL_GROUP = 1523,
    EL_DEL_USER = 1524,
    EL_REMOVE_HOME_DIR = 1525,
    EL_REMOVE_INITIAL_GROUP = 1526,
    EL_EDIT_USER = 1527,
    EL_DEL_GROUP = 1528,
    EL_ADD_GROUP = 1529,
    EL_MIN_GID = 1530,
    EL_MAX_GID = 1531,
    EL_GET_USER = 1532,
    EL_GROUP_ADD_USER = 1533,
    EL_GET_GROUP = 1534,
    EL_EDIT_GROUP = 1535,
    EL_GROUP_SET_USERS = 1536,
    EL_GET_LIMITS = 1537,
    EL_LIMITS = 1538,
    EL_UMIN = 1539,
    EL_UMAX = 1540,
    EL_GMIN = 1541,
    EL_GMAX = 1542,
    EL_AUTHENTICATE = 1621,
    EL_AUTHENTICITY = 1622,
    EL_VE_RANGE = 1587,
    EL_MEMBER_GROUP = 1737,
};

// The namespace of record elements ("types").
enum Namespace {
    NS_TYPES = 246,
};

} // namespace kralib_accounts
