/*
 * Pins the numeric values, underlying types and flag operators of the enumerations. The
 * static_asserts do this at compile time, so a changed enumerator stops the build before any test
 * runs. Two runtime tests then combine and clear flags through the overloaded operators and copy
 * an enumerator into raw bytes. Both halves turn enumerators into plain numbers with V, and
 * nothing is shared between the tests.
 */
#include "Zentrova/Zvfh/ZvIsam/Enumerations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace Zentrova::Zvfh::ZvIsam {
namespace {

// Scoped enumerations do not convert to integers by themselves. The result keeps the fixed
// underlying type, and constexpr lets the static_asserts below use it.
template <typename E>
constexpr auto V(E e) {
  return static_cast<std::underlying_type_t<E>>(e);
}

// The values stored in the engine's records.
static_assert(V(IsamDataType::Char) == 0 && V(IsamDataType::WChar) == 6 && V(IsamDataType::Decimal) == 7 &&
              V(IsamDataType::Comp) == 10 && V(IsamDataType::UComp5) == 15 && V(IsamDataType::Memo) == 17 &&
              V(IsamDataType::Bson) == 21);
static_assert(V(IsamDataCompressedFlag::ExtendedRunLengthEncoding) == 3 && V(IsamDataCompressedFlag::LZ4) == 5);
static_assert(V(EncryptMethod::UserDefine) == 0 && V(EncryptMethod::RC4) == 6 && V(EncryptMethod::None) == 7);
static_assert(FormatNumber::NoHeader == FormatNumber::Lowest && FormatNumber::Latest == FormatNumber::Highest &&
              V(FormatNumber::Latest) == 1005);
static_assert(V(RowStatus::Active) == 'A' && V(RowStatus::Delete) == 'D' && V(RowStatus::Space) == 'S' &&
              V(RowStatus::Unknown) == 'U');
static_assert(V(OpCode::Flush) == 11 && V(ReadOp::PrevEqual) == 9);
// Input and FixLen share one value, so testing for either cannot tell them apart; variable length
// is the one with a bit of its own, 0x10.
static_assert(OpenOp::Input == OpenOp::FixLen && V(OpenOp::VarLen) == 0x10 && V(OpenOp::Indexer) == 0x200000 &&
              V(OpenOp::TransLog) == 0x800000);
static_assert(V(IsamResult::InterruptedIsamCall) == 157 && V(OpenError::RowSize) == -10 &&
              V(DeleteFileError::NoFileExist) == -4 && V(AddIndexError::DupKey) == -5 &&
              V(DeleteIndexError::PriKey) == -5 && V(WriteError::DupRow) == -4 && V(RewriteError::NoRow) == -5 &&
              V(DeleteError::BadMem) == -5 && V(ReadError::EndFile) == -5 && V(LockError::RowLocked) == -5 &&
              V(UnlockError::RowNotLocked) == -5);

// Fixed underlying types: one unsigned byte for the file type, signed 32
// bits for the rest.
static_assert(std::is_same_v<std::underlying_type_t<IsamFileType>, uint8_t> && sizeof(IsamFileType) == 1);
static_assert(std::is_same_v<std::underlying_type_t<IsamDataType>, int32_t> &&
              std::is_same_v<std::underlying_type_t<OpenOp>, int32_t> &&
              std::is_same_v<std::underlying_type_t<UnlockError>, int32_t>);

// Flag operators only where values combine.
template <typename E>
concept Combinable = requires(E a, E b) { a | b; };
static_assert(Combinable<OpenOp> && Combinable<LockMode> && Combinable<ReadLockMode> &&
              Combinable<IsamKeyCompressedFlag>);
// A plain list of codes must not gain operator|, since two codes ORed together would name an
// unrelated third one.
static_assert(!Combinable<IsamDataType> && !Combinable<OpCode> && !Combinable<IsamResult>);

TEST(Enumerations, FlagCombinations) {
  EXPECT_EQ(ReadLockMode::LocKRow | ReadLockMode::WaitLock, ReadLockMode::WaitAndLock);
  constexpr auto compression =
      IsamKeyCompressedFlag::DuplicatedCompress | IsamKeyCompressedFlag::LeadingCompress |
      IsamKeyCompressedFlag::TrailingCompress;
  EXPECT_EQ(compression, IsamKeyCompressedFlag::All);
  // All is built from the three compress flags only, so it does not imply Duplicated.
  EXPECT_FALSE(HasFlag(IsamKeyCompressedFlag::All, IsamKeyCompressedFlag::Duplicated));
  EXPECT_TRUE(HasFlag(IsamKeyCompressedFlag::All, IsamKeyCompressedFlag::LeadingCompress));

  OpenOp mode = OpenOp::InOut;
  mode |= OpenOp::VarLen | OpenOp::ForceOpen;
  // VarLen is 0x10, so InOut and ForceOpen together give the other 0x82. Clearing VarLen below
  // must leave exactly those bits.
  EXPECT_EQ(V(mode), 0x92);
  mode &= ~OpenOp::VarLen;
  EXPECT_EQ(V(mode), 0x82);
  EXPECT_EQ(V(LockMode::Auto ^ LockMode::Excl), 0xA00);
}

TEST(Enumerations, FileTypeIsOneByte) {
  // The second byte is a guard: if the enumeration grew past one byte, memcpy would overwrite its
  // 0xEE.
  uint8_t record[2] = {0xEE, 0xEE};
  const IsamFileType type = IsamFileType::IndexLog;
  std::memcpy(record, &type, sizeof type);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[1], 0xEE);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
