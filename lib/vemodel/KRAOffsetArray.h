// Typed offset arrays: lists of stored values of one kind, their iterators,
// the list that can show another list's items until its first change, and the
// list kept sorted by a key.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArrayBase.h"

#include <cstdint>
#include <iterator>
#include <limits>

// A forward iterator holding a loaded copy of the current item; edits to the
// copy reach the array through commit().
template <class T>
class KRA_EXPORT KRAOffsetArrayIterator : public KRAOffsetArrayIteratorBase {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    KRAOffsetArrayIterator() = default;
    KRAOffsetArrayIterator(const KRAOffsetArrayBase* array, int position)
        : KRAOffsetArrayIteratorBase(array, position)
    {
        loadItem();
    }
    KRAOffsetArrayIterator(const KRAOffsetArrayIterator& other) = default;
    KRAOffsetArrayIterator& operator=(const KRAOffsetArrayIterator& other)
    {
        KRAOffsetArrayIteratorBase::operator=(other);
        m_item = other.m_item;
        return *this;
    }
    ~KRAOffsetArrayIterator() override = default;

    void update() override
    {
        realUpdate();
        loadItem();
    }
    int decodeCurrentItem(KRAVMBuf* buf) override { return m_item.decode(buf); }

    T& operator*() { return m_item; }
    T* operator->() { return &m_item; }
    KRAOffsetArrayIterator& operator++()
    {
        KRAOffsetArrayIteratorBase::operator++();
        return *this;
    }

private:
    void loadItem()
    {
        if (isValid())
            m_item.encode(raw());
    }

    T m_item;
};

// The same iterator with read-only access to the item.
template <class T>
class KRA_EXPORT KRAOffsetArrayConstIterator : public KRAOffsetArrayIterator<T> {
public:
    using pointer = const T*;
    using reference = const T&;

    KRAOffsetArrayConstIterator() = default;
    KRAOffsetArrayConstIterator(const KRAOffsetArrayBase* array, int position)
        : KRAOffsetArrayIterator<T>(array, position)
    {}
    KRAOffsetArrayConstIterator(const KRAOffsetArrayConstIterator& other) = default;
    KRAOffsetArrayConstIterator& operator=(const KRAOffsetArrayConstIterator& other) = default;
    ~KRAOffsetArrayConstIterator() override = default;

    const T& operator*() { return KRAOffsetArrayIterator<T>::operator*(); }
    const T* operator->() { return KRAOffsetArrayIterator<T>::operator->(); }
    KRAOffsetArrayConstIterator& operator++()
    {
        KRAOffsetArrayIteratorBase::operator++();
        return *this;
    }
};

// A list of stored T values. Built without arguments it owns a new in-memory
// access pair; built over a pair it is a view that does not own it.
template <class T>
class KRA_EXPORT KRAOffsetArray : public KRAOffsetArrayBase {
public:
    using iterator = KRAOffsetArrayIterator<T>;
    using const_iterator = KRAOffsetArrayConstIterator<T>;

    KRAOffsetArray() : KRAOffsetArrayBase(newInMemoryAccessBufs(), -1), m_ownsPair(true) {}
    KRAOffsetArray(KRAVMAccessBufs* bufs, int offset)
        : KRAOffsetArrayBase(bufs, offset), m_ownsPair(false)
    {}
    KRAOffsetArray(const KRAOffsetArray& other)
        : KRAOffsetArrayBase(other), m_ownsPair(other.m_ownsPair)
    {
        if (m_ownsPair)
            view(ownHandle(other.getAccessBufs()), getOffset(), record());
    }
    // Drops the pair this array owns, takes other's view and ownership, and
    // an own handle on the pair when owning.
    KRAOffsetArray& operator=(const KRAOffsetArray& other)
    {
        if (this == &other)
            return *this;
        KRAVMAccessBufs* old = m_ownsPair ? getAccessBufs() : nullptr;
        KRAOffsetArrayBase::operator=(other);
        m_ownsPair = other.m_ownsPair;
        if (m_ownsPair)
            view(ownHandle(other.getAccessBufs()), getOffset(), record());
        delete old;
        return *this;
    }
    ~KRAOffsetArray() override
    {
        if (m_ownsPair)
            delete getAccessBufs();
    }

