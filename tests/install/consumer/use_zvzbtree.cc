/*
 * Inserts four bytes under a key and exits with 0 if they read back unchanged.
 */
#include <zvzbtree.h>

#include <cstring>

int main() {
  zBtree tree(4);
  char key[] = "k";
  char data[4] = {1, 2, 3, 4}, out[4] = {};
  if (tree.Insert(key, data) != 1 || tree.Read(key, out) != 1) return 1;
  return std::memcmp(data, out, 4) == 0 ? 0 : 1;
}
