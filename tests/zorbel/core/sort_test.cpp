/*
 * Tests the stable merge sort and the B-tree. The sort tests compare timSort against std::sort on
 * keys of many shapes and sizes. They use each Item's order field to check that equal keys keep
 * their input order, and they watch the caller-owned scratch vector to see when it grows or
 * allocates. The B-tree tests check node splits, node fill limits and parent links by walking the
 * tree's nodes directly, and they also look up present keys, absent keys and pointer keys.
 */
#include "zorbel/core/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zorbel/core/btree.h"

namespace zorbel {
namespace {

struct Item {
  int key;
  // Set by numbered to the item's input index, so the order of two equal keys after sorting shows
  // whether the sort kept them stable.
  int order;  // position before sorting, to see stability
};

int byKey(const Item& a, const Item& b) { return (a.key > b.key) - (a.key < b.key); }

void expectSortedAndStable(const std::vector<Item>& items) {
  for (size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1].key, items[i].key) << i;
    if (items[i - 1].key == items[i].key) {
      ASSERT_LT(items[i - 1].order, items[i].order) << i;
    }
  }
}

std::vector<Item> numbered(std::vector<int> keys) {
  std::vector<Item> items;
  for (int key : keys) items.push_back({key, static_cast<int>(items.size())});
  return items;
}

TEST(TimSort, MinRun) {
  // These follow the usual TimSort rule: keep the top six bits of n and add one if any lower bit
  // is set. For example, 1000 = 0b1111101000 has top bits 62 and nonzero low bits, so the result
  // is 63, and 128 keeps 32 exactly.
  const std::pair<size_t, size_t> cases[] = {{64, 32}, {65, 33}, {1000, 63}, {127, 64}, {128, 32}, {1 << 20, 32}};
  for (auto [n, minrun] : cases) EXPECT_EQ(timSortMinRun(n), minrun) << n;
}

TEST(TimSort, ShapesOfInput) {
  std::mt19937 random(1234);
  struct Shape {
    const char* name;
    int (*key)(int i, int n, std::mt19937& random);
  };
  const Shape shapes[] = {
      {"random", [](int, int, std::mt19937& r) { return int(r() % 1000); }},
      {"few distinct", [](int, int, std::mt19937& r) { return int(r() % 4); }},
      {"ascending", [](int i, int, std::mt19937&) { return i; }},
      {"descending", [](int i, int n, std::mt19937&) { return n - i; }},
      {"all equal", [](int, int, std::mt19937&) { return 7; }},
      {"descending with ties", [](int i, int n, std::mt19937&) { return (n - i) / 3; }},
      {"saw", [](int i, int, std::mt19937&) { return i % 37; }},
      {"runs", [](int i, int, std::mt19937& r) { return (i / 50) % 2 ? i : int(r() % 100); }},
  };
  // One scratch is shared across every shape and size, so later sorts also run with a scratch that
  // an earlier, larger sort already grew.
  Vec<Item> scratch;
  for (const Shape& shape : shapes) {
    for (int n : {0, 1, 2, 3, 63, 64, 65, 100, 257, 1000, 5000}) {
      SCOPED_TRACE(testing::Message() << shape.name << ", n = " << n);
      std::vector<int> keys;
      // The random shapes draw from one generator in a fixed order, so every run of the test sees
      // the same keys.
      for (int i = 0; i < n; ++i) keys.push_back(shape.key(i, n, random));
      std::vector<Item> items = numbered(keys);
      timSort(items, scratch, byKey);
      expectSortedAndStable(items);
      std::vector<int> expected = keys;
      std::sort(expected.begin(), expected.end());
      for (int i = 0; i < n; ++i) ASSERT_EQ(items[i].key, expected[i]);
    }
  }
}

// Both inputs are shorter than 64 items, and the capacity check at the end shows that neither sort
// touched the scratch.
TEST(TimSort, ShortArraysLeaveTheScratchAlone) {
  Vec<Item> scratch;
  std::vector<Item> items = numbered(std::vector<int>(63, 5));
  timSort(items, scratch, byKey);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(items[i].order, i);
  std::vector<Item> reversed = numbered({9, 8, 7, 6, 5, 4, 3, 2, 1});
  timSort(reversed, scratch, byKey);
  EXPECT_EQ(reversed.front().key, 1);
  EXPECT_EQ(scratch.capacity, 0u);
}