    int decodeItem(void* raw, KRAVMBuf* buf) const override
    {
        T item;
        item.encode(raw);
        return item.decode(buf);
    }
    bool compareItems(void* a, void* b) const override
    {
        T first;
        T second;
        first.encode(a);
        second.encode(b);
        return first == second;
    }
    void freeItem(int i) override
    {
        KRAOffsetIndex entry = getIndexEntry(static_cast<unsigned int>(i));
        T item;
        item.deallocate(entry.buf, entry.offset);
    }

    // 0, or -1 with nothing appended when value cannot be stored.
    int push_back(const T& value)
    {
        KRAVMBuf* write = writeBuf();
        int offset = write == nullptr ? -1 : value.decode(write);
        if (offset == -1)
            return -1;
        copyOnWrite();
        appendIndexEntry(KRAOffsetIndex{write, offset});
        return 0;
    }
    // Removes the first item equal to value (its record stays) and appends
    // value at the end: each item is held once, the newest last. Kinds that
    // never compare equal simply append.
    int insert(const T& value)
    {
        iterator it = find(value);
        if (it != end())
            erase(it);
        return push_back(value);
    }

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(); }

    iterator find(const T& value)
    {
        iterator it = begin();
        while (it != end() && !(*it == value))
            ++it;
        return it;
    }
    const_iterator find(const T& value) const
    {
        const_iterator it = begin();
        while (it != end() && !(*it == value))
            ++it;
        return it;
    }

private:
    static KRAVMAccessBufs* ownHandle(KRAVMAccessBufs* bufs)
    {
        return bufs == nullptr ? nullptr : bufs->copy();
    }

    bool m_ownsPair;
};

// A list that can show another list's stored items as its own until its
// first change, after which it is a list of its own that starts empty.
template <class T>
class KRA_EXPORT KRAComplexOffsetArray : public KRAOffsetArray<T> {
public:
    explicit KRAComplexOffsetArray(KRAVMAccessBufs* bufs)
        : KRAOffsetArray<T>(bufs, -1), m_borrowed(false)
    {}
    KRAComplexOffsetArray(const KRAComplexOffsetArray& other) = default;
    KRAComplexOffsetArray& operator=(const KRAComplexOffsetArray& other) = default;

    void initComplex(const KRAComplexOffsetArray<T>& other)
    {
        this->view(other.getAccessBufs(), other.getOffset(), other.record());
        m_borrowed = true;
    }
    void removeComplex()
    {
        if (!m_borrowed)
            return;
        this->view(this->getAccessBufs(), -1, nullptr);
        m_borrowed = false;
    }
    void copyOnWrite() override
    {
        if (m_borrowed && !this->isModified())
            this->setModified();
        else
            KRAOffsetArray<T>::copyOnWrite();
    }
    bool isBorrowed() const { return m_borrowed; }

private:
    bool m_borrowed;
};

// An offset array kept in ascending order of the key that each stored E gives
// through key(). E is a fixed-size storage record stored by copying its bytes
// and built from a key alone; It is the iterator its lookups return, built
// from (array, position). The derived list supplies the item operations.
template <class E, class K, class It>
class KRA_EXPORT KRASortedOffsetArray : public KRAOffsetArrayBase {
public:
    explicit KRASortedOffsetArray(KRAVMAccessBufs* bufs) : KRAOffsetArrayBase(bufs, -1) {}

    // The stored E of item i, null when it does not load whole or lies at
    // an address E may not live at (a corrupt offset).
    E* getByIndex(int i) const { return whole(KRAOffsetArrayBase::getByIndex(i)); }
    // The same, checked first against span as KRAOffsetArrayBase does.
    E* getByIndex(int i, KRAVMSpan& span) const
    {
        return whole(KRAOffsetArrayBase::getByIndex(i, span));
    }

    // The index of the first entry whose key is not below key.
    int search(K key) const
    {
        KRAVMSpan span;
        return search(key, span);
    }

