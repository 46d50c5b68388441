#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/line_reader.h"
#include "host/error.h"
#include "host/system_errors.h"
#include "memory_host.h"
#include "msgbase/message_indexes.h"
#include "test_host.h"
#include "test_support.h"

namespace quorvane {
namespace {

using qt::B;
using qt::Bytes;
using qt::PostOne;

// The lines of text, read as a template is.
std::vector<std::string> LinesOf(const std::string& text) {
  // LineReader applies the DOS text rules, so CR LF is a line end here but a lone LF is not, and
  // an empty text gives no lines at all.
  LineReader reader(text, LineEnds::kDosText);
  std::vector<std::string> lines;
  for (std::string line; reader.NextLine(&line);) lines.push_back(line);
  return lines;
}

// The message of the check of our own that post failed (a full area, an
// area outside the indexes), or "" when it did not fail so.
std::string Refusal(const std::function<void()>& post) {
  try {
    post();
  } catch (const Error& error) {
    // Only a kFatal error counts as a refusal. Any other Error fails the test here and still
    // returns "", as does a post that went through, so callers compare with a message or with
    // not-empty.
    if (error.kind() == Error::Kind::kFatal) return error.message();
    ADD_FAILURE() << "not a refusal: " << error.message();
  }
  return "";
}

// Rounds up to hundreds: area 100 gives 199 / 100 = 1, area 101 gives 2, and the last area, 1536,
// gives 16.
std::string AreaDir(uint16_t area) { return "AREA" + std::to_string((area + 99) / 100) + "/"; }
std::string Padded(uint16_t area) {
  const std::string digits = std::to_string(area);
  return std::string(5 - digits.size(), '0') + digits;
}

// A message base C:\MSG\AREA1..AREA16 on a host in memory.
class PostMessageTest : public ::testing::Test {
 protected:
  PostMessageTest() : base_(&host_, "C:\\MSG\\", LockWait{}) {
    host_.now = LocalTime{2026, 12, 22, 12, 34, 57};
    host_.disk.directories.insert("C:/MSG");
    // MemoryHost creates a file only where its directory is in the set, so the directories of all
    // 1536 areas are put in by hand.
    for (int d = 1; d <= 16; ++d) host_.disk.directories.insert("C:/MSG/AREA" + std::to_string(d));
  }

  static std::string MsgPath(const std::string& relative) {
    std::string path = "C:\\MSG\\" + relative;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }
  Bytes File(const std::string& relative) const { return host_.Current(MsgPath(relative)); }
  void Put(const std::string& relative, const Bytes& bytes) { host_.Put(MsgPath(relative), bytes); }
  bool Has(const std::string& relative) const {
    return host_.disk.files.count(qt::MemoryHost::Key(MsgPath(relative))) != 0;
  }
  // The file cut or grown (with zeros) to size bytes.
  void Resize(const std::string& relative, uint64_t size) {
    Bytes bytes = File(relative);
    bytes.resize(size_t(size));
    Put(relative, bytes);
  }
  void Post(const std::string& to, uint16_t area, const std::string& text,
            const std::string& subject = "Subj") {
    PostOne(&base_, Envelope{to, "Quorvane v1.00a", subject, area}, LinesOf(text));
  }
  Bytes Header(uint16_t area, size_t index) const {
    const Bytes all = File(AreaDir(area) + "MH" + Padded(area) + ".BBS");
    return Bytes(all.begin() + long(index * 186), all.begin() + long(index * 186 + 186));
  }
  Bytes Texts(uint16_t area) const { return File(AreaDir(area) + "MT" + Padded(area) + ".BBS"); }

