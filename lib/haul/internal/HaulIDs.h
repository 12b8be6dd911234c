// Dictionary numbers of the elements of the haul commands and answers, so
// the proxy and the records write and read them without a name lookup.
#pragma once

enum DRAHaulID {
    DRA_HAUL_VALUE = 1018,
    DRA_HAUL_NAME = 1026,
    DRA_HAUL_PARAM = 1082,
    DRA_HAUL_TARGET = 1401,
    DRA_HAUL_CREATE = 1488,
    DRA_HAUL_INIT = 1581,
    DRA_HAUL_SRC = 1649,
    DRA_HAUL_INDEX = 1651,
    DRA_HAUL_DST = 1652,
    DRA_HAUL_CONNECT = 1682,
    DRA_HAUL_ADDRESS = 1687,
    DRA_HAUL_HANDLE_PAIR = 1768,
    DRA_HAUL_HANDLE = 1769,
    DRA_HAUL_DO_STAGE = 1770,
    DRA_HAUL_SERIALIZER_ID = 1771,
    DRA_HAUL_FINISH = 1772,
};

// The priority of the create command: the heavy class of the operator queues.
constexpr int kDRAHaulCreatePriority = 3000;
