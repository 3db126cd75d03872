// The encryption settings of a table: method, key, initial vector, code
// page and the flags the engine keeps beside them, held in one native
// record the engine reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"
#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

using Security::Cryptography::AlgorithmID;
using Security::Cryptography::DataEncryptor;

class ZV_EXPORT IEncrypt {
 public:
  virtual ~IEncrypt();
  virtual AlgorithmID Method() const = 0;
  virtual void SetMethod(AlgorithmID value) = 0;
  virtual std::string UserID() const = 0;
  virtual void SetUserID(const std::string& value) = 0;
  virtual std::string Password() const = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual std::vector<uint8_t> Key() const = 0;
  virtual void SetKey(std::span<const uint8_t> value) = 0;
  virtual std::optional<std::vector<uint8_t>> InitialVector() const = 0;
  virtual void SetInitialVector(std::span<const uint8_t> value) = 0;
  virtual uint16_t CodePage() const = 0;
  virtual void SetCodePage(uint16_t value) = 0;
  virtual uint8_t DataCompressedFlag() const = 0;
  virtual void SetDataCompressedFlag(uint8_t value) = 0;
  virtual void SetEncryptor(const DataEncryptor& value) = 0;
  virtual bool Validate(const DataEncryptor& encryptor) const = 0;
};

// Owns one encryption-settings record and its key, initial-vector, user-id
// and password buffers. A failing setter leaves the record as it was.
class ZV_EXPORT Encrypt : public IEncrypt, private Pinned {
 public:
  // All fields 0, no buffers.
  Encrypt();
  // A deep copy: method byte, flag byte, code page and each buffer with its
  // length (an absent buffer stays absent). ArgumentNullException for null;
  // ArgumentOutOfRangeException for a present buffer with a negative length.
  explicit Encrypt(const DATENCRYPT* srcEncrypt);
  ~Encrypt() override;

  DATENCRYPT* NativePointer() const { return LiveRecord(record_); }

  // Stored codes 1 to 6 are algorithms 1 to 6, code 7 is algorithm 0 (none).
  // Code 0 raises NullReferenceException "No encrypted algorithm defined",
  // a code above 7 NotSupportedException.
  AlgorithmID Method() const override;
  // Algorithm 0 stores code 7, any other its value & 0x7F as the whole
  // method byte (which clears the internal-encryption bit).
  void SetMethod(AlgorithmID value) override;

  // The first half of the buffer's bytes in the system's default code page;
  // NullReferenceException when there is none. The setters accept the value
  // and discard it: only the engine writes these buffers.
  std::string UserID() const override;
  void SetUserID(const std::string& value) override;
  std::string Password() const override;
  void SetPassword(const std::string& value) override;

  // A copy of the key; NullReferenceException "Encrypted Key is null" when
  // there is none.
  std::vector<uint8_t> Key() const override;
  // ArgumentException "Encrypted Key is null or Empty" for an empty value,
  // and for one longer than 32,767 bytes (the key length field).
  void SetKey(std::span<const uint8_t> value) override;
  // A copy of the vector, or nothing when there is none.
  std::optional<std::vector<uint8_t>> InitialVector() const override;
  // ArgumentException "Initial vector of Encrypted Key is null or Empty" for
  // an empty value, and for one longer than 32,767 bytes.
  void SetInitialVector(std::span<const uint8_t> value) override;

  uint16_t CodePage() const override;
  void SetCodePage(uint16_t value) override;
  // The low four bits of the flag byte. The setter ORs the low four bits of
  // value into them: bits set earlier stay set.
  uint8_t DataCompressedFlag() const override;
  void SetDataCompressedFlag(uint8_t value) override;

  bool IsAccurateChecksum() const;
  void SetIsAccurateChecksum(bool value);
  bool IsInternalEncryption() const;
  void SetIsInternalEncryption(bool value);
  bool IsAutoGenRID() const;
  void SetIsAutoGenRID(bool value);
  // True when the engine writes transactions (the flag bit is clear).
  bool IsWriteTrans() const;
  void SetIsWriteTrans(bool value);
  // 0 or 1; any non-zero value sets it.
  uint8_t RowType() const;
  void SetRowType(uint8_t value);

  // Method, key and (unless the algorithm is RC4, which clears the vector)
  // initial vector of the encryptor, with the setters' errors. Every value
  // is checked and copied before the record changes.
  void SetEncryptor(const DataEncryptor& value) override;
  // True when the method, the key and (unless RC4) the initial vector equal
  // the encryptor's; errors of the Method and Key getters propagate.
  bool Validate(const DataEncryptor& encryptor) const override;

  bool IsInvalid() const { return !record_; }
  void Dispose();

 private:
  NativeRecord<DATENCRYPT> record_;
};

}  // namespace Zentrova::Zvfh::ZvIsam