  // base_ is given the address of host_, so host_ is declared first: it is built before base_ and
  // destroyed after it.
  qt::MemoryHost host_;
  MessageBase base_;
  const uint32_t stamp_ = qt::Stamp(2026, 12, 22, 12, 34, 56);  // 12:34:57 halved
};

// Area 3 has offset 2 in the flags, one byte per area, and offset 4 in the counts, two bytes per
// area. The text is 5 + 1 + 5 + 1 + 1 = 13 bytes, and the index entry holds the CRC low byte
// first, then area 3 and number 1.
TEST_F(PostMessageTest, FirstPostingCreatesEveryFile) {
  Post("Sysop", 3, "Hello\r\nWorld");
  EXPECT_EQ(Texts(3), B(std::string("Hello\rWorld\r\0", 13)));
  EXPECT_EQ(Header(3, 0), qt::HeaderBytes(0, 13, stamp_, "Sysop", "Quorvane v1.00a", "Subj"));
  EXPECT_EQ(File("MSGFAST.BBS"), (Bytes{0x06, 0x6F, 0x1B, 0x82, 3, 0, 1, 0}));
  Bytes flags(1536, 0);
  flags[2] = 1;
  EXPECT_EQ(File("MSGEXPRT.BBS"), flags);
  Bytes counts(3072, 0);
  counts[4] = 1;
  EXPECT_EQ(File("MSGCOUNT.BBS"), counts);
}

// An empty text is still one NUL, so the second message starts at 13 with length 1. The clock is
// moved between the postings to show that each takes its own time; the odd second 5 is stored as
// 4.
TEST_F(PostMessageTest, SecondPostingChainsOnTheFirst) {
  Post("Sysop", 3, "Hello\r\nWorld");
  host_.now = LocalTime{2027, 1, 2, 3, 4, 5};
  Post("User Two", 3, "");
  EXPECT_EQ(Texts(3), B(std::string("Hello\rWorld\r\0\0", 14)));
  EXPECT_EQ(Header(3, 1), qt::HeaderBytes(13, 1, qt::Stamp(2027, 1, 2, 3, 4, 4), "User Two",
                                          "Quorvane v1.00a", "Subj"));
  const Bytes fast = File("MSGFAST.BBS");
  ASSERT_EQ(fast.size(), 16u);
  EXPECT_EQ(Bytes(fast.begin() + 8, fast.end()), qt::FastEntry(qt::ToNameCrc("User Two"), 3, 2));
  EXPECT_EQ(qt::U16(File("MSGCOUNT.BBS"), 4), 2);
}

TEST_F(PostMessageTest, SevenMessagesToSysopInAreaThree) {
  for (int i = 0; i < 7; ++i) Post(i == 6 ? "Sysop" : "Someone", 3, "x");
  const Bytes fast = File("MSGFAST.BBS");
  EXPECT_EQ(Bytes(fast.end() - 8, fast.end()),
            (Bytes{0x06, 0x6F, 0x1B, 0x82, 0x03, 0x00, 0x07, 0x00}));
}

// The lone LF does not end the second line, so the c's belong to it and fall beyond column 79.
// That leaves 79 + 1 + 79 + 1 + 1 = 161 bytes.
TEST_F(PostMessageTest, LinesAreCutTo79AndNamesToTheirFields) {
  const std::string to(40, 'T'), from(36, 'F'), subject(80, 'S');
  PostOne(&base_, Envelope{to, from, subject, 1},
          LinesOf(std::string(100, 'a') + "\r\n" + std::string(300, 'b') + "\n" +
                  std::string(10, 'c')));
  EXPECT_EQ(Texts(1),
            B(std::string(79, 'a') + "\r" + std::string(79, 'b') + "\r" + std::string(1, '\0')));
  EXPECT_EQ(Header(1, 0), qt::HeaderBytes(0, 161, stamp_, to, from, subject));
  // The CRC is over the 35 characters the header keeps.
  EXPECT_EQ(File("MSGFAST.BBS"), qt::FastEntry(qt::ToNameCrc(std::string(35, 'T')), 1, 1));
}

// A batch of several messages in one posting: each text where the one
// before it ends (lines cut, NULs made blanks, an empty text), each header
// naming its own text and its names cut, one index entry each.
TEST_F(PostMessageTest, ABatchPostsEachMessageAfterTheOneBefore) {
  const std::string long_to(40, 'T'), subject(80, 'S');
  const std::vector<std::vector<std::string>> texts = {
      {std::string(100, 'a'), std::string("n\0l\0", 4), ""}, {}, {"last"}};
  const std::vector<std::string> to = {long_to, "Someone", "sysop"};
  OutgoingBatch batch;
  for (size_t i = 0; i < texts.size(); ++i) {
    batch.Add(Envelope{to[i], "Quorvane v1.00a", subject, 2}, texts[i]);
  }
  {
    const AreaLock lock = base_.LockArea(2);
    EXPECT_EQ(base_.PostBatch(lock, batch), (std::vector<uint16_t>{1, 2, 3}));
  }
  // The first text is 80 + 5 + 1 + 1 = 87 bytes: the cut line, the line whose two NULs became
  // blanks, the empty line and the closing NUL. The others take 1 and 6 bytes, so they start at 87
  // and 88.
  EXPECT_EQ(Texts(2), B(std::string(79, 'a') + "\r" + std::string("n l \r\r\0\0last\r\0", 14)));
  const uint32_t starts[] = {0, 87, 88}, lengths[] = {87, 1, 6};
  Bytes fast;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Header(2, i),
              qt::HeaderBytes(starts[i], lengths[i], stamp_, to[i], "Quorvane v1.00a", subject))
        << i;
    const Bytes entry = qt::FastEntry(qt::ToNameCrc(to[i].substr(0, 35)), 2, uint16_t(i + 1));
    fast.insert(fast.end(), entry.begin(), entry.end());
  }
  EXPECT_EQ(File("MSGFAST.BBS"), fast);
  EXPECT_EQ(qt::U16(File("MSGCOUNT.BBS"), 2), 3);  // area 2's word
}

