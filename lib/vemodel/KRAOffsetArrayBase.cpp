/*
 * Keeps a list of stored items as offsets, reading straight from a checked array record in the
 * read space until the first change, then from an in-memory index of (space, offset) entries.
 * size() and getIndexEntry() pick the source from m_modified, so every change goes through
 * copyOnWrite() or clear() first. decode() writes a fresh record into a target space and copies
 * there only the items that live elsewhere; the record is built in ordinary memory and handed out
 * whole or not at all. The iterator walks the same entries, and commit() stores an edited item in
 * the write space and points the index entry at it.
 */
#include "lib/vemodel/KRAOffsetArrayBase.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstdlib>

namespace {

// Most items one record can hold: count x 4 + 8 within a request.
constexpr unsigned int kMaxItems = (INT32_MAX - 16 - 8) / 4;

// The array record behind a checked chunk when it loads whole: the count is
// not negative and its offsets fit in the chunk. Null otherwise.
const uint8_t* checkArrayRecord(const void* raw)
{
    // A null record here becomes m_record null, which size() reads as an empty list.
    const uint8_t* record = kralib_vm::fixedRecord(raw, 4);
    if (record == nullptr)
        return nullptr;
    int32_t count = kralib_vm::loadI32(record);
    // The count and its offsets must fit in the chunk, so count 3 needs 3 x 4 + 4 = 16 bytes; the
    // 64-bit product keeps a count near INT32_MAX from wrapping, and the trailing reserved word is
    // not required.
    if (count < 0 || uint64_t(count) * 4 + 4 > kralib_vm::recordSize(record))
        return nullptr;
    return record;
}

// The same for the chunk at offset in buf. No chunk lies before offset 4,
// so the null offset of an unset list asks the space nothing.
const uint8_t* loadArrayRecord(KRAVMBuf* buf, int offset)
{
    // Offsets 0 to 3 come back null without asking the space.
    if (buf == nullptr || offset < 4)
        return nullptr;
    return checkArrayRecord(buf->getRecord(offset));
}

} // namespace

KRAOffsetArrayBase::KRAOffsetArrayBase(KRAVMAccessBufs* bufs, int offset)
    : m_bufs(bufs), m_offset(offset), m_record(nullptr), m_modified(false)
{
    // A record that does not load leaves the array empty and isNull() true.
    m_record = loadArrayRecord(readBuf(), offset);
}

KRAOffsetArrayBase& KRAOffsetArrayBase::operator=(const KRAOffsetArrayBase& other)
{
    // The base part is copied first; the vector copy below duplicates any index built by
    // copyOnWrite.
    KRATOffsetItem::operator=(other);
    m_bufs = other.m_bufs;
    m_offset = other.m_offset;
    m_record = other.m_record;
    m_index = other.m_index;
    m_modified = other.m_modified;
    return *this;
}

// The record is taken as given, unchecked; m_index and m_modified are kept.
void KRAOffsetArrayBase::view(KRAVMAccessBufs* bufs, int offset, const uint8_t* record)
{
    m_bufs = bufs;
    m_offset = offset;
    m_record = record;
}

void KRAOffsetArrayBase::init(int offset)
{
    m_offset = offset;
    // While m_modified stays set, size() and entries still come from m_index, so the new record
    // shows only on an unmodified array.
    m_record = loadArrayRecord(readBuf(), offset);
}

void KRAOffsetArrayBase::init(int offset, KRAVMSpan& span)
{
    m_offset = offset;
    // The span may supply the chunk without a lookup in the space.
    m_record = checkArrayRecord(span.load(readBuf(), offset));
}

void* KRAOffsetArrayBase::getByIndex(int i) const
{
    // The negative check comes before the unsigned cast, so i = -1 cannot become a huge index.
    if (i < 0 || static_cast<unsigned int>(i) >= size())
        return nullptr;
    KRAOffsetIndex entry = getIndexEntry(static_cast<unsigned int>(i));
    // An entry without a space, as when m_bufs is null, gives null rather than a lookup.
    return entry.buf == nullptr ? nullptr : entry.buf->getRecord(entry.offset);
}

void KRAOffsetArrayBase::copyOnWrite()
{
    // Runs once; a second copy would append every entry again.
    if (m_modified)
        return;
    unsigned int count = size();
    m_index.reserve(count);
    for (unsigned int i = 0; i < count; ++i)
        m_index.push_back(getIndexEntry(i));
    m_modified = true;
}

void KRAOffsetArrayBase::clear()
{
    // Items are not released here, and size() becomes 0 whatever the stored record holds.
    m_index.clear();
    m_modified = true;
}

void KRAOffsetArrayBase::insertIndexEntry(unsigned int i, KRAOffsetIndex entry)
{
    // i must not exceed the index size; nothing checks it.
    m_index.insert(m_index.begin() + i, entry);
}

void KRAOffsetArrayBase::eraseIndexEntry(unsigned int i)
{
    m_index.erase(m_index.begin() + i);
}

void KRAOffsetArrayBase::erase(KRAOffsetArrayIteratorBase& it)
{
    // The index is copied first so the position names an m_index entry; the array counts as
    // modified even when the position is out of range.
    copyOnWrite();
    if (it.position() >= 0 && static_cast<unsigned int>(it.position()) < m_index.size())
        eraseIndexEntry(static_cast<unsigned int>(it.position()));
}

