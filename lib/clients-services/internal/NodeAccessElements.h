// Dictionary numbers of the elements that the device, firewall and login
// ticket clients write and read, and the opening of their commands, which
// refuses a call whose packet could not be begun.
#pragma once

#include "lib/request/KRARequest.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

namespace kralib_nodeaccess {

enum Element {
    EL_VEID = 1002,
    EL_VALUE = 1018,
    EL_SIZE = 1024,
    EL_NAME = 1026,
    EL_HOST = 1068,
    EL_MASK = 1069,
    EL_GET_MOUNTS = 1108,
    EL_MOUNT = 1109,
    EL_UMOUNT = 1110,
    EL_GET_INFO = 1111,
    EL_DEVICE_INFO = 1112,
    EL_FILESYSTEM = 1113,
    EL_DEVICE = 1114,
    EL_PARTITION = 1115,
    EL_PERMANENT = 1116,
    EL_POINT = 1117,
    EL_ACTIVE = 1118,
    EL_SET = 1179,
    EL_GET = 1184,
    EL_RULE = 1187,
    EL_DELETE = 1188,
    EL_IS_ENABLED = 1189,
    EL_ENABLE = 1190,
    EL_DISABLE = 1191,
    EL_STATUS = 1192,
    EL_FIRST_PORT = 1193,
    EL_LAST_PORT = 1194,
    EL_PROTOCOL = 1195,
    EL_CHAIN = 1196,
    EL_POLICY = 1197,
    EL_ALLOWED = 1198,
    EL_SRC_ADDR = 1199,
    EL_DST_ADDR = 1200,
    EL_SRC_PORTS = 1201,
    EL_DST_PORTS = 1202,
    EL_INPUT_IFACE = 1203,
    EL_OUTPUT_IFACE = 1204,
    EL_PUT = 1213,
    EL_KEY = 1240,
    EL_IP = 1262,
    EL_DATA = 1307,
    EL_VERIFY = 1471,
    EL_LOGIN = 1630,
    EL_LOGOUT = 1631,
    EL_TICKET = 1632,
    EL_CREATE_DRIVE = 1833,
    EL_DELETE_DRIVE = 1834,
    EL_RESIZE_DRIVE = 1835,
};

// Begins command on request's default target. Without a cursor the call
// cannot be written, and a handler left pending would serve the caller's
// next request: it is told of the refusal now and the cursor stays null.
inline KRAMessageIteratorPtr openCommand(KRARequest& request, int command)
{
    KRAMessageIteratorPtr it(request.beginCommand(command, 0));
    if (!it)
        request.setInvalidParamsErr();
    return it;
}

// Sets the child id to text only when text is not empty.
inline void putNonEmpty(KRAMessageIterator* it, int id, const std::string& text)
{
    if (!text.empty())
        it->putValue(text, id);
}

// A flag that travels as the int 1 when set and as no element otherwise.
inline void putFlag(KRAMessageIterator* it, int id, bool set)
{
    if (set)
        it->putValue(1, id);
}

} // namespace kralib_nodeaccess