TEST_F(PostMessageTest, CrcIgnoresCaseOfAToZOnly) {
  Post("j\x82r\x93me", 1, "");
  Post("J\x82R\x93ME", 1, "");
  Post("J\x90R\x93ME", 1, "");  // 0x82 and 0x90 are e-acute in two cases
  const Bytes fast = File("MSGFAST.BBS");
  EXPECT_EQ(qt::U32(fast, 0), qt::U32(fast, 8));
  EXPECT_NE(qt::U32(fast, 0), qt::U32(fast, 16));
}

// The 286 bytes hold one whole record, so the new header goes to offset 186, over the torn part,
// and the message is number 2. Its text starts at 50, the old end of the text file.
TEST_F(PostMessageTest, IncompleteHeaderRecordIsOverwritten) {
  const Bytes old_header(186, 0xAB);
  Bytes partial = old_header;
  partial.insert(partial.end(), 100, 0xCD);  // one header and a torn one
  Put("AREA1/MH00001.BBS", partial);
  Put("AREA1/MT00001.BBS", Bytes(50, 'z'));
  Post("A", 1, "hi");
  const Bytes headers = File("AREA1/MH00001.BBS");
  ASSERT_EQ(headers.size(), 2u * 186);
  EXPECT_EQ(Bytes(headers.begin(), headers.begin() + 186), old_header);
  EXPECT_EQ(Header(1, 1), qt::HeaderBytes(50, 4, stamp_, "A", "Quorvane v1.00a", "Subj"));
  EXPECT_EQ(File("MSGFAST.BBS"), qt::FastEntry(qt::ToNameCrc("A"), 1, 2));
}

TEST_F(PostMessageTest, ShortAndLongIndexFiles) {
  // The short flags file is filled with zeros to 1536 bytes, and the torn 5 bytes of the 13 in
  // MSGFAST give way to the next entry. The random counts are overwritten rather than raised: area
  // 1536 gets 1 at offset 3070 and area 50 gets 1 at 98.
  const Bytes flags = qt::BbsTree(7).RandomBytes(100);
  Bytes counts = qt::BbsTree(8).RandomBytes(4000);
  Bytes fast = qt::BbsTree(9).RandomBytes(13);  // a torn entry at the end
  Put("MSGEXPRT.BBS", flags);
  Put("MSGCOUNT.BBS", counts);
  Put("MSGFAST.BBS", fast);
  Post("A", 1536, "");
  Post("A", 50, "");

  Bytes want_flags = flags;
  want_flags.resize(1536, 0);
  want_flags[49] = 1;
  want_flags[1535] = 1;
  EXPECT_EQ(File("MSGEXPRT.BBS"), want_flags);
  counts[3070] = 1;
  counts[3071] = 0;
  counts[98] = 1;
  counts[99] = 0;
  EXPECT_EQ(File("MSGCOUNT.BBS"), counts);  // bytes past 3072 kept
  fast.resize(8);
  const Bytes first = qt::FastEntry(qt::ToNameCrc("A"), 1536, 1);
  const Bytes second = qt::FastEntry(qt::ToNameCrc("A"), 50, 1);
  fast.insert(fast.end(), first.begin(), first.end());
  fast.insert(fast.end(), second.begin(), second.end());
  EXPECT_EQ(File("MSGFAST.BBS"), fast);
}

