// A reference on a node's vocabulary, released at the end of the holder's
// scope, so every path out of a reader gives the reference back.
#pragma once

#include "common/AutoDestroy.h"
#include "lib/request/KRAVOC.h"

namespace kralib_clients {

typedef auto_destroy<const KRAVOC> HeldVocabulary;

} // namespace kralib_clients
