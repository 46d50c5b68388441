/*
 * Checks the parts of posting a message one by one and then together: the name CRC, the way from
 * an area number to its file paths, the splitting of a template into lines, and MessageBase itself
 * on real files. ReadLines serves both the reader tests and the fixture's Post, so posted texts go
 * through the same DOS line rules. In PostMessageTest base_ writes through host_ under C:\MSG\,
 * while Msg gives the real paths by which the tests prepare and read those files. Errors are told
 * apart by type: FatalError for a refusal, RunError for a failed file operation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/counted_string.h"
#include "common/dos_text_reader.h"
#include "common/run_error.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"
#include "msgbase/name_crc.h"
#include "test_host.h"
#include "test_support.h"

namespace quorvane {
namespace {

using qt::B;
using qt::Bytes;

// NameCrc leaves out the final inversion of the standard CRC-32, which is why the empty name gives
// the bare starting value and why ~ turns the other results into the published ones. Without that
// inversion a value can be carried on, as CrcExtend does from "SYS" to "SYSOP".
TEST(NameCrcTest, PublishedValues) {
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("SYSOP"), 0x821B6F06u);
  EXPECT_EQ(~NameCrc("SYSOP"), 0x7DE490F9u);      // the standard CRC-32
  EXPECT_EQ(~NameCrc("123456789"), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(CrcExtend(NameCrc("SYS"), "OP"), NameCrc("SYSOP"));
}

// The directory number is (area + 99) / 100, so 100 and 101 fall on either side of a boundary and
// 1536 lands in AREA16. File numbers are padded to 5 digits.
TEST(AreaPathsTest, DirectoriesHoldAHundredAreas) {
  struct Case {
    uint16_t area;
    const char* header;
    const char* text;
  } const cases[] = {
      {1, "M\\AREA1\\MH00001.BBS", "M\\AREA1\\MT00001.BBS"},
      {7, "M\\AREA1\\MH00007.BBS", "M\\AREA1\\MT00007.BBS"},
      {100, "M\\AREA1\\MH00100.BBS", "M\\AREA1\\MT00100.BBS"},
      {101, "M\\AREA2\\MH00101.BBS", "M\\AREA2\\MT00101.BBS"},
      {200, "M\\AREA2\\MH00200.BBS", "M\\AREA2\\MT00200.BBS"},
      {1536, "M\\AREA16\\MH01536.BBS", "M\\AREA16\\MT01536.BBS"},
  };
  for (const Case& c : cases) {
    const AreaPaths paths = AreaPathsFor("M\\", c.area);
    EXPECT_EQ(paths.header_file, c.header);
    EXPECT_EQ(paths.text_file, c.text);
  }
  // The directory is joined as it stands.
  EXPECT_EQ(AreaPathsFor("C:\\MSG", 3).header_file, "C:\\MSGAREA1\\MH00003.BBS");
}

// Reads every line of a template made of bytes.
std::vector<std::string> ReadLines(const std::string& bytes, LineEnds line_ends) {
  qt::TempDir dir;
  const std::string path = dir.path() + "/T.TXT";
  qt::WriteText(path, bytes);
  qt::TestHost host("");
  FileHandle file = FileHandle::Open(&host, path, OpenMode::kReadOnly);
  DosTextReader reader(&file, line_ends);
  std::vector<std::string> lines;
  for (std::string line; reader.NextLine(&line);) lines.push_back(line);
  return lines;
}

using Lines = std::vector<std::string>;

// In "a\rb\r\r\n" the second CR ends b and the CR LF after it ends an empty line, hence three
// lines. In "\r\n\n" the CR LF is used up by the first line, so the last LF is an ordinary
// character that starts a second one.
TEST(TemplateReaderTest, DosTextRules) {
  // Longer than the 255 characters a line keeps, so 45 are skipped, up to the line end or Ctrl-Z.
  // The literal with "after" below is split because a is a hex digit and would otherwise extend
  // the \x1A escape.
  const std::string long_line(300, 'x');
  struct Case {
    std::string bytes;
    Lines lines;
    const char* why;
  } const cases[] = {
      {"", {}, "empty file: no line"},
      {"Hello\r\nWorld", {"Hello", "World"}, "last line without a line end"},
      {"Hello\r\nWorld\r\n", {"Hello", "World"}, "no empty line after the last CR LF"},
      {"a\rb\r\r\n", {"a", "b", ""}, "CR alone ends a line"},
      {"a\nb\nc", {"a\nb\nc"}, "a lone LF is an ordinary character"},
      {"\r\n\r\n", {"", ""}, "empty lines"},
      {"one\r\ntw\x1Ao\r\nthree", {"one", "tw"}, "Ctrl-Z ends the text"},
      {"one\r\n\x1A\r\nmore", {"one"}, "Ctrl-Z at a line start adds no line"},
      {long_line + "\r\nnext", {std::string(255, 'x'), "next"}, "255 kept, rest skipped"},
      {long_line + "\x1A"
                   "after",
       {std::string(255, 'x')},
       "Ctrl-Z in the skipped part"},
      {"\r\n\n", {"", "\n"}, "LF after CR LF starts a line"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLines(c.bytes, LineEnds::kDosText), c.lines) << c.why;
  }
}

// Here only CR LF ends a line, so the lone CR and the Ctrl-Z, which kDosText acts on, stay in the
// first line along with the LF. The last CR LF adds no empty line.
TEST(TemplateReaderTest, ExactCrLfKeepsEveryByteOfALine) {
  EXPECT_EQ(ReadLines("a\rb\x1A"
                      "c\nd\r\ne\r\n",
                      LineEnds::kExactCrLf),
            (Lines{"a\rb\x1A"
                   "c\nd",
                   "e"}));
  EXPECT_EQ(ReadLines("", LineEnds::kExactCrLf), Lines{});
}

// A message base under a scratch root as drive C:, C:\MSG\AREA1..AREA16.
class PostMessageTest : public ::testing::Test {
 protected:
  // Posting does not make area directories, as MissingAreaDirectoryIsARunTimeError shows, so the
  // 16 that hold areas 1 to 1536 are made here.
  PostMessageTest() : host_(dir_.path()), base_(&host_, "C:\\MSG\\", quorvane::LockWait{}) {
    for (int d = 1; d <= 16; ++d) qt::MakeDirs(Msg("AREA" + std::to_string(d)));
  }

  std::string Msg(const std::string& relative) const { return dir_.path() + "/MSG/" + relative; }
  // Posts the lines of text, read as a template is.
  void Post(const std::string& to, uint16_t area, const std::string& text,
            const std::string& subject = "Subj") {
    base_.Post(Envelope{to, "Quorvane v1.00a", subject, area}, ReadLines(text, LineEnds::kDosText));
  }
  Bytes Header(uint16_t area, size_t index) {
    const Bytes all = qt::ReadFile(Msg(AreaDir(area) + "MH" + Padded(area) + ".BBS"));
    return Bytes(all.begin() + long(index * 186), all.begin() + long(index * 186 + 186));
  }
  Bytes Texts(uint16_t area) {
    return qt::ReadFile(Msg(AreaDir(area) + "MT" + Padded(area) + ".BBS"));
  }
  static std::string AreaDir(uint16_t area) {
    return "AREA" + std::to_string((area + 99) / 100) + "/";
  }
  static std::string Padded(uint16_t area) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05u", unsigned(area));
    return buf;
  }

  // The order matters: host_ is built from the path of dir_ and base_ from the address of host_.
  // They are destroyed the other way round, so base_ goes while its host and directory objects are
  // still there.
  qt::TempDir dir_;
  qt::TestHost host_;
  MessageBase base_;
  const uint32_t stamp_ = qt::Stamp(2026, 12, 22, 12, 34, 56);  // 12:34:57 halved
};

TEST_F(PostMessageTest, FirstPostingCreatesEveryFile) {
  Post("Sysop", 3, "Hello\r\nWorld");
  EXPECT_EQ(Texts(3), B(std::string("Hello\rWorld\r\0", 13)));
  EXPECT_EQ(Header(3, 0), qt::HeaderBytes(0, 13, stamp_, "Sysop", "Quorvane v1.00a", "Subj"));
  EXPECT_EQ(qt::ReadFile(Msg("MSGFAST.BBS")), (Bytes{0x06, 0x6F, 0x1B, 0x82, 3, 0, 1, 0}));
  Bytes flags(1536, 0);
  // Area numbers start at 1, so area 3 has flag byte 2 and its count word at (3 - 1) * 2 = 4.
  flags[2] = 1;
  EXPECT_EQ(qt::ReadFile(Msg("MSGEXPRT.BBS")), flags);
  Bytes counts(3072, 0);
  counts[4] = 1;
  EXPECT_EQ(qt::ReadFile(Msg("MSGCOUNT.BBS")), counts);
}

TEST_F(PostMessageTest, SecondPostingChainsOnTheFirst) {
  Post("Sysop", 3, "Hello\r\nWorld");
  // Moved so that the second header must show a new time; second 5 becomes 4, as the stamp counts
  // in steps of two seconds.
  host_.now = LocalTime{2027, 1, 2, 3, 4, 5};
  Post("User Two", 3, "");
  EXPECT_EQ(Texts(3), B(std::string("Hello\rWorld\r\0\0", 14)));
  EXPECT_EQ(Header(3, 1), qt::HeaderBytes(13, 1, qt::Stamp(2027, 1, 2, 3, 4, 4), "User Two",
                                          "Quorvane v1.00a", "Subj"));
  const Bytes fast = qt::ReadFile(Msg("MSGFAST.BBS"));
  ASSERT_EQ(fast.size(), 16u);
  EXPECT_EQ(Bytes(fast.begin() + 8, fast.end()), qt::FastEntry(qt::ToNameCrc("User Two"), 3, 2));
  EXPECT_EQ(qt::U16(qt::ReadFile(Msg("MSGCOUNT.BBS")), 4), 2);
}

TEST_F(PostMessageTest, SevenMessagesToSysopInAreaThree) {
  for (int i = 0; i < 7; ++i) Post(i == 6 ? "Sysop" : "Someone", 3, "x");
  const Bytes fast = qt::ReadFile(Msg("MSGFAST.BBS"));
  EXPECT_EQ(Bytes(fast.end() - 8, fast.end()),
            (Bytes{0x06, 0x6F, 0x1B, 0x82, 0x03, 0x00, 0x07, 0x00}));
}

TEST_F(PostMessageTest, LinesAreCutTo79AndNamesToTheirFields) {
  const std::string to(40, 'T'), from(36, 'F'), subject(80, 'S');
  // Goes past the helper Post, whose sender is fixed, to try a sender of 36 characters as well.
  // The reader already cuts the b's to 255, and posting cuts them again to 79.
  base_.Post(Envelope{to, from, subject, 1},
             ReadLines(std::string(100, 'a') + "\r\n" + std::string(300, 'b') + "\n" +
                           std::string(10, 'c'),
                       LineEnds::kDosText));
  EXPECT_EQ(Texts(1),
            B(std::string(79, 'a') + "\r" + std::string(79, 'b') + "\r" + std::string(1, '\0')));
  EXPECT_EQ(Header(1, 0), qt::HeaderBytes(0, 161, stamp_, to, from, subject));
  // The CRC is over the 35 characters the header keeps.
  EXPECT_EQ(qt::ReadFile(Msg("MSGFAST.BBS")),
            qt::FastEntry(qt::ToNameCrc(std::string(35, 'T')), 1, 1));
}

TEST_F(PostMessageTest, CrcIgnoresCaseOfAToZOnly) {
  Post("j\x82r\x93me", 1, "");
  Post("J\x82R\x93ME", 1, "");
  Post("J\x90R\x93ME", 1, "");  // 0x82 and 0x90 are e-acute in two cases
  const Bytes fast = qt::ReadFile(Msg("MSGFAST.BBS"));
  EXPECT_EQ(qt::U32(fast, 0), qt::U32(fast, 8));
  EXPECT_NE(qt::U32(fast, 0), qt::U32(fast, 16));
}

TEST_F(PostMessageTest, IncompleteHeaderRecordIsOverwritten) {
  const Bytes old_header(186, 0xAB);
  Bytes partial = old_header;
  partial.insert(partial.end(), 100, 0xCD);  // one header and a torn one
  qt::WriteFile(Msg("AREA1/MH00001.BBS"), partial);
  qt::WriteFile(Msg("AREA1/MT00001.BBS"), Bytes(50, 'z'));
  Post("A", 1, "hi");
  const Bytes headers = qt::ReadFile(Msg("AREA1/MH00001.BBS"));
  ASSERT_EQ(headers.size(), 2u * 186);
  EXPECT_EQ(Bytes(headers.begin(), headers.begin() + 186), old_header);
  EXPECT_EQ(Header(1, 1), qt::HeaderBytes(50, 4, stamp_, "A", "Quorvane v1.00a", "Subj"));
  EXPECT_EQ(qt::ReadFile(Msg("MSGFAST.BBS")), qt::FastEntry(qt::ToNameCrc("A"), 1, 2));
}

TEST_F(PostMessageTest, ShortAndLongIndexFiles) {
  const Bytes flags = qt::BbsTree(7).RandomBytes(100);
  Bytes counts = qt::BbsTree(8).RandomBytes(4000);
  Bytes fast = qt::BbsTree(9).RandomBytes(13);  // a torn entry at the end
  qt::WriteFile(Msg("MSGEXPRT.BBS"), flags);
  qt::WriteFile(Msg("MSGCOUNT.BBS"), counts);
  qt::WriteFile(Msg("MSGFAST.BBS"), fast);
  Post("A", 1536, "");
  Post("A", 50, "");

  Bytes want_flags = flags;
  want_flags.resize(1536, 0);
  want_flags[49] = 1;
  want_flags[1535] = 1;
  EXPECT_EQ(qt::ReadFile(Msg("MSGEXPRT.BBS")), want_flags);
  // The random old words do not matter: each count becomes the number of the message just posted,
  // here 1, low byte first.
  counts[3070] = 1;
  counts[3071] = 0;
  counts[98] = 1;
  counts[99] = 0;
  EXPECT_EQ(qt::ReadFile(Msg("MSGCOUNT.BBS")), counts);  // bytes past 3072 kept
  fast.resize(8);
  const Bytes first = qt::FastEntry(qt::ToNameCrc("A"), 1536, 1);
  const Bytes second = qt::FastEntry(qt::ToNameCrc("A"), 50, 1);
  fast.insert(fast.end(), first.begin(), first.end());
  fast.insert(fast.end(), second.begin(), second.end());
  EXPECT_EQ(qt::ReadFile(Msg("MSGFAST.BBS")), fast);
}

TEST_F(PostMessageTest, LongFlagsFileKeepsItsTail) {
  Bytes flags = qt::BbsTree(3).RandomBytes(2000);
  qt::WriteFile(Msg("MSGEXPRT.BBS"), flags);
  Post("A", 1, "");
  flags[0] = 1;
  EXPECT_EQ(qt::ReadFile(Msg("MSGEXPRT.BBS")), flags);
}

TEST_F(PostMessageTest, FullAreaIsRefusedBeforeAnythingIsWritten) {
  qt::WriteFile(Msg("AREA1/MH00004.BBS"), {});
  // truncate needs an existing file, hence the empty one first, and grows it without writing data.
  // The size holds 65535 whole records; the partial one is not counted, but no 16-bit number is
  // left for another message.
  ASSERT_EQ(::truncate(Msg("AREA1/MH00004.BBS").c_str(), 65535L * 186 + 185), 0);
  try {
    Post("A", 4, "text");
    FAIL() << "no Fatal";
  } catch (const FatalError& fatal) {
    EXPECT_EQ(fatal.message, "Error: Message area 4 is full");
  }
  EXPECT_FALSE(qt::FileExists(Msg("AREA1/MT00004.BBS")));
  EXPECT_FALSE(qt::FileExists(Msg("MSGFAST.BBS")));
  // One record short of full still takes a message: number 65535.
  ASSERT_EQ(::truncate(Msg("AREA1/MH00004.BBS").c_str(), 65534L * 186), 0);
  Post("A", 4, "");
  EXPECT_EQ(qt::ReadFile(Msg("MSGFAST.BBS")), qt::FastEntry(qt::ToNameCrc("A"), 4, 65535));
}

TEST_F(PostMessageTest, TextFilePastFourGigabytesIsRefusedWithoutAHeader) {
  const std::string texts = Msg("AREA1/MT00006.BBS");
  qt::WriteFile(texts, {});
  // Adding 7 bytes to 4294967291 goes past 4294967296, while the 5 bytes of "abc" end on it
  // exactly. What must fit in 32 bits is the start of a text, not its end.
  ASSERT_EQ(::truncate(texts.c_str(), 0xFFFFFFFFL - 4), 0);  // sparse
  EXPECT_THROW(Post("A", 6, "hello\r\n"), FatalError);       // 7 bytes would pass 4 GiB
  EXPECT_EQ(qt::ReadFile(Msg("AREA1/MH00006.BBS")).size(), 0u);
  EXPECT_FALSE(qt::FileExists(Msg("MSGFAST.BBS")));
  ASSERT_EQ(::truncate(texts.c_str(), 0xFFFFFFFFL - 4), 0);
  Post("A", 6, "abc");  // "abc" CR NUL: the file ends at exactly 4 GiB
  EXPECT_EQ(Header(6, 0),
            qt::HeaderBytes(0xFFFFFFFFu - 4, 5, stamp_, "A", "Quorvane v1.00a", "Subj"));
  EXPECT_EQ(qt::FileExists(texts), true);
  // Even an empty text needs its NUL, which would start at 4294967296, beyond 32 bits.
  EXPECT_THROW(Post("A", 6, ""), FatalError);  // full now
  EXPECT_EQ(qt::ReadFile(Msg("AREA1/MH00006.BBS")).size(), 186u);
  ::truncate(texts.c_str(), 0);
}

TEST_F(PostMessageTest, AreaOutsideTheIndexesIsRefused) {
  for (uint16_t area : {uint16_t(0), uint16_t(1537), uint16_t(65535)}) {
    EXPECT_THROW(Post("A", area, ""), FatalError);
  }
  // No flags file may appear, so the area has to be checked before that file is created.
  EXPECT_FALSE(qt::FileExists(Msg("MSGEXPRT.BBS")));
}

TEST_F(PostMessageTest, MissingAreaDirectoryIsARunTimeError) {
  MessageBase nowhere(&host_, "C:\\NOWHERE\\", quorvane::LockWait{});
  try {
    nowhere.Post(Envelope{"A", "F", "S", 1}, {});
    FAIL() << "no error";
  } catch (const RunError& error) {
    // The error carries the system's code for a missing file and the DOS path as the base built
    // it, not the real path under dir_.
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.path, "C:\\NOWHERE\\AREA1\\MH00001.BBS");
  }
}

TEST_F(PostMessageTest, ShortTextWriteLeavesNoHeader) {
  qt::FaultHost faults(&host_);
  // Count the operations of a clean posting, then shorten each write in turn.
  const std::vector<std::string> lines = {"line one", "line two"};
  {
    MessageBase base(&faults, "C:\\MSG\\", quorvane::LockWait{});
    base.Post(Envelope{"A", "F", "S", 5}, lines);
    base.Close();
  }
  const long clean = faults.operations;
  int text_writes = 0;
  // Each round uses a new MessageBase and empty header and text files, and picks one operation to
  // fall short. A round that throws nothing must not have shortened anything.
  for (long k = 1; k <= clean; ++k) {
    qt::WriteFile(Msg("AREA1/MH00005.BBS"), {});
    qt::WriteFile(Msg("AREA1/MT00005.BBS"), {});
    faults.operations = 0;
    faults.fail_at = k;
    faults.fault = qt::Fault::kShortWrite;
    faults.failed_kind.clear();
    try {
      MessageBase base(&faults, "C:\\MSG\\", quorvane::LockWait{});
      base.Post(Envelope{"A", "F", "S", 5}, lines);
      base.Close();
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, kShortWrite);
      if (error.path.find("MT00005") != std::string::npos) {
        ++text_writes;
        EXPECT_EQ(qt::ReadFile(Msg("AREA1/MH00005.BBS")).size(), 0u);
      }
      continue;
    }
    EXPECT_TRUE(faults.failed_kind.empty()) << "operation " << k << " failed unnoticed";
  }
  // Exactly one round hit the text file, so the whole text goes out in one write; 0 would mean
  // that the check on the header never ran.
  EXPECT_EQ(text_writes, 1);
}

}  // namespace
}  // namespace quorvane