void KRAOffsetArrayBase::assign(const KRAOffsetArrayBase& other)
{
    // Entries of other that do not load, or cannot be stored, become offset -1 in the write space.
    clear();
    KRAVMBuf* write = writeBuf();
    unsigned int count = other.size();
    for (unsigned int i = 0; i < count; ++i) {
        void* raw = other.getByIndex(static_cast<int>(i));
        int offset = raw == nullptr ? -1 : other.decodeItem(raw, write);
        appendIndexEntry(KRAOffsetIndex{write, offset});
    }
}

int KRAOffsetArrayBase::decode(KRAVMBuf* buf) const
{
    if (buf == nullptr)
        return -1;
    // An unchanged array asked for its own read space returns its existing record, with no copy.
    if (!m_modified && buf == readBuf())
        return m_offset;
    unsigned int count = size();
    // kMaxItems keeps count x 4 + 8 within an int request: (INT32_MAX - 24) / 4 = 536870905 items
    // at most.
    if (count > kMaxItems)
        return -1;
    // Header, offsets, terminator (calloc's zero); in ordinary memory until
    // every item is stored, so that nothing partial is handed out.
    auto* image = static_cast<uint8_t*>(std::calloc(kralib_vm::arrayRecordWords(count), 4));
    if (image == nullptr)
        return -1;
    // The count goes first, as checkArrayRecord expects.
    kralib_vm::storeU32(image, count);
    uint8_t* offsets = image + 4 * kralib_vm::kArrayHeaderWords;
    unsigned int stored = 0;
    bool complete = true;
    // stored ends one past the last slot processed, the failing slot included.
    for (; stored < count && complete; ++stored) {
        KRAOffsetIndex entry = getIndexEntry(stored);
        int offset = entry.offset;
        // Items already in buf keep their offsets; only the others are copied through decodeItem.
        if (entry.buf != buf) {
            void* raw = getByIndex(static_cast<int>(stored));
            offset = raw == nullptr ? -1 : decodeItem(raw, buf);
            complete = offset != -1;
        }
        kralib_vm::storeI32(offsets + 4 * size_t(stored), offset);
    }
    int result = -1;
    // For 3 items the layout gives 3 x 4 + 8 = 20 bytes.
    size_t size = kralib_vm::arrayRecordSize(count);
    if (complete)
        result = buf->allocate(static_cast<unsigned int>(size));
    // The image reaches buf only when every item and the record were stored.
    if (result != -1) {
        buf->copyIn(result, image, static_cast<unsigned int>(size));
    } else {
        // What this call stored counts as freed; the chunks are not reused.
        for (unsigned int i = 0; i < stored; ++i) {
            // Only chunks this call made are released; entries already in buf still belong to the
            // array.
            if (getIndexEntry(i).buf != buf)
                buf->deallocate(kralib_vm::loadI32(offsets + 4 * size_t(i)));
        }
    }
    // The image is freed on every path after its allocation.
    std::free(image);
    return result;
}

// Both arguments are ignored; each item is released by position through freeItem.
void KRAOffsetArrayBase::deallocate(KRAVMBuf* /*buf*/, int /*offset*/)
{
    unsigned int count = size();
    for (unsigned int i = 0; i < count; ++i)
        freeItem(static_cast<int>(i));
}

bool KRAOffsetArrayBase::operator==(const KRATOffsetItem& other) const
{
    // Anything that is not an offset array compares unequal.
    const auto* array = dynamic_cast<const KRAOffsetArrayBase*>(&other);
    if (array == nullptr || array->size() != size())
        return false;
    unsigned int count = size();
    for (unsigned int i = 0; i < count; ++i) {
        // An item that does not load reaches compareItems as null.
        if (!compareItems(getByIndex(static_cast<int>(i)), array->getByIndex(static_cast<int>(i))))
            return false;
    }
    return true;
}

KRAOffsetArrayIteratorBase::KRAOffsetArrayIteratorBase(const KRAOffsetArrayBase* array,
                                                       int position)
    : m_array(array), m_position(position), m_raw(nullptr)
{
    // Position -1 builds an end iterator without looking at the array.
    if (m_position != -1)
        realUpdate();
}

void KRAOffsetArrayIteratorBase::realUpdate()
{
    // An out-of-range position turns into -1, so it equals end().
    if (m_array == nullptr || m_position < 0 ||
        static_cast<unsigned int>(m_position) >= m_array->size()) {
        m_position = -1;
        return;
    }
    // The span lets items stored side by side share one loaded block.
    m_raw = m_array->getByIndex(m_position, m_span);
    if (m_raw == nullptr)
        m_position = -1;
}

KRAOffsetArrayIteratorBase& KRAOffsetArrayIteratorBase::operator++()
{
    // An end iterator stays at the end.
    if (m_position == -1)
        return *this;
    ++m_position;
    // Past the last item the iterator becomes end(); otherwise the virtual update() refreshes it.
    if (static_cast<unsigned int>(m_position) >= m_array->size())
        m_position = -1;
    else
        update();
    return *this;
}

int KRAOffsetArrayIteratorBase::commit()
{
    if (m_position == -1)
        return -1;
    // The iterator holds the array as const, but commit changes it.
    auto* array = const_cast<KRAOffsetArrayBase*>(m_array);
    KRAVMBuf* write = array->writeBuf();
    // The item is stored first, so the array is untouched when this fails.
    int offset = write == nullptr ? -1 : decodeCurrentItem(write);
    if (offset == -1)
        return -1;
    // freeItem gets the position before the entry is replaced, then the entry points at the new
    // chunk.
    array->copyOnWrite();
    array->freeItem(m_position);
    array->setIndexEntry(static_cast<unsigned int>(m_position), KRAOffsetIndex{write, offset});
    // The iterator now reads the stored copy.
    m_raw = write->getRecord(offset);
    return 0;
}
