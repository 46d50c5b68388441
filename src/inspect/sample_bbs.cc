/*
 * Builds a small BBS on disk out of constants and arithmetic on each user's index, so the same
 * user count and day give the same content. WriteSampleBbs does it in one pass: directories first,
 * then the two configuration records, then the users, then the two message texts. Both user files
 * are gathered in memory side by side and written once the loop ends. A failure on the way throws
 * and leaves in place what was written before it.
 */
#include "inspect/sample_bbs.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/coding.h"
#include "common/counted_string.h"
#include "common/file_handle.h"
#include "host/error.h"

namespace quorvane {
namespace {

// Names are picked with an index modulo 10, so both tables must keep ten entries.
constexpr const char* kFirstNames[] = {"ALICE", "BORIS", "CARMEN", "DMITRI", "EDITH",
                                       "FRANK", "GRETA", "HUGO",   "INGRID", "JONAS"};
constexpr const char* kLastNames[] = {"ANDERSSON", "BAKER",  "CHEN", "DUBOIS", "EVANS",
                                      "FISCHER",   "GARCIA", "HOLM", "IVANOV", "JENSEN"};
// The words between @ signs go into the file as they stand; nothing here fills them in.
constexpr const char* kNoticeText =
    "Dear @FIRSTNAME@,\r\n"
    "\r\n"
    "Your registration on @BBSNAME@ (@BBSLOCATION@) has run out, so your\r\n"
    "access has been lowered to security level @SECURITY@.\r\n"
    "\r\n"
    "Name on file: @FULLNAME@ (alias @ALIAS@, from @LOCATION@).\r\n"
    "Surname: @LASTNAME@. To renew, leave a message to @SYSOPNAME@,\r\n"
    "or page @SYSOPALIAS@ when online.\r\n";
constexpr const char* kWarningText =
    "Dear @FIRSTNAME@,\r\n"
    "\r\n"
    "Your registration on @BBSNAME@ runs out on @REGODATE@, in @DAYSLEFT@ day(s).\r\n"
    "Renew before then to keep security level @SECURITY@: leave a message to\r\n"
    "@SYSOPNAME@ (@SYSOPALIAS@) of @BBSLOCATION@.\r\n"
    "\r\n"
    "On file: @FULLNAME@, @LASTNAME@, alias @ALIAS@, from @LOCATION@.\r\n";

// RegoDate word of a calendar date (years 1980-2107).
uint16_t RegoWord(int year, int month, int day) {
  // Month and day are stored counting from zero, the year from 1980 in the bits above bit 8.
  // 2026-03-15 gives 46 << 9 | 2 << 5 | 14 = 23630.
  return uint16_t(((year - 1980) << 9) | ((month - 1) << 5) | (day - 1));
}

void WriteHostFile(Host* host, const std::string& path, std::span<const uint8_t> bytes) {
  FileHandle file = FileHandle::Open(host, path, OpenMode::kReplace);
  file.Write(0, bytes);
  file.Close();
}

// Parents are made as needed, and a directory that is there already is no error.
void MakeDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw Error::Failure(ec.value(), "creating the directory", path);
}

}  // namespace

