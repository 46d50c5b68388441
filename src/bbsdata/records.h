// Byte-exact images of the records of the BBS's own files. Only the fields
// named here mean anything to us; every other byte belongs to the BBS and is
// carried through unchanged. Written to disk by the BBS: do not change any
// offset or size.
#ifndef QUORVANE_BBSDATA_RECORDS_H_
#define QUORVANE_BBSDATA_RECORDS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/coding.h"
#include "common/counted_string.h"

namespace quorvane {

// Record 0 of CONFIG.EZY. The two directories end in a backslash and are
// joined to file names as they stand.
struct ConfigRecord {
  static constexpr size_t kSize = 6144;
  static constexpr size_t kMsgBaseDirOffset = 452;   // CountedString
  static constexpr size_t kUserBaseDirOffset = 757;  // CountedString
  // The directories are used as far as their length byte says.
  static constexpr size_t kDirCapacity = 255;

  std::array<uint8_t, kSize> bytes{};

  std::string MsgBaseDir() const {
    return GetCountedString(bytes, kMsgBaseDirOffset, kDirCapacity);
  }
  std::string UserBaseDir() const {
    return GetCountedString(bytes, kUserBaseDirOffset, kDirCapacity);
  }
};
static_assert(ConfigRecord::kUserBaseDirOffset + 1 + ConfigRecord::kDirCapacity <=
              ConfigRecord::kSize);

// Record 0 of CONSTANT.EZY. Each text reaches at most to the next field.
struct ConstantRecord {
  static constexpr size_t kSize = 1511;
  static constexpr size_t kVersionTextOffset = 0;    // 1 + 8 bytes
  static constexpr size_t kBbsNameOffset = 9;        // 1 + 40 bytes
  static constexpr size_t kSysopNameOffset = 50;     // 1 + 35 bytes
  static constexpr size_t kSysopAliasOffset = 86;    // 1 + 35 bytes
  static constexpr size_t kBbsLocationOffset = 122;  // 1 + 35 bytes
  static constexpr size_t kMultilineOffset = 158;    // byte, not 0: multiline

  std::array<uint8_t, kSize> bytes{};

  static constexpr size_t kVersionTextCapacity = 8;
  static constexpr size_t kBbsNameCapacity = 40;
  static constexpr size_t kNameCapacity = 35;  // SysopName, SysopAlias, BbsLocation

  std::string VersionText() const {
    return GetCountedString(bytes, kVersionTextOffset, kVersionTextCapacity);
  }
  std::string BbsName() const { return GetCountedString(bytes, kBbsNameOffset, kBbsNameCapacity); }
  std::string SysopName() const { return GetCountedString(bytes, kSysopNameOffset, kNameCapacity); }
  std::string SysopAlias() const {
    return GetCountedString(bytes, kSysopAliasOffset, kNameCapacity);
  }
  std::string BbsLocation() const {
    return GetCountedString(bytes, kBbsLocationOffset, kNameCapacity);
  }
  bool Multiline() const { return bytes[kMultilineOffset] != 0; }
};
static_assert(ConstantRecord::kBbsNameOffset == 0 + 1 + 8);
static_assert(ConstantRecord::kSysopNameOffset == 9 + 1 + 40);
static_assert(ConstantRecord::kSysopAliasOffset == 50 + 1 + 35);
static_assert(ConstantRecord::kBbsLocationOffset == 86 + 1 + 35);
static_assert(ConstantRecord::kMultilineOffset == 122 + 1 + 35);

// One record of USERS.BBS. Bytes 88 and 89, the security level, are the only
// bytes of any BBS file that we ever change.
struct UserRecord {
  static constexpr size_t kSize = 128;
  static constexpr size_t kNameOffset = 0;  // 1 + 35 bytes
  static constexpr size_t kNameCapacity = 35;
  // The alias: its length byte at 36, at most 35 characters (bytes 37 to
  // 71). Bytes 72 to 87 hold the user's password, which never reaches a
  // message: a damaged length byte reads as 35.
  static constexpr size_t kAliasOffset = 36;
  static constexpr size_t kAliasCapacity = 35;
  static constexpr size_t kPasswordOffset = 72;  // bytes 72 to 87, never read
  static constexpr size_t kSecurityOffset = 88;  // 16-bit
  // The record's flags: bit 0 marks a record deleted, which the BBS's pack
  // removes; until then it holds a name, and no user.
  static constexpr size_t kFlagsOffset = 90;
  static constexpr uint8_t kDeletedBit = 0x01;

