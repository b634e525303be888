// Chained hash maps with a pool of pre-allocated nodes, keyed by 8 or 16 bytes, that real-time
// code reads while one ordinary thread changes them.
//
// Setting a key never allocates: it takes a node from the free list. Only HashMap128SetGrow,
// from an ordinary thread, adds a block of nodes (HcMemAllocate, outside the guard). Every store
// a reader could see half done runs inside the interrupt guard, and a node is filled before it
// is linked, so a reader on another processor walks whole chains only. Nodes are never freed
// while the map lives: a removed one goes back to the free list, so a reader on another
// processor that stands on it at that moment may miss its key, but never reads freed memory.
// Two writers must not change one map at the same time.
//
// The owner sets the map up with its bucket array and its first node block and gives both back
// after the map; the map gives back the blocks it added.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "HcBase.h"
#include "HcOs.h"
#include "NrpGuard.h"

struct NrpKey128
{
    uint8_t bytes[16];
};
static_assert(sizeof(NrpKey128) == 16, "16-byte key");

// A block of nodes: this head, then the nodes.
struct NrpMapBlock
{
    NrpMapBlock* next;
    uint32_t nodeCount;
};
static_assert(sizeof(NrpMapBlock) == HcLayout(16, 8), "node block head");

template <typename Key, typename Value>
struct CNrpMapNode
{
    std::atomic<CNrpMapNode*> next;
    Key key;
    std::atomic<Value> value;
};
using CNrpMapNode64 = CNrpMapNode<uint64_t, uint32_t>;
using CNrpMapNode128 = CNrpMapNode<NrpKey128, void*>;
static_assert(sizeof(CNrpMapNode64) == 24 && offsetof(CNrpMapNode64, key) == 8 && offsetof(CNrpMapNode64, value) == 16,
              "64-bit map node: next, u64 key, u32 value");
static_assert(sizeof(CNrpMapNode128) == HcLayout(32, 24) && offsetof(CNrpMapNode128, key) == HcLayout(8, 4) &&
                  offsetof(CNrpMapNode128, value) == HcLayout(24, 20),
              "128-bit map node: next, 16-byte key, pointer");

template <typename Key, typename Value>
class CGuardedHashMap
{
public:
    using Node = CNrpMapNode<Key, Value>;

    static constexpr uint64_t BlockSize(uint64_t nodes) { return sizeof(NrpMapBlock) + nodes * sizeof(Node); }
    // Zeroes a block of BlockSize(nodes) bytes, stores its node count and links its nodes in order.
    static NrpMapBlock* FormatBlock(void* memory, uint32_t nodes);

    CGuardedHashMap() { m_guard.Init(); }
    ~CGuardedHashMap();
    CGuardedHashMap(const CGuardedHashMap&) = delete;
    CGuardedHashMap& operator=(const CGuardedHashMap&) = delete;

    // The owner's bucket array (cleared here) and its first block, formatted, or null: its
    // nodes make the free list.
    void Init(std::atomic<Node*>* buckets, uint32_t bucketCount, NrpMapBlock* firstBlock);

    uint32_t EntryCount() const { return m_nEntries.load(std::memory_order_acquire); }
    uint32_t BucketCount() const { return m_nBuckets; }
    // Nodes of all blocks, free or used.
    uint64_t NodeCount() const;
    // Visits every entry (key, value), bucket by bucket, each chain from its head. For the
    // thread that changes the map.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (uint32_t i = 0; i < m_nBuckets; ++i)
        {
            for (const Node* node = m_pBuckets[i].load(std::memory_order_acquire); node != nullptr;
                 node = node->next.load(std::memory_order_acquire))
                visit(node->key, node->value.load(std::memory_order_acquire));
        }
    }

protected:
    // Overwrites the value of a key that is there; else takes a free node and puts it at the
    // front of the key's chain. False when the key is new and no node is free.
    bool Set(const Key& key, Value value);
    bool Get(const Key& key, Value* value) const;
    // Set, growing the pool by one block when no node is free: `nodes` of them, or 5 times as
    // many as all blocks hold so far for 0.
    bool SetGrow(const Key& key, Value value, uint32_t nodes);
    // Unlinks the key's node and puts it at the head of the free list; false when the key is not
    // there.
    bool Remove(const Key& key);