SampleSummary WriteSampleBbs(Host* host, const std::string& dir, uint32_t users,
                             const LocalTime& today) {
  const std::string ezy = dir + "/EZY";
  MakeDirectory(ezy);
  for (int d = 1; d <= 16; ++d) MakeDirectory(ezy + "/MSG/AREA" + std::to_string(d));

  ConfigRecord config;
  // The version text heads CONFIG.EZY too, where other programs of the BBS
  // read it.
  PutCountedString(config.bytes, 0, ConstantRecord::kVersionTextCapacity, "1.20");
  // These are DOS paths on drive C:, not host paths: they lead to the files written here only when
  // C: is mapped onto dir.
  PutCountedString(config.bytes, ConfigRecord::kMsgBaseDirOffset, 60, "C:\\EZY\\MSG\\");
  PutCountedString(config.bytes, ConfigRecord::kUserBaseDirOffset, 60, "C:\\EZY\\");
  WriteHostFile(host, ezy + "/CONFIG.EZY", config.bytes);

  ConstantRecord constant;
  PutCountedString(constant.bytes, ConstantRecord::kVersionTextOffset,
                   ConstantRecord::kVersionTextCapacity, "1.20");
  PutCountedString(constant.bytes, ConstantRecord::kBbsNameOffset, ConstantRecord::kBbsNameCapacity,
                   "The Sample Board");
  PutCountedString(constant.bytes, ConstantRecord::kSysopNameOffset, ConstantRecord::kNameCapacity,
                   "Sam Sysop");
  PutCountedString(constant.bytes, ConstantRecord::kSysopAliasOffset, ConstantRecord::kNameCapacity,
                   "Sam");
  PutCountedString(constant.bytes, ConstantRecord::kBbsLocationOffset,
                   ConstantRecord::kNameCapacity, "Sampleton");
  WriteHostFile(host, ezy + "/CONSTANT.EZY", constant.bytes);

  SampleSummary summary;
  std::vector<uint8_t> users_bytes, ext_bytes;
  // Level 20 is also what the command printed by Inspector::Sample passes as -E, so summary.due
  // and that run speak of the same level.
  const ExpiryTest expiry(TodayDayNumber(today), 20);
  for (uint32_t i = 0; i < users; ++i) {
    UserRecord user;
    UserExtRecord ext;
    // The tens digit shifts the last name, so the first hundred users get a hundred different
    // pairs: user 0 is ALICE ANDERSSON, user 10 ALICE BAKER. From 100 on the pairs repeat, and the
    // index is added to keep names unique.
    std::string name = std::string(kFirstNames[i % 10]) + " " + kLastNames[(i / 10 + i) % 10];
    if (i >= 100) name += " " + std::to_string(i);
    PutCountedString(user.bytes, UserRecord::kNameOffset, UserRecord::kNameCapacity, name);
    PutCountedString(user.bytes, UserRecord::kAliasOffset, UserRecord::kAliasCapacity,
                     std::string(kFirstNames[i % 10]).substr(0, 3) + std::to_string(i));
    PutCountedString(ext.bytes, UserExtRecord::kLocationOffset, UserExtRecord::kLocationCapacity,
                     i % 2 ? "Northtown" : "Southville");
    // Levels: mostly the level quorvane is run for (20), some at 10 and 30;
    // the first user is the SysOp at 255. RegoDates from 60 days ago to 60
    // days ahead, one on today itself.
    const uint16_t level = i == 0 ? 255 : (i % 5 == 3 ? 30 : (i % 7 == 4 ? 10 : 20));
    // 37 shares no factor with 121, so any 121 users in a row spread over all offsets from -60 to
    // 60: user 2 gets 74 - 60 = 14, user 4 gets 27 - 60 = -33. User 1 is set to today by hand, and
    // its level is 20.
    const int offset = i == 1 ? 0 : int((i * 37) % 121) - 60;
    const CivilDate date = CivilDateOf(TodayDayNumber(today) + offset);
    user.SetSecurity(level);
    PutU16(ext.bytes, UserExtRecord::kRegoDateOffset, RegoWord(date.year, date.month, date.day));
    // The test reads the level and RegoDate back from the record bytes, so it must come after both
    // are stored.
    if (expiry.Expired(user.bytes.data(), ext.bytes.data())) ++summary.due;
    // A user's two records must keep the same position in both files; append to both or to
    // neither.
    users_bytes.insert(users_bytes.end(), user.bytes.begin(), user.bytes.end());
    ext_bytes.insert(ext_bytes.end(), ext.bytes.begin(), ext.bytes.end());
  }
  summary.users = users;
  WriteHostFile(host, ezy + "/USERS.BBS", users_bytes);
  WriteHostFile(host, ezy + "/USERSEXT.BBS", ext_bytes);
  // These two go into dir itself, not EZY. A string_view's size leaves out the closing NUL, so
  // none reaches the files.
  for (const auto& [name, text] : {std::pair{"/USERMSG.TXT", std::string_view(kNoticeText)},
                                   std::pair{"/USERWARN.TXT", std::string_view(kWarningText)}}) {
    WriteHostFile(host, dir + name,
                  std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  return summary;
}

}  // namespace quorvane