TEST_F(PostMessageTest, LongFlagsFileKeepsItsTail) {
  Bytes flags = qt::BbsTree(3).RandomBytes(2000);
  Put("MSGEXPRT.BBS", flags);
  Post("A", 1, "");
  flags[0] = 1;
  EXPECT_EQ(File("MSGEXPRT.BBS"), flags);
}

TEST_F(PostMessageTest, FullAreaIsRefusedBeforeAnythingIsWritten) {
  Put("AREA1/MH00004.BBS", {});
  // This is 65535 whole records and all but one byte of another. The torn record does not count,
  // yet the next number would be 65536, too big for the 16 bits of an index entry.
  Resize("AREA1/MH00004.BBS", 65535L * 186 + 185);
  EXPECT_EQ(Refusal([&] { Post("A", 4, "text"); }), "Error: Message area 4 is full");
  EXPECT_FALSE(Has("AREA1/MT00004.BBS"));
  EXPECT_FALSE(Has("MSGFAST.BBS"));
  // One record short of full still takes a message: number 65535.
  Resize("AREA1/MH00004.BBS", 65534L * 186);
  Post("A", 4, "");
  EXPECT_EQ(File("MSGFAST.BBS"), qt::FastEntry(qt::ToNameCrc("A"), 4, 65535));
}

TEST_F(PostMessageTest, AreaOutsideTheIndexesIsRefused) {
  // One below and one above the valid range of 1 to 1536, and the largest value the type holds.
  for (uint16_t area : {uint16_t(0), uint16_t(1537), uint16_t(65535)}) {
    EXPECT_NE(Refusal([&] { Post("A", area, ""); }), "") << area;
  }
  EXPECT_FALSE(Has("MSGEXPRT.BBS"));
}

TEST_F(PostMessageTest, MissingAreaDirectoryIsARunTimeError) {
  MessageBase nowhere(&host_, "C:\\NOWHERE\\", quorvane::LockWait{});
  try {
    PostOne(&nowhere, Envelope{"A", "F", "S", 1}, {});
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::kRunTime);
    EXPECT_EQ(error.code(), kNotFound);
    EXPECT_EQ(error.path(), "C:\\NOWHERE\\AREA1\\MH00001.BBS");
  }
}

TEST_F(PostMessageTest, ShortTextWriteLeavesNoHeader) {
  qt::FaultHost faults(&host_);
  // Count the operations of a clean posting, then shorten each write in turn.
  const std::vector<std::string> lines = {"line one", "line two"};
  {
    MessageBase base(&faults, "C:\\MSG\\", quorvane::LockWait{});
    PostOne(&base, Envelope{"A", "F", "S", 5}, lines);
    base.Close();
  }
  const long clean = faults.operations;
  int text_writes = 0;
  for (long k = 1; k <= clean; ++k) {
    // Both files are emptied each round, so that a header found after the failure can only come
    // from this round.
    Put("AREA1/MH00005.BBS", {});
    Put("AREA1/MT00005.BBS", {});
    faults.operations = 0;
    faults.fail_at = k;
    faults.fault = qt::Fault::kShortWrite;
    faults.failed_kind.clear();
    try {
      MessageBase base(&faults, "C:\\MSG\\", quorvane::LockWait{});
      PostOne(&base, Envelope{"A", "F", "S", 5}, lines);
      base.Close();
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), int(quorvane::ProgramError::kShortWrite));
      EXPECT_EQ(error.system_error(), 0);
      if (error.path().find("MT00005") != std::string::npos) {
        ++text_writes;
        // When the text write fell short, an empty header file shows that the header is written
        // only after its text is complete.
        EXPECT_EQ(File("AREA1/MH00005.BBS").size(), 0u);
      }
      continue;
    }
    // Getting here means no error was thrown, which is right only if operation k was not
    // shortened.
    EXPECT_TRUE(faults.failed_kind.empty()) << "operation " << k << " failed unnoticed";
  }
  EXPECT_EQ(text_writes, 1);
}

