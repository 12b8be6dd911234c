// Fuzz target for stored records: the input becomes the first block of an
// in-memory space, as a mapped VE cache file would be, and the first words of
// the input name offsets in it. At each offset an array of every value kind
// is viewed, iterated and every item loaded, then the array is stored into a
// fresh space and read back with the same size.

#include "FuzzSupport.h"
#include "SpaceFuzzSupport.h"
#include "lib/vemodel/KRABandwidth.h"
#include "lib/vemodel/KRACapabilityList.h"
#include "lib/vemodel/KRAIPAddress.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRARawList.h"
#include "lib/vemodel/KRATemplate.h"
#include "lib/vemodel/KRAVEType.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "lib/vemodel/KRAVMString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using kfuzz::check;

// Reads every byte a loaded text shows, so a text running past the space is
// caught by the sanitizer.
size_t touch(const char* text)
{
    return text == nullptr ? 0 : strlen(text);
}

size_t touch(const KRAVMString& v)
{
    return touch(v.getText());
}
size_t touch(const KRAIPAddress& v)
{
    return touch(v.ip) + touch(v.netmask);
}
size_t touch(const KRATemplate& v)
{
    return touch(v.name) + touch(v.version);
}
size_t touch(const KRABandwidth& v)
{
    return touch(v.getName());
}
size_t touch(const KRAInterfaceRate& v)
{
    return touch(v.getName());
}
size_t touch(const KRARawValue& v)
{
    return touch(v.name) + touch(v.value);
}
size_t touch(const KRACapability& v)
{
    return touch(v.getId());
}
size_t touch(const KRAQOS& v)
{
    return touch(v.getName());
}

template <class T>
void viewArray(KRAVMAccessBufs* bufs, int offset)
{
    const KRAOffsetArray<T> array(bufs, offset);
    size_t total = 0;
    unsigned int seen = 0;
    for (auto it = array.begin(); it != array.end(); ++it, ++seen)
        total += touch(*it);
    check(seen <= array.size(), "iteration past the size");

    KRAVMBufInMemory fresh;
    int stored = array.decode(&fresh);
    if (stored != -1) {
        std::unique_ptr<KRAVMAccessBufs> copyBufs(new KRAVMAccessBufs(&fresh, &fresh));
        KRAOffsetArray<T> copy(copyBufs.get(), stored);
        check(copy.size() == array.size(), "stored copy differs in size");
        for (auto it = copy.begin(); it != copy.end(); ++it)
            total += touch(*it);
    }
    // Edits: the first item written back, the last one appended again and
    // replaced through insert, and the result stored and compared.
    KRAOffsetArray<T> edited(bufs, offset);
    auto it = edited.begin();
    if (it.isValid())
        it.commit();
    if (edited.size() > 0) {
        auto last = edited.begin();
        for (auto next = last; next != edited.end(); ++next)
            last = next;
        if (last.isValid()) {
            T item = *last;
            edited.insert(item);
        }
    }
    int editedOffset = edited.decode(bufs->write());
    if (editedOffset != -1) {
        KRAVMAccessBufs written(bufs->write(), bufs->write());
        KRAOffsetArray<T> back(&written, editedOffset);
        check(back.size() == edited.size(), "stored edit differs in size");
        check(!(back == edited) || back.size() == edited.size(), "equal lists of other sizes");
    }
    (void)total;
}

template <class T>
void viewValue(KRAVMBuf* buf, int offset)
{
    T value;
    value.encode(buf->getRecord(offset));
    touch(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kfuzz::registerNames("space-fuzz", {"first", "second"});
    kfuzz::InputSpace input;
    if (!input.load(data, size))
        return 0;
    KRAVMBufInMemory& space = input.space;
    KRAVMAccessBufs& bufs = input.bufs;

    int offsets[10];
    for (int i = 0; i < 10; ++i)
        offsets[i] = kfuzz::inputWord(data, size, size_t(4 * i), 4);
    viewArray<KRAVMString>(&bufs, offsets[0]);
    viewArray<KRAIPAddress>(&bufs, offsets[1]);
    viewArray<KRATemplate>(&bufs, offsets[2]);
    viewArray<KRADistribution>(&bufs, offsets[2]);
    viewArray<KRABandwidth>(&bufs, offsets[3]);
    viewArray<KRAInterfaceRate>(&bufs, offsets[4]);
    viewArray<KRARawValue>(&bufs, offsets[5]);
    viewArray<KRACapability>(&bufs, offsets[6]);
    viewArray<KRAQOS>(&bufs, offsets[7]);

    viewValue<KRAVMString>(&space, offsets[8]);
    viewValue<KRAIPAddress>(&space, offsets[8]);
    viewValue<KRAInterfaceRate>(&space, offsets[8]);
    viewValue<KRABandwidth>(&space, offsets[8]);
    viewValue<KRARawValue>(&space, offsets[9]);
    viewValue<KRAQOS>(&space, offsets[9]);
    viewValue<KRACapability>(&space, offsets[9]);
    KRAVEType type;
    type.encode(space.getRecord(offsets[9]));
    return 0;
}
