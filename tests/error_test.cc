#include "host/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <string>

namespace quorvane {
namespace {

// What a catch-all block makes of what was thrown.
Error Caught(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    // Called inside the handler because only there is the exception still the current one. What
    // CurrentError throws on leaves Caught as well.
    return CurrentError();
  }
  // Reached only if thrower returns normally; the usage error then fails the caller's checks on
  // message, kind or code.
  return Error::Usage("nothing was thrown");
}

TEST(ErrorTest, EachKindCarriesWhatItsReportNeeds) {
  const Error failure = Error::Failure(ENOSPC, "writing", "C:\\EZY\\USERS.BBS");
  EXPECT_EQ(failure.kind(), Error::Kind::kRunTime);
  // A full disk is one status, the short write's, however the system says it.
  EXPECT_EQ(failure.code(), 101);
  EXPECT_EQ(failure.operation(), "writing");
  EXPECT_EQ(failure.path(), "C:\\EZY\\USERS.BBS");
  EXPECT_EQ(failure.detail(), "No space left on device");
  EXPECT_EQ(failure.message(),
            "run-time error 101 writing C:\\EZY\\USERS.BBS: No space left on device");
  EXPECT_STREQ(failure.what(), failure.message().c_str());

  const Error short_write = Error::Failure(ProgramError::kShortWrite, "writing", "C:\\X");
  EXPECT_EQ(short_write.message(), "run-time error 101 writing C:\\X: short write");
  EXPECT_EQ(short_write.system_error(), 0);
  EXPECT_EQ(failure.system_error(), ENOSPC);
  // The system's numbers are the system's, even where one of ours shows
  // the same: 100 from the host is Linux's ENETDOWN, not a short read.
  const Error network = Error::Failure(ENETDOWN, "reading", "C:\\N");
  EXPECT_EQ(network.message(), "run-time error 100 reading C:\\N: " + ErrorText(ENETDOWN));
  EXPECT_NE(network.detail(), "short read");
  EXPECT_EQ(Error::Failure(ProgramError::kShortRead, "reading", "C:\\N").detail(), "short read");
  const Error locked =
      Error::Failure(ProgramError::kLockViolation, "locking", "C:\\M", "held for 60 seconds");
  EXPECT_EQ(locked.message(), "run-time error 33 locking C:\\M: held for 60 seconds");
  EXPECT_EQ(Error::Failure(ProgramError::kNoMemory, "allocating memory", "").message(),
            "run-time error 203 allocating memory: out of memory");

  const Error fatal = Error::Fatal("Error: Cannot locate C:\\EZY\\CONFIG.EZY", "no such file");
  EXPECT_EQ(fatal.kind(), Error::Kind::kFatal);
  EXPECT_EQ(fatal.code(), 1);
  EXPECT_EQ(fatal.why(), "no such file");
  EXPECT_EQ(Error::Usage("-L needs a number").kind(), Error::Kind::kUsage);
}

TEST(ErrorTest, OneCatchTakesEveryWayOfEndingEarly) {
  EXPECT_EQ(Caught([] { Fatal("Nothing done"); }).message(), "Nothing done");
  EXPECT_EQ(Caught([] { throw Error::Failure(EIO, "reading", "C:\\A"); }).code(), EIO);
  // bad_alloc carries no number of its own, so it is given kNoMemory, the 203 seen above.
  const Error memory = Caught([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.kind(), Error::Kind::kRunTime);
  EXPECT_EQ(memory.code(), int(ProgramError::kNoMemory));
  // Anything else is no way of ending a run: it is thrown on.
  EXPECT_THROW(Caught([] { throw 42; }), int);
}

TEST(ErrorTest, NotThereIsWhatTheReportCallsCannotLocate) {
  for (const int error :
       {ENOENT, ENOTDIR, EISDIR, EINVAL, EACCES, EPERM, EROFS, ELOOP, ENAMETOOLONG}) {
    EXPECT_TRUE(CannotBeFound(error)) << error;
  }
  // None of these says that the file is missing, so a full disk or a failing device keeps its own
  // error.
  for (const int error : {EIO, EMFILE, ENFILE, ENOSPC, ENOMEM, EBUSY}) {
    EXPECT_FALSE(CannotBeFound(error)) << error;
  }
}

}  // namespace
}  // namespace quorvane
