#include "lib/haul/DRAHaulSerializerBaseParams.h"

// Out of line: the type information lives in this library once, so a
// record made in one library is recognised in every other.
DRAHaulSerializerBaseParams::~DRAHaulSerializerBaseParams()
{}
