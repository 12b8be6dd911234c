#include "lib/haul/DRAHandlePair.h"

// Out of line, like DRAHandle's.
DRAHandlePair::~DRAHandlePair()
{}
