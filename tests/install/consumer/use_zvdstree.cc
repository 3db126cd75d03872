/*
 * Stores one int under a key in a pooled tree and exits with 0 if the search gives it back.
 */
#include <zvdstree.h>

int main() {
  MemPool pool{};
  if (MemCreate(&pool, 0) != 1) return 1;
  BTree* tree = CreateTree(&pool, 0, sizeof(int), 0, 1);
  int value = 7, found = 0;
  const bool ok = tree && InsertTree(tree, "key", &value) == 1 && SearchTree(tree, "key", &found) == 1 && found == 7;
  // The tree goes before the pool it was created from.
  DestroyTree(tree);
  MemDestroy(pool);
  return ok ? 0 : 1;
}