private:
    static uint32_t Fold(uint64_t key) { return static_cast<uint32_t>(key >> 32) ^ static_cast<uint32_t>(key); }
    static uint32_t Fold(const NrpKey128& key)
    {
        uint32_t words[4];
        std::memcpy(words, key.bytes, sizeof words);
        return words[0] ^ words[1] ^ words[2] ^ words[3];
    }
    static bool Same(uint64_t a, uint64_t b) { return a == b; }
    static bool Same(const NrpKey128& a, const NrpKey128& b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }
    Node* Find(const Key& key) const;

    NrpMapBlock* m_pFirstBlock = nullptr;
    Node* m_pFreeHead = nullptr;
    std::atomic<Node*>* m_pBuckets = nullptr;
    std::atomic<uint32_t> m_nEntries{0};
    uint32_t m_nBuckets = 0;
    mutable CNrpIrqGuard m_guard;
    NrpMapBlock* m_pOwnerBlock = nullptr;
};

class CGuardedHashMap64 : public CGuardedHashMap<uint64_t, uint32_t>
{
public:
    bool HashMap64Set(uint64_t key, uint32_t value) { return Set(key, value); }
    bool HashMap64Get(uint64_t key, uint32_t* value) const { return Get(key, value); }
    bool HashMap64SetGrow(uint64_t key, uint32_t value) { return SetGrow(key, value, 0); }
    bool HashMap64Remove(uint64_t key) { return Remove(key); }
};

class CGuardedHashMap128 : public CGuardedHashMap<NrpKey128, void*>
{
public:
    bool HashMap128Set(const NrpKey128& key, void* value) { return Set(key, value); }
    bool HashMap128Get(const NrpKey128& key, void** value) const { return Get(key, value); }
    bool HashMap128SetGrow(const NrpKey128& key, void* value, uint32_t nodes) { return SetGrow(key, value, nodes); }
};

// ---------------------------------------------------------------------------------------------

template <typename Key, typename Value>
NrpMapBlock* CGuardedHashMap<Key, Value>::FormatBlock(void* memory, uint32_t nodes)
{
    std::memset(memory, 0, BlockSize(nodes));
    auto* block = static_cast<NrpMapBlock*>(memory);
    block->nodeCount = nodes;
    Node* node = reinterpret_cast<Node*>(block + 1);
    for (uint32_t i = 0; i + 1 < nodes; ++i)
        node[i].next.store(&node[i + 1], std::memory_order_relaxed);
    return block;
}

template <typename Key, typename Value>
CGuardedHashMap<Key, Value>::~CGuardedHashMap()
{
    static_assert(offsetof(CGuardedHashMap, m_pFirstBlock) == 0 &&
                      offsetof(CGuardedHashMap, m_pFreeHead) == HcLayout(8, 4) &&
                      offsetof(CGuardedHashMap, m_pBuckets) == HcLayout(16, 8) &&
                      offsetof(CGuardedHashMap, m_nEntries) == HcLayout(24, 12) &&
                      offsetof(CGuardedHashMap, m_nBuckets) == HcLayout(28, 16) &&
                      offsetof(CGuardedHashMap, m_guard) >= HcLayout(32, 20),
                  "hash map record: first block, free list, buckets, entries, bucket count, then the host's guard");
    for (NrpMapBlock* block = m_pFirstBlock; block != nullptr;)
    {
        NrpMapBlock* next = block->next;
        if (block != m_pOwnerBlock)
            HcMemFree(block);
        block = next;
    }
    m_guard.Delete();
}

template <typename Key, typename Value>
void CGuardedHashMap<Key, Value>::Init(std::atomic<Node*>* buckets, uint32_t bucketCount, NrpMapBlock* firstBlock)
{
    for (uint32_t i = 0; buckets != nullptr && i < bucketCount; ++i)
        buckets[i].store(nullptr, std::memory_order_relaxed);
    CNrpGuardedSection section(m_guard);
    m_pBuckets = buckets;
    m_nBuckets = buckets != nullptr ? bucketCount : 0;
    m_pFirstBlock = firstBlock;
    m_pOwnerBlock = firstBlock;
    m_pFreeHead = firstBlock != nullptr && firstBlock->nodeCount != 0 ? reinterpret_cast<Node*>(firstBlock + 1) : nullptr;
    m_nEntries.store(0, std::memory_order_release);
}