// A text file of 4 GiB is sparse on the real disk; in memory it would be
// 4 GiB.
class PostMessageOnDiskTest : public ::testing::Test {
 protected:
  PostMessageOnDiskTest() : host_(dir_.path()), base_(&host_, "C:\\MSG\\", LockWait{}) {
    for (int d = 1; d <= 16; ++d) qt::MakeDirs(Msg("AREA" + std::to_string(d)));
  }
  std::string Msg(const std::string& relative) const { return dir_.path() + "/MSG/" + relative; }
  void Post(const std::string& to, uint16_t area, const std::string& text) {
    PostOne(&base_, Envelope{to, "Quorvane v1.00a", "Subj", area}, LinesOf(text));
  }
  Bytes Header(uint16_t area, size_t index) {
    const Bytes all = qt::ReadFile(Msg(AreaDir(area) + "MH" + Padded(area) + ".BBS"));
    return Bytes(all.begin() + long(index * 186), all.begin() + long(index * 186 + 186));
  }

  qt::TempDir dir_;
  qt::TestHost host_;
  MessageBase base_;
  const uint32_t stamp_ = qt::Stamp(2026, 12, 22, 12, 34, 56);
};

// A text that would carry the text file past 4,294,967,295 bytes, all that
// a header's 32-bit offset and length can point at, is refused before
// anything is appended: not a byte of it in the text file, no header.
TEST_F(PostMessageOnDiskTest, TextFilePastFourGigabytesIsRefusedBeforeAnythingIsAppended) {
  const std::string texts = Msg("AREA1/MT00006.BBS");
  qt::WriteFile(texts, {});
  std::filesystem::resize_file(texts, 0xFFFFFFFFull - 5);      // sparse
  EXPECT_NE(Refusal([&] { Post("A", 6, "hello\r\n"); }), "");  // 7 bytes would pass it
  EXPECT_EQ(std::filesystem::file_size(texts), 0xFFFFFFFFull - 5);
  EXPECT_EQ(qt::ReadFile(Msg("AREA1/MH00006.BBS")).size(), 0u);
  EXPECT_FALSE(qt::FileExists(Msg("MSGFAST.BBS")));
  EXPECT_NE(Refusal([&] { Post("A", 6, "abcd"); }), "");  // one byte too many
  EXPECT_EQ(std::filesystem::file_size(texts), 0xFFFFFFFFull - 5);
  Post("A", 6, "abc");  // "abc" CR NUL: the file ends at 4,294,967,295 bytes
  EXPECT_EQ(std::filesystem::file_size(texts), 0xFFFFFFFFull);
  EXPECT_EQ(Header(6, 0),
            qt::HeaderBytes(0xFFFFFFFFu - 5, 5, stamp_, "A", "Quorvane v1.00a", "Subj"));
  EXPECT_NE(Refusal([&] { Post("A", 6, ""); }), "");  // full now
  EXPECT_EQ(std::filesystem::file_size(texts), 0xFFFFFFFFull);
  EXPECT_EQ(qt::ReadFile(Msg("AREA1/MH00006.BBS")).size(), 186u);
  std::filesystem::resize_file(texts, 0);
}

