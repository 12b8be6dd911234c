// The name tables of the code base: a classic chained hash table built once
// from a static array of rows and only read afterwards.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

// Hashes of the table keys. Text: h = 5h + c over signed bytes in 32 bits;
// integers: their own value. Stored files list keys in the resulting order.
template <class K>
struct KRAHash {
    uint32_t operator()(K value) const { return uint32_t(value); }
};

inline uint32_t kraHashText(const char* text)
{
    uint32_t h = 0;
    for (; *text; ++text)
        h = 5 * h + uint32_t(int32_t(static_cast<signed char>(*text)));
    return h;
}

template <>
struct KRAHash<std::string> {
    uint32_t operator()(const std::string& value) const { return kraHashText(value.c_str()); }
};

template <>
struct KRAHash<const char*> {
    uint32_t operator()(const char* value) const { return kraHashText(value); }
};

template <class K>
struct KRAKeyEqual {
    bool operator()(const K& a, const K& b) const { return a == b; }
};

template <>
struct KRAKeyEqual<const char*> {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

// Bucket counts: the prime list of the classic hash table.
KRA_EXPORT uint32_t kraNextHashPrime(uint32_t atLeast);

// Iteration visits the buckets in ascending order, each chain from its head;
// new entries go to the head of their chain, and growth rehashes the old
// buckets in ascending order, so the order is a function of the rows alone.
template <class K, class V>
class HashMap {
public:
    struct MapElem {
        K key;
        V value;
    };
    using value_type = std::pair<const K, V>;

private:
    struct Node {
        value_type entry;
        Node* next;
    };

public:
    template <class Entry, class NodePtr, class MapPtr>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = HashMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry*;
        using reference = Entry&;

        Iter() = default;
        Iter(NodePtr node, MapPtr map) : m_node(node), m_map(map) {}
        reference operator*() const { return m_node->entry; }
        pointer operator->() const { return &m_node->entry; }
        Iter& operator++()
        {
            m_node = m_map->nextNode(m_node);
            return *this;
        }
        Iter operator++(int)
        {
            Iter old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iter& other) const { return m_node == other.m_node; }
        bool operator!=(const Iter& other) const { return m_node != other.m_node; }

    private:
        NodePtr m_node = nullptr;
        MapPtr m_map = nullptr;
    };
    using iterator = Iter<value_type, Node*, const HashMap*>;
    using const_iterator = Iter<const value_type, const Node*, const HashMap*>;

    HashMap() { allocateBuckets(kraNextHashPrime(100)); }

    // Builds the table from rows in array order; a later row of the same key
    // replaces the value of an earlier one. A count of 0 or less gives an empty table.
    HashMap(MapElem* rows, int count) : HashMap()
    {
        for (int i = 0; i < count; ++i)
            set(rows[i].key, rows[i].value);
    }

    ~HashMap()
    {
        clear();
        delete[] m_buckets;
    }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    iterator begin() { return iterator(firstNode(), this); }
    iterator end() { return iterator(nullptr, this); }
    const_iterator begin() const { return const_iterator(firstNode(), this); }
    const_iterator end() const { return const_iterator(nullptr, this); }

    iterator find(const K& key) { return iterator(findNode(key), this); }
    const_iterator find(const K& key) const { return const_iterator(findNode(key), this); }
    size_t count(const K& key) const { return findNode(key) ? 1 : 0; }

    // The value of key, or the value type's zero for a missing key; never
    // inserts, so any number of threads may read a built table.
    const V& operator[](const K& key) const
    {
        static const V zero{};
        const Node* node = findNode(key);
        return node ? node->entry.second : zero;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t bucket_count() const { return m_bucketCount; }

    // Maps key to value, inserting the key or replacing its value.
    void set(const K& key, const V& value)
    {
        if (Node* node = findNode(key)) {
            node->entry.second = value;
            return;
        }
        growFor(m_size + 1);
        uint32_t bucket = bucketOf(key);
        m_buckets[bucket] = new Node{value_type(key, value), m_buckets[bucket]};
        ++m_size;
    }

private:
    uint32_t bucketOf(const K& key) const { return KRAHash<K>()(key) % m_bucketCount; }

    Node* findNode(const K& key) const
    {
        for (Node* node = m_buckets[bucketOf(key)]; node; node = node->next) {
            if (KRAKeyEqual<K>()(node->entry.first, key))
                return node;
        }
        return nullptr;
    }

    Node* firstNode() const { return firstFrom(0); }

    Node* firstFrom(uint32_t bucket) const
    {
        for (; bucket < m_bucketCount; ++bucket) {
            if (m_buckets[bucket])
                return m_buckets[bucket];
        }
        return nullptr;
    }

    const Node* nextNode(const Node* node) const
    {
        return node->next ? node->next : firstFrom(bucketOf(node->entry.first) + 1);
    }
    Node* nextNode(Node* node) const
    {
        return node->next ? node->next : firstFrom(bucketOf(node->entry.first) + 1);
    }

    void allocateBuckets(uint32_t count)
    {
        m_bucketCount = count;
        m_buckets = new Node*[count]();
    }

    void growFor(size_t entries)
    {
        if (entries <= m_bucketCount)
            return;
        uint32_t newCount = kraNextHashPrime(uint32_t(entries));
        if (newCount <= m_bucketCount)
            return;
        Node** old = m_buckets;
        uint32_t oldCount = m_bucketCount;
        allocateBuckets(newCount);
        for (uint32_t b = 0; b < oldCount; ++b) {
            while (Node* node = old[b]) {
                old[b] = node->next;
                uint32_t target = bucketOf(node->entry.first);
                node->next = m_buckets[target];
                m_buckets[target] = node;
            }
        }
        delete[] old;
    }

    void clear()
    {
        for (uint32_t b = 0; b < m_bucketCount; ++b) {
            while (Node* node = m_buckets[b]) {
                m_buckets[b] = node->next;
                delete node;
            }
        }
        m_size = 0;
    }

    template <class, class, class>
    friend class Iter;

    Node** m_buckets = nullptr;
    uint32_t m_bucketCount = 0;
    size_t m_size = 0;
};