TEST(TimSort, ScratchIsKeptBetweenCalls) {
  Vec<Item> scratch;
  std::mt19937 random(7);
  std::vector<Item> items(2000);
  for (auto& item : items) item = {int(random() % 100000), 0};
  timSort(items, scratch, byKey);
  size_t grown = scratch.capacity;
  EXPECT_GT(grown, 0u);
  for (auto& item : items) item = {int(random() % 100000), 0};
  // The second sort is the same size as the first, so it must fit in the scratch grown by the
  // first call without a new allocation.
  uint64_t before = threadAllocationCount();
  timSort(items, scratch, byKey);
  EXPECT_EQ(threadAllocationCount(), before);
  EXPECT_EQ(scratch.capacity, grown);
}

TEST(BTree, SplitOfTheFirstFullRoot) {
  BTree<int, int> tree;
  // With 32 ascending keys the root fills and splits. Key 16 moves up as the only root key,
  // leaving 15 keys on the left and 16 on the right.
  for (int key = 1; key <= 32; ++key) EXPECT_TRUE(tree.insert(key, key * 10));
  ASSERT_NE(tree.root, nullptr);
  EXPECT_FALSE(tree.root->isLeaf);
  EXPECT_EQ(tree.root->numKeys, 1);
  EXPECT_EQ(tree.root->entries[0].key, 16);
  EXPECT_EQ(tree.root->children[0]->numKeys, 15);
  EXPECT_EQ(tree.root->children[1]->numKeys, 16);
  EXPECT_EQ(tree.root->children[1]->parent, tree.root);

  // A duplicate key returns false and leaves both the count and the stored value unchanged.
  EXPECT_FALSE(tree.insert(5, 999));
  EXPECT_EQ(tree.count, 32u);
  EXPECT_EQ(*tree.find(5), 50);  // the stored value is kept
}

TEST(BTree, ManyKeysInAnyOrder) {
  BTree<uint32_t, uint32_t> tree;
  EXPECT_EQ(tree.find(1), nullptr);  // no root yet
  std::mt19937 random(99);
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < 5000; ++i) keys.push_back(i * 3);
  std::shuffle(keys.begin(), keys.end(), random);
  for (uint32_t key : keys) ASSERT_TRUE(tree.insert(key, key + 1));
  EXPECT_EQ(tree.count, 5000u);
  // Only multiples of 3 were inserted, so every other key in the range must miss.
  for (uint32_t key = 0; key < 15000; ++key) {
    auto* entry = tree.findKeyValue(tree.root, key);
    if (key % 3 == 0) {
      ASSERT_NE(entry, nullptr) << key;
      ASSERT_EQ(entry->value, key + 1);
    } else {
      ASSERT_EQ(entry, nullptr) << key;
    }
  }
  // Every node but the root holds 15 to 31 keys; in-order keys ascend.
  std::vector<uint32_t> inOrder;
  // The lambda receives itself as self so that it can recurse. It visits child i before entry i,
  // which yields the keys in order when the tree is valid.
  auto walk = [&](auto& self, BTree<uint32_t, uint32_t>::Node* node) -> void {
    if (node != tree.root) {
      ASSERT_GE(node->numKeys, 15);
    }
    ASSERT_LE(node->numKeys, 31);
    for (int i = 0; i <= node->numKeys; ++i) {
      if (!node->isLeaf) {
        ASSERT_EQ(node->children[i]->parent, node);
        self(self, node->children[i]);
      }
      if (i < node->numKeys) inOrder.push_back(node->entries[i].key);
    }
  };
  walk(walk, tree.root);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(inOrder, keys);
  // After clear the root is null, and the tree accepts inserts again.
  tree.clear();
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_TRUE(tree.insert(1, 1));
}

TEST(BTree, PointerKeysCompareAsUnsignedAddresses) {
  BTree<const void*, int> tree;
  int cells[40];
  // Inserting from the highest address down still lets find locate every pointer key.
  for (int i = 39; i >= 0; --i) ASSERT_TRUE(tree.insert(&cells[i], i));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*tree.find(&cells[i]), i);
}

}  // namespace
}  // namespace zorbel