template <typename Key, typename Value>
uint64_t CGuardedHashMap<Key, Value>::NodeCount() const
{
    uint64_t nodes = 0;
    for (const NrpMapBlock* block = m_pFirstBlock; block != nullptr; block = block->next)
        nodes += block->nodeCount;
    return nodes;
}

template <typename Key, typename Value>
typename CGuardedHashMap<Key, Value>::Node* CGuardedHashMap<Key, Value>::Find(const Key& key) const
{
    Node* node = m_pBuckets[Fold(key) % m_nBuckets].load(std::memory_order_acquire);
    while (node != nullptr && !Same(node->key, key))
        node = node->next.load(std::memory_order_acquire);
    return node;
}

template <typename Key, typename Value>
bool CGuardedHashMap<Key, Value>::Set(const Key& key, Value value)
{
    if (m_nBuckets == 0)
        return false;
    CNrpGuardedSection section(m_guard);
    if (Node* node = Find(key))
    {
        node->value.store(value, std::memory_order_release);
        return true;
    }
    Node* node = m_pFreeHead;
    if (node == nullptr)
        return false;
    m_pFreeHead = node->next.load(std::memory_order_relaxed);
    std::atomic<Node*>& bucket = m_pBuckets[Fold(key) % m_nBuckets];
    node->key = key;
    node->value.store(value, std::memory_order_relaxed);
    node->next.store(bucket.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bucket.store(node, std::memory_order_release);
    m_nEntries.fetch_add(1, std::memory_order_release);
    return true;
}

template <typename Key, typename Value>
bool CGuardedHashMap<Key, Value>::Get(const Key& key, Value* value) const
{
    if (value == nullptr || m_nBuckets == 0)
        return false;
    CNrpGuardedSection section(m_guard);
    Node* node = Find(key);
    if (node == nullptr)
        return false;
    *value = node->value.load(std::memory_order_acquire);
    return true;
}

template <typename Key, typename Value>
bool CGuardedHashMap<Key, Value>::SetGrow(const Key& key, Value value, uint32_t nodes)
{
    if (Set(key, value))
        return true;
    uint64_t count = nodes != 0 ? nodes : 5 * NodeCount();
    uint64_t size = BlockSize(count);
    if (count == 0 || count > UINT32_MAX || size > UINT32_MAX || m_nBuckets == 0)
        return false;
    void* memory = HcMemAllocate(size, nullptr, 0);
    if (memory == nullptr)
        return false;
    NrpMapBlock* block = FormatBlock(memory, static_cast<uint32_t>(count));
    Node* first = reinterpret_cast<Node*>(block + 1);
    {
        CNrpGuardedSection section(m_guard);
        first[count - 1].next.store(m_pFreeHead, std::memory_order_relaxed);
        m_pFreeHead = first;
        block->next = m_pFirstBlock;
        m_pFirstBlock = block;
    }
    return Set(key, value);
}

template <typename Key, typename Value>
bool CGuardedHashMap<Key, Value>::Remove(const Key& key)
{
    if (m_nBuckets == 0)
        return false;
    CNrpGuardedSection section(m_guard);
    std::atomic<Node*>* link = &m_pBuckets[Fold(key) % m_nBuckets];
    for (Node* node = link->load(std::memory_order_relaxed); node != nullptr;
         node = node->next.load(std::memory_order_relaxed))
    {
        if (Same(node->key, key))
        {
            link->store(node->next.load(std::memory_order_relaxed), std::memory_order_release);
            m_nEntries.fetch_sub(1, std::memory_order_release);
            node->next.store(m_pFreeHead, std::memory_order_relaxed);
            m_pFreeHead = node;
            return true;
        }
        link = &node->next;
    }
    return false;
}
