// The engine's chained hash table keyed on interned-string handles, with a
// bucket count fixed at construction. No lock: the owner serialises access.
#pragma once

#include "engine/foundation/zelkstring.h"

#include <cstdint>
#include <vector>

namespace Zelk {

template <class V, class Hasher = FixedStringHashCoder>
class HashTable {
public:
    struct Element {
        FixedString key;
        uint32_t hash = 0;
        V value{};
        Element* next = nullptr;
    };

    explicit HashTable(size_t bucketCount) : m_buckets(bucketCount ? bucketCount : 1, nullptr) {}
    ~HashTable() { clear(); }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // Find-or-insert; a new element goes to the end of its chain with a
    // default-constructed value.
    Element* insert(const FixedString& key)
    {
        uint32_t h = m_hasher(key);
        Element** link = &m_buckets[bucketOf(h)];
        while (*link) {
            if ((*link)->key == key)
                return *link;
            link = &(*link)->next;
        }
        Element* e = new Element;
        e->key = key;
        e->hash = h;
        *link = e;
        ++m_count;
        return e;
    }

    Element* find(const FixedString& key) const
    {
        uint32_t h = m_hasher(key);
        for (Element* e = m_buckets[bucketOf(h)]; e; e = e->next) {
            if (e->key == key)
                return e;
        }
        return nullptr;
    }

    // Unlinks and frees one element; true when it was there.
    bool erase(const FixedString& key)
    {
        uint32_t h = m_hasher(key);
        for (Element** link = &m_buckets[bucketOf(h)]; *link; link = &(*link)->next) {
            if ((*link)->key == key) {
                Element* e = *link;
                *link = e->next;
                delete e;
                --m_count;
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        for (Element*& head : m_buckets) {
            while (head) {
                Element* next = head->next;
                delete head;
                head = next;
            }
        }
        m_count = 0;
    }

    // Buckets in index order, each chain from its head.
    template <class F>
    void forEach(F&& f) const
    {
        for (Element* head : m_buckets) {
            for (Element* e = head; e;) {
                Element* next = e->next;
                f(*e);
                e = next;
            }
        }
    }

    size_t bucketCount() const { return m_buckets.size(); }
    size_t size() const { return m_count; }
    size_t bucketOf(uint32_t hash) const { return static_cast<size_t>(static_cast<uint64_t>(hash) % m_buckets.size()); }
    const Element* bucketHead(size_t i) const { return m_buckets[i]; }

private:
    Hasher m_hasher;
    std::vector<Element*> m_buckets;
    size_t m_count = 0;
};

} // namespace Zelk
