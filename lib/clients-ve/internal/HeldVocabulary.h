// A reference on a node's vocabulary, released at the end of the holder's
// scope, so every path out of a reader gives the reference back.
#pragma once

#include "lib/request/KRAVOC.h"

#include <memory>

namespace kralib_clients {

struct VocabularyRelease {
    void operator()(const KRAVOC* voc) const { voc->destroy(); }
};
typedef std::unique_ptr<const KRAVOC, VocabularyRelease> HeldVocabulary;

} // namespace kralib_clients
