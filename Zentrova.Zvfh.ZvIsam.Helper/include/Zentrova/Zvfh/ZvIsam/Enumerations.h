// The enumerations through which managed callers and the ISAM engine name
// data types, compression and encryption methods, file formats, operations,
// lock modes and result codes. Their numeric values are stored in the native
// records shared with the engine, so each has a fixed underlying type:
// IsamFileType one unsigned byte, every other one a signed 32-bit integer.
// Several members share a value; each is a separate name for it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Zentrova/Zvfh/ZvIsam/Flags.h"

namespace Zentrova::Zvfh::ZvIsam {

// Types and formats.

enum class IsamDataType : int32_t {
  Char = 0,
  Int16 = 1,
  Int32 = 2,
  Double = 3,
  Float = 4,
  Int64 = 5,
  WChar = 6,
  Decimal = 7,
  Date = 8,
  Period = 9,
  Comp = 10,
  Comp3 = 11,
  Comp5 = 12,
  UComp = 13,
  UComp3 = 14,
  UComp5 = 15,
  NumStr = 16,
  Memo = 17,
  Image = 18,
  File = 19,
  Json = 20,
  Bson = 21,
};

enum class IsamKeyCompressedFlag : int32_t {
  None = 0,
  Duplicated = 1,
  DuplicatedCompress = 2,
  LeadingCompress = 4,
  TrailingCompress = 8,
  All = 14,  // the three compression bits, without Duplicated
};
std::true_type ZvIsamFlags(IsamKeyCompressedFlag);

enum class IsamDataCompressedFlag : int32_t {
  None = 0,
  RunLengthEncoding = 1,
  ExtendedRunLengthEncoding = 3,
  UserDefinedRunLengthEncoding = 4,
  LZ4 = 5,
};

enum class EncryptMethod : int32_t {
  UserDefine = 0,
  AES = 1,
  DES = 2,
  RC2 = 3,
  Rijndael = 4,
  TripleDES = 5,
  RC4 = 6,
  None = 7,
};

enum class FormatNumber : int32_t {
  NoHeader = 0,
  Latest = 1005,
  Lowest = 0,
  Highest = 1005,
};

enum class IsamFileType : uint8_t {
  Default = 0,
  IndexLog = 1,
};

enum class HeaderPart : int32_t {
  All = 0,
  Common = 1,
};

// The character codes of A, D, S and U.
enum class RowStatus : int32_t {
  All = 0,
  Active = 65,
  Delete = 68,
  Space = 83,
  Unknown = 85,
};

// Operations and modes.

enum class OpCode : int32_t {
  Open = 0,
  Close = 1,
  DeleteFile = 2,
  AddIndex = 3,
  DeleteIndex = 4,
  Write = 5,
  Read = 6,
  Rewrite = 7,
  Delete = 8,
  Lock = 9,
  Unlock = 10,
  Flush = 11,
};

enum class ReadOp : int32_t {
  First = 0,
  Last = 1,
  NextByCursor = 2,
  PrevByCursor = 3,
  CurrByCursor = 4,
  Equal = 5,
  Next = 6,
  NextEqual = 7,
  Prev = 8,
  PrevEqual = 9,
};

enum class OpenOp : int32_t {
  Input = 0,
  Output = 1,
  InOut = 2,
  Trans = 4,
  NoLog = 8,
  FixLen = 0,
  VarLen = 0x10,
  Rebuild = 0x20,
  ForceOpen = 0x80,
  Indexer = 0x200000,
  TransLog = 0x800000,
};
std::true_type ZvIsamFlags(OpenOp);

enum class LockMode : int32_t {
  Auto = 0x200,
  Manual = 0x400,
  Excl = 0x800,
};
std::true_type ZvIsamFlags(LockMode);

enum class ReadLockMode : int32_t {
  LocKRow = 0x100,
  SkipLock = 0x200,
  WaitLock = 0x400,
  WaitAndLock = 0x500,
  KeepLock = 0x800,
};
std::true_type ZvIsamFlags(ReadLockMode);

// Results and errors.

enum class IsamResult : int32_t {
  OK = 0,
  FileNotOpened = 101,
  InvalidArgument = 102,
  EndOfFile = 110,
  InterruptedIsamCall = 157,
};

enum class OpenError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NoEnt = -2,
  IO = -3,
  Locked = -4,
  BadMem = -5,
  BadKey = -6,
  TooMany = -7,
  BadFile = -8,
  BadName = -9,
  RowSize = -10,
};

enum class DeleteFileError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NoFileExist = -4,
};

enum class AddIndexError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NotExcl = -4,
  DupKey = -5,
};

enum class DeleteIndexError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NotExcl = -4,
  PriKey = -5,
};

enum class WriteError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  DupRow = -4,
};

enum class RewriteError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  DupRow = -4,
  NoRow = -5,
};

enum class DeleteError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NoRow = -4,
  BadMem = -5,
};

enum class ReadError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NoRow = -4,
  EndFile = -5,
};

enum class LockError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NoRow = -4,
  RowLocked = -5,
};

enum class UnlockError : int32_t {
  Unknown = 0,
  BadArg = -1,
  NotOpen = -2,
  IO = -3,
  NoRow = -4,
  RowNotLocked = -5,
};

}  // namespace Zentrova::Zvfh::ZvIsam
