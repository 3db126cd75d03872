/*
 * Compares the tree and pool functions with their standard library and Abseil peers by handing
 * name pairs to RunWithRatios. Fixed iteration counts become part of a run's name, so changing one
 * in a registration means changing its suffix here too.
 */
#include "ratios.h"

int main(int argc, char** argv) {
  return zv::bench::RunWithRatios(
      argc, argv,
      {
          {"SearchTree / std::map find", "BM_SearchTree/iterations:2", "BM_SearchStdMap/iterations:2", 1.0},
          {"InsertTree / std::map emplace", "BM_InsertTree/iterations:1", "BM_InsertStdMap/iterations:1", 1.3},
          {"SearchTree / absl::btree_map find", "BM_SearchTree/iterations:2", "BM_SearchAbslBtree/iterations:2", 0},
          {"InsertTree / absl::btree_map emplace", "BM_InsertTree/iterations:1", "BM_InsertAbslBtree/iterations:1",
           0},
          {"SearchTree with its lock / std::map find", "BM_SearchTreeLocked/iterations:2",
           "BM_SearchStdMap/iterations:2", 0},
          {"MemAlloc 256 / malloc 256", "BM_MemAlloc", "BM_Malloc", 2.0},
          {"MemFree 256 / free 256", "BM_MemFree", "BM_Free", 2.0},
      });
}