    // The stored entry with key where it lies (read it only), null when
    // absent: a lookup that makes no iterator and copies nothing.
    E* lookup(const K& key) const
    {
        KRAVMSpan span;
        return holding(search(key, span), key, span);
    }

    It find(const K& key) const
    {
        KRAVMSpan span;
        int p = search(key, span);
        if (holding(p, key, span) != nullptr)
            return It(this, p);
        return end();
    }

    // The index of the entry with key, inserted when absent; -1 with the
    // array unchanged when the new entry cannot be stored.
    int findOrInsert(const K& key)
    {
        KRAVMSpan span;
        int p = search(key, span);
        if (holding(p, key, span) != nullptr)
            return p;
        KRAVMBuf* write = writeBuf();
        int offset = write == nullptr ? -1 : write->allocate(sizeof(E));
        if (offset == -1)
            return -1;
        E entry(key);
        write->copyIn(offset, &entry, sizeof(E));
        copyOnWrite();
        insertIndexEntry(static_cast<unsigned int>(p), KRAOffsetIndex{write, offset});
        return p;
    }

    // The stored entry with key, created when absent, for the caller to
    // change in place; null when it cannot be had. An entry that lies in
    // the read space is first copied into the write space, so changes never
    // reach the space read (a cache reader's list never writes the cache).
    E* operator[](const K& key)
    {
        int p = findOrInsert(key);
        if (p == -1)
            return nullptr;
        KRAVMBuf* write = writeBuf();
        if (getIndexEntry(static_cast<unsigned int>(p)).buf == write)
            return getByIndex(p);
        const E* stored = getByIndex(p);
        int offset = stored == nullptr || write == nullptr ? -1 : write->allocate(sizeof(E));
        if (offset == -1)
            return nullptr;
        E copy(*stored);
        write->copyIn(offset, &copy, sizeof(E));
        copyOnWrite();
        setIndexEntry(static_cast<unsigned int>(p), KRAOffsetIndex{write, offset});
        return getByIndex(p);
    }

    // Releases the entry and removes it; the iterator then shows the entry
    // that followed, or becomes invalid.
    void erase(It& it)
    {
        int p = it.position();
        copyOnWrite();
        if (p < 0 || static_cast<unsigned int>(p) >= size())
            return;
        freeItem(p);
        eraseIndexEntry(static_cast<unsigned int>(p));
        if (static_cast<unsigned int>(p) < size())
            it.update();
        else
            it.invalidate();
    }

    It end() const { return It(); }

private:
    static uint32_t recordSize(const void* raw)
    {
        const auto* b = static_cast<const uint8_t*>(raw) - 4;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    // The entry behind raw when it loads whole at an address E may live at.
    static E* whole(void* raw)
    {
        if (raw == nullptr || KRASortedOffsetArray::recordSize(raw) < sizeof(E) ||
            reinterpret_cast<uintptr_t>(raw) % alignof(E) != 0)
            return nullptr;
        return static_cast<E*>(raw);
    }
    // The probes of one search share span: the entries of a stored list lie
    // side by side, so most of them are checked against the block the first
    // one loaded from rather than looked up in the space.
    int search(K key, KRAVMSpan& span) const
    {
        int count = static_cast<int>(size());
        if (count == 0 || !(keyAt(0, span) < key))
            return 0;
        if (key > keyAt(count - 1, span))
            return count;
        int lo = 0;
        int hi = count - 1;
        while (hi - lo > 1) {
            int mid = (lo + hi) / 2;
            K midKey = keyAt(mid, span);
            if (key == midKey)
                return mid;
            if (key > midKey)
                lo = mid;
            else
                hi = mid;
        }
        return hi;
    }
    // Entry p when it loads and has key; null otherwise (p may be size()).
    E* holding(int p, const K& key, KRAVMSpan& span) const
    {
        E* entry = getByIndex(p, span);
        return entry != nullptr && entry->key() == key ? entry : nullptr;
    }
    // An entry that does not load sorts after every key, so lookups pass it
    // by without reading it.
    K keyAt(int i, KRAVMSpan& span) const
    {
        const E* entry = getByIndex(i, span);
        return entry == nullptr ? std::numeric_limits<K>::max() : entry->key();
    }
};