#ifndef _WIN32
// Another writer of this message base takes a POSIX write lock of the
// area's word of MSGCOUNT.BBS while it posts, and writes the count under
// it. The count is written under the same lock, waited for within the
// area lock's bound: held across our posting, the other's message (posted
// after ours while we waited) keeps its place in the count; held past the
// bound, the posting stops with error 33 naming MSGCOUNT.BBS, the word not
// written.
TEST(AreaCountLockTest, TheCountIsWrittenUnderTheLockAnotherWriterTakes) {
  for (const bool let_go : {true, false}) {
    SCOPED_TRACE(let_go ? "let go while the count waits" : "held past the bound");
    qt::TempDir dir;
    qt::MakeDirs(dir.path() + "/MSG/AREA1");
    const std::string counts = dir.path() + "/MSG/MSGCOUNT.BBS";
    const std::string headers = dir.path() + "/MSG/AREA1/MH00003.BBS";
    qt::WriteFile(counts, Bytes(kAreaCountsSize, 0));
    const uint64_t word = AreaCountOffset(3);
    qt::Node node([&](qt::Node& n) {
      if (!qt::LockRange(counts, word, 2)) ::_exit(2);
      n.Tell();
      n.AwaitWord();
      // Its posting: a header after ours, then its count, under its lock.
      Bytes all = qt::ReadFile(headers);
      const Bytes header =
          qt::HeaderBytes(0, 1, qt::Stamp(2026, 12, 22, 12, 35, 0), "B", "EDITOR", "Re");
      all.insert(all.end(), header.begin(), header.end());
      qt::WriteFile(headers, all);
      Bytes word_bytes = qt::ReadFile(counts);
      word_bytes[word] = uint8_t(all.size() / 186);
      word_bytes[word + 1] = 0;
      qt::WriteFile(counts, word_bytes);
    });
    node.AwaitTell();
    bool released = false;
    qt::TestHost host(dir.path());
    host.now = LocalTime{2026, 12, 22, 12, 34, 57};
    host.at_sleep = [&](qt::TestHost&) {
      if (!let_go || released) return;
      released = true;
      node.Say();
      EXPECT_EQ(node.Join(), 0);
    };
    qt::FaultHost watch(&host);
    bool written_under_its_lock = false;
    watch.before = [&](long, const std::string& kind, std::string_view path) {
      if (kind == "write" && path.ends_with("MSGCOUNT.BBS") && !released) {
        written_under_its_lock = true;
      }
    };
    std::string waited_for;
    MessageBase base(&watch, "C:\\MSG\\",
                     LockWait{2, [&](const std::string& path) { waited_for = path; }});
    const Envelope envelope{"A", "Quorvane v1.00a", "Subj", 3};
    if (let_go) {
      EXPECT_EQ(PostOne(&base, envelope, {"hello"}), 1);
      EXPECT_FALSE(written_under_its_lock);
      EXPECT_EQ(qt::ReadFile(headers).size(), 2u * 186);
      EXPECT_EQ(qt::U16(qt::ReadFile(counts), word), 2);  // the other's message counted
      continue;
    }
    try {
      PostOne(&base, envelope, {"hello"});
      ADD_FAILURE() << "posted past the bound";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), 33) << error.message();
      EXPECT_NE(error.message().find("MSGCOUNT.BBS"), std::string::npos) << error.message();
    }
    EXPECT_EQ(waited_for, "C:\\MSG\\MSGCOUNT.BBS");
    EXPECT_FALSE(written_under_its_lock);
    EXPECT_EQ(qt::U16(qt::ReadFile(counts), word), 0);
    node.Say();
    EXPECT_EQ(node.Join(), 0);
  }
}

// The lock another writer holds of another area's word keeps no posting
// waiting, not even the run's first, whose count file is whole: with no
// wait allowed at all, the count is written at once.
TEST(AreaCountLockTest, AnotherAreasWordLockedKeepsNoPostingWaiting) {
  qt::TempDir dir;
  qt::MakeDirs(dir.path() + "/MSG/AREA1");
  const std::string counts = dir.path() + "/MSG/MSGCOUNT.BBS";
  qt::WriteFile(counts, Bytes(kAreaCountsSize, 0));
  qt::Node node([&](qt::Node& n) {
    if (!qt::LockRange(counts, AreaCountOffset(7), 2)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  qt::TestHost host(dir.path());
  host.now = LocalTime{2026, 12, 22, 12, 34, 57};
  MessageBase base(&host, "C:\\MSG\\", LockWait{0, [](const std::string&) {}});
  try {
    EXPECT_EQ(PostOne(&base, Envelope{"A", "Quorvane v1.00a", "Subj", 3}, {"hello"}), 1);
  } catch (const Error& error) {
    ADD_FAILURE() << error.message();
  }
  node.Say();
  EXPECT_EQ(node.Join(), 0);
  EXPECT_EQ(qt::U16(qt::ReadFile(counts), AreaCountOffset(3)), 1);
  EXPECT_EQ(qt::ReadFile(counts).size(), kAreaCountsSize);
}
#endif  // _WIN32

}  // namespace
}  // namespace quorvane
