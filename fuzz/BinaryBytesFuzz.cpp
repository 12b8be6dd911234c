// Bytes from a peer: framing, taking the packet in, then every node walked
// with a cursor and read through every typed getter, printed, encoded again,
// and the sender's VE rights read. Nothing may read outside the packet.
#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/internal/BinaryPacket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void readEveryWay(KRABinaryIterator* it)
{
    std::string text;
    int i;
    long long ll;
    double d;
    long t;
    bool b;
    it->getValue(&text, 0);
    it->getValue(&i, 0);
    it->getValue(&b, 0);
    it->getValueLongLong(&ll, 0);
    it->getValueDouble(&d, 0);
    it->getValueTime(&t, 0);
    it->getValueBase64(&text, 0);
    it->getValueXML(&text, 0);
    it->getAttr(&text, 0);
    it->curName();
    char* bytes = nullptr;
    int size = 0;
    if (it->decodeFromChild(&bytes, &size) == 0)
        free(bytes);
    free(it->toTextFromChild());
}

void walk(KRABinaryIterator* it)
{
    readEveryWay(it);
    if (it->firstChild() != 0)
        return;
    do {
        walk(it);
    } while (it->nextSibling() == 0);
    it->seekUp();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    std::vector<char> bytes(data, data + size);
    int length = int(size);
    int complete = KRABinary::isComplete(bytes.data(), length);
    if (complete < 0 || complete > length)
        abort();
    if (KRABinary::isBroken(bytes.data(), length) && complete != 0)
        abort();
    if (complete == 0 || !BinaryPacket::hasMagic(bytes.data(), length))
        return 0; // text is the other target's
    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew(bytes.data(), length));
    if (!message.get())
        return 0;
    std::unique_ptr<KRABinaryIterator> it(static_cast<KRABinaryIterator*>(message->newIterator()));
    walk(it.get());
    free(message->toText());
    char* out = nullptr;
    int outSize = 0;
    if (message->decode(&out, &outSize) == 0) {
        const int root = BinaryPacket::HeaderSize; // the second header word is written as 0
        if (outSize != complete ||
            memcmp(out + root, bytes.data() + root, size_t(complete - root)) != 0)
            abort(); // a packet taken in comes out byte for byte
        free(out);
    }
    IDRangeArray rights;
    if (it->seek("/auth") == 0)
        it->getVEList(rights, true);
    message->authorization.checkReadAccess(rights);
    message->authorization.checkAccess(101);
    return 0;
}