  std::array<uint8_t, kSize> bytes{};

  // The fields read in place from a record's kSize bytes (the walk's blocks
  // hold records side by side, and none is copied out): the one decoding
  // of a user record.
  static std::string NameAt(const uint8_t* record) {
    return GetCountedString({record, kSize}, kNameOffset, kNameCapacity);
  }
  // The name's bytes as they lie (a damaged length byte reads as 35).
  static std::string_view NameBytesAt(const uint8_t* record) {
    return CountedStringView({record, kSize}, kNameOffset, kNameCapacity);
  }
  static std::string_view AliasBytesAt(const uint8_t* record) {
    return CountedStringView({record, kSize}, kAliasOffset, kAliasCapacity);
  }
  static uint16_t SecurityAt(const uint8_t* record) {
    return GetU16({record, kSize}, kSecurityOffset);
  }
  static bool DeletedAt(const uint8_t* record) { return (record[kFlagsOffset] & kDeletedBit) != 0; }

  std::string Name() const { return NameAt(bytes.data()); }
  std::string Alias() const { return std::string(AliasView()); }
  std::string_view NameView() const { return NameBytesAt(bytes.data()); }
  std::string_view AliasView() const { return AliasBytesAt(bytes.data()); }
  uint16_t Security() const { return SecurityAt(bytes.data()); }
  bool Deleted() const { return DeletedAt(bytes.data()); }
  void SetSecurity(uint16_t level) { PutU16(bytes, kSecurityOffset, level); }
};
static_assert(UserRecord::kAliasOffset == 0 + 1 + UserRecord::kNameCapacity);
static_assert(UserRecord::kPasswordOffset ==
              UserRecord::kAliasOffset + 1 + UserRecord::kAliasCapacity);
static_assert(UserRecord::kSecurityOffset == UserRecord::kPasswordOffset + 16);

// One record of USERSEXT.BBS, the partner of the USERS.BBS record at the
// same position.
struct UserExtRecord {
  static constexpr size_t kSize = 320;
  // Bytes 0 to 129 lie before the RegoDate; the location itself holds 25
  // characters (its length byte and 25), and the user's counters and the
  // SysOp's comment about him follow it: a damaged length byte reads as 25,
  // so that none of those bytes reaches a message.
  static constexpr size_t kLocationOffset = 0;
  static constexpr size_t kBeforeRegoDate = 129;
  static constexpr size_t kLocationCapacity = 25;
  static constexpr size_t kRegoDateOffset = 130;  // 16-bit packed RegoDate

  std::array<uint8_t, kSize> bytes{};

  std::string Location() const { return std::string(LocationView()); }
  std::string_view LocationView() const { return LocationBytesAt(bytes.data()); }
  // Read in place, as UserRecord's fields.
  static std::string_view LocationBytesAt(const uint8_t* record) {
    return CountedStringView({record, kSize}, kLocationOffset, kLocationCapacity);
  }
  static uint16_t RegoDateAt(const uint8_t* record) {
    return GetU16({record, kSize}, kRegoDateOffset);
  }
  uint16_t RegoDate() const { return RegoDateAt(bytes.data()); }
};
static_assert(UserExtRecord::kRegoDateOffset == 0 + 1 + UserExtRecord::kBeforeRegoDate);

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_RECORDS_H_
