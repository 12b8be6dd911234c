// Dictionary numbers of the elements that the message layer and the router
// read and write on every message (routing, replies, VE rights, the router's
// system commands), so hot paths need no name lookup.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

enum KRAProtocolID {
    KRA_ID_VEID = 1002,
    KRA_ID_SYSTEM = 1044,
    KRA_ID_HOST = 1068,
    KRA_ID_VE_LIST = 1098,
    KRA_ID_MESSAGE = 1224,
    KRA_ID_START_VEID = 1257,
    KRA_ID_END_VEID = 1258,
    KRA_ID_DATA = 1307,
    KRA_ID_ORIGIN = 1337,
    KRA_ID_ERROR = 1396,
    KRA_ID_PACKET = 1398,
    KRA_ID_AUTH = 1399,
    KRA_ID_COOKIE = 1400,
    KRA_ID_TARGET = 1401,
    KRA_ID_OK = 1404,
    KRA_ID_CODE = 1405,
    KRA_ID_VE_RANGE = 1587,
    KRA_ID_SRC = 1649,
    KRA_ID_DIRECTOR = 1650,
    KRA_ID_INDEX = 1651,
    KRA_ID_DST = 1652,
    KRA_ID_SESSION = 1748,
};

// Namespace numbers.
enum KRAProtocolNamespace {
    KRA_NS_TYPES = 246,
};

// Packet header attributes, stored as children of the element they belong to.
enum KRAHeaderAttribute {
    KRA_ATTR_VERSION = 101,
    KRA_ATTR_ID = 102,
    KRA_ATTR_PRIORITY = 103,
    KRA_ATTR_TIME = 104,
    KRA_ATTR_TYPE = 105,
    KRA_ATTR_PROGRESS = 106,
    KRA_ATTR_TIMEOUT = 107,
    KRA_ATTR_TIMEOUT_LIMIT = 108,
    KRA_ATTR_UID = 109,
    KRA_ATTR_LOG = 110,
};

// Ids up to this one are header attributes, printed as attributes of their parent.
constexpr int KRA_LAST_ATTRIBUTE_ID = 200;
