// Configurations from any bytes through the two forms the director shows:
// the redacted one must hold no secret element, no agent distribution
// section and no auth, and carry its mark (so it can never be installed);
// the whole one must be readable only by holders of all rights.
#include "FuzzSupport.h"

#include "common/IDRangeArray.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/director/internal/ConfigRedaction.h"
#include "runtime/internal/PacketDump.h"

#include <string>
#include <vector>

namespace {

// True when an element below the cursor's one is a secret.
bool holdsSecret(KRAMessageIterator* cursor, std::vector<std::string>* path)
{
    if (cursor->firstChild() != 0)
        return false;
    bool found = false;
    do {
        path->push_back(cursor->curName());
        found = kra_dump::isSecret(*path) || holdsSecret(cursor, path);
        path->pop_back();
    } while (!found && cursor->nextSibling() == 0);
    cursor->seekUp();
    return found;
}

IDRangeArray restricted()
{
    IDRangeArray rights;
    rights.insert(101u);
    return rights;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* message = kfuzz::messageFromBytes(data, size);
    if (!message)
        return 0;
    if (KRAMessage* redacted = kra_config::redactedCopy(message)) {
        {
            KRAMessageIteratorPtr cursor(redacted->newIterator());
            std::vector<std::string> path{"packet"};
            kfuzz::check(cursor->seekRoot() == 0 && !holdsSecret(cursor.get(), &path),
                         "a secret in the redacted copy");
            kfuzz::check(cursor->seekPresence("/data/system/configuration/distribution") != 0,
                         "the distribution section in the redacted copy");
            kfuzz::check(cursor->seekPresence("/auth") != 0, "auth in the redacted copy");
        }
        kfuzz::check(kra_config::isRedacted(redacted), "a redacted copy without its mark");
        redacted->destroy();
    }
    if (KRAMessage* whole = kra_config::wholeCopy(message)) {
        kfuzz::check(!whole->authorization.checkReadAccess(restricted()),
                     "the whole configuration readable without all rights");
        whole->destroy();
    }
    message->destroy();
    return 0;
}
