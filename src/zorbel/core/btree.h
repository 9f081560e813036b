// zorbel.core.btree: an ordered map without removal, used as a font's glyph cache and as a
// pointer-to-integer map. Nodes hold up to 31 entries (a full node splits into 15, the middle
// entry, 15), which keeps the tree shallow; keys are scanned linearly inside a node. Nodes come
// zero-filled from the C allocator, so keys and values must be plain data.
//
// No lock: one thread at a time (the glyph cache is guarded by its font's mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "zorbel/core/alloc.h"

namespace zorbel {

template <class K, class V, class Less = std::less<K>>
class BTree {
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "nodes are zero-filled plain memory");

 public:
  static constexpr int kMaxKeys = 31;
  static constexpr int kHalf = 15;

  struct Entry {
    K key;
    V value;
  };

  struct Node {
    bool isLeaf;
    int32_t numKeys;
    Entry entries[kMaxKeys];
    Node* parent;
    Node* children[kMaxKeys + 1];  // inner nodes: child i holds the keys between entry i-1 and entry i
    BTree* tree;
  };

  BTree() = default;
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;
  ~BTree() { clear(); }

  // False, and nothing changes, when the key is present (the stored value is kept).
  // may allocate
  bool insert(const K& key, const V& value) {
    if (root == nullptr) root = newNode(true);
    if (findKeyValue(root, key) != nullptr) return false;
    if (root->numKeys == kMaxKeys) {
      Node* newRoot = newNode(false);
      newRoot->children[0] = root;
      root->parent = newRoot;
      splitChild(newRoot, 0);
      root = newRoot;
    }
    insertNonFull(root, key, value);
    ++count;
    return true;
  }

  // The entry of key in the subtree of node, or null. node must not be null: callers check for
  // a root first.
  Entry* findKeyValue(Node* node, const K& key) const {
    while (node != nullptr) {
      int i = 0;
      while (i < node->numKeys && less(node->entries[i].key, key)) ++i;
      if (i < node->numKeys && !less(key, node->entries[i].key)) return &node->entries[i];
      if (node->isLeaf) return nullptr;
      node = node->children[i];
    }
    return nullptr;
  }

  // The value of key, or null; works on an empty tree.
  V* find(const K& key) {
    if (root == nullptr) return nullptr;
    Entry* entry = findKeyValue(root, key);
    return entry == nullptr ? nullptr : &entry->value;
  }

  // Releases every node, children before their parent.
  void clear() {
    freeSubtree(root);
    root = nullptr;
    count = 0;
  }

  Node* root = nullptr;
  uint64_t count = 0;

 private:
  Node* newNode(bool leaf) {
    Node* node = allocateZeroedArray<Node>(1);
    node->isLeaf = leaf;
    node->tree = this;
    return node;
  }

  static void freeSubtree(Node* node) {
    if (node == nullptr) return;
    if (!node->isLeaf) {
      for (int i = 0; i <= node->numKeys; ++i) freeSubtree(node->children[i]);
    }
    freeBytes(node);
  }

  // Splits the full child at position i of parent into 15, the middle entry (moved up into
  // parent) and 15.
  void splitChild(Node* parent, int i) {
    Node* full = parent->children[i];
    Node* right = newNode(full->isLeaf);
    right->numKeys = kHalf;
    for (int j = 0; j < kHalf; ++j) right->entries[j] = full->entries[j + kHalf + 1];
    if (!full->isLeaf) {
      for (int j = 0; j <= kHalf; ++j) {
        right->children[j] = full->children[j + kHalf + 1];
        right->children[j]->parent = right;
      }
    }
    full->numKeys = kHalf;
    for (int j = parent->numKeys; j >= i + 1; --j) parent->children[j + 1] = parent->children[j];
    for (int j = parent->numKeys - 1; j >= i; --j) parent->entries[j + 1] = parent->entries[j];
    parent->children[i + 1] = right;
    parent->entries[i] = full->entries[kHalf];
    parent->numKeys += 1;
    right->parent = parent;
  }

  void insertNonFull(Node* node, const K& key, const V& value) {
    for (;;) {
      int i = node->numKeys - 1;
      if (node->isLeaf) {
        while (i >= 0 && less(key, node->entries[i].key)) {
          node->entries[i + 1] = node->entries[i];
          --i;
        }
        node->entries[i + 1] = Entry{key, value};
        node->numKeys += 1;
        return;
      }
      while (i >= 0 && less(key, node->entries[i].key)) --i;
      ++i;
      if (node->children[i]->numKeys == kMaxKeys) {
        splitChild(node, i);
        if (less(node->entries[i].key, key)) ++i;
      }
      node = node->children[i];
    }
  }

  [[no_unique_address]] Less less;
};

}  // namespace zorbel
