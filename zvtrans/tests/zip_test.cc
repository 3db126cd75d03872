// The page compressor, the system zlib bound at run time: binding, the page
// compressor and expander, and their refusals.
#include "compress/compressor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

std::vector<uint8_t> Page() {
  std::vector<uint8_t> page(4000);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i % 17);
  return page;
}

TEST(Zip, BindsTheSystemZlibAndRoundTripsAPage) {
  ASSERT_EQ(zvZipInitial(), 1u);
  EXPECT_EQ(zvZipInitial(), 1u) << "a second call finds it bound";
  EXPECT_EQ(CompressedBound(100), 216u);
  const std::vector<uint8_t> page = Page();
  std::vector<uint8_t> block(CompressedBound(page.size()));
  uint32_t stored = 0;
  ASSERT_TRUE(CompressPage(block.data(), static_cast<uint32_t>(block.size()), page.data(),
                           static_cast<uint32_t>(page.size()), &stored));
  EXPECT_LT(stored, page.size());
  EXPECT_EQ(block[0], 1) << "method";
  EXPECT_EQ(GetU32(&block[4]) + 16, stored);
  EXPECT_EQ(GetU32(&block[8]), page.size());

  std::vector<uint8_t> out(page.size());
  uint32_t raw = 0;
  ASSERT_TRUE(ExpandPage(out.data(), static_cast<uint32_t>(out.size()), block.data(), stored, &raw));
  EXPECT_EQ(raw, page.size());
  EXPECT_EQ(out, page);

  // Refusals: a stored length that disagrees with the block, a destination
  // smaller than the raw length, data that do not expand, tiny capacities.
  EXPECT_FALSE(ExpandPage(out.data(), static_cast<uint32_t>(out.size()), block.data(), stored - 1, &raw));
  EXPECT_FALSE(ExpandPage(out.data(), static_cast<uint32_t>(out.size() - 1), block.data(), stored, &raw));
  std::vector<uint8_t> broken(block.begin(), block.begin() + stored);
  broken[20] ^= 0xFF;
  broken[21] ^= 0xFF;
  EXPECT_FALSE(ExpandPage(out.data(), static_cast<uint32_t>(out.size()), broken.data(), stored, &raw));
  EXPECT_FALSE(ExpandPage(out.data(), static_cast<uint32_t>(out.size()), block.data(), 16, &raw));
  EXPECT_FALSE(CompressPage(block.data(), 16, page.data(), static_cast<uint32_t>(page.size()), &stored));
  EXPECT_FALSE(CompressPage(block.data(), 40, page.data(), static_cast<uint32_t>(page.size()), &stored))
      << "the output does not fit";

  zvZipRelease();
  EXPECT_FALSE(CompressorBound());
  EXPECT_EQ(CompressedBound(100), 100u);
  EXPECT_FALSE(CompressPage(block.data(), static_cast<uint32_t>(block.size()), page.data(),
                            static_cast<uint32_t>(page.size()), &stored));
  EXPECT_FALSE(ExpandPage(out.data(), static_cast<uint32_t>(out.size()), block.data(), stored, &raw));
}

TEST(Zip, TriesTheNamedLibraryFirstAndSkipsOnesWithoutTheEntryPoints) {
  ASSERT_EQ(setenv(kCompressLibraryVariable, "libm.so.6", 1), 0);
  const std::vector<std::string> candidates = CompressorCandidates();
  ASSERT_GE(candidates.size(), 3u);
  EXPECT_EQ(candidates.front(), "libm.so.6");
  EXPECT_EQ(candidates.back(), "libz.so.1");
  EXPECT_NE(candidates[1].find("/compress.so"), std::string::npos);
  EXPECT_EQ(zvZipInitial(), 1u) << "libm has no compress: the next candidate binds";
  zvZipRelease();
  EXPECT_FALSE(BindCompressor({"libm.so.6", "/nonexistent/compress.so"}));
  EXPECT_FALSE(CompressorBound());
  unsetenv(kCompressLibraryVariable);
}

// A load that fails is what a missing zlib looks like to the caller: the
// binding answers 0 and compression stays off, and the transaction cache,
// which binds it, is allocated all the same. A lookup that fails skips that
// library for the next candidate.
TEST(Zip, AFailedLoadOrLookupLeavesCompressionOff) {
  {
    platform::ScopedFileFault fault(platform::FileCall::kLoadLibrary, ENOENT);
    fault.schedule().FailFrom(1);
    EXPECT_EQ(zvZipInitial(), 0u) << "zlib not found";
    EXPECT_FALSE(CompressorBound());
    EXPECT_EQ(CompressedBound(100), 100u) << "pages are stored raw";
    EXPECT_GE(fault.schedule().Calls(), 2u) << "every candidate was tried";

    TsConfig config{};
    std::strcpy(config.comDbPath, "/data/db");
    config.fixedSize = 10240;
    ASSERT_EQ(zvAllocTransCacheEx(&config), 0u);
    EXPECT_FALSE(CompressorBound());
    EXPECT_EQ(zvFreeTransCache(), 0u);
  }
  {
    platform::ScopedFileFault fault(platform::FileCall::kFindSymbol, ENOENT);
    fault.schedule().FailNth(1);
    EXPECT_TRUE(BindCompressor({"libz.so.1", "libz.so.1"})) << "the second candidate has both entry points";
    EXPECT_EQ(fault.schedule().Calls(), 4u) << "two lookups in each library, the first of them failing";
  }
  EXPECT_TRUE(CompressorBound());
  zvZipRelease();
  EXPECT_FALSE(CompressorBound());
}

}  // namespace
}  // namespace zv::trans
